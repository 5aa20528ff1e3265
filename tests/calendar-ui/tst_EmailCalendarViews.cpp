// The calendar destination drawn offscreen over the calendar model and a fake store: every
// control of the toolbar and filter bar from the keyboard, the disabled replies, and pictures of
// each view in the light and the dark theme for a reviewer.
#include "CalendarUiFixture.h"
#include "tests/support/Screenshots.h"

#include "core/calendar-ui/EmailCalendarLayout.h"
#include "core/calendar-ui/EmailCalendarYearDayListModel.h"

#include "app-core/theme/HalvicThemeManager.h"

#include <QtGui/QAccessible>
#include <QtGui/QWheelEvent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QTest>

#include <algorithm>
#include <ctime>

using namespace Qt::StringLiterals;
using namespace halvic;
using namespace halvic::test;

namespace {

/// A week of December 2026 with timed, all-day and striped (invitation) events.
void fillWeek(CalendarUiFixture &fixture)
{
    // The tests pick events by the ids ev-1 and ev-4, and the year test expects 7 to 11 December
    // to be tinted, so moving, adding or reordering events here changes what they find.
    fixture.addEvent(u"Design review"_s, utc(2026, 12, 7, 9), utc(2026, 12, 7, 10)).location = u"Room 4"_s;
    fixture.addEvent(u"Lunch with Ada"_s, utc(2026, 12, 7, 12), utc(2026, 12, 7, 13));
    // This is the one event given the holidays calendar. The keyboard test picks that calendar in
    // the filter menu and expects work alone to stay selected.
    fixture.addEvent(u"Company holiday"_s, utc(2026, 12, 8), utc(2026, 12, 9), true, u"holidays"_s);
    // The event is filled in through the returned reference before the next addEvent call, so
    // nothing here relies on the reference outliving a later insertion.
    auto &planning = fixture.addEvent(u"Quarterly planning"_s, utc(2026, 12, 9, 14), utc(2026, 12, 9, 16));
    planning.notes = u"Bring the numbers for the fourth quarter."_s;
    planning.attendees = {SystemCalendarParticipant{u"mailto:ada@example.com"_s, u"Ada Lovelace"_s,
                                                    SystemParticipantStatus::accepted, false},
                          SystemCalendarParticipant{u"mailto:grace@example.com"_s, u"Grace Hopper"_s,
                                                    SystemParticipantStatus::tentative, false}};
    // Five back-to-back hours, 09:00 to 10:00 up to 13:00 to 14:00, put more events on 10 December
    // than the three blocks a month cell keeps.
    for (int i = 0; i < 5; ++i)
        fixture.addEvent(u"Interview %1"_s.arg(i + 1), utc(2026, 12, 10, 9 + i), utc(2026, 12, 10, 10 + i));
    fixture.addEvent(u"Release"_s, utc(2026, 12, 11, 16), utc(2026, 12, 11, 17));
    // The invitations fall on 8 and 11 December, days that already have an event of their own, so
    // the set of event days in the year test does not depend on them.
    fixture.addInvite(u"offsite"_s, u"Team offsite"_s, u"20261208T150000Z"_s, u"20261208T170000Z"_s);
    fixture.addInvite(u"dinner"_s, u"Year-end dinner"_s, u"20261211T190000Z"_s, u"20261211T220000Z"_s);
    // Noon UTC is 04:00 the same day in Los Angeles, the process's zone, so the visible date is
    // Wednesday 9 December whichever of the two zones reads it.
    fixture.model->setVisibleDate(utc(2026, 12, 9, 12));
}

// Hosts the calendar's QML in a real view and drives it by object name and key events. It holds
// the raw screen pointer it is given, so the tests declare it after the fixture: locals are
// destroyed in reverse order and the view goes first.
class Window
{
public:
    explicit Window(EmailCalendarScreen *screen)
    {
        // The import path and the initial properties have to be in place before setSource, which
        // creates the root object and gives it `screen` as it does so.
        m_view.engine()->addImportPath(u"qrc:/"_s);
        // The root item follows the view's size, so a test that resizes the view lays the whole
        // calendar out again.
        m_view.setResizeMode(QQuickView::SizeRootObjectToView);
        m_view.resize(1280, 820);
        m_view.setInitialProperties({{u"screen"_s, QVariant::fromValue(screen)}});
        m_view.setSource(QUrl(u"qrc:/Halvic/Email/EmailCalendarView.qml"_s));
    }
    bool show()
    {
        // A QML error leaves the view without a usable root object. The messages are printed here,
        // because the caller's QVERIFY would otherwise report nothing but false.
        if (m_view.status() != QQuickView::Ready) {
            for (const auto &error : m_view.errors())
                qWarning("%s", qPrintable(error.toString()));
            return false;
        }
        m_view.show();
        // Key presses and window grabs need a window that is on screen, so the tests wait for the
        // exposure before they do anything else. A timeout gives false.
        return QTest::qWaitForWindowExposed(&m_view);
    }
    /// The item named `name` anywhere in the window, popups included: items that repeaters
    /// make are found by the tree they are drawn in.
    QQuickItem *find(const QString &name) const
    {
        // The queue makes this a breadth-first walk: among items sharing a name, the one nearest
        // the root wins, and at equal depth the earlier sibling. The result may be hidden, or null
        // when no item has the name.
        QList<QQuickItem *> pending{m_view.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            if (item->objectName() == name)
                return item;
            pending.append(item->childItems());
        }
        return nullptr;
    }
    /// The item named `name` that is drawn: a grid kept for a mode not shown has its items too.
    QQuickItem *findShown(const QString &name) const
    {
        QList<QQuickItem *> pending{m_view.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            // Visibility in Qt Quick is inherited, so the children of a hidden item are hidden too
            // and the whole branch can be dropped. An item scrolled out of sight still counts as
            // visible.
            if (!item->isVisible())
                continue;
            if (item->objectName() == name)
                return item;
            pending.append(item->childItems());
        }
        return nullptr;
    }
    // Searches the QObject tree instead of the drawn one. It reaches objects that are not items,
    // such as a menu, which the walks above cannot return.
    QObject *findObject(const QString &name) const { return m_view.rootObject()->findChild<QObject *>(name); }
    /// Gives `name` the keyboard focus and presses `key` there.
    bool press(const QString &name, Qt::Key key = Qt::Key_Space)
    {
        QQuickItem *item = find(name);
        if (!item)
            return false;
        item->forceActiveFocus(Qt::TabFocusReason);
        // An item that refuses the focus, for instance because it is disabled, ends the call here.
        // Otherwise the key would go to whichever control had the focus before.
        if (!item->hasActiveFocus())
            return false;
        QTest::keyClick(&m_view, key);
        return true;
    }
    /// Moves the keyboard focus with Tab, as a user does, until it reaches `name`, and presses
    /// `key` there; false when Tab never reaches it.
    bool tabTo(const QString &name, Qt::Key key = Qt::Key_Space)
    {
        // The focus is checked before Tab is sent, so a control that already has it is pressed
        // without moving; that is how the same button can be reached twice in a row. The limit
        // ends the walk when the focus circles without meeting the name.
        for (int step = 0; step < 200; ++step) {
            const QQuickItem *focused = m_view.activeFocusItem();
            if (focused && focused->objectName() == name) {
                QTest::keyClick(&m_view, key);
                return true;
            }
            QTest::keyClick(&m_view, Qt::Key_Tab);
        }
        return false;
    }
    /// Moves through the open menu `menuName` with the arrow keys to `itemName` and picks it.
    bool pickFromMenu(const QString &menuName, const QString &itemName)
    {
        // A popup's `opened` turns true once its opening has finished. This does not wait for
        // that: a menu that is closed or still opening gives false at once.
        QObject *menu = findObject(menuName);
        if (!menu || !menu->property("opened").toBool())
            return false;
        for (int step = 0; step < 40; ++step) {
            // Down is sent before the current item is read, so the first item looked at is the one
            // the first key press reaches.
            QTest::keyClick(&m_view, Qt::Key_Down);
            QQuickItem *current = nullptr;
            // The menu is known here only as a QObject, so its itemAt is called by name. When the
            // index points at no item, `current` stays null and the walk goes on to the next step.
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, current),
                                      Q_ARG(int, menu->property("currentIndex").toInt()));
            if (current && current->objectName() == itemName) {
                QTest::keyClick(&m_view, Qt::Key_Return);
                return true;
            }
        }
        return false;
    }
    QQuickView &view() { return m_view; }

