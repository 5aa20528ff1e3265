// Runs against Evolution Data Server in a private D-Bus session with scratch folders
// (tests/support/run-with-eds.sh), once for each desktop zone: CTest sets TZ for this process and
// so for the calendar service the session starts. What is written is read back through the
// service's own expansion of occurrences, and through the grid's layout in a chosen zone that
// differs from the desktop's.

#include "core/calendar-ui/EmailCalendarLayout.h"
#include "core/calendar/EmailCalendarEventKitClient.h"
#include "core/calendar/EmailCalendarInviteParser.h"

#include "calendar/EdsCalendarStore.h"

#include "EdsTestCalendars.h"

#include <QtCore/QTimeZone>
#include <QtTest/QTest>

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

/// The zone the layout rows are drawn in: never the desktop's.
QByteArray chosenZoneFor(const QByteArray &desktop)
{
    // Each pair lies many hours apart, so an event often falls on another date in the chosen zone.
    // 09:00 in Berlin on 1 March 2027 is 21:00 in Auckland, while 17:00 in New York is already the
    // next morning in Tokyo.
    if (desktop == "Europe/Berlin")
        return "Pacific/Auckland";
    if (desktop == "America/New_York")
        return "Asia/Tokyo";
    if (desktop == "Asia/Tokyo")
        return "America/Los_Angeles";
    if (desktop == "Pacific/Auckland")
        return "America/New_York";
    // Serves every desktop zone not named above, UTC among them. Berlin itself was answered in the
    // first case, so the result still differs from the desktop's zone.
    return "Europe/Berlin";
}

/// One occurrence as the service expands it.
struct Instance
{
    QString uid;
    QString summary;
    /// Timed: the instant; whole day: midnight UTC of the date.
    QDateTime start;
    // Exclusive: a whole day of 4 July ends at midnight UTC of 5 July.
    QDateTime end;
    bool isDate = false;
    // Empty when the service gives the start without a zone; the comparison in
    // repeatsFollowTheirZonesClock() then reads it as UTC.
    std::optional<QString> startZone;
};

// Callback for both kinds of expansion used here. `data` must point to a QList<Instance>; the
// expansion calls are synchronous, so the caller's local list outlives every call.
gboolean collect(ICalComponent *component, ICalTime *start, ICalTime *end, gpointer data, GCancellable *, GError **)
{
    Instance instance;
    instance.uid = QString::fromUtf8(i_cal_component_get_uid(component));
    instance.summary = QString::fromUtf8(i_cal_component_get_summary(component));
    instance.start = test::instantOfExpandedTime(start);
    instance.end = test::instantOfExpandedTime(end);
    instance.isDate = i_cal_time_is_date(start);
    if (ICalTimezone *zone = i_cal_time_get_timezone(start))
        instance.startZone = QString::fromUtf8(i_cal_timezone_get_tzid(zone));
    static_cast<QList<Instance> *>(data)->append(instance);
    // TRUE asks for the next occurrence; FALSE would end the expansion after this one.
    return TRUE;
}

// The mail that each test invitation is said to have come in. Its providerThreadId is the same
// "thread" that the tests pass to the parser as their thread argument, so change both together.
EmailMessageProjection message()
{
    EmailMessageProjection m;
    m.id = u"msg-zones"_s;
    m.accountId = u"acct-1"_s;
    m.providerThreadId = u"thread"_s;
    m.subject = u"Invitation"_s;
    m.provider = MailProvider::gmail;
    return m;
}

// Wraps the given properties in a one-event REQUEST. `lines` must end in CRLF, since END:VEVENT
// follows it directly; without that the last property and END would run into one line.
QString invitation(const QString &uid, const QString &summary, const QString &lines)
{
    return u"BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:"_s + uid + u"\r\nSUMMARY:"_s + summary
        + u"\r\n"_s + lines + u"END:VEVENT\r\nEND:VCALENDAR\r\n"_s;
}

// An instant given by a wall clock in a named zone: 14:00 in Berlin on 16 March 2027 is 13:00 UTC,
// as summer time starts there only on 28 March.
QDateTime at(const QByteArray &zone, int y, int mo, int d, int h, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone(zone));
}

} // namespace

