// The pure rules of the calendar's grids: colours, widths, the days a view shows, the events of a
// day, and the texts of the title and the labels in the chosen zone.
#include "CalendarUiFixture.h"

#include "core/calendar-ui/EmailCalendarLayout.h"

#include <QtTest/QTest>

Q_DECLARE_METATYPE(halvic::EmailCalendarViewMode)
Q_DECLARE_METATYPE(halvic::EmailCalendarEvent)

using namespace Qt::StringLiterals;
using namespace halvic;
using namespace halvic::test;
namespace layout = halvic::calendarLayout;

namespace {

// The title doubles as the id. The dates are taken as given, even an end before the start, which
// the edge rows below rely on.
EmailCalendarEvent makeEvent(const QString &title, Date start, Date end, bool allDay = false)
{
    EmailCalendarEvent e;
    e.id = title;
    e.title = title;
    e.startDate = start;
    e.endDate = end;
    e.isAllDay = allDay;
    return e;
}

QStringList titles(const QList<EmailCalendarEvent> &events)
{
    QStringList result;
    for (const auto &e : events)
        result.append(e.title);
    return result;
}

} // namespace

class TstEmailCalendarLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The tests pass QLocale(), a copy of this default, so month names, AM and PM, and the
    // Sunday-first weekday letters do not depend on the machine's language.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void calendarColor_data();
    void calendarColor();
    void gridWidths_data();
    void gridWidths();
    void monthGridDays_data();
    void monthGridDays();
    void eventsOfADay_data();
    void eventsOfADay();
    void aLongEventFillsEveryDayItSpans();
    void titleText_data();
    void titleText();
    void labelsAreWrittenInTheChosenZone();
    void alertSelection();
};

// The rows accept exactly six hexadecimal digits once the number signs are taken off the ends.
// QColor's own parser would also read #FFF and an eight-digit form with alpha, so it alone does
// not give this rule. An invalid QColor in the expected column stands for no colour.
void TstEmailCalendarLayout::calendarColor_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QColor>("expected");
    const QColor blue = QColor::fromRgb(59, 130, 246);
    QTest::newRow("number sign") << u"#3B82F6"_s << blue;
    QTest::newRow("bare digits") << u"3B82F6"_s << blue;
    QTest::newRow("lower case") << u"#3b82f6"_s << blue;
    QTest::newRow("extra signs at both ends") << u"##3B82F6##"_s << blue;
    QTest::newRow("three digits") << u"#FFF"_s << QColor();
    QTest::newRow("not hexadecimal") << u"#3B82G6"_s << QColor();
    QTest::newRow("eight digits") << u"#3B82F6FF"_s << QColor();
    QTest::newRow("empty") << QString() << QColor();
    QTest::newRow("signs only") << u"###"_s << QColor();
}

void TstEmailCalendarLayout::calendarColor()
{
    QFETCH(QString, hex);
    QFETCH(QColor, expected);
    const auto color = layout::calendarColor(hex);
    QCOMPARE(color.has_value(), expected.isValid());
    if (color)
        QCOMPARE(color->rgb(), expected.rgb());
}

// Seven week columns of 52 and 60 besides make the minimum of 424; seven month columns of 42 and
// 48 besides make 342. A width of 431 gives (431 - 60) / 7 = 53, and 1000 gives 134.28, cut to
// 134.
void TstEmailCalendarLayout::gridWidths_data()
{
    QTest::addColumn<EmailCalendarViewMode>("mode");
    QTest::addColumn<double>("width");
    QTest::addColumn<bool>("sideways");
    QTest::addColumn<double>("content");
    QTest::addColumn<int>("column");
    using M = EmailCalendarViewMode;
    // At 423 the content stays at the minimum of 424 and scrolls. The column stays at 52 too,
    // although (423 - 60) / 7 would be cut to 51.
    QTest::newRow("week just too narrow") << M::week << 423.0 << true << 424.0 << 52;
    QTest::newRow("week at its minimum") << M::week << 424.0 << false << 424.0 << 52;
    QTest::newRow("week beside the inspector in the smallest window") << M::week << 431.0 << false << 431.0 << 53;
    QTest::newRow("week wide") << M::week << 1000.0 << false << 1000.0 << 134;
    QTest::newRow("month narrow") << M::month << 300.0 << true << 342.0 << 42;
    QTest::newRow("month at its minimum") << M::month << 342.0 << false << 342.0 << 42;
    // A single day takes the full width: nothing is taken off the 200 as it is in the week.
    QTest::newRow("day never sideways") << M::day << 200.0 << false << 200.0 << 200;
    // The 0 is a filler, since gridWidths() checks no column width for the year.
    QTest::newRow("year never sideways") << M::year << 100.0 << false << 100.0 << 0;
}

