/*
 * Lets the views edit an event draft that is held by the calendar model, not by the screen.
 * draft() spreads it into plain fields, and each setter goes through writeDraft, which copies the
 * draft, changes one part and hands the whole back. Dates cross this border as year, month, day,
 * hour and minute, and reading and writing must use the same zone from draftZone, or times would
 * shift with each edit. Saving and deleting wait on the store and are therefore queued, while
 * cancelling takes effect at once.
 */
#include "EmailCalendarScreen.h"

#include "EmailCalendarLayout.h"

#include "core/calendar/EmailCalendarViewModel.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace layout = calendarLayout;

namespace {

// Gives the wall clock of an instant in the zone: 08:30 UTC read in Asia/Tokyo gives hour 17,
// minute 30. Seconds are dropped.
QVariantMap dateParts(Date date, const QTimeZone &zone)
{
    const QDateTime at = date.toDateTime().toTimeZone(zone);
    return {{u"year"_s, at.date().year()},
            {u"month"_s, at.date().month()},
            {u"day"_s, at.date().day()},
            {u"hour"_s, at.time().hour()},
            {u"minute"_s, at.time().minute()}};
}

// The way back from dateParts, given the same zone. Parts that form no date or time, such as 31
// April or hour 24, give no value, and the setters then leave the draft alone.
std::optional<Date> dateFromParts(int year, int month, int day, int hour, int minute, const QTimeZone &zone)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return Date::fromDateTime(QDateTime(date, time, zone));
}

} // namespace

// --- Editor. ---

EmailCalendarEventDraft EmailCalendarScreen::currentDraft() const
{
    // With no draft open, a fresh one is made up: in the first writable calendar, else the first
    // of any kind, from now for one hour. Since writeDraft starts from this, a setter called
    // without an open draft begins one.
    if (m_calendar && m_calendar->editorDraft())
        return *m_calendar->editorDraft();
    EmailCalendarEventDraft fresh;
    if (m_calendar) {
        const auto &calendars = m_calendar->calendars();
        const auto writable =
            std::find_if(calendars.begin(), calendars.end(), [](const EmailCalendarSource &c) { return c.isWritable; });
        if (writable != calendars.end())
            fresh.calendarID = writable->id;
        else if (!calendars.isEmpty())
            fresh.calendarID = calendars.first().id;
    }
    fresh.startDate = Date::now();
    fresh.endDate = fresh.startDate.addingSeconds(3600);
    return fresh;
}

// The change runs before this returns, so the setters' lambdas may capture their arguments by
// reference. Without a calendar it is not run at all.
void EmailCalendarScreen::writeDraft(const std::function<void(EmailCalendarEventDraft &)> &change)
{
    if (!m_calendar)
        return;
    EmailCalendarEventDraft draft = currentDraft();
    change(draft);
    m_calendar->setEditorDraft(draft);
}

QVariantMap EmailCalendarScreen::draft() const
{
    if (!m_calendar || !m_calendar->editorDraft())
        return {};
    const EmailCalendarEventDraft draft = *m_calendar->editorDraft();
    const auto &calendars = m_calendar->calendars();
    const auto chosen = std::find_if(calendars.begin(), calendars.end(),
                                     [&](const EmailCalendarSource &c) { return c.id == draft.calendarID; });
    return {{u"title"_s, draft.title},
            {u"calendarIndex"_s, chosen == calendars.end() ? -1 : int(chosen - calendars.begin())},
            {u"isAllDay"_s, draft.isAllDay},
            {u"start"_s, dateParts(draft.startDate, draftZone(draft.isAllDay))},
            {u"end"_s, dateParts(draft.endDate, draftZone(draft.isAllDay))},
            {u"location"_s, draft.location},
            {u"urlString"_s, draft.urlString},
            {u"availabilityIndex"_s, indexOf(draft.availability)},
            {u"repeatIndex"_s, indexOf(draft.recurrenceFrequency)},
            {u"alertSelection"_s, layout::alarmSelection(draft.alarmMinutesBefore)},
            {u"notes"_s, draft.notes},
            {u"canDelete"_s, draft.id.has_value()}};
}

QVariantList EmailCalendarScreen::editorCalendars() const
{
    QVariantList items;
    if (m_calendar) {
        // Read-only calendars are listed too, with their flag. Leaving them out would shift the
        // rows against the indexes that draft() and setDraftCalendar use.
        for (const EmailCalendarSource &calendar : m_calendar->calendars())
            items.append(QVariantMap{
                {u"id"_s, calendar.id}, {u"title"_s, calendar.title}, {u"isWritable"_s, calendar.isWritable}});
    }
    return items;
}

QStringList EmailCalendarScreen::availabilityTitles() const
{
    return caseTitles<EmailCalendarAvailability>();
}

QStringList EmailCalendarScreen::repeatTitles() const
{
    return caseTitles<EmailCalendarRecurrenceFrequency>();
}

QVariantList EmailCalendarScreen::alertOptions() const
{
    QVariantList options;
    // The values are minutes before the start, so a day is 24 * 60 = 1440. "None" needs -1,
    // because 0 already means an alert at the start.
    const std::pair<QString, int> rows[] = {{tr("None"), -1},
                                            {tr("At time of event"), 0},
                                            {tr("5 minutes before"), 5},
                                            {tr("15 minutes before"), 15},
                                            {tr("1 hour before"), 60},
                                            {tr("1 day before"), 1440}};
    for (const auto &[text, value] : rows)
        options.append(QVariantMap{{u"text"_s, text}, {u"value"_s, value}});
    return options;
}

void EmailCalendarScreen::setDraftTitle(const QString &title)
{
    writeDraft([&](EmailCalendarEventDraft &d) { d.title = title; });
}

