/*
 * Turns calendar invitations and their enums into stored words and JSON and back, makes the
 * identifier an invitation is known by, and presents an invitation as a calendar event. The enum
 * words from toRaw are what toJson writes and what fromJson looks up through fromRaw, so the two
 * directions have to change together. An invitation gets its identifier from
 * assignStableIDIfMissing once its uid, start, provider and account are set; calendarEvent then
 * builds an event id from it. The functions keep no state between calls.
 */
#include "EmailCalendarPendingInvite.h"

#include "foundation/RawCase.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace halvic {

// These words end up in stored JSON, so renaming one leaves earlier records with a status that
// fromRaw no longer matches. The switch has no default, which lets the compiler warn when a new
// status lacks a word; a value outside the enum gives an empty string.
QString toRaw(EmailCalendarPendingInviteStatus value)
{
    switch (value) {
    case EmailCalendarPendingInviteStatus::pending: return u"pending"_s;
    case EmailCalendarPendingInviteStatus::added: return u"added"_s;
    case EmailCalendarPendingInviteStatus::accepted: return u"accepted"_s;
    case EmailCalendarPendingInviteStatus::tentative: return u"tentative"_s;
    case EmailCalendarPendingInviteStatus::declined: return u"declined"_s;
    case EmailCalendarPendingInviteStatus::dismissed: return u"dismissed"_s;
    case EmailCalendarPendingInviteStatus::canceled: return u"canceled"_s;
    }
    return {};
}

template<>
std::optional<EmailCalendarPendingInviteStatus> fromRaw<EmailCalendarPendingInviteStatus>(const QString &raw)
{
    return rawCase<EmailCalendarPendingInviteStatus>(raw, allCases<EmailCalendarPendingInviteStatus>());
}

QString toRaw(EmailCalendarInviteMethod value)
{
    switch (value) {
    case EmailCalendarInviteMethod::publish: return u"publish"_s;
    case EmailCalendarInviteMethod::request: return u"request"_s;
    case EmailCalendarInviteMethod::reply: return u"reply"_s;
    case EmailCalendarInviteMethod::cancel: return u"cancel"_s;
    case EmailCalendarInviteMethod::add: return u"add"_s;
    case EmailCalendarInviteMethod::counter: return u"counter"_s;
    case EmailCalendarInviteMethod::declineCounter: return u"declineCounter"_s;
    case EmailCalendarInviteMethod::unknown: return u"unknown"_s;
    }
    return {};
}

// The cases are listed by hand because this enum has no CaseList, unlike the status and the RSVP
// action. A new method has to be added here as well as to toRaw, or it would be written but not
// read back.
template<>
std::optional<EmailCalendarInviteMethod> fromRaw<EmailCalendarInviteMethod>(const QString &raw)
{
    using M = EmailCalendarInviteMethod;
    return rawCase<M>(raw,
                      {M::publish, M::request, M::reply, M::cancel, M::add, M::counter, M::declineCounter, M::unknown});
}

QString toRaw(EmailCalendarRSVPAction value)
{
    switch (value) {
    case EmailCalendarRSVPAction::accept: return u"accept"_s;
    case EmailCalendarRSVPAction::tentative: return u"tentative"_s;
    case EmailCalendarRSVPAction::decline: return u"decline"_s;
    }
    return {};
}

template<>
std::optional<EmailCalendarRSVPAction> fromRaw<EmailCalendarRSVPAction>(const QString &raw)
{
    return rawCase<EmailCalendarRSVPAction>(raw, allCases<EmailCalendarRSVPAction>());
}

// Text for the screen, kept apart from toRaw's stored words: accept is shown as "Accept" but
// written as "accept". The wording here can change without touching stored data.
QString title(EmailCalendarRSVPAction value)
{
    switch (value) {
    case EmailCalendarRSVPAction::accept: return u"Accept"_s;
    case EmailCalendarRSVPAction::tentative: return u"Tentative"_s;
    case EmailCalendarRSVPAction::decline: return u"Decline"_s;
    }
    return {};
}

