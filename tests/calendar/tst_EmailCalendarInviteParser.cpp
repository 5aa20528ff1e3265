/*
 * Tests the parser that turns iCalendar text, from mail bodies or attachments, into pending
 * invitations. The helpers build small calendars around one event, and the tables then vary a line
 * at a time: field syntax, dates and zones, repeat rules, changed occurrences and the reasons an
 * invitation cannot be added. Two outcomes are kept apart throughout: a text that gives no
 * invitation raises an error with a kind, while one that can be shown but not added gives an
 * invitation carrying a refusal. Further tests bound the time spent on zones that expand
 * enormously, check that a text is parsed once, and run generated input from printed seeds.
 */
#include "core/calendar/EmailCalendarInviteParser.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTimeZone>
#include <QtTest/QTest>

#include <algorithm>
#include <ctime>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// The message supplies what the calendar text leaves out. Its subject stands in for a blank
// SUMMARY, its provider and account go into the invitation's id, and its provider thread is used
// when the caller names no thread.
EmailMessageProjection message()
{
    EmailMessageProjection m;
    m.id = u"msg-1"_s;
    m.accountId = u"acct-1"_s;
    m.providerThreadId = u"provider-thread"_s;
    m.subject = u"Fallback subject"_s;
    m.provider = MailProvider::outlook;
    return m;
}

// Both arguments must end in a line break when they are not empty, because the next line is joined
// straight on. What is given as outside lands before the event, at calendar level. A body may
// close the event itself and open another block, as long as the END:VEVENT added here still does
// no harm.
QString vcalendar(const QString &body, const QString &outside = {})
{
    return u"BEGIN:VCALENDAR\r\n"_s + outside + u"BEGIN:VEVENT\r\n"_s + body + u"END:VEVENT\r\nEND:VCALENDAR\r\n"_s;
}

// The smallest event that parses: an identity, a start and an end. It has no SUMMARY, so its title
// is the message's subject, and it ends in a line break so that tests can append lines.
const QString basic = u"UID:abc\r\nDTSTART:20250301T090000Z\r\nDTEND:20250301T100000Z\r\n"_s;

Date utc(int y, int mo, int d, int h = 0, int mi = 0)
{
    return Date::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()));
}

// Uses the machine's own time zone, unlike utc(). That is how a time without a zone has to be
// read, so the expected value moves with the machine the test runs on.
Date local(int y, int mo, int d, int h, int mi = 0)
{
    return Date::fromSecondsSince1970(double(QDateTime(QDate(y, mo, d), QTime(h, mi)).toSecsSinceEpoch()));
}

EmailCalendarPendingInvite parse(const QString &text)
{
    return EmailCalendarInviteParser().invitation(text, message(), u"thread-1"_s, std::nullopt);
}

// Gives the kind of the parser's error, or nothing when the text parses. An exception of another
// type is not caught, so it fails the test instead of passing for a refusal.
std::optional<EmailCalendarInviteParserError::Kind> errorOf(const QString &text)
{
    try {
        parse(text);
    } catch (const EmailCalendarInviteParserError &error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace

// Qt Test runs these slots in order, the ones with a _data partner once for each row. The parser
// remembers texts it has parsed, so tests that measure time or compare records take care over
// which texts are equal.
class TstEmailCalendarInviteParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void contentLines_data();
    void contentLines();
    void unfolding();
    void errors_data();
    void errors();
    void dates_data();
    void dates();
    void fields();
    void rules_data();
    void rules();
    void candidates();
    void eventMentions_data();
    void eventMentions();
    void eventMentionsAgreeWithAWholeTextSearch();
    void preFilter();
    void attachmentBytes();
    void participantsAsOtherClientsWriteThem();
    void aZoneBuiltToExpandWithoutEndStaysInItsBudget();
    void shapesBuiltToExpandStayInTheBudget_data();
    void shapesBuiltToExpandStayInTheBudget();
    void malformedZonePartsStayInTheBudget_data();
    void malformedZonePartsStayInTheBudget();
    void readsWhatOtherProgramsWrite();
    void theSeriesAsSent_data();
    void theSeriesAsSent();
    void repeatsTheCalendarTakes_data();
    void repeatsTheCalendarTakes();
    void seriesPastWhatTheCalendarTakes_data();
    void seriesPastWhatTheCalendarTakes();
    void unchangedBodiesAreParsedOnce();
    void oneTextCostsOneParse();
    void generatedInputs_data();
    void generatedInputs();
    void timeGrowsLinearly();
};

// A line gives a field only if it has a colon and a name before it. Names and parameter names come
// out in upper case, and blanks at the end of a value are kept, since trimming belongs to the
// fields that want it.
void TstEmailCalendarInviteParser::contentLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("gives");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::newRow("no colon") << u"SUMMARY no colon"_s << false << u""_s << u""_s << QVariantMap{};
    QTest::newRow("no name") << u";;:value"_s << false << u""_s << u""_s << QVariantMap{};
    QTest::newRow("escapes") << u"summary:a\\nb\\Nc\\,d\\;e\\\\f "_s << true << u"SUMMARY"_s << u"a\nb\nc,d;e\\f "_s
                             << QVariantMap{};
    QTest::newRow("escape order") << u"X:\\\\n"_s << true << u"X"_s << u"\\\n"_s << QVariantMap{};
    // The colon inside the quotes does not end the parameters; the one after them does. The
    // parameter x has an empty value and is left out of the result.
    QTest::newRow("quoted parameter, colon inside")
        << u"ORGANIZER;cn=\"Lee: Ann\";x=:mailto:a@b"_s << true << u"ORGANIZER"_s << u"mailto:a@b"_s
        << QVariantMap{{u"CN"_s, u"Lee: Ann"_s}};
    // With no closing quote the quoted stretch cannot be trusted to end, so the first colon splits
    // the line: CN is "Lee" and the value is "a".
    QTest::newRow("an unclosed quote leaves the first colon")
        << u"X;cn=\"Lee:a"_s << true << u"X"_s << u"a"_s << QVariantMap{{u"CN"_s, u"Lee"_s}};
    // Parameter names are compared without regard to case, so tzid replaces TZID and B wins over
    // A. A piece without a name, without a value or without an equals sign is skipped, and the
    // rest of the line is still read.
    QTest::newRow("later parameter wins, bad ones ignored")
        << u"DTSTART;TZID=A;tzid=\"B\";=x;y=;novalue:1"_s << true << u"DTSTART"_s << u"1"_s
        << QVariantMap{{u"TZID"_s, u"B"_s}};
}

void TstEmailCalendarInviteParser::contentLines()
{
    QFETCH(QString, line);
    QFETCH(bool, gives);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QVariantMap, parameters);
    const auto field = EmailCalendarInviteParser::parseContentLine(line);
    QCOMPARE(field.has_value(), gives);
    // A line that gives no field has nothing more to compare, and reading through the empty
    // optional below would be undefined.
    if (!field)
        return;
    QCOMPARE(field->name, name);
    QCOMPARE(field->value, value);
    // The parameters are copied into a QVariantMap because that is the type the table column
    // holds.
    QVariantMap read;
    for (auto it = field->parameters.begin(); it != field->parameters.end(); ++it)
        read.insert(it.key(), it.value());
    QCOMPARE(read, parameters);
}

// Line ends of all three kinds occur here: a lone CR, a lone LF and CRLF. A continuation loses
// exactly one leading blank, so "  two" adds " two" while a tab and "three" add "three", which
// gives "one twothree". The empty line gives no field, hence three fields.
void TstEmailCalendarInviteParser::unfolding()
{
    const auto fields =
        EmailCalendarInviteParser::unfoldedFields(u" LEAD:x\rDESCRIPTION:one\r\n  two\n\tthree\r\n\r\nX:y"_s);
    QCOMPARE(fields.size(), 3);
    // A continuation with nothing before it stands as a line of its own, blank included.
    QCOMPARE(fields[0].name, u" LEAD"_s);
    QCOMPARE(fields[1].value, u"one twothree"_s);
    QCOMPARE(fields[2].name, u"X"_s);
}

// The kinds follow the order of the checks: first a closed event, then an identity, then dates. A
// text that fails several of them reports the earliest.
void TstEmailCalendarInviteParser::errors_data()
{
    using K = EmailCalendarInviteParserError::Kind;
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::newRow("no end") << u"BEGIN:VEVENT\nUID:a\nDTSTART:20250301\nDTEND:20250302\n"_s << int(K::noEvent);
    QTest::newRow("end before begin") << u"END:VEVENT\nBEGIN:VEVENT\nUID:a\n"_s << int(K::noEvent);
    QTest::newRow("blank after VEVENT opens nothing")
        << u"BEGIN:VEVENT \nUID:a\nDTSTART:20250301\nDTEND:20250302\nEND:VEVENT\n"_s << int(K::noEvent);
    // The first UID line decides, even when it is blank. The second is not used in its place, so
    // the event counts as having no identity.
    QTest::newRow("blank UID, second UID")
        << vcalendar(u"UID:  \r\nUID:real\r\nDTSTART:20250301\r\n"_s) << int(K::missingUID);
    QTest::newRow("no start") << vcalendar(u"UID:a\r\nDTEND:20250302\r\n"_s) << int(K::missingDates);
    QTest::newRow("unreadable end, no due")
        << vcalendar(u"UID:a\r\nDTSTART:20250301\r\nDTEND:2025-03-02\r\n"_s) << int(K::missingDates);
    // The date as written is still in year 9999, but Los Angeles is eight hours behind UTC in
    // December, so the instant is 04:00 UTC on the first day of year 10000. The range must
    // therefore be checked after the zone is applied.
    QTest::newRow("past year 9999 once the zone is applied")
        << vcalendar(u"UID:a\r\nDTSTART;TZID=America/Los_Angeles:99991231T200000\r\nDURATION:PT1H\r\n"_s)
        << int(K::missingDates);
    // The start is in range here and only the computed end is not: two days on from the evening of
    // 31 December 9999. The end needs its own check.
    QTest::newRow("an end past year 9999")
        << vcalendar(u"UID:a\r\nDTSTART:99991231T200000Z\r\nDURATION:P2D\r\n"_s) << int(K::missingDates);
}

void TstEmailCalendarInviteParser::errors()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QCOMPARE(errorOf(text), EmailCalendarInviteParserError::Kind(kind));
}

