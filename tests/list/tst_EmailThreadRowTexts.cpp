// Date labels, dated sections, sender identities and the row's own texts.
#include "ListFixtures.h"

#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailListCalendar.h"
#include "core/list/EmailSenderIdentity.h"
#include "core/list/EmailThreadRowText.h"
#include "crypto/Crypto.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::listtest;
using namespace Qt::StringLiterals;

// The slots call the list code's static functions with a fixed date, reference and zone, so the
// expected texts can be literals that don't depend on the machine's clock or zone.
class TstEmailThreadRowTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot ending in _data first and then calls the slot of the same name once for
    // each row it added, so the two names must stay in step.
    void labelsAndSections_data();
    void labelsAndSections();
    void dayDistanceCountsLocalDays();
    void localDaysFollowTheZone_data();
    void localDaysFollowTheZone();
    void sectionsAreRunsOfRows();
    void senderIdentity_data();
    void senderIdentity();
    void initials_data();
    void initials();
    void rowTexts();
};

// The columns are streamed in the order they are added and fetched by name, so a new column needs
// a value in each row and a matching QFETCH.
void TstEmailThreadRowTexts::labelsAndSections_data()
{
    QTest::addColumn<Date>("date");
    QTest::addColumn<Date>("reference");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("sectionID");
    QTest::addColumn<QString>("sectionTitle");
    // Rows that pass ref are seen from 15:00 on 20 March 2024. The two rows about midnight and
    // summer time bring their own reference.
    const Date ref = at(2024, 3, 20, 15);
    // Hour 0 is written as 12 on the twelve-hour clock, so 00:07 reads 12:07 AM.
    QTest::newRow("just after midnight") << at(2024, 3, 20, 0, 7) << ref << u"12:07 AM"_s << u"today"_s << u"Today"_s;
    QTest::newRow("one in the afternoon") << at(2024, 3, 20, 13) << ref << u"1:00 PM"_s << u"today"_s << u"Today"_s;
    // Hour 12 stays 12 and turns to PM, whereas 13:00 above becomes 1:00 PM.
    QTest::newRow("half past noon") << at(2024, 3, 20, 12, 30) << ref << u"12:30 PM"_s << u"today"_s << u"Today"_s;
    // Only two minutes lie between the dates, yet the label is Yesterday: a change of calendar day
    // decides, not 24 elapsed hours.
    QTest::newRow("a minute before midnight, seen a minute after")
        << at(2024, 3, 19, 23, 59) << at(2024, 3, 20, 0, 1) << u"Yesterday"_s << u"yesterday"_s << u"Yesterday"_s;
    QTest::newRow("two days back") << at(2024, 3, 18) << ref << u"Mar 18"_s << u"last-week"_s << u"Last Week"_s;
    // Six days is the far edge of the last-week section. The next row, one day older, falls into
    // its month although that is also the reference's month.
    QTest::newRow("six days back") << at(2024, 3, 14) << ref << u"Mar 14"_s << u"last-week"_s << u"Last Week"_s;
    QTest::newRow("seven days back, same month")
        << at(2024, 3, 13) << ref << u"Mar 13"_s << u"month-2024-03"_s << u"March 2024"_s;
    // In another year the label drops the day and names the year instead. The section id keeps
    // year and month as numbers, while its title spells the month out.
    QTest::newRow("previous year") << at(2023, 12, 2) << ref << u"Dec 2023"_s << u"month-2023-12"_s
                                   << u"December 2023"_s;
    // 2 May is 43 days after the reference. A later date gets neither a relative label nor the
    // last-week section, but its own month.
    QTest::newRow("a later day") << at(2024, 5, 2) << ref << u"May 2"_s << u"month-2024-05"_s << u"May 2024"_s;
    // 23:30 UTC on the 19th is already the 20th in the zone: days are local, never UTC ones.
    QTest::newRow("local day, not the UTC day")
        << Date::fromDateTime(QDateTime(QDate(2024, 3, 19), QTime(23, 30), QTimeZone::utc())) << ref << u"12:30 AM"_s
        << u"today"_s << u"Today"_s;
    // The clocks skip an hour on 31 March, so 22:00 to 23:00 the next day is 24 elapsed hours
    // rather than 25. The day count must still be one.
    QTest::newRow("across the change to summer time")
        << at(2024, 3, 30, 22) << at(2024, 3, 31, 23) << u"Yesterday"_s << u"yesterday"_s << u"Yesterday"_s;
}

