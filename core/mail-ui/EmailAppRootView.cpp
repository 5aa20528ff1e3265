#include "EmailAppRootView.h"

#include "EmailDockBadgeFormatter.h"
#include "EmailRootWorkspace.h"
#include "EmailSyncProgressStrip.h"
#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/model/EmailAppCommand.h"
#include "core/overview/EmailZoomableInboxViewModel.h"
#include "core/session/EmailCloudAuth.h"
#include "core/store/EmailOverviewCache.h"
#include "desktop/DockBadge.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QLocale>
#include <QtGui/QGuiApplication>

#include <algorithm>
#include <climits>
#include <utility>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString connectionsDidChangeNotification = u"HalvicEmailConnectionsDidChange"_s;

void showOnLauncher(const std::optional<QString> &label)
{
    // Launchers match the badge to the desktop entry that the application registers for itself.
    // The name is built as a QString: a deduced return type would hand out a string builder that
    // refers to temporaries already gone.
    static DockBadge badge([]() -> QString {
        const QString identifier = Bundle::main().bundleIdentifier();
        return (identifier.isEmpty() ? u"halvic-email"_s : identifier) + u".desktop"_s;
    }());
    badge.setBadgeLabel(label);
}

} // namespace

EmailAppRootView::EmailAppRootView(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_workspace(dependencies.workspace)
    , m_startsLiveRefresh(dependencies.startsLiveRefresh)
    , m_usesCloudAuthentication(dependencies.usesCloudAuthentication)
    , m_defaults(dependencies.defaults)
    , m_setDockBadge(dependencies.setDockBadge ? std::move(dependencies.setDockBadge) : showOnLauncher)
    , m_openDraftWindow(std::move(dependencies.openDraftWindow))
    , m_overviewModel(new EmailZoomableInboxViewModel(
          std::move(dependencies.inboxClient),
          dependencies.overviewStore ? std::make_shared<EmailOverviewCache>(std::move(dependencies.overviewStore))
                                     : nullptr,
          this))
{
    // The rail offers the Overview unless the service said it is not there for this account.
    connect(m_overviewModel, &EmailZoomableInboxViewModel::capabilityChanged, this, [this] {
        m_inboxCapability = toRaw(m_overviewModel->capability());
        leaveOverviewIfUnavailable();
        Q_EMIT inboxCapabilityChanged();
    });
    m_isCloudAuthAvailable = EmailCloudAuth::isAvailable();
    m_cloudAuthState = EmailCloudAuth::currentState();
    m_isCloudSignedIn = m_cloudAuthState.isSignedIn;

    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.observe(halvicEmailCommandNotificationName(), this,
                   [this](const Notification &notification) { handleCommandNotification(notification); });
    center.observe(connectionsDidChangeNotification, this,
                   [this](const Notification &) { handleConnectionsChanged(); });
    center.observe(QString::fromUtf16(EmailCloudAuth::signInDidChangeNotification), this,
                   [this](const Notification &notification) { handleCloudSignInNotification(notification); });

    if (dependencies.observesApplicationState && qGuiApp) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                handleScenePhaseChange(ScenePhase::active);
            else if (state == Qt::ApplicationInactive)
                handleScenePhaseChange(ScenePhase::inactive);
            else
                handleScenePhaseChange(ScenePhase::background);
        });
    }

    if (!m_workspace)
        return;
    EmailRootWorkspace *workspace = m_workspace;
    connect(workspace, &EmailRootWorkspace::unreadMailBadgeCountChanged, this, [this] {
        updateDockBadge();
        Q_EMIT badgesChanged();
    });
    connect(workspace, &EmailRootWorkspace::pendingCalendarBadgeCountChanged, this, &EmailAppRootView::badgesChanged);
    connect(workspace, &EmailRootWorkspace::destinationChanged, this, [this] {
        leaveOverviewIfUnavailable();
        Q_EMIT destinationChanged();
        Q_EMIT accountStateChanged();
    });
    connect(workspace, &EmailRootWorkspace::isSyncingChanged, this, [this] {
        Q_EMIT syncChanged();
        Q_EMIT accountStateChanged();
    });
    connect(workspace, &EmailRootWorkspace::liveSyncStatusChanged, this, &EmailAppRootView::syncChanged);
    connect(workspace, &EmailRootWorkspace::undoLabelChanged, this, &EmailAppRootView::undoTitleChanged);
    connect(workspace, &EmailRootWorkspace::selectedDraftIDChanged, this, &EmailAppRootView::openSelectedDraft);
    connect(workspace, &EmailRootWorkspace::accountFilterChanged, this, &EmailAppRootView::accountScopeChanged);
    // These two also run when the view comes on screen.
    updateDockBadge();
    leaveOverviewIfUnavailable();
}