// Maps the answer to the state it leaves the invitation in. None of the three answers leads back
// to pending, so an answered invitation stops counting as visible pending; the last line serves
// values outside the enum.
EmailCalendarPendingInviteStatus resultingStatus(EmailCalendarRSVPAction value)
{
    switch (value) {
    case EmailCalendarRSVPAction::accept: return EmailCalendarPendingInviteStatus::accepted;
    case EmailCalendarRSVPAction::tentative: return EmailCalendarPendingInviteStatus::tentative;
    case EmailCalendarRSVPAction::decline: return EmailCalendarPendingInviteStatus::declined;
    }
    return EmailCalendarPendingInviteStatus::pending;
}

namespace {

// Works on a whole Unicode scalar, not a UTF-16 unit, so that a letter outside the basic plane is
// judged by its own category and not as two surrogates. Letters of any script pass, and so do "²"
// and "½", which count as numbers; "@", "." and spaces do not.
bool keptInIdentifier(char32_t scalar)
{
    if (scalar == U'-' || scalar == U'_' || scalar == U':')
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other: return true;
    default: return false;
    }
}

} // namespace

QString EmailCalendarPendingInvite::stableID(const QString &uid, Date startDate, MailProvider provider,
                                             const QString &accountId)
{
    // Drops the fraction toward zero, so 100.2 and 100.9 both give 100 and a difference below a
    // second does not make a second identifier.
    const double seconds = std::trunc(startDate.secondsSince1970());
    const QString joined =
        toRaw(provider) + u':' + accountId + u':' + uid + u':' + QString::number(static_cast<qint64>(seconds));
    QString replaced;
    replaced.reserve(joined.size());
    // Goes scalar by scalar, so a refused character outside the basic plane becomes one dash and
    // not two; a kept one is written back as its surrogate pair.
    for (const uint code : joined.toUcs4()) {
        const char32_t scalar = code;
        if (keptInIdentifier(scalar))
            replaced.append(QString::fromUcs4(&scalar, 1));
        else
            replaced.append(u'-');
    }
    // One left-to-right pass only, as the identifier has always been made: a run of n dashes
    // becomes ceil(n / 2), and identifiers stored earlier stay valid.
    QString collapsed;
    collapsed.reserve(replaced.size());
    // Each pair of dashes is consumed at once and the dash just written is not looked at again:
    // "a---b" becomes "a--b", from one pair and one single dash. Repeating the pass until nothing
    // changes would give "a-b", another identifier.
    for (qsizetype i = 0; i < replaced.size(); ++i) {
        if (replaced[i] == u'-' && i + 1 < replaced.size() && replaced[i + 1] == u'-') {
            collapsed.append(u'-');
            ++i;
        } else {
            collapsed.append(replaced[i]);
        }
    }
    // The bounds move toward each other and stop when they meet, so a text of dashes alone would
    // give an empty string and no index outside it is read.
    qsizetype begin = 0;
    qsizetype end = collapsed.size();
    while (begin < end && collapsed[begin] == u'-')
        ++begin;
    while (end > begin && collapsed[end - 1] == u'-')
        --end;
    return collapsed.mid(begin, end - begin);
}

// Call it after uid, startDate, provider and accountId are filled in, since the identifier is
// computed from their values at that moment. An id already present stays, even if one of those
// fields changes later.
void EmailCalendarPendingInvite::assignStableIDIfMissing()
{
    if (id.isEmpty())
        id = stableID(uid, startDate, provider, accountId);
}