void TstEmailThreadRowTexts::labelsAndSections()
{
    QFETCH(Date, date);
    QFETCH(Date, reference);
    QFETCH(QString, label);
    QFETCH(QString, sectionID);
    QFETCH(QString, sectionTitle);
    QCOMPARE(EmailAllMailDerivationResult::dateLabel(date, reference, zone()), label);
    // The section comes back as a pair of id and title, in that order.
    const auto [id, title] = EmailAllMailDerivationResult::section(date, reference, zone());
    QCOMPARE(id, sectionID);
    QCOMPARE(title, sectionTitle);

    // A derived row carries the same texts, from the thread's own date.
    EmailAllMailDerivationInput input;
    // One thread gives one row, so at(0) below is valid. This second pass catches a derivation
    // that takes another date, reference or zone than the direct calls above.
    input.threads = {makeThread(u"t"_s, date)};
    input.referenceDate = reference;
    const auto row = EmailAllMailDerivationResult::derive(input, zone()).rows().at(0);
    QCOMPARE(row->dateLabel, label);
    QCOMPARE(row->sectionID(), sectionID);
    QCOMPARE(row->sectionTitle(), sectionTitle);
}

// The distance is signed and runs from the first date to the second: positive when the second is
// later, negative when it is earlier.
void TstEmailThreadRowTexts::dayDistanceCountsLocalDays()
{
    QCOMPARE(EmailAllMailDerivationResult::calendarDayDistance(at(2024, 3, 19, 23, 59), at(2024, 3, 20, 0, 1), zone()),
             1);
    QCOMPARE(EmailAllMailDerivationResult::calendarDayDistance(at(2024, 3, 20), at(2024, 3, 18), zone()), -2);
    // 22 hours apart within one local day still counts as 0.
    QCOMPARE(EmailAllMailDerivationResult::calendarDayDistance(at(2024, 3, 20, 1), at(2024, 3, 20, 23), zone()), 0);
    // A NaN date lies on no day, so the result has to test false.
    QVERIFY(!EmailAllMailDerivationResult::calendarDayDistance(Date(qQNaN()), at(2024, 3, 20), zone()));
}

// The zones are picked for offsets that whole-hour arithmetic gets wrong: half and quarter hours,
// a summer time shift of only 30 minutes, and a calendar day that never happened.
void TstEmailThreadRowTexts::localDaysFollowTheZone_data()
{
    QTest::addColumn<QByteArray>("zoneID");
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("New York") << QByteArray("America/New_York");
    QTest::newRow("St. John's, half hours") << QByteArray("America/St_Johns");
    QTest::newRow("Kathmandu, quarter hours") << QByteArray("Asia/Kathmandu");
    QTest::newRow("Lord Howe, half-hour summer time") << QByteArray("Australia/Lord_Howe");
    QTest::newRow("Chatham, 12:45 ahead") << QByteArray("Pacific/Chatham");
    // Samoa went from 29 to 31 December 2011, which lies inside the two years sampled by the test.
    QTest::newRow("Samoa, skipped a day") << QByteArray("Pacific/Apia");
}

