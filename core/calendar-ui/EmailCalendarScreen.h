#pragma once

#include "EmailCalendarDayListModel.h"
#include "EmailCalendarPendingInviteListModel.h"
#include "EmailCalendarYearDayListModel.h"

#include "core/calendar/EmailCalendarEventDraft.h"
#include "core/calendar/EmailCalendarPendingInvite.h"

#include <QtCore/QLocale>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimeZone>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <functional>

namespace halvic {

class EmailCalendarViewModel;
class EmailWorkspaceViewModel;
class UserDefaults;

/// The calendar destination's state for its views: the title, the grids' days with their
/// events, the menus' items, the inspector column's content and the editor's fields, all read
/// from the window's calendar model and written in the zone the user chose for the calendar. It
/// keeps one state of its own, whether the inspector column is shown, in the user defaults.
class EmailCalendarScreen : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("core/workspace/EmailWorkspaceViewModel.h")
    /// The window's workspace model, whose calendar model the screen shows.
    Q_PROPERTY(halvic::EmailWorkspaceViewModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged)
    Q_PROPERTY(bool hasCalendar READ hasCalendar NOTIFY workspaceChanged)

    Q_PROPERTY(bool hasFullAccess READ hasFullAccess NOTIFY stateChanged)
    Q_PROPERTY(QString accessStatusText READ accessStatusText NOTIFY stateChanged)
    /// The banner above the grids: the last failure, else "Refreshing calendar..." while loading.
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY stateChanged)
    Q_PROPERTY(bool bannerIsError READ bannerIsError NOTIFY stateChanged)

    /// 0 day, 1 week, 2 month, 3 year.
    Q_PROPERTY(int viewMode READ viewMode WRITE setViewMode NOTIFY displayChanged)
    Q_PROPERTY(QStringList viewModeTitles READ viewModeTitles CONSTANT)
    Q_PROPERTY(QString titleText READ titleText NOTIFY displayChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY displayChanged)
    /// The days of the day view's column, the week's columns and the month grid. Each grid keeps
    /// its own list, and only the current mode's is built: a grid left while another mode shows
    /// is found again with its items and brought up to date.
    Q_PROPERTY(halvic::EmailCalendarDayListModel *dayColumns READ dayColumns CONSTANT)
    Q_PROPERTY(halvic::EmailCalendarDayListModel *weekColumns READ weekColumns CONSTANT)
    Q_PROPERTY(halvic::EmailCalendarDayListModel *monthDays READ monthDays CONSTANT)
    /// The year view's months (role "month"): title, date, and days, a list of date, number,
    /// inMonth and hasEvents (roles of their own).
    Q_PROPERTY(halvic::EmailCalendarMapListModel *yearMonths READ yearMonths CONSTANT)
    Q_PROPERTY(QStringList weekdaySymbols READ weekdaySymbols CONSTANT)
    /// The wide weekdays as the day titles begin with them, Sunday first.
    Q_PROPERTY(QStringList weekdayTitleWords READ weekdayTitleWords CONSTANT)

    Q_PROPERTY(bool inspectorVisible READ inspectorVisible WRITE setInspectorVisible NOTIFY inspectorVisibleChanged)
    /// "editor", "event" or "pending".
    Q_PROPERTY(QString inspectorContent READ inspectorContent NOTIFY inspectorChanged)
    /// The selected event as the inspector shows it.
    Q_PROPERTY(QVariantMap selectedEvent READ selectedEvent NOTIFY inspectorChanged)

    Q_PROPERTY(QString calendarSummary READ calendarSummary NOTIFY filterChanged)
    Q_PROPERTY(bool allCalendarsChecked READ allCalendarsChecked NOTIFY filterChanged)
    Q_PROPERTY(QStringList accountNames READ accountNames NOTIFY filterChanged)
    /// The filter's calendar items: id, title, checked.
    Q_PROPERTY(QVariantList calendarItems READ calendarItems NOTIFY filterChanged)

    Q_PROPERTY(QString timeZoneTitle READ timeZoneTitle NOTIFY zonesChanged)
    /// The zone rows of the menu: id, title, checked.
    Q_PROPERTY(QVariantList pinnedZoneItems READ pinnedZoneItems NOTIFY zonesChanged)
    Q_PROPERTY(QVariantList commonZoneItems READ commonZoneItems NOTIFY zonesChanged)
    Q_PROPERTY(bool selectedZonePinned READ selectedZonePinned NOTIFY zonesChanged)

    Q_PROPERTY(halvic::EmailCalendarPendingInviteListModel *pendingInvites READ pendingInvites CONSTANT)
    Q_PROPERTY(QString pendingMenuTitle READ pendingMenuTitle NOTIFY pendingChanged)
    /// Replies cannot be sent yet: the buttons are shown disabled with this reason.
    Q_PROPERTY(bool repliesAvailable READ repliesAvailable CONSTANT)
    Q_PROPERTY(QString replyUnavailableReason READ replyUnavailableReason CONSTANT)

    /// The editor's fields: title, calendarIndex, isAllDay, start and end (year, month, day,
    /// hour, minute in the chosen zone), location, urlString, availabilityIndex, repeatIndex,
    /// alertSelection, notes, canDelete.
    Q_PROPERTY(QVariantMap draft READ draft NOTIFY draftChanged)
    /// Each is on while its own call waits for the store; its button is off meanwhile.
    Q_PROPERTY(bool savingEvent READ savingEvent NOTIFY writesChanged)
    Q_PROPERTY(bool addingInvite READ addingInvite NOTIFY writesChanged)
    Q_PROPERTY(bool deletingEvent READ deletingEvent NOTIFY writesChanged)
    /// The editor's calendars: id, title, isWritable.
    Q_PROPERTY(QVariantList editorCalendars READ editorCalendars NOTIFY filterChanged)
    Q_PROPERTY(QStringList availabilityTitles READ availabilityTitles CONSTANT)
    Q_PROPERTY(QStringList repeatTitles READ repeatTitles CONSTANT)
    /// The Alert rows: text, value.
    Q_PROPERTY(QVariantList alertOptions READ alertOptions CONSTANT)

