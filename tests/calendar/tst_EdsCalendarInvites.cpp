// Runs against Evolution Data Server in a private D-Bus session with scratch folders
// (tests/support/run-with-eds.sh), once for each desktop zone CTest gives it. Invitations as
// other calendar programs send them are added through the client, and what was written is read
// back through the service's own expansion of the stored series and through the client.

#include "core/calendar/EmailCalendarEventKitClient.h"
#include "core/calendar/EmailCalendarInviteParser.h"

#include "calendar/EdsCalendarStore.h"

#include "EdsTestCalendars.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QTimeZone>
#include <QtTest/QTest>

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// One occurrence as the service expands it, kept as plain Qt values so that it outlives the
// library's component and time objects.
struct Occurrence
{
    QString summary;
    QDateTime start;
    QDateTime end;
};

// Called by the service's expansion once for each occurrence, with the list to fill passed through
// the untyped data pointer. The summary is read from the component handed in with that occurrence,
// which is how a changed occurrence can show its own title.
gboolean collectOccurrence(ICalComponent *component, ICalTime *start, ICalTime *end, gpointer data, GCancellable *,
                           GError **)
{
    static_cast<QList<Occurrence> *>(data)->append({QString::fromUtf8(i_cal_component_get_summary(component)),
                                                    test::instantOfExpandedTime(start),
                                                    test::instantOfExpandedTime(end)});
    // TRUE asks the expansion to go on; FALSE would end it after this occurrence.
    return TRUE;
}

// The message the invitations are said to have come in. It is the same for each row, so the
// results differ by the calendar text alone.
EmailMessageProjection inviteMessage()
{
    EmailMessageProjection m;
    m.id = u"msg-invites"_s;
    m.accountId = u"acct-1"_s;
    m.providerThreadId = u"thread"_s;
    m.subject = u"Invitation"_s;
    m.provider = MailProvider::outlook;
    return m;
}

// Wraps finished components as an invitation. The components must end with their own line break,
// since END:VCALENDAR is put directly behind them.
QString calendarText(const QString &components)
{
    return u"BEGIN:VCALENDAR\r\nPRODID:-//Sender//EN\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\n"_s + components
        + u"END:VCALENDAR\r\n"_s;
}

// Wraps property lines as one event. The lines must each end with CRLF, the last one included, or
// END:VEVENT would run into the last value.
QString vevent(const QString &lines)
{
    return u"BEGIN:VEVENT\r\nDTSTAMP:20270101T000000Z\r\n"_s + lines + u"END:VEVENT\r\n"_s;
}

/// As a program of the other continent sends it: the zone's rules from 1601.
const QString windowsBerlin =
    u"BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\n"
    "BEGIN:STANDARD\r\nDTSTART:16010101T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"_s;

/// A zone no database names: one hour ahead of UTC, two from the first Sunday of March to the
/// first Sunday of November.
const QString ownZone = u"BEGIN:VTIMEZONE\r\nTZID:Harbour Office Time\r\n"
                        "BEGIN:STANDARD\r\nDTSTART:19701101T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
                        "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\nEND:STANDARD\r\n"
                        "BEGIN:DAYLIGHT\r\nDTSTART:19700301T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
                        "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"_s;

// The instant at which a clock in the zone shows the given time, in UTC so that a failed
// comparison prints both sides alike. 10:00 in New York is 15:00 UTC on 1 March 2027 but 14:00 UTC
// on 15 March, after the clocks changed.
QDateTime inZone(const char *zone, int y, int mo, int d, int h, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone(zone)).toUTC();
}

// The same for a fixed offset in whole hours, for zones that no database can look up: 09:00 at
// offset 2 on 8 March 2027 is 07:00 UTC.
QDateTime inOffset(int offsetHours, int y, int mo, int d, int h)
{
    return QDateTime(QDate(y, mo, d), QTime(h, 0), QTimeZone(offsetHours * 3600)).toUTC();
}

// The numbers from 0 up to but not including count, as text for the lists of a repeat rule. It
// also serves for minutes (60) and, with the leading 0 cut off, for days of the month (29 gives 1
// to 28).
QStringList hoursOfTheDay(int count)
{
    QStringList values;
    for (int i = 0; i < count; ++i)
        values.append(QString::number(i));
    return values;
}

} // namespace

// Lets the column of expected starts travel through QTest's data table as one value.
Q_DECLARE_METATYPE(QList<QDateTime>)

class TstEdsCalendarInvites : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // QTest matches a _data slot to its test by name and runs the test once for each row, so the
    // two names must change together.
    void invitationsAreAddedAsSent_data();
    void invitationsAreAddedAsSent();
    void rulesThatWouldFloodTheServiceAreRefused_data();
    void rulesThatWouldFloodTheServiceAreRefused();
    void longSeriesAreReadInTimeOrRefusedAtOnce_data();
    void longSeriesAreReadInTimeOrRefusedAtOnce();
    void aZoneNothingDefinesIsRefused_data();
    void aZoneNothingDefinesIsRefused();

private:
    ECalClient *client();
    /// The occurrences of the stored series `uid` (with its changed occurrences) from `from` to
    /// `to`, by the service's own expansion.
    QList<Occurrence> expanded(const QString &uid, const QDateTime &from, const QDateTime &to);
    /// The UIDs of the stored objects whose summary holds `summary`.
    QStringList storedTitled(const QString &summary);

    // A reference owned here and dropped in cleanupTestCase.
    ESourceRegistry *m_registry = nullptr;
    // The UID of the scratch calendar's source. It serves both to open the calendar directly and
    // as the calendar ID given to the client under test.
    QString m_work;
    // The test's own connection to the calendar, separate from the store's. It is null until
    // client() has opened it, and owned from then on.
    ECalClient *m_opened = nullptr;
    std::shared_ptr<EdsCalendarStore> m_store;
    std::unique_ptr<EmailCalendarEventKitClient> m_client;
};

