#pragma once

#include "EmailRootAccountState.h"
#include "core/session/EmailCloudAuthState.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template<typename T>
class Task;
}

namespace halvic {

class EmailProjectionStore;
class EmailRootWorkspace;
class EmailZoomableInboxViewModel;
class HalvicInboxCloudClient;
class UserDefaults;
struct Notification;

/// Whether the local data on the device belongs to the signed-in owner.
enum class EmailCloudOwnerCacheCheck { notApplicable, sameOwner, needsCleanup };

/// How a sign-in notification changes the owner of the window.
enum class EmailCloudSignInChange { unchanged, signedIn, signedOut, ownerChanged };

/// The state and the reactions of the root view (EmailRootView.qml): the start-up that prepares
/// the signed-in owner's local data before loading it, the sign-in changes that clear one owner's
/// data before activating the next, the commands, the scene phase and the launcher badge, and what
/// the rail and the header bar show. It reaches the workspace model only through
/// EmailRootWorkspace.
class EmailAppRootView : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the root view's state with its workspace model")
    Q_PROPERTY(bool isCloudAuthAvailable READ isCloudAuthAvailable NOTIFY cloudStateChanged)
    Q_PROPERTY(bool isCloudSignedIn READ isCloudSignedIn NOTIFY cloudStateChanged)
    Q_PROPERTY(bool cloudBackendIsAuthorized READ cloudBackendIsAuthorized NOTIFY cloudStateChanged)
    Q_PROPERTY(
        bool isCloudSignInPresented READ isCloudSignInPresented WRITE setCloudSignInPresented NOTIFY sheetsChanged)
    Q_PROPERTY(bool isKeyboardShortcutsPresented READ isKeyboardShortcutsPresented WRITE setKeyboardShortcutsPresented
                   NOTIFY sheetsChanged)
    /// "unavailable", "signedOut", "paused", "ready" or "syncing".
    Q_PROPERTY(QString accountState READ accountStateText NOTIFY accountStateChanged)
    Q_PROPERTY(bool showsRootHeader READ showsRootHeader NOTIFY accountStateChanged)
    Q_PROPERTY(QString signInHelpText READ signInHelpText NOTIFY accountStateChanged)
    /// The selected destination's raw value ("feed", "allMail", "calendar", "settings").
    Q_PROPERTY(QString destination READ destinationText NOTIFY destinationChanged)
    Q_PROPERTY(QString destinationTitle READ destinationTitle NOTIFY destinationChanged)
    /// "unknown", "enabled" or "disabled": whether the Overview service is there.
    Q_PROPERTY(QString inboxCapability READ inboxCapability NOTIFY inboxCapabilityChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY syncChanged)
    Q_PROPERTY(QString syncStatusText READ syncStatusText NOTIFY syncChanged)
    Q_PROPERTY(bool showsSyncSpinner READ showsSyncSpinner NOTIFY syncChanged)
    Q_PROPERTY(int unreadMailBadgeCount READ unreadMailBadgeCount NOTIFY badgesChanged)
    Q_PROPERTY(int pendingCalendarBadgeCount READ pendingCalendarBadgeCount NOTIFY badgesChanged)
    /// The Undo menu item's title: the newest undoable action's label, else "Undo".
    Q_PROPERTY(QString undoTitle READ undoTitle NOTIFY undoTitleChanged)
    /// A mail action can be taken back (the Undo menu item is enabled for it).
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoTitleChanged)
    Q_PROPERTY(bool hasWorkspace READ hasWorkspace CONSTANT)
    /// The rail's rows, raw destination values in order; the Overview only while it may be there.
    Q_PROPERTY(QStringList railDestinations READ railDestinations NOTIFY inboxCapabilityChanged)
    Q_PROPERTY(int accountScopeCount READ accountScopeCount NOTIFY accountScopeChanged)
    /// The window's one Overview model, which the Overview destination and the inbox settings share.
    Q_PROPERTY(halvic::EmailZoomableInboxViewModel *overviewModel READ overviewModel CONSTANT)
    Q_MOC_INCLUDE("core/overview/EmailZoomableInboxViewModel.h")
    Q_PROPERTY(QString accountScopeAccessibilityLabel READ accountScopeAccessibilityLabel NOTIFY accountScopeChanged)

