#include "EmailWorkspaceContext.h"

#include "EmailSelectionCoordinator.h"
#include "EmailWorkspaceActor.h"
#include "EmailWorkspaceDependencies.h"
#include "WorkspaceBackgroundWork.h"
#include "core/drafts/EmailDraftCoordinator.h"
#include "core/session/EmailBackendHydrationCoordinator.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailStorageHelpers.h"

namespace halvic {

namespace {

/// Stores `value` and emits `signal` only when it differs from `field`.
template<typename T>
void setIfChanged(EmailWorkspaceContext *context, T &field, const T &value, void (EmailWorkspaceContext::*signal)())
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(context->*signal)();
}

} // namespace

EmailWorkspaceContext::EmailWorkspaceContext(EmailWorkspaceDependencies &dependencies, QObject *owner)
    : m_store(std::move(dependencies.store))
    , m_contentStore(std::move(dependencies.contentStore))
    , m_ruleStore(std::move(dependencies.ruleStore))
    , m_cloudClient(std::move(dependencies.cloudClient))
    , m_defaults(dependencies.defaults)
    , m_accountStore(dependencies.accountStore)
    , m_accountColorStore(dependencies.accountColorStore)
    , m_draftCoordinator(std::make_unique<EmailDraftCoordinator>(EmailDraftService(),
                                                                 dependencies.draftPersistenceQueue
                                                                     ? dependencies.draftPersistenceQueue
                                                                     : std::make_shared<EmailDraftPersistenceQueue>(),
                                                                 dependencies.persistsDraftsAsynchronously))
    , m_backgroundWork(nullptr)
    , m_cloudSessionIsAuthorized(dependencies.cloudSessionIsAuthorized)
    , m_selection(new EmailSelectionCoordinator(owner))
{
    m_backgroundWork = new WorkspaceBackgroundWork(owner);
}

EmailWorkspaceContext::~EmailWorkspaceContext() = default;

void EmailWorkspaceContext::setCloudSessionAuthorized(bool authorized)
{
    m_cloudSessionIsAuthorized = authorized;
    ++m_cloudSessionGeneration;
}

void EmailWorkspaceContext::startActor()
{
    m_workspaceActor = std::make_unique<EmailWorkspaceActor>(m_snapshot, m_store);
    m_workspaceActor->setBackgroundWork(m_backgroundWork);
}

std::optional<EmailOverviewCacheSession> EmailWorkspaceContext::activeOwnerSession() const
{
    return m_store->currentSession();
}

void EmailWorkspaceContext::setSnapshot(const EmailWorkspaceSnapshot &snapshot)
{
    if (const std::optional<EmailWorkspaceSnapshot> kept = m_draftKeeper ? m_draftKeeper(snapshot) : std::nullopt)
        takeSnapshot(*kept);
    else
        takeSnapshot(snapshot);
}

void EmailWorkspaceContext::takeSnapshot(const EmailWorkspaceSnapshot &snapshot)
{
    setIfChanged(this, m_snapshot, snapshot, &EmailWorkspaceContext::snapshotChanged);
    Q_EMIT snapshotWritten();
}

void EmailWorkspaceContext::modifySnapshot(const std::function<void(EmailWorkspaceSnapshot &)> &change)
{
    change(m_snapshot);
    Q_EMIT snapshotChanged();
    Q_EMIT snapshotWritten();
}

void EmailWorkspaceContext::setSnapshot(const EmailWorkspaceSnapshot &snapshot,
                                        const std::optional<EmailWorkspaceSnapshotPatch> &patch)
{
    setSnapshot(snapshot, patch ? QList<EmailWorkspaceSnapshotPatch>{*patch} : QList<EmailWorkspaceSnapshotPatch>());
}

void EmailWorkspaceContext::setSnapshot(const EmailWorkspaceSnapshot &given,
                                        const QList<EmailWorkspaceSnapshotPatch> &patches)
{
    // Taking the store's lists leaves them shared with the screen, and the store's next change
    // would then copy every chunk it writes into to keep what the screen shows. A patch cannot
    // see drafts or sync runs, so the screen's must already be the store's.
    const std::optional<EmailWorkspaceSnapshot> kept = m_draftKeeper ? m_draftKeeper(given) : std::nullopt;
    const EmailWorkspaceSnapshot &snapshot = kept ? *kept : given;
    const bool patchable = !patches.isEmpty() && m_snapshot.schemaVersion == snapshot.schemaVersion
        && m_snapshot.drafts == snapshot.drafts && m_snapshot.syncRuns == snapshot.syncRuns;
    const EmailWorkspaceSnapshotPatch *first = patchable ? &patches.first() : nullptr;
    if (!first || !first->appliesTo(m_snapshot)) {
        takeSnapshot(snapshot);
        return;
    }
    // The list's index and rows and the calendar hold the screen's lists too, until they are
    // derived again: a patch copies only the chunks it writes into.
    bool changes = false;
    for (const EmailWorkspaceSnapshotPatch &patch : patches) {
        changes = changes || patch.changesSomething();
        // A later patch that does not follow from the earlier ones: the result is taken whole
        // (what was patched so far is replaced with it, before anyone has seen it).
        if (!patch.applyTo(m_snapshot)) {
            m_snapshot = snapshot;
            changes = true;
            break;
        }
    }
    Q_ASSERT(m_snapshot == snapshot);
    if (changes)
        Q_EMIT snapshotChanged();
    Q_EMIT snapshotWritten();
}

void EmailWorkspaceContext::setCachedConnections(const QList<EmailBackendAccount> &connections)
{
    setIfChanged(this, m_cachedConnections, connections, &EmailWorkspaceContext::cachedConnectionsChanged);
}

void EmailWorkspaceContext::setStatusMessage(const QString &message)
{
    setIfChanged(this, m_statusMessage, message, &EmailWorkspaceContext::statusMessageChanged);
}

void EmailWorkspaceContext::setStatusToastEvent(const std::optional<EmailStatusToastEvent> &event)
{
    setIfChanged(this, m_statusToastEvent, event, &EmailWorkspaceContext::statusToastEventChanged);
}

void EmailWorkspaceContext::setLastErrorMessage(const std::optional<QString> &message)
{
    setIfChanged(this, m_lastErrorMessage, message, &EmailWorkspaceContext::lastErrorMessageChanged);
}

void EmailWorkspaceContext::setIsOffline(bool offline)
{
    setIfChanged(this, m_isOffline, offline, &EmailWorkspaceContext::isOfflineChanged);
}

void EmailWorkspaceContext::report(const QString &text)
{
    setStatusMessage(text);
    setStatusToastEvent(EmailStatusToastEvent::make(text));
}

void EmailWorkspaceContext::reportFailure(const QString &text, std::exception_ptr error)
{
    if (error)
        setLastErrorMessage(emailDisplayMessage(error));
    report(text);
}

} // namespace halvic
