#pragma once

#include "core/calendar/EmailCalendarEventKitClient.h"
#include "core/calendar/EmailCalendarInviteImporter.h"
#include "core/calendar/EmailCalendarInviteParser.h"
#include "core/calendar/EmailCalendarInviteStateStore.h"
#include "core/model/EmailWorkspaceSnapshot.h"

#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimeZone>

#include <chrono>
#include <functional>
#include <memory>

namespace halvic {

class UserDefaults;

/// When the invitation refresh waits and where it parses. The application's runs timers on the
/// GUI thread and the parse on the thread pool; tests drive both by hand.
class EmailCalendarRefreshScheduler
{
public:
    using Invites = QList<EmailCalendarPendingInvite>;
    virtual ~EmailCalendarRefreshScheduler() = default;
    /// Runs `work` on `context`'s thread after `delay`, unless `context` is gone by then.
    virtual void after(std::chrono::nanoseconds delay, QObject *context, std::function<void()> work) = 0;
    /// Runs `work` off the GUI thread and hands its result to `done` on `context`'s thread.
    virtual void inBackground(QObject *context, std::function<Invites()> work, std::function<void(Invites)> done) = 0;

    static std::shared_ptr<EmailCalendarRefreshScheduler> standard();
};

/// The calendar screen's model: the calendars and events of the desktop's calendar store, the
/// invitations found in the owner's mail, the visible range, the calendar filter, the chosen and
/// pinned time zones and the editor's draft. Everything runs on the GUI thread; the store is
/// called synchronously, so a refresh runs to its end at once and two never interleave.
class EmailCalendarViewModel : public QObject, public EmailCalendarInviteImporter
{
    Q_OBJECT
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString lastErrorMessage READ lastErrorMessageText NOTIFY lastErrorMessageChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(
        QString selectedTimeZoneID READ selectedTimeZoneID WRITE setSelectedTimeZoneID NOTIFY selectedTimeZoneIDChanged)
    Q_PROPERTY(
        QStringList pinnedTimeZoneIDs READ pinnedTimeZoneIDs WRITE setPinnedTimeZoneIDs NOTIFY pinnedTimeZoneIDsChanged)
    Q_PROPERTY(int pendingInviteCount READ pendingInviteCount NOTIFY pendingInvitesChanged)
    Q_PROPERTY(bool isSavingEvent READ isSavingEvent NOTIFY writesInFlightChanged)
    Q_PROPERTY(bool isAddingInvite READ isAddingInvite NOTIFY writesInFlightChanged)
    Q_PROPERTY(bool isDeletingEvent READ isDeletingEvent NOTIFY writesInFlightChanged)

public:
    struct AccountGroup
    {
        QString account;
        QList<EmailCalendarSource> calendars;
        bool operator==(const AccountGroup &) const = default;
    };

    static inline const QString selectedTimeZoneKey = QStringLiteral("halvic.email.calendar.selectedTimeZoneID");
    static inline const QString pinnedTimeZonesKey = QStringLiteral("halvic.email.calendar.pinnedTimeZoneIDs");
    static inline const QStringList defaultPinnedTimeZoneIDs{QStringLiteral("America/Los_Angeles"),
                                                             QStringLiteral("America/New_York")};
    static constexpr std::chrono::nanoseconds mailHandOverDelay{220'000'000};
    /// Imported attachments are untrusted: larger ones are refused before they are decoded.
    static constexpr qsizetype maximumAttachmentBytes = 1024 * 1024;
    static inline const QString attachmentTooLargeText =
        QStringLiteral("The calendar attachment is larger than 1 MiB, so it was not imported.");

    EmailCalendarViewModel(
        std::shared_ptr<EmailCalendarEventKitClient> eventKitClient, EmailCalendarInviteParser inviteParser,
        std::shared_ptr<EmailCalendarInviteStateStore> inviteStateStore, UserDefaults &defaults,
        std::shared_ptr<EmailCalendarRefreshScheduler> scheduler = EmailCalendarRefreshScheduler::standard(),
        QObject *parent = nullptr);
    ~EmailCalendarViewModel() override;

    // --- State, access and refresh. ---
    const EmailCalendarAuthorizationState &authorizationState() const { return m_authorizationState; }
    void setAuthorizationState(const EmailCalendarAuthorizationState &state);
    const QList<EmailCalendarSource> &calendars() const { return m_calendars; }
    const QList<EmailCalendarEvent> &events() const { return m_events; }
    const QString &statusMessage() const { return m_statusMessage; }
    const std::optional<QString> &lastErrorMessage() const { return m_lastErrorMessage; }
    QString lastErrorMessageText() const { return m_lastErrorMessage.value_or(QString()); }
    bool isLoading() const { return m_isLoading; }
    /// A save, an add or a delete is waiting for the store: its button is off, and a second press
    /// of it does nothing until the answer.
    bool isSavingEvent() const { return isWriting(Operation::saveEvent); }
    bool isAddingInvite() const { return isWriting(Operation::addInvite); }
    bool isDeletingEvent() const { return isWriting(Operation::deleteEvent); }
    Q_INVOKABLE void load();
    Q_INVOKABLE void refreshCalendarData();
    Q_INVOKABLE void requestAccess();

