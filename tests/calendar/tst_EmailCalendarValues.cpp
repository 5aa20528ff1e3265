#include "core/calendar/EmailCalendarEventDraft.h"
#include "core/calendar/EmailCalendarPendingInvite.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

EmailCalendarEvent eventWithAlarms(QList<EmailCalendarAlarm> alarms)
{
    EmailCalendarEvent event;
    event.id = u"e1"_s;
    event.title = u"Event"_s;
    event.calendarID = u"c"_s;
    event.alarms = std::move(alarms);
    return event;
}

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
};

void TstEmailCalendarValues::attendeeIdentifierIsTheLowerCasedAddress()
{
    const EmailCalendarAttendee attendee(std::nullopt, std::nullopt, u"Ann.Lee@Example.COM"_s,
                                         EmailCalendarParticipantStatus::accepted, false, false);
    QCOMPARE(attendee.id, u"ann.lee@example.com"_s);
    QCOMPARE(attendee.emailAddress, u"Ann.Lee@Example.COM"_s);
    const EmailCalendarAttendee given(u"x"_s, std::nullopt, u"A@B"_s, EmailCalendarParticipantStatus::unknown, false, false);
    QCOMPARE(given.id, u"x"_s);
}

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
    QVERIFY(!EmailCalendarRecurrence(EmailCalendarRecurrenceFrequency::none, 1, {}, {}, {}).isRepeating());
}

void TstEmailCalendarValues::rawTextsAreExact()
{
    QCOMPARE(fromRaw<EmailCalendarParticipantStatus>(u"Accepted"_s), std::nullopt);
    QCOMPARE(fromRaw<EmailCalendarParticipantStatus>(u"inProcess"_s), EmailCalendarParticipantStatus::inProcess);
    QCOMPARE(title(EmailCalendarParticipantStatus::inProcess), u"In Process"_s);
    QCOMPARE(title(EmailCalendarAvailability::notSupported), u"Not Supported"_s);
    QCOMPARE(fromRaw<EmailCalendarInviteMethod>(u"declineCounter"_s), EmailCalendarInviteMethod::declineCounter);
    QCOMPARE(resultingStatus(EmailCalendarRSVPAction::decline), EmailCalendarPendingInviteStatus::declined);
    for (const auto status : allCases<EmailCalendarPendingInviteStatus>())
        QCOMPARE(isVisiblePending(status), status == EmailCalendarPendingInviteStatus::pending);
}

void TstEmailCalendarValues::authorizationStates()
{
    const auto unknown =
        EmailCalendarAuthorizationState::unavailable(u"Calendar access returned an unknown authorization state."_s);
    QCOMPARE(unknown.statusText(), u"Calendar access returned an unknown authorization state."_s);
    QVERIFY(!unknown.allowsReading() && !unknown.allowsWriting());
    QVERIFY(!EmailCalendarAuthorizationState::writeOnly().allowsReading());
    QVERIFY(EmailCalendarAuthorizationState::writeOnly().allowsWriting());
    QVERIFY(EmailCalendarAuthorizationState::fullAccess().allowsReading());
    QVERIFY(!(unknown == EmailCalendarAuthorizationState::unavailable(u"other"_s)));
}

void TstEmailCalendarValues::stableID_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<double>("start");
    QTest::addColumn<QString>("expected");
    QTest::newRow("address") << u"abc@example.com"_s << 100.0 << u"gmail:acct:abc-example-com:100"_s;
    QTest::newRow("two spaces") << u"a  b"_s << 0.0 << u"gmail:acct:a-b:0"_s;
    QTest::newRow("three replaced") << u"a@@@b"_s << 0.0 << u"gmail:acct:a--b:0"_s;
    QTest::newRow("five replaced") << u"a@@@@@b"_s << 0.0 << u"gmail:acct:a---b:0"_s;
    QTest::newRow("dash before colon") << u"abc!"_s << 0.0 << u"gmail:acct:abc-:0"_s;
    QTest::newRow("half second after") << u"u"_s << 0.5 << u"gmail:acct:u:0"_s;
    QTest::newRow("half second before") << u"u"_s << -0.5 << u"gmail:acct:u:0"_s;
    QTest::newRow("day before") << u"u"_s << -86400.0 << u"gmail:acct:u:-86400"_s;
    QTest::newRow("non-ASCII") << u"café-日本-٣"_s << 0.0 << u"gmail:acct:café-日本-٣:0"_s;
    QTest::newRow("braces and slashes") << u"{x/y}"_s << 0.0 << u"gmail:acct:-x-y-:0"_s;
}