public:
    static inline const QString inspectorVisibleKey = QStringLiteral("halvic.email.calendar.inspectorVisible");
    static inline const QStringList commonTimeZoneIDs{QStringLiteral("America/Los_Angeles"),
                                                      QStringLiteral("America/Denver"),
                                                      QStringLiteral("America/Chicago"),
                                                      QStringLiteral("America/New_York"),
                                                      QStringLiteral("UTC"),
                                                      QStringLiteral("Europe/London"),
                                                      QStringLiteral("Europe/Paris"),
                                                      QStringLiteral("Asia/Tokyo"),
                                                      QStringLiteral("Asia/Singapore"),
                                                      QStringLiteral("Australia/Sydney")};

    explicit EmailCalendarScreen(QObject *parent = nullptr);
    /// Over `calendar` directly, with the inspector flag in `defaults`.
    EmailCalendarScreen(EmailCalendarViewModel *calendar, UserDefaults &defaults, QObject *parent = nullptr);
    ~EmailCalendarScreen() override;

    EmailWorkspaceViewModel *workspace() const;
    void setWorkspace(EmailWorkspaceViewModel *workspace);
    EmailCalendarViewModel *calendar() const;
    bool hasCalendar() const;

    bool hasFullAccess() const;
    QString accessStatusText() const;
    QString bannerText() const;
    bool bannerIsError() const;
    bool savingEvent() const;
    bool addingInvite() const;
    bool deletingEvent() const;

    int viewMode() const;
    void setViewMode(int mode);
    QStringList viewModeTitles() const;
    QString titleText() const;
    QString searchText() const;
    void setSearchText(const QString &text);
    EmailCalendarDayListModel *dayColumns() const { return m_dayColumns; }
    EmailCalendarDayListModel *weekColumns() const { return m_weekColumns; }
    EmailCalendarDayListModel *monthDays() const { return m_monthDays; }
    /// The days of the current mode's grid; none in the year mode.
    EmailCalendarDayListModel *days() const;
    EmailCalendarMapListModel *yearMonths() const { return m_yearMonths; }
    QStringList weekdaySymbols() const;
    QStringList weekdayTitleWords() const;

    bool inspectorVisible() const;
    void setInspectorVisible(bool visible);
    QString inspectorContent() const;
    QVariantMap selectedEvent() const;

    QString calendarSummary() const;
    bool allCalendarsChecked() const;
    QStringList accountNames() const;
    QVariantList calendarItems() const;

    QString timeZoneTitle() const;
    QVariantList pinnedZoneItems() const;
    QVariantList commonZoneItems() const;
    bool selectedZonePinned() const;

    EmailCalendarPendingInviteListModel *pendingInvites() const { return m_pendingInvites; }
    QString pendingMenuTitle() const;
    bool repliesAvailable() const { return false; }
    QString replyUnavailableReason() const;

    QVariantMap draft() const;
    QVariantList editorCalendars() const;
    QStringList availabilityTitles() const;
    QStringList repeatTitles() const;
    QVariantList alertOptions() const;

    /// The screen came into view: shows the inspector when there is something to inspect, then loads.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void requestAccess();
    Q_INVOKABLE void today();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    Q_INVOKABLE void newEvent();
    Q_INVOKABLE void toggleInspector();
    /// Selects the visible event `eventID`, or nothing when it is empty.
    Q_INVOKABLE void select(const QString &eventID);
    /// A day of the year view: opens the day view on it.
    Q_INVOKABLE void openDay(QDate day);

    Q_INVOKABLE void selectAllCalendars();
    Q_INVOKABLE void selectAccount(const QString &account);
    Q_INVOKABLE void toggleCalendar(const QString &calendarID);
    Q_INVOKABLE void selectTimeZone(const QString &identifier);
    Q_INVOKABLE void togglePinnedTimeZone();

    Q_INVOKABLE void addInvite(const QString &inviteID);
    /// `action` is "accept", "tentative" or "decline".
    Q_INVOKABLE void respond(const QString &inviteID, const QString &action);
    Q_INVOKABLE void dismissInvite(const QString &inviteID);

    Q_INVOKABLE void setDraftTitle(const QString &title);
    Q_INVOKABLE void setDraftCalendar(int index);
    Q_INVOKABLE void setDraftAllDay(bool allDay);
    /// Times are those of the chosen zone.
    Q_INVOKABLE void setDraftStart(int year, int month, int day, int hour, int minute);
    Q_INVOKABLE void setDraftEnd(int year, int month, int day, int hour, int minute);
    Q_INVOKABLE void setDraftLocation(const QString &location);
    Q_INVOKABLE void setDraftUrl(const QString &url);
    Q_INVOKABLE void setDraftAvailability(int index);
    Q_INVOKABLE void setDraftRepeat(int index);
    Q_INVOKABLE void setDraftAlert(int selection);
    Q_INVOKABLE void setDraftNotes(const QString &notes);
    Q_INVOKABLE void saveDraft();
    Q_INVOKABLE void deleteDraft();
    Q_INVOKABLE void cancelDraft();

    /// The date field's month: the 42 days from the Sunday before its first, each with date,
    /// number and inMonth.
    Q_INVOKABLE QVariantList monthCells(int year, int month) const;
    Q_INVOKABLE QString monthYearTitle(int year, int month) const;
    /// A date field's text: the abbreviated date.
    Q_INVOKABLE QString dateText(int year, int month, int day) const;
    Q_INVOKABLE bool scrollsSideways(double width) const;
    Q_INVOKABLE double contentWidth(double width) const;
    Q_INVOKABLE int dayColumnWidth(int count, double width) const;
    Q_INVOKABLE int monthColumnWidth(double width) const;

    /// Builds the days, months and lists now; a change of the model builds them once the
    /// changes of one turn of the event loop are in, and after the refresh that turn queued.
    void rebuild();
    /// Gives every grid that has not been built yet the visible date's days, without events, so
    /// that the view can make its items while the window is idle: a first visit then only fills
    /// them. Each grid's events come with its own view's refresh.
    Q_INVOKABLE void prepareGrids();

