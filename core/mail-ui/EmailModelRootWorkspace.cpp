#include "EmailModelRootWorkspace.h"

#include "MailUiLogging.h"
#include "core/calendar/EmailCalendarViewModel.h"
#include "core/workspace/EmailWorkspaceViewModel.h"

#include <qcoro/qcorotask.h>

#include <algorithm>

namespace halvic {

EmailModelRootWorkspace::EmailModelRootWorkspace(EmailWorkspaceViewModel *model, HalvicAppIdentity identity,
                                                 QObject *parent)
    : EmailRootWorkspace(parent)
    , m_model(model)
    , m_identity(std::move(identity))
{
    if (!model)
        return;
    using M = EmailWorkspaceViewModel;
    using R = EmailRootWorkspace;
    EmailSelectionCoordinator *selection = model->selection();
    connect(selection, &EmailSelectionCoordinator::destinationChanged, this, &R::destinationChanged);
    connect(selection, &EmailSelectionCoordinator::selectedAccountFilterIDsChanged, this, &R::accountFilterChanged);
    connect(selection, &EmailSelectionCoordinator::mailboxFilterChanged, this, &R::accountFilterChanged);
    // The unread count is derived from the snapshot within the account scope.
    connect(model, &M::snapshotChanged, this, &R::unreadMailBadgeCountChanged);
    connect(selection, &EmailSelectionCoordinator::selectedAccountFilterIDsChanged, this,
            &R::unreadMailBadgeCountChanged);
    connect(model, &M::cachedConnectionsChanged, this, &R::unreadMailBadgeCountChanged);
    connect(model->calendar(), &EmailCalendarViewModel::pendingInvitesChanged, this,
            &R::pendingCalendarBadgeCountChanged);
    connect(model, &M::isSyncingChanged, this, &R::isSyncingChanged);
    connect(model, &M::liveSyncStatusChanged, this, &R::liveSyncStatusChanged);
    connect(model, &M::undoStackChanged, this, &R::undoLabelChanged);
    connect(model, &M::selectedDraftIDChanged, this, &R::selectedDraftIDChanged);
}

EmailModelRootWorkspace::~EmailModelRootWorkspace() = default;

void EmailModelRootWorkspace::activateLocalStorageOwner(const std::optional<QString> &owner)
{
    if (m_model)
        m_model->activateLocalStorageOwner(owner);
}

QCoro::Task<bool> EmailModelRootWorkspace::handleCloudSignOut()
{
    const QPointer<EmailWorkspaceViewModel> model = m_model;
    if (!model)
        co_return false;
    const HalvicAppIdentity identity = m_identity;
    co_return co_await model->handleCloudSignOut(identity);
}

QCoro::Task<void> EmailModelRootWorkspace::resetToSignedOutWorkspace()
{
    const QPointer<EmailWorkspaceViewModel> model = m_model;
    if (!model)
        co_return;
    const HalvicAppIdentity identity = m_identity;
    co_await model->resetToSignedOutWorkspace(identity);
}

QCoro::Task<void> EmailModelRootWorkspace::loadForInitialDisplay()
{
    const QPointer<EmailWorkspaceViewModel> model = m_model;
    if (!model)
        co_return;
    const HalvicAppIdentity identity = m_identity;
    co_await model->loadForInitialDisplay(identity);
}

bool EmailModelRootWorkspace::hasSignOutCleanupTask() const
{
    return m_model && m_model->cloudSignOutCleanupTask() != nullptr;
}

QCoro::Task<bool> EmailModelRootWorkspace::signOutCleanupResult()
{
    // The task outlives the model's hold on it: a newer sign-out may replace it meanwhile.
    const std::shared_ptr<WorkspaceTask<bool>> task = m_model ? m_model->cloudSignOutCleanupTask() : nullptr;
    if (!task)
        co_return true;
    try {
        co_return co_await task->wait();
    } catch (...) {
        // A cancelled or failed clean-up did not clear the previous owner.
        co_return false;
    }
}

bool EmailModelRootWorkspace::hasCloudClient() const
{
    return m_model && m_model->cloudClient().has_value();
}

void EmailModelRootWorkspace::setCloudSessionAuthorized(bool authorized)
{
    if (m_model)
        m_model->setCloudSessionAuthorized(authorized);
}

void EmailModelRootWorkspace::handleCloudSignInChanged(bool signedIn, bool startsLiveRefresh)
{
    if (m_model)
        m_model->handleCloudSignInChanged(signedIn, m_identity, startsLiveRefresh);
}

void EmailModelRootWorkspace::startLiveRefresh()
{
    if (m_model)
        m_model->startLiveRefresh(m_identity);
}

void EmailModelRootWorkspace::resumeLiveRefresh()
{
    if (m_model)
        m_model->resumeLiveRefresh(m_identity);
}

void EmailModelRootWorkspace::flushPendingSnapshotWrites()
{
    if (m_model)
        m_model->flushPendingSnapshotWrites();
}

void EmailModelRootWorkspace::handleLiveConnectionChange()
{
    if (m_model)
        m_model->handleLiveConnectionChange(m_identity);
}

QCoro::Task<void> EmailModelRootWorkspace::syncNow()
{
    const QPointer<EmailWorkspaceViewModel> model = m_model;
    if (!model)
        co_return;
    const HalvicAppIdentity identity = m_identity;
    co_await model->syncNow(identity);
}

void EmailModelRootWorkspace::handle(EmailAppCommand command)
{
    if (m_model)
        m_model->handle(command, m_identity);
}

EmailDestination EmailModelRootWorkspace::destination() const
{
    return m_model ? m_model->selection()->destination() : EmailDestination::allMail;
}

void EmailModelRootWorkspace::setDestination(EmailDestination destination)
{
    if (m_model)
        m_model->selection()->setDestination(destination);
}

bool EmailModelRootWorkspace::showsCombinedInbox() const
{
    return !m_model || m_model->selection()->mailboxFilter() == EmailMailboxFilter::combinedInbox;
}

int EmailModelRootWorkspace::selectedAccountFilterCount() const
{
    return m_model ? int(m_model->selection()->selectedAccountFilterIDs().size()) : 0;
}

void EmailModelRootWorkspace::selectCombinedInbox()
{
    if (m_model)
        m_model->selection()->setMailboxFilter(EmailMailboxFilter::combinedInbox);
}

void EmailModelRootWorkspace::composeNewMessage()
{
    if (m_model)
        m_model->composeNewMessage();
}

qint64 EmailModelRootWorkspace::unreadMailBadgeCount() const
{
    return m_model ? m_model->unreadMailBadgeCount() : 0;
}

qint64 EmailModelRootWorkspace::pendingCalendarBadgeCount() const
{
    return m_model ? m_model->navigationBadgeCount(EmailDestination::calendar) : 0;
}

bool EmailModelRootWorkspace::isSyncing() const
{
    return m_model && m_model->isSyncing();
}

EmailLiveSyncStatus EmailModelRootWorkspace::liveSyncStatus() const
{
    return m_model ? m_model->liveSyncStatus() : EmailLiveSyncStatus();
}

std::optional<QString> EmailModelRootWorkspace::undoLabel() const
{
    if (!m_model)
        return std::nullopt;
    const std::optional<EmailUndoEntry> top = m_model->undoStack().topEntry();
    return top ? std::optional<QString>(top->label()) : std::nullopt;
}

std::optional<QString> EmailModelRootWorkspace::selectedDraftID() const
{
    return m_model ? m_model->selectedDraftID() : std::nullopt;
}

void EmailModelRootWorkspace::setSelectedDraftID(const std::optional<QString> &id)
{
    if (m_model)
        m_model->setSelectedDraftID(id);
}

bool EmailModelRootWorkspace::hasDraft(const QString &id) const
{
    if (!m_model)
        return false;
    const QList<EmailDraftWorkItem> &drafts = m_model->snapshot().drafts;
    return std::any_of(drafts.begin(), drafts.end(), [&](const EmailDraftWorkItem &draft) { return draft.id == id; });
}

} // namespace halvic
