// A month of the year view as one drawn item: which day a point falls on, the keyboard inside a
// month and at its edges, and what it draws as its days and colours change. The windows here
// have two pixels per point, as on a high-density screen.
#include "core/calendar-ui/CalendarYearMonthGrid.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

using Day = EmailCalendarYearDayListModel::Day;

/// April 2026 in five weeks from Sunday: 29 to 31 March, the month (1 April is the fourth day),
/// then 1 and 2 May. `eventDays` are the days of the month with events.
QList<Day> april(const QSet<int> &eventDays = {})
{
    QList<Day> days;
    const QDate first(2026, 3, 29);
    for (int i = 0; i < 35; ++i) {
        const QDate date = first.addDays(i);
        const bool inMonth = date.month() == 4;
        days.append({date, QString::number(date.day()), inMonth, inMonth && eventDays.contains(date.day())});
    }
    return days;
}

/// The month in a window of its own, at the window's origin, with a light theme's colours.
struct Month
{
    explicit Month(qreal width = 231)
    {
        days.setDays(april());
        window.resize(400, 260);
        window.setColor(Qt::white);
        grid = new CalendarYearMonthGrid(window.contentItem());
        grid->setWidth(width);
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPixelSize(11);
        grid->setFont(font);
        grid->setHeaderFont(font);
        grid->setWeekdaySymbols(
            {u"Sunday"_s, u"Monday"_s, u"Tuesday"_s, u"Wednesday"_s, u"Thursday"_s, u"Friday"_s, u"Saturday"_s});
        grid->setTextColor(Qt::black);
        grid->setDimmedTextColor(Qt::gray);
        grid->setHeaderColor(Qt::darkGray);
        grid->setEventTint(QColor(0, 80, 220, 40));
        grid->setFocusColor(Qt::blue);
        grid->setDays(&days);
        grid->setHeight(grid->implicitHeight());
    }
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    /// The month drawn by its own paint, without a window, at `scale` pixels per point.
    QImage painted(int scale = 1) const
    {
        QImage image(grid->size().toSize() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::white);
        QPainter painter(&image);
        grid->paint(&painter);
        return image;
    }
    /// A point inside the day's rounded fill and above its number, where a tint shows alone.
    QPoint tintPoint(int index) const
    {
        const QRectF rect = grid->dayRect(index);
        return QPointF(rect.center().x(), rect.top() + 2).toPoint();
    }

    EmailCalendarYearDayListModel days;
    QQuickWindow window;
    CalendarYearMonthGrid *grid = nullptr;
};

/// Pixels of `image` inside `rect` that are not white: what was drawn there.
int inkIn(const QImage &image, const QRect &rect)
{
    int ink = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            ink += image.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
    }
    return ink;
}

} // namespace

class TstCalendarYearMonthGrid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aPointFallsOnItsDay_data();
    void aPointFallsOnItsDay();
    void keysMoveInsideTheMonthAndLeaveAtItsEdges_data();
    void keysMoveInsideTheMonthAndLeaveAtItsEdges();
    void theTintFollowsTheDaysEvents();
    void drawsEveryDayInTheColoursGiven();
    void heightFollowsTheWeeks();
    void drawsAtTheScreensPixelDensity();
};

void TstCalendarYearMonthGrid::aPointFallsOnItsDay_data()
{
    // Columns are (width - 6 × 3) / 7 wide with 3-pixel gaps; rows are 22 high with 3-pixel gaps,
    // under the weekday row. `y` counts from the top of the first row of days.
    QTest::addColumn<qreal>("width");
    QTest::addColumn<qreal>("x");
    QTest::addColumn<qreal>("y");
    QTest::addColumn<int>("day");
    QTest::newRow("first day") << 200.0 << 1.0 << 1.0 << 0;
    QTest::newRow("gap after the first column") << 200.0 << 27.0 << 1.0 << -1;
    QTest::newRow("second column") << 200.0 << 30.0 << 1.0 << 1;
    QTest::newRow("last column's right edge") << 200.0 << 199.0 << 21.0 << 6;
    QTest::newRow("gap between rows") << 200.0 << 1.0 << 23.0 << -1;
    QTest::newRow("second row, fourth column") << 200.0 << 100.0 << 26.0 << 10;
    QTest::newRow("last day") << 200.0 << 190.0 << 4 * 25.0 + 10 << 34;
    QTest::newRow("under the last row") << 200.0 << 10.0 << 5 * 25.0 + 10 << -1;
    QTest::newRow("weekday row") << 200.0 << 10.0 << -4.0 << -1;
    QTest::newRow("left of the grid") << 200.0 << -1.0 << 5.0 << -1;
    QTest::newRow("right of the grid") << 200.0 << 201.0 << 5.0 << -1;
    QTest::newRow("wide: sixth column") << 400.0 << 300.0 << 5.0 << 5;
    QTest::newRow("wide: gap before the sixth column") << 400.0 << 286.0 << 5.0 << -1;
    QTest::newRow("narrow: third row, last column") << 140.0 << 139.0 << 2 * 25.0 + 1 << 20;
}