// Events are written through m_client, or directly through client() where the test needs a form
// the app does not write. They stay in the calendars from one test row to the next, so each row
// needs a title of its own: the checks pick out their event by title.
class TstEdsCalendarZones : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void repeatsFollowTheirZonesClock_data();
    void repeatsFollowTheirZonesClock();
    void wholeDaysStayTheirDates_data();
    void wholeDaysStayTheirDates();
    void aZonedMovedOccurrenceShowsOnce();
    void aReadOnlyCalendarKeepsItsEventsThroughMoveAndDelete();

private:
    /// The occurrences of a calendar from `from` to `to`, by the service's own expansion (asked
    /// for a day more on each side, as it drops zoned events near narrow windows, then trimmed).
    QList<Instance> serviceInstances(const QString &calendarId, const QDateTime &from, const QDateTime &to);
    // Returns a connection of the test's own, apart from the store under test. It is opened once
    // per calendar and stays owned by m_clients, so callers must not unref it. Null when the
    // calendar is unknown or cannot be opened.
    ECalClient *client(const QString &calendarId);
    /// The days of `first`…`first + count` on which the grid, in the chosen zone, shows an event
    /// titled `title`, from the client's events of those days.
    QList<QDate> laidOutDays(const QString &title, QDate first, int count);

    // The value of TZ, which initTestCase() checks against the zone Qt has taken as the system's.
    QByteArray m_desktop;
    // The zone the grid is laid out in and the expected days are worked out in; it differs from
    // m_desktop.
    QTimeZone m_chosen;
    ESourceRegistry *m_registry = nullptr;
    // Id of the writable calendar that takes the events of all tests but the read-only one.
    QString m_work;
    // Id of the calendar marked read-only.
    QString m_archive;
    // Open connections by calendar id, one reference each, released in cleanupTestCase().
    QHash<QString, ECalClient *> m_clients;
    std::shared_ptr<EdsCalendarStore> m_store;
    std::unique_ptr<EmailCalendarEventKitClient> m_client;
};

void TstEdsCalendarZones::initTestCase()
{
    // Must stay ahead of everything else: the steps below add calendars to whichever data folder
    // the session uses, and a failed check returns before any of them runs.
    QVERIFY2(qEnvironmentVariable("XDG_DATA_HOME").startsWith(u"/tmp/halvic-eds."_s),
             "run through tests/support/run-with-eds.sh, never against the user's own calendars");
    m_desktop = qgetenv("TZ");
    QVERIFY2(!m_desktop.isEmpty(), "CTest runs this once per desktop zone, with TZ set");
    // A date and time built without a zone uses Qt's system zone, and the editor's weekly draft
    // relies on that. If Qt had not taken over TZ, that draft would be written on another clock
    // than the one checked.
    QCOMPARE(QTimeZone::systemTimeZoneId(), m_desktop);
    m_chosen = QTimeZone(chosenZoneFor(m_desktop));
    // With equal zones, a layout that wrongly used the desktop's zone would still pass.
    QVERIFY(m_chosen.isValid() && m_chosen.id() != m_desktop);
    GError *error = nullptr;
    m_registry = e_source_registry_new_sync(nullptr, &error);
    QVERIFY2(m_registry, error ? error->message : "no registry");
    m_work = test::addLocalCalendar(m_registry, "Work", true);
    m_archive = test::addLocalCalendar(m_registry, "Archive", false);
    QVERIFY(!m_work.isEmpty() && !m_archive.isEmpty());
    m_store = std::make_shared<EdsCalendarStore>();
    QCOMPARE(m_store->unavailableReason(), std::nullopt);
    m_client = std::make_unique<EmailCalendarEventKitClient>(m_store);
}

void TstEdsCalendarZones::cleanupTestCase()
{
    // The client shares ownership of the store, so the store can only go away once the client has
    // let go of its share.
    m_client.reset();
    m_store.reset();
    for (ECalClient *opened : std::as_const(m_clients))
        g_object_unref(opened);
    // Still null when setup stopped before the registry was reached.
    if (m_registry)
        g_object_unref(m_registry);
}

