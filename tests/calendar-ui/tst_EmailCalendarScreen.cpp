// The calendar destination's state over the calendar model: the inspector flag and column, the
// days and labels of the grids in the chosen zone, the pending invitations, the menus, the
// editor's fields and the refreshes the screen starts.
#include "CalendarUiFixture.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <ctime>

using namespace Qt::StringLiterals;
using namespace halvic;
using namespace halvic::test;

namespace {

using Days = EmailCalendarDayListModel;

// Looks the date up among the days on show, so it must not be called in the year view, where
// screen.days() is null. A date outside the grid gives an invalid QVariant, which reads as an
// empty string or list just as a day without events does.
QVariant dayValue(const EmailCalendarScreen &screen, QDate date, int role)
{
    const Days *days = screen.days();
    for (int row = 0; row < days->rowCount(); ++row) {
        if (days->data(days->index(row), Days::DateRole).toDate() == date)
            return days->data(days->index(row), role);
    }
    return {};
}

QStringList eventTitles(const QVariant &events)
{
    QStringList titles;
    for (const QVariant &event : events.toList())
        titles.append(event.toMap().value(u"title"_s).toString());
    return titles;
}

} // namespace

// A test that needs the screen builds its own CalendarUiFixture with a store, a model, a screen
// and defaults, so calendar state does not pass from one test to the next. The usual order is to
// add events, set the visible date and mode, call appear(), then settle() before reading what the
// refresh brought.
class TstEmailCalendarScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void inspectorVisibilityIsKept();
    void inspectorColumnFollowsTheDraftAndSelection();
    void gridsAreLabelledInTheChosenZone();
    void monthCellsShowThreeEventsAndCountTheRest();
    void yearDayOpensTheDayView();
    void monthAndYearShowEachEventOnItsDaysInTheChosenZone_data();
    void monthAndYearShowEachEventOnItsDaysInTheChosenZone();
    void pendingInvitationsAndReplies();
    void menusFollowTheModel();
    void editorWritesTheDraftInTheChosenZone();
    void modeAndZoneChangesRefresh();
    void bannerPrefersTheFailure();
    void aMoveBuildsTheGridOnceFromTheNewRange_data();
    void aMoveBuildsTheGridOnceFromTheNewRange();
    void gridsKeepTheirCellsAcrossMoves();
    void gridsArePreparedWithoutEvents();
    void aFirstYearVisitTintsEachPreparedMonthInOneChange();
    void aMoveLeavesTheMenusAndTheInspectorAlone();
    void listsReplaceRowsByPosition_data();
    void listsReplaceRowsByPosition();
};

void TstEmailCalendarScreen::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The machine's own zone is far from the one the tests choose, so a label written in the
    // machine's zone shows the wrong day.
    qputenv("TZ", "America/Los_Angeles");
    // tzset() makes the C library read TZ again, as it may already have taken the machine's zone
    // by now.
    tzset();
}

// The flag is written to the defaults and read back by each new screen. The three screens here
// share one model and one defaults object, so the selection carries over from screen to screen as
// well.
void TstEmailCalendarScreen::inspectorVisibilityIsKept()
{
    CalendarUiFixture fixture;
    fixture.addEvent(u"Review"_s, utc(2026, 12, 9, 10), utc(2026, 12, 9, 11));
    fixture.model->setVisibleDate(utc(2026, 12, 9, 12));
    fixture.screen->appear();
    CalendarUiFixture::settle();
    EmailCalendarScreen &screen = *fixture.screen;
    QVERIFY(screen.inspectorVisible());
    // The inspector is visible without a stored key, and appear() does not write one.
    QVERIFY(!fixture.defaults.contains(EmailCalendarScreen::inspectorVisibleKey));

    screen.toggleInspector();
    QVERIFY(!screen.inspectorVisible());
    // A later screen (after a restart) over the same defaults keeps it hidden.
    EmailCalendarScreen restarted(fixture.model.get(), fixture.defaults);
    QVERIFY(!restarted.inspectorVisible());

    // Selecting nothing leaves it hidden; selecting an event shows it.
    restarted.select(QString());
    QVERIFY(!restarted.inspectorVisible());
    restarted.select(u"ev-1"_s);
    QVERIFY(restarted.inspectorVisible());
    QCOMPARE(fixture.model->selectedEventID(), u"ev-1"_s);

    // Coming into view with a selection shows a hidden column; "New event" shows it too.
    restarted.setInspectorVisible(false);
    // The model still has ev-1 selected, so this screen starts with a hidden column and a
    // selection, the case that appear() has to resolve.
    EmailCalendarScreen again(fixture.model.get(), fixture.defaults);
    again.appear();
    CalendarUiFixture::settle();
    QVERIFY(again.inspectorVisible());
    again.setInspectorVisible(false);
    // With the selection cleared, newEvent() alone can bring the column back.
    fixture.model->selectEvent(std::nullopt);
    again.newEvent();
    QVERIFY(again.inspectorVisible());
}

// The column holds the editor while there is a draft, else the selected event, else the pending
// invitations. select() opens a draft straight away, so cancelDraft() is needed to reach the
// read-only view of the event.
void TstEmailCalendarScreen::inspectorColumnFollowsTheDraftAndSelection()
{
    CalendarUiFixture fixture;
    auto &stored = fixture.addEvent(u"  Review  "_s, utc(2026, 12, 9, 10), utc(2026, 12, 9, 11));
    // stored refers to the event in the store, so these fields are set before appear() starts the
    // refresh that reads them.
    stored.location = u"   "_s;
    stored.notes = u"  bring slides "_s;
    // The participant's name is blank, so the address is shown in its place, without its mailto:
    // scheme.
    stored.attendees = {
        SystemCalendarParticipant{u"mailto:ada@example.com"_s, u" "_s, SystemParticipantStatus::accepted, false}};
    fixture.model->setVisibleDate(utc(2026, 12, 9, 12));
    fixture.screen->appear();
    CalendarUiFixture::settle();
    EmailCalendarScreen &screen = *fixture.screen;
    QCOMPARE(screen.inspectorContent(), u"pending"_s);

    screen.select(u"ev-1"_s);
    QCOMPARE(screen.inspectorContent(), u"editor"_s);
    QVERIFY(screen.draft().value(u"canDelete"_s).toBool());
    screen.cancelDraft();
    QCOMPARE(screen.inspectorContent(), u"event"_s);
    const QVariantMap event = screen.selectedEvent();
    QCOMPARE(event.value(u"calendarTitle"_s).toString(), u"Work"_s);
    QCOMPARE(event.value(u"startText"_s).toString(), u"Dec 9, 2026, 10:00 AM"_s);
    // A location made of blanks counts as none, whereas the notes keep their spaces.
    QCOMPARE(event.value(u"location"_s).toString(), QString());
    QCOMPARE(event.value(u"notes"_s).toString(), u"  bring slides "_s);
    const QVariantMap attendee = event.value(u"attendees"_s).toList().value(0).toMap();
    QCOMPARE(attendee.value(u"name"_s).toString(), u"ada@example.com"_s);
    QCOMPARE(attendee.value(u"status"_s).toString(), u"Accepted"_s);

    // A new event has no Delete; cancelling it leads back to the pending invitations.
    screen.select(QString());
    screen.newEvent();
    QCOMPARE(screen.inspectorContent(), u"editor"_s);
    QVERIFY(!screen.draft().value(u"canDelete"_s).toBool());
    screen.cancelDraft();
    QCOMPARE(screen.inspectorContent(), u"pending"_s);
}

