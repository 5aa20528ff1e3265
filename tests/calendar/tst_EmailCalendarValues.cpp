/*
 * Checks the calendar value types: their derived fields, the conversions between invitation, event
 * and draft, and their JSON form. The builders at the top supply sparse and fully populated
 * records, which many of the tests share. The JSON tests encode a full record, send it through
 * bytes or alter one value at a path, and decode it again. A new field therefore has to be set in
 * the full builders and added to the key lists, or the round trip would not exercise it.
 */
#include "core/calendar/EmailCalendarEventDraft.h"
#include "core/calendar/EmailCalendarPendingInvite.h"
#include "json/JsonDecodingError.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// Sets only the ids, the title and the alarms. Everything else keeps its default, which the tests
// for absent optional fields and for an empty draft rely on.
EmailCalendarEvent eventWithAlarms(QList<EmailCalendarAlarm> alarms)
{
    EmailCalendarEvent event;
    event.id = u"e1"_s;
    event.title = u"Event"_s;
    event.calendarID = u"c"_s;
    event.alarms = std::move(alarms);
    return event;
}

// The id is left unset on purpose: one test needs assignStableIDIfMissing() to fill it, and the
// others set their own. The times 1000 and 4600 are one hour apart.
EmailCalendarPendingInvite invite()
{
    EmailCalendarPendingInvite record;
    record.uid = u"uid-1"_s;
    record.provider = MailProvider::gmail;
    record.accountId = u"acct"_s;
    record.sourceMessageID = u"m1"_s;
    record.sourceThreadID = u"t1"_s;
    record.title = u"Sync"_s;
    record.startDate = Date::fromSecondsSince1970(1000);
    record.endDate = Date::fromSecondsSince1970(4600);
    return record;
}

/// Every field of an event set, with values a text form could lose: an address with a blank,
/// fractional seconds, a stored interval the initialiser would raise, an alarm of each kind.
EmailCalendarEvent fullEvent()
{
    // One alarm has only an offset and the other only a date, so both shapes are encoded.
    // Fractions such as .5, .25 and .125 are exact in binary, which lets the round trip be
    // compared for strict equality.
    EmailCalendarEvent event =
        eventWithAlarms({{u"a1"_s, -900.5, std::nullopt}, {u"a2"_s, std::nullopt, Date(812345678.25)}});
    event.externalIdentifier = u"ext/1"_s;
    event.iCalUID = u"uid@example.com"_s;
    event.calendarTitle = u"Work \u00e9 \"quoted\""_s;
    event.calendarColorHex = u"#FF7F00"_s;
    event.startDate = Date(812345678.125);
    event.endDate = Date(812349278.125);
    event.isAllDay = true;
    event.location = u"Room 1\nSecond line"_s;
    // Present but empty, which is different from absent: the key must be written and must come
    // back as an empty text.
    event.notes = u""_s;
    event.url = QUrl(u"https://example.com/a b?q=ä"_s);
    event.availability = EmailCalendarAvailability::notSupported;
    event.recurrence = EmailCalendarRecurrence(EmailCalendarRecurrenceFrequency::monthly, 3, Date(900000000), 12,
                                               u"FREQ=MONTHLY;INTERVAL=3"_s);
    // Set after construction, because the constructor would turn 0 into 1. Decoding must keep the
    // stored 0.
    event.recurrence->interval = 0;
    event.organizer = EmailCalendarAttendee(std::nullopt, u"Ann"_s, u"Ann@Example.com"_s,
                                            EmailCalendarParticipantStatus::accepted, true, false);
    // The first attendee has its own id and no name, the second a derived id and a blank name. The
    // test of written keys depends on the first one having no name.
    event.attendees = {EmailCalendarAttendee(u"given-id"_s, std::nullopt, u"bob@example.com"_s,
                                             EmailCalendarParticipantStatus::inProcess, false, true),
                       EmailCalendarAttendee(std::nullopt, u" "_s, u"cy@example.com"_s,
                                             EmailCalendarParticipantStatus::unknown, false, false)};
    event.provider = MailProvider::outlook;
    event.providerEventID = u"AAMk="_s;
    event.isPendingInvitation = true;
    event.sourceMessageID = u"m1"_s;
    event.sourceThreadID = u"t1"_s;
    return event;
}