EmailAppRootView::~EmailAppRootView() = default;

std::optional<QString> EmailAppRootView::ownerString(const EmailCloudAuthState &state)
{
    return state.localStorageOwner();
}

EmailCloudSignInChange EmailAppRootView::classifySignInChange(const EmailCloudAuthState &previous,
                                                              const EmailCloudAuthState &next)
{
    if (!previous.isSignedIn)
        return next.isSignedIn ? EmailCloudSignInChange::signedIn : EmailCloudSignInChange::unchanged;
    if (!next.isSignedIn)
        return EmailCloudSignInChange::signedOut;
    return ownerString(previous) == ownerString(next) ? EmailCloudSignInChange::unchanged
                                                      : EmailCloudSignInChange::ownerChanged;
}

UserDefaults &EmailAppRootView::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

// --- State read by the views. ---

void EmailAppRootView::setCloudSignInPresented(bool presented)
{
    if (presented == m_isCloudSignInPresented)
        return;
    m_isCloudSignInPresented = presented;
    Q_EMIT sheetsChanged();
}

void EmailAppRootView::setKeyboardShortcutsPresented(bool presented)
{
    if (presented == m_isKeyboardShortcutsPresented)
        return;
    m_isKeyboardShortcutsPresented = presented;
    Q_EMIT sheetsChanged();
}

EmailRootAccountState EmailAppRootView::cloudAccountState() const
{
    return halvic::cloudAccountState(m_cloudBackendIsAuthorized, isSyncing(), m_isCloudAuthAvailable,
                                     m_isCloudSignedIn);
}

bool EmailAppRootView::showsRootHeader() const
{
    if (!m_workspace)
        return true;
    return halvic::showsRootHeader(m_workspace->destination(), cloudAccountState());
}

QString EmailAppRootView::destinationText() const
{
    return m_workspace ? toRaw(m_workspace->destination()) : toRaw(EmailDestination::allMail);
}

QString EmailAppRootView::destinationTitle() const
{
    return title(m_workspace ? m_workspace->destination() : EmailDestination::allMail);
}

bool EmailAppRootView::isSyncing() const
{
    return m_workspace && m_workspace->isSyncing();
}

QString EmailAppRootView::syncStatusText() const
{
    if (!m_workspace)
        return {};
    return EmailSyncProgressStrip::statusText(m_workspace->liveSyncStatus(), m_workspace->isSyncing());
}

bool EmailAppRootView::showsSyncSpinner() const
{
    return m_workspace && EmailSyncProgressStrip::showsSpinner(m_workspace->liveSyncStatus(), m_workspace->isSyncing());
}

int EmailAppRootView::unreadMailBadgeCount() const
{
    return m_workspace ? int(std::clamp<qint64>(m_workspace->unreadMailBadgeCount(), 0, INT_MAX)) : 0;
}

int EmailAppRootView::pendingCalendarBadgeCount() const
{
    return m_workspace ? int(std::clamp<qint64>(m_workspace->pendingCalendarBadgeCount(), 0, INT_MAX)) : 0;
}