    // --- Visible range and events. ---
    EmailCalendarViewMode viewMode() const { return m_viewMode; }
    void setViewMode(EmailCalendarViewMode mode);
    Date visibleDate() const { return m_visibleDate; }
    void setVisibleDate(Date date);
    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    const std::optional<QString> &selectedEventID() const { return m_selectedEventID; }
    void setSelectedEventID(const std::optional<QString> &id);
    /// The chosen zone, or the system's when the chosen identifier names none.
    QTimeZone visibleTimeZone() const;
    /// [start, end) of the visible day, Sunday-based week, month or year in the chosen zone.
    std::pair<Date, Date> visibleInterval() const;
    QList<EmailCalendarEvent> visibleEvents() const;
    std::optional<EmailCalendarEvent> selectedEvent() const;
    Q_INVOKABLE void goToToday();
    Q_INVOKABLE void moveVisibleDate(int value);
    void selectEvent(const std::optional<EmailCalendarEvent> &event);

    // --- Calendar filter. ---
    const QSet<QString> &selectedCalendarIDs() const { return m_selectedCalendarIDs; }
    void setSelectedCalendarIDs(const QSet<QString> &ids);
    QList<AccountGroup> calendarsByAccount() const;
    QString selectedCalendarSummary() const;
    Q_INVOKABLE void selectAllCalendars();
    Q_INVOKABLE void selectNoCalendars();
    Q_INVOKABLE void selectCalendars(const QString &accountName);
    Q_INVOKABLE void toggleCalendar(const QString &calendarID);

    // --- Time zones. ---
    const QString &selectedTimeZoneID() const { return m_selectedTimeZoneID; }
    void setSelectedTimeZoneID(const QString &id);
    const QStringList &pinnedTimeZoneIDs() const { return m_pinnedTimeZoneIDs; }
    void setPinnedTimeZoneIDs(const QStringList &ids);
    Q_INVOKABLE void selectTimeZone(const QString &identifier);
    Q_INVOKABLE void togglePinnedSelectedTimeZone();
    static QString timeZoneTitle(const QString &identifier, Date at = Date::now());
    QString selectedTimeZoneTitle() const { return timeZoneTitle(m_selectedTimeZoneID); }

    // --- Invitations from mail. ---
    const QList<EmailCalendarPendingInvite> &pendingInvites() const { return m_pendingInvites; }
    /// The open ones: what the badge of the calendar counts.
    int pendingInviteCount() const;
    const std::optional<QString> &selectedInviteID() const { return m_selectedInviteID; }
    void setSelectedInviteID(const std::optional<QString> &id);
    std::optional<EmailCalendarPendingInvite> selectedInvite() const;
    void updateMailSnapshot(const EmailWorkspaceSnapshot &snapshot,
                            const QHash<QString, EmailMessageContent> &messageContents);
    void schedulePendingInviteRefresh(std::chrono::nanoseconds delay);
    void resetMailState();
    void ingestAttachmentInvite(const QByteArray &data, const EmailAttachmentProjection &attachment,
                                const EmailMessageProjection &message,
                                const std::optional<EmailThreadProjection> &thread) override;
    void addInvite(const EmailCalendarPendingInvite &invite, const std::optional<QString> &calendarID = std::nullopt);
    void dismissInvite(const EmailCalendarPendingInvite &invite);
    void respond(const EmailCalendarPendingInvite &invite, EmailCalendarRSVPAction action);
    /// The collection of one refresh, over copies: bodies in message order, then imports. Blocks
    /// while the thread pool parses: call it off the GUI thread.
    static QList<EmailCalendarPendingInvite>
    collectInvites(const EmailCalendarInviteParser &parser, const EmailWorkspaceSnapshot &snapshot,
                   const QHash<QString, EmailMessageContent> &contents,
                   const QHash<QString, EmailCalendarPendingInvite> &attachmentInvites);