EmailCalendarPendingInvite fullInvite()
{
    EmailCalendarPendingInvite record = invite();
    // Deliberately not what stableID() would give, so that a decoder which recomputed the id would
    // fail the round trip.
    record.id = u"not-the-stable-one"_s;
    record.method = EmailCalendarInviteMethod::declineCounter;
    record.providerAttachmentId = u"att-9"_s;
    record.isAllDay = true;
    record.location = u"Hall"_s;
    record.notes = u"Bring slides"_s;
    record.organizer = EmailCalendarAttendee(std::nullopt, u"Ann"_s, u"ann@example.com"_s,
                                             EmailCalendarParticipantStatus::accepted, true, false);
    record.attendees = fullEvent().attendees;
    record.recurrence = EmailCalendarRecurrence(EmailCalendarRecurrenceFrequency::weekly, 2, std::nullopt, 6, {});
    // A negative number must survive as it is, without being clamped.
    record.sequence = -1;
    record.status = EmailCalendarPendingInviteStatus::canceled;
    record.detectedAt = Date(812345678.5);
    record.rawMethod = u"DECLINECOUNTER"_s;
    // The series as sent: dates in a zone, in UTC and whole days, and moved occurrences with and
    // without their optional fields.
    record.timeZoneID = u"America/New_York"_s;
    record.exceptionDates = {{Date(812345678.25), false, u"Europe/Berlin"_s}, {Date(812332800), true, std::nullopt}};
    record.extraDates = {{Date(812400000), false, u"UTC"_s}};
    EmailCalendarInviteOccurrence moved;
    moved.recurrenceID = {Date(812432078.125), false, u"America/New_York"_s};
    moved.title = u"Sync (moved)"_s;
    moved.startDate = Date(812439278.125);
    moved.endDate = Date(812442878.125);
    moved.timeZoneID = u"Asia/Tokyo"_s;
    moved.location = u"Room 2"_s;
    // An empty note that is present, while movedDay below leaves its notes, location and time zone
    // absent.
    moved.notes = u""_s;
    EmailCalendarInviteOccurrence movedDay;
    movedDay.recurrenceID = {Date(812505600), true, std::nullopt};
    movedDay.title = u"All day"_s;
    movedDay.startDate = Date(812592000);
    movedDay.endDate = Date(812678400);
    movedDay.isAllDay = true;
    // The order matters to the decoding rows: index 0 is the timed occurrence and index 1 the
    // whole-day one.
    record.movedOccurrences = {moved, movedDay};
    record.timeZoneDefinition = u"BEGIN:VTIMEZONE\r\nTZID:Harbour\r\nEND:VTIMEZONE\r\n"_s;
    record.addRefusal = u"This invitation cannot be added."_s;
    return record;
}

/// Through bytes, as a reader elsewhere would get them.
QJsonValue throughBytes(const QJsonObject &object)
{
    return json::parse(json::encode(object));
}

QStringList sortedKeys(const QJsonObject &object)
{
    // The result is compared with literal lists, so those must be in the same case-sensitive
    // order, for example calendarColorHex, calendarID, calendarTitle.
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

/// `object` with the value at `path` ("attendees/0/status") replaced, or removed when
/// `replacement` is undefined.
QJsonObject changed(QJsonObject object, QStringList path, const QJsonValue &replacement)
{
    // `path` must not be empty. Both it and `object` are copies, so the caller's record stays
    // untouched. For "attendees/0/status" this takes "attendees", the array branch takes "0", and
    // the recursive call sees only "status".
    const QString key = path.takeFirst();
    if (path.isEmpty()) {
        if (replacement.isUndefined())
            object.remove(key);
        else
            object.insert(key, replacement);
        return object;
    }
    // An array needs its index from the path as well. The path still has a part here, since an
    // empty one has returned above. The index must lie inside the array.
    if (object.value(key).isArray()) {
        QJsonArray array = object.value(key).toArray();
        const int index = path.takeFirst().toInt();
        array[index] = path.isEmpty() ? replacement : QJsonValue(changed(array[index].toObject(), path, replacement));
        // Qt's JSON containers are values, so the altered copy has to be put back at every level
        // or the change would be lost.
        object.insert(key, array);
    } else {
        // A missing key on the way reads as an empty object, so a mistyped path creates a new
        // branch instead of failing.
        object.insert(key, changed(object.value(key).toObject(), path, replacement));
    }
    return object;
}

} // namespace

class TstEmailCalendarValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void attendeeIdentifierIsTheLowerCasedAddress();
    void displayName_data();
    void displayName();
    void recurrenceInterval_data();
    void recurrenceInterval();
    void rawTextsAreExact();
    void authorizationStates();
    void stableID_data();
    void stableID();
    void calendarEventOfAnInvitation();
    void draftOfAnEvent();
    void draftAlarmMinutes_data();
    void draftAlarmMinutes();
    void draftDerivedValues();
    void jsonRoundTrip();
    void jsonWritesOnlyPresentOptionals();
    void jsonDecoding_data();
    void jsonDecoding();
};

// The id is lower-cased only when it is derived: the address itself keeps its case, and a given id
// is used unchanged.
void TstEmailCalendarValues::attendeeIdentifierIsTheLowerCasedAddress()
{
    const EmailCalendarAttendee attendee(std::nullopt, std::nullopt, u"Ann.Lee@Example.COM"_s,
                                         EmailCalendarParticipantStatus::accepted, false, false);
    QCOMPARE(attendee.id, u"ann.lee@example.com"_s);
    QCOMPARE(attendee.emailAddress, u"Ann.Lee@Example.COM"_s);
    const EmailCalendarAttendee given(u"x"_s, std::nullopt, u"A@B"_s, EmailCalendarParticipantStatus::unknown, false,
                                      false);
    QCOMPARE(given.id, u"x"_s);
}

// The name is trimmed first, and the address takes over when nothing is left. So " \n\t" counts as
// no name, while "  Ann Lee \n" becomes "Ann Lee".
void TstEmailCalendarValues::displayName_data()
{
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent") << std::optional<QString>() << u"ann@example.com"_s;
    QTest::newRow("empty") << std::optional<QString>(u""_s) << u"ann@example.com"_s;
    QTest::newRow("blanks") << std::optional<QString>(u" \n\t"_s) << u"ann@example.com"_s;
    QTest::newRow("padded") << std::optional<QString>(u"  Ann Lee \n"_s) << u"Ann Lee"_s;
}

void TstEmailCalendarValues::displayName()
{
    QFETCH(std::optional<QString>, name);
    QFETCH(QString, expected);
    const EmailCalendarAttendee attendee(std::nullopt, name, u"ann@example.com"_s,
                                         EmailCalendarParticipantStatus::unknown, false, false);
    QCOMPARE(attendee.displayName(), expected);
}

// The constructor raises anything below 1 to 1, so both 0 and -3 give 1, while 2 stays 2.
void TstEmailCalendarValues::recurrenceInterval_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("expected");
    QTest::newRow("0") << 0 << 1;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("-3") << -3 << 1;
    QTest::newRow("2") << 2 << 2;
}

void TstEmailCalendarValues::recurrenceInterval()
{
    QFETCH(int, given);
    QFETCH(int, expected);
    const EmailCalendarRecurrence recurrence(EmailCalendarRecurrenceFrequency::weekly, given, std::nullopt,
                                             std::nullopt, std::nullopt);
    QCOMPARE(recurrence.interval, expected);
    QVERIFY(recurrence.isRepeating());
    // Repeating depends on the frequency: with none, even a valid interval of 1 does not repeat.
    QVERIFY(!EmailCalendarRecurrence(EmailCalendarRecurrenceFrequency::none, 1, {}, {}, {}).isRepeating());
}

void TstEmailCalendarValues::rawTextsAreExact()
{
    // Raw texts are matched with their case, so the capitalised word finds nothing. The titles
    // checked below are separate display texts and cannot be used as raw texts.
    QCOMPARE(fromRaw<EmailCalendarParticipantStatus>(u"Accepted"_s), std::nullopt);
    QCOMPARE(fromRaw<EmailCalendarParticipantStatus>(u"inProcess"_s), EmailCalendarParticipantStatus::inProcess);
    QCOMPARE(title(EmailCalendarParticipantStatus::inProcess), u"In Process"_s);
    QCOMPARE(title(EmailCalendarAvailability::notSupported), u"Not Supported"_s);
    QCOMPARE(fromRaw<EmailCalendarInviteMethod>(u"declineCounter"_s), EmailCalendarInviteMethod::declineCounter);
    QCOMPARE(resultingStatus(EmailCalendarRSVPAction::decline), EmailCalendarPendingInviteStatus::declined);
    // Runs over all cases, so a status added later must also be hidden unless this expectation is
    // changed.
    for (const auto status : allCases<EmailCalendarPendingInviteStatus>())
        QCOMPARE(isVisiblePending(status), status == EmailCalendarPendingInviteStatus::pending);
}