// Refuses to go on unless the surroundings are the scratch ones, then makes the calendar and both
// ways into it. A failed check here keeps QTest from running the tests, so nothing is written
// outside the scratch folders.
void TstEdsCalendarInvites::initTestCase()
{
    QVERIFY2(qEnvironmentVariable("XDG_DATA_HOME").startsWith(u"/tmp/halvic-eds."_s),
             "run through tests/support/run-with-eds.sh, never against the user's own calendars");
    QVERIFY2(!qgetenv("TZ").isEmpty(), "CTest runs this once per desktop zone, with TZ set");
    // Qt must have taken up the zone in TZ; otherwise each run would repeat the same desktop zone
    // and prove nothing about the others.
    QCOMPARE(QTimeZone::systemTimeZoneId(), qgetenv("TZ"));
    GError *error = nullptr;
    m_registry = e_source_registry_new_sync(nullptr, &error);
    QVERIFY2(m_registry, error ? error->message : "no registry");
    m_work = test::addLocalCalendar(m_registry, "Work", true);
    QVERIFY(!m_work.isEmpty());
    m_store = std::make_shared<EdsCalendarStore>();
    // An unreachable service is reported here once, instead of as a failure of each row.
    QCOMPARE(m_store->unavailableReason(), std::nullopt);
    m_client = std::make_unique<EmailCalendarEventKitClient>(m_store);
    // Opens the test's own connection early, so that the later calls to client() get the kept one
    // rather than a null pointer.
    QVERIFY(client());
}

void TstEdsCalendarInvites::cleanupTestCase()
{
    // The client goes before the store it was made with, and both go before the library references
    // held by the test itself.
    m_client.reset();
    m_store.reset();
    // Both pointers may still be null, because QTest runs this function even after initTestCase
    // has failed, and g_object_unref does not accept null.
    if (m_opened)
        g_object_unref(m_opened);
    if (m_registry)
        g_object_unref(m_registry);
}

// Opens the calendar at the first call and hands out the same connection afterwards. The caller
// borrows it and must not unref it. After a failure nothing is kept, so the next call tries again.
ECalClient *TstEdsCalendarInvites::client()
{
    if (m_opened)
        return m_opened;
    ESource *source = e_source_registry_ref_source(m_registry, m_work.toUtf8().constData());
    if (!source)
        return nullptr;
    GError *error = nullptr;
    // The value -1 means not to wait for the backend to report itself connected.
    EClient *opened = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error);
    // The registry handed out a reference of its own, which is dropped whether or not the
    // connection succeeded; the client holds the source for itself.
    g_object_unref(source);
    if (!opened) {
        qWarning("cannot open the calendar: %s", error ? error->message : "");
        g_clear_error(&error);
        return nullptr;
    }
    m_opened = E_CAL_CLIENT(opened);
    return m_opened;
}

// Fetches the stored series by its UID and has the service expand it, so that the result rests on
// the service's reading of the rule and not on the code under test. A UID that is not stored gives
// a warning and an empty list, which then fails the comparison with the expected starts.
QList<Occurrence> TstEdsCalendarInvites::expanded(const QString &uid, const QDateTime &from, const QDateTime &to)
{
    QList<Occurrence> found;
    ICalComponent *series = nullptr;
    GError *failure = nullptr;
    // The null recurrence ID asks for the series itself rather than for one of its occurrences.
    if (!e_cal_client_get_object_sync(client(), uid.toUtf8().constData(), nullptr, &series, nullptr, &failure)) {
        qWarning("no series %s: %s", qPrintable(uid), failure ? failure->message : "");
        g_clear_error(&failure);
        return found;
    }
    // The service is asked for a day more on either side, so that occurrences at the edges are
    // certain to be offered. The exact range is cut out below.
    e_cal_client_generate_instances_for_object_sync(client(), series, time_t(from.toSecsSinceEpoch() - 86400),
                                                    time_t(to.toSecsSinceEpoch() + 86400), nullptr, collectOccurrence,
                                                    &found);
    g_object_unref(series);
    // Keeps what overlaps the range, with both edges open: an occurrence that ends exactly at
    // from, or starts exactly at to, is dropped.
    found.removeIf([&](const Occurrence &o) { return !(o.start < to && o.end > from); });
    // The expected lists are in order of start, and the service's order is not relied on, least of
    // all where one occurrence was moved to another day.
    std::sort(found.begin(), found.end(), [](const Occurrence &a, const Occurrence &b) { return a.start < b.start; });
    return found;
}

// Asks the service for objects by a piece of their summary, which finds an invitation even if it
// was stored under another UID. The text goes into the query between quotation marks, so it must
// not contain any itself. A longer title that holds the text matches too.
QStringList TstEdsCalendarInvites::storedTitled(const QString &summary)
{
    // The stored objects themselves, never their expansion.
    GSList *objects = nullptr;
    GError *failure = nullptr;
    const QByteArray query = "(contains? \"summary\" \"" + summary.toUtf8() + "\")";
    if (!e_cal_client_get_object_list_sync(client(), query.constData(), &objects, nullptr, &failure)) {
        qWarning("cannot list the calendar: %s", failure ? failure->message : "");
        g_clear_error(&failure);
    }
    QStringList uids;
    for (GSList *at = objects; at; at = at->next)
        uids.append(QString::fromUtf8(i_cal_component_get_uid(static_cast<ICalComponent *>(at->data))));
    // Frees the list together with the reference it holds on each object. The UIDs were copied
    // into Qt strings before that.
    g_slist_free_full(objects, g_object_unref);
    return uids;
}