protected:
    bool event(QEvent *event) override;

Q_SIGNALS:
    void workspaceChanged();
    void stateChanged();
    void displayChanged();
    void inspectorVisibleChanged();
    void inspectorChanged();
    void filterChanged();
    void zonesChanged();
    void pendingChanged();
    void draftChanged();
    void writesChanged();

private:
    void setCalendar(EmailCalendarViewModel *calendar);
    EmailCalendarDayListModel *daysOf(EmailCalendarViewMode mode) const;
    /// Builds the grid of `mode` around the visible date from `events`.
    void buildGrid(EmailCalendarViewMode mode, const QList<EmailCalendarEvent> &events);
    /// The day, week or month grid: each visible day with the events it shows.
    void buildDayGrid(EmailCalendarViewMode mode, const QList<EmailCalendarEvent> &events, const QTimeZone &zone,
                      QDate visibleDay);
    /// The year's small months, each day marked with whether an event falls on it.
    void buildYearGrid(const QList<EmailCalendarEvent> &events, const QTimeZone &zone, QDate visibleDay);
    void scheduleRebuild();
    void refreshLater();
    QTimeZone zone() const;
    /// Runs `work` once the control's handler that asked for it has returned.
    void afterTheHandler(std::function<void()> work);
    /// The zone the editor's fields are read and written in.
    QTimeZone draftZone(bool isAllDay) const;
    std::optional<EmailCalendarPendingInvite> invite(const QString &id) const;
    EmailCalendarEventDraft currentDraft() const;
    void writeDraft(const std::function<void(EmailCalendarEventDraft &)> &change);
    static QVariantMap eventMap(const EmailCalendarEvent &event, const QTimeZone &zone, const QLocale &locale);
    QVariantList zoneItems(const QStringList &ids) const;
    /// The place of `value` among its kind's cases, as the views' pick lists count them.
    template<typename E>
    static int indexOf(E value)
    {
        const auto &all = CaseList<E>::all;
        return int(std::find(all.begin(), all.end(), value) - all.begin());
    }
    /// The titles of every case of `E`, in their order, as the views' pick lists show them.
    template<typename E>
    static QStringList caseTitles()
    {
        QStringList titles;
        for (const E value : CaseList<E>::all)
            titles.append(title(value));
        return titles;
    }

    QPointer<EmailWorkspaceViewModel> m_workspace;
    QPointer<EmailCalendarViewModel> m_calendar;
    UserDefaults *m_defaults = nullptr;
    EmailCalendarDayListModel *m_dayColumns;
    EmailCalendarDayListModel *m_weekColumns;
    EmailCalendarDayListModel *m_monthDays;
    EmailCalendarPendingInviteListModel *m_pendingInvites;
    EmailCalendarMapListModel *m_yearMonths;
    /// The small months' days, one list per month card.
    QList<EmailCalendarYearDayListModel *> m_yearDays;
    QList<QMetaObject::Connection> m_connections;
    /// What the last build announced of each group of values, so that the next announces only
    /// the groups that changed.
    QVariantList m_shownState;
    QVariantList m_shownInspector;
    QVariantList m_shownFilter;
    QVariantList m_shownZones;
    QVariantList m_shownPending;
    QVariantList m_shownDraft;
    bool m_rebuildQueued = false;
    /// The view is on screen: a calendar given later is loaded at once.
    bool m_shown = false;
};

} // namespace halvic