QString EmailAppRootView::undoTitle() const
{
    const std::optional<QString> label = m_workspace ? m_workspace->undoLabel() : std::nullopt;
    return label ? *label : u"Undo"_s;
}

bool EmailAppRootView::canUndo() const
{
    return m_workspace && m_workspace->undoLabel().has_value();
}

QStringList EmailAppRootView::railDestinations() const
{
    QStringList rows;
    for (const EmailDestination destination : allCases<EmailDestination>()) {
        if (destination == EmailDestination::feed && m_inboxCapability == u"disabled")
            continue;
        rows.append(toRaw(destination));
    }
    return rows;
}

int EmailAppRootView::accountScopeCount() const
{
    return m_workspace ? m_workspace->selectedAccountFilterCount() : 0;
}

QString EmailAppRootView::accountScopeAccessibilityLabel() const
{
    const int count = accountScopeCount();
    if (count < 1)
        return u"Choose accounts, showing all"_s;
    return u"Choose accounts, "_s + QString::number(count) + u" selected"_s;
}

QString EmailAppRootView::titleOf(const QString &destination)
{
    const auto chosen = fromRaw<EmailDestination>(destination);
    return chosen ? title(*chosen) : QString();
}

QString EmailAppRootView::iconOf(const QString &destination)
{
    const auto chosen = fromRaw<EmailDestination>(destination);
    if (!chosen)
        return {};
    QString symbol = systemImage(*chosen);
    // The family's tray symbol is drawn with mail in it.
    if (symbol == u"tray")
        return u"tray-full"_s;
    return symbol.replace(u'.', u'-');
}

QString EmailAppRootView::badgeText(int count)
{
    return QLocale().toString(count);
}

// --- Start-up. ---

void EmailAppRootView::startUp()
{
    if (std::exchange(m_startedAheadOfWindow, false))
        return;
    QCoro::connect(runStartUp(), this, [] {});
}

void EmailAppRootView::startUpAheadOfWindow()
{
    startUp();
    m_startedAheadOfWindow = true;
}

QCoro::Task<void> EmailAppRootView::runStartUp()
{
    QPointer<EmailAppRootView> self(this);
    const bool ok = co_await prepareCloudSession();
    if (!self || !ok || !m_workspace)
        co_return;
    co_await m_workspace->loadForInitialDisplay();
    if (!self || !m_workspace)
        co_return;
    // Not awaited: a slow answer must not hold back live refresh; the rail follows when it comes.
    QCoro::connect(m_overviewModel->refreshCapability(CancellationToken()), this, [] {});
    refreshCloudAuthState();
    setCloudBackendAuthorizedState(currentCloudBackendAuthorization());
    m_workspace->setCloudSessionAuthorized(m_cloudBackendIsAuthorized);
    if (m_isCloudAuthAvailable && m_isCloudSignedIn)
        m_workspace->handleCloudSignInChanged(true, m_startsLiveRefresh);
    else if (!m_isCloudAuthAvailable && m_startsLiveRefresh)
        m_workspace->startLiveRefresh();
}

QCoro::Task<bool> EmailAppRootView::prepareCloudSession()
{
    QPointer<EmailAppRootView> self(this);
    if (!m_workspace)
        co_return false;
    if (!m_usesCloudAuthentication) {
        setCloudBackendAuthorizedState(m_workspace->hasCloudClient());
        m_workspace->setCloudSessionAuthorized(m_cloudBackendIsAuthorized);
        co_return true;
    }
    co_await EmailCloudAuth::waitUntilLoaded();
    if (!self || !m_workspace)
        co_return false;
    refreshCloudAuthState();
    const EmailCloudAuthState state = m_cloudAuthState;
    m_workspace->activateLocalStorageOwner(state.localStorageOwner());
    if (cacheOwnerCheck(state) == EmailCloudOwnerCacheCheck::needsCleanup) {
        const bool cleared = co_await m_workspace->handleCloudSignOut();
        if (!self || !m_workspace)
            co_return false;
        if (cleared) {
            m_workspace->activateLocalStorageOwner(state.localStorageOwner());
            rememberCacheOwner(state);
            co_return true;
        }
        setCloudBackendAuthorizedState(false);
        co_await m_workspace->resetToSignedOutWorkspace();
        co_return false;
    }
    setCloudBackendAuthorizedState(currentCloudBackendAuthorization());
    m_workspace->setCloudSessionAuthorized(m_cloudBackendIsAuthorized);
    co_return true;
}