// Each row is an invitation, the UID it must keep, and the instants and titles it must produce.
// The rows stay in the calendar once added, so each needs a UID of its own.
void TstEdsCalendarInvites::invitationsAreAddedAsSent_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("ics");
    QTest::addColumn<QList<QDateTime>>("starts");
    /// The title of each occurrence, in order: the series' unless a moved one says otherwise.
    QTest::addColumn<QStringList>("titles");

    // Mondays at 10:00 in New York on 1, 8, 15 and 22 March. The clocks change on the 14th, so the
    // first two start at 15:00 UTC and the last two at 14:00 UTC. Rows add their EXDATE lines
    // behind this text.
    const QString weeklyNewYork = u"UID:exdate-ny\r\nSUMMARY:Review\r\n"
                                  "DTSTART;TZID=America/New_York:20270301T100000\r\n"
                                  "DTEND;TZID=America/New_York:20270301T110000\r\n"
                                  "RRULE:FREQ=WEEKLY;COUNT=4\r\n"_s;
    // The excluded date is the third of the four occurrences. The rule's count is not topped up
    // for it, so three remain.
    QTest::newRow("EXDATE in the series' zone")
        << u"exdate-ny"_s << calendarText(vevent(weeklyNewYork + u"EXDATE;TZID=America/New_York:20270315T100000\r\n"_s))
        << QList<QDateTime>{inZone("America/New_York", 2027, 3, 1, 10), inZone("America/New_York", 2027, 3, 8, 10),
                            inZone("America/New_York", 2027, 3, 22, 10)}
        << QStringList{u"Review"_s, u"Review"_s, u"Review"_s};
    // 15:00 in Berlin on 15 March is 10:00 in New York, whose clocks changed on the 14th.
    QTest::newRow("EXDATE in another zone")
        << u"exdate-berlin"_s
        << calendarText(vevent(QString(weeklyNewYork).replace(u"exdate-ny"_s, u"exdate-berlin"_s)
                               + u"EXDATE;TZID=Europe/Berlin:20270315T150000,20270322T150000\r\n"_s))
        << QList<QDateTime>{inZone("America/New_York", 2027, 3, 1, 10), inZone("America/New_York", 2027, 3, 8, 10)}
        << QStringList{u"Review"_s, u"Review"_s};
    // 16:00 in Berlin on Thursday 8 April is 14:00 UTC, which lies between the rule's two Mondays.
    // The extra date must therefore appear in the middle of the list and keep its own zone's
    // instant.
    QTest::newRow("RDATE in another zone")
        << u"rdate-berlin"_s
        << calendarText(vevent(u"UID:rdate-berlin\r\nSUMMARY:Sync\r\n"
                               "DTSTART;TZID=America/New_York:20270405T100000\r\n"
                               "DTEND;TZID=America/New_York:20270405T103000\r\n"
                               "RRULE:FREQ=WEEKLY;COUNT=2\r\n"
                               "RDATE;TZID=Europe/Berlin:20270408T160000\r\n"_s))
        << QList<QDateTime>{inZone("America/New_York", 2027, 4, 5, 10), inZone("Europe/Berlin", 2027, 4, 8, 16),
                            inZone("America/New_York", 2027, 4, 12, 10)}
        << QStringList{u"Sync"_s, u"Sync"_s, u"Sync"_s};
    // With a count of 1 the rule yields just the first start, so the second occurrence can come
    // from the RDATE alone. Its 12:00 UTC is 14:00 in Berlin; read as a Berlin time it would be
    // two hours early.
    QTest::newRow("RDATE in UTC") << u"rdate-utc"_s
                                  << calendarText(vevent(u"UID:rdate-utc\r\nSUMMARY:Call\r\n"
                                                         "DTSTART;TZID=Europe/Berlin:20270405T090000\r\n"
                                                         "DTEND;TZID=Europe/Berlin:20270405T093000\r\n"
                                                         "RRULE:FREQ=DAILY;COUNT=1\r\nRDATE:20270406T120000Z\r\n"_s))
                                  << QList<QDateTime>{inZone("Europe/Berlin", 2027, 4, 5, 9),
                                                      inZone("UTC", 2027, 4, 6, 12)}
                                  << QStringList{u"Call"_s, u"Call"_s};

    // The series and its changed occurrence are kept as separate blocks, so that the rows below
    // can send them in either order.
    const QString series = vevent(u"UID:moved\r\nSUMMARY:Planning\r\nSEQUENCE:1\r\n"
                                  "DTSTART;TZID=Europe/Berlin:20270301T093000\r\n"
                                  "DTEND;TZID=Europe/Berlin:20270301T103000\r\n"
                                  "RRULE:FREQ=WEEKLY;COUNT=3\r\n"_s);
    // RECURRENCE-ID names the start the rule gives, Monday 8 March at 09:30, while DTSTART holds
    // the new time on Tuesday the 9th. The old start must vanish from the result and not stand
    // beside the new one.
    const QString moved = vevent(u"UID:moved\r\nSUMMARY:Planning (moved)\r\nSEQUENCE:1\r\n"
                                 "RECURRENCE-ID;TZID=Europe/Berlin:20270308T093000\r\n"
                                 "DTSTART;TZID=Europe/Berlin:20270309T140000\r\n"
                                 "DTEND;TZID=Europe/Berlin:20270309T150000\r\n"_s);
    const QList<QDateTime> movedStarts{inZone("Europe/Berlin", 2027, 3, 1, 9, 30),
                                       inZone("Europe/Berlin", 2027, 3, 9, 14),
                                       inZone("Europe/Berlin", 2027, 3, 15, 9, 30)};
    const QStringList movedTitles{u"Planning"_s, u"Planning (moved)"_s, u"Planning"_s};
    QTest::newRow("series, then a moved occurrence")
        << u"moved"_s << calendarText(series + moved) << movedStarts << movedTitles;
    // The replacement reaches the UID of both blocks, so they still belong together but do not
    // meet the series that the row before left in the calendar.
    QTest::newRow("a moved occurrence, then the series")
        << u"moved-first"_s << calendarText(moved + series).replace(u"UID:moved"_s, u"UID:moved-first"_s) << movedStarts
        << movedTitles;

    // Monday 09:00 in Berlin: from 14 to 28 March only America has moved its clocks.
    QList<QDateTime> mondays;
    // The first four Mondays are at 08:00 UTC and the 29th is at 07:00 UTC, the day after Berlin's
    // change. A zone taken for a fixed offset would miss the last one.
    for (int day : {1, 8, 15, 22, 29})
        mondays.append(inZone("Europe/Berlin", 2027, 3, day, 9));
    const QStringList standups(5, u"Standup"_s);
    // Holds no UID, because two rows use it and each puts its own in front.
    const QString windowsWeekly = u"SUMMARY:Standup\r\n"
                                  "DTSTART;TZID=W. Europe Standard Time:20270301T090000\r\n"
                                  "DTEND;TZID=W. Europe Standard Time:20270301T091500\r\n"
                                  "RRULE:FREQ=WEEKLY;COUNT=5\r\n"_s;
    QTest::newRow("Windows zone with its VTIMEZONE")
        << u"windows-with"_s << calendarText(windowsBerlin + vevent(u"UID:windows-with\r\n"_s + windowsWeekly))
        << mondays << standups;
    // The zone's name is all there is to go by here, and it must lead to the same instants as the
    // row that brings the rules along.
    QTest::newRow("Windows zone without a VTIMEZONE")
        << u"windows-without"_s << calendarText(vevent(u"UID:windows-without\r\n"_s + windowsWeekly)) << mondays
        << standups;
    // The sender's own rules: the summer offset from 7 March, a week after Berlin's would start.
    QTest::newRow("a zone only its VTIMEZONE defines")
        << u"own-zone"_s
        << calendarText(ownZone
                        + vevent(u"UID:own-zone\r\nSUMMARY:Harbour\r\n"
                                 "DTSTART;TZID=Harbour Office Time:20270301T090000\r\n"
                                 "DTEND;TZID=Harbour Office Time:20270301T100000\r\n"
                                 "RRULE:FREQ=WEEKLY;COUNT=3\r\n"_s))
        << QList<QDateTime>{inOffset(1, 2027, 3, 1, 9), inOffset(2, 2027, 3, 8, 9), inOffset(2, 2027, 3, 15, 9)}
        << QStringList(3, u"Harbour"_s);

    // Older, generic and Etc names of the zone database, without a VTIMEZONE: each lands at the
    // sender's instant, checked against the zone of the current name (or the fixed offset) the
    // name stands for. Mondays 09:00 from 8 to 29 March, across America's change on the 14th and
    // Europe's on the 28th.
    const std::pair<const char *, const char *> names[] = {
        {"US/Eastern", "America/New_York"},
        {"US/Pacific", "America/Los_Angeles"},
        {"Asia/Calcutta", "Asia/Kolkata"},
        {"Asia/Saigon", "Asia/Ho_Chi_Minh"},
        {"Asia/Katmandu", "Asia/Kathmandu"},
        {"Europe/Kiev", "Europe/Kyiv"},
        {"Europe/Belfast", "Europe/London"},
        {"America/Indianapolis", "America/Indiana/Indianapolis"},
        {"America/Buenos_Aires", "America/Argentina/Buenos_Aires"},
        {"Australia/ACT", "Australia/Sydney"},
        {"Canada/Newfoundland", "America/St_Johns"},
        {"Brazil/East", "America/Sao_Paulo"},
        {"Japan", "Asia/Tokyo"},
        {"Singapore", "Asia/Singapore"},
        {"EST5EDT", "America/New_York"},
        {"CET", "Europe/Brussels"},
        {"GMT", "UTC"},
        {"Zulu", "UTC"},
        {"Etc/GMT", "UTC"},
        {"Etc/UTC", "UTC"},
        {"Etc/GMT+5", "UTC-05:00"},
        {"Etc/GMT-3", "UTC+03:00"},
        {"Etc/GMT-14", "UTC+14:00"},
    };
    for (const auto &[name, current] : names) {
        // The Etc names count their sign the other way round: Etc/GMT+5 is five hours behind UTC,
        // so 09:00 there is 14:00 UTC. The table therefore pairs it with UTC-05:00.
        const QTimeZone zone(current);
        // A zone database without the current name could not give the expected starts, so the
        // table stops here and says which name was missing.
        QVERIFY2(zone.isValid(), current);
        // Makes a plain UID of the name, for example alias-Etc-GMTp5 for Etc/GMT+5.
        const QString id = u"alias-"_s + QString::fromLatin1(name).replace(u'/', u'-').replace(u'+', u'p');
        QList<QDateTime> starts;
        // For US/Eastern this gives 14:00 UTC on the 8th and 13:00 UTC on the other three days.
        // For CET the first three are at 08:00 UTC and the 29th is at 07:00 UTC.
        for (const int day : {8, 15, 22, 29})
            starts.append(QDateTime(QDate(2027, 3, day), QTime(9, 0), zone).toUTC());
        QTest::addRow("the database's name %s without a VTIMEZONE", name)
            << id
            << calendarText(vevent(u"UID:"_s + id + u"\r\nSUMMARY:Alias\r\nDTSTART;TZID="_s + QString::fromLatin1(name)
                                   + u":20270308T090000\r\nDTEND;TZID="_s + QString::fromLatin1(name)
                                   + u":20270308T093000\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"_s))
            << starts << QStringList(4, u"Alias"_s);
    }
}

