/*
 * Reads calendars and events from a shared store as the program's own values, and writes edits and
 * invitations back as sets of changes. Reading finds each event's calendar for its title, colour
 * and provider, then copies the event over. Both kinds of write pass through apply(), which picks
 * the calendar, refuses a read-only one and normalises the fields. After that save() drops changes
 * that would flatten a stored rule or reminder, while addInvite() puts in the invitation's full
 * rule and its exceptions. These checks run before the store is asked to write, and the saved
 * event is converted back for the caller.
 */
#include "EmailCalendarEventKitClient.h"

#include "core/store/EmailStorageHelpers.h"
#include "foundation/Uuid.h"

#include <QtCore/QCollator>
#include <QtCore/QUuid>
#include <QtGui/QColor>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

namespace halvic {

QString EmailCalendarEventKitError::displayMessage() const
{
    // The payload's meaning depends on the kind: a calendar title for readOnlyCalendar, a finished
    // message for saveFailed, and empty for missingCalendar.
    switch (m_kind) {
    case Kind::readOnlyCalendar: return m_payload + u" does not allow event changes."_s;
    case Kind::saveFailed: return m_payload;
    case Kind::missingCalendar: return u"Choose a writable calendar before saving this event."_s;
    }
    return {};
}

namespace {

// Shortest length a timed event is written with. apply() and carrySeries() share it, so a series
// and its moved occurrences follow one limit.
constexpr double minimumEventSeconds = 300;

// calendars() and events() both order titles with this collator, so upper and lower case are
// treated alike in both lists.
QCollator titleCollator()
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

EmailCalendarAvailability availabilityOf(SystemCalendarAvailability value)
{
    // The switch has no default, so the compiler can warn when a new store value is left unmapped;
    // a value outside the cases ends as notSupported.
    switch (value) {
    case SystemCalendarAvailability::busy: return EmailCalendarAvailability::busy;
    case SystemCalendarAvailability::free: return EmailCalendarAvailability::free;
    case SystemCalendarAvailability::tentative: return EmailCalendarAvailability::tentative;
    case SystemCalendarAvailability::unavailable: return EmailCalendarAvailability::unavailable;
    case SystemCalendarAvailability::notSupported: break;
    }
    return EmailCalendarAvailability::notSupported;
}

SystemCalendarAvailability storeAvailability(EmailCalendarAvailability value)
{
    switch (value) {
    case EmailCalendarAvailability::busy: return SystemCalendarAvailability::busy;
    case EmailCalendarAvailability::free: return SystemCalendarAvailability::free;
    case EmailCalendarAvailability::tentative: return SystemCalendarAvailability::tentative;
    case EmailCalendarAvailability::unavailable: return SystemCalendarAvailability::unavailable;
    case EmailCalendarAvailability::notSupported: break;
    }
    return SystemCalendarAvailability::notSupported;
}

EmailCalendarParticipantStatus statusOf(SystemParticipantStatus status)
{
    switch (status) {
    case SystemParticipantStatus::unknown: return EmailCalendarParticipantStatus::unknown;
    case SystemParticipantStatus::pending: return EmailCalendarParticipantStatus::pending;
    case SystemParticipantStatus::accepted: return EmailCalendarParticipantStatus::accepted;
    case SystemParticipantStatus::declined: return EmailCalendarParticipantStatus::declined;
    case SystemParticipantStatus::tentative: return EmailCalendarParticipantStatus::tentative;
    case SystemParticipantStatus::delegated: return EmailCalendarParticipantStatus::delegated;
    case SystemParticipantStatus::completed: return EmailCalendarParticipantStatus::completed;
    case SystemParticipantStatus::inProcess: return EmailCalendarParticipantStatus::inProcess;
    // The calendar's own status has no counterpart for `other`, so it is reported as unknown.
    case SystemParticipantStatus::other: break;
    }
    return EmailCalendarParticipantStatus::unknown;
}

EmailCalendarAttendee attendeeOf(const SystemCalendarParticipant &participant, bool isOrganizer)
{
    QString address = participant.url;
    if (address.toLower().startsWith(u"mailto:"_s))
        address = address.mid(7);
    return EmailCalendarAttendee(address.toLower(), participant.name, address, statusOf(participant.status),
                                 isOrganizer, participant.isCurrentUser);
}

EmailCalendarRecurrence recurrenceOf(const SystemRecurrenceRule &rule)
{
    EmailCalendarRecurrenceFrequency frequency = EmailCalendarRecurrenceFrequency::none;
    switch (rule.frequency) {
    case SystemRecurrenceFrequency::daily: frequency = EmailCalendarRecurrenceFrequency::daily; break;
    case SystemRecurrenceFrequency::weekly: frequency = EmailCalendarRecurrenceFrequency::weekly; break;
    case SystemRecurrenceFrequency::monthly: frequency = EmailCalendarRecurrenceFrequency::monthly; break;
    case SystemRecurrenceFrequency::yearly: frequency = EmailCalendarRecurrenceFrequency::yearly; break;
    // A frequency the calendar cannot express stays none. A draft loaded from such an event also
    // holds none, so save() leaves the stored rule alone unless the user picks a frequency.
    case SystemRecurrenceFrequency::other: break;
    }
    // A count of 0 in the store means that no count limits the rule, so it becomes an absent value
    // and not a limit of zero occurrences.
    return EmailCalendarRecurrence(frequency, rule.interval, rule.endDate,
                                   rule.occurrenceCount != 0 ? std::optional<int>(rule.occurrenceCount) : std::nullopt,
                                   std::nullopt);
}

// Counterpart of recurrenceOf() for writing. No value means the event does not repeat; callers
// turn that into an empty rule list.
std::optional<SystemRecurrenceRule> ruleOf(const std::optional<EmailCalendarRecurrence> &recurrence)
{
    if (!recurrence || !recurrence->isRepeating())
        return std::nullopt;
    SystemRecurrenceRule rule;
    switch (recurrence->frequency) {
    case EmailCalendarRecurrenceFrequency::daily: rule.frequency = SystemRecurrenceFrequency::daily; break;
    case EmailCalendarRecurrenceFrequency::weekly: rule.frequency = SystemRecurrenceFrequency::weekly; break;
    case EmailCalendarRecurrenceFrequency::monthly: rule.frequency = SystemRecurrenceFrequency::monthly; break;
    case EmailCalendarRecurrenceFrequency::yearly: rule.frequency = SystemRecurrenceFrequency::yearly; break;
    case EmailCalendarRecurrenceFrequency::none: return std::nullopt;
    }
    rule.interval = recurrence->interval;
    // A rule ends by date or by count, not both: when both are present the end date wins and the
    // count is left out.
    if (recurrence->endDate)
        rule.endDate = recurrence->endDate;
    else if (recurrence->occurrenceCount)
        rule.occurrenceCount = *recurrence->occurrenceCount;
    rule.rawRule = recurrence->rawRule;
    return rule;
}

QList<SystemCalendarAlarm> storeAlarms(const QList<EmailCalendarAlarm> &alarms)
{
    QList<SystemCalendarAlarm> converted;
    for (const EmailCalendarAlarm &alarm : alarms) {
        // A fixed moment takes precedence over an offset. An alarm with neither falls back to -900
        // seconds, which is 15 minutes before the start.
        if (alarm.absoluteDate)
            converted.append({0, alarm.absoluteDate});
        else
            converted.append({alarm.relativeOffsetSeconds.value_or(-900), std::nullopt});
    }
    return converted;
}

// Returns a pointer into the caller's list, so the list must outlive the result and stay unchanged
// while it is used. It is null when the id is absent or matches nothing, and callers have to
// handle that.
const SystemCalendar *findCalendar(const QList<SystemCalendar> &calendars, const std::optional<QString> &id)
{
    if (!id)
        return nullptr;
    for (const SystemCalendar &calendar : calendars) {
        if (calendar.id == *id)
            return &calendar;
    }
    return nullptr;
}

} // namespace

QString EmailCalendarEventKitClient::occurrenceRepeatRefusal()
{
    return u"“Repeats” cannot be changed for one occurrence of a repeating event. Nothing was saved."_s;
}

// The store must not be null: the methods use it without a check.
EmailCalendarEventKitClient::EmailCalendarEventKitClient(std::shared_ptr<SystemCalendarStore> store)
    : m_store(std::move(store))
{
}

EmailCalendarAuthorizationState EmailCalendarEventKitClient::authorizationState() const
{
    // The store is asked on each call and nothing is remembered, so the answer changes as soon as
    // the store's does.
    if (const auto reason = m_store->unavailableReason())
        return EmailCalendarAuthorizationState::unavailable(*reason);
    return EmailCalendarAuthorizationState::fullAccess();
}

EmailCalendarAuthorizationState EmailCalendarEventKitClient::requestFullAccess() const
{
    return authorizationState();
}

QString EmailCalendarEventKitClient::colorHex(const QString &storedColor)
{
    // Colour names are accepted as well as hex forms, and any transparency is dropped: "red" and
    // "#80FF0000" both give "#FF0000". Text that is no colour, blank included, gives the fallback.
    const QColor color = QColor::fromString(storedColor.trimmed());
    if (!color.isValid())
        return fallbackColorHex;
    return QString::asprintf("#%02X%02X%02X", color.red(), color.green(), color.blue());
}

std::optional<MailProvider> EmailCalendarEventKitClient::provider(const SystemCalendar &calendar)
{
    switch (calendar.kind) {
    case SystemCalendarKind::exchange: return MailProvider::outlook;
    case SystemCalendarKind::calDAV:
    case SystemCalendarKind::google: {
        // The kind alone does not settle the provider here; the calendar's title and its source's
        // title are searched together. "Work" under the source "My Gmail" gives gmail, while
        // "Work" under "Home server" gives none.
        const QString titles = (calendar.title + u' ' + calendar.sourceTitle).toLower();
        if (titles.contains(u"google"_s) || titles.contains(u"gmail"_s))
            return MailProvider::gmail;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

QList<EmailCalendarSource> EmailCalendarEventKitClient::calendars() const
{
    QList<EmailCalendarSource> sources;
    for (const SystemCalendar &calendar : m_store->calendars()) {
        sources.append({calendar.id, calendar.title, calendar.sourceTitle, colorHex(calendar.color),
                        calendar.allowsContentModifications, provider(calendar)});
    }
    const QCollator collator = titleCollator();
    // The sort is stable, so calendars with equal titles keep the store's order and the list does
    // not shuffle between calls.
    std::stable_sort(sources.begin(), sources.end(), [&](const EmailCalendarSource &a, const EmailCalendarSource &b) {
        if (a.isWritable != b.isWritable)
            return a.isWritable;
        return collator.compare(a.title, b.title) < 0;
    });
    return sources;
}

namespace {

/// What an event takes from its calendar.
struct CalendarFields
{
    QString title;
    QString colorHex = EmailCalendarEventKitClient::fallbackColorHex;
    std::optional<MailProvider> provider;
};

CalendarFields calendarFields(const SystemCalendar *calendar)
{
    // An event whose calendar is not listed is still shown, with an empty title, the fallback
    // colour and no provider.
    if (!calendar)
        return {};
    return {calendar->title, EmailCalendarEventKitClient::colorHex(calendar->color),
            EmailCalendarEventKitClient::provider(*calendar)};
}

const QString &untitledEvent()
{
    // Kept as one static string so that shownTitle() can return a reference in both cases.
    static const QString title = u"Untitled Event"_s;
    return title;
}

/// The title an event is shown and ordered by.
const QString &shownTitle(const SystemCalendarEvent &stored)
{
    // The reference may point into `stored`, so it is valid only as long as that event is. The
    // sort in events() compares titles this way without copying them.
    return stored.title ? *stored.title : untitledEvent();
}

/// Fills a default event in place: a year's list is built without moving each event again.
void convertInto(EmailCalendarEvent &event, const SystemCalendarEvent &stored, const CalendarFields &calendar)
{
    // `event` must be freshly made: alarms and attendees are appended, and the recurrence and
    // organizer are set only when the store has them, so values from an earlier use would remain.
    event.id = stored.id;
    event.externalIdentifier = stored.externalIdentifier;
    event.iCalUID = stored.externalIdentifier;
    event.calendarID = stored.calendarId;
    event.calendarTitle = calendar.title;
    event.calendarColorHex = calendar.colorHex;
    event.provider = calendar.provider;
    event.title = shownTitle(stored);
    event.startDate = stored.startDate;
    event.endDate = stored.endDate;
    event.isAllDay = stored.isAllDay;
    event.timeZoneID = stored.timeZoneId;
    event.location = stored.location;
    event.notes = stored.notes;
    event.url = stored.url;
    event.availability = availabilityOf(stored.availability);
    // Only the first stored rule is carried over. save() therefore avoids writing the rule back
    // when the frequency was not changed.
    if (!stored.recurrenceRules.isEmpty())
        event.recurrence = recurrenceOf(stored.recurrenceRules.first());
    // The ids are made anew at each conversion, so two readings of the same event give its alarms
    // different ids. Do not use them to match alarms across readings.
    for (const SystemCalendarAlarm &alarm : stored.alarms)
        event.alarms.append({uuidString(QUuid::createUuid()), alarm.relativeOffset, alarm.absoluteDate});
    if (stored.organizer)
        event.organizer = attendeeOf(*stored.organizer, true);
    for (const SystemCalendarParticipant &participant : stored.attendees)
        event.attendees.append(attendeeOf(participant, false));
}

EmailCalendarEvent converted(const SystemCalendarEvent &stored, const CalendarFields &calendar)
{
    EmailCalendarEvent event;
    convertInto(event, stored, calendar);
    return event;
}

} // namespace

EmailCalendarEvent EmailCalendarEventKitClient::convert(const SystemCalendarEvent &stored,
                                                        const QList<SystemCalendar> &calendars) const
{
    // The lookup runs once per call, which suits the single events of save() and addInvite();
    // events() prepares the fields per calendar instead.
    return converted(stored, calendarFields(findCalendar(calendars, stored.calendarId)));
}

QList<EmailCalendarEvent> EmailCalendarEventKitClient::events(Date from, Date to,
                                                              const QSet<QString> &calendarIDs) const
{
    const QList<SystemCalendar> calendars = m_store->calendars();
    QSet<QString> searched;
    // Only ids the store still lists are passed on. A request made up entirely of vanished
    // calendars thus becomes an empty set.
    for (const SystemCalendar &calendar : calendars) {
        if (calendarIDs.contains(calendar.id))
            searched.insert(calendar.id);
    }
    const QList<SystemCalendarEvent> stored = m_store->events(from, to, searched);
    // A year holds thousands of events in a few calendars: each calendar's fields are worked out
    // once, and its events share the texts.
    QHash<QString, CalendarFields> fieldsByCalendar;
    for (const SystemCalendar &calendar : calendars) {
        // The first calendar with an id wins, the same choice findCalendar() makes.
        if (!fieldsByCalendar.contains(calendar.id))
            fieldsByCalendar.insert(calendar.id, calendarFields(&calendar));
    }
    // The order is worked out on the store's events, and each event is converted once, straight
    // into its place: a year's list of converted events is made once, not twice.
    const QCollator collator = titleCollator();
    // Compares positions in `stored`, not events, so sorting moves only small numbers. With starts
    // of 10:00, 08:00 and 09:00 the order becomes 1, 2, 0.
    const auto earlier = [&](qsizetype a, qsizetype b) {
        const SystemCalendarEvent &left = stored.at(a);
        const SystemCalendarEvent &right = stored.at(b);
        if (left.startDate != right.startDate)
            return left.startDate < right.startDate;
        return collator.compare(shownTitle(left), shownTitle(right)) < 0;
    };
    QList<qsizetype> order(stored.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    // A list already in order costs one pass and no sort. The stable sort leaves events with equal
    // start and title in the store's order.
    if (!std::is_sorted(order.begin(), order.end(), earlier))
        std::stable_sort(order.begin(), order.end(), earlier);
    // Lives outside the loop so that the choice below can bind a reference to it or to the table's
    // entry, without copying the fields for each event.
    const CalendarFields none;
    QList<EmailCalendarEvent> events;
    // With the space set aside, adding an event does not relocate those already converted.
    events.reserve(stored.size());
    for (const qsizetype position : std::as_const(order)) {
        const SystemCalendarEvent &event = stored.at(position);
        const auto fields = fieldsByCalendar.constFind(event.calendarId);
        convertInto(events.emplaceBack(), event, fields == fieldsByCalendar.cend() ? none : *fields);
    }
    return events;
}

SystemCalendarEventChanges EmailCalendarEventKitClient::apply(const EmailCalendarEventDraft &draft,
                                                              const QList<SystemCalendar> &calendars) const
{
    // A draft naming a calendar that is no longer listed goes to the store's default one, so the
    // event may end up in a different calendar than the draft says.
    const SystemCalendar *calendar = findCalendar(calendars, draft.calendarID);
    if (!calendar)
        calendar = findCalendar(calendars, m_store->defaultCalendarId());
    if (!calendar) {
        // A store that cannot be reached lists no calendars: that is the failure to show.
        if (const auto reason = m_store->unavailableReason())
            throw EmailCalendarEventKitError::saveFailed(*reason);
        throw EmailCalendarEventKitError::missingCalendar();
    }
    // This also covers the fallback: a read-only default calendar is refused here and not replaced
    // by another.
    if (!calendar->allowsContentModifications)
        throw EmailCalendarEventKitError::readOnlyCalendar(calendar->title);

    SystemCalendarEventChanges changes;
    changes.calendarId = calendar->id;
    const QString title = draft.title.trimmed();
    changes.title = title.isEmpty() ? u"New Event"_s : title;
    changes.startDate = draft.startDate;
    // An end that is too early, even before the start, is moved to five minutes after the start:
    // 10:00 to 10:02 is written as 10:00 to 10:05, while 10:00 to 10:30 stays.
    const Date shortestEnd = draft.startDate.addingSeconds(minimumEventSeconds);
    changes.endDate = draft.endDate > shortestEnd ? draft.endDate : shortestEnd;
    changes.isAllDay = draft.isAllDay;
    changes.timeZoneId = draft.timeZoneID;
    changes.location = trimmedNonEmpty(draft.location);
    changes.notes = trimmedNonEmpty(draft.notes);
    changes.url = draft.url();
    changes.availability = storeAvailability(draft.availability);
    changes.alarms = storeAlarms(draft.alarms());
    const auto rule = ruleOf(draft.recurrence());
    // An empty list and an unset value differ: the empty list says the event has no repetition,
    // while save() unsets the field to leave the stored rules as they are. The alarms work the
    // same way.
    changes.recurrenceRules = rule ? QList<SystemRecurrenceRule>{*rule} : QList<SystemRecurrenceRule>{};
    return changes;
}

EmailCalendarEvent EmailCalendarEventKitClient::save(const EmailCalendarEventDraft &draft) const
{
    // One reading of the calendars serves the whole save, so the choice of calendar, the
    // permission check and the returned event all rest on the same list.
    const QList<SystemCalendar> calendars = m_store->calendars();
    // A draft whose id the store no longer finds is treated as new: it is saved without an id and
    // takes the draft's newEventUID.
    const std::optional<SystemCalendarEvent> existing = draft.id ? m_store->event(*draft.id) : std::nullopt;
    SystemCalendarEventChanges changes = apply(draft, calendars);
    if (existing) {
        // The draft holds a frequency and one reminder only. Where the user left those controls
        // as the event filled them, the stored rule (interval, end, count) and every reminder
        // stay exactly as they are; rewriting them would turn "every 2 weeks until June" into
        // "weekly forever".
        const EmailCalendarEvent current = convert(*existing, calendars);
        // The comparison is with the event as stored now, passed through the same conversion the
        // editor's copy went through, so rounding cancels out. A reminder at -90 seconds loads as
        // 1 minute; a draft still holding 1 leaves it at -90 and does not rewrite it as -60.
        const EmailCalendarEventDraft loaded = EmailCalendarEventDraft::fromEvent(current);
        if (draft.recurrenceFrequency == loaded.recurrenceFrequency)
            changes.recurrenceRules.reset();
        if (draft.alarmMinutesBefore == loaded.alarmMinutesBefore)
            changes.alarms.reset();
        // Neither half of a move may be refused after the other was done.
        if (const SystemCalendar *from = findCalendar(calendars, existing->calendarId);
            from && !from->allowsContentModifications)
            throw EmailCalendarEventKitError::readOnlyCalendar(from->title);
        // One occurrence carries no rule of its own: saving it would keep every occurrence.
        if (existing->isOccurrence && changes.recurrenceRules)
            throw EmailCalendarEventKitError::saveFailed(occurrenceRepeatRefusal());
    }
    // The UID is given only on creation; an existing event is identified by its stored id.
    if (!existing)
        changes.uid = draft.newEventUID;
    const SystemCalendarEvent saved =
        m_store->save(existing ? std::optional<QString>(existing->id) : std::nullopt, changes);
    return convert(saved, calendars);
}

QString EmailCalendarEventKitClient::invitationNotes(const EmailCalendarPendingInvite &invite)
{
    // The notes come first, then the source message, then the organizer, with a blank line between
    // them. Missing or blank notes are removed below, so the text does not open with empty lines.
    QStringList paragraphs{invite.notes.value_or(QString()),
                           u"Added from Halvic Email message "_s + invite.sourceMessageID + u'.'};
    if (invite.organizer) {
        // The organizer's address stands in when there is no name to show.
        const auto name = invite.organizer->name ? trimmedNonEmpty(*invite.organizer->name) : std::nullopt;
        paragraphs.append(u"Organizer: "_s + name.value_or(invite.organizer->emailAddress));
    }
    paragraphs.removeIf([](const QString &paragraph) { return paragraph.trimmed().isEmpty(); });
    return paragraphs.join(u"\n\n"_s);
}

namespace {

SystemCalendarTime seriesTime(const EmailCalendarInviteTime &time)
{
    return {time.date, time.isAllDay, time.timeZoneID};
}

} // namespace

void EmailCalendarEventKitClient::carrySeries(const EmailCalendarPendingInvite &invite,
                                              SystemCalendarEventChanges &changes)
{
    // The refusal comes before anything is written into `changes`, and addInvite() calls this
    // before it saves, so a refused invitation leaves the store untouched.
    if (invite.addRefusal)
        throw EmailCalendarEventKitError::saveFailed(*invite.addRefusal);
    // All-day dates are not tied to a clock time, so no zone definition goes with them.
    changes.timeZoneDefinition = invite.isAllDay ? std::nullopt : invite.timeZoneDefinition;
    // Exceptions belong to a series: a single event is written as one.
    if (!changes.recurrenceRules || changes.recurrenceRules->isEmpty()) {
        // Extra dates make a series even without a rule, so their presence keeps the rest going.
        // With neither, the excluded and moved occurrences are ignored. The caller must have set
        // recurrenceRules before this point.
        if (invite.extraDates.isEmpty())
            return;
    }
    for (const EmailCalendarInviteTime &time : invite.exceptionDates)
        changes.exceptionDates.append(seriesTime(time));
    for (const EmailCalendarInviteTime &time : invite.extraDates)
        changes.additionalDates.append(seriesTime(time));
    for (const EmailCalendarInviteOccurrence &moved : invite.movedOccurrences) {
        SystemCalendarOccurrenceChanges occurrence;
        // Names the occurrence by the time the series had planned for it, which is not its new
        // start below.
        occurrence.recurrenceId = seriesTime(moved.recurrenceID);
        // A moved occurrence without a title of its own takes the series' title, so apply() has to
        // have filled `changes` first.
        occurrence.title = trimmedNonEmpty(moved.title).value_or(changes.title);
        occurrence.startDate = moved.startDate;
        // As the series' own times: at least five minutes.
        const Date shortestEnd = moved.startDate.addingSeconds(minimumEventSeconds);
        // An all-day occurrence keeps its end as sent. For a timed one, 14:00 to 14:00 becomes
        // 14:00 to 14:05.
        occurrence.endDate = moved.endDate > shortestEnd || moved.isAllDay ? moved.endDate : shortestEnd;
        occurrence.isAllDay = moved.isAllDay;
        occurrence.timeZoneId = moved.timeZoneID;
        occurrence.location = moved.location ? trimmedNonEmpty(*moved.location) : std::nullopt;
        // A copy of the invitation carries the occurrence's own notes, so the source and organizer
        // paragraphs match those of the series. The series' notes are replaced even when the
        // occurrence has none.
        occurrence.notes = invitationNotes([&] {
            EmailCalendarPendingInvite notes = invite;
            notes.notes = moved.notes;
            return notes;
        }());
        changes.changedOccurrences.append(std::move(occurrence));
    }
}

EmailCalendarEvent EmailCalendarEventKitClient::addInvite(const EmailCalendarPendingInvite &invite,
                                                          const QString &calendarID,
                                                          const std::optional<QString> &newEventUID) const
{
    // Going through a draft gives the invitation the same choice of calendar, title and shortest
    // length as an edited event. The address and reminder stay unset, so neither is written.
    EmailCalendarEventDraft draft;
    draft.title = invite.title;
    draft.calendarID = calendarID;
    draft.startDate = invite.startDate;
    draft.endDate = invite.endDate;
    draft.isAllDay = invite.isAllDay;
    draft.timeZoneID = invite.timeZoneID;
    draft.location = invite.location.value_or(QString());
    draft.notes = invite.notes.value_or(QString());
    draft.availability = EmailCalendarAvailability::busy;
    draft.recurrenceFrequency =
        invite.recurrence ? invite.recurrence->frequency : EmailCalendarRecurrenceFrequency::none;
    const QList<SystemCalendar> calendars = m_store->calendars();
    SystemCalendarEventChanges changes = apply(draft, calendars);
    // Replaces the plain notes apply() took from the draft with the text that also names the
    // source message and organizer.
    changes.notes = invitationNotes(invite);
    // The invitation's whole rule goes in: interval, count and end date, and its own rule text,
    // so that a fortnightly meeting of five is not written as a weekly one without end.
    const auto rule = ruleOf(invite.recurrence);
    // Overwrites the simplified rule apply() made from the frequency alone. It has to happen
    // before carrySeries(), which reads this list to decide whether there is a series.
    changes.recurrenceRules = rule ? QList<SystemRecurrenceRule>{*rule} : QList<SystemRecurrenceRule>{};
    changes.uid = newEventUID;
    carrySeries(invite, changes);
    // No id is passed, so this asks for a new event and does not look for one already added.
    const SystemCalendarEvent saved = m_store->save(std::nullopt, changes);
    return convert(saved, calendars);
}

void EmailCalendarEventKitClient::deleteEvent(const QString &eventID, SystemCalendarSpan span) const
{
    const auto existing = m_store->event(eventID);
    if (!existing)
        return;
    const QList<SystemCalendar> calendars = m_store->calendars();
    // A calendar missing from the list does not block the removal here; the request then goes to
    // the store.
    if (const SystemCalendar *calendar = findCalendar(calendars, existing->calendarId);
        calendar && !calendar->allowsContentModifications)
        throw EmailCalendarEventKitError::readOnlyCalendar(calendar->title);
    m_store->remove(eventID, span);
}

std::optional<QString> EmailCalendarEventKitClient::defaultWritableCalendarID() const
{
    const QList<SystemCalendar> calendars = m_store->calendars();
    // The store's default comes first, but only if it accepts changes. Otherwise the first
    // writable calendar in the store's own order is taken, which may differ from the first one
    // calendars() shows, as that list is sorted by title.
    if (const SystemCalendar *calendar = findCalendar(calendars, m_store->defaultCalendarId());
        calendar && calendar->allowsContentModifications)
        return calendar->id;
    for (const SystemCalendar &calendar : calendars) {
        if (calendar.allowsContentModifications)
            return calendar.id;
    }
    // Reached when no calendar is writable or none is listed.
    return std::nullopt;
}

} // namespace halvic