void TstEmailCalendarScreen::gridsAreLabelledInTheChosenZone()
{
    // Tokyo chosen on a machine in Los Angeles: 20:00 UTC on the 12th is the 13th in Tokyo and
    // still the 12th on the machine.
    CalendarUiFixture fixture(u"Asia/Tokyo"_s);
    // The tester checks the changes the model announces for consistency, such as row counts and
    // index ranges, while the test goes on.
    QAbstractItemModelTester tester(fixture.screen->monthDays());
    fixture.addEvent(u"Breakfast"_s, utc(2026, 12, 12, 20), utc(2026, 12, 12, 21));
    fixture.model->setVisibleDate(utc(2026, 12, 12, 20));
    fixture.model->setViewMode(EmailCalendarViewMode::month);
    fixture.screen->appear();
    CalendarUiFixture::settle();
    EmailCalendarScreen &screen = *fixture.screen;

    QCOMPARE(screen.titleText(), u"December 2026"_s);
    // The grid runs from 29 November to 2 January, 35 days, so the loop also meets days of both
    // neighbouring months, which must not count as part of the visible month.
    QCOMPARE(screen.days()->rowCount(), 35);
    for (int row = 0; row < screen.days()->rowCount(); ++row) {
        const QModelIndex index = screen.days()->index(row);
        const QDate date = index.data(Days::DateRole).toDate();
        QCOMPARE(index.data(Days::DayNumberRole).toString(), QString::number(date.day()));
        QCOMPARE(index.data(Days::InVisibleMonthRole).toBool(), date.month() == 12);
    }
    QCOMPARE(eventTitles(dayValue(screen, QDate(2026, 12, 13), Days::CellEventsRole)), QStringList{u"Breakfast"_s});
    QCOMPARE(eventTitles(dayValue(screen, QDate(2026, 12, 12), Days::CellEventsRole)), QStringList());
    const QVariantMap block = dayValue(screen, QDate(2026, 12, 13), Days::EventsRole).toList().first().toMap();
    QCOMPARE(block.value(u"timeText"_s).toString(), u"5:00 AM - 6:00 AM"_s);
    QCOMPARE(block.value(u"color"_s).value<QColor>().rgb(), QColor::fromRgb(0x3B, 0x82, 0xF6).rgb());

    // The visible date is left as it was; changing the mode alone narrows the grid to the day
    // which that instant has in Tokyo.
    fixture.model->setViewMode(EmailCalendarViewMode::day);
    CalendarUiFixture::settle();
    QCOMPARE(screen.titleText(), u"Sunday, December 13, 2026"_s);
    QCOMPARE(screen.days()->rowCount(), 1);
    QCOMPARE(screen.days()->index(0).data(Days::TitleRole).toString(), u"Sunday, Dec 13"_s);
    QCOMPARE(eventTitles(screen.days()->index(0).data(Days::TimedEventsRole)), QStringList{u"Breakfast"_s});

    // select() opens the editor; cancelling the draft leaves the event selected, so its labels can
    // be read.
    screen.select(u"ev-1"_s);
    screen.cancelDraft();
    QCOMPARE(screen.selectedEvent().value(u"startText"_s).toString(), u"Dec 13, 2026, 5:00 AM"_s);
}

// A cell lists at most three events and counts the rest: ten give 10 - 3 = 7, four give 1. The
// 12th has three timed events and a holiday, so a whole day counts towards the limit too. The
// all-day and timed roles are not cut: together they still hold all four.
void TstEmailCalendarScreen::monthCellsShowThreeEventsAndCountTheRest()
{
    CalendarUiFixture fixture;
    for (int i = 0; i < 10; ++i)
        fixture.addEvent(u"Busy %1"_s.arg(i), utc(2026, 12, 10, 8 + i), utc(2026, 12, 10, 9 + i));
    for (int i = 0; i < 4; ++i)
        fixture.addEvent(u"Four %1"_s.arg(i), utc(2026, 12, 11, 8 + i), utc(2026, 12, 11, 9 + i));
    for (int i = 0; i < 3; ++i)
        fixture.addEvent(u"Three %1"_s.arg(i), utc(2026, 12, 12, 8 + i), utc(2026, 12, 12, 9 + i));
    fixture.addEvent(u"Holiday"_s, utc(2026, 12, 12), utc(2026, 12, 13), true);
    fixture.model->setVisibleDate(utc(2026, 12, 10, 12));
    fixture.model->setViewMode(EmailCalendarViewMode::month);
    fixture.screen->appear();
    CalendarUiFixture::settle();
    const EmailCalendarScreen &screen = *fixture.screen;

    QCOMPARE(dayValue(screen, QDate(2026, 12, 10), Days::CellEventsRole).toList().size(), 3);
    QCOMPARE(dayValue(screen, QDate(2026, 12, 10), Days::OverflowTextRole).toString(), u"+7 more"_s);
    QCOMPARE(dayValue(screen, QDate(2026, 12, 11), Days::OverflowTextRole).toString(), u"+1 more"_s);
    QCOMPARE(dayValue(screen, QDate(2026, 12, 12), Days::OverflowTextRole).toString(), u"+1 more"_s);
    // The all-day event sorts first (midnight) and the day column splits it from the timed ones.
    QCOMPARE(eventTitles(dayValue(screen, QDate(2026, 12, 12), Days::AllDayEventsRole)), QStringList{u"Holiday"_s});
    QCOMPARE(eventTitles(dayValue(screen, QDate(2026, 12, 12), Days::TimedEventsRole)),
             (QStringList{u"Three 0"_s, u"Three 1"_s, u"Three 2"_s}));
    // The 9th is in the grid, so the empty string comes from the day itself and not from a failed
    // lookup in dayValue().
    QCOMPARE(dayValue(screen, QDate(2026, 12, 9), Days::OverflowTextRole).toString(), QString());
}