void TstCalendarYearMonthGrid::aPointFallsOnItsDay()
{
    QFETCH(qreal, width);
    QFETCH(qreal, x);
    QFETCH(qreal, y);
    QFETCH(int, day);
    Month month(width);
    QVERIFY(month.show());
    const QPointF point(x, y + month.grid->dayRect(0).top());
    QCOMPARE(month.grid->dayAt(point), day);
    if (day >= 0)
        QVERIFY(month.grid->dayRect(day).contains(point));

    // A click there opens that day, and nothing outside every day.
    QSignalSpy activated(month.grid, &CalendarYearMonthGrid::activated);
    QTest::mouseClick(&month.window, Qt::LeftButton, {}, month.grid->mapToScene(point).toPoint());
    if (day < 0) {
        QCOMPARE(activated.size(), 0);
    } else {
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).toDate(), QDate(2026, 3, 29).addDays(day));
    }
}

void TstCalendarYearMonthGrid::keysMoveInsideTheMonthAndLeaveAtItsEdges_data()
{
    // Days of the grid: 0 is 29 March, 3 is 1 April, 32 is 30 April, 34 is 2 May.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("focused");
    QTest::addColumn<QDate>("left");
    QTest::addColumn<QDate>("opened");
    const QDate none;
    QTest::newRow("right") << 0 << int(Qt::Key_Right) << 1 << none << none;
    QTest::newRow("down") << 27 << int(Qt::Key_Down) << 34 << none << none;
    QTest::newRow("up") << 10 << int(Qt::Key_Up) << 3 << none << none;
    QTest::newRow("left off the first day") << 0 << int(Qt::Key_Left) << 0 << QDate(2026, 3, 28) << none;
    QTest::newRow("up off the first row") << 3 << int(Qt::Key_Up) << 3 << QDate(2026, 3, 25) << none;
    QTest::newRow("right off the last day") << 34 << int(Qt::Key_Right) << 34 << QDate(2026, 5, 3) << none;
    QTest::newRow("down off the last row") << 30 << int(Qt::Key_Down) << 30 << QDate(2026, 5, 5) << none;
    QTest::newRow("space opens") << 3 << int(Qt::Key_Space) << 3 << none << QDate(2026, 4, 1);
    QTest::newRow("enter opens a neighbour's day") << 34 << int(Qt::Key_Return) << 34 << none << QDate(2026, 5, 2);
}

void TstCalendarYearMonthGrid::keysMoveInsideTheMonthAndLeaveAtItsEdges()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, focused);
    QFETCH(QDate, left);
    QFETCH(QDate, opened);
    Month month;
    QVERIFY(month.show());
    month.grid->forceActiveFocus(Qt::TabFocusReason);
    QVERIFY(month.grid->hasActiveFocus());
    month.grid->setFocusedIndex(from);
    QSignalSpy leftGrid(month.grid, &CalendarYearMonthGrid::leftGrid);
    QSignalSpy activated(month.grid, &CalendarYearMonthGrid::activated);
    QTest::keyClick(&month.window, Qt::Key(key));
    QCOMPARE(month.grid->focusedIndex(), focused);
    QCOMPARE(month.grid->focusedDate(), QDate(2026, 3, 29).addDays(focused));
    QCOMPARE(month.grid->focusedDayNumber(), QString::number(month.grid->focusedDate().day()));
    QCOMPARE(leftGrid.size(), left.isValid() ? 1 : 0);
    if (left.isValid())
        QCOMPARE(leftGrid.at(0).at(0).toDate(), left);
    QCOMPARE(activated.size(), opened.isValid() ? 1 : 0);
    if (opened.isValid())
        QCOMPARE(activated.at(0).at(0).toDate(), opened);

    // Handed a date, the month takes it only when the day is its own.
    QVERIFY(!month.grid->focusDate(QDate(2026, 5, 2)));
    QCOMPARE(month.grid->focusedIndex(), focused);
    QVERIFY(month.grid->focusDate(QDate(2026, 4, 30)));
    QCOMPARE(month.grid->focusedIndex(), 32);
}