void TstEmailCalendarLayout::gridWidths()
{
    QFETCH(EmailCalendarViewMode, mode);
    QFETCH(double, width);
    QFETCH(bool, sideways);
    QFETCH(double, content);
    QFETCH(int, column);
    QCOMPARE(layout::scrollsSideways(mode, width), sideways);
    QCOMPARE(layout::contentWidth(mode, width), content);
    if (mode == EmailCalendarViewMode::week)
        QCOMPARE(layout::dayColumnWidth(7, width), column);
    if (mode == EmailCalendarViewMode::month)
        QCOMPARE(layout::monthColumnWidth(width), column);
    if (mode == EmailCalendarViewMode::day)
        QCOMPARE(std::max(80, layout::dayColumnWidth(1, width)), column);
}

// The grid runs from the Sunday on or before the 1st to the Saturday on or after the month's last
// day. December 2026 starts on a Tuesday and ends on a Thursday: 2 days of November, 31 of
// December and 2 of January make 35, five rows.
void TstEmailCalendarLayout::monthGridDays_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    QTest::newRow("February 2026 starts on a Sunday: four rows")
        << QDate(2026, 2, 14) << 4 << QDate(2026, 2, 1) << QDate(2026, 2, 28);
    QTest::newRow("August 2026 starts on a Saturday: six rows")
        << QDate(2026, 8, 31) << 6 << QDate(2026, 7, 26) << QDate(2026, 9, 5);
    QTest::newRow("December 2026 into January") << QDate(2026, 12, 1) << 5 << QDate(2026, 11, 29) << QDate(2027, 1, 2);
}

void TstEmailCalendarLayout::monthGridDays()
{
    QFETCH(QDate, day);
    QFETCH(int, rows);
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    const QList<QDate> days = layout::monthGridDays(day);
    QCOMPARE(days.size(), rows * 7);
    QCOMPARE(days.first(), first);
    QCOMPARE(days.last(), last);
    // Qt counts weekdays from Monday as 1, so 7 is Sunday.
    QCOMPARE(days.first().dayOfWeek(), 7);
    for (qsizetype i = 1; i < days.size(); ++i)
        QCOMPARE(days.at(i - 1).daysTo(days.at(i)), 1);
}

void TstEmailCalendarLayout::eventsOfADay_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QList<EmailCalendarEvent>>("events");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QStringList>("expected");
    // A day runs from its midnight up to, but not including, the next one. An event ending at the
    // day's start is therefore left out, while one with no length, or with an end before its
    // start, still counts on the day it starts.
    const QList<EmailCalendarEvent> edges{
        makeEvent(u"ends at the day's start"_s, utc(2026, 12, 11, 23), utc(2026, 12, 12)),
        makeEvent(u"zero length at nine"_s, utc(2026, 12, 12, 9), utc(2026, 12, 12, 9)),
        makeEvent(u"ends before it starts"_s, utc(2026, 12, 12, 10), utc(2026, 12, 12, 8)),
        makeEvent(u"last minute"_s, utc(2026, 12, 12, 23, 59), utc(2026, 12, 12, 23, 59)),
        makeEvent(u"starts at the next day"_s, utc(2026, 12, 13), utc(2026, 12, 13, 1)),
    };
    QTest::newRow("edges of a day") << u"UTC"_s << edges << QDate(2026, 12, 12)
                                    << QStringList{u"zero length at nine"_s, u"ends before it starts"_s,
                                                   u"last minute"_s};
    // The event at 23:59 has no length. Even with a minute added it would end exactly at midnight,
    // and an end at a day's start does not put an event on that day.
    QTest::newRow("a one-minute event just before midnight spills into nothing")
        << u"UTC"_s << edges << QDate(2026, 12, 13) << QStringList{u"starts at the next day"_s};
    // 20:00 UTC on the 12th is 05:00 on the 13th in Tokyo.
    const QList<EmailCalendarEvent> evening{
        makeEvent(u"evening in London"_s, utc(2026, 12, 12, 20), utc(2026, 12, 12, 21))};
    QTest::newRow("in Tokyo the next day")
        << u"Asia/Tokyo"_s << evening << QDate(2026, 12, 13) << QStringList{u"evening in London"_s};
    QTest::newRow("not on the UTC day in Tokyo") << u"Asia/Tokyo"_s << evening << QDate(2026, 12, 12) << QStringList();
    // Whole days are their dates in every zone: one day on one day, three days on three.
    const QList<EmailCalendarEvent> wholeDays{
        makeEvent(u"one day"_s, utc(2026, 12, 9), utc(2026, 12, 10), true),
        makeEvent(u"three days"_s, utc(2026, 12, 9), utc(2026, 12, 12), true),
    };
    // Midnight UTC on the 9th is 16:00 on the 8th in Los Angeles, so converting a whole day's
    // start to the zone would show it a day early there. The end is exclusive: 9 to 12 December
    // covers the 9th, 10th and 11th.
    for (const QString &zone : {u"America/Los_Angeles"_s, u"Pacific/Auckland"_s, u"Asia/Tokyo"_s, u"UTC"_s}) {
        QTest::newRow(qPrintable(u"whole days before them in "_s + zone))
            << zone << wholeDays << QDate(2026, 12, 8) << QStringList();
        QTest::newRow(qPrintable(u"whole days on the first in "_s + zone))
            << zone << wholeDays << QDate(2026, 12, 9) << QStringList{u"one day"_s, u"three days"_s};
        QTest::newRow(qPrintable(u"whole days on the last in "_s + zone))
            << zone << wholeDays << QDate(2026, 12, 11) << QStringList{u"three days"_s};
        QTest::newRow(qPrintable(u"whole days after them in "_s + zone))
            << zone << wholeDays << QDate(2026, 12, 12) << QStringList();
    }
}