void TstEmailCalendarValues::authorizationStates()
{
    // The reason passed in is itself the status text, and it takes part in equality: two
    // unavailable states with different reasons differ.
    const auto unknown =
        EmailCalendarAuthorizationState::unavailable(u"Calendar access returned an unknown authorization state."_s);
    QCOMPARE(unknown.statusText(), u"Calendar access returned an unknown authorization state."_s);
    QVERIFY(!unknown.allowsReading() && !unknown.allowsWriting());
    // Write-only access is the case where the two permissions part: writing is allowed but reading
    // is not.
    QVERIFY(!EmailCalendarAuthorizationState::writeOnly().allowsReading());
    QVERIFY(EmailCalendarAuthorizationState::writeOnly().allowsWriting());
    QVERIFY(EmailCalendarAuthorizationState::fullAccess().allowsReading());
    QVERIFY(!(unknown == EmailCalendarAuthorizationState::unavailable(u"other"_s)));
}

// The id is provider, account, cleaned uid and start in whole seconds, joined by colons. Ids built
// this way have to stay the same between runs, so each row pins an exact text, quirks included.
void TstEmailCalendarValues::stableID_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<double>("start");
    QTest::addColumn<QString>("expected");
    // Both the at sign and the dots become dashes.
    QTest::newRow("address") << u"abc@example.com"_s << 100.0 << u"gmail:acct:abc-example-com:100"_s;
    QTest::newRow("two spaces") << u"a  b"_s << 0.0 << u"gmail:acct:a-b:0"_s;
    // Each replaced character first becomes a dash, then one pass turns each pair of dashes into
    // one. Three dashes are a pair and a single, which leaves two; the pass is not repeated until
    // one remains.
    QTest::newRow("three replaced") << u"a@@@b"_s << 0.0 << u"gmail:acct:a--b:0"_s;
    // Five dashes are two pairs and a single, which leaves three.
    QTest::newRow("five replaced") << u"a@@@@@b"_s << 0.0 << u"gmail:acct:a---b:0"_s;
    QTest::newRow("dash before colon") << u"abc!"_s << 0.0 << u"gmail:acct:abc-:0"_s;
    // Half a second either side of zero gives 0, so the time is neither rounded up to 1 nor
    // floored to -1, and no "-0" appears.
    QTest::newRow("half second after") << u"u"_s << 0.5 << u"gmail:acct:u:0"_s;
    QTest::newRow("half second before") << u"u"_s << -0.5 << u"gmail:acct:u:0"_s;
    QTest::newRow("day before") << u"u"_s << -86400.0 << u"gmail:acct:u:-86400"_s;
    // Letters and digits of other scripts are kept, not only ASCII ones, and so are dashes already
    // in the uid.
    QTest::newRow("non-ASCII") << u"café-日本-٣"_s << 0.0 << u"gmail:acct:café-日本-٣:0"_s;
    QTest::newRow("braces and slashes") << u"{x/y}"_s << 0.0 << u"gmail:acct:-x-y-:0"_s;
}

void TstEmailCalendarValues::stableID()
{
    QFETCH(QString, uid);
    QFETCH(double, start);
    QFETCH(QString, expected);
    QCOMPARE(
        EmailCalendarPendingInvite::stableID(uid, Date::fromSecondsSince1970(start), MailProvider::gmail, u"acct"_s),
        expected);
}

