#pragma once

#include "core/calendar/EmailCalendarEvent.h"

namespace halvic {

/// The event editor's working copy of one event. It holds one reminder and only the frequency of
/// a repetition; saving keeps a stored event's own rule and reminders while those two controls
/// still hold what the event gave them (see EmailCalendarEventKitClient::save).
struct EmailCalendarEventDraft
{
    /// Absent for a new event.
    std::optional<QString> id;
    /// The UID a new event is made with, named before its first save is tried: a save tried
    /// again after a failure then changes the event an unanswered attempt may have made, and
    /// never makes a second one. Absent until the first save of a new event.
    std::optional<QString> newEventUID;
    QString title;
    QString calendarID;
    Date startDate;
    Date endDate;
    bool isAllDay = false;
    /// The zone the times are written in: the event's own, or for a new event the zone chosen
    /// for the calendar; none for the desktop's.
    std::optional<QString> timeZoneID;
    QString location;
    QString notes;
    QString urlString;
    EmailCalendarAvailability availability = EmailCalendarAvailability::busy;
    EmailCalendarRecurrenceFrequency recurrenceFrequency = EmailCalendarRecurrenceFrequency::none;
    std::optional<int> alarmMinutesBefore;

    bool operator==(const EmailCalendarEventDraft &) const = default;

    static EmailCalendarEventDraft fromEvent(const EmailCalendarEvent &event);
    /// The reminder minutes a draft of `event` starts with: from its first alarm only.
    static std::optional<int> alarmMinutesOf(const EmailCalendarEvent &event);

    /// The trimmed text as a web address; none when blank or not one.
    std::optional<QUrl> url() const;
    /// None, or one reminder `alarmMinutesBefore` minutes before the start (a new id each reading).
    QList<EmailCalendarAlarm> alarms() const;
    /// None, or the frequency with interval 1 and no end.
    std::optional<EmailCalendarRecurrence> recurrence() const;
};

} // namespace halvic