void TstEmailCalendarLayout::eventsOfADay()
{
    QFETCH(QString, zone);
    QFETCH(QList<EmailCalendarEvent>, events);
    QFETCH(QDate, day);
    QFETCH(QStringList, expected);
    // The events are spread over the whole week around the day, then one day is read. value()
    // gives an empty list for a day without an entry, so a missing entry and an empty one pass
    // alike.
    const QList<QDate> days = layout::weekDays(day);
    const auto byDay = layout::eventsByDay(events, days, QTimeZone(zone.toUtf8()));
    QCOMPARE(titles(byDay.value(day)), expected);
}

// The week runs from 6 to 12 December. The trip covers three of its days; the decade began years
// earlier and covers all seven. The expected order is that of the input list, not of the start
// times, as the trip comes before the older decade.
void TstEmailCalendarLayout::aLongEventFillsEveryDayItSpans()
{
    const QList<EmailCalendarEvent> events{
        makeEvent(u"trip"_s, utc(2026, 12, 7, 10), utc(2026, 12, 9, 15)),
        makeEvent(u"decade"_s, utc(2020, 1, 1), utc(2030, 1, 1)),
    };
    const QList<QDate> days = layout::weekDays(QDate(2026, 12, 8));
    const auto byDay = layout::eventsByDay(events, days, QTimeZone::utc());
    for (const QDate &day : days) {
        const bool inTrip = day >= QDate(2026, 12, 7) && day <= QDate(2026, 12, 9);
        QCOMPARE(titles(byDay.value(day)), inTrip ? QStringList({u"trip"_s, u"decade"_s}) : QStringList({u"decade"_s}));
    }
    // Each day of the trip shows the same times, without dates.
    QCOMPARE(layout::eventTimeText(events.first(), QTimeZone::utc(), QLocale()), u"10:00 AM - 3:00 PM"_s);
}

// Each visible date is an instant, and the row's zone decides which day it names: 16:00 UTC on 30
// November is 01:00 on 1 December in Tokyo.
void TstEmailCalendarLayout::titleText_data()
{
    QTest::addColumn<EmailCalendarViewMode>("mode");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<Date>("visibleDate");
    QTest::addColumn<QString>("expected");
    using M = EmailCalendarViewMode;
    QTest::newRow("day") << M::day << u"UTC"_s << utc(2026, 12, 12, 10) << u"Saturday, December 12, 2026"_s;
    // 31 December 2026 shares its Sunday-first week with 1 January 2027, so a week-based year in
    // the date pattern would print 2027 here.
    QTest::newRow("calendar year, not week year")
        << M::day << u"UTC"_s << utc(2026, 12, 31, 10) << u"Thursday, December 31, 2026"_s;
    QTest::newRow("day in Tokyo") << M::day << u"Asia/Tokyo"_s << utc(2026, 12, 12, 20)
                                  << u"Sunday, December 13, 2026"_s;
    QTest::newRow("week") << M::week << u"UTC"_s << utc(2026, 12, 9) << u"Dec 6 - Dec 12, 2026"_s;
    QTest::newRow("week across years names its last day")
        << M::week << u"UTC"_s << utc(2026, 12, 30) << u"Dec 27 - Jan 2, 2027"_s;
    QTest::newRow("month") << M::month << u"UTC"_s << utc(2026, 12, 12) << u"December 2026"_s;
    QTest::newRow("month in Tokyo") << M::month << u"Asia/Tokyo"_s << utc(2026, 11, 30, 16) << u"December 2026"_s;
    QTest::newRow("year") << M::year << u"UTC"_s << utc(2026, 12, 12) << u"2026"_s;
}