private:
    QQuickView m_view;
};

} // namespace

// Each test builds its own fixture and window, so no calendar state passes from one to the next.
// The theme manager is shared by the whole process, which is why the selection found at the start
// is remembered and put back.
class TstEmailCalendarViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // The screenshots leave the last theme they used selected, and a failed check can leave the
    // theme test early; this restores the selection in both cases.
    void cleanupTestCase() { HalvicThemeManager::shared().select(m_initialTheme); }
    void everyControlWorksFromTheKeyboard();
    void repliesAreShownDisabledWithTheirReason();
    void aWriteButtonIsOffWhileItsCallWaits_data();
    void aWriteButtonIsOffWhileItsCallWaits();
    void gridsAreMadeAheadAndOnlyFilledOnAVisit();
    void aYearDayOpensFromTheKeyboard_data();
    void aYearDayOpensFromTheKeyboard();
    void yearDaysMadeAheadShowTheirEventsOnTheFirstVisit();
    void yearMonthsRedrawInTheChosenTheme();
    void searchEndsTheFilterBarsFirstRow_data();
    void searchEndsTheFilterBarsFirstRow();
    void filterBarRearrangesAsTheWidthChanges_data();
    void filterBarRearrangesAsTheWidthChanges();
    void dayTitlesStayInsideTheirCards_data();
    void dayTitlesStayInsideTheirCards();
    void theWholeWeekIsReachableInTheSmallestWindow_data();
    void theWholeWeekIsReachableInTheSmallestWindow();
    void screenshots_data();
    void screenshots();

private:
    HalvicThemeSelection m_initialTheme = HalvicThemeSelection::system;
};

void TstEmailCalendarViews::initTestCase()
{
    // Read before any test chooses a theme, as the value is what the later restores go back to.
    m_initialTheme = HalvicThemeManager::shared().selection();
    // The expected titles, such as "January 2027" and "Wednesday, Dec 9", are English text in the
    // United States form, so the machine's own locale must not decide them.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A system zone well away from UTC exposes code that takes a day from local time. An event at
    // 01:00 UTC on 3 March is at 17:00 on 2 March in Los Angeles, and would land in the wrong
    // cell. tzset makes the C library read the new value.
    qputenv("TZ", "America/Los_Angeles");
    tzset();
}