void EmailAppRootView::refreshCloudAuthState()
{
    setCloudAuthState(EmailCloudAuth::isAvailable(), EmailCloudAuth::currentState());
}

void EmailAppRootView::setCloudAuthState(bool available, const EmailCloudAuthState &state)
{
    const bool changed = available != m_isCloudAuthAvailable || state != m_cloudAuthState;
    m_isCloudAuthAvailable = available;
    m_cloudAuthState = state;
    m_isCloudSignedIn = state.isSignedIn;
    if (changed) {
        Q_EMIT cloudStateChanged();
        Q_EMIT accountStateChanged();
    }
}

void EmailAppRootView::setCloudBackendAuthorizedState(bool authorized)
{
    if (authorized == m_cloudBackendIsAuthorized)
        return;
    m_cloudBackendIsAuthorized = authorized;
    Q_EMIT cloudStateChanged();
    Q_EMIT accountStateChanged();
}

bool EmailAppRootView::currentCloudBackendAuthorization() const
{
    if (m_isCloudSignedIn)
        return true;
    if (m_isCloudAuthAvailable)
        return false;
    return m_workspace && m_workspace->hasCloudClient();
}

EmailCloudOwnerCacheCheck EmailAppRootView::cacheOwnerCheck(const EmailCloudAuthState &state) const
{
    if (!m_isCloudAuthAvailable)
        return EmailCloudOwnerCacheCheck::notApplicable;
    if (!state.isSignedIn || !state.userID)
        return EmailCloudOwnerCacheCheck::needsCleanup;
    const std::optional<QString> cached = defaults().string(cacheOwnerKey);
    if (!cached)
        return EmailCloudOwnerCacheCheck::needsCleanup;
    return *cached == ownerString(state) ? EmailCloudOwnerCacheCheck::sameOwner
                                         : EmailCloudOwnerCacheCheck::needsCleanup;
}

void EmailAppRootView::rememberCacheOwner(const EmailCloudAuthState &state)
{
    if (const auto owner = ownerString(state))
        defaults().setValue(cacheOwnerKey, *owner);
}

// --- Reactions. ---

void EmailAppRootView::handleScenePhaseChange(ScenePhase phase)
{
    if (!m_workspace)
        return;
    switch (phase) {
    case ScenePhase::background:
    case ScenePhase::inactive: m_workspace->flushPendingSnapshotWrites(); return;
    case ScenePhase::active:
        if (m_startsLiveRefresh)
            m_workspace->resumeLiveRefresh();
        return;
    }
}

void EmailAppRootView::handleCommandNotification(const Notification &notification)
{
    const std::optional<EmailAppCommand> command = emailAppCommand(notification);
    if (!command)
        return;
    if (*command == EmailAppCommand::showKeyboardShortcuts) {
        setKeyboardShortcutsPresented(true);
        return;
    }
    if (m_workspace)
        m_workspace->handle(*command);
}

void EmailAppRootView::handleConnectionsChanged()
{
    if (m_startsLiveRefresh && m_workspace)
        m_workspace->handleLiveConnectionChange();
}