// Expected values are instants, mostly in UTC, so that a zone read wrongly shows as a shifted
// hour. The bodies use bare LF while vcalendar() adds CRLF around them, so each text also mixes
// line ends.
void TstEmailCalendarInviteParser::dates_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<Date>("start");
    QTest::addColumn<Date>("end");
    QTest::addColumn<bool>("allDay");
    QTest::newRow("VALUE=DATE") << u"UID:a\nDTSTART;VALUE=DATE:20250301\nDTEND;VALUE=DATE:20250302\n"_s
                                << utc(2025, 3, 1) << utc(2025, 3, 2) << true;
    // Eight digits are a date even without VALUE=DATE. Whether the event is all-day is settled by
    // its start alone: the end here has a time and keeps it.
    QTest::newRow("eight digits") << u"UID:a\nDTSTART:20250301\nDTEND:20250302T120000Z\n"_s << utc(2025, 3, 1)
                                  << utc(2025, 3, 2, 12) << true;
    // The form of the value beats its label: VALUE=DATE is announced, but a full time is written,
    // and it is read as a time.
    QTest::newRow("VALUE=DATE with a UTC time")
        << u"UID:a\nDTSTART;VALUE=DATE:20250301T090000Z\nDTEND:20250301T100000Z\n"_s << utc(2025, 3, 1, 9)
        << utc(2025, 3, 1, 10) << false;
    QTest::newRow("floating") << u"UID:a\nDTSTART:20250301T090000\nDTEND:20250301T100000\n"_s << local(2025, 3, 1, 9)
                              << local(2025, 3, 1, 10) << false;
    // Paris is one hour ahead of UTC on 1 March, so 09:00 is 08:00 UTC. The zone name is given
    // once bare and once in quotes, and both must name the same zone.
    QTest::newRow("IANA zone")
        << u"UID:a\nDTSTART;TZID=Europe/Paris:20250301T090000\nDTEND;TZID=\"Europe/Paris\":20250301T100000\n"_s
        << utc(2025, 3, 1, 8) << utc(2025, 3, 1, 9) << false;
    // The Windows name stands for a zone with daylight time, two hours ahead in July, so 09:00
    // becomes 07:00 UTC. With no DTEND, DUE gives the end.
    QTest::newRow("Windows zone")
        << u"UID:a\nDTSTART;TZID=W. Europe Standard Time:20250701T090000\nDUE:20250701T100000Z\n"_s
        << utc(2025, 7, 1, 7) << utc(2025, 7, 1, 10) << false;
    QTest::newRow("a zone id after a sending program's prefix")
        << u"UID:a\nDTSTART;TZID=/example.org/20190101_1/Europe/Berlin:20250701T090000\nDURATION:PT1H\n"_s
        << utc(2025, 7, 1, 7) << utc(2025, 7, 1, 8) << false;
    // Names of the zone database that Qt's own list of ids leaves out.
    QTest::newRow("a backward name of the zone database")
        << u"UID:a\nDTSTART;TZID=Asia/Calcutta:20270322T090000\nDTEND;TZID=US/Eastern:20270322T090000\n"_s
        << utc(2027, 3, 22, 3, 30) << utc(2027, 3, 22, 13) << false;
    // The sign in Etc names runs against the usual one: Etc/GMT+5 is five hours behind UTC, so
    // 09:00 is 14:00 UTC, and Etc/GMT-3 is three hours ahead, so 20:00 is 17:00 UTC.
    QTest::newRow("an Etc name of the zone database")
        << u"UID:a\nDTSTART;TZID=Etc/GMT+5:20270322T090000\nDTEND;TZID=/example.org/Etc/GMT-3:20270322T200000\n"_s
        << utc(2027, 3, 22, 14) << utc(2027, 3, 22, 17) << false;
    // The end of an all-day event is the first day after it, so one day on 4 July ends on 5 July.
    QTest::newRow("an all-day start without an end is that one day")
        << u"UID:a\nDTSTART;VALUE=DATE:20270704\n"_s << utc(2027, 7, 4) << utc(2027, 7, 5) << true;
    QTest::newRow("DURATION of a time") << u"UID:a\nDTSTART:20270301T090000Z\nDURATION:PT1H30M\n"_s
                                        << utc(2027, 3, 1, 9) << utc(2027, 3, 1, 10, 30) << false;
    // Clocks in Berlin go forward on 28 March 2027. Noon to noon is then 11:00 UTC to 10:00 UTC,
    // 23 hours apart; adding a flat 24 hours would end the event at 13:00 local time.
    QTest::newRow("DURATION of days keeps the wall clock over a daylight change")
        << u"UID:a\nDTSTART;TZID=Europe/Berlin:20270327T120000\nDURATION:P1D\n"_s << utc(2027, 3, 27, 11)
        << utc(2027, 3, 28, 10) << false;
    QTest::newRow("DURATION of a whole day")
        << u"UID:a\nDTSTART;VALUE=DATE:20270704\nDURATION:P3D\n"_s << utc(2027, 7, 4) << utc(2027, 7, 7) << true;
    // A name the zone database knows is read from it, whatever the text's own block of that name
    // says (here five and a half hours east of UTC all year).
    QTest::newRow("the zone database before the text's own VTIMEZONE")
        << u"UID:a\nDTSTART;TZID=Europe/Berlin:20270701T090000\nDTEND;TZID=Europe/Berlin:20270701T100000\n"
           "END:VEVENT\nBEGIN:VTIMEZONE\nTZID:Europe/Berlin\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
           "TZOFFSETFROM:+0530\nTZOFFSETTO:+0530\nEND:STANDARD\nEND:VTIMEZONE\nBEGIN:X-AFTER\n"_s
        << utc(2027, 7, 1, 7) << utc(2027, 7, 1, 8) << false;
    QTest::newRow("unreadable end falls back to DUE")
        << u"UID:a\nDTSTART:20250301T090000Z\nDTEND:junk\nDUE:20250301T110000Z\n"_s << utc(2025, 3, 1, 9)
        << utc(2025, 3, 1, 11) << false;
}

void TstEmailCalendarInviteParser::dates()
{
    QFETCH(QString, body);
    QFETCH(Date, start);
    QFETCH(Date, end);
    QFETCH(bool, allDay);
    const auto invite = parse(vcalendar(body));
    QCOMPARE(invite.startDate, start);
    QCOMPARE(invite.endDate, end);
    QCOMPARE(invite.isAllDay, allDay);
}

// One long event checks the plain fields together, with lines that must be skipped mixed in;
// shorter ones then cover the fallbacks for the title, the method and the sequence.
void TstEmailCalendarInviteParser::fields()
{
    // A zone only the text itself describes: its VTIMEZONE (UTC+05:30, no daylight time).
    const QString zone =
        u"BEGIN:VTIMEZONE\r\nTZID:Office Time\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
        "TZOFFSETFROM:+0530\r\nTZOFFSETTO:+0530\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nMETHOD:cancel\r\n"_s;
    // The odd lines are deliberate: blanks around the UID and the location, an empty SUMMARY,
    // MAILTO in capitals, an attendee with no address and one without the mailto scheme. The
    // event's own DESCRIPTION comes after the alarm block, so a reader that takes the first one
    // found would pick the alarm's.
    const QString body = u"UID: u-1@example.com \r\nDTSTART;TZID=Office Time:20250301T090000\r\n"
                         "DTEND;TZID=Office Time:20250301T100000\r\nSUMMARY:  \r\n"
                         "ORGANIZER;CN=Ann:MAILTO:Ann.Lee@Example.com\r\n"
                         "ATTENDEE;PARTSTAT=needs-action:mailto:bob@example.com\r\nATTENDEE:mailto:\r\n"
                         "ATTENDEE;PARTSTAT=ACCEPTED;CN=\"Cy\":cy@example.com\r\n"
                         "SEQUENCE:3\r\nBEGIN:VALARM\r\nDESCRIPTION:alarm text\r\n"
                         "ATTENDEE:mailto:alarm@example.com\r\nEND:VALARM\r\n"
                         "DESCRIPTION:Event notes\r\nLOCATION: Room 4 \r\n"_s;
    const auto invite = parse(vcalendar(body, zone));
    // 09:00 at 5:30 ahead of UTC is 03:30 UTC. No zone database knows "Office Time", so this value
    // can come only from the block in the text.
    QCOMPARE(invite.startDate, utc(2025, 3, 1, 3, 30));
    QCOMPARE(invite.endDate, utc(2025, 3, 1, 4, 30));
    QCOMPARE(invite.uid, u"u-1@example.com"_s);
    QCOMPARE(invite.title, u"Fallback subject"_s);
    // The method is recognised in any letter case and also kept as it was written. A cancelling
    // method makes the invitation's status cancelled from the start.
    QCOMPARE(invite.method, EmailCalendarInviteMethod::cancel);
    QCOMPARE(invite.rawMethod, u"cancel"_s);
    QCOMPARE(invite.status, EmailCalendarPendingInviteStatus::canceled);
    QCOMPARE(invite.organizer->emailAddress, u"Ann.Lee@Example.com"_s);
    QCOMPARE(invite.organizer->id, u"ann.lee@example.com"_s);
    QCOMPARE(invite.organizer->name, u"Ann"_s);
    // Four ATTENDEE lines give two people: the one with nothing after mailto: is dropped, and the
    // one in the alarm does not belong to the event.
    QCOMPARE(invite.attendees.size(), 2);
    QCOMPARE(invite.attendees[0].status, EmailCalendarParticipantStatus::pending);
    QCOMPARE(invite.attendees[1].status, EmailCalendarParticipantStatus::accepted);
    QCOMPARE(invite.attendees[1].name, u"Cy"_s);
    QCOMPARE(invite.sequence, 3);
    // The alarm's own DESCRIPTION and ATTENDEE are not the event's.
    QCOMPARE(invite.notes, u"Event notes"_s);
    QCOMPARE(invite.location, u"Room 4"_s);
    QCOMPARE(invite.sourceThreadID, u"thread-1"_s);
    QCOMPARE(invite.sourceMessageID, u"msg-1"_s);
    QCOMPARE(invite.provider, MailProvider::outlook);
    // The id is built from the UID, the start, the provider and the account, so reading the same
    // event again gives the same id and a caller can tell that it already has it.
    QCOMPARE(invite.id,
             EmailCalendarPendingInvite::stableID(u"u-1@example.com"_s, invite.startDate, MailProvider::outlook,
                                                  u"acct-1"_s));

    // A blank before the value is not forgiven for these two fields: " 3" is no sequence number
    // and " REQUEST" is no known method. Neither stops the parse, and the status stays pending.
    const auto plain = parse(vcalendar(basic + u"SEQUENCE: 3\r\nSUMMARY:Standup\r\n"_s, u"METHOD: REQUEST\r\n"_s));
    QCOMPARE(plain.sequence, std::nullopt);
    QCOMPARE(plain.title, u"Standup"_s);
    QCOMPARE(plain.method, EmailCalendarInviteMethod::unknown);
    QCOMPARE(plain.status, EmailCalendarPendingInviteStatus::pending);
    // The last step of the title's fallbacks: no SUMMARY and a blank subject leave the fixed text
    // "Calendar Invite".
    EmailMessageProjection blankSubject = message();
    blankSubject.subject = u"  "_s;
    QCOMPARE(EmailCalendarInviteParser().invitation(vcalendar(basic), blankSubject, u"t"_s, std::nullopt).title,
             u"Calendar Invite"_s);
    // Two BEGIN lines: only what follows the second belongs to the event.
    const auto second = parse(u"BEGIN:VEVENT\nUID:first\nSUMMARY:First\nBEGIN:VEVENT\n"_s + basic + u"END:VEVENT\n"_s);
    QCOMPARE(second.title, u"Fallback subject"_s);
}