// The calendar gives the event its id, title and colour; the rest comes from the invitation. The
// excluded, extra and moved occurrences and the time zone definition are not copied, so a caller
// that writes the whole series has to take them from the invitation itself.
EmailCalendarEvent EmailCalendarPendingInvite::calendarEvent(const EmailCalendarSource &calendar,
                                                             const std::optional<QString> &eventID) const
{
    EmailCalendarEvent event;
    // The prefix sets an invitation's event apart from an event whose id the caller passes in. An
    // empty but present eventID is used as it is.
    event.id = eventID ? *eventID : u"pending:"_s + id;
    event.iCalUID = uid;
    event.calendarID = calendar.id;
    event.calendarTitle = calendar.title;
    event.calendarColorHex = calendar.colorHex;
    event.title = title;
    event.startDate = startDate;
    event.endDate = endDate;
    event.isAllDay = isAllDay;
    event.timeZoneID = timeZoneID;
    event.location = location;
    event.notes = notes;
    event.availability = EmailCalendarAvailability::busy;
    event.recurrence = recurrence;
    event.organizer = organizer;
    event.attendees = attendees;
    event.provider = provider;
    event.isPendingInvitation = true;
    event.sourceMessageID = sourceMessageID;
    event.sourceThreadID = sourceThreadID;
    return event;
}

// The values fill the struct by position, so their order has to follow the order of its fields:
// date, isAllDay, timeZoneID.
EmailCalendarInviteTime EmailCalendarInviteTime::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    return {r.date(u"date"_s), r.boolean(u"isAllDay"_s), r.optionalString(u"timeZoneID"_s)};
}

QJsonObject EmailCalendarInviteTime::toJson() const
{
    QJsonObject object{{u"date"_s, json::fromDate(date)}, {u"isAllDay"_s, isAllDay}};
    json::insertOptional(object, u"timeZoneID"_s, timeZoneID);
    return object;
}

EmailCalendarInviteOccurrence EmailCalendarInviteOccurrence::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    EmailCalendarInviteOccurrence occurrence;
    occurrence.recurrenceID = r.required(u"recurrenceID"_s, EmailCalendarInviteTime::fromJson);
    occurrence.title = r.string(u"title"_s);
    occurrence.startDate = r.date(u"startDate"_s);
    occurrence.endDate = r.date(u"endDate"_s);
    occurrence.isAllDay = r.boolean(u"isAllDay"_s);
    occurrence.timeZoneID = r.optionalString(u"timeZoneID"_s);
    occurrence.location = r.optionalString(u"location"_s);
    occurrence.notes = r.optionalString(u"notes"_s);
    return occurrence;
}

QJsonObject EmailCalendarInviteOccurrence::toJson() const
{
    QJsonObject object{{u"recurrenceID"_s, recurrenceID.toJson()},
                       {u"title"_s, title},
                       {u"startDate"_s, json::fromDate(startDate)},
                       {u"endDate"_s, json::fromDate(endDate)},
                       {u"isAllDay"_s, isAllDay}};
    json::insertOptional(object, u"timeZoneID"_s, timeZoneID);
    json::insertOptional(object, u"location"_s, location);
    json::insertOptional(object, u"notes"_s, notes);
    return object;
}