void TstEmailCalendarValues::calendarEventOfAnInvitation()
{
    EmailCalendarPendingInvite record = invite();
    record.assignStableIDIfMissing();
    QCOMPARE(record.id,
             EmailCalendarPendingInvite::stableID(u"uid-1"_s, record.startDate, MailProvider::gmail, u"acct"_s));
    // An id that is already there must not be replaced, even though the stable rule would give a
    // different one.
    record.id = u"given"_s;
    record.assignStableIDIfMissing();
    QCOMPARE(record.id, u"given"_s);

    const EmailCalendarSource calendar{u"c1"_s, u"Work"_s, std::nullopt, u"#112233"_s, true, std::nullopt};
    const EmailCalendarEvent event = record.calendarEvent(calendar);
    // Without an explicit id the event gets the invitation's id behind "pending:".
    QCOMPARE(event.id, u"pending:given"_s);
    QCOMPARE(event.availability, EmailCalendarAvailability::busy);
    QVERIFY(event.alarms.isEmpty());
    QVERIFY(event.isPendingInvitation);
    QCOMPARE(event.calendarColorHex, u"#112233"_s);
    QCOMPARE(event.sourceMessageID, u"m1"_s);
    // The second argument replaces the whole id, prefix included, but the event is still marked as
    // a pending invitation.
    const EmailCalendarEvent named = record.calendarEvent(calendar, u"stored"_s);
    QCOMPARE(named.id, u"stored"_s);
    QVERIFY(named.isPendingInvitation);
}

void TstEmailCalendarValues::draftOfAnEvent()
{
    EmailCalendarEvent event = eventWithAlarms({});
    // Interval 2 and the end date are there to be lost: the draft carries only the frequency, so
    // its recurrence() comes back as weekly, interval 1, without an end.
    event.recurrence = EmailCalendarRecurrence(EmailCalendarRecurrenceFrequency::weekly, 2,
                                               Date::fromSecondsSince1970(5000), std::nullopt, std::nullopt);
    const EmailCalendarEventDraft draft = EmailCalendarEventDraft::fromEvent(event);
    // Optional texts that the event lacks become empty strings in the draft.
    QCOMPARE(draft.location, u""_s);
    QCOMPARE(draft.notes, u""_s);
    QCOMPARE(draft.urlString, u""_s);
    QCOMPARE(draft.recurrenceFrequency, EmailCalendarRecurrenceFrequency::weekly);
    QCOMPARE(
        draft.recurrence(),
        EmailCalendarRecurrence(EmailCalendarRecurrenceFrequency::weekly, 1, std::nullopt, std::nullopt, std::nullopt));
}

void TstEmailCalendarValues::draftAlarmMinutes_data()
{
    QTest::addColumn<QList<EmailCalendarAlarm>>("alarms");
    QTest::addColumn<std::optional<int>>("expected");
    QTest::newRow("none") << QList<EmailCalendarAlarm>{} << std::optional<int>();
    // 90 seconds are 1.5 minutes, and the fraction is dropped.
    QTest::newRow("90 s before") << QList<EmailCalendarAlarm>{{u"a"_s, -90.0, {}}} << std::optional<int>(1);
    // Less than a minute gives 0, which is still an alarm and not the same as none.
    QTest::newRow("30 s before") << QList<EmailCalendarAlarm>{{u"a"_s, -30.0, {}}} << std::optional<int>(0);
    // The sign is dropped, so an offset of 600 seconds after the start also reads as 10 minutes in
    // a field that counts minutes before.
    QTest::newRow("10 min after") << QList<EmailCalendarAlarm>{{u"a"_s, 600.0, {}}} << std::optional<int>(10);
    // Only the first alarm is looked at. It has a fixed date and no offset, so the result is empty
    // even though the second alarm lies 10 minutes before the start.
    QTest::newRow("fixed first") << QList<EmailCalendarAlarm>{{u"a"_s, {}, Date(5)}, {u"b"_s, -600.0, {}}}
                                 << std::optional<int>();
}

void TstEmailCalendarValues::draftAlarmMinutes()
{
    QFETCH(QList<EmailCalendarAlarm>, alarms);
    QFETCH(std::optional<int>, expected);
    QCOMPARE(EmailCalendarEventDraft::fromEvent(eventWithAlarms(alarms)).alarmMinutesBefore, expected);
}