// A rule becomes a recurrence only when its FREQ is a day, week, month or year. For the rows
// marked false the numbers are placeholders that rules() does not compare.
void TstEmailCalendarInviteParser::rules_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<bool>("repeats");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("interval");
    QTest::addColumn<std::optional<int>>("count");
    QTest::addColumn<std::optional<Date>>("until");
    // An interval below 1 is raised to 1, as a step of 0 would never move on. COUNT and UNTIL are
    // both kept here, although a rule normally has one or the other.
    QTest::newRow("interval 0, count, until") << u"FREQ=WEEKLY;INTERVAL=0;COUNT=5;UNTIL=20250401T000000Z"_s << true
                                              << int(EmailCalendarRecurrenceFrequency::weekly) << 1
                                              << std::optional<int>(5) << std::optional<Date>(utc(2025, 4, 1));
    QTest::newRow("fortnightly until a date")
        << u"freq=weekly;INTERVAL=2;UNTIL=20250601"_s << true << int(EmailCalendarRecurrenceFrequency::weekly) << 2
        << std::optional<int>() << std::optional<Date>(utc(2025, 6, 1));
    // Empty pieces and a lone equals sign between the semicolons are skipped, and an unreadable
    // interval falls back to 1. COUNT=0 is kept as 0, distinct from no count at all.
    QTest::newRow("count zero kept, bad interval")
        << u"FREQ=DAILY;INTERVAL=x;COUNT=0;;=;"_s << true << int(EmailCalendarRecurrenceFrequency::daily) << 1
        << std::optional<int>(0) << std::optional<Date>();
    QTest::newRow("hourly") << u"FREQ=HOURLY;COUNT=3"_s << false << 0 << 0 << std::optional<int>()
                            << std::optional<Date>();
    QTest::newRow("no FREQ") << u"COUNT=3"_s << false << 0 << 0 << std::optional<int>() << std::optional<Date>();
}

void TstEmailCalendarInviteParser::rules()
{
    QFETCH(QString, rule);
    QFETCH(bool, repeats);
    QFETCH(int, frequency);
    QFETCH(int, interval);
    QFETCH(std::optional<int>, count);
    QFETCH(std::optional<Date>, until);
    const auto invite = parse(vcalendar(basic + u"RRULE:"_s + rule + u"\r\n"_s));
    QCOMPARE(invite.recurrence.has_value(), repeats);
    // Without a recurrence there is nothing further to look at, and the pointer access below needs
    // one.
    if (!repeats)
        return;
    QCOMPARE(int(invite.recurrence->frequency), frequency);
    QCOMPARE(invite.recurrence->interval, interval);
    QCOMPARE(invite.recurrence->occurrenceCount, count);
    QCOMPARE(invite.recurrence->endDate, until);
    // The rule's text is carried along exactly as sent, lower case and stray semicolons included,
    // because its parts go beyond the parsed fields.
    QCOMPARE(invite.recurrence->rawRule, rule);
}

// A message can hold the same invitation as plain text and as HTML. The texts worth parsing are
// collected from both bodies: ones that mention no event are left out, and equal ones are taken
// once.
void TstEmailCalendarInviteParser::candidates()
{
    EmailMessageContent content;
    content.plainText = vcalendar(basic);
    content.htmlBody = u"<div class=\"invite\">"_s + vcalendar(basic) + u"</div>"_s;
    const QStringList texts = EmailCalendarInviteParser::candidateTexts(content);
    QCOMPARE(texts.size(), 2);
    // Markup apart, both describe one event: two records with one identifier.
    const auto found = EmailCalendarInviteParser().invitations(content, message(), std::nullopt);
    // The two texts differ by what the markup leaves behind, so both are parsed and neither is
    // dropped as a copy. The ids agree because they come from the event and not from the text
    // around it, which leaves the merging to whoever collects the records.
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0].id, found[1].id);
    // No thread was passed in, so the message's provider thread takes its place.
    QCOMPARE(found[0].sourceThreadID, u"provider-thread"_s);

    // The HTML here has tags and entities but no event, so only the plain text remains, and it
    // counts in lower case too.
    content.htmlBody = u"<b>x</b> &lt;tag&gt; &amp;nbsp; a&nbsp;b <>"_s;
    content.plainText = u"begin:vevent"_s;
    QCOMPARE(EmailCalendarInviteParser::candidateTexts(content), QStringList{u"begin:vevent"_s});
    content.plainText = u"BEGIN:VEVENT <>"_s;
    content.htmlBody = u"BEGIN:VEVENT <>"_s;
    // Both bodies hold the same characters, and a text found twice is offered once.
    QCOMPARE(EmailCalendarInviteParser::candidateTexts(content).size(), 1);

    // Untrusted text is bounded: a body over 1 MiB is not parsed at all.
    content.plainText = vcalendar(basic) + QString(EmailCalendarInviteParser::maximumTextLength, u'x');
    content.htmlBody.reset();
    QVERIFY(EmailCalendarInviteParser::candidateTexts(content).isEmpty());
}

// The rows crowd round the marker's colon: too early to have BEGIN before it, doubled, preceded by
// a space, or at the very end of the text. A search that jumps from colon to colon can go wrong at
// these places. The last two rows hold characters that resemble a letter or the colon of the
// marker.
void TstEmailCalendarInviteParser::eventMentions_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("the marker alone") << u"BEGIN:VEVENT"_s;
    QTest::newRow("any case") << u"begin:vEvEnT"_s;
    QTest::newRow("inside words") << u"xBEGIN:VEVENTx"_s;
    QTest::newRow("at the end of a text") << u"Agenda: a: b: BEGIN:VEVENT"_s;
    QTest::newRow("cut short at the end") << u"Agenda: BEGIN:VEVEN"_s;
    QTest::newRow("colon before the fifth character") << u"a:b BEGIN:VEVENT"_s;
    QTest::newRow("colon too early only") << u":VEVENT BEGIN"_s;
    QTest::newRow("colons next to each other") << u"BEGIN::VEVENT BEGIN:BEGIN:VEVENT"_s;
    QTest::newRow("a space before the colon") << u"BEGIN :VEVENT"_s;
    QTest::newRow("folded across lines") << u"BEGIN:VEV\r\n ENT"_s;
    QTest::newRow("calendar without event") << u"BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\n"_s;
    QTest::newRow("dotted capital I") << u"BEG\u0130N:VEVENT"_s;
    QTest::newRow("full-width colon") << u"BEGIN\uff1aVEVENT"_s;
}

void TstEmailCalendarInviteParser::eventMentions()
{
    // The quick search must say exactly what a case-insensitive search of the whole text says.
    QFETCH(QString, text);
    QCOMPARE(EmailCalendarInviteParser::mentionsEvent(text), text.contains(u"BEGIN:VEVENT"_s, Qt::CaseInsensitive));
}

// Compares the quick search with a plain case-insensitive one on 3000 texts of up to 11 pieces.
// The answer is worked out for each text rather than listed, so the pieces can be changed without
// touching any expectation.
void TstEmailCalendarInviteParser::eventMentionsAgreeWithAWholeTextSearch()
{
    // Texts made of the marker's pieces, colons and look-alikes, where near misses are common.
    const QStringList pieces{u"BEGIN"_s, u"begin"_s, u"BEG"_s, u":"_s,      u"::"_s,  u"VEVENT"_s, u"vevent"_s,
                             u"VEV"_s,   u"ENT"_s,   u" "_s,   u"\u0130"_s, u"IN:"_s, u"\r\n "_s};
    // A fresh seed for each run widens what is covered over time. It is printed with a failing
    // text, as the run could not be repeated otherwise.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    int mentioning = 0;
    for (int round = 0; round < 3000; ++round) {
        QString text;
        for (int i = int(random.bounded(0, 12)); i > 0; --i)
            text += pieces[random.bounded(int(pieces.size()))];
        const bool expected = text.contains(u"BEGIN:VEVENT"_s, Qt::CaseInsensitive);
        QVERIFY2(EmailCalendarInviteParser::mentionsEvent(text) == expected,
                 qPrintable(u"seed %1: \"%2\""_s.arg(seed).arg(text)));
        mentioning += expected ? 1 : 0;
    }
    // If no text held the marker, the loop would have compared nothing but refusals, and a search
    // that says no to everything would pass.
    QVERIFY2(mentioning > 0, qPrintable(u"seed %1 made no text that mentions an event"_s.arg(seed)));
}