void EmailCalendarScreen::setDraftCalendar(int index)
{
    if (!m_calendar || index < 0 || index >= m_calendar->calendars().size())
        return;
    // The draft keeps the calendar's id, not its index, so the choice survives a change in the
    // order of the list.
    const QString id = m_calendar->calendars().at(index).id;
    writeDraft([&](EmailCalendarEventDraft &d) { d.calendarID = id; });
}

QTimeZone EmailCalendarScreen::draftZone(bool isAllDay) const
{
    // Whole days are dates, carried as midnight UTC: the day picked is the day stored, in any zone.
    return isAllDay ? QTimeZone::utc() : zone();
}

void EmailCalendarScreen::setDraftAllDay(bool allDay)
{
    const QTimeZone chosen = zone();
    writeDraft([&](EmailCalendarEventDraft &d) {
        // Setting the same value again must not convert twice: a timed event would lose its hours
        // to the 9:00 default below.
        if (d.isAllDay == allDay)
            return;
        d.isAllDay = allDay;
        if (allDay) {
            // The days the times fall on in the chosen zone become the event's dates.
            const QDate first = d.startDate.toDateTime().toTimeZone(chosen).date();
            QDate after = d.endDate.toDateTime().toTimeZone(chosen).date();
            // An end on the start's own day, or before it, moves to the next day, so the event
            // covers at least one day. In New York, 5 March 22:00 to 23:00 gives 5 March for both,
            // and is stored as midnight UTC of 5 March to midnight UTC of 6 March.
            if (after <= first)
                after = first.addDays(1);
            d.startDate = Date::fromDateTime(first.startOfDay(QTimeZone::utc()));
            d.endDate = Date::fromDateTime(after.startOfDay(QTimeZone::utc()));
        } else {
            // The date must be read in UTC, where it was stored: midnight UTC of 5 March is still
            // the evening of 4 March in New York. The event then becomes 9:00 to 10:00 on its
            // first day in the chosen zone, however many days it covered.
            const QDate first = d.startDate.toDateTime().toTimeZone(QTimeZone::utc()).date();
            d.startDate = Date::fromDateTime(QDateTime(first, QTime(9, 0), chosen));
            d.endDate = d.startDate.addingSeconds(3600);
        }
    });
}

void EmailCalendarScreen::setDraftStart(int year, int month, int day, int hour, int minute)
{
    // Whether the event is all-day decides both the zone and whether the hour and minute count.
    // With no draft open, the parts are read as a time in the chosen zone.
    const bool allDay = m_calendar && m_calendar->editorDraft() && m_calendar->editorDraft()->isAllDay;
    if (const auto date = dateFromParts(year, month, day, allDay ? 0 : hour, allDay ? 0 : minute, draftZone(allDay)))
        writeDraft([&](EmailCalendarEventDraft &d) { d.startDate = *date; });
}

void EmailCalendarScreen::setDraftEnd(int year, int month, int day, int hour, int minute)
{
    const bool allDay = m_calendar && m_calendar->editorDraft() && m_calendar->editorDraft()->isAllDay;
    // For an all-day event, 6 March 15:30 is stored as midnight UTC of 6 March, so stray times
    // from the fields cannot move the day. The start stays as it was.
    if (const auto date = dateFromParts(year, month, day, allDay ? 0 : hour, allDay ? 0 : minute, draftZone(allDay)))
        writeDraft([&](EmailCalendarEventDraft &d) { d.endDate = *date; });
}

void EmailCalendarScreen::setDraftLocation(const QString &location)
{
    writeDraft([&](EmailCalendarEventDraft &d) { d.location = location; });
}

void EmailCalendarScreen::setDraftUrl(const QString &url)
{
    writeDraft([&](EmailCalendarEventDraft &d) { d.urlString = url; });
}

void EmailCalendarScreen::setDraftAvailability(int index)
{
    const auto &all = CaseList<EmailCalendarAvailability>::all;
    if (index >= 0 && index < int(all.size()))
        writeDraft([&](EmailCalendarEventDraft &d) { d.availability = all[size_t(index)]; });
}

void EmailCalendarScreen::setDraftRepeat(int index)
{
    const auto &all = CaseList<EmailCalendarRecurrenceFrequency>::all;
    // The index counts as repeatTitles lists the cases; one outside the list changes nothing and
    // begins no draft.
    if (index >= 0 && index < int(all.size()))
        writeDraft([&](EmailCalendarEventDraft &d) { d.recurrenceFrequency = all[size_t(index)]; });
}

void EmailCalendarScreen::setDraftAlert(int selection)
{
    // Turns a value from alertOptions into what the draft stores; draft() goes the other way with
    // alarmSelection, so the two layout functions must stay a pair.
    writeDraft([&](EmailCalendarEventDraft &d) { d.alarmMinutesBefore = layout::alarmMinutes(selection); });
}

void EmailCalendarScreen::setDraftNotes(const QString &notes)
{
    writeDraft([&](EmailCalendarEventDraft &d) { d.notes = notes; });
}

void EmailCalendarScreen::saveDraft()
{
    // Nothing of the draft is captured: the model works from what it holds when the queued call
    // runs.
    afterTheHandler([this] {
        if (m_calendar)
            m_calendar->saveEditorDraft();
    });
}

void EmailCalendarScreen::deleteDraft()
{
    afterTheHandler([this] {
        if (m_calendar)
            m_calendar->deleteSelectedEvent();
    });
}

void EmailCalendarScreen::cancelDraft()
{
    // Once the draft is gone, inspectorContent falls back to the selected event, or else to the
    // pending list.
    if (m_calendar)
        m_calendar->setEditorDraft(std::nullopt);
}

} // namespace halvic