ECalClient *TstEdsCalendarZones::client(const QString &calendarId)
{
    if (ECalClient *opened = m_clients.value(calendarId))
        return opened;
    // Gives a reference of our own, which is dropped once the connection attempt is over, whether
    // it worked or not.
    ESource *source = e_source_registry_ref_source(m_registry, calendarId.toUtf8().constData());
    if (!source)
        return nullptr;
    GError *error = nullptr;
    // The value -1 means not waiting for the backend to report itself connected.
    EClient *opened = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error);
    g_object_unref(source);
    if (!opened) {
        qWarning("cannot open %s: %s", qPrintable(calendarId), error ? error->message : "");
        g_clear_error(&error);
        return nullptr;
    }
    // The map takes over the reference that the connect call returned; the pointer handed to the
    // caller is borrowed from it.
    m_clients.insert(calendarId, E_CAL_CLIENT(opened));
    return E_CAL_CLIENT(opened);
}

QList<Instance> TstEdsCalendarZones::serviceInstances(const QString &calendarId, const QDateTime &from,
                                                      const QDateTime &to)
{
    QList<Instance> found;
    ECalClient *opened = client(calendarId);
    if (!opened)
        return found;
    // The window is widened by 86400 seconds, one day, on both sides; the extra occurrences are
    // taken out again below.
    e_cal_client_generate_instances_sync(opened, time_t(from.toSecsSinceEpoch() - 86400),
                                         time_t(to.toSecsSinceEpoch() + 86400), nullptr, collect, &found);
    // Keeps what overlaps the half-open range from `from` to `to`. An event from 10:00 to 11:00 is
    // left out of a range that starts at 11:00, and of one that ends at 10:00.
    found.removeIf([&](const Instance &instance) { return !(instance.start < to && instance.end > from); });
    // Callers take the first occurrences by position, so the list has to be in order of time.
    std::sort(found.begin(), found.end(), [](const Instance &a, const Instance &b) { return a.start < b.start; });
    return found;
}

QList<QDate> TstEdsCalendarZones::laidOutDays(const QString &title, QDate first, int count)
{
    // As the model asks: the visible range in the chosen zone, a day more on each side.
    const Date from = Date::fromDateTime(first.startOfDay(m_chosen)).addingSeconds(-86400);
    const Date to = Date::fromDateTime(first.addDays(count).startOfDay(m_chosen)).addingSeconds(86400);
    // The layout answers with positions in this list, so it must stay unchanged until the titles
    // have been looked up.
    const QList<EmailCalendarEvent> events = m_client->events(from, to, {m_work});
    const auto byDay = calendarLayout::eventPositionsByDay(events, first, count, m_chosen);
    QList<QDate> days;
    for (int i = 0; i < byDay.size(); ++i) {
        for (const qsizetype position : byDay.at(i)) {
            // A day is added once for each matching event on it. An occurrence shown twice
            // therefore gives its date twice, and the comparison with the expected days fails.
            if (events.at(position).title == title)
                days.append(first.addDays(i));
        }
    }
    return days;
}