void TstEmailCalendarScreen::yearDayOpensTheDayView()
{
    CalendarUiFixture fixture(u"Asia/Tokyo"_s);
    fixture.addEvent(u"Launch"_s, utc(2026, 3, 3, 1), utc(2026, 3, 3, 2));
    fixture.model->setVisibleDate(utc(2026, 6, 1));
    fixture.model->setViewMode(EmailCalendarViewMode::year);
    fixture.screen->appear();
    CalendarUiFixture::settle();
    const QVariantList months = fixture.screen->yearMonths()->rows();
    QCOMPARE(months.size(), 12);
    // The twelve rows run from January, so index 2 is March. Each row holds its days as a QObject
    // in a QVariant, which qobject_cast turns into the list model, or into null if the type is
    // another.
    const QVariantMap march = months.at(2).toMap();
    QCOMPARE(march.value(u"title"_s).toString(), u"March"_s);
    const auto *marchDays = qobject_cast<EmailCalendarYearDayListModel *>(march.value(u"days"_s).value<QObject *>());
    QVERIFY(marchDays);
    QStringList tinted;
    for (const auto &day : marchDays->days()) {
        if (day.hasEvents)
            tinted.append(day.date.toString(Qt::ISODate));
    }
    QCOMPARE(tinted, QStringList{u"2026-03-03"_s});

    const auto queries = fixture.store->eventQueries.size();
    // openDay() sets both the day and the mode, starting from a visible date in June; the title
    // shows that the requested day is the one on view.
    fixture.screen->openDay(QDate(2026, 2, 28));
    CalendarUiFixture::settle();
    QCOMPARE(fixture.model->viewMode(), EmailCalendarViewMode::day);
    QCOMPARE(fixture.screen->titleText(), u"Saturday, February 28, 2026"_s);
    // The click's own refresh and the one of the change of mode.
    QCOMPARE(fixture.store->eventQueries.size(), queries + 2);
}

void TstEmailCalendarScreen::monthAndYearShowEachEventOnItsDaysInTheChosenZone_data()
{
    // Every day of December 2026's grid that shows events: "date: title (time); ...". A trip of
    // three days overlaps a short meeting, a late call and a red-eye cross midnight in some zones
    // and not in others, and an all-day holiday stays on its one date in every zone.
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QStringList>("expected");
    // The red-eye runs from 22:30 on the 14th to 1:30 on the 15th, so in UTC it is listed on both
    // days. Each day repeats the event's full times, as the trip does on its three days.
    QTest::newRow("UTC") << u"UTC"_s
                         << QStringList{u"2026-12-07: Trip (10:00 AM - 3:00 PM)"_s,
                                        u"2026-12-08: Trip (10:00 AM - 3:00 PM); Overlap (9:00 AM - 10:00 AM)"_s,
                                        u"2026-12-09: Trip (10:00 AM - 3:00 PM)"_s,
                                        u"2026-12-12: Late call (8:00 PM - 9:00 PM)"_s,
                                        u"2026-12-14: Red-eye (10:30 PM - 1:30 AM)"_s,
                                        u"2026-12-15: Red-eye (10:30 PM - 1:30 AM)"_s,
                                        u"2026-12-25: Holiday (All day)"_s};
    // In Tokyo the trip ends at midnight between the 9th and the 10th, which gives it no place on
    // the 10th. The red-eye becomes 7:30 to 10:30 on the 15th, one day instead of two, and the
    // late call moves to the 13th.
    QTest::newRow("Tokyo") << u"Asia/Tokyo"_s
                           << QStringList{u"2026-12-07: Trip (7:00 PM - 12:00 AM)"_s,
                                          u"2026-12-08: Trip (7:00 PM - 12:00 AM); Overlap (6:00 PM - 7:00 PM)"_s,
                                          u"2026-12-09: Trip (7:00 PM - 12:00 AM)"_s,
                                          u"2026-12-13: Late call (5:00 AM - 6:00 AM)"_s,
                                          u"2026-12-15: Red-eye (7:30 AM - 10:30 AM)"_s,
                                          u"2026-12-25: Holiday (All day)"_s};
    // Eight hours behind UTC, the red-eye runs from 14:30 to 17:30 on the 14th and again fits in
    // one day. The holiday's UTC midnight would be 16:00 on the 24th here, but a whole day is not
    // converted.
    QTest::newRow("Los Angeles") << u"America/Los_Angeles"_s
                                 << QStringList{u"2026-12-07: Trip (2:00 AM - 7:00 AM)"_s,
                                                u"2026-12-08: Trip (2:00 AM - 7:00 AM); Overlap (1:00 AM - 2:00 AM)"_s,
                                                u"2026-12-09: Trip (2:00 AM - 7:00 AM)"_s,
                                                u"2026-12-12: Late call (12:00 PM - 1:00 PM)"_s,
                                                u"2026-12-14: Red-eye (2:30 PM - 5:30 PM)"_s,
                                                u"2026-12-25: Holiday (All day)"_s};
}

void TstEmailCalendarScreen::monthAndYearShowEachEventOnItsDaysInTheChosenZone()
{
    QFETCH(QString, zone);
    QFETCH(QStringList, expected);
    CalendarUiFixture fixture(zone);
    fixture.addEvent(u"Trip"_s, utc(2026, 12, 7, 10), utc(2026, 12, 9, 15));
    fixture.addEvent(u"Overlap"_s, utc(2026, 12, 8, 9), utc(2026, 12, 8, 10));
    fixture.addEvent(u"Late call"_s, utc(2026, 12, 12, 20), utc(2026, 12, 12, 21));
    fixture.addEvent(u"Red-eye"_s, utc(2026, 12, 14, 22, 30), utc(2026, 12, 15, 1, 30));
    fixture.addEvent(u"Holiday"_s, utc(2026, 12, 25), utc(2026, 12, 26), true);
    fixture.model->setVisibleDate(utc(2026, 12, 10, 12));
    fixture.model->setViewMode(EmailCalendarViewMode::month);
    fixture.screen->appear();
    CalendarUiFixture::settle();
    EmailCalendarScreen &screen = *fixture.screen;

    // shown collects the text of each day with events and eventDays its date, with which the
    // year's tint is compared later. That ties the two views together without a second table of
    // expected values.
    QStringList shown;
    QStringList eventDays;
    for (const Days::Day &day : screen.monthDays()->days()) {
        QStringList texts;
        for (const QVariant &event : day.events) {
            const QVariantMap map = event.toMap();
            texts.append(map.value(u"title"_s).toString() + u" ("_s + map.value(u"timeText"_s).toString() + u')');
        }
        // The day column's split holds the same events.
        QCOMPARE(day.allDayEvents.size() + day.timedEvents.size(), day.events.size());
        if (!texts.isEmpty()) {
            shown.append(day.date.toString(Qt::ISODate) + u": "_s + texts.join(u"; "_s));
            eventDays.append(day.date.toString(Qt::ISODate));
        }
    }
    QCOMPARE(shown, expected);

    // The year tints the same days, each once in every small month whose grid holds it.
    screen.setViewMode(3);
    CalendarUiFixture::settle();
    QCOMPARE(screen.yearMonths()->rowCount(), 12);
    QStringList tinted;
    for (const QVariant &month : screen.yearMonths()->rows()) {
        const auto *days =
            qobject_cast<EmailCalendarYearDayListModel *>(month.toMap().value(u"days"_s).value<QObject *>());
        QVERIFY(days);
        for (const auto &day : days->days()) {
            const QString date = day.date.toString(Qt::ISODate);
            // Neighbouring small months can share days, so a date already seen is skipped. The
            // months come in order, which leaves the dates in the order of eventDays.
            if (day.hasEvents && !tinted.contains(date))
                tinted.append(date);
        }
    }
    QCOMPARE(tinted, eventDays);
}