// The counterpart of toJson: a key or a word changed in one has to change in the other. Enum words
// go through fromRaw. The attendees are read as required, which fits toJson writing that list even
// when it is empty.
EmailCalendarPendingInvite EmailCalendarPendingInvite::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    EmailCalendarPendingInvite invite;
    invite.id = r.string(u"id"_s);
    invite.uid = r.string(u"uid"_s);
    invite.method = r.required(u"method"_s, json::enumeration(fromRaw<EmailCalendarInviteMethod>));
    invite.provider = r.required(u"provider"_s, json::enumeration(fromRaw<MailProvider>));
    invite.accountId = r.string(u"accountId"_s);
    invite.sourceMessageID = r.string(u"sourceMessageID"_s);
    invite.sourceThreadID = r.string(u"sourceThreadID"_s);
    invite.providerAttachmentId = r.optionalString(u"providerAttachmentId"_s);
    invite.title = r.string(u"title"_s);
    invite.startDate = r.date(u"startDate"_s);
    invite.endDate = r.date(u"endDate"_s);
    invite.isAllDay = r.boolean(u"isAllDay"_s);
    invite.timeZoneID = r.optionalString(u"timeZoneID"_s);
    invite.location = r.optionalString(u"location"_s);
    invite.notes = r.optionalString(u"notes"_s);
    invite.organizer = r.optional(u"organizer"_s, EmailCalendarAttendee::fromJson);
    invite.attendees = r.required(u"attendees"_s, json::listOf(EmailCalendarAttendee::fromJson));
    invite.recurrence = r.optional(u"recurrence"_s, EmailCalendarRecurrence::fromJson);
    invite.sequence = r.optional(u"sequence"_s, calendarjson::toInt);
    invite.status = r.required(u"status"_s, json::enumeration(fromRaw<EmailCalendarPendingInviteStatus>));
    invite.detectedAt = r.date(u"detectedAt"_s);
    invite.rawMethod = r.optionalString(u"rawMethod"_s);
    // These three lists need a default because toJson leaves out the empty ones: an invitation
    // without excluded dates has no such key at all.
    invite.exceptionDates = r.withDefault(u"exceptionDates"_s, json::listOf(EmailCalendarInviteTime::fromJson),
                                          QList<EmailCalendarInviteTime>());
    invite.extraDates = r.withDefault(u"extraDates"_s, json::listOf(EmailCalendarInviteTime::fromJson),
                                      QList<EmailCalendarInviteTime>());
    invite.movedOccurrences =
        r.withDefault(u"movedOccurrences"_s, json::listOf(EmailCalendarInviteOccurrence::fromJson),
                      QList<EmailCalendarInviteOccurrence>());
    invite.timeZoneDefinition = r.optionalString(u"timeZoneDefinition"_s);
    invite.addRefusal = r.optionalString(u"addRefusal"_s);
    return invite;
}

// The order of the insertions does not matter, since QJsonObject keeps its keys sorted.
QJsonObject EmailCalendarPendingInvite::toJson() const
{
    QJsonObject object{
        {u"id"_s, id},
        {u"uid"_s, uid},
        {u"method"_s, toRaw(method)},
        {u"provider"_s, toRaw(provider)},
        {u"accountId"_s, accountId},
        {u"sourceMessageID"_s, sourceMessageID},
        {u"sourceThreadID"_s, sourceThreadID},
        {u"title"_s, title},
        {u"startDate"_s, json::fromDate(startDate)},
        {u"endDate"_s, json::fromDate(endDate)},
        {u"isAllDay"_s, isAllDay},
        {u"attendees"_s, json::fromList(attendees, [](const EmailCalendarAttendee &a) { return a.toJson(); })},
        {u"status"_s, toRaw(status)},
        {u"detectedAt"_s, json::fromDate(detectedAt)}};
    json::insertOptional(object, u"providerAttachmentId"_s, providerAttachmentId);
    json::insertOptional(object, u"timeZoneID"_s, timeZoneID);
    json::insertOptional(object, u"location"_s, location);
    json::insertOptional(object, u"notes"_s, notes);
    json::insertOptional(object, u"organizer"_s, organizer, [](const EmailCalendarAttendee &a) { return a.toJson(); });
    json::insertOptional(object, u"recurrence"_s, recurrence,
                         [](const EmailCalendarRecurrence &r) { return r.toJson(); });
    json::insertOptional(object, u"sequence"_s, sequence, [](int n) { return QJsonValue(n); });
    json::insertOptional(object, u"rawMethod"_s, rawMethod);
    // Generic over the list, because the dates and the moved occurrences are different types that
    // share nothing here but a toJson method.
    const auto insertList = [&](const QString &key, const auto &list) {
        if (!list.isEmpty())
            object.insert(key, json::fromList(list, [](const auto &item) { return item.toJson(); }));
    };
    insertList(u"exceptionDates"_s, exceptionDates);
    insertList(u"extraDates"_s, extraDates);
    insertList(u"movedOccurrences"_s, movedOccurrences);
    json::insertOptional(object, u"timeZoneDefinition"_s, timeZoneDefinition);
    json::insertOptional(object, u"addRefusal"_s, addRefusal);
    return object;
}

} // namespace halvic