// The quick look may say yes to a body that turns out to hold nothing, but it must not say no to
// one that would parse. The steps reuse one content object, so the plain text set at the top stays
// in place until it is replaced near the end.
void TstEmailCalendarInviteParser::preFilter()
{
    EmailMessageContent content;
    content.plainText = u"Lunch: noon"_s;
    QVERIFY(!EmailCalendarInviteParser::mayHoldInvitation(content));
    // An invitation only in an attachment is parsed when it is imported, never by a collection.
    EmailAttachmentProjection attachment;
    attachment.fileName = u"invite.ics"_s;
    attachment.contentType = u"text/calendar"_s;
    content.attachments.append(attachment);
    // A calendar with a method but no event is not enough for the quick look; the marker is the
    // event's BEGIN line.
    content.htmlBody = u"<p>BEGIN:VCALENDAR METHOD:REQUEST</p>"_s;
    QVERIFY(!EmailCalendarInviteParser::mayHoldInvitation(content));
    QVERIFY(EmailCalendarInviteParser().invitations(content, message(), std::nullopt).isEmpty());

    content.htmlBody = u"<pre>"_s + vcalendar(basic) + u"</pre>"_s;
    QVERIFY(EmailCalendarInviteParser::mayHoldInvitation(content));
    QCOMPARE(EmailCalendarInviteParser().invitations(content, message(), std::nullopt).size(), 1);

    // Inside a tag the marker is no text of the body: it passes the quick look, and parses to nothing.
    content.htmlBody = u"<a title=\"BEGIN:VEVENT\">x</a>"_s;
    QVERIFY(EmailCalendarInviteParser::mayHoldInvitation(content));
    QVERIFY(EmailCalendarInviteParser::candidateTexts(content).isEmpty());

    // Bodies over the bound are not even searched.
    content.htmlBody = vcalendar(basic) + QString(EmailCalendarInviteParser::maximumTextLength, u' ');
    QVERIFY(!EmailCalendarInviteParser::mayHoldInvitation(content));
    // Each body is measured on its own: the HTML is still over the bound, and the short plain text
    // is searched all the same.
    content.plainText = vcalendar(basic);
    QVERIFY(EmailCalendarInviteParser::mayHoldInvitation(content));
}

// Attachments come as bytes, so the character set has to be worked out. In the first text the
// Latin-1 byte for the accented e is followed by a line break, which is not valid UTF-8, so the
// bytes must be read as Latin-1 for the title to come out right.
void TstEmailCalendarInviteParser::attachmentBytes()
{
    const QByteArray latin1 = vcalendar(basic + u"SUMMARY:Caf\u00e9\r\n"_s).toLatin1();
    const auto invite = EmailCalendarInviteParser().invitation(latin1, message(), u"t"_s, u"att-1"_s);
    QCOMPARE(invite.title, u"Caf\u00e9"_s);
    QCOMPARE(invite.providerAttachmentId, u"att-1"_s);
    // Folding at 75 bytes splits a character between lines: the text is still UTF-8.
    QByteArray folded = vcalendar(basic + u"SUMMARY:Caf\u00e9 \u65e5\r\n"_s).toUtf8();
    // The accented e takes two bytes in UTF-8, C3 A9, and one past C3 falls between them. The next
    // character takes three, starting with E6, and is cut before its last byte. The lines must be
    // joined as bytes before decoding; decoding first would find broken characters and take the
    // text for another encoding.
    const qsizetype split = folded.indexOf("\xc3") + 1;
    folded.insert(split, "\r\n ");
    // Searched for only after the first insertion, because the three bytes put in there have moved
    // everything behind them.
    const qsizetype splitAgain = folded.indexOf("\xe6") + 2;
    folded.insert(splitAgain, "\n\t");
    QCOMPARE(EmailCalendarInviteParser().invitation(folded, message(), u"t"_s, std::nullopt).title,
             u"Caf\u00e9 \u65e5"_s);
}

// Quoted names may hold the characters that otherwise split a line: a comma, a colon or a
// semicolon. SENT-BY adds a second mailto inside quotes, so taking the first colon, or the first
// mailto, would give the wrong organizer.
void TstEmailCalendarInviteParser::participantsAsOtherClientsWriteThem()
{
    const auto invite = parse(
        vcalendar(basic
                  + u"ORGANIZER;CN=\"Doe, John: Sales\";SENT-BY=\"mailto:a@example.com\":mailto:john@example.com\r\n"
                    "ATTENDEE;CN=\"Lee; Ann\";ROLE=REQ-PARTICIPANT:mailto:ann@example.com\r\n"
                    "ATTENDEE;PARTSTAT=DECLINED:mailto:bo@example.com\r\n"_s));
    QVERIFY(invite.organizer);
    QCOMPARE(invite.organizer->name, u"Doe, John: Sales"_s);
    QCOMPARE(invite.organizer->emailAddress, u"john@example.com"_s);
    QCOMPARE(invite.attendees.size(), 2);
    QCOMPARE(invite.attendees[0].name, u"Lee; Ann"_s);
    // No PARTSTAT: not answered yet.
    QCOMPARE(invite.attendees[0].status, EmailCalendarParticipantStatus::pending);
    QCOMPARE(invite.attendees[1].status, EmailCalendarParticipantStatus::declined);
    const auto line = EmailCalendarInviteParser::parseContentLine(u"ATTENDEE;CN=\"a:b\";X=1:mailto:c@d"_s);
    QVERIFY(line);
    QCOMPARE(line->value, u"mailto:c@d"_s);
    QCOMPARE(line->parameters.value(u"CN"_s), u"a:b"_s);
    QCOMPARE(line->parameters.value(u"X"_s), u"1"_s);
}

// The two parts of this zone switch every half minute. From 1970 to 2027 that is 57 years of about
// 525,600 minutes, some 30 million changes for each part, so finding the offset by listing them
// would hang on a text of under 500 bytes.
void TstEmailCalendarInviteParser::aZoneBuiltToExpandWithoutEndStaysInItsBudget()
{
    // 491 bytes: a zone of its own that changes every minute since 1970, and an event in 2027.
    const QString text = vcalendar(
        u"UID:spin\r\nDTSTART;TZID=Spin:20270301T090000\r\nDTEND;TZID=Spin:20270301T100000\r\n"_s,
        u"BEGIN:VTIMEZONE\r\nTZID:Spin\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nRRULE:FREQ=MINUTELY\r\n"
        "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0000\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700101T000030\r\n"
        "RRULE:FREQ=MINUTELY\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0100\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"_s);
    QElapsedTimer timer;
    timer.start();
    // The error must come from the budget, not from giving up on the zone and reading the time
    // some other way. The one-second limit beside it catches a parser that gives the right error
    // only after doing the work.
    QCOMPARE(errorOf(text), EmailCalendarInviteParserError::Kind::tooComplex);
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed()) + u" ms"_s));
    // A real zone's yearly rules are read: two changes a year.
    const QString yearly = vcalendar(
        u"UID:office\r\nDTSTART;TZID=Office:20270701T090000\r\nDTEND;TZID=Office:20270701T100000\r\n"_s,
        u"BEGIN:VTIMEZONE\r\nTZID:Office\r\nBEGIN:STANDARD\r\nDTSTART:16011028T030000\r\n"
        "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:16010325T020000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\n"
        "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"_s);
    QCOMPARE(parse(yearly).startDate, utc(2027, 7, 1, 7));
}

namespace {

/// A VTIMEZONE of `parts` parts (alternating standard and daylight) from `since`, each with `rule`.
QString zoneOf(const QString &tzid, int parts, const QString &since, const QString &rule)
{
    QString text = u"BEGIN:VTIMEZONE\r\nTZID:"_s + tzid + u"\r\n"_s;
    for (int i = 0; i < parts; ++i) {
        const QString kind = i % 2 ? u"DAYLIGHT"_s : u"STANDARD"_s;
        // The offsets mirror each other, standard from +02 to +01 and daylight from +01 to +02, so
        // the parts fit together as a zone. The start hour is the part's number modulo 10: the
        // first ten parts start at different hours and later ones share an hour with an earlier
        // part.
        text += u"BEGIN:"_s + kind + u"\r\nDTSTART:"_s + since + u"T0"_s + QString::number(i % 10) + u"0000\r\n"_s
            + u"TZOFFSETFROM:+0"_s + QString::number(i % 2 ? 1 : 2) + u"00\r\nTZOFFSETTO:+0"_s
            + QString::number(i % 2 ? 2 : 1) + u"00\r\nRRULE:"_s + rule + u"\r\nEND:"_s + kind + u"\r\n"_s;
    }
    return text + u"END:VTIMEZONE\r\n"_s;
}

// The event lies in March 2027, so a zone that starts in 1601 has over four centuries to expand
// before its offset on that day is known.
QString zonedEvent(const QString &tzid)
{
    return u"UID:shape\r\nDTSTART;TZID="_s + tzid + u":20270301T090000\r\nDTEND;TZID="_s + tzid
        + u":20270301T100000\r\n"_s;
}

} // namespace