void TstEdsCalendarZones::repeatsFollowTheirZonesClock_data()
{
    // An empty `ics` means the event is made as an editor draft, and `zone` is then filled in by
    // the test. Weekdays count from 1 for Monday, and a weekOfMonth of 0 leaves that check out.
    QTest::addColumn<QString>("ics");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("count");
    QTest::addColumn<QTime>("wallClock");
    QTest::addColumn<QList<int>>("weekdays");
    QTest::addColumn<int>("weekOfMonth");

    // A weekly event made in the editor on the desktop's clock: the draft names no zone.
    QTest::newRow("weekly on the desktop's clock")
        << QString() << QByteArray() << 40 << QTime(9, 0) << QList<int>{1} << 0;
    // Ten months from 12 January to 12 October, across New York's change on 14 March: 17:00 is
    // 22:00 UTC up to the March meeting and 21:00 UTC from April on.
    QTest::newRow("second Tuesday, New York")
        << invitation(u"second-tuesday"_s, u"Board"_s,
                      u"DTSTART;TZID=America/New_York:20270112T170000\r\n"
                      "DTEND;TZID=America/New_York:20270112T180000\r\n"
                      "RRULE:FREQ=MONTHLY;BYDAY=2TU;COUNT=10\r\n"_s)
        << QByteArray("America/New_York") << 10 << QTime(17, 0) << QList<int>{2} << 2;
    // Tokyo keeps one offset all year, but 08:30 there is 23:30 UTC of the day before. A rule
    // expanded in UTC would land on the wrong weekdays, as Monday's meeting starts on a Sunday in
    // UTC.
    QTest::newRow("Monday and Wednesday, Tokyo")
        << invitation(u"tokyo-mo-we"_s, u"Sync"_s,
                      u"DTSTART;TZID=Asia/Tokyo:20270301T083000\r\n"
                      "DTEND;TZID=Asia/Tokyo:20270301T090000\r\n"
                      "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10\r\n"_s)
        << QByteArray("Asia/Tokyo") << 10 << QTime(8, 30) << QList<int>{1, 3} << 0;
    // Forty Mondays from 1 March reach 29 November, past the changes of 28 March and 31 October.
    // 09:00 in Berlin is 08:00 UTC, then 07:00, then 08:00 again.
    QTest::newRow("weekly, Berlin, both changes of 2027")
        << invitation(u"berlin-weekly"_s, u"Standup"_s,
                      u"DTSTART;TZID=Europe/Berlin:20270301T090000\r\n"
                      "DTEND;TZID=Europe/Berlin:20270301T091500\r\n"
                      "RRULE:FREQ=WEEKLY;COUNT=40\r\n"_s)
        << QByteArray("Europe/Berlin") << 40 << QTime(9, 0) << QList<int>{1} << 0;
}