void EmailAppRootView::handleCloudSignInNotification(const Notification &notification)
{
    const EmailCloudAuthState next = EmailCloudAuth::state(notification);
    const EmailCloudSignInChange change = classifySignInChange(m_cloudAuthState, next);
    setCloudAuthState(EmailCloudAuth::isAvailable(), next);
    if (next.isSignedIn)
        setCloudSignInPresented(false);
    switch (change) {
    case EmailCloudSignInChange::unchanged: return;
    case EmailCloudSignInChange::signedOut:
        m_overviewModel->resetForSignOut();
        setCloudBackendAuthorized(false);
        return;
    case EmailCloudSignInChange::ownerChanged:
        // The previous owner's Overview leaves with the previous owner.
        m_overviewModel->resetForSignOut();
        setCloudBackendAuthorized(false);
        scheduleOwnerActivation(next);
        return;
    case EmailCloudSignInChange::signedIn:
        setCloudBackendAuthorized(false);
        scheduleOwnerActivation(next);
        return;
    }
}

void EmailAppRootView::setCloudBackendAuthorized(bool authorized)
{
    setCloudBackendAuthorizedState(authorized);
    if (m_workspace)
        m_workspace->handleCloudSignInChanged(authorized, m_startsLiveRefresh);
}

void EmailAppRootView::scheduleOwnerActivation(const EmailCloudAuthState &state)
{
    QCoro::connect(activateSignedInOwner(state), this, [] {});
}

QCoro::Task<void> EmailAppRootView::activateSignedInOwner(EmailCloudAuthState state)
{
    QPointer<EmailAppRootView> self(this);
    if (!m_workspace)
        co_return;
    if (m_workspace->hasSignOutCleanupTask()) {
        const bool cleared = co_await m_workspace->signOutCleanupResult();
        if (!self || !m_workspace || !cleared)
            co_return;
    }
    // A later notification has changed the sign-in meanwhile: its own handling goes on.
    if (ownerString(EmailCloudAuth::currentState()) != ownerString(state))
        co_return;
    m_workspace->activateLocalStorageOwner(state.localStorageOwner());
    rememberCacheOwner(state);
    setCloudBackendAuthorized(true);
    // The check made at start asked before this owner signed in (or for the one before): the
    // rail would read "unknown" until the Overview's first page arrived.
    QCoro::connect(m_overviewModel->refreshCapability(CancellationToken()), this, [] {});
}

void EmailAppRootView::updateDockBadge()
{
    if (m_workspace)
        m_setDockBadge(EmailDockBadgeFormatter::label(m_workspace->unreadMailBadgeCount()));
}

void EmailAppRootView::leaveOverviewIfUnavailable()
{
    if (m_workspace && m_inboxCapability == u"disabled" && m_workspace->destination() == EmailDestination::feed)
        m_workspace->setDestination(EmailDestination::allMail);
}

void EmailAppRootView::openSelectedDraft()
{
    if (!m_workspace || !m_openDraftWindow)
        return;
    const std::optional<QString> id = m_workspace->selectedDraftID();
    if (!id || !m_workspace->hasDraft(*id))
        return;
    m_openDraftWindow(*id);
    m_workspace->setSelectedDraftID(std::nullopt);
}

// --- Rail and header actions. ---

void EmailAppRootView::selectDestination(const QString &destination)
{
    const std::optional<EmailDestination> chosen = fromRaw<EmailDestination>(destination);
    if (!chosen || !m_workspace || m_workspace->destination() == *chosen)
        return;
    m_workspace->setDestination(*chosen);
}

void EmailAppRootView::selectMail()
{
    selectDestination(toRaw(EmailDestination::allMail));
    if (m_workspace && !m_workspace->showsCombinedInbox())
        m_workspace->selectCombinedInbox();
}

void EmailAppRootView::composeNewMessage()
{
    if (m_workspace)
        m_workspace->composeNewMessage();
}

void EmailAppRootView::syncNow()
{
    if (m_workspace)
        QCoro::connect(m_workspace->syncNow(), this, [] {});
}

} // namespace halvic