void TstEmailCalendarLayout::titleText()
{
    QFETCH(EmailCalendarViewMode, mode);
    QFETCH(QString, zone);
    QFETCH(Date, visibleDate);
    QFETCH(QString, expected);
    CalendarUiFixture fixture(zone);
    // The mode and the date are both set before visibleInterval() is read. The fixture and
    // titleText() get the same zone, otherwise the interval's edges could fall on other days in
    // the text.
    fixture.model->setViewMode(mode);
    fixture.model->setVisibleDate(visibleDate);
    QCOMPARE(
        layout::titleText(mode, visibleDate, fixture.model->visibleInterval(), QTimeZone(zone.toUtf8()), QLocale()),
        expected);
}

// Timed labels are converted to the zone, whole-day labels are not: midnight UTC on 4 July 2027 is
// 17:00 on the 3rd in Los Angeles, yet the label must say Jul 4. dayTitle() and monthTitle() take
// a QDate, so no zone enters into them.
void TstEmailCalendarLayout::labelsAreWrittenInTheChosenZone()
{
    // A whole day's start names its own date, west and east of UTC.
    for (const char *zone : {"America/Los_Angeles", "Pacific/Auckland"})
        QCOMPARE(layout::startText(utc(2027, 7, 4), true, QTimeZone(zone), QLocale()), u"Jul 4, 2027"_s);
    const QTimeZone tokyo("Asia/Tokyo");
    // 23:30 and 00:15 UTC are 8:30 and 9:15 on the 13th in Tokyo, so an event that crosses
    // midnight in UTC lies within one day there.
    const EmailCalendarEvent timed = makeEvent(u"standup"_s, utc(2026, 12, 12, 23, 30), utc(2026, 12, 13, 0, 15));
    QCOMPARE(layout::eventTimeText(timed, tokyo, QLocale()), u"8:30 AM - 9:15 AM"_s);
    QCOMPARE(layout::startText(timed.startDate, false, tokyo, QLocale()), u"Dec 13, 2026, 8:30 AM"_s);
    QCOMPARE(layout::startText(utc(2026, 12, 13), true, tokyo, QLocale()), u"Dec 13, 2026"_s);
    const EmailCalendarEvent allDay = makeEvent(u"holiday"_s, utc(2026, 12, 12), utc(2026, 12, 13), true);
    QCOMPARE(layout::eventTimeText(allDay, tokyo, QLocale()), u"All day"_s);
    QCOMPARE(layout::dayTitle(QDate(2026, 12, 13), QLocale()), u"Sunday, Dec 13"_s);
    QCOMPARE(layout::monthTitle(QDate(2026, 12, 1), QLocale()), u"December"_s);
    QCOMPARE(layout::weekdaySymbols(QLocale()), (QStringList{u"S"_s, u"M"_s, u"T"_s, u"W"_s, u"T"_s, u"F"_s, u"S"_s}));
}

// The selection is a plain int, so -1 stands for no alert. Zero cannot, because it is a valid
// alert of zero minutes. Both directions have to agree on this.
void TstEmailCalendarLayout::alertSelection()
{
    QCOMPARE(layout::alarmSelection(std::nullopt), -1);
    QCOMPARE(layout::alarmSelection(0), 0);
    QCOMPARE(layout::alarmSelection(30), 30);
    QCOMPARE(layout::alarmMinutes(-1), std::nullopt);
    QCOMPARE(layout::alarmMinutes(1440), 1440);
}

// The class is declared in a .cpp file, so its moc output is included after it; otherwise the
// Q_OBJECT members would stay undefined at link time.
QTEST_MAIN(TstEmailCalendarLayout)
#include "tst_EmailCalendarLayout.moc"