void TstEmailCalendarValues::draftDerivedValues()
{
    EmailCalendarEventDraft draft;
    draft.alarmMinutesBefore = 15;
    QCOMPARE(draft.alarms().size(), 1);
    // Minutes before the start become a negative offset in seconds: 15 * 60 = 900, hence -900.
    QCOMPARE(draft.alarms().first().relativeOffsetSeconds, -900.0);
    // 36 characters is the length of a UUID text without braces.
    QCOMPARE(draft.alarms().first().id.size(), 36);
    // Each call makes alarms with new ids, so two results from the same draft are not equal.
    // Callers that need a steady id must keep one result.
    QVERIFY(!(draft.alarms() == draft.alarms()));
    draft.alarmMinutesBefore = 1440;
    QCOMPARE(draft.alarms().first().relativeOffsetSeconds, -86400.0);
    EmailCalendarEventDraft other = draft;
    other.alarmMinutesBefore = 0;
    draft.alarmMinutesBefore.reset();
    // An alarm at 0 minutes and no alarm at all must count as different drafts.
    QVERIFY(!(draft == other));
    // The text is trimmed before it is read as a URL, so blanks alone give no URL and padding
    // around an address does no harm.
    draft.urlString = u"   "_s;
    QCOMPARE(draft.url(), std::nullopt);
    draft.urlString = u"  https://example.com/a  "_s;
    QCOMPARE(draft.url(), QUrl(u"https://example.com/a"_s));
    // A draft whose frequency was never set yields no recurrence at all.
    QCOMPARE(draft.recurrence(), std::nullopt);
}

void TstEmailCalendarValues::jsonRoundTrip()
{
    const EmailCalendarEvent event = fullEvent();
    const EmailCalendarEvent decodedEvent = EmailCalendarEvent::fromJson(throughBytes(event.toJson()));
    QCOMPARE(decodedEvent, event);
    // A stored interval of 0 comes back as 0, not raised to 1 as a new recurrence would be.
    QCOMPARE(decodedEvent.recurrence->interval, 0);
    QCOMPARE(decodedEvent.url, QUrl(u"https://example.com/a b?q=ä"_s));
    QCOMPARE(decodedEvent.attendees.first().id, u"given-id"_s);
    // The id comes back in lower case while the address keeps its capitals, so both are stored and
    // neither is rebuilt from the other.
    QCOMPARE(decodedEvent.organizer->id, u"ann@example.com"_s);
    QCOMPARE(decodedEvent.organizer->emailAddress, u"Ann@Example.com"_s);

    const EmailCalendarPendingInvite record = fullInvite();
    const EmailCalendarPendingInvite decodedInvite =
        EmailCalendarPendingInvite::fromJson(throughBytes(record.toJson()));
    QCOMPARE(decodedInvite, record);
    // The stored id stays, even where the stable rule would give another.
    QCOMPARE(decodedInvite.id, u"not-the-stable-one"_s);

    const EmailCalendarSource source{u"cal-1"_s, u"Work"_s, u"Google"_s, u"#3B82F6"_s, true, MailProvider::gmail};
    QCOMPARE(EmailCalendarSource::fromJson(throughBytes(source.toJson())), source);
}