void TstEmailThreadRowTexts::localDaysFollowTheZone()
{
    // Day, hour and minute of each date as the zone's own conversion gives them, at and around
    // every change of offset and across two years, asked in an order that jumps back and forth
    // in time (the calendar remembers the offsets of the stretches it has seen).
    QFETCH(QByteArray, zoneID);
    const QTimeZone zone(zoneID);
    // Zone data comes from the system, so a missing zone skips its own row and leaves the others
    // running.
    if (!zone.isValid())
        QSKIP("time zone not installed");
    const QDateTime from = QDateTime(QDate(2010, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime to = QDateTime(QDate(2012, 1, 1), QTime(0, 0), QTimeZone::utc());
    QList<qint64> seconds;
    for (const QTimeZone::OffsetData &transition : zone.transitions(from, to)) {
        const qint64 t = transition.atUtc.toSecsSinceEpoch();
        // Ten samples surround each change of offset. With -1 and 0 they hit the last second of
        // the old offset and the first of the new one, and the wider steps reach a quarter hour
        // and an hour to both sides.
        for (const qint64 delta : {-3600, -901, -900, -1, 0, 1, 899, 900, 3599, 3600})
            seconds.append(t + delta);
    }
    // The step is 25987 seconds, which shares no factor with the 86400 of a day. The samples
    // therefore drift through the times of day instead of repeating a few, giving 2428 of them
    // over the two years.
    for (qint64 t = from.toSecsSinceEpoch(); t < to.toSecsSinceEpoch(); t += 7 * 3600 + 13 * 60 + 7)
        seconds.append(t);
    // Far from now too: the zone's oldest rules and its rules for the future.
    for (const int year : {1890, 1950, 2037, 2100})
        seconds.append(QDateTime(QDate(year, 7, 1), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch());
    // A fixed shuffle: the order must not matter.
    for (qsizetype i = seconds.size() - 1; i > 0; --i)
        std::swap(seconds[i], seconds[(i * 7919) % (i + 1)]);

    // One calendar serves all samples of the zone. A fresh one for each sample would never reuse a
    // remembered offset, which is what the shuffled order is meant to try.
    EmailListCalendar calendar(zone);
    const QDate epoch(1970, 1, 1);
    for (const qint64 t : std::as_const(seconds)) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(t, zone);
        // The quarter second puts the date between two whole seconds. The calendar must still
        // report the day and minute of second t, also for the samples before 1970, where t is
        // negative.
        const EmailListCalendar::Day day = calendar.day(Date::fromSecondsSince1970(double(t) + 0.25));
        // The loop checks thousands of instants on the same lines, so the message has to name the
        // zone and local time that failed.
        const QString context = QString::fromLatin1(zoneID) + u' ' + local.toString(Qt::ISODate);
        QVERIFY2(day.valid, qPrintable(context));
        // Day numbers count local calendar dates from 1 January 1970 as 0, so 31 December 1969 is
        // -1. Across Samoa's missing day the number has to jump by two.
        QVERIFY2(day.number == epoch.daysTo(local.date()), qPrintable(context));
        QVERIFY2(day.year == local.date().year() && day.month == local.date().month() && day.day == local.date().day(),
                 qPrintable(context));
        // Minutes are compared as well as hours, since a quarter-hour error in the offset can
        // leave the hour unchanged.
        QVERIFY2(day.hour == local.time().hour() && day.minute == local.time().minute(), qPrintable(context));
    }
}

void TstEmailThreadRowTexts::sectionsAreRunsOfRows()
{
    // Newest first: a later-dated thread of March precedes today, so March appears twice.
    const Date ref = at(2024, 3, 20, 15);
    EmailAllMailDerivationInput input;
    // Seen from 20 March, the 25th is five days ahead and the 2nd is 18 days back, so both fall to
    // the month. The 16th, four days back, is in last week.
    input.threads = {makeThread(u"future"_s, at(2024, 3, 25)), makeThread(u"today"_s, at(2024, 3, 20, 9)),
                     makeThread(u"today2"_s, at(2024, 3, 20, 8)), makeThread(u"week"_s, at(2024, 3, 16)),
                     makeThread(u"march"_s, at(2024, 3, 2))};
    input.referenceDate = ref;
    const auto result = EmailAllMailDerivationResult::derive(input, zone());
    // The two numbers are the section's first row and its row count. Each section starts where the
    // one before ends: 0 + 1 = 1, 1 + 2 = 3, 3 + 1 = 4. Since month-2024-03 occurs twice, an id
    // alone does not identify a section.
    const QList<EmailAllMailSectionModel> expected{{u"month-2024-03"_s, u"March 2024"_s, 0, 1},
                                                   {u"today"_s, u"Today"_s, 1, 2},
                                                   {u"last-week"_s, u"Last Week"_s, 3, 1},
                                                   {u"month-2024-03"_s, u"March 2024"_s, 4, 1}};
    QCOMPARE(result.sections(), expected);
    // The section's start and count select the rows: section 1 covers rows 1 and 2, and its second
    // row is today2.
    QCOMPARE(result.rows(result.sections().at(1)).at(1).id(), u"today2"_s);
    QVERIFY(EmailAllMailDerivationResult::sections({}).isEmpty());
}

// An empty address or domain column stands for a value the parser leaves out. keyText is the text
// whose hash must be the avatar key: the address if there is one, else the domain with a prefix,
// else the lower-cased name with a prefix.
void TstEmailThreadRowTexts::senderIdentity_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("initials");
    QTest::addColumn<QString>("keyText");
    QTest::newRow("blank") << u"  \n"_s << u"Unknown"_s << QString() << QString() << u"U"_s << u"sender:unknown"_s;
    // The address is lower-cased while the name keeps its case, so different spellings of one
    // address share an avatar key.
    QTest::newRow("name and mixed-case address")
        << u" Maya Chen <Maya.Chen@Example.COM> "_s << u"Maya Chen"_s << u"maya.chen@example.com"_s << u"example.com"_s
        << u"MC"_s << u"maya.chen@example.com"_s;
    // The doubled at sign spoils the address, but the text after the last one is still a usable
    // domain and becomes the key.
    QTest::newRow("doubled at before the domain") << u"Dana <dana@@Mail.Example.ORG>"_s << u"Dana"_s << QString()
                                                  << u"mail.example.org"_s << u"D"_s << u"domain:mail.example.org"_s;
    // Without a dot, localhost counts neither as a domain nor as part of an address, so the key
    // falls back to the name.
    QTest::newRow("domain without a dot")
        << u"Kim <kim@localhost>"_s << u"Kim"_s << QString() << QString() << u"K"_s << u"sender:kim"_s;
    // With no name given, the name comes from the label before the last dot, here example, and not
    // from billing or shop.
    QTest::newRow("bare address: the brand is the name")
        << u"billing@shop.example.com"_s << u"Example"_s << u"billing@shop.example.com"_s << u"shop.example.com"_s
        << u"E"_s << u"billing@shop.example.com"_s;
}

void TstEmailThreadRowTexts::senderIdentity()
{
    QFETCH(QString, sender);
    QFETCH(QString, displayName);
    QFETCH(QString, address);
    QFETCH(QString, domain);
    QFETCH(QString, initials);
    QFETCH(QString, keyText);
    const auto identity = EmailSenderIdentity::parsing(sender);
    // The original is only trimmed; its case and brackets stay as they came.
    QCOMPARE(identity.original, sender.trimmed());
    QCOMPARE(identity.displayName, displayName);
    QCOMPARE(identity.emailAddress.value_or(QString()), address);
    QCOMPARE(identity.domain.value_or(QString()), domain);
    QCOMPARE(identity.initials, initials);
    QCOMPARE(identity.avatarKey, crypto::sha256Hex(keyText.toUtf8()));
    // SHA-256 gives 32 bytes, written as two hex digits each.
    QCOMPARE(identity.avatarKey.size(), 64);
}

void TstEmailThreadRowTexts::initials_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("initials");
    QTest::newRow("two words") << u"north wind"_s << u"NW"_s;
    QTest::newRow("dotted words") << u"north.wind"_s << u"NW"_s;
    // The hyphen parts words just as the space does: ann and marie fill the two places, and lee
    // and smith are dropped.
    QTest::newRow("three words keep two") << u"ann-marie lee_smith"_s << u"AM"_s;
    QTest::newRow("one word") << u"north"_s << u"N"_s;
    QTest::newRow("name before brackets") << u"Ann Lee <ann@example.com>"_s << u"AL"_s;
    QTest::newRow("bare address keeps the local part") << u"jo.doe@example.com"_s << u"JD"_s;
    // With no word left after splitting, the first character itself is kept.
    QTest::newRow("separators only") << u"-"_s << u"-"_s;
    // Blank text gives a question mark here, whereas parsing a blank sender gives U, because there
    // the name Unknown is put in first.
    QTest::newRow("empty") << u"   "_s << u"?"_s;
    // Each of these characters takes two UTF-16 units. Taking one QChar would cut the pair in
    // half, so the initial must be a whole code point.
    QTest::newRow("a character outside the basic plane") << u"\U0001D49C\U0001D49D"_s << u"\U0001D49C"_s;
}