// One long walk in which the steps build on each other: the month view must be on before next and
// previous move by months, and the inspector must be hidden before New Event can show that it
// brings it back.
void TstEmailCalendarViews::everyControlWorksFromTheKeyboard()
{
    CalendarUiFixture fixture;
    fillWeek(fixture);
    Window window(fixture.screen.get());
    QVERIFY(window.show());
    CalendarUiFixture::settle();
    EmailCalendarViewModel &model = *fixture.model;
    QCOMPARE(model.viewMode(), EmailCalendarViewMode::week);
    QVERIFY(window.find(u"calendar.dayColumns"_s));

    QVERIFY(window.tabTo(u"calendar.viewMode.2"_s));
    QCOMPARE(model.viewMode(), EmailCalendarViewMode::month);
    // The week's columns may stay in the item tree after the switch, so the check asks what is
    // shown and not what exists.
    QTRY_VERIFY(window.findShown(u"calendar.monthGrid"_s));
    QVERIFY(!window.findShown(u"calendar.dayColumns"_s));
    QVERIFY(window.findShown(u"calendar.event.ev-1"_s));

    QVERIFY(window.tabTo(u"calendar.next"_s));
    QCOMPARE(window.find(u"calendar.title"_s)->property("text").toString(), u"January 2027"_s);
    // The month's cells stay and show January's (empty) days.
    QTRY_VERIFY(!window.findShown(u"calendar.event.ev-1"_s));
    // The first press goes from January 2027 back to December, the second to November. The second
    // finds the button already focused and presses it without a Tab.
    QVERIFY(window.tabTo(u"calendar.previous"_s));
    QVERIFY(window.tabTo(u"calendar.previous"_s));
    QCOMPARE(window.find(u"calendar.title"_s)->property("text").toString(), u"November 2026"_s);
    QVERIFY(window.tabTo(u"calendar.today"_s));
    // Today is compared with a clock read a little later than the model's own, so a minute of
    // difference is allowed instead of equality.
    QVERIFY(std::abs(model.visibleDate().secondsSince(Date::now())) < 60);

    QVERIFY(window.tabTo(u"calendar.filterMenu"_s));
    QVERIFY(window.pickFromMenu(u"calendar.filterMenu.menu"_s, u"calendar.filter.calendar.holidays"_s));
    // Picking the holidays entry takes that calendar out of the selection, which leaves work.
    QCOMPARE(model.selectedCalendarIDs(), QSet<QString>{u"work"_s});

    QVERIFY(window.tabTo(u"calendar.timeZoneMenu"_s));
    QVERIFY(window.pickFromMenu(u"calendar.timeZoneMenu.menu"_s, u"calendar.zone.Asia/Tokyo"_s));
    QCOMPARE(model.selectedTimeZoneID(), u"Asia/Tokyo"_s);
    QTRY_VERIFY(window.find(u"calendar.timeZoneMenu"_s)->property("text").toString().contains(u"Asia/Tokyo"_s));

    QVERIFY(window.find(u"calendar.inspectorColumn"_s)->isVisible());
    QVERIFY(window.tabTo(u"calendar.inspectorToggle"_s));
    QVERIFY(!fixture.screen->inspectorVisible());
    QVERIFY(!window.find(u"calendar.inspectorColumn"_s)->isVisible());
    // The toggle has to reach the stored defaults as well as the screen, as that is where the
    // choice is kept.
    QCOMPARE(fixture.defaults.boolean(EmailCalendarScreen::inspectorVisibleKey), false);

    QVERIFY(window.tabTo(u"calendar.newEvent"_s));
    // The column was hidden a moment ago; starting a new event must show it again, or the editor
    // would open out of sight.
    QVERIFY(window.find(u"calendar.inspectorColumn"_s)->isVisible());
    QTRY_VERIFY(window.find(u"calendar.editor"_s));
    QVERIFY(window.press(u"calendar.editor.cancel"_s));
    QTRY_VERIFY(window.find(u"calendar.pendingPanel"_s));

    // A bare Shift types nothing, so this moves the focus to the search field and leaves it empty.
    // The default Space would put a blank in front of "plan" and the comparison below would fail.
    QVERIFY(window.tabTo(u"calendar.search"_s, Qt::Key_Shift));
    for (const char key : {'p', 'l', 'a', 'n'})
        QTest::keyClick(&window.view(), key);
    QCOMPARE(model.searchText(), u"plan"_s);
}

void TstEmailCalendarViews::repliesAreShownDisabledWithTheirReason()
{
    CalendarUiFixture fixture;
    fillWeek(fixture);
    Window window(fixture.screen.get());
    QVERIFY(window.show());
    CalendarUiFixture::settle();
    // The invitation buttons carry the invitation's id at the end of their object names, so the id
    // is needed before any of them can be found.
    const QString id = fixture.model->pendingInvites().first().id;
    QTRY_VERIFY(window.find(u"calendar.invite.add."_s + id));
    for (const QString &action : {u"accept"_s, u"tentative"_s, u"decline"_s}) {
        QQuickItem *button = window.find(u"calendar.invite.%1.%2"_s.arg(action, id));
        QVERIFY(button);
        QVERIFY(!button->isEnabled());
    }
    // The missing reply must not take the rest of the row with it: adding the event and dismissing
    // the invitation stay available.
    QVERIFY(window.find(u"calendar.invite.add."_s + id)->isEnabled());
    QVERIFY(window.find(u"calendar.invite.dismiss."_s + id)->isEnabled());
    QQuickItem *reason = window.find(u"calendar.invite.replyReason"_s);
    QVERIFY(reason && reason->isVisible());
    // Compared with the screen's own text instead of a copy of it, so rewording the reason does
    // not break the test.
    QCOMPARE(reason->property("text").toString(), fixture.screen->replyUnavailableReason());

    // Dismiss from the keyboard takes the row away.
    QVERIFY(window.press(u"calendar.invite.dismiss."_s + id));
    QTRY_VERIFY(!window.find(u"calendar.invite.add."_s + id));
}

void TstEmailCalendarViews::aWriteButtonIsOffWhileItsCallWaits_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("save") << u"calendar.editor.save"_s;
    QTest::newRow("delete") << u"calendar.editor.delete"_s;
    // This name is a prefix. The test appends the id of the first pending invitation, which is not
    // known until the fixture is filled.
    QTest::newRow("add") << u"calendar.invite.add."_s;
}