void TstEmailCalendarInviteParser::shapesBuiltToExpandStayInTheBudget_data()
{
    QTest::addColumn<QString>("text");
    /// The start, when the parse must give one; none when the parser's own refusal is as good.
    QTest::addColumn<std::optional<Date>>("start");

    // Yearly in name, but seven weekdays make it every day: about 155,000 occurrences from 1601 to
    // 2027 for one part and about 2.5 million for sixteen. Judging a rule by its FREQ alone would
    // take it for harmless.
    const QString everyDay = u"FREQ=YEARLY;BYDAY=MO,TU,WE,TH,FR,SA,SU"_s;
    QTest::newRow("yearly BYDAY, 2 parts from 1601")
        << vcalendar(zonedEvent(u"Spin"_s), zoneOf(u"Spin"_s, 2, u"16010101"_s, everyDay)) << std::optional<Date>();
    QTest::newRow("yearly BYDAY, 16 parts from 1601")
        << vcalendar(zonedEvent(u"Spin"_s), zoneOf(u"Spin"_s, 16, u"16010101"_s, everyDay)) << std::optional<Date>();
    // Besides rules with very many occurrences, the list has rules with none: 30 February, the
    // tenth Monday of a month, the hundredth Monday of a year. A budget that counts only the
    // occurrences found would search on for ever with those, so the steps taken have to count as
    // well.
    const QStringList shapes{u"FREQ=DAILY"_s,
                             u"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU"_s,
                             u"FREQ=MONTHLY;BYMONTHDAY=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,"
                             "25,26,27,28,29,30,31"_s,
                             u"FREQ=YEARLY;BYYEARDAY=1,50,100,150,200,250,300,350,366"_s,
                             u"FREQ=YEARLY;BYWEEKNO=1,10,20,30,40,50;BYDAY=MO,TU,WE,TH,FR"_s,
                             u"FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;BYDAY=MO,TU,WE,TH,FR,SA,SU"_s,
                             u"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30"_s,
                             u"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1,2,3,-1"_s,
                             u"FREQ=DAILY;BYHOUR=0,6,12,18"_s,
                             u"FREQ=MONTHLY;BYDAY=MO;BYSETPOS=10"_s,
                             u"FREQ=DAILY;BYMONTH=2;BYMONTHDAY=31"_s,
                             u"FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30"_s,
                             u"FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30"_s,
                             u"FREQ=YEARLY;BYDAY=MO;BYSETPOS=100"_s,
                             u"FREQ=HOURLY"_s,
                             u"FREQ=MINUTELY;INTERVAL=7"_s,
                             u"FREQ=SECONDLY"_s};
    for (const QString &shape : shapes) {
        QTest::addRow("%s, 16 parts from 1601", qPrintable(shape))
            << vcalendar(zonedEvent(u"Spin"_s), zoneOf(u"Spin"_s, 16, u"16010101"_s, shape)) << std::optional<Date>();
    }
    // Zones whose rules repeat every minute, hour or day since 1970.
    for (const char *rule : {"FREQ=MINUTELY", "FREQ=HOURLY", "FREQ=DAILY", "FREQ=YEARLY;BYHOUR=1,2,3",
                             "FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;BYMONTHDAY=1,2,3,4,5"}) {
        QTest::newRow(qPrintable(u"a zone repeating "_s + QString::fromLatin1(rule) + u" since 1970"_s))
            << vcalendar(u"UID:a\r\nDTSTART;TZID=Spin:20270301T090000\r\nDTEND;TZID=Spin:20270301T100000\r\n"_s,
                         u"BEGIN:VTIMEZONE\r\nTZID:Spin\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                         "RRULE:"_s
                             + QString::fromLatin1(rule)
                             + u"\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0000\r\n"
                               "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700101T003000\r\nRRULE:"_s
                             + QString::fromLatin1(rule)
                             + u"\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0100\r\n"
                               "END:DAYLIGHT\r\nEND:VTIMEZONE\r\n"_s)
            << std::optional<Date>();
    }
    QString manyDates = u"BEGIN:VTIMEZONE\r\nTZID:Spin\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\n"
                        "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nRDATE:"_s;
    // One RDATE line of 426 years times 12 months, 5,112 dates, with no rule at all. The work here
    // comes from the length of the list, which a limit on rules would miss. The first date goes
    // without a comma.
    for (int year = 1601; year < 2027; ++year) {
        for (int month = 1; month <= 12; ++month)
            manyDates += (year == 1601 && month == 1 ? u""_s : u","_s) + QString::number(year)
                + (month < 10 ? u"0"_s : u""_s) + QString::number(month) + u"01T000000"_s;
    }
    manyDates += u"\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"_s;
    QTest::newRow("monthly RDATEs from 1601") << vcalendar(zonedEvent(u"Spin"_s), manyDates) << std::optional<Date>();
    // A name the zone database knows is read from the database, whatever the text's block says.
    QTest::newRow("Berlin's name over a block built to expand")
        << vcalendar(zonedEvent(u"Europe/Berlin"_s), zoneOf(u"Europe/Berlin"_s, 16, u"16010101"_s, everyDay))
        << std::optional<Date>(utc(2027, 3, 1, 8));
    QTest::newRow("a Windows name over a block built to expand") << vcalendar(
        zonedEvent(u"W. Europe Standard Time"_s), zoneOf(u"W. Europe Standard Time"_s, 16, u"16010101"_s, everyDay))
                                                                 << std::optional<Date>(utc(2027, 3, 1, 8));
    // A real zone of its own name still reads.
    QTest::newRow("two changes a year since 1601")
        << vcalendar(zonedEvent(u"Office"_s),
                     u"BEGIN:VTIMEZONE\r\nTZID:Office\r\nBEGIN:STANDARD\r\nDTSTART:16011028T030000\r\n"
                     "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
                     "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:16010325T020000\r\n"
                     "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
                     "END:DAYLIGHT\r\nEND:VTIMEZONE\r\n"_s)
        << std::optional<Date>(utc(2027, 3, 1, 8));
}

// A row passes in two ways, with a parse or with the tooComplex refusal, but only within two
// seconds. Any other kind of error fails, since it would mean that the zone was misread and not
// bounded.
void TstEmailCalendarInviteParser::shapesBuiltToExpandStayInTheBudget()
{
    QFETCH(QString, text);
    QFETCH(std::optional<Date>, start);
    QElapsedTimer timer;
    timer.start();
    std::optional<Date> parsed;
    try {
        parsed = parse(text).startDate;
    } catch (const EmailCalendarInviteParserError &error) {
        QCOMPARE(error.kind(), EmailCalendarInviteParserError::Kind::tooComplex);
    }
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed()) + u" ms"_s));
    // After a refusal the parsed value is empty, so a row that demands a start fails here even
    // though the refusal itself was of the accepted kind.
    if (start)
        QCOMPARE(parsed, start);
}

void TstEmailCalendarInviteParser::malformedZonePartsStayInTheBudget_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("attachment");

    // As fuzzing found them: a part whose BEGIN or END line is not well formed, which libical
    // reads as a part all the same and expands from its start in year 1.
    const std::pair<const char *, std::pair<QByteArray, QByteArray>> lines[] = {
        {"END with a byte that is no text",
         {"BEGIN:STANDARD",
          "END:STA\xff"
          "DARD"}},
        {"END misspelt with a stray CR", {"BEGIN:STANDARD", "END:STADRA\r"}},
        {"BEGIN with a rule's tail", {"BEGIN:STANDARDWKST=", "END:STANDARD"}},
    };
    const char *rules[] = {"FREQ=DAILY", "FREQ=HOURLY", "FREQ=SECONDLY", "FREQ=YEARLY;BYDAY=MO,TU,WE,TH,FR,SA,SU"};
    // Three malformed parts, four rules, two years and two ways in make 48 rows. The year 9999
    // puts nearly ten thousand years between the zone's start and the event, the longest stretch
    // the supported dates allow.
    for (const auto &[kind, part] : lines) {
        for (const char *rule : rules) {
            for (const char *year : {"2026", "9999"}) {
                for (const bool attachment : {true, false}) {
                    // Each text its own, so that no row reads another's parse from the cache.
                    const QByteArray text = QByteArray("BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Fuzz\r\n")
                        + part.first + "\r\nDTSTART:00010101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nRRULE:"
                        + rule + "\r\n" + part.second + "\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:fuzz-" + kind + rule
                        + year + (attachment ? "-a" : "-b") + "\r\nDTSTART;TZID=Fuzz:" + year
                        + "0301T090000\r\nDTEND;TZID=Fuzz:" + year + "0301T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
                    QTest::addRow("%s, %s, %s, %s", kind, rule, year, attachment ? "attachment" : "mail body")
                        << text << attachment;
                }
            }
        }
    }
}

void TstEmailCalendarInviteParser::malformedZonePartsStayInTheBudget()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, attachment);
    QElapsedTimer timer;
    timer.start();
    // The two ways in report failure differently. The attachment call raises the parser's error,
    // which must be tooComplex if it comes, and a parse that succeeds must give a start within the
    // supported range.
    if (attachment) {
        try {
            const auto invite = EmailCalendarInviteParser().invitation(text, message(), u"t"_s, u"att"_s);
            QVERIFY(invite.startDate.isSupported());
        } catch (const EmailCalendarInviteParserError &error) {
            QCOMPARE(error.kind(), EmailCalendarInviteParserError::Kind::tooComplex);
        }
    } else {
        // Collecting from a mail body raises nothing to the caller: a text that cannot be read
        // just gives no record, so none or one is accepted. Reading the bytes as Latin-1 turns
        // each into one character, which keeps the odd byte in the text.
        EmailMessageContent content;
        content.id = content.messageID = u"m"_s;
        content.plainText = QString::fromLatin1(text);
        const auto found = EmailCalendarInviteParser().invitations(content, message(), std::nullopt);
        QVERIFY(found.size() <= 1);
    }
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed()) + u" ms"_s));
}

void TstEmailCalendarInviteParser::readsWhatOtherProgramsWrite()
{
    // Parameter values with RFC 6868 escapes: a quote, a line break and a caret.
    const auto escaped = parse(vcalendar(basic
                                         + u"ORGANIZER;CN=Bob ^'The Builder^':mailto:bob@example.com\r\n"
                                           "ATTENDEE;CN=\"Ann^nLee ^^ Co\":mailto:ann@example.com\r\n"_s));
    QCOMPARE(escaped.organizer->name, u"Bob \"The Builder\""_s);
    QCOMPARE(escaped.attendees.first().name, u"Ann\nLee ^ Co"_s);
    // The escapes have to be read from left to right in one pass. The two carets are one caret,
    // which leaves the n after them as a plain letter, and ^x is no known escape and stays as it
    // is. Replacing ^n first would wrongly find a line break.
    QCOMPARE(EmailCalendarInviteParser::parseContentLine(u"X;A=^^n^x:v"_s)->parameters.value(u"A"_s), u"^n^x"_s);

    // An agenda given only as HTML becomes plain-text notes; a DESCRIPTION wins over it.
    const QString html = u"X-ALT-DESC;FMTTYPE=text/html:<html><body><p>Agenda</p><ul><li>Budget &amp; plan</li>"
                         "</ul></body></html>\r\n"_s;
    const auto agenda = parse(vcalendar(basic + html));
    QVERIFY(agenda.notes);
    // Only the words and the absence of markup are checked, not the layout, so the conversion to
    // plain text may change its spacing without breaking this test.
    QVERIFY2(agenda.notes->contains(u"Agenda"_s) && agenda.notes->contains(u"Budget & plan"_s)
                 && !agenda.notes->contains(u'<'),
             qPrintable(agenda.notes.value_or(QString())));
    // The DESCRIPTION comes after the HTML line here, so it wins because of what it is and not
    // because it was read first.
    QCOMPARE(parse(vcalendar(basic + html + u"DESCRIPTION:Plain\r\n"_s)).notes, u"Plain"_s);

    // A timed start without an end ends at its start; a whole day is that day.
    const auto instant = parse(vcalendar(u"UID:a\r\nDTSTART:20250301T090000Z\r\n"_s));
    QCOMPARE(instant.startDate, utc(2025, 3, 1, 9));
    QCOMPARE(instant.endDate, utc(2025, 3, 1, 9));
    const auto day = parse(vcalendar(u"UID:a\r\nDTSTART;VALUE=DATE:20250301\r\n"_s));
    QCOMPARE(day.endDate, utc(2025, 3, 2));
    // An end that is present but unreadable is still no end.
    QCOMPARE(errorOf(vcalendar(u"UID:a\r\nDTSTART:20250301T090000Z\r\nDTEND:soon\r\n"_s)),
             EmailCalendarInviteParserError::Kind::missingDates);
}