public:
    struct Dependencies
    {
        /// Owned by the caller; none shows an empty window (no model could be made).
        EmailRootWorkspace *workspace = nullptr;
        bool startsLiveRefresh = true;
        bool usesCloudAuthentication = true;
        /// Where the cached owner is kept; the standard defaults when none.
        UserDefaults *defaults = nullptr;
        /// Shows the launcher badge; the desktop's launcher entry when none.
        std::function<void(const std::optional<QString> &)> setDockBadge;
        /// Opens the compose window of a draft (raising it when open); drafts stay selected without it.
        std::function<void(const QString &draftID)> openDraftWindow;
        /// Whether the application's active state is followed (tests drive the phases themselves).
        bool observesApplicationState = true;
        /// The Overview's inbox client; none when the cloud is not configured.
        std::shared_ptr<const HalvicInboxCloudClient> inboxClient;
        /// The workspace's store, where the Overview keeps its saved copies; none keeps none.
        std::shared_ptr<EmailProjectionStore> overviewStore;
    };

    enum class ScenePhase { active, inactive, background };

    static inline const QString cacheOwnerKey = QStringLiteral("halvic.email.cloud.cacheOwner.v1");

    explicit EmailAppRootView(Dependencies dependencies, QObject *parent = nullptr);
    ~EmailAppRootView() override;

    /// "user:organisation" or "user:personal"; none unless signed in with a user.
    static std::optional<QString> ownerString(const EmailCloudAuthState &state);
    static EmailCloudSignInChange classifySignInChange(const EmailCloudAuthState &previous,
                                                       const EmailCloudAuthState &next);

    bool isCloudAuthAvailable() const { return m_isCloudAuthAvailable; }
    bool isCloudSignedIn() const { return m_isCloudSignedIn; }
    const EmailCloudAuthState &cloudAuthState() const { return m_cloudAuthState; }
    bool cloudBackendIsAuthorized() const { return m_cloudBackendIsAuthorized; }
    bool isCloudSignInPresented() const { return m_isCloudSignInPresented; }
    void setCloudSignInPresented(bool presented);
    bool isKeyboardShortcutsPresented() const { return m_isKeyboardShortcutsPresented; }
    void setKeyboardShortcutsPresented(bool presented);
    EmailRootAccountState cloudAccountState() const;
    QString accountStateText() const { return toRaw(cloudAccountState()); }
    bool showsRootHeader() const;
    QString signInHelpText() const { return halvic::signInButtonHelpText(cloudAccountState()); }
    QString destinationText() const;
    QString destinationTitle() const;
    QString inboxCapability() const { return m_inboxCapability; }
    bool isSyncing() const;
    QString syncStatusText() const;
    bool showsSyncSpinner() const;
    int unreadMailBadgeCount() const;
    int pendingCalendarBadgeCount() const;
    QString undoTitle() const;
    bool canUndo() const;
    bool hasWorkspace() const { return !m_workspace.isNull(); }
    QStringList railDestinations() const;
    int accountScopeCount() const;
    QString accountScopeAccessibilityLabel() const;
    EmailZoomableInboxViewModel *overviewModel() const { return m_overviewModel; }

    Q_INVOKABLE static QString titleOf(const QString &destination);
    /// The symbol of a destination's rail row (a file of the family's icons).
    Q_INVOKABLE static QString iconOf(const QString &destination);
    /// A count as the user's locale writes it, with its grouping separators.
    Q_INVOKABLE static QString badgeText(int count);

    /// Starts the start-up task; a later start (the view shown again) supersedes it.
    Q_INVOKABLE void startUp();
    /// Starts it before the first window is made, so that the stored mail is read while the
    /// window's QML is built; that window's own startUp() then finds it under way and starts
    /// nothing, and a window shown again later starts it as before.
    void startUpAheadOfWindow();
    /// The start-up task itself: prepare the owner's data, load, then hand over the sign-in.
    QCoro::Task<void> runStartUp();
    /// False when a previous owner's data could not be cleared.
    QCoro::Task<bool> prepareCloudSession();
    void refreshCloudAuthState();
    bool currentCloudBackendAuthorization() const;
    EmailCloudOwnerCacheCheck cacheOwnerCheck(const EmailCloudAuthState &state) const;
    void rememberCacheOwner(const EmailCloudAuthState &state);

    // Reactions.
    void handleScenePhaseChange(ScenePhase phase);
    void handleCommandNotification(const Notification &notification);
    void handleCloudSignInNotification(const Notification &notification);
    void handleConnectionsChanged();
    void setCloudBackendAuthorized(bool authorized);
    /// Runs after every earlier activation has ended or given up; a later sign-in change stops it.
    QCoro::Task<void> activateSignedInOwner(EmailCloudAuthState state);

    // What the rail and the header bar do.
    /// Selecting the destination that is already shown changes nothing.
    Q_INVOKABLE void selectDestination(const QString &destination);
    /// The Mail row: All Mail, back on the combined inbox.
    Q_INVOKABLE void selectMail();
    Q_INVOKABLE void composeNewMessage();
    Q_INVOKABLE void syncNow();

Q_SIGNALS:
    void cloudStateChanged();
    void sheetsChanged();
    void accountStateChanged();
    void destinationChanged();
    void inboxCapabilityChanged();
    void syncChanged();
    void badgesChanged();
    void undoTitleChanged();
    void accountScopeChanged();

private:
    void scheduleOwnerActivation(const EmailCloudAuthState &state);
    void updateDockBadge();
    void leaveOverviewIfUnavailable();
    void openSelectedDraft();
    void setCloudAuthState(bool available, const EmailCloudAuthState &state);
    void setCloudBackendAuthorizedState(bool authorized);
    UserDefaults &defaults() const;

    QPointer<EmailRootWorkspace> m_workspace;
    bool m_startsLiveRefresh = true;
    bool m_usesCloudAuthentication = true;
    UserDefaults *m_defaults = nullptr;
    std::function<void(const std::optional<QString> &)> m_setDockBadge;
    std::function<void(const QString &)> m_openDraftWindow;

    bool m_isCloudAuthAvailable = false;
    bool m_isCloudSignedIn = false;
    EmailCloudAuthState m_cloudAuthState;
    bool m_cloudBackendIsAuthorized = false;
    bool m_isCloudSignInPresented = false;
    bool m_isKeyboardShortcutsPresented = false;
    QString m_inboxCapability = QStringLiteral("unknown");
    EmailZoomableInboxViewModel *m_overviewModel = nullptr;
    bool m_startedAheadOfWindow = false;
};

} // namespace halvic