void TstEmailCalendarViews::aWriteButtonIsOffWhileItsCallWaits()
{
    QFETCH(QString, button);
    CalendarUiFixture fixture;
    fillWeek(fixture);
    Window window(fixture.screen.get());
    QVERIFY(window.show());
    CalendarUiFixture::settle();
    QString name = button;
    // Each button appears in a different state: save needs a new draft, delete needs an existing
    // event selected, and add needs a pending invitation, which fillWeek has already provided.
    if (button == u"calendar.editor.save"_s)
        fixture.screen->newEvent();
    else if (button == u"calendar.editor.delete"_s)
        fixture.screen->select(u"ev-1"_s);
    else
        name += fixture.model->pendingInvites().first().id;
    QTRY_VERIFY(window.findShown(name));
    // Enabled before the press, so that the disabled state recorded below can be put down to the
    // waiting call.
    QVERIFY(window.find(name)->isEnabled());
    // Empty means the store was never asked to write, which is a different failure from a button
    // that was still enabled during the write.
    std::optional<bool> enabledDuring;
    // The button is read from inside the store's call, the moment at which it has to be off. The
    // first call alone is recorded, so a later one cannot replace the answer.
    fixture.store->whileWriting = [&] {
        if (!enabledDuring)
            enabledDuring = window.find(name)->isEnabled();
    };
    QVERIFY(window.press(name));
    QTRY_VERIFY(enabledDuring.has_value());
    QCOMPARE(*enabledDuring, false);
    // One press makes exactly one write. Saves and removals are added together so that the same
    // check serves the save, delete and add rows.
    QCOMPARE(fixture.store->saves.size() + fixture.store->removals.size(), qsizetype(1));
}

void TstEmailCalendarViews::gridsAreMadeAheadAndOnlyFilledOnAVisit()
{
    CalendarUiFixture fixture;
    fillWeek(fixture);
    Window window(fixture.screen.get());
    QVERIFY(window.show());
    CalendarUiFixture::settle();
    // Made while the week shows, and not drawn.
    QTRY_VERIFY(window.find(u"calendar.monthGrid"_s) && window.find(u"calendar.yearGrid"_s));
    // The pointer is kept so that the later checks can tell a reused grid from a new one with the
    // same name.
    QQuickItem *monthGrid = window.find(u"calendar.monthGrid"_s);
    QVERIFY(!monthGrid->isVisible());
    // Collects the event blocks breadth first without looking inside them. The order is the same
    // for an unchanged tree, so two results can be compared pointer by pointer.
    const auto blocks = [&] {
        QList<QQuickItem *> found;
        QList<QQuickItem *> pending{monthGrid};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            if (item->objectName().startsWith(u"calendar.event."_s))
                found.append(item);
            else
                pending.append(item->childItems());
        }
        return found;
    };
    // December 2026 is five weeks; each cell keeps three blocks, hidden while it has no event.
    const QList<QQuickItem *> made = blocks();
    // The grid for December 2026 runs from Sunday 29 November to Saturday 2 January, 35 cells of
    // three blocks, which makes 105.
    QCOMPARE(made.size(), 35 * 3);
    QVERIFY(std::none_of(made.begin(), made.end(), [](QQuickItem *block) { return block->isVisible(); }));

    // The visit and a move to another five-week month fill those blocks and make none.
    fixture.screen->setViewMode(2);
    CalendarUiFixture::settle();
    QTRY_VERIFY(window.findShown(u"calendar.event.ev-1"_s));
    QCOMPARE(window.findShown(u"calendar.monthGrid"_s), monthGrid);
    // Equal lists mean the same item pointers in the same order: the visit filled the existing
    // blocks and neither added nor replaced one.
    QCOMPARE(blocks(), made);
    // November 2026 starts on a Sunday and its grid ends on Saturday 5 December. That is five
    // weeks again, and it stops before the events of the 7th to the 11th.
    fixture.screen->previous();
    CalendarUiFixture::settle();
    QTRY_COMPARE(window.find(u"calendar.title"_s)->property("text").toString(), u"November 2026"_s);
    QVERIFY(!window.findShown(u"calendar.event.ev-1"_s));
    QCOMPARE(blocks(), made);
}

void TstEmailCalendarViews::aYearDayOpensFromTheKeyboard_data()
{
    // January 2026's grid runs from Sunday 28 December 2025 to Saturday 31 January, February's
    // from Sunday 1 February. Tab reaches January first, on the first day of its grid.
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QDate>("opened");
    const int down = Qt::Key_Down;
    QTest::newRow("first day of the grid") << QList<int>{} << QDate(2025, 12, 28);
    // Four days on from 28 December is 1 January, still inside January's own grid.
    QTest::newRow("right to New Year's Day")
        << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right} << QDate(2026, 1, 1);
    QTest::newRow("left at the year's first day stays") << QList<int>{Qt::Key_Left} << QDate(2025, 12, 28);
    // Each Down adds a week: 4, 11, 18 and 25 January, then 1 February, which lies beyond
    // January's 35 cells and so moves the focus into February's grid.
    QTest::newRow("down past January into February") << QList<int>{down, down, down, down, down} << QDate(2026, 2, 1);
    QTest::newRow("and up back into January")
        << QList<int>{down, down, down, down, down, Qt::Key_Up} << QDate(2026, 1, 25);
}