void TstEmailCalendarScreen::pendingInvitationsAndReplies()
{
    CalendarUiFixture fixture(u"Asia/Tokyo"_s);
    QAbstractItemModelTester tester(fixture.screen->pendingInvites());
    EmailCalendarScreen &screen = *fixture.screen;
    QCOMPARE(screen.pendingMenuTitle(), u"Pending"_s);

    fixture.addInvite(u"u1"_s, u"Offsite"_s);
    // An invitation given by dates without times is a whole day, so its label below is a date
    // alone.
    fixture.addInvite(u"u2"_s, u"Planning"_s, u"20261220"_s, u"20261221"_s);
    fixture.addInvite(u"u3"_s, u"Dismissed one"_s);
    for (const auto &invite : fixture.model->pendingInvites()) {
        if (invite.title == u"Dismissed one"_s)
            fixture.model->dismissInvite(invite);
    }
    // Three invitations were added and one was dismissed. The list may catch up later, so the
    // count is waited for rather than read once.
    QTRY_COMPARE(screen.pendingInvites()->rowCount(), 2);
    CalendarUiFixture::settle();
    QCOMPARE(screen.pendingMenuTitle(), u"Pending 2"_s);
    // rows is a copy, so the ids in it stay usable after their rows have left the list, down to
    // addInvite() below.
    const auto rows = screen.pendingInvites()->rows();
    QCOMPARE(rows.at(0).title, u"Offsite"_s);
    QCOMPARE(rows.at(0).startText, u"Dec 13, 2026, 5:00 AM"_s);
    QCOMPARE(rows.at(1).startText, u"Dec 20, 2026"_s);

    // Replies cannot be sent: the buttons are disabled with a reason, and a reply that still
    // arrives leaves the invitation listed.
    QVERIFY(!screen.repliesAvailable());
    QVERIFY(screen.replyUnavailableReason().contains(u"mail thread"_s));
    screen.respond(rows.at(0).id, u"accept"_s);
    QCOMPARE(fixture.model->statusMessage(),
             u"RSVP for Offsite isn't available yet. Reply from the mail thread instead."_s);
    CalendarUiFixture::settle();
    QCOMPARE(screen.pendingInvites()->rowCount(), 2);

    screen.dismissInvite(rows.at(1).id);
    QTRY_COMPARE(screen.pendingInvites()->rowCount(), 1);
    CalendarUiFixture::settle();
    QCOMPARE(screen.pendingMenuTitle(), u"Pending 1"_s);

    // The screen opens on today's week in Tokyo; the added event is opened in the inspector when
    // it lies in the shown week, so the invitation's own week is shown first, whatever the day.
    for (int back = 0; back < 520 && !screen.titleText().startsWith(u"Dec 13 - Dec 19, 2026"_s); ++back)
        screen.previous();
    QCOMPARE(screen.titleText(), u"Dec 13 - Dec 19, 2026"_s);
    // appear() is not called in this test, so the model is asked directly for a refresh before the
    // invitation is added.
    fixture.model->refreshCalendarData();
    screen.addInvite(rows.at(0).id);
    CalendarUiFixture::settle();
    // The one save goes to the work calendar, not to the read-only holidays one. The added
    // invitation then leaves the pending list by itself, and its event opens for reading, not in
    // the editor.
    QCOMPARE(fixture.store->saves.size(), 1);
    QCOMPARE(fixture.store->saves.first().second.calendarId, u"work"_s);
    QTRY_COMPARE(screen.pendingInvites()->rowCount(), 0);
    CalendarUiFixture::settle();
    QCOMPARE(screen.inspectorContent(), u"event"_s);
}

void TstEmailCalendarScreen::menusFollowTheModel()
{
    CalendarUiFixture fixture(u"America/New_York"_s);
    EmailCalendarScreen &screen = *fixture.screen;
    // No calendars before the first load: only "All calendars", checked.
    QVERIFY(screen.allCalendarsChecked());
    QVERIFY(screen.calendarItems().isEmpty());
    screen.appear();
    CalendarUiFixture::settle();
    QCOMPARE(screen.accountNames(), QStringList{u"Office"_s});
    QCOMPARE(screen.calendarItems().size(), 2);
    QVERIFY(screen.allCalendarsChecked());

    // Both calendars were checked, so toggling one takes it out and leaves the other; the summary
    // then names that one.
    screen.toggleCalendar(u"holidays"_s);
    CalendarUiFixture::settle();
    QVERIFY(!screen.allCalendarsChecked());
    QCOMPARE(screen.calendarSummary(), u"Work"_s);
    QVERIFY(!screen.calendarItems().at(1).toMap().value(u"checked"_s).toBool());

    // The default pins and New York chosen: checked in both sections.
    auto checked = [](const QVariantList &items) {
        QStringList ids;
        for (const QVariant &item : items) {
            if (item.toMap().value(u"checked"_s).toBool())
                ids.append(item.toMap().value(u"id"_s).toString());
        }
        return ids;
    };
    QCOMPARE(checked(screen.pinnedZoneItems()), QStringList{u"America/New_York"_s});
    QCOMPARE(checked(screen.commonZoneItems()), QStringList{u"America/New_York"_s});
    QCOMPARE(screen.commonZoneItems().size(), 10);
    QVERIFY(screen.selectedZonePinned());
    // Kolkata is in neither the default pins nor the common zones, so no entry can carry the
    // checkmark. The title is where the choice still shows, with its offset of five and a half
    // hours.
    screen.selectTimeZone(u"Asia/Kolkata"_s);
    CalendarUiFixture::settle();
    QVERIFY(checked(screen.pinnedZoneItems()).isEmpty());
    QVERIFY(checked(screen.commonZoneItems()).isEmpty());
    QVERIFY(!screen.selectedZonePinned());
    QCOMPARE(screen.timeZoneTitle(), u"Asia/Kolkata (UTC+05:30)"_s);
}