void TstEmailThreadRowTexts::initials()
{
    QFETCH(QString, text);
    QFETCH(QString, initials);
    QCOMPARE(EmailSenderIdentity::initialsOf(text), initials);
}

void TstEmailThreadRowTexts::rowTexts()
{
    EmailThreadRowFields row;
    EmailThreadProjection thread = makeThread(u"t"_s, at(2024, 3, 1));
    thread.isUnread = false;
    thread.isFlagged = true;
    thread.attachmentCount = 2;
    thread.lastUserAction = EmailThreadUserAction{EmailThreadUserActionKind::forwarded, at(2024, 3, 1)};
    EmailThreadRowSharedTexts texts;
    texts.providerLabel = u"Gmail"_s;
    texts.accountLabel = u"me@example.com"_s;
    // The blank display name forces senderLine to fall back to the thread's raw sender.
    texts.senderDisplayName = u"  "_s;
    // The row shares a const copy, so later changes to the local texts would not reach it.
    row.texts = std::make_shared<const EmailThreadRowSharedTexts>(texts);
    thread.sender = u"raw sender"_s;
    row.preview = QString();
    thread.subject = QString();
    row.thread = thread;
    QCOMPARE(EmailThreadRowText::helpText(row),
             u"Gmail - me@example.com - Read - Flagged - Forwarded - 2 attachments"_s);
    QCOMPARE(EmailThreadRowText::senderLine(row), u"raw sender"_s);
    // The empty subject and preview add nothing, not even a comma; the sender is followed directly
    // by the help text.
    QCOMPARE(EmailThreadRowText::accessibilityLabel(row),
             u"raw sender, Gmail - me@example.com - Read - Flagged - Forwarded - 2 attachments"_s);

    // The read state is named either way, but a missing flag, a missing action and zero
    // attachments each leave out their part along with its separator.
    thread.isUnread = true;
    thread.isFlagged = false;
    thread.attachmentCount = 0;
    thread.lastUserAction.reset();
    row.thread = thread;
    QCOMPARE(EmailThreadRowText::helpText(row), u"Gmail - me@example.com - Unread"_s);
    QCOMPARE(EmailThreadRowText::attachmentCount(1), u"1 attachment"_s);
    QCOMPARE(EmailThreadRowText::attachmentCount(0), QString());

    QCOMPARE(EmailThreadRowText::accountIndicator(u"me@example.com"_s), u"example.com"_s);
    QCOMPARE(EmailThreadRowText::accountIndicator(u"me@"_s), u"me@"_s);
    QCOMPARE(EmailThreadRowText::accountIndicator(u"a@b@c.org"_s), u"c.org"_s);
    QCOMPARE(EmailThreadRowText::accountIndicator(u"Work"_s), u"Work"_s);
}

// These tests need no windows, so the guiless main starts only a core application. The moc include
// below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstEmailThreadRowTexts)
#include "tst_EmailThreadRowTexts.moc"