void TstEmailCalendarViews::aYearDayOpensFromTheKeyboard()
{
    QFETCH(QList<int>, keys);
    QFETCH(QDate, opened);
    CalendarUiFixture fixture;
    fillWeek(fixture);
    fixture.model->setViewMode(EmailCalendarViewMode::year);
    Window window(fixture.screen.get());
    QVERIFY(window.show());
    CalendarUiFixture::settle();
    QTRY_VERIFY(window.findShown(u"calendar.yearMonth"_s));
    // The twelve months share one object name, so Tab stops at the first it reaches. Shift is sent
    // so that arriving there opens no day.
    QVERIFY(window.tabTo(u"calendar.yearMonth"_s, Qt::Key_Shift));
    for (const int key : keys)
        QTest::keyClick(&window.view(), Qt::Key(key));
    // The focused month names the focused day, as the grid writes it.
    QQuickItem *focused = window.view().activeFocusItem();
    // Moving past the end of a month may hand the focus to another month item, so the focused item
    // is read again after the keys instead of being kept from before.
    QVERIFY(focused && focused->objectName() == u"calendar.yearMonth"_s);
    QCOMPARE(focused->property("focusedDate").toDate(), opened);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(focused);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QString::number(opened.day()));
    QTest::keyClick(&window.view(), Qt::Key_Space);
    CalendarUiFixture::settle();
    QCOMPARE(fixture.model->viewMode(), EmailCalendarViewMode::day);
    // The visible date is a moment in time, and its day has to be taken in UTC. Midnight UTC on 28
    // December would read as the 27th in the process's own zone.
    QCOMPARE(fixture.model->visibleDate().toDateTime().toTimeZone(QTimeZone::utc()).date(), opened);
}

void TstEmailCalendarViews::yearDaysMadeAheadShowTheirEventsOnTheFirstVisit()
{
    CalendarUiFixture fixture;
    fillWeek(fixture);
    fixture.addEvent(u"Launch"_s, utc(2026, 3, 3, 1), utc(2026, 3, 3, 2));
    // Runs from late on 30 June to 01:00 on 2 July, so it touches three days and crosses a month
    // boundary. June's and July's grids both contain those dates, and each cell is checked.
    fixture.addEvent(u"Retreat"_s, utc(2026, 6, 30, 22), utc(2026, 7, 2, 1));
    const QSet<QDate> eventDays{QDate(2026, 3, 3),  QDate(2026, 6, 30),  QDate(2026, 7, 1),
                                QDate(2026, 7, 2),  QDate(2026, 12, 7),  QDate(2026, 12, 8),
                                QDate(2026, 12, 9), QDate(2026, 12, 10), QDate(2026, 12, 11)};
    Window window(fixture.screen.get());
    // Tall enough to show the whole year at once.
    window.view().resize(1280, 1600);
    QVERIFY(window.show());
    CalendarUiFixture::settle();
    // Gathers the month items in tree order. The year grid may not exist yet, in which case the
    // queue holds one null, the result is empty and the waiting comparison tries again.
    const auto months = [&] {
        QList<QQuickItem *> found;
        QList<QQuickItem *> pending{window.find(u"calendar.yearGrid"_s)};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            if (!item)
                continue;
            if (item->objectName() == u"calendar.yearMonth"_s)
                found.append(item);
            else
                pending.append(item->childItems());
        }
        return found;
    };
    // Made while the week shows, without events.
    QTRY_COMPARE(months().size(), 12);
    const QList<QQuickItem *> made = months();
    const auto daysOf = [](QQuickItem *month) {
        return qobject_cast<EmailCalendarYearDayListModel *>(month->property("days").value<QObject *>());
    };
    // Four weeks is the smallest grid a month can have; February 2026, with 28 days starting on a
    // Sunday, is one.
    for (QQuickItem *month : made)
        QVERIFY(daysOf(month) && daysOf(month)->rowCount() >= 28);

    fixture.screen->setViewMode(3);
    CalendarUiFixture::settle();
    QTRY_VERIFY(window.findShown(u"calendar.yearGrid"_s));
    // The first visit must show the months made earlier, in the same order. The index used for
    // March further down relies on that order.
    QCOMPARE(months(), made);
    // What the reader sees: a day is tinted when the top of its cell, above its number, differs
    // from the gap just over the cell.
    const QImage shot = window.view().grabWindow();
    QSet<QDate> tinted;
    int dayCount = 0;
    for (QQuickItem *month : made) {
        const QList<EmailCalendarYearDayListModel::Day> &days = daysOf(month)->days();
        for (int index = 0; index < days.size(); ++index) {
            // The month item lays its own days out, so it is asked for the cell's rectangle, which
            // comes back in the month's coordinates and is then mapped to the scene.
            QRectF rect;
            QMetaObject::invokeMethod(month, "dayRect", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, index));
            const QPoint inside = month->mapToScene(QPointF(rect.center().x(), rect.top() + 2)).toPoint();
            const QPoint above = month->mapToScene(QPointF(rect.center().x(), rect.top() - 1.5)).toPoint();
            // Reading a pixel outside the image gives no useful colour, so a cell beyond the
            // window fails here. Scene positions are used directly as image pixels, which holds at
            // a device pixel ratio of 1.
            QVERIFY(shot.rect().contains(inside) && shot.rect().contains(above));
            const bool isTinted = shot.pixel(inside) != shot.pixel(above);
            const QDate date = days.at(index).date;
            // Checked in both directions: an event day without a tint fails, and so does a tint on
            // an empty day. The message names the date.
            QVERIFY2(isTinted == eventDays.contains(date), qPrintable(date.toString(Qt::ISODate)));
            if (isTinted)
                tinted.insert(date);
            ++dayCount;
        }
    }
    // The loop judges the cells that exist; this adds that each expected day was found in at least
    // one of them.
    QCOMPARE(tinted, eventDays);
    // The cells are counted against the layout's own grid for each month, so a month that lost
    // some of its days cannot pass unnoticed.
    int expectedCount = 0;
    for (int month = 1; month <= 12; ++month)
        expectedCount += int(calendarLayout::monthGridDays(QDate(2026, month, 1)).size());
    QCOMPARE(dayCount, expectedCount);

    // A click on a day opens the day view on it.
    QQuickItem *march = made.at(2);
    const QList<EmailCalendarYearDayListModel::Day> &marchDays = daysOf(march)->days();
    const auto launch =
        std::find_if(marchDays.begin(), marchDays.end(), [](const auto &day) { return day.date == QDate(2026, 3, 3); });
    QVERIFY(launch != marchDays.end());
    QRectF rect;
    QMetaObject::invokeMethod(march, "dayRect", Q_RETURN_ARG(QRectF, rect),
                              Q_ARG(int, int(launch - marchDays.begin())));
    QTest::mouseClick(&window.view(), Qt::LeftButton, {}, march->mapToScene(rect.center()).toPoint());
    CalendarUiFixture::settle();
    QCOMPARE(fixture.model->viewMode(), EmailCalendarViewMode::day);
    QCOMPARE(fixture.model->visibleDate().toDateTime().toTimeZone(QTimeZone::utc()).date(), QDate(2026, 3, 3));
}