void TstEmailCalendarScreen::editorWritesTheDraftInTheChosenZone()
{
    CalendarUiFixture fixture(u"Asia/Tokyo"_s);
    // 23:30 UTC on the 12th is 8:30 on the 13th in Tokyo, so the draft's day and hour fields both
    // tell whether the zone was applied.
    auto &stored = fixture.addEvent(u"Review"_s, utc(2026, 12, 12, 23, 30), utc(2026, 12, 13, 0, 30));
    // The alarm is an offset in seconds, negative for before the start, while the draft counts
    // minutes before it: -1800 becomes 30.
    stored.alarms = {SystemCalendarAlarm{-30 * 60, std::nullopt}};
    fixture.model->setVisibleDate(utc(2026, 12, 13));
    fixture.screen->appear();
    CalendarUiFixture::settle();
    EmailCalendarScreen &screen = *fixture.screen;
    screen.select(u"ev-1"_s);

    QVariantMap draft = screen.draft();
    QCOMPARE(draft.value(u"start"_s).toMap(),
             (QVariantMap{{u"year"_s, 2026}, {u"month"_s, 12}, {u"day"_s, 13}, {u"hour"_s, 8}, {u"minute"_s, 30}}));
    QCOMPARE(draft.value(u"calendarIndex"_s).toInt(), 0);
    // Thirty minutes has no row: the selection keeps it until a row is picked.
    QCOMPARE(draft.value(u"alertSelection"_s).toInt(), 30);

    // 9:00 in Tokyo is 0:00 UTC on the same date, so turning the event into a whole day afterwards
    // leaves the stored instant as it is.
    screen.setDraftStart(2026, 12, 14, 9, 0);
    QCOMPARE(fixture.model->editorDraft()->startDate, utc(2026, 12, 14, 0));
    screen.setDraftAllDay(true);
    QCOMPARE(fixture.model->editorDraft()->startDate, utc(2026, 12, 14, 0));
    // A whole day is its date: 4 July picked with Tokyo chosen on a Los Angeles desktop is
    // 4 July, in the draft and in the fields.
    screen.setDraftStart(2027, 7, 4, 0, 0);
    screen.setDraftEnd(2027, 7, 5, 0, 0);
    // Read as Tokyo time, midnight on 4 July would be 15:00 UTC on the 3rd. Whole days are held at
    // midnight UTC of their date instead.
    QCOMPARE(fixture.model->editorDraft()->startDate, utc(2027, 7, 4));
    QCOMPARE(fixture.model->editorDraft()->endDate, utc(2027, 7, 5));
    QCOMPARE(screen.draft().value(u"start"_s).toMap().value(u"day"_s).toInt(), 4);
    QCOMPARE(screen.draft().value(u"end"_s).toMap().value(u"day"_s).toInt(), 5);
    screen.setDraftAlert(-1);
    QCOMPARE(fixture.model->editorDraft()->alarmMinutesBefore, std::nullopt);
    // Calendars and repeats are picked by number: 1 is the holidays calendar, 2 the weekly repeat.
    // The choice of calendar also sets up the refused save below.
    screen.setDraftCalendar(1);
    QCOMPARE(fixture.model->editorDraft()->calendarID, u"holidays"_s);
    screen.setDraftRepeat(2);
    QCOMPARE(fixture.model->editorDraft()->recurrenceFrequency, EmailCalendarRecurrenceFrequency::weekly);
    screen.setDraftTitle(u"Moved"_s);

    // The read-only calendar refuses with its title; the draft stays in the editor.
    screen.saveDraft();
    CalendarUiFixture::settle();
    QVERIFY(fixture.model->lastErrorMessage().has_value());
    QVERIFY(fixture.model->lastErrorMessage()->contains(u"Holidays"_s));
    QCOMPARE(screen.inspectorContent(), u"editor"_s);
    QCOMPARE(screen.draft().value(u"title"_s).toString(), u"Moved"_s);
    // A new event's times are those of the chosen zone, and it repeats on that zone's clock.
    screen.cancelDraft();
    screen.newEvent();
    QCOMPARE(fixture.model->editorDraft()->timeZoneID, u"Asia/Tokyo"_s);
}

void TstEmailCalendarScreen::modeAndZoneChangesRefresh()
{
    // The store records each query for events, so the growth of eventQueries counts the refreshes.
    CalendarUiFixture fixture;
    fixture.screen->appear();
    CalendarUiFixture::settle();
    auto queries = fixture.store->eventQueries.size();

    fixture.screen->setViewMode(2);
    CalendarUiFixture::settle();
    QCOMPARE(fixture.store->eventQueries.size(), queries + 1);

    queries = fixture.store->eventQueries.size();
    fixture.screen->setSearchText(u"x"_s);
    CalendarUiFixture::settle();
    QCOMPARE(fixture.store->eventQueries.size(), queries);

    // A different zone: the menu's refresh and the screen's; the same zone: the menu's alone.
    fixture.screen->selectTimeZone(u"Europe/Paris"_s);
    CalendarUiFixture::settle();
    QCOMPARE(fixture.store->eventQueries.size(), queries + 2);
    // queries is not read again in between, so the 3 is made of 2 for the first choice and 1 for
    // the repeated one.
    fixture.screen->selectTimeZone(u"Europe/Paris"_s);
    CalendarUiFixture::settle();
    QCOMPARE(fixture.store->eventQueries.size(), queries + 3);
}

void TstEmailCalendarScreen::bannerPrefersTheFailure()
{
    CalendarUiFixture fixture;
    EmailCalendarScreen &screen = *fixture.screen;
    QCOMPARE(screen.bannerText(), QString());
    fixture.store->unavailable = u"The calendar service is not running."_s;
    screen.appear();
    CalendarUiFixture::settle();
    QVERIFY(!screen.hasFullAccess());
    QCOMPARE(screen.accessStatusText(), u"The calendar service is not running."_s);

    // With the store back, appear() is called again so that the calendars are loaded. Index 1 then
    // names the read-only one, whose refused save sets the message for the banner.
    fixture.store->unavailable.reset();
    screen.appear();
    CalendarUiFixture::settle();
    screen.newEvent();
    screen.setDraftCalendar(1);
    screen.saveDraft();
    CalendarUiFixture::settle();
    QVERIFY(screen.bannerIsError());
    QCOMPARE(screen.bannerText(), *fixture.model->lastErrorMessage());
}