void TstEmailCalendarValues::jsonWritesOnlyPresentOptionals()
{
    // Keys written even for a nearly empty event. This list is compared as it stands, without a
    // sort, so a new key must go in at its sorted place.
    const QStringList eventRequired{u"alarms"_s,     u"attendees"_s,           u"availability"_s, u"calendarColorHex"_s,
                                    u"calendarID"_s, u"calendarTitle"_s,       u"endDate"_s,      u"id"_s,
                                    u"isAllDay"_s,   u"isPendingInvitation"_s, u"startDate"_s,    u"title"_s};
    QCOMPARE(sortedKeys(eventWithAlarms({}).toJson()), eventRequired);
    QStringList eventAll = eventRequired
        + QStringList{
            u"externalIdentifier"_s, u"iCalUID"_s,   u"location"_s, u"notes"_s,           u"url"_s,
            u"recurrence"_s,         u"organizer"_s, u"provider"_s, u"providerEventID"_s, u"sourceMessageID"_s,
            u"sourceThreadID"_s};
    eventAll.sort();
    QCOMPARE(sortedKeys(fullEvent().toJson()), eventAll);
    const QJsonObject full = fullEvent().toJson();
    QCOMPARE(full.value(u"availability"_s), QJsonValue(u"notSupported"_s));
    QCOMPARE(full.value(u"provider"_s), QJsonValue(u"outlook"_s));
    QCOMPARE(full.value(u"attendees"_s).toArray().at(0).toObject().value(u"status"_s), QJsonValue(u"inProcess"_s));
    // The first alarm has only an offset, so no key for a date may appear. The extra parentheses
    // are needed because the preprocessor would split the macro argument at the commas inside the
    // braces.
    QCOMPARE(sortedKeys(full.value(u"alarms"_s).toArray().at(0).toObject()),
             (QStringList{u"id"_s, u"relativeOffsetSeconds"_s}));
    // The attendee's missing name leaves no key either, while both flags are written even when
    // false.
    QCOMPARE(sortedKeys(full.value(u"attendees"_s).toArray().at(0).toObject()),
             (QStringList{u"emailAddress"_s, u"id"_s, u"isCurrentUser"_s, u"isOrganizer"_s, u"status"_s}));

    EmailCalendarPendingInvite minimal = invite();
    minimal.id = u"i1"_s;
    // The list of attendees is written even when empty, but empty lists of exception dates, extra
    // dates and moved occurrences are left out. Like the event list, this one must stay in sorted
    // order.
    const QStringList inviteRequired{
        u"accountId"_s, u"attendees"_s, u"detectedAt"_s,      u"endDate"_s,        u"id"_s,        u"isAllDay"_s,
        u"method"_s,    u"provider"_s,  u"sourceMessageID"_s, u"sourceThreadID"_s, u"startDate"_s, u"status"_s,
        u"title"_s,     u"uid"_s};
    QCOMPARE(sortedKeys(minimal.toJson()), inviteRequired);
    QStringList inviteAll = inviteRequired
        + QStringList{u"providerAttachmentId"_s,
                      u"location"_s,
                      u"notes"_s,
                      u"organizer"_s,
                      u"recurrence"_s,
                      u"sequence"_s,
                      u"rawMethod"_s,
                      u"timeZoneID"_s,
                      u"exceptionDates"_s,
                      u"extraDates"_s,
                      u"movedOccurrences"_s,
                      u"timeZoneDefinition"_s,
                      u"addRefusal"_s};
    inviteAll.sort();
    QCOMPARE(sortedKeys(fullInvite().toJson()), inviteAll);
    QCOMPARE(fullInvite().toJson().value(u"method"_s), QJsonValue(u"declineCounter"_s));
    // The keys left out must decode to the same absent or empty values, so the sparse record
    // equals itself again.
    QCOMPARE(EmailCalendarPendingInvite::fromJson(minimal.toJson()), minimal);
}