    // --- Event editing. ---
    const std::optional<EmailCalendarEventDraft> &editorDraft() const { return m_editorDraft; }
    void setEditorDraft(const std::optional<EmailCalendarEventDraft> &draft);
    void createEvent(const std::optional<Date> &startDate = std::nullopt,
                     const std::optional<QString> &calendarID = std::nullopt);
    void saveEditorDraft();
    /// Removes the selected occurrence only; later ones of a repeating event stay.
    void deleteSelectedEvent();

Q_SIGNALS:
    void authorizationStateChanged();
    void calendarsChanged();
    void eventsChanged();
    void pendingInvitesChanged();
    void selectedCalendarIDsChanged();
    void viewModeChanged();
    void visibleDateChanged();
    void selectedTimeZoneIDChanged();
    void pinnedTimeZoneIDsChanged();
    void searchTextChanged();
    void selectedEventIDChanged();
    void selectedInviteIDChanged();
    void editorDraftChanged();
    void statusMessageChanged();
    void isLoadingChanged();
    void lastErrorMessageChanged();
    void writesInFlightChanged();
    /// A sentence for the status toast: outcomes the calendar screen itself does not show.
    void noticePosted(const QString &message);

private:
    /// The kinds of operation whose failure the banner shows; the next success of the same kind
    /// takes the banner away.
    enum class Operation { importInvite, addInvite, saveEvent, deleteEvent };

    void setStatusMessage(const QString &message);
    void setLastErrorMessage(const std::optional<QString> &message);
    void fail(Operation operation, const QString &message, const QString &status);
    void succeed(Operation operation);
    bool isWriting(Operation operation) const { return m_writesInFlight & (1u << unsigned(operation)); }
    /// Marks `operation` as waiting for the store; false, changing nothing, while it already is.
    bool startWrite(Operation operation);
    void endWrite(Operation operation);
    void setIsLoading(bool loading);
    void setCalendars(const QList<EmailCalendarSource> &calendars);
    void setEvents(QList<EmailCalendarEvent> events);
    void setPendingInvites(const QList<EmailCalendarPendingInvite> &invites);
    void readAuthorizationState();
    void scheduleCalendarRefresh();
    std::optional<QString> writableCalendarForNewEvent(const std::optional<QString> &given) const;
    QList<EmailCalendarEvent> computeVisibleEvents(const QString &query, std::pair<Date, Date> interval) const;

    std::shared_ptr<EmailCalendarEventKitClient> m_eventKitClient;
    EmailCalendarInviteParser m_inviteParser;
    std::shared_ptr<EmailCalendarInviteStateStore> m_inviteStateStore;
    UserDefaults &m_defaults;
    std::shared_ptr<EmailCalendarRefreshScheduler> m_scheduler;

    EmailCalendarAuthorizationState m_authorizationState = EmailCalendarAuthorizationState::notDetermined();
    QList<EmailCalendarSource> m_calendars;
    QList<EmailCalendarEvent> m_events;
    QList<EmailCalendarPendingInvite> m_pendingInvites;
    QSet<QString> m_selectedCalendarIDs;
    EmailCalendarViewMode m_viewMode = EmailCalendarViewMode::week;
    Date m_visibleDate;
    QString m_selectedTimeZoneID;
    QStringList m_pinnedTimeZoneIDs;
    QString m_searchText;
    std::optional<QString> m_selectedEventID;
    std::optional<QString> m_selectedInviteID;
    std::optional<EmailCalendarEventDraft> m_editorDraft;
    QString m_statusMessage = QStringLiteral("Calendar is ready.");
    bool m_isLoading = false;
    std::optional<QString> m_lastErrorMessage;
    std::optional<Operation> m_lastErrorOperation;
    /// One bit per Operation.
    unsigned m_writesInFlight = 0;
    /// The UID each invitation is added with, named before its first attempt and kept until one
    /// succeeds, so that an add tried again never makes a second event.
    QHash<QString, QString> m_inviteEventUIDs;

    /// The visible events of the last read and what they were computed from. A year holds
    /// thousands of events, and the screen reads them several times after each refresh: a read
    /// with the same lists, selection, query, range and locale hands out the same list, shared.
    struct VisibleEventsCache
    {
        quint64 listsRevision = 0;
        QSet<QString> selection;
        QString query;
        std::pair<Date, Date> interval;
        QLocale locale;
        QList<EmailCalendarEvent> events;
    };
    mutable std::optional<VisibleEventsCache> m_visibleEvents;
    /// Counts the changes of `m_events`, `m_calendars` and `m_pendingInvites`.
    quint64 m_listsRevision = 0;
    quint64 m_refreshGeneration = 0;

    EmailWorkspaceSnapshot m_snapshot;
    QHash<QString, EmailMessageContent> m_messageContents;
    QHash<QString, EmailCalendarPendingInvite> m_attachmentInvites;
    /// Set when the refresh it belongs to is superseded; the refresh looks at it after its wait
    /// and after its parse.
    std::shared_ptr<bool> m_pendingInviteRefreshCancelled;
    quint64 m_pendingInviteRefreshRevision = 0;
    /// Counts the resets of the mail state: an attachment read before one is not taken in after.
    quint64 m_mailStateGeneration = 0;
};

} // namespace halvic