void TstEmailCalendarValues::stableID()
{
    QFETCH(QString, uid);
    QFETCH(double, start);
    QFETCH(QString, expected);
    QCOMPARE(EmailCalendarPendingInvite::stableID(uid, Date::fromSecondsSince1970(start), MailProvider::gmail, u"acct"_s),
             expected);
}

void TstEmailCalendarValues::calendarEventOfAnInvitation()
{
    EmailCalendarPendingInvite record = invite();
    record.assignStableIDIfMissing();
    QCOMPARE(record.id, EmailCalendarPendingInvite::stableID(u"uid-1"_s, record.startDate, MailProvider::gmail, u"acct"_s));
    record.id = u"given"_s;
    record.assignStableIDIfMissing();
    QCOMPARE(record.id, u"given"_s);

    const EmailCalendarSource calendar{u"c1"_s, u"Work"_s, std::nullopt, u"#112233"_s, true, std::nullopt};
    const EmailCalendarEvent event = record.calendarEvent(calendar);
    QCOMPARE(event.id, u"pending:given"_s);
    QCOMPARE(event.availability, EmailCalendarAvailability::busy);
    QVERIFY(event.alarms.isEmpty());
    QVERIFY(event.isPendingInvitation);
    QCOMPARE(event.calendarColorHex, u"#112233"_s);
    QCOMPARE(event.sourceMessageID, u"m1"_s);
    const EmailCalendarEvent named = record.calendarEvent(calendar, u"stored"_s);
    QCOMPARE(named.id, u"stored"_s);
    QVERIFY(named.isPendingInvitation);
}

void TstEmailCalendarValues::draftOfAnEvent()
{
    EmailCalendarEvent event = eventWithAlarms({});
    event.recurrence = EmailCalendarRecurrence(EmailCalendarRecurrenceFrequency::weekly, 2,
                                               Date::fromSecondsSince1970(5000), std::nullopt, std::nullopt);
    const EmailCalendarEventDraft draft = EmailCalendarEventDraft::fromEvent(event);
    QCOMPARE(draft.location, u""_s);
    QCOMPARE(draft.notes, u""_s);
    QCOMPARE(draft.urlString, u""_s);
    QCOMPARE(draft.recurrenceFrequency, EmailCalendarRecurrenceFrequency::weekly);
    QCOMPARE(draft.recurrence(),
             EmailCalendarRecurrence(EmailCalendarRecurrenceFrequency::weekly, 1, std::nullopt, std::nullopt, std::nullopt));
}

void TstEmailCalendarValues::draftAlarmMinutes_data()
{
    QTest::addColumn<QList<EmailCalendarAlarm>>("alarms");
    QTest::addColumn<std::optional<int>>("expected");
    QTest::newRow("none") << QList<EmailCalendarAlarm>{} << std::optional<int>();
    QTest::newRow("90 s before") << QList<EmailCalendarAlarm>{{u"a"_s, -90.0, {}}} << std::optional<int>(1);
    QTest::newRow("30 s before") << QList<EmailCalendarAlarm>{{u"a"_s, -30.0, {}}} << std::optional<int>(0);
    QTest::newRow("10 min after") << QList<EmailCalendarAlarm>{{u"a"_s, 600.0, {}}} << std::optional<int>(10);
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
    QCOMPARE(draft.alarms().first().relativeOffsetSeconds, -900.0);
    QCOMPARE(draft.alarms().first().id.size(), 36);
    QVERIFY(!(draft.alarms() == draft.alarms()));
    draft.alarmMinutesBefore = 1440;
    QCOMPARE(draft.alarms().first().relativeOffsetSeconds, -86400.0);
    EmailCalendarEventDraft other = draft;
    other.alarmMinutesBefore = 0;
    draft.alarmMinutesBefore.reset();
    QVERIFY(!(draft == other));
    draft.urlString = u"   "_s;
    QCOMPARE(draft.url(), std::nullopt);
    draft.urlString = u"  https://example.com/a  "_s;
    QCOMPARE(draft.url(), QUrl(u"https://example.com/a"_s));
    QCOMPARE(draft.recurrence(), std::nullopt);
}

QTEST_GUILESS_MAIN(TstEmailCalendarValues)
#include "tst_EmailCalendarValues.moc"