void TstEmailCalendarViews::yearMonthsRedrawInTheChosenTheme()
{
    CalendarUiFixture fixture;
    fillWeek(fixture);
    fixture.model->setViewMode(EmailCalendarViewMode::year);
    Window window(fixture.screen.get());
    QVERIFY(window.show());
    CalendarUiFixture::settle();
    QTRY_VERIFY(window.findShown(u"calendar.yearMonth"_s));
    QQuickItem *january = window.findShown(u"calendar.yearMonth"_s);
    // Worked out once and used for both themes, so the two cut-outs cover the same part of the
    // window and can be compared.
    const QRect area = january->mapRectToScene(QRectF(0, 0, january->width(), january->height())).toRect();
    QHash<QString, QImage> drawn;
    for (const QString &theme : {u"light"_s, u"dark"_s}) {
        HalvicThemeManager::shared().selectById(theme);
        const HalvicPaletteColors palette = HalvicThemeManager::shared().palette();
        // The grab renders the window afresh after the theme has changed, so a month that kept its
        // earlier painting would show the old colours here.
        const QImage month = window.view().grabWindow().copy(area);
        // The numbers are drawn in the theme's primary text colour on its raised surface.
        int ink = 0;
        int surface = 0;
        for (int y = 0; y < month.height(); ++y) {
            for (int x = 0; x < month.width(); ++x) {
                const QColor pixel = month.pixelColor(x, y);
                // Adds up the differences of the three channels, which lets slightly blended
                // pixels count: differences of 8, 8 and 7 make 23 and match, while 8, 8 and 8 make
                // 24 and do not.
                const auto near = [&](const QColor &color) {
                    return std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green())
                        + std::abs(pixel.blue() - color.blue())
                        < 24;
                };
                ink += near(palette.textPrimary) ? 1 : 0;
                surface += near(palette.raised) ? 1 : 0;
            }
        }
        QVERIFY2(ink > 50, qPrintable(theme + u": "_s + QString::number(ink)));
        // The raised surface has to fill more than half of the month, which rules out a match on a
        // few stray pixels.
        QVERIFY2(surface > month.width() * month.height() / 2, qPrintable(theme));
        drawn.insert(theme, month);
    }
    HalvicThemeManager::shared().select(m_initialTheme);
    QVERIFY(drawn.value(u"light"_s) != drawn.value(u"dark"_s));
}

void TstEmailCalendarViews::searchEndsTheFilterBarsFirstRow_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("inspector");
    QTest::newRow("inspector shown") << 1280 << true;
    QTest::newRow("small window") << 900 << true;
    QTest::newRow("inspector hidden") << 1600 << false;
}

void TstEmailCalendarViews::searchEndsTheFilterBarsFirstRow()
{
    QFETCH(int, width);
    QFETCH(bool, inspector);
    CalendarUiFixture fixture;
    fillWeek(fixture);
    fixture.screen->setInspectorVisible(inspector);
    Window window(fixture.screen.get());
    window.view().resize(width, 820);
    QVERIFY(window.show());
    CalendarUiFixture::settle();
    QQuickItem *bar = window.find(u"calendar.filterBar"_s);
    QQuickItem *search = window.find(u"calendar.search"_s);
    QQuickItem *modes = window.find(u"calendar.viewMode"_s);
    QVERIFY(bar && search && modes);
    // The header's column, whose width the toolbar above spans too: the bar may be narrower.
    QQuickItem *header = bar->parentItem();
    // The field's rectangle in the bar's coordinates, worked out at each call so that it follows
    // the layout.
    const auto field = [&] { return search->mapRectToItem(bar, QRectF(0, 0, search->width(), search->height())); };
    // The right edge of the field has to meet the right edge of the header. Both are rounded to
    // whole pixels, and the check waits for the layout to settle.
    QTRY_COMPARE(qRound(search->mapRectToItem(header, QRectF(0, 0, search->width(), 1)).right()),
                 qRound(header->width()));
    // The search field keeps this width in all three rows of the table, in the narrow window as
    // well as the wide one.
    QCOMPARE(search->width(), 240.0);
    // On the view modes' row.
    QVERIFY(std::abs(field().center().y() - modes->mapRectToItem(bar, QRectF(0, 0, 1, modes->height())).center().y())
            < 4);
}