// Writes the event through the client, then checks it twice: the service's occurrences must keep
// the wall clock of the event's own zone, and the grid must show those same occurrences on their
// dates in the chosen zone.
void TstEdsCalendarZones::repeatsFollowTheirZonesClock()
{
    QFETCH(QString, ics);
    QFETCH(QByteArray, zone);
    QFETCH(int, count);
    QFETCH(QTime, wallClock);
    QFETCH(QList<int>, weekdays);
    QFETCH(int, weekOfMonth);

    QString title;
    if (ics.isEmpty()) {
        title = u"Weekly on the desktop's clock"_s;
        EmailCalendarEventDraft draft;
        draft.title = title;
        draft.calendarID = m_work;
        // No zone is given to QDateTime, so 09:00 is read on the desktop's clock.
        draft.startDate = Date::fromDateTime(QDateTime(QDate(2027, 3, 1), wallClock));
        draft.endDate = draft.startDate.addingSeconds(1800);
        draft.recurrenceFrequency = EmailCalendarRecurrenceFrequency::weekly;
        m_client->save(draft);
        // The draft repeats without end; the rows below look at the first 40 weeks.
        zone = m_desktop;
    } else {
        const EmailCalendarPendingInvite invite =
            EmailCalendarInviteParser().invitation(ics, message(), u"thread"_s, std::nullopt);
        // The parser has to keep the zone's name and not just the instant; an instant alone cannot
        // tell how later occurrences move when the clocks change.
        QCOMPARE(invite.timeZoneID, QString::fromLatin1(zone));
        title = invite.title;
        m_client->addInvite(invite, m_work);
    }
    const QTimeZone own(zone);
    const QDateTime from = QDateTime(QDate(2027, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime to = QDateTime(QDate(2028, 1, 1), QTime(0, 0), QTimeZone::utc());
    QList<Instance> instances = serviceInstances(m_work, from, to);
    instances.removeIf([&](const Instance &i) { return i.summary != title; });
    // The days the grid must show them on, in the chosen zone.
    QSet<QDate> expected;
    for (const Instance &instance : std::as_const(instances))
        expected.insert(instance.start.toTimeZone(m_chosen).date());
    // Cut only after `expected` is filled. The endless weekly draft has 44 Mondays in the range,
    // and the grid may rightly show those after the 40th, which falls on 29 November.
    if (ics.isEmpty())
        instances = instances.mid(0, count);
    QCOMPARE(instances.size(), count);
    for (const Instance &instance : std::as_const(instances)) {
        const QDateTime local = instance.start.toTimeZone(own);
        QVERIFY2(local.time() == wallClock && weekdays.contains(local.date().dayOfWeek()),
                 qPrintable(u"%1 lands on %2"_s.arg(title, local.toString(Qt::ISODate))));
        // Days 1 to 7 give 1 and days 8 to 14 give 2: for 12 January, (12 - 1) / 7 + 1 = 2.
        if (weekOfMonth)
            QCOMPARE((local.date().day() - 1) / 7 + 1, weekOfMonth);
        QCOMPARE(instance.startZone.value_or(u"UTC"_s), QString::fromLatin1(zone));
    }
    // The grid, in the chosen zone, shows each occurrence once, on its own day there: the month
    // grids of both changes, and a week after each.
    const auto check = [&](QDate first, int days) {
        QList<QDate> inRange;
        for (const QDate &day : std::as_const(expected)) {
            if (day >= first && day < first.addDays(days))
                inRange.append(day);
        }
        // A QSet has no order, while laidOutDays() returns its days in ascending order.
        std::sort(inRange.begin(), inRange.end());
        QCOMPARE(laidOutDays(title, first, days), inRange);
    };
    for (const QDate &month : {QDate(2027, 3, 15), QDate(2027, 11, 15)}) {
        const QList<QDate> grid = calendarLayout::monthGridDays(month);
        check(grid.first(), int(grid.size()));
        // QCOMPARE inside the lambda returns from the lambda only, so the test has to ask here
        // whether it failed.
        if (QTest::currentTestFailed())
            return;
    }
    // 29 March is the Monday after Berlin's change, and 8 November the Monday after New York's.
    check(calendarLayout::weekStart(QDate(2027, 3, 29)), 7);
    check(calendarLayout::weekStart(QDate(2027, 11, 8)), 7);
}

void TstEdsCalendarZones::wholeDaysStayTheirDates_data()
{
    QTest::addColumn<QString>("ics");
    QTest::addColumn<QDate>("first");
    QTest::addColumn<int>("days");

    QTest::newRow("one day, from an invitation") << invitation(
        u"fourth"_s, u"Independence Day"_s, u"DTSTART;VALUE=DATE:20270704\r\nDTEND;VALUE=DATE:20270705\r\n"_s)
                                                 << QDate(2027, 7, 4) << 1;
    // DTEND is exclusive for whole days: from 22 to 25 September covers the 22nd, 23rd and 24th.
    QTest::newRow("three days, from an invitation")
        << invitation(u"retreat"_s, u"Retreat"_s, u"DTSTART;VALUE=DATE:20270922\r\nDTEND;VALUE=DATE:20270925\r\n"_s)
        << QDate(2027, 9, 22) << 3;
    // The rule has neither COUNT nor UNTIL, so the test can look for it in 2031 as well.
    QTest::newRow("yearly, from an invitation")
        << invitation(u"birthday"_s, u"Birthday"_s,
                      u"DTSTART;VALUE=DATE:20270520\r\nDTEND;VALUE=DATE:20270521\r\nRRULE:FREQ=YEARLY\r\n"_s)
        << QDate(2027, 5, 20) << 1;
    // As the editor makes it: the day picked, whatever the zones (the screen's own test shows
    // the editor's fields give this).
    QTest::newRow("one day, from the editor") << QString() << QDate(2027, 8, 4) << 1;
}

// Checks that a whole day is kept as a date and not as an instant: neither the desktop's zone nor
// the chosen one may move it, in the service, in the grid or in the text shown.
void TstEdsCalendarZones::wholeDaysStayTheirDates()
{
    QFETCH(QString, ics);
    QFETCH(QDate, first);
    QFETCH(int, days);

    QString title;
    if (ics.isEmpty()) {
        title = u"Picked in the editor"_s;
        EmailCalendarEventDraft draft;
        draft.title = title;
        draft.calendarID = m_work;
        draft.isAllDay = true;
        // The zone is named although the day must not depend on it. Midnight UTC of 4 August is
        // 17:00 on 3 August in Los Angeles, so a conversion anywhere on the way would show up as a
        // shifted day.
        draft.timeZoneID = QString::fromUtf8(m_chosen.id());
        draft.startDate = Date::fromDateTime(first.startOfDay(QTimeZone::utc()));
        // The end is midnight UTC after the last day: for one day from 4 August it is 5 August.
        draft.endDate = Date::fromDateTime(first.addDays(days).startOfDay(QTimeZone::utc()));
        m_client->save(draft);
    } else {
        const EmailCalendarPendingInvite invite =
            EmailCalendarInviteParser().invitation(ics, message(), u"thread"_s, std::nullopt);
        QVERIFY(invite.isAllDay);
        title = invite.title;
        m_client->addInvite(invite, m_work);
    }
    // The service holds the dates, as dates.
    QList<Instance> instances = serviceInstances(m_work, first.addDays(-3).startOfDay(QTimeZone::utc()),
                                                 first.addDays(days + 3).startOfDay(QTimeZone::utc()));
    instances.removeIf([&](const Instance &i) { return i.summary != title; });
    // The range reaches three days beyond the event on both sides, so a stray copy on a
    // neighbouring day would be counted too. It is far too short to take in a second year of the
    // yearly event.
    QCOMPARE(instances.size(), 1);
    QVERIFY(instances.first().isDate);
    QCOMPARE(instances.first().start.date(), first);
    QCOMPARE(instances.first().end.date(), first.addDays(days));
    // The grid shows exactly those days, in the week and in the month.
    QList<QDate> expected;
    for (int i = 0; i < days; ++i)
        expected.append(first.addDays(i));
    const QDate week = calendarLayout::weekStart(first);
    QList<QDate> inWeek = expected;
    // The days of an event that runs over the end of the week belong to the next week's grid. The
    // present rows each fit in one week; the three days run from Wednesday to Friday.
    inWeek.removeIf([&](const QDate &d) { return d >= week.addDays(7); });
    QCOMPARE(laidOutDays(title, week, 7), inWeek);
    const QList<QDate> month = calendarLayout::monthGridDays(first);
    QCOMPARE(laidOutDays(title, month.first(), int(month.size())), expected);
    // A yearly day stays its date in later years too.
    if (ics.contains(u"YEARLY"_s)) {
        // Four years on, the date still has to be 20 May, and it must be the only occurrence in
        // that month.
        QList<Instance> later = serviceInstances(m_work, QDate(2031, 5, 1).startOfDay(QTimeZone::utc()),
                                                 QDate(2031, 6, 1).startOfDay(QTimeZone::utc()));
        later.removeIf([&](const Instance &i) { return i.summary != title; });
        QCOMPARE(later.size(), 1);
        QCOMPARE(later.first().start.date(), QDate(2031, 5, 20));
        const QList<QDate> may = calendarLayout::monthGridDays(QDate(2031, 5, 1));
        QCOMPARE(laidOutDays(title, may.first(), int(may.size())), QList<QDate>{QDate(2031, 5, 20)});
    }
    // The pending panel and the inspector name the same day.
    const QString text = calendarLayout::startText(Date::fromDateTime(first.startOfDay(QTimeZone::utc())), true,
                                                   m_chosen, QLocale(QLocale::English, QLocale::UnitedStates));
    // The locale is fixed on both sides, so the result does not hang on the machine's language.
    // The start passed in is midnight UTC, which in a zone west of UTC is still the day before.
    QCOMPARE(text, QLocale(QLocale::English, QLocale::UnitedStates).toString(first, u"MMM d, yyyy"_s));
}

void TstEdsCalendarZones::aZonedMovedOccurrenceShowsOnce()
{
    // Written as other programs write it: the series in Berlin, one occurrence moved by a
    // RECURRENCE-ID in the series' zone.
    ECalClient *work = client(m_work);
    QVERIFY(work);
    GError *error = nullptr;
    // Berlin's rules in full: an hour forward on the last Sunday of March, an hour back on the
    // last Sunday of October. The TZID in the events below refers to this definition by name.
    ICalComponent *definition = i_cal_component_new_from_string(
        "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
        "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nDTSTART:19700329T020000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
        "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19701025T030000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n");
    ICalTimezone *berlin = i_cal_timezone_new();
    QVERIFY(i_cal_timezone_set_component(berlin, definition));
    // Comes before the events are created, so that the zone they name is already known to the
    // calendar.
    QVERIFY2(e_cal_client_add_timezone_sync(work, berlin, nullptr, &error), error ? error->message : "");
    g_object_unref(berlin);
    // Eight Mondays at 09:30, from 1 March to 19 April.
    const char *series = "BEGIN:VEVENT\r\nUID:moved-series\r\nSUMMARY:Planning\r\n"
                         "DTSTAMP:20270101T000000Z\r\n"
                         "DTSTART;TZID=Europe/Berlin:20270301T093000\r\n"
                         "DTEND;TZID=Europe/Berlin:20270301T103000\r\n"
                         "RRULE:FREQ=WEEKLY;COUNT=8\r\nEND:VEVENT\r\n";
    ICalComponent *master = i_cal_component_new_from_string(series);
    gchar *uid = nullptr;
    QVERIFY2(e_cal_client_create_object_sync(work, master, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &error),
             error ? error->message : "");
    // The service hands back the uid as a newly allocated string, which the caller has to free.
    g_free(uid);
    g_object_unref(master);
    // RECURRENCE-ID names the place in the series that is replaced, Monday 15 March at 09:30;
    // DTSTART gives the new time, Tuesday 16 March at 14:00.
    const char *moved = "BEGIN:VEVENT\r\nUID:moved-series\r\nSUMMARY:Planning\r\n"
                        "DTSTAMP:20270101T000000Z\r\n"
                        "RECURRENCE-ID;TZID=Europe/Berlin:20270315T093000\r\n"
                        "DTSTART;TZID=Europe/Berlin:20270316T140000\r\n"
                        "DTEND;TZID=Europe/Berlin:20270316T150000\r\nEND:VEVENT\r\n";
    ICalComponent *instance = i_cal_component_new_from_string(moved);
    // E_CAL_OBJ_MOD_THIS limits the change to the one occurrence named by RECURRENCE-ID; the other
    // seven keep their times.
    QVERIFY2(
        e_cal_client_modify_object_sync(work, instance, E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE, nullptr, &error),
        error ? error->message : "");
    g_object_unref(instance);

    const QDateTime movedTo = at("Europe/Berlin", 2027, 3, 16, 14);
    // The range holds both the old place on the 15th and the new one on the 16th, so an occurrence
    // left behind at its old time would make two.
    const QDateTime from = at("Europe/Berlin", 2027, 3, 13, 0);
    const QDateTime to = at("Europe/Berlin", 2027, 3, 20, 0);
    // The service's expansion of the series with its changed occurrences (its range query
    // misses an occurrence changed while the calendar is open).
    const auto expanded = [&](const QDateTime &first, const QDateTime &last) {
        QList<Instance> found;
        ICalComponent *stored = nullptr;
        GError *failure = nullptr;
        // With no recurrence id given, the call fetches the series itself. The stored component is
        // ours to release after the expansion.
        if (!e_cal_client_get_object_sync(work, "moved-series", nullptr, &stored, nullptr, &failure)) {
            qWarning("no series: %s", failure ? failure->message : "");
            g_clear_error(&failure);
            return found;
        }
        e_cal_client_generate_instances_for_object_sync(work, stored, time_t(first.toSecsSinceEpoch() - 86400),
                                                        time_t(last.toSecsSinceEpoch() + 86400), nullptr, collect,
                                                        &found);
        g_object_unref(stored);
        found.removeIf([&](const Instance &i) { return !(i.start < last && i.end > first); });
        std::sort(found.begin(), found.end(), [](const Instance &x, const Instance &y) { return x.start < y.start; });
        return found;
    };
    const QList<Instance> service = expanded(from, to);
    QCOMPARE(service.size(), 1);
    QCOMPARE(service.first().start, movedTo.toUTC());

    const QList<EmailCalendarEvent> read = m_client->events(Date::fromDateTime(from), Date::fromDateTime(to), {m_work});
    QList<Date> starts;
    for (const EmailCalendarEvent &event : read) {
        if (event.title == u"Planning"_s)
            starts.append(event.startDate);
    }
    // Comparing the whole list catches a missing occurrence, a second one and a wrong start all at
    // once.
    QCOMPARE(starts, QList<Date>{Date::fromDateTime(movedTo)});
    // The date depends on the chosen zone: 13:00 UTC on 16 March is 02:00 on the 17th in Auckland,
    // but 06:00 on the 16th in Los Angeles.
    const QDate shownOn = movedTo.toTimeZone(m_chosen).date();
    const QDate week = calendarLayout::weekStart(shownOn);
    QCOMPARE(laidOutDays(u"Planning"_s, week, 7), QList<QDate>{shownOn});
    // The month grid shows every occurrence the service gives for its days, each once.
    const QList<QDate> month = calendarLayout::monthGridDays(shownOn);
    // The bounds are midnights in the chosen zone, from the grid's first day to the day after its
    // last, so that exactly the days of the grid are covered.
    const QList<Instance> inMonth =
        expanded(month.first().startOfDay(m_chosen), month.last().addDays(1).startOfDay(m_chosen));
    QList<QDate> expected;
    for (const Instance &i : std::as_const(inMonth))
        expected.append(i.start.toTimeZone(m_chosen).date());
    QCOMPARE(laidOutDays(u"Planning"_s, month.first(), int(month.size())), expected);
}

// Tries a move and a delete through the client and a delete through the store, then asks the
// service directly whether both calendars are as they were.
void TstEdsCalendarZones::aReadOnlyCalendarKeepsItsEventsThroughMoveAndDelete()
{
    // The local backend takes writes into a calendar marked read-only: the event is put there
    // directly, as a sync of a shared calendar would.
    ECalClient *archive = client(m_archive);
    QVERIFY(archive);
    GError *error = nullptr;
    ICalComponent *event =
        i_cal_component_new_from_string("BEGIN:VEVENT\r\nUID:kept\r\nSUMMARY:Archived\r\nDTSTAMP:20270101T000000Z\r\n"
                                        "DTSTART:20270601T100000Z\r\nDTEND:20270601T110000Z\r\nEND:VEVENT\r\n");
    gchar *uid = nullptr;
    QVERIFY2(e_cal_client_create_object_sync(archive, event, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &error),
             error ? error->message : "");
    g_free(uid);
    g_object_unref(event);
    const Date from = Date::fromDateTime(QDateTime(QDate(2027, 6, 1), QTime(0, 0), QTimeZone::utc()));
    const Date to = from.addingSeconds(86400);
    const QList<EmailCalendarEvent> read = m_client->events(from, to, {m_archive});
    // The archive holds just this event, so no filter by title is needed.
    QCOMPARE(read.size(), 1);

    EmailCalendarEventDraft move = EmailCalendarEventDraft::fromEvent(read.first());
    // Only the calendar differs from the event as read, which makes this save a move.
    move.calendarID = m_work;
    try {
        m_client->save(move);
        // Reached only if save() does not throw; QFAIL then records the failure and leaves the
        // test.
        QFAIL("a move out of a read-only calendar was made");
    } catch (const EmailCalendarEventKitError &refused) {
        // The message names the calendar the event would leave, not the writable one it was to go
        // to.
        QCOMPARE(refused.displayMessage(), u"Archive does not allow event changes."_s);
    }
    try {
        m_client->deleteEvent(read.first().id, SystemCalendarSpan::thisEvent);
        QFAIL("a delete from a read-only calendar reported success");
    } catch (const EmailCalendarEventKitError &refused) {
        QCOMPARE(refused.displayMessage(), u"Archive does not allow event changes."_s);
    }
    // The store itself refuses as well, whoever calls it.
    QVERIFY_THROWS_EXCEPTION(SystemCalendarError, m_store->remove(read.first().id, SystemCalendarSpan::thisEvent));
    // Nothing was copied and nothing removed, as the service tells.
    const QDateTime day(QDate(2027, 6, 1), QTime(0, 0), QTimeZone::utc());
    // A move that copied the event first and was refused only at the removal would leave its copy
    // here.
    QList<Instance> inWork = serviceInstances(m_work, day, day.addDays(1));
    inWork.removeIf([](const Instance &i) { return i.summary != u"Archived"_s; });
    QVERIFY(inWork.isEmpty());
    const QList<Instance> inArchive = serviceInstances(m_archive, day, day.addDays(1));
    QCOMPARE(inArchive.size(), 1);
    QCOMPARE(inArchive.first().summary, u"Archived"_s);
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TstEdsCalendarZones)
#include "tst_EdsCalendarZones.moc"