void TstCalendarYearMonthGrid::theTintFollowsTheDaysEvents()
{
    Month month;
    QVERIFY(month.show());
    const int first = 3; // 1 April
    const int fifth = 7; // 5 April
    const auto tinted = [&](int index) {
        const QImage shot = month.window.grabWindow();
        return shot.pixel(month.tintPoint(index) * month.window.devicePixelRatio()) != qRgb(255, 255, 255);
    };
    QVERIFY(!tinted(first) && !tinted(fifth));

    // The days change in the model as a visit brings them: the drawn month follows.
    month.days.setDays(april({5}));
    QTRY_VERIFY(tinted(fifth));
    QVERIFY(!tinted(first));
    month.days.setDays(april({1}));
    QTRY_VERIFY(!tinted(fifth));
    QVERIFY(tinted(first));
}

void TstCalendarYearMonthGrid::drawsEveryDayInTheColoursGiven()
{
    Month month;
    month.days.setDays(april({10}));
    const QImage light = month.painted();
    // Every day's number leaves ink in its cell, and the weekday row has its initials.
    for (int index = 0; index < 35; ++index)
        QVERIFY2(inkIn(light, month.grid->dayRect(index).toRect()) > 4, qPrintable(QString::number(index)));
    QVERIFY(inkIn(light, QRect(0, 0, light.width(), int(month.grid->dayRect(0).top()) - 1)) > 20);

    // The same month in other colours draws differently, day numbers included.
    month.grid->setTextColor(Qt::white);
    month.grid->setDimmedTextColor(Qt::darkGray);
    month.grid->setHeaderColor(Qt::lightGray);
    month.grid->setEventTint(QColor(120, 160, 255, 40));
    const QImage dark = month.painted();
    const QRect tenth = month.grid->dayRect(12).toRect();
    QVERIFY(light.copy(tenth) != dark.copy(tenth));
    const QRect second = month.grid->dayRect(4).toRect();
    QVERIFY(light.copy(second) != dark.copy(second));

    // Without a tint, a day with events still stands out: its number is in a heavier face.
    month.grid->setTextColor(Qt::black);
    month.grid->setEventTint(Qt::transparent);
    const QImage plain = month.painted();
    month.days.setDays(april({10, 11}));
    const QImage bold = month.painted();
    const QRect eleventh = month.grid->dayRect(13).toRect();
    QVERIFY(inkIn(bold, eleventh) > inkIn(plain, eleventh));
    QCOMPARE(bold.copy(second), plain.copy(second));
}

void TstCalendarYearMonthGrid::heightFollowsTheWeeks()
{
    Month month;
    const qreal fiveWeeks = month.grid->implicitHeight();
    QCOMPARE(month.grid->dayRect(34).bottom(), fiveWeeks);
    QList<Day> six = april();
    for (int i = 0; i < 7; ++i)
        six.append({QDate(2026, 5, 3 + i), QString::number(3 + i), false, false});
    month.days.setDays(six);
    QCOMPARE(month.grid->implicitHeight(), fiveWeeks + 25);
    month.days.setDays(april().mid(0, 28));
    QCOMPARE(month.grid->implicitHeight(), fiveWeeks - 25);
}

void TstCalendarYearMonthGrid::drawsAtTheScreensPixelDensity()
{
    Month month;
    month.days.setDays(april({10}));
    QVERIFY(month.show());
    const QImage shot = month.window.grabWindow();
    QCOMPARE(month.window.devicePixelRatio(), 2.0);
    QCOMPARE(shot.size(), month.window.size() * 2);
    const QRect area(QPoint(0, 0), month.grid->size().toSize() * 2);
    const QImage shown = shot.copy(area).convertToFormat(QImage::Format_RGB32);
    // The window shows what the month paints at the screen's density, not a texture of its
    // points stretched to twice their size.
    const QImage sharp = month.painted(2).convertToFormat(QImage::Format_RGB32);
    const QImage stretched = month.painted(1)
                                 .scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGB32);
    const auto difference = [&](const QImage &image) {
        qint64 sum = 0;
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x) {
                const QRgb a = shown.pixel(x, y);
                const QRgb b = image.pixel(x, y);
                sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        }
        return sum;
    };
    const qint64 toSharp = difference(sharp);
    const qint64 toStretched = difference(stretched);
    QVERIFY2(toSharp * 4 < toStretched, qPrintable(u"%1 against %2"_s.arg(toSharp).arg(toStretched)));
}

int main(int argc, char **argv)
{
    qputenv("QT_SCALE_FACTOR", "2");
    QGuiApplication app(argc, argv);
    TstCalendarYearMonthGrid test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_CalendarYearMonthGrid.moc"
