/*
 * Turns a stored calendar event into the flat values an editor works on, and turns the edited
 * values back into the address, reminder and repetition that a save needs. fromEvent() fills the
 * copy; url(), alarms() and recurrence() work from its current fields on each call and cache
 * nothing, so they follow later edits.
 */
#include "EmailCalendarEventDraft.h"

#include "foundation/Uuid.h"

#include <QtCore/QUuid>

#include <cmath>

namespace halvic {

std::optional<int> EmailCalendarEventDraft::alarmMinutesOf(const EmailCalendarEvent &event)
{
    if (event.alarms.isEmpty() || !event.alarms.first().relativeOffsetSeconds)
        return std::nullopt;
    // Part minutes are cut off: an offset of -90 seconds gives 1, which alarms() would write as
    // -60.
    return static_cast<int>(std::trunc(std::fabs(*event.alarms.first().relativeOffsetSeconds) / 60.0));
}

EmailCalendarEventDraft EmailCalendarEventDraft::fromEvent(const EmailCalendarEvent &event)
{
    EmailCalendarEventDraft draft;
    draft.id = event.id;
    draft.title = event.title;
    draft.calendarID = event.calendarID;
    draft.startDate = event.startDate;
    draft.endDate = event.endDate;
    draft.isAllDay = event.isAllDay;
    draft.timeZoneID = event.timeZoneID;
    draft.location = event.location.value_or(QString());
    draft.notes = event.notes.value_or(QString());
    draft.urlString = event.url ? event.url->toString() : QString();
    draft.availability = event.availability;
    draft.recurrenceFrequency = event.recurrence ? event.recurrence->frequency : EmailCalendarRecurrenceFrequency::none;
    draft.alarmMinutesBefore = alarmMinutesOf(event);
    return draft;
}

std::optional<QUrl> EmailCalendarEventDraft::url() const
{
    const QString trimmed = urlString.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Strict parsing refuses malformed text instead of repairing it, so a badly typed address
    // yields none.
    const QUrl parsed(trimmed, QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

QList<EmailCalendarAlarm> EmailCalendarEventDraft::alarms() const
{
    if (!alarmMinutesBefore)
        return {};
    // Offsets count from the start and are negative before it: 15 minutes gives -900.0.
    return {EmailCalendarAlarm{uuidString(QUuid::createUuid()), -double(*alarmMinutesBefore) * 60.0, std::nullopt}};
}

std::optional<EmailCalendarRecurrence> EmailCalendarEventDraft::recurrence() const
{
    if (recurrenceFrequency == EmailCalendarRecurrenceFrequency::none)
        return std::nullopt;
    return EmailCalendarRecurrence(recurrenceFrequency, 1, std::nullopt, std::nullopt, std::nullopt);
}

} // namespace halvic