// The rows check how the blocks of one UID are put together into a series with left-out, extra and
// moved dates. Where part of it cannot be carried over, the refusal must name it, and the dates
// that could be read are still listed.
void TstEmailCalendarInviteParser::theSeriesAsSent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QList<Date>>("excluded");
    QTest::addColumn<QList<Date>>("extra");
    QTest::addColumn<QList<Date>>("moved");
    /// A word of the refusal, empty when the invitation can be added.
    QTest::addColumn<QString>("refusal");
    // The occurrences fall on the Mondays 1, 8, 15, 22 and 29 March 2027 at 09:00 UTC; the rows
    // below pick their dates from these.
    const QString weekly = u"UID:s\r\nSUMMARY:Series\r\nDTSTART:20270301T090000Z\r\nDTEND:20270301T100000Z\r\n"
                           "RRULE:FREQ=WEEKLY;COUNT=5\r\n"_s;
    const auto event = [](const QString &lines) -> QString {
        return u"BEGIN:VEVENT\r\n"_s + lines + u"END:VEVENT\r\n"_s;
    };
    // Takes the occurrence of 8 March and puts it on the 9th at noon. RECURRENCE-ID names the
    // original time and DTSTART the new one.
    const QString moved = event(u"UID:s\r\nSUMMARY:Moved\r\nRECURRENCE-ID:20270308T090000Z\r\n"
                                "DTSTART:20270309T120000Z\r\nDTEND:20270309T130000Z\r\n"_s);
    // 05:00 in New York is 09:00 UTC on both days, as daylight time began on 14 March, so these
    // match occurrences of the series. 09:00 in Tokyo is midnight UTC on the same date. The plain
    // date is kept as a date.
    QTest::newRow("exceptions in two zones, a list and a date")
        << vcalendar(weekly
                     + u"EXDATE;TZID=America/New_York:20270315T050000,20270322T050000\r\n"
                       "EXDATE;VALUE=DATE:20270329\r\nRDATE;TZID=Asia/Tokyo:20270402T090000\r\n"_s)
        << u"Series"_s << QList<Date>{utc(2027, 3, 15, 9), utc(2027, 3, 22, 9), utc(2027, 3, 29)}
        << QList<Date>{utc(2027, 4, 2, 0)} << QList<Date>{} << QString();
    // The series is the block without a RECURRENCE-ID, wherever it stands. Taking the first event
    // in the text would show the title "Moved" and lose the rule.
    QTest::newRow("the moved occurrence first: the series shows")
        << QString(u"BEGIN:VCALENDAR\r\n"_s + moved + event(weekly) + u"END:VCALENDAR\r\n"_s) << u"Series"_s
        << QList<Date>{} << QList<Date>{} << QList<Date>{utc(2027, 3, 9, 12)} << QString();
    // A changed occurrence with the status CANCELLED is not a move: its original time joins the
    // excluded dates. The block of the other UID would add a moved date if blocks were not matched
    // by UID.
    QTest::newRow("a cancelled occurrence is taken out; another UID's is not the series'")
        << QString(
               u"BEGIN:VCALENDAR\r\n"_s + event(weekly)
               + event(u"UID:s\r\nSTATUS:CANCELLED\r\nRECURRENCE-ID:20270315T090000Z\r\nDTSTART:20270315T090000Z\r\n"_s)
               + event(u"UID:other\r\nRECURRENCE-ID:20270308T090000Z\r\nDTSTART:20270309T120000Z\r\n"_s)
               + u"END:VCALENDAR\r\n"_s)
        << u"Series"_s << QList<Date>{utc(2027, 3, 15, 9)} << QList<Date>{} << QList<Date>{} << QString();
    // Without a rule there is no series to take a date out of. The EXDATE equals the event's own
    // start here, and honouring it would leave no event at all.
    QTest::newRow("exceptions of a single event are none")
        << vcalendar(basic + u"EXDATE:20250301T090000Z\r\n"_s) << u"Fallback subject"_s << QList<Date>{}
        << QList<Date>{} << QList<Date>{} << QString();
    // An extra date written as a period brings a length of its own, two hours against the series'
    // one. It is refused rather than added with the wrong length, and it is not listed among the
    // extra dates.
    QTest::newRow("an occurrence of its own length")
        << vcalendar(weekly + u"RDATE;VALUE=PERIOD:20270402T090000Z/PT2H\r\n"_s) << u"Series"_s << QList<Date>{}
        << QList<Date>{} << QList<Date>{} << u"own length"_s;
    QTest::newRow("a change of every later occurrence") << QString(
        u"BEGIN:VCALENDAR\r\n"_s + event(weekly)
        + event(u"UID:s\r\nRECURRENCE-ID;RANGE=THISANDFUTURE:20270315T090000Z\r\nDTSTART:20270315T100000Z\r\n"_s)
        + u"END:VCALENDAR\r\n"_s) << u"Series"_s << QList<Date>{}
                                                        << QList<Date>{} << QList<Date>{} << u"every later"_s;
    QTest::newRow("two rules") << vcalendar(weekly + u"RRULE:FREQ=MONTHLY\r\n"_s) << u"Series"_s << QList<Date>{}
                               << QList<Date>{} << QList<Date>{} << u"more than one rule"_s;
    // A date of the series that cannot be read is never left out without a word.
    QTest::newRow("an unreadable EXDATE beside a readable one")
        << vcalendar(weekly + u"EXDATE:20270308T090000Z,2027031T090000Z\r\n"_s) << u"Series"_s
        << QList<Date>{utc(2027, 3, 8, 9)} << QList<Date>{} << QList<Date>{}
        << u"\"2027031T090000Z\" this invitation takes out"_s;
    QTest::newRow("an unreadable EXDATE in a zone")
        << vcalendar(weekly + u"EXDATE;TZID=Europe/Berlin:20270315T25000\r\n"_s) << u"Series"_s << QList<Date>{}
        << QList<Date>{} << QList<Date>{} << u"takes out"_s;
    QTest::newRow("an unreadable RDATE beside a readable one")
        << vcalendar(weekly + u"RDATE:20270402T090000Z,next week\r\n"_s) << u"Series"_s << QList<Date>{}
        << QList<Date>{utc(2027, 4, 2, 9)} << QList<Date>{} << u"\"next week\" this invitation adds"_s;
    QTest::newRow("an unreadable RECURRENCE-ID")
        << QString(u"BEGIN:VCALENDAR\r\n"_s + event(weekly)
                   + event(u"UID:s\r\nRECURRENCE-ID:20270308T0900Z\r\nDTSTART:20270309T120000Z\r\n"_s)
                   + u"END:VCALENDAR\r\n"_s)
        << u"Series"_s << QList<Date>{} << QList<Date>{} << QList<Date>{} << u"changed occurrences"_s;
    // A zone nothing defines is never read as the desktop's clock; its name is given.
    for (const QString &tzid : {u"Mars/Olympus_Mons"_s, u"localtime"_s, u"../../../../etc/localtime"_s,
                                u"/usr/share/zoneinfo/../../../etc/localtime"_s, u"Harbour Time"_s}) {
        QTest::addRow("the undefined zone %s", qPrintable(tzid)) << vcalendar(
            QString(weekly).replace(u"DTSTART:20270301T090000Z"_s, u"DTSTART;TZID="_s + tzid + u":20270301T090000"_s),
            u"BEGIN:VTIMEZONE\r\nTZID:Other\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
            "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"_s)
                                                                 << u"Series"_s << QList<Date>{} << QList<Date>{}
                                                                 << QList<Date>{} << u'"' + tzid + u'"';
    }
}

// The parse itself must succeed for each row, refused ones included: the invitation can still be
// shown, and the refusal travels in it as text.
void TstEmailCalendarInviteParser::theSeriesAsSent()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(QList<Date>, excluded);
    QFETCH(QList<Date>, extra);
    QFETCH(QList<Date>, moved);
    QFETCH(QString, refusal);
    const auto invite = parse(text);
    QCOMPARE(invite.title, title);
    const auto dates = [](const QList<EmailCalendarInviteTime> &times) {
        QList<Date> found;
        for (const EmailCalendarInviteTime &time : times)
            found.append(time.date);
        return found;
    };
    QCOMPARE(dates(invite.exceptionDates), excluded);
    QCOMPARE(dates(invite.extraDates), extra);
    // Collects where the occurrences were moved to, not the original times that identify them.
    QList<Date> movedStarts;
    for (const EmailCalendarInviteOccurrence &occurrence : invite.movedOccurrences)
        movedStarts.append(occurrence.startDate);
    QCOMPARE(movedStarts, moved);
    if (refusal.isEmpty())
        QCOMPARE(invite.addRefusal, std::nullopt);
    else
        QVERIFY2(invite.addRefusal && invite.addRefusal->contains(refusal),
                 qPrintable(invite.addRefusal.value_or(u"none"_s)));
}