void TstEmailCalendarViews::filterBarRearrangesAsTheWidthChanges_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("inspector");
    QTest::addColumn<int>("rows");
    // Each starting width has to give a number of rows other than the expected one, or the test
    // stops before it resizes.
    QTest::newRow("widened beside the inspector") << 640 << 1440 << true << 1;
    QTest::newRow("narrowed to two rows") << 1440 << 900 << true << 2;
    // The smallest window's calendar: the menus cut their titles rather than take a third row.
    QTest::newRow("narrowed to the smallest, still two rows") << 1440 << 640 << true << 2;
    QTest::newRow("widened, inspector hidden") << 500 << 1000 << false << 1;
}

void TstEmailCalendarViews::filterBarRearrangesAsTheWidthChanges()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, inspector);
    QFETCH(int, rows);
    CalendarUiFixture fixture;
    fillWeek(fixture);
    fixture.screen->setInspectorVisible(inspector);
    Window window(fixture.screen.get());
    window.view().resize(from, 820);
    QVERIFY(window.show());
    CalendarUiFixture::settle();
    QQuickItem *bar = window.find(u"calendar.filterBar"_s);
    QVERIFY(bar);
    // Counts rows by the vertical centres of the controls, because controls of different heights
    // on one row have different tops. Centres at 20, 21, 20, 60 and 61 give two rows, as those
    // less than 4 pixels apart are taken as one.
    const auto rowsShown = [&] {
        QList<int> tops;
        for (const QString &name : {u"calendar.viewMode"_s, u"calendar.filterMenu"_s, u"calendar.timeZoneMenu"_s,
                                    u"calendar.pendingMenu"_s, u"calendar.search"_s}) {
            const QQuickItem *item = window.find(name);
            const int top = qRound(item->mapToItem(bar, QPointF(0, item->height() / 2)).y());
            if (std::none_of(tops.begin(), tops.end(), [&](int seen) { return std::abs(seen - top) < 4; }))
                tops.append(top);
        }
        return int(tops.size());
    };
    // If the bar already had the expected rows, the comparison after the resize would pass without
    // anything having moved.
    QVERIFY(rowsShown() != rows);
    window.view().resize(to, 820);
    // The resize reaches the content a little later than the call. Counting before that could
    // measure the old layout.
    QTRY_COMPARE(window.view().contentItem()->width(), qreal(to));
    QTRY_COMPARE(rowsShown(), rows);
    // Every control stays inside the bar's column.
    for (const QString &name : {u"calendar.filterMenu"_s, u"calendar.timeZoneMenu"_s, u"calendar.pendingMenu"_s}) {
        const QQuickItem *item = window.find(name);
        QVERIFY2(item->mapToItem(bar, QPointF(item->width(), 0)).x() <= bar->width() + 0.5, qPrintable(name));
    }
}

void TstEmailCalendarViews::dayTitlesStayInsideTheirCards_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("inspector");
    QTest::addColumn<EmailCalendarViewMode>("mode");
    QTest::addColumn<QString>("wednesday");
    using M = EmailCalendarViewMode;
    // The short title has a no-break space between the month and the day, so the two stay together
    // if the title wraps. An ordinary space here would not match; the long titles below do use
    // one.
    QTest::newRow("week, inspector shown") << 1280 << true << M::week << u"Wed, Dec\u00A09"_s;
    QTest::newRow("week, wide columns") << 1900 << false << M::week << u"Wednesday, Dec 9"_s;
    QTest::newRow("day") << 1280 << true << M::day << u"Wednesday, Dec 9"_s;
}

void TstEmailCalendarViews::dayTitlesStayInsideTheirCards()
{
    QFETCH(int, width);
    QFETCH(bool, inspector);
    QFETCH(EmailCalendarViewMode, mode);
    QFETCH(QString, wednesday);
    CalendarUiFixture fixture;
    fillWeek(fixture);
    fixture.model->setViewMode(mode);
    fixture.screen->setInspectorVisible(inspector);
    Window window(fixture.screen.get());
    window.view().resize(width, 820);
    QVERIFY(window.show());
    CalendarUiFixture::settle();
    QTRY_VERIFY(window.findShown(u"calendar.dayColumns"_s));
    QList<QQuickItem *> titles;
    QList<QQuickItem *> pending{window.findShown(u"calendar.dayColumns"_s)};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (item->objectName() == u"calendar.dayTitle"_s)
            titles.append(item);
        // Children are queued even under a title that was found; the count below would show a
        // title nested inside another.
        pending.append(item->childItems());
    }
    QCOMPARE(titles.size(), mode == EmailCalendarViewMode::day ? 1 : 7);
    QStringList texts;
    for (QQuickItem *title : std::as_const(titles)) {
        texts.append(title->property("text").toString());
        // contentWidth is the width the laid-out text takes, so a title that runs past its own
        // item is caught even though the item itself stays inside the card.
        QVERIFY2(title->property("contentWidth").toReal() <= title->width(), qPrintable(texts.last()));
    }
    QVERIFY2(texts.contains(wednesday), qPrintable(texts.join(u" | "_s)));
}

void TstEmailCalendarViews::theWholeWeekIsReachableInTheSmallestWindow_data()
{
    QTest::addColumn<bool>("inspector");
    QTest::newRow("inspector shown") << true;
    QTest::newRow("inspector hidden") << false;
}