// Parses the text, adds the invitation through the client, and then reads the result twice: by the
// service's expansion and through the client. Both must give the row's starts, so a mistake made
// alike in writing and reading cannot hide.
void TstEdsCalendarInvites::invitationsAreAddedAsSent()
{
    QFETCH(QString, uid);
    QFETCH(QString, ics);
    QFETCH(QList<QDateTime>, starts);
    QFETCH(QStringList, titles);

    const EmailCalendarPendingInvite invite =
        EmailCalendarInviteParser().invitation(ics, inviteMessage(), u"thread"_s, std::nullopt);
    QCOMPARE(invite.uid, uid);
    const EmailCalendarEvent added = m_client->addInvite(invite, m_work);
    // The stored UID is the key for both readings below, so it must be there before it is
    // dereferenced.
    QVERIFY(added.iCalUID);
    // February to the end of May 2027 encloses the starts of all the rows with room on both sides,
    // so a surplus or misplaced occurrence nearby is seen as well.
    const QDateTime from = QDateTime(QDate(2027, 2, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime to = QDateTime(QDate(2027, 6, 1), QTime(0, 0), QTimeZone::utc());
    const QList<Occurrence> service = expanded(*added.iCalUID, from, to);
    QList<QDateTime> serviceStarts;
    QStringList serviceTitles;
    for (const Occurrence &occurrence : service) {
        serviceStarts.append(occurrence.start);
        serviceTitles.append(occurrence.summary);
    }
    // The whole lists are compared: an occurrence too many, one missing and one at the wrong
    // instant all fail here.
    QCOMPARE(serviceStarts, starts);
    QCOMPARE(serviceTitles, titles);

    // The calendar screen reads the same occurrences.
    QList<QDateTime> read;
    for (const EmailCalendarEvent &event :
         m_client->events(Date::fromDateTime(from), Date::fromDateTime(to), {m_work})) {
        // The calendar still holds the series of earlier rows, and many of them fall on the same
        // days.
        if (event.iCalUID == added.iCalUID)
            read.append(event.startDate.toDateTime().toUTC());
    }
    // The list was not sorted here, so this also requires the client to return the occurrences in
    // order of start.
    QCOMPARE(read, starts);
}

void TstEdsCalendarInvites::rulesThatWouldFloodTheServiceAreRefused_data()
{
    QTest::addColumn<QString>("rule");
    const QString hours = hoursOfTheDay(24).join(u',');
    const QString minutes = hoursOfTheDay(60).join(u',');
    // 24 hours by 60 minutes by 60 seconds make 86,400 occurrences a day from a rule that calls
    // itself daily.
    QTest::newRow("one a second") << u"FREQ=DAILY;BYHOUR="_s + hours + u";BYMINUTE="_s + minutes + u";BYSECOND="_s
            + minutes;
    QTest::newRow("one a minute") << u"FREQ=DAILY;BYHOUR="_s + hours + u";BYMINUTE="_s + minutes;
    // Just two occurrences a week, at 09:00 and 09:30 on Mondays. It is refused for having more
    // than one time of day, not for its number.
    QTest::newRow("two an hour") << u"FREQ=WEEKLY;BYDAY=MO;BYHOUR=9;BYMINUTE=0,30"_s;
    QTest::newRow("every hour of the day") << u"FREQ=DAILY;BYHOUR="_s + hours;
    // Every 24 hours is about as sparse as a daily repeat, yet it must be refused too: the hourly
    // frequency itself is not accepted.
    QTest::newRow("every day by the hour") << u"FREQ=HOURLY;INTERVAL=24"_s;
    QTest::newRow("every minute") << u"FREQ=MINUTELY"_s;
    // An interval does not help either: every 30 seconds is still 2,880 occurrences a day.
    QTest::newRow("every second") << u"FREQ=SECONDLY;INTERVAL=30"_s;
}

// Sends a rule through the parser and the client, and requires a refusal with nothing stored.
void TstEdsCalendarInvites::rulesThatWouldFloodTheServiceAreRefused()
{
    QFETCH(QString, rule);
    const QString uid = u"flood-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    const QString summary = u"Flood "_s + QString::fromLatin1(QTest::currentDataTag());
    // The event lasts one second, so that even the rule with an occurrence each second has none
    // that overlap.
    const QString ics = calendarText(vevent(u"UID:"_s + uid + u"\r\nSUMMARY:"_s + summary
                                            + u"\r\n"
                                              "DTSTART;TZID=Europe/Berlin:20270301T000000\r\n"
                                              "DTEND;TZID=Europe/Berlin:20270301T000001\r\n"
                                              "RRULE:"_s
                                            + rule + u"\r\n"_s));
    // Either the parser or the client may refuse, so both calls are in the try block and the
    // message is kept for the checks below.
    std::optional<QString> refusal;
    try {
        const EmailCalendarPendingInvite invite =
            EmailCalendarInviteParser().invitation(ics, inviteMessage(), u"thread"_s, std::nullopt);
        m_client->addInvite(invite, m_work);
    } catch (const UserFacingError &error) {
        refusal = error.displayMessage();
    }
    // Never expanded here: the service would spin on it. Nothing is left behind either way.
    const QStringList written = storedTitled(summary);
    // Whatever was stored is removed before the first check, because a failing QVERIFY leaves the
    // function at once and the series would stay for the later tests to read.
    for (const QString &stored : written) {
        GError *error = nullptr;
        e_cal_client_remove_object_sync(client(), stored.toUtf8().constData(), nullptr, E_CAL_OBJ_MOD_ALL,
                                        E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
        g_clear_error(&error);
    }
    QVERIFY2(written.isEmpty(), "the invitation was written");
    QVERIFY(refusal);
    // Compares the end of the message alone, leaving the wording before it free to differ from
    // rule to rule.
    QVERIFY2(refusal->endsWith(u"Only repeats by the day, week, month or year, at one time of day, are added to the "
                               "calendar; it was not added."_s),
             qPrintable(*refusal));
}

namespace {

/// `count` times from `first` on, `step` apart, as RDATE or EXDATE values: local times of
/// Berlin, or UTC.
QString timeList(int count, const QDateTime &first, qint64 step, bool zoned)
{
    // From noon on 2 March 2027 in Berlin with steps of seven hours, the zoned values begin
    // 20270302T120000, 20270302T190000, 20270303T020000. The UTC form of the first is
    // 20270302T110000Z. Zoned values carry no zone themselves, so the property needs a TZID.
    QStringList values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QDateTime at = first.addSecs(qint64(i) * step);
        values.append(zoned ? at.toTimeZone(QTimeZone("Europe/Berlin")).toString(u"yyyyMMdd'T'HHmmss"_s)
                            : at.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"_s));
    }
    return values.join(u',');
}

/// The series' first `count` daily occurrences, each an hour later, as the sender's own blocks.
QString movedBlocks(const QString &uid, int count)
{
    QString blocks;
    for (int i = 0; i < count; ++i) {
        const QDateTime day = inZone("Europe/Berlin", 2027, 3, 1, 9).addDays(i);
        const auto stamp = [](const QDateTime &at) { return at.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"_s); };
        // The times are written in UTC, so the blocks need no TZID. For the first one
        // RECURRENCE-ID is 20270301T080000Z and the new time runs from 09:00 to 10:00 UTC.
        blocks += vevent(u"UID:"_s + uid + u"\r\nRECURRENCE-ID:"_s + stamp(day) + u"\r\nDTSTART:"_s
                         + stamp(day.addSecs(3600)) + u"\r\nDTEND:"_s + stamp(day.addSecs(7200)) + u"\r\n"_s);
    }
    return blocks;
}

} // namespace

void TstEdsCalendarInvites::longSeriesAreReadInTimeOrRefusedAtOnce_data()
{
    /// The series' first day, at 09:00 in Berlin.
    QTest::addColumn<QString>("firstDay");
    // The property lines that follow DTEND inside the series' own block.
    QTest::addColumn<QString>("series");
    /// The rest of the text after the series' block.
    QTest::addColumn<QString>("after");
    /// A pattern of the whole refusal; empty when the invitation is added.
    QTest::addColumn<QString>("refusal");
    /// A second week to read, late in the series; none when the first tells all.
    QTest::addColumn<QDate>("lateWeek");
    // Extra dates start here and go on in steps of seven hours. They miss the series' own Mondays
    // at 09:00: 8 March is 141 hours on, which is no multiple of 7, and a week adds 168 hours,
    // which is.
    const QDateTime second = inZone("Europe/Berlin", 2027, 3, 2, 12);
    const auto extra = [&](int count, bool zoned) -> QString {
        return u"RRULE:FREQ=WEEKLY;COUNT=3\r\nRDATE"_s + (zoned ? u";TZID=Europe/Berlin:"_s : u":"_s)
            + timeList(count, second, 7 * 3600, zoned) + u"\r\n"_s;
    };
    // The refusal column is a pattern, so a literal sentence has to be escaped or its full stop
    // would match any character.
    const auto listed = [](const QString &count) {
        return QRegularExpression::escape(u"This invitation lists "_s + count
                                          + u" dates of its series, and a series with more than 1,000 listed dates is "
                                            "not added to the calendar."_s);
    };
    QTest::newRow("1,000 extra dates in the sender's zone, the most")
        << u"20270301"_s << extra(1000, true) << QString() << QString() << QDate();
    // Past the bound the dates are not read: one repeated value builds the long lists quickly.
    const auto repeated = [](int count) -> QString {
        // Each repetition ends with a comma, and the last one is cut off so that the list does not
        // end in an empty value.
        return u"RRULE:FREQ=WEEKLY;COUNT=3\r\nRDATE:"_s + u"20270302T120000Z,"_s.repeated(count).chopped(1) + u"\r\n"_s;
    };
    // All 10,000 values are the same instant, so the bound has to count the dates as listed and
    // not the distinct ones.
    QTest::newRow("10,000 extra dates") << u"20270301"_s << repeated(10000) << QString() << listed(u"10,000"_s)
                                        << QDate();
    // At 17 characters a value this is a line of about 2.5 million characters, and the refusal
    // still has to come within the test's limit of one second.
    QTest::newRow("150,000 extra dates") << u"20270301"_s << repeated(150000) << QString() << listed(u"150,000"_s)
                                         << QDate();
    // 501 excluded dates, which with 500 extra ones make 1,001. Neither list passes the bound
    // alone, so the row shows that the two are added up.
    const QString leftOut =
        u"EXDATE:"_s + timeList(501, inZone("Europe/Berlin", 2027, 3, 8, 9), 86400, false) + u"\r\n"_s;
    QTest::newRow("1,001 dates, left out and extra")
        << u"20270301"_s << extra(500, false) + leftOut << QString() << listed(u"1,001"_s) << QDate();
    // UIDOFROW stands in for the UID, which the test derives from the row's name and puts in
    // afterwards. The count of 51 is one more than the changed occurrences.
    QTest::newRow("50 changed occurrences, the most") << u"20270301"_s << u"RRULE:FREQ=DAILY;COUNT=51\r\n"_s
                                                      << movedBlocks(u"UIDOFROW"_s, 50) << QString() << QDate();
    QTest::newRow("51 changed occurrences")
        << u"20270301"_s << u"RRULE:FREQ=DAILY;COUNT=52\r\n"_s << movedBlocks(u"UIDOFROW"_s, 51)
        << QRegularExpression::escape(u"This invitation changes 51 occurrences of its series, and a series with more "
                                      "than 50 changed occurrences is not added to the calendar."_s)
        << QDate();
    // The last of 10,000 daily occurrences is on 17 July 2054.
    QTest::newRow("a count of 10,000, the most")
        << u"20270301"_s << u"RRULE:FREQ=DAILY;COUNT=10000\r\n"_s << QString() << QString() << QDate(2054, 7, 13);
    // The 0 is dropped, as it is no day of the month. Days 1 to 28 exist in every month, so none
    // is skipped.
    const QString days = hoursOfTheDay(29).mid(1).join(u',');
    // 28 days in each of 12 months are 336 occurrences a year, so a million of them would take
    // more than 2,900 years.
    QTest::newRow("a count of 1,000,000")
        << u"20270301"_s << u"RRULE:FREQ=YEARLY;BYMONTHDAY="_s + days + u";COUNT=1000000\r\n"_s << QString()
        << QRegularExpression::escape(u"This invitation repeats 1,000,000 times, and a repeat with a count over "
                                      "10,000 is not added to the calendar."_s)
        << QDate();
    // This rule breaks two limits, the several times of a day and the count. The expected message
    // settles which of them is reported.
    QTest::newRow("a count of 1,000,000 at every hour of 28 days")
        << u"20270301"_s
        << u"RRULE:FREQ=YEARLY;BYMONTHDAY="_s + days + u";BYHOUR="_s + hoursOfTheDay(24).join(u',')
            + u";COUNT=1000000\r\n"_s
        << QString()
        << QRegularExpression::escape(u"This invitation repeats at several times of a day. Only repeats by the day, "
                                      "week, month or year, at one time of day, are added to the calendar; it was "
                                      "not added."_s)
        << QDate();
    // Every read of a day from today on would go through the occurrences since 1900 first.
    QTest::newRow("a daily repeat since 1900")
        << u"19000301"_s << u"RRULE:FREQ=DAILY\r\n"_s << QString()
        << u"This invitation repeats up to [0-9,]+ times before today, and a repeat with more than 10,000 "
           "occurrences before today is not added to the calendar\\."_s
        << QDate();
}

// Adds the row's series beside an ordinary event, measuring how long that takes. A refused row
// must be refused within a second and leave nothing stored; an accepted one must then show up when
// its weeks are read.
void TstEdsCalendarInvites::longSeriesAreReadInTimeOrRefusedAtOnce()
{
    QFETCH(QString, firstDay);
    QFETCH(QString, series);
    QFETCH(QString, after);
    QFETCH(QString, refusal);
    QFETCH(QDate, lateWeek);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    // A hash of the row's name gives a short UID without the commas and spaces that the names
    // contain.
    const QString uid = u"long-"_s + QString::number(qHash(tag));
    const QString summary = u"Long "_s + tag;
    const QString ics = calendarText(
        vevent(u"UID:"_s + uid + u"\r\nSUMMARY:"_s + summary + u"\r\nDTSTART;TZID=Europe/Berlin:"_s + firstDay
               + u"T090000\r\nDTEND;TZID=Europe/Berlin:"_s + firstDay + u"T100000\r\n"_s + series)
        + QString(after).replace(u"UIDOFROW"_s, uid));
    // Another event of the same calendar in the same week: a read that runs out of time shows
    // neither.
    EmailCalendarEventDraft draft;
    // Wednesday 3 March, 15:00 to 16:00 in Berlin, inside the first week that is read below. It is
    // saved before the timer starts, so it does not count towards the time of the invitation.
    draft.title = u"Beside "_s + tag;
    draft.calendarID = m_work;
    draft.startDate = Date::fromDateTime(inZone("Europe/Berlin", 2027, 3, 3, 15));
    draft.endDate = draft.startDate.addingSeconds(3600);
    EmailCalendarEvent beside;
    try {
        beside = m_client->save(draft);
    } catch (const UserFacingError &error) {
        QFAIL(qPrintable(error.displayMessage()));
    }
    // A guard, because the checks below return from the function when they fail, and the event
    // must go on those paths too.
    const auto removeBeside = qScopeGuard([&] {
        try {
            m_client->deleteEvent(beside.id, SystemCalendarSpan::thisEvent);
        } catch (const UserFacingError &error) {
            qWarning("the event beside stays: %s", qPrintable(error.displayMessage()));
        }
    });

    QElapsedTimer timer;
    timer.start();
    std::optional<QString> refused;
    std::optional<EmailCalendarEvent> added;
    try {
        const EmailCalendarPendingInvite invite =
            EmailCalendarInviteParser().invitation(ics.toUtf8(), inviteMessage(), u"thread"_s, std::nullopt);
        added = m_client->addInvite(invite, m_work);
    } catch (const UserFacingError &error) {
        refused = error.displayMessage();
    }
    // Covers parsing as well as adding, since either may have to deal with the long text.
    const qint64 addTime = timer.elapsed();
    // Looks at the outcome when the function ends. It does nothing for a refused invitation and
    // otherwise removes the whole series, so that a long one does not slow the reads of later
    // rows.
    const auto removeAdded = qScopeGuard([&] {
        if (!added || !added->iCalUID)
            return;
        GError *error = nullptr;
        e_cal_client_remove_object_sync(client(), added->iCalUID->toUtf8().constData(), nullptr, E_CAL_OBJ_MOD_ALL,
                                        E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
        g_clear_error(&error);
    });
    if (!refusal.isEmpty()) {
        QVERIFY2(refused, qPrintable(u"the invitation was added in %1 ms"_s.arg(addTime)));
        qInfo("refused in %lld ms", addTime);
        // Anchored, so that the pattern must cover the entire message and not just occur in it.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(refusal)).match(*refused).hasMatch(),
                 qPrintable(*refused));
        QVERIFY2(addTime < 1000, qPrintable(u"refused after %1 ms"_s.arg(addTime)));
        QVERIFY2(storedTitled(summary).isEmpty(), "the refused invitation was written");
        return;
    }
    QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
    QVERIFY(added && added->iCalUID);
    // Read as the calendar screen reads: every calendar in one call, within the store's limit.
    for (const QDate week : {QDate(2027, 3, 1), lateWeek}) {
        if (week.isNull())
            continue;
        timer.restart();
        const Date from = Date::fromDateTime(QDateTime(week, QTime(0, 0), QTimeZone::utc()));
        // The empty list of calendar IDs asks for every calendar, and the range is seven days from
        // midnight UTC.
        const QList<EmailCalendarEvent> read = m_client->events(from, from.addingSeconds(7 * 86400), {});
        const qint64 readTime = timer.elapsed();
        const auto shown = [&](const QString &title) {
            return std::count_if(read.cbegin(), read.cend(),
                                 [&](const EmailCalendarEvent &event) { return event.title.startsWith(title); });
        };
        // One occurrence is enough: the number in a week differs widely between the rows, and what
        // matters is that the read brought the series at all.
        QVERIFY2(shown(summary) > 0, qPrintable(u"no occurrence in the week of %1"_s.arg(week.toString(Qt::ISODate))));
        // The event beside it lies in this week alone, so it is not looked for in the late one.
        if (week == QDate(2027, 3, 1))
            QCOMPARE(shown(draft.title), 1);
        qInfo("added in %lld ms, the week of %s read in %lld ms", addTime, qPrintable(week.toString(Qt::ISODate)),
              readTime);
    }
}

void TstEdsCalendarInvites::aZoneNothingDefinesIsRefused_data()
{
    QTest::addColumn<QString>("tzid");
    QTest::addColumn<QString>("zones");
    QTest::newRow("a name no database holds") << u"Mars/Olympus_Mons"_s << QString();
    // The text does define a zone, but as Harbour Office Time. A similar name must not be taken
    // for a match.
    QTest::newRow("a name only another VTIMEZONE of the text defines") << u"Harbour Time"_s << ownZone;
    // The database's file of the desktop's own zone is no zone's name.
    QTest::newRow("the desktop's zone file") << u"localtime"_s << QString();
    // A name that climbs out of the zone folder must be refused like an unknown one, not followed
    // to a file.
    QTest::newRow("a path out of the database") << u"../../../../etc/localtime"_s << QString();
}

// Sends an event whose zone cannot be resolved. It must be refused with the name in the message,
// as a time silently taken in the desktop's zone would be wrong for the reader.
void TstEdsCalendarInvites::aZoneNothingDefinesIsRefused()
{
    QFETCH(QString, tzid);
    QFETCH(QString, zones);
    const QString summary = u"Undefined "_s + QString::fromLatin1(QTest::currentDataTag());
    const QString ics =
        calendarText(zones
                     + vevent(u"UID:undefined-zone\r\nSUMMARY:"_s + summary + u"\r\nDTSTART;TZID="_s + tzid
                              + u":20270322T090000\r\nDTEND;TZID="_s + tzid + u":20270322T100000\r\n"_s));
    std::optional<QString> refusal;
    try {
        const EmailCalendarPendingInvite invite =
            EmailCalendarInviteParser().invitation(ics, inviteMessage(), u"thread"_s, std::nullopt);
        // Parsing alone may succeed, but the result must then carry no zone, neither the unknown
        // name nor a replacement.
        QCOMPARE(invite.timeZoneID, std::nullopt);
        m_client->addInvite(invite, m_work);
    } catch (const UserFacingError &error) {
        refusal = error.displayMessage();
    }
    const QStringList written = storedTitled(summary);
    // As with the refused rules, leftovers go before the checks. The rows here share one UID, so a
    // stored event could also disturb the next row.
    for (const QString &stored : written) {
        GError *error = nullptr;
        e_cal_client_remove_object_sync(client(), stored.toUtf8().constData(), nullptr, E_CAL_OBJ_MOD_ALL,
                                        E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
        g_clear_error(&error);
    }
    QVERIFY2(written.isEmpty(), "the invitation was written on the desktop's clock");
    QVERIFY(refusal);
    // The name has to appear in quotation marks exactly as the sender wrote it, so that the user
    // can tell which zone was not understood.
    QVERIFY2(refusal->contains(u'"' + tzid + u'"'), qPrintable(*refusal));
}

QTEST_GUILESS_MAIN(TstEdsCalendarInvites)
#include "tst_EdsCalendarInvites.moc"