// Each month's grid reaches into its neighbours, yet holds just its own event on the 10th:
// December's runs from 29 November to 2 January. Another month's title in a build therefore means
// that the old range was used.
void TstEmailCalendarScreen::aMoveBuildsTheGridOnceFromTheNewRange_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("shownTitle");
    // From the week of Wednesday 9 December 2026; one event on the 10th of each month.
    QTest::newRow("next month") << 2 << u"next"_s << u"Ten January"_s;
    QTest::newRow("previous month") << 2 << u"previous"_s << u"Ten November"_s;
    QTest::newRow("to the month view") << 2 << u"mode"_s << u"Ten December"_s;
    QTest::newRow("to the year view") << 3 << u"mode"_s << QString();
    // The day view shows Wednesday the 9th, a day without events, so one empty entry is expected:
    // a build took place and had nothing to show.
    QTest::newRow("to the day view") << 0 << u"mode"_s << QString();
}

void TstEmailCalendarScreen::aMoveBuildsTheGridOnceFromTheNewRange()
{
    QFETCH(int, mode);
    QFETCH(QString, action);
    QFETCH(QString, shownTitle);
    CalendarUiFixture fixture;
    fixture.addEvent(u"Ten November"_s, utc(2026, 11, 10, 9), utc(2026, 11, 10, 10));
    fixture.addEvent(u"Ten December"_s, utc(2026, 12, 10, 9), utc(2026, 12, 10, 10));
    fixture.addEvent(u"Ten January"_s, utc(2027, 1, 10, 9), utc(2027, 1, 10, 10));
    fixture.model->setVisibleDate(utc(2026, 12, 9, 12));
    fixture.screen->appear();
    CalendarUiFixture::settle();
    // For a step within the month view, the change to that view comes first and settles, so its
    // query and build are not counted. The mode rows start from the week view, where the change
    // itself is what is measured.
    if (action != u"mode"_s) {
        fixture.screen->setViewMode(mode);
        CalendarUiFixture::settle();
    }
    EmailCalendarScreen &screen = *fixture.screen;
    // The spy counts the builds. The handler after it reads the grid at the moment of each signal,
    // as a single look at the end would miss an earlier build from old events.
    QSignalSpy builds(&screen, &EmailCalendarScreen::displayChanged);
    QStringList shownOnEachBuild;
    connect(&screen, &EmailCalendarScreen::displayChanged, this, [&] {
        QStringList titles;
        for (const auto &day : screen.days() ? screen.days()->days() : QList<EmailCalendarDayListModel::Day>())
            titles += eventTitles(day.events);
        shownOnEachBuild.append(titles.join(u','));
    });
    const auto queries = fixture.store->eventQueries.size();
    if (action == u"next"_s)
        screen.next();
    else if (action == u"previous"_s)
        screen.previous();
    else
        screen.setViewMode(mode);
    CalendarUiFixture::settle();
    QCOMPARE(fixture.store->eventQueries.size(), queries + 1);
    // One build, made from the refreshed range: no build of the old range's events in between.
    QCOMPARE(builds.size(), 1);
    if (mode != 3)
        QCOMPARE(shownOnEachBuild, QStringList{shownTitle});
    else
        QCOMPARE(screen.yearMonths()->rowCount(), 12);
    // The handler refers to local variables that are destroyed before the fixture; without this, a
    // signal sent while the fixture is taken down would reach a dead list.
    disconnect(&screen, nullptr, this, nullptr);
}

void TstEmailCalendarScreen::gridsKeepTheirCellsAcrossMoves()
{
    CalendarUiFixture fixture;
    for (int month = 1; month <= 12; ++month)
        fixture.addEvent(u"Tenth %1"_s.arg(month), utc(2026, month, 10, 9), utc(2026, month, 10, 10));
    fixture.model->setVisibleDate(utc(2026, 2, 10, 12));
    fixture.model->setViewMode(EmailCalendarViewMode::month);
    fixture.screen->appear();
    CalendarUiFixture::settle();
    EmailCalendarDayListModel &month = *fixture.screen->monthDays();
    QAbstractItemModelTester tester(&month);
    QAbstractItemModelTester week(fixture.screen->weekColumns());
    // A reset would make a view drop and rebuild its delegates; inserting just the missing rows
    // keeps the ones in place.
    QSignalSpy resets(&month, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&month, &QAbstractItemModel::rowsInserted);
    // Each cell's event list is a QObject of its own, and its address shows whether the cell was
    // kept or built anew.
    const auto cellList = [&](int row) {
        return month.index(row).data(EmailCalendarDayListModel::CellEventListRole).value<QObject *>();
    };
    // February 2026 is four weeks; August 2026 six.
    QCOMPARE(month.rowCount(), 28);
    QObject *const firstCell = cellList(0);
    // The six steps from February to August are taken without settling between them. The grid has
    // to grow by 14 rows, from four weeks to six.
    for (int step = 0; step < 6; ++step)
        fixture.screen->next();
    CalendarUiFixture::settle();
    QCOMPARE(month.rowCount(), 42);
    QCOMPARE(resets.size(), 0);
    QVERIFY(!inserted.isEmpty());
    QCOMPARE(cellList(0), firstCell);
    // August's grid starts on 26 July, so row 15 is 10 August.
    const auto *tenth = qobject_cast<EmailCalendarMapListModel *>(cellList(15));
    QCOMPARE(month.index(15).data(EmailCalendarDayListModel::DateRole).toDate(), QDate(2026, 8, 10));
    QCOMPARE(eventTitles(tenth->rows()), QStringList{u"Tenth 8"_s});

    // A stay in the year view leaves the month's cells as they were; back in the month view they
    // are brought up to date in place.
    fixture.screen->setViewMode(3);
    CalendarUiFixture::settle();
    QVERIFY(!fixture.screen->days());
    QCOMPARE(month.rowCount(), 42);
    // A step in the year view moves by a year, so the month view comes back on August 2027.
    fixture.screen->next();
    CalendarUiFixture::settle();
    fixture.screen->setViewMode(2);
    CalendarUiFixture::settle();
    QCOMPARE(fixture.screen->days(), &month);
    QCOMPARE(fixture.screen->titleText(), u"August 2027"_s);
    QCOMPARE(cellList(0), firstCell);
    QCOMPARE(resets.size(), 0);
    // The events all lie in 2026. Row 15 held "Tenth 8" at the last visit, so finding it empty
    // shows that the kept list was brought up to date and not merely kept.
    QVERIFY(eventTitles(qobject_cast<EmailCalendarMapListModel *>(cellList(15))->rows()).isEmpty());
}