// Decides which repeats can be added. The refusals are compared as whole sentences, so a change to
// the wording in the parser has to be made here as well.
void TstEmailCalendarInviteParser::repeatsTheCalendarTakes_data()
{
    QTest::addColumn<QString>("rule");
    /// The refusal, empty when the invitation can be added.
    QTest::addColumn<QString>("refusal");
    const QString rule =
        u" Only repeats by the day, week, month or year, at one time of day, are added to the calendar; it was not "
        "added."_s;
    const QString finer = u"This invitation repeats by the hour, minute or second."_s + rule;
    const QString severalTimes = u"This invitation repeats at several times of a day."_s + rule;
    QStringList hours;
    for (int hour = 0; hour < 24; ++hour)
        hours.append(QString::number(hour));
    QTest::newRow("daily") << u"FREQ=DAILY;COUNT=5"_s << QString();
    QTest::newRow("daily at one other hour") << u"FREQ=DAILY;BYHOUR=17"_s << QString();
    QTest::newRow("weekdays at one time")
        << u"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;BYHOUR=9;BYMINUTE=30;BYSECOND=0"_s << QString();
    // 9 and 09 are the same hour. The values have to be compared as numbers, as counting the
    // entries would see two times of day.
    QTest::newRow("one hour named twice") << u"FREQ=MONTHLY;BYMONTHDAY=1,15;BYHOUR=9,09"_s << QString();
    QTest::newRow("yearly, lower case") << u"freq=yearly;interval=2"_s << QString();
    // Twenty-four hours come to a day, as do the 1440 minutes and 86400 seconds below, but the
    // unit alone decides and the interval is not converted. An hourly rule gives no recurrence, as
    // the rules test shows, so without a refusal the series would be added as a single event.
    QTest::newRow("every 24 hours") << u"FREQ=HOURLY;INTERVAL=24"_s << finer;
    QTest::newRow("every 8 hours") << u"FREQ=HOURLY;INTERVAL=8;COUNT=3"_s << finer;
    QTest::newRow("every hour, lower case") << u"freq=hourly"_s << finer;
    QTest::newRow("every 90 minutes") << u"FREQ=MINUTELY;INTERVAL=90"_s << finer;
    QTest::newRow("every day by the minute") << u"FREQ=MINUTELY;INTERVAL=1440"_s << finer;
    QTest::newRow("every day by the second") << u"FREQ=SECONDLY;INTERVAL=86400"_s << finer;
    QTest::newRow("twice a day") << u"FREQ=DAILY;BYHOUR=9,17"_s << severalTimes;
    QTest::newRow("every hour of the day") << u"FREQ=DAILY;BYHOUR="_s + hours.join(u',') << severalTimes;
    // More than one value in any of the hour, minute or second lists makes several times of a day.
    // Here the hour is single and the minutes are two, 09:00 and 09:30.
    QTest::newRow("twice an hour on Mondays") << u"FREQ=WEEKLY;BYDAY=MO;BYHOUR=9;BYMINUTE=0,30"_s << severalTimes;
    QTest::newRow("two seconds of a yearly minute") << u"FREQ=YEARLY;BYSECOND=0,30"_s << severalTimes;
}

void TstEmailCalendarInviteParser::repeatsTheCalendarTakes()
{
    QFETCH(QString, rule);
    QFETCH(QString, refusal);
    const auto invite = parse(vcalendar(basic + u"RRULE:"_s + rule + u"\r\n"_s));
    QCOMPARE(invite.addRefusal.has_value(), !refusal.isEmpty());
    QCOMPARE(invite.addRefusal.value_or(QString()), refusal);
}

// Checks the limits on both sides: 1,000 listed dates, 50 changed occurrences and 10,000 repeats
// are accepted, one more is refused. The refusals are matched by their start because some counts
// depend on the day the test runs.
void TstEmailCalendarInviteParser::seriesPastWhatTheCalendarTakes_data()
{
    QTest::addColumn<QString>("text");
    /// The refusal's start, empty when the invitation can be added.
    QTest::addColumn<QString>("refusal");
    // Gives the wanted number of different UTC times, an hour apart from 2 March 2025, 09:00,
    // joined by commas as one EXDATE or RDATE line takes them.
    const auto dates = [](int count) {
        QStringList values;
        for (int i = 0; i < count; ++i)
            values.append(QDateTime(QDate(2025, 3, 2), QTime(9, 0), QTimeZone::utc())
                              .addSecs(qint64(i) * 3600)
                              .toString(u"yyyyMMdd'T'HHmmss'Z'"_s));
        return values.join(u',');
    };
    const QString weekly = basic + u"RRULE:FREQ=WEEKLY;COUNT=3\r\n"_s;
    // The day is 1 + i % 28, so it stays valid in March and repeats after 28 blocks. Blocks are
    // therefore counted as they come, and 51 blocks make 51 changes although they name only 28
    // different days. The UID is that of basic, or they would not belong to the series.
    const auto changed = [](int count) {
        QString blocks;
        for (int i = 0; i < count; ++i)
            blocks += u"BEGIN:VEVENT\r\nUID:abc\r\nRECURRENCE-ID:202503%1T090000Z\r\nDTSTART:202503%1T100000Z\r\n"
                      "END:VEVENT\r\n"_s.arg(1 + i % 28, 2, 10, QChar(u'0'));
        return blocks;
    };
    const auto daily = [](const QDate &first, const QString &rest) {
        return vcalendar(u"UID:abc\r\nDTSTART;VALUE=DATE:"_s + first.toString(u"yyyyMMdd"_s) + u"\r\nRRULE:FREQ=DAILY"_s
                         + rest + u"\r\n"_s);
    };
    // Rules without an end are counted up to about the present, so their starts are set relative
    // to today where the margin is narrow. A fixed start would cross the limit one day and turn
    // the test red.
    const QDate today = QDate::currentDate();
    QTest::newRow("1,000 dates, left out and extra")
        << vcalendar(weekly + u"EXDATE:"_s + dates(400) + u"\r\nRDATE:"_s + dates(600) + u"\r\n"_s) << QString();
    // The dates are split over three lines, 401 + 300 + 300. No line is over the limit by itself,
    // so the sum across EXDATE and RDATE must be what counts.
    QTest::newRow("1,001 dates on lines of their own") << vcalendar(
        weekly + u"EXDATE:"_s + dates(401) + u"\r\nRDATE:"_s + dates(300) + u"\r\nRDATE:"_s + dates(300) + u"\r\n"_s)
                                                       << u"This invitation lists 1,001 dates of its series"_s;
    // Six times the limit, yet accepted: without a rule the exceptions mean nothing and are
    // ignored, as theSeriesAsSent also checks.
    QTest::newRow("a single event's dates are not its series'")
        << vcalendar(basic + u"EXDATE:"_s + dates(6000) + u"\r\n"_s) << QString();
    // The 15 characters cut off are END:VCALENDAR and its CRLF. The changed blocks go in at that
    // place and the closing line is added again.
    QTest::newRow("50 changed occurrences")
        << QString(vcalendar(weekly).chopped(15) + changed(50) + u"END:VCALENDAR\r\n"_s) << QString();
    QTest::newRow("51 changed occurrences")
        << QString(vcalendar(weekly).chopped(15) + changed(51) + u"END:VCALENDAR\r\n"_s)
        << u"This invitation changes 51 occurrences of its series"_s;
    QTest::newRow("a count of 10,000") << daily(today, u";COUNT=10000"_s) << QString();
    QTest::newRow("a count of 10,001") << daily(today, u";COUNT=10001"_s) << u"This invitation repeats 10,001 times"_s;
    // 26 years of days are about 9,500 and 28 years about 10,230, one on each side of the limit.
    // The second row's expected text stops after "10,2" because leap days and the date of the run
    // move the last digits.
    QTest::newRow("daily for 26 years") << daily(today.addYears(-26), QString()) << QString();
    QTest::newRow("daily for 28 years") << daily(today.addYears(-28), QString())
                                        << u"This invitation repeats up to 10,2"_s;
    // UNTIL closes the count: 20 years make about 7,300 days. Counting on to today, as for a rule
    // without an end, would refuse it.
    QTest::newRow("daily from 1900 for 20 years") << daily(QDate(1900, 1, 1), u";UNTIL=19200101"_s) << QString();
    // An old start is no reason to refuse. A fortnightly rule has about 26 occurrences a year,
    // some 8,500 since 1700, so the interval must enter the estimate.
    QTest::newRow("every other week since 1700")
        << daily(QDate(1700, 1, 1), QString()).replace(u"FREQ=DAILY"_s, u"FREQ=WEEKLY;INTERVAL=2"_s) << QString();
    // FREQ and INTERVAL alone would give 52 a year here. The five weekdays make it about 261,
    // which passes 10,000 in under 39 years, so the BY lists must enter the estimate too.
    QTest::newRow("weekdays since 1980")
        << daily(QDate(1980, 1, 1), QString()).replace(u"FREQ=DAILY"_s, u"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"_s)
        << u"This invitation repeats up to 1"_s;
    QStringList monthDays;
    for (int day = 1; day <= 28; ++day)
        monthDays.append(QString::number(day));
    // The same for days of the month: 28 times 12 is 336 a year, over 10,000 within 30 years.
    QTest::newRow("on 28 days of every month since 1990")
        << daily(QDate(1990, 1, 1), QString())
               .replace(u"FREQ=DAILY"_s, u"FREQ=MONTHLY;BYMONTHDAY="_s + monthDays.join(u','))
        << u"This invitation repeats up to 1"_s;
}

void TstEmailCalendarInviteParser::seriesPastWhatTheCalendarTakes()
{
    QFETCH(QString, text);
    QFETCH(QString, refusal);
    const auto invite = parse(text);
    // A row that can be added ends here. Its dates are not compared, as theSeriesAsSent checks how
    // they are read.
    if (refusal.isEmpty()) {
        QCOMPARE(invite.addRefusal.value_or(QString()), QString());
        return;
    }
    QVERIFY2(invite.addRefusal && invite.addRefusal->startsWith(refusal),
             qPrintable(invite.addRefusal.value_or(u"none"_s)));
    QVERIFY2(invite.addRefusal->endsWith(u" is not added to the calendar."_s), qPrintable(*invite.addRefusal));
    // Refused before they are read: the invitation carries none of them.
    QVERIFY(invite.exceptionDates.isEmpty() && invite.extraDates.isEmpty() && invite.movedOccurrences.isEmpty());
}