void TstEmailCalendarValues::jsonDecoding_data()
{
    QTest::addColumn<bool>("isInvite");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("replacement");
    QTest::addColumn<bool>("decodes");
    // An undefined value tells changed() to remove the key, whereas the default QJsonValue() used
    // below is a JSON null that stays in the object.
    const QJsonValue removed(QJsonValue::Undefined);
    QTest::newRow("event: optional missing") << false << u"location"_s << removed << true;
    QTest::newRow("event: optional null") << false << u"organizer"_s << QJsonValue() << true;
    QTest::newRow("event: unknown key ignored") << false << u"colour"_s << QJsonValue(u"red"_s) << true;
    QTest::newRow("event: id missing") << false << u"id"_s << removed << false;
    QTest::newRow("event: alarms missing") << false << u"alarms"_s << removed << false;
    QTest::newRow("event: flag as text") << false << u"isAllDay"_s << QJsonValue(u"true"_s) << false;
    QTest::newRow("event: date as text") << false << u"startDate"_s << QJsonValue(u"2026-01-01"_s) << false;
    QTest::newRow("event: availability in capitals") << false << u"availability"_s << QJsonValue(u"Busy"_s) << false;
    QTest::newRow("event: provider outside the table") << false << u"provider"_s << QJsonValue(u"yahoo"_s) << false;
    // The key is optional, but once present it must hold a usable URL: an empty text fails and is
    // not read as absent.
    QTest::newRow("event: empty url") << false << u"url"_s << QJsonValue(u""_s) << false;
    QTest::newRow("event: attendee status unknown word")
        << false << u"attendees/1/status"_s << QJsonValue(u"Accepted"_s) << false;
    QTest::newRow("event: attendee without id") << false << u"attendees/0/id"_s << removed << false;
    QTest::newRow("event: alarm offset as text")
        << false << u"alarms/0/relativeOffsetSeconds"_s << QJsonValue(u"-900"_s) << false;
    QTest::newRow("event: recurrence without interval") << false << u"recurrence/interval"_s << removed << false;
    QTest::newRow("event: fractional interval") << false << u"recurrence/interval"_s << QJsonValue(1.5) << false;
    // The lower limit of 1 belongs to the constructor for new values, so decoding accepts -3 and
    // keeps it.
    QTest::newRow("event: negative interval kept") << false << u"recurrence/interval"_s << QJsonValue(-3) << true;
    // 1 << 40 is 1099511627776, far above the 2147483647 that a 32-bit int can hold. It must be
    // refused, not cut down.
    QTest::newRow("event: count beyond an int")
        << false << u"recurrence/occurrenceCount"_s << QJsonValue(qint64(1) << 40) << false;
    QTest::newRow("invite: optional missing") << true << u"sequence"_s << removed << true;
    QTest::newRow("invite: method missing") << true << u"method"_s << removed << false;
    // The stored words are the raw texts of the enum, not the upper-case method names that
    // rawMethod holds.
    QTest::newRow("invite: method outside the table") << true << u"method"_s << QJsonValue(u"REQUEST"_s) << false;
    QTest::newRow("invite: status outside the table") << true << u"status"_s << QJsonValue(u"visible"_s) << false;
    QTest::newRow("invite: provider missing") << true << u"provider"_s << removed << false;
    QTest::newRow("invite: detected date missing") << true << u"detectedAt"_s << removed << false;
    QTest::newRow("invite: sequence as text") << true << u"sequence"_s << QJsonValue(u"2"_s) << false;
    QTest::newRow("invite: organizer not an object") << true << u"organizer"_s << QJsonValue(u"ann"_s) << false;
    QTest::newRow("invite: no exception dates") << true << u"exceptionDates"_s << removed << true;
    QTest::newRow("invite: an extra date without its date") << true << u"extraDates/0/date"_s << removed << false;
    QTest::newRow("invite: a moved occurrence without its original start")
        << true << u"movedOccurrences/1/recurrenceID"_s << removed << false;
    QTest::newRow("invite: a moved occurrence's flag as text")
        << true << u"movedOccurrences/0/isAllDay"_s << QJsonValue(u"false"_s) << false;
    QTest::newRow("invite: refusal as a number") << true << u"addRefusal"_s << QJsonValue(1) << false;
}

void TstEmailCalendarValues::jsonDecoding()
{
    QFETCH(bool, isInvite);
    QFETCH(QString, path);
    QFETCH(QJsonValue, replacement);
    QFETCH(bool, decodes);
    const QJsonObject valid = isInvite ? fullInvite().toJson() : fullEvent().toJson();
    const QJsonObject object = changed(valid, path.split(u'/'), replacement);
    // Guards the row itself: removing a key that does not exist would change nothing and test
    // nothing.
    QVERIFY(object != valid);
    try {
        if (isInvite) {
            const EmailCalendarPendingInvite decoded = EmailCalendarPendingInvite::fromJson(object);
            // In the rows that decode, the altered key was missing, null or unknown, and encoding
            // again must leave it out. For "colour", which the valid record never had, the
            // expected object is simply the valid one.
            QCOMPARE(decoded.toJson(), changed(valid, path.split(u'/'), QJsonValue::Undefined));
        } else {
            const EmailCalendarEvent decoded = EmailCalendarEvent::fromJson(object);
            // The interval is required and its new value is kept, so a comparison with the key
            // removed would not fit. The number is checked directly instead.
            if (path == u"recurrence/interval"_s)
                QCOMPARE(decoded.recurrence->interval, replacement.toInt());
            else
                QCOMPARE(decoded.toJson(), changed(valid, path.split(u'/'), QJsonValue::Undefined));
        }
        // Reached only when nothing was thrown, so rows meant to fail are caught here if they get
        // this far.
        QVERIFY2(decodes, "decoded a value that should have failed");
    } catch (const JsonDecodingError &) {
        QVERIFY2(!decodes, "failed to decode a valid value");
    }
}

// Runs with a QCoreApplication, so no display is needed. The moc include that follows is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstEmailCalendarValues)
#include "tst_EmailCalendarValues.moc"