void TstEmailCalendarScreen::gridsArePreparedWithoutEvents()
{
    CalendarUiFixture fixture;
    fixture.addEvent(u"Review"_s, utc(2026, 12, 9, 10), utc(2026, 12, 9, 11));
    // This event lies outside the shown week of 6 to 12 December, so a month filled from the
    // week's events alone would lack it.
    fixture.addEvent(u"Later"_s, utc(2026, 12, 23, 10), utc(2026, 12, 23, 11));
    fixture.model->setVisibleDate(utc(2026, 12, 9, 12));
    fixture.screen->appear();
    CalendarUiFixture::settle();
    EmailCalendarScreen &screen = *fixture.screen;
    QCOMPARE(screen.days(), screen.weekColumns());
    const QList<Days::Day> week = screen.weekColumns()->days();
    QCOMPARE(screen.monthDays()->rowCount(), 0);
    QAbstractItemModelTester month(screen.monthDays());
    const auto queries = fixture.store->eventQueries.size();

    // Builds the day, month and year grids around the visible date without asking the store. The
    // month stays empty even of Review, which the week has loaded, so it does not show a part of
    // its events as if they were all.
    screen.prepareGrids();
    // The shown week is left as it was, and the store is not asked again.
    QCOMPARE(screen.weekColumns()->days(), week);
    QCOMPARE(fixture.store->eventQueries.size(), queries);
    QCOMPARE(screen.dayColumns()->rowCount(), 1);
    QCOMPARE(screen.dayColumns()->days().first().date, QDate(2026, 12, 9));
    QCOMPARE(screen.monthDays()->rowCount(), 35);
    QCOMPARE(screen.monthDays()->days().first().date, QDate(2026, 11, 29));
    QCOMPARE(screen.yearMonths()->rowCount(), 12);
    for (const Days::Day &day : screen.monthDays()->days())
        QVERIFY2(day.events.isEmpty(), qPrintable(day.date.toString()));

    // A visit fills the prepared month in place from its own refresh, events beyond the week too.
    QSignalSpy inserted(screen.monthDays(), &QAbstractItemModel::rowsInserted);
    screen.setViewMode(2);
    CalendarUiFixture::settle();
    // The rows exist since the preparation, so the visit may change them but not add to them.
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(eventTitles(dayValue(screen, QDate(2026, 12, 23), Days::EventsRole)), QStringList{u"Later"_s});

    // A grid already built, shown or not, keeps its events.
    screen.prepareGrids();
    // Both grids are built by now. Preparing them anew without events would blank cells that a
    // refresh has already filled.
    QCOMPARE(screen.weekColumns()->days(), week);
    QCOMPARE(eventTitles(dayValue(screen, QDate(2026, 12, 9), Days::EventsRole)), QStringList{u"Review"_s});
}

// The signals are watched for each small month: one whose days gain a tint must send a single
// dataChanged for the span, and one without must send none, so that a first visit to the year does
// not update twelve grids cell by cell.
void TstEmailCalendarScreen::aFirstYearVisitTintsEachPreparedMonthInOneChange()
{
    CalendarUiFixture fixture;
    fixture.addEvent(u"Launch"_s, utc(2026, 3, 3, 1), utc(2026, 3, 3, 2));
    fixture.addEvent(u"Review"_s, utc(2026, 12, 9, 10), utc(2026, 12, 9, 11));
    fixture.addEvent(u"Later"_s, utc(2026, 12, 23, 10), utc(2026, 12, 23, 11));
    fixture.model->setVisibleDate(utc(2026, 12, 9, 12));
    fixture.screen->appear();
    CalendarUiFixture::settle();
    EmailCalendarScreen &screen = *fixture.screen;
    screen.prepareGrids();
    QCOMPARE(screen.yearMonths()->rowCount(), 12);

    using YearDays = EmailCalendarYearDayListModel;
    // What is recorded for one small month. The tester and the spies can be made only once the
    // month's model is known, so they start as null pointers.
    struct Watched
    {
        YearDays *days;
        std::unique_ptr<QAbstractItemModelTester> tester;
        QList<std::pair<int, int>> changedRows;
        QList<QList<int>> changedRoles;
        std::unique_ptr<QSignalSpy> inserted;
        std::unique_ptr<QSignalSpy> removed;
    };
    // Sized once and not grown: the handlers below keep references to the elements, which a
    // reallocation would invalidate.
    std::vector<Watched> months(12);
    for (int i = 0; i < 12; ++i) {
        Watched &month = months[size_t(i)];
        month.days =
            qobject_cast<YearDays *>(screen.yearMonths()->rows().at(i).toMap().value(u"days"_s).value<QObject *>());
        QVERIFY(month.days);
        for (const auto &day : month.days->days())
            QVERIFY(!day.hasEvents);
        month.tester = std::make_unique<QAbstractItemModelTester>(month.days);
        month.inserted = std::make_unique<QSignalSpy>(month.days, &QAbstractItemModel::rowsInserted);
        month.removed = std::make_unique<QSignalSpy>(month.days, &QAbstractItemModel::rowsRemoved);
        connect(month.days, &QAbstractItemModel::dataChanged, this,
                [&month](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                    month.changedRows.append({from.row(), to.row()});
                    month.changedRoles.append(roles);
                });
    }

    screen.setViewMode(3);
    CalendarUiFixture::settle();
    for (int i = 0; i < 12; ++i) {
        const Watched &month = months[size_t(i)];
        QVERIFY(month.inserted->isEmpty() && month.removed->isEmpty());
        QList<int> tintedRows;
        for (int row = 0; row < month.days->rowCount(); ++row) {
            if (month.days->index(row).data(YearDays::HasEventsRole).toBool())
                tintedRows.append(row);
        }
        // A month without a tinted day has nothing to announce. The failure text is the month's
        // number, counted from 1.
        if (tintedRows.isEmpty()) {
            QVERIFY2(month.changedRows.isEmpty(), qPrintable(QString::number(i + 1)));
            continue;
        }
        // One change for the month, from its first tinted day to its last, naming the tint only.
        QCOMPARE(month.changedRows, (QList<std::pair<int, int>>{{tintedRows.first(), tintedRows.last()}}));
        // For December the single span runs from the 9th to the 23rd and takes in the untinted
        // days between. Naming HasEventsRole alone tells a view that the other roles need not be
        // read again.
        QCOMPARE(month.changedRoles, QList<QList<int>>{{YearDays::HasEventsRole}});
    }
    const auto tintedDates = [&](int month) {
        QStringList dates;
        for (const auto &day : months[size_t(month - 1)].days->days()) {
            if (day.hasEvents)
                dates.append(day.date.toString(Qt::ISODate));
        }
        return dates;
    };
    QCOMPARE(tintedDates(3), QStringList{u"2026-03-03"_s});
    QCOMPARE(tintedDates(12), (QStringList{u"2026-12-09"_s, u"2026-12-23"_s}));
    // The handlers hold references into months, so they are disconnected before it goes out of
    // scope.
    for (Watched &month : months)
        disconnect(month.days, nullptr, this, nullptr);
}