void TstEmailCalendarInviteParser::unchangedBodiesAreParsedOnce()
{
    // The same body handed over again (every refresh does) gives the record of the first
    // parse, detection time included; another message's copy of it is parsed for that message.
    EmailMessageContent content;
    content.plainText = vcalendar(basic + u"SUMMARY:Once\r\n"_s);
    const EmailCalendarInviteParser parser;
    const auto first = parser.invitations(content, message(), u"t"_s);
    // Lets the clock move on, so that a second parse would carry a later detection time. The
    // comparison with the first result, which includes that time, then shows whether the record
    // was kept or made anew.
    QTest::qWait(5);
    const auto again = parser.invitations(content, message(), u"t"_s);
    QCOMPARE(first.size(), 1);
    QCOMPARE(again, first);
    // Changes only the message's id. The text is the same, but the record names its message, so it
    // cannot be handed over as it is: the other message gets its own id and its own detection
    // time.
    EmailMessageProjection other = message();
    other.id = u"msg-2"_s;
    const auto elsewhere = parser.invitations(content, other, u"t"_s);
    QCOMPARE(elsewhere.size(), 1);
    QCOMPARE(elsewhere.first().sourceMessageID, u"msg-2"_s);
    QVERIFY(elsewhere.first().detectedAt > first.first().detectedAt);
}

namespace {

/// Text made of calendar pieces, noise and broken lines, from a printed seed.
QString generatedText(QRandomGenerator &random, int pieces)
{
    // The pieces are chosen to meet in bad ways: two starts, an end without a beginning, a
    // continuation after an empty line, a zone opened and not closed, a number too large for an
    // int, a negative count. Some are valid so that whole events can arise by chance.
    static const QStringList parts{u"BEGIN:VEVENT\r\n"_s,
                                   u"END:VEVENT\r\n"_s,
                                   u"UID:x-1\r\n"_s,
                                   u"UID: \r\n"_s,
                                   u"DTSTART:20250301T090000Z\r\n"_s,
                                   u"DTSTART;VALUE=DATE:2025\r\n"_s,
                                   u"DTEND:20250302\r\n"_s,
                                   u"DUE;TZID=Nowhere/Else:20250302T000000\r\n"_s,
                                   u"DTSTART;TZID=Europe/Paris:20250301T090000\r\n"_s,
                                   u"RRULE:FREQ=DAILY;COUNT=-2;UNTIL=zzz\r\n"_s,
                                   u"ATTENDEE;CN=\"a;b:c\":mailto:\r\n"_s,
                                   u" folded\r\n"_s,
                                   u"\t\r\n"_s,
                                   u"\\\\\\n\\,\r\n"_s,
                                   u":\r\n"_s,
                                   u";;;\r\n"_s,
                                   u"SEQUENCE:99999999999\r\n"_s,
                                   u"METHOD:CANCEL\r\n"_s,
                                   u"BEGIN:VTIMEZONE\r\nTZID:Nowhere/Else\r\n"_s,
                                   u"END:VTIMEZONE\r\n"_s,
                                   u"\r"_s,
                                   u"\u00e9\u65e5\U0001F600"_s,
                                   u"<b>"_s,
                                   u"=\"\"=\r\n"_s};
    // The text depends on the state of the generator alone, so a seed and the number of draws
    // before it bring back the same text.
    QString text;
    for (int i = 0; i < pieces; ++i)
        text += parts[random.bounded(int(parts.size()))];
    return text;
}

} // namespace

void TstEmailCalendarInviteParser::oneTextCostsOneParse()
{
    // The same text in another message, another thread or an attachment is not parsed again:
    // a text whose parse takes a while comes back at once the second time.
    QString body = basic + u"RRULE:FREQ=DAILY\r\n"_s;
    for (int i = 0; i < 15000; ++i)
        body += u"EXDATE;TZID=Europe/Berlin:2026"_s + QString::number(1001 + i % 30) + u"T090000\r\n"_s;
    const QString text = vcalendar(body);
    const EmailCalendarInviteParser parser;
    QElapsedTimer timer;
    timer.start();
    const auto first = parser.invitation(text, message(), u"t"_s, std::nullopt);
    const qint64 firstTime = timer.nsecsElapsed();
    EmailMessageProjection other = message();
    other.id = u"msg-2"_s;
    other.accountId = u"acct-2"_s;
    timer.restart();
    // Nearly everything differs from the first call: bytes instead of a string, and another
    // message, account, thread and attachment. Only the text is the same, so the parse must be
    // remembered by the text alone, with those fields filled in for each call.
    const auto again = parser.invitation(text.toUtf8(), other, u"t2"_s, u"att"_s);
    const qint64 againTime = timer.nsecsElapsed();
    QCOMPARE(again.sourceMessageID, u"msg-2"_s);
    QCOMPARE(again.accountId, u"acct-2"_s);
    QCOMPARE(again.sourceThreadID, u"t2"_s);
    QCOMPARE(again.providerAttachmentId, u"att"_s);
    // The account is part of the id, so the id too must be made anew for this message and not
    // taken from the remembered parse.
    QCOMPARE(again.id,
             EmailCalendarPendingInvite::stableID(u"abc"_s, first.startDate, MailProvider::outlook, u"acct-2"_s));
    QCOMPARE(again.startDate, first.startDate);
    // Asks for only a quarter of the first time, although the gain should be far larger, so that a
    // busy machine does not fail the test by chance. Both times are printed if it does.
    QVERIFY2(againTime * 4 < firstTime, qPrintable(u"first %1 ns, again %2 ns"_s.arg(firstTime).arg(againTime)));
}

void TstEmailCalendarInviteParser::generatedInputs_data()
{
    QTest::addColumn<quint32>("seed");
    // 3898875618 once gave 400 texts none of which parsed.
    for (const quint32 seed : {1u, 7u, 20250301u, 3898875618u, 4294967295u})
        QTest::addRow("seed %u", seed) << seed;
    // A seed from a failure report can be tried through the environment without rebuilding. A
    // value that is unset or not a number adds no row, because toUInt() reports it through the
    // flag.
    bool given = false;
    const quint32 fromEnvironment = qEnvironmentVariable("HALVIC_PARSER_SEED").toUInt(&given);
    if (given)
        QTest::addRow("seed %u from HALVIC_PARSER_SEED", fromEnvironment) << fromEnvironment;
}

// Checks two things for 400 texts of one seed: nothing but the parser's own error escapes, and
// parsing a text twice gives the same outcome, be it a record or a kind of error.
void TstEmailCalendarInviteParser::generatedInputs()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const EmailCalendarInviteParser parser;
    int parsed = 0;
    for (int round = 0; round < 400; ++round) {
        // Every other text is an event whose start and identity are there, with pieces after
        // them: those reach the accepting paths, the rest mostly the refusals.
        const QString text = round % 2 ? u"BEGIN:VEVENT\r\nUID:g\r\nDTSTART:20250301T090000Z\r\n"_s
                + generatedText(random, int(random.bounded(0, 30))) + u"END:VEVENT\r\n"_s
                                       : generatedText(random, int(random.bounded(1, 60)));
        std::optional<EmailCalendarPendingInvite> first;
        std::optional<EmailCalendarInviteParserError::Kind> firstError;
        for (int pass = 0; pass < 2; ++pass) {
            try {
                EmailCalendarPendingInvite invite = parser.invitation(text, message(), u"t"_s, std::nullopt);
                // The time of detection is the one field that may differ between two passes, so it
                // is cleared before the records are compared.
                invite.detectedAt = Date();
                if (pass == 0)
                    first = invite;
                else
                    QVERIFY2(first && *first == invite, qPrintable(u"seed %1 round %2"_s.arg(seed).arg(round)));
            } catch (const EmailCalendarInviteParserError &error) {
                if (pass == 0)
                    firstError = error.kind();
                else
                    QVERIFY2(!first && firstError == error.kind(),
                             qPrintable(u"seed %1 round %2"_s.arg(seed).arg(round)));
            } catch (...) {
                // The parser's callers catch its own error type, so an exception from a library
                // underneath would go straight past them. The seed and round identify the text
                // that caused it.
                QFAIL(qPrintable(u"another error escaped; seed %1 round %2"_s.arg(seed).arg(round)));
            }
        }
        if (first)
            ++parsed;
    }
    // Guards against a seed whose texts are all refused, where the comparison of records would
    // never have run.
    QVERIFY2(parsed > 0, qPrintable(u"no text of seed %1 parsed"_s.arg(seed)));
}

void TstEmailCalendarInviteParser::timeGrowsLinearly()
{
    // A quadratic step (unfolding, escapes, the tag cleaner) would make eight times the input
    // take about sixty-four times as long; linear work takes about eight.
    QRandomGenerator random(7);
    // A fixed seed, unlike in the marker test: the two sizes must be built from the same unit, and
    // a fixed unit keeps the ratio comparable from run to run.
    const QString unit = generatedText(random, 40);
    const auto measure = [&](int copies) {
        EmailMessageContent content;
        // The event at the end makes sure that both bodies mention one and are not skipped by the
        // quick look. The HTML adds 20 unclosed tags for each copy, so the cleaning of tags grows
        // along with the rest.
        content.plainText = unit.repeated(copies) + vcalendar(basic);
        content.htmlBody = u"<div>"_s.repeated(copies * 20) + content.plainText;
        // The thread's processor time, the least of five: a busy machine stretches the wall
        // clock of the larger input far more than eight times, and CI shares its cores.
        const auto threadNanoseconds = [] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
        };
        qint64 best = std::numeric_limits<qint64>::max();
        for (int run = 0; run < 5; ++run) {
            const qint64 started = threadNanoseconds();
            const auto found = EmailCalendarInviteParser().invitations(content, message(), std::nullopt);
            best = std::min(best, threadNanoseconds() - started);
            Q_UNUSED(found);
        }
        return best;
    };
    const qint64 small = measure(100);
    // Eight times the copies of the small measure. Raising this number needs care: a body longer
    // than maximumTextLength is not parsed at all, and the measure would then say nothing about
    // how the work grows.
    const qint64 large = measure(800);
    // The factor 24 lies between the 8 of linear work and the 64 of quadratic work, with room on
    // both sides for noise in the measurement.
    QVERIFY2(large < small * 24, qPrintable(u"100 copies: %1 ns, 800 copies: %2 ns"_s.arg(small).arg(large)));
}

// Supplies main() with a core application, which the event loop behind qWait() works with, and no
// GUI. The .moc include after it is needed because the Q_OBJECT class is declared in this source
// file.
QTEST_GUILESS_MAIN(TstEmailCalendarInviteParser)
#include "tst_EmailCalendarInviteParser.moc"