// The smallest window (900x586) leaves the calendar about 700x536 beside the rail and under the
// header: each of the week's seven days lies inside the grid's visible area, or a sideways turn of
// the wheel over the grid, as a user gives it, brings it there.
void TstEmailCalendarViews::theWholeWeekIsReachableInTheSmallestWindow()
{
    QFETCH(bool, inspector);
    CalendarUiFixture fixture;
    fillWeek(fixture);
    fixture.model->setViewMode(EmailCalendarViewMode::week);
    fixture.screen->setInspectorVisible(inspector);
    Window window(fixture.screen.get());
    window.view().resize(700, 536);
    QVERIFY(window.show());
    CalendarUiFixture::settle();
    QTRY_VERIFY(window.findShown(u"calendar.dayColumns"_s));
    QQuickItem *week = window.findShown(u"calendar.dayColumns"_s);
    QList<QQuickItem *> days;
    // The columns are the visible direct children that have a width. The width test leaves out
    // helpers that draw nothing, and the count of seven confirms the choice.
    for (QQuickItem *child : week->childItems())
        if (child->isVisible() && child->width() > 0)
            days.append(child);
    QCOMPARE(days.size(), 7);
    QQuickItem *area = week;
    // The flickable's C++ class is private to Qt Quick, so the nearest scrolling ancestor is
    // recognised by its meta-object name.
    while (area && !area->inherits("QQuickFlickable"))
        area = area->parentItem();
    QVERIFY(area);
    const auto sceneRect = [](const QQuickItem *item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    // Scrolling moves the content and not the flickable itself, so its rectangle can be read once
    // and used for all seven days.
    const QRectF visible = sceneRect(area);
    const QPointF over = visible.center();
    for (qsizetype i = 0; i < days.size(); ++i) {
        // Turns the wheel until the day's right edge is inside. The days are visited from first to
        // last, so scrolling one way is enough, and the limit ends the loop when the grid does not
        // move.
        for (int turn = 0; turn < 40 && sceneRect(days.at(i)).right() > visible.right() + 0.5; ++turn) {
            // An angle of -120 is one notch of an ordinary wheel, given here on the horizontal
            // axis, which moves the view to the right.
            QWheelEvent wheel(over, window.view().mapToGlobal(over), QPoint(), QPoint(-120, 0), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&window.view(), &wheel);
            QCoreApplication::processEvents();
        }
        const QRectF day = sceneRect(days.at(i));
        // Each day is judged straight after its own scrolling, because the turns made for a later
        // day may push it out on the left. A day wider than the area fails on one side or the
        // other.
        QVERIFY2(day.left() >= visible.left() - 0.5 && day.right() <= visible.right() + 0.5,
                 qPrintable(u"day %1 at %2..%3 out of reach of the grid's %4..%5 (content %6 wide)"_s.arg(i + 1)
                                .arg(day.left())
                                .arg(day.right())
                                .arg(visible.left())
                                .arg(visible.right())
                                .arg(area->property("contentWidth").toReal())));
    }
    // The inspector's state is part of the name, so the two rows do not write over each other's
    // picture.
    test::saveWindowShot(&window.view(),
                         u"calendar-week-smallest-window-"_s + (inspector ? u"inspector"_s : u"no-inspector"_s));
}

void TstEmailCalendarViews::screenshots_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("theme");
    // Seven views in two themes give fourteen rows, each of which gets its own window and picture.
    for (const char *view : {"day", "week", "month", "year", "pending", "inspector", "editor"}) {
        for (const char *theme : {"light", "dark"})
            QTest::addRow("%s, %s", view, theme) << QString::fromLatin1(view) << QString::fromLatin1(theme);
    }
}

void TstEmailCalendarViews::screenshots()
{
    QFETCH(QString, view);
    QFETCH(QString, theme);
    HalvicThemeManager::shared().selectById(theme);
    CalendarUiFixture fixture;
    fillWeek(fixture);
    const QHash<QString, EmailCalendarViewMode> modes{{u"day"_s, EmailCalendarViewMode::day},
                                                      {u"month"_s, EmailCalendarViewMode::month},
                                                      {u"year"_s, EmailCalendarViewMode::year}};
    // Names that are not in the table, namely week, pending, inspector and editor, are all drawn
    // over the week view.
    fixture.model->setViewMode(modes.value(view, EmailCalendarViewMode::week));
    Window window(fixture.screen.get());
    QVERIFY(window.show());
    CalendarUiFixture::settle();
    if (view == u"inspector"_s || view == u"editor"_s) {
        // Selecting an event opens it as a draft in the editor. For the inspector picture the
        // draft is cancelled, which leaves the event selected and shown for reading.
        fixture.screen->select(u"ev-4"_s);
        if (view == u"inspector"_s)
            fixture.screen->cancelDraft();
        CalendarUiFixture::settle();
    }
    // Names the item that proves the right content is there before the picture is taken, so a view
    // that failed to open fails the test instead of giving a misleading image.
    const QHash<QString, QString> shown{
        {u"day"_s, u"calendar.dayColumns"_s},       {u"week"_s, u"calendar.dayColumns"_s},
        {u"month"_s, u"calendar.monthGrid"_s},      {u"year"_s, u"calendar.yearGrid"_s},
        {u"pending"_s, u"calendar.pendingPanel"_s}, {u"inspector"_s, u"calendar.inspector"_s},
        {u"editor"_s, u"calendar.editor"_s}};
    QTRY_VERIFY(window.find(shown.value(view)));

    const QImage image = test::saveWindowShot(&window.view(), u"calendar-"_s + view + u'-' + theme);
    QVERIFY(!image.isNull());
    // A pixel near the bottom left corner must have the theme's background colour, which shows
    // that the window was painted and in the theme asked for.
    QCOMPARE(image.pixelColor(2, image.height() - 2).rgb(), HalvicThemeManager::shared().palette().background.rgb());
}

// The class is declared in this source and has Q_OBJECT, so its generated moc code is included
// after it, where the full class is known.
QTEST_MAIN(TstEmailCalendarViews)
#include "tst_EmailCalendarViews.moc"