void TstEmailCalendarScreen::aMoveLeavesTheMenusAndTheInspectorAlone()
{
    CalendarUiFixture fixture;
    fixture.addEvent(u"Review"_s, utc(2026, 12, 9, 10), utc(2026, 12, 9, 11));
    fixture.addInvite(u"offsite"_s, u"Team offsite"_s);
    fixture.model->setVisibleDate(utc(2026, 12, 9, 12));
    fixture.screen->appear();
    CalendarUiFixture::settle();
    EmailCalendarScreen &screen = *fixture.screen;
    using S = EmailCalendarScreen;
    // The spies are attached after the first load, so they count just what the steps below cause.
    // They are not cleared in between: a group expected at 1 later has sent nothing before its own
    // step.
    QSignalSpy display(&screen, &S::displayChanged);
    QSignalSpy state(&screen, &S::stateChanged);
    QSignalSpy inspector(&screen, &S::inspectorChanged);
    QSignalSpy filter(&screen, &S::filterChanged);
    QSignalSpy zones(&screen, &S::zonesChanged);
    QSignalSpy pending(&screen, &S::pendingChanged);
    QSignalSpy draft(&screen, &S::draftChanged);
    screen.next();
    CalendarUiFixture::settle();
    screen.setViewMode(2);
    CalendarUiFixture::settle();
    QCOMPARE(display.size(), 2);
    for (const QSignalSpy *spy : {&state, &inspector, &filter, &zones, &pending, &draft})
        QCOMPARE(spy->size(), 0);

    // What changes is still announced, each group on its own.
    screen.toggleCalendar(u"holidays"_s);
    CalendarUiFixture::settle();
    QCOMPARE(filter.size(), 1);
    screen.selectTimeZone(u"Asia/Tokyo"_s);
    CalendarUiFixture::settle();
    QCOMPARE(zones.size(), 1);
    screen.dismissInvite(fixture.model->pendingInvites().first().id);
    CalendarUiFixture::settle();
    QTRY_COMPARE(pending.size(), 1);
    QCOMPARE(screen.pendingMenuTitle(), u"Pending"_s);
    QCOMPARE(inspector.size(), 0);
    QCOMPARE(draft.size(), 0);
    // A new event opens the editor.
    screen.newEvent();
    CalendarUiFixture::settle();
    // The column was already visible with the pending invitations, so its one signal is for the
    // content turning into the editor.
    QCOMPARE(inspector.size(), 1);
    QCOMPARE(draft.size(), 1);
    QCOMPARE(screen.inspectorContent(), u"editor"_s);
}

// Rows are compared place by place, not matched by content: "longer" turns a into b in row 0,
// which is one change, and adds two rows. A row put in at the front would thus show as changes to
// the rows after it and one insertion at the end.
void TstEmailCalendarScreen::listsReplaceRowsByPosition_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("changed");
    QTest::addColumn<int>("inserted");
    QTest::addColumn<int>("removed");
    QTest::newRow("same rows") << QStringList{u"a"_s, u"b"_s} << QStringList{u"a"_s, u"b"_s} << 0 << 0 << 0;
    QTest::newRow("one changed") << QStringList{u"a"_s, u"b"_s, u"c"_s} << QStringList{u"a"_s, u"x"_s, u"c"_s} << 1 << 0
                                 << 0;
    QTest::newRow("longer") << QStringList{u"a"_s} << QStringList{u"b"_s, u"c"_s, u"d"_s} << 1 << 2 << 0;
    QTest::newRow("shorter") << QStringList{u"a"_s, u"b"_s, u"c"_s} << QStringList{u"a"_s} << 0 << 0 << 2;
    QTest::newRow("emptied") << QStringList{u"a"_s, u"b"_s} << QStringList() << 0 << 0 << 2;
    QTest::newRow("from empty") << QStringList() << QStringList{u"a"_s, u"b"_s} << 0 << 2 << 0;
}

void TstEmailCalendarScreen::listsReplaceRowsByPosition()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(int, changed);
    QFETCH(int, inserted);
    QFETCH(int, removed);
    const auto rows = [](const QStringList &titles) {
        QVariantList list;
        for (const QString &title : titles)
            list.append(QVariantMap{{u"title"_s, title}});
        return list;
    };
    EmailCalendarMapListModel model("event"_ba);
    QAbstractItemModelTester tester(&model);
    // The first fill comes before the handlers are connected, so the counts below belong to the
    // second call alone.
    model.setRows(rows(before));
    // The counts are of rows, not of signals. A span includes both its ends, hence the + 1 in the
    // handlers: a change from row 1 to row 3 adds 3.
    int changedRows = 0;
    int insertedRows = 0;
    int removedRows = 0;
    connect(&model, &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex &from, const QModelIndex &to) { changedRows += to.row() - from.row() + 1; });
    connect(&model, &QAbstractItemModel::rowsInserted, this,
            [&](const QModelIndex &, int from, int to) { insertedRows += to - from + 1; });
    connect(&model, &QAbstractItemModel::rowsRemoved, this,
            [&](const QModelIndex &, int from, int to) { removedRows += to - from + 1; });
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setRows(rows(after));
    QCOMPARE(changedRows, changed);
    QCOMPARE(insertedRows, inserted);
    QCOMPARE(removedRows, removed);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(model.rowCount(), after.size());
    // The signals could add up while the content is wrong, so the rows are read back through the
    // model's data as a view would read them.
    QStringList titles;
    for (int row = 0; row < model.rowCount(); ++row)
        titles.append(model.index(row).data(Qt::UserRole + 1).toMap().value(u"title"_s).toString());
    QCOMPARE(titles, after);
    // The name given to the constructor becomes the name of the role under which a delegate finds
    // the row's map.
    QCOMPARE(model.roleNames().value(Qt::UserRole + 1), "event"_ba);
}

QTEST_MAIN(TstEmailCalendarScreen)
#include "tst_EmailCalendarScreen.moc"
