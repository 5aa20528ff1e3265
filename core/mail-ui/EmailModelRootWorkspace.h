#pragma once

#include "EmailRootWorkspace.h"
#include "app-core/identity/HalvicAppIdentity.h"

#include <QtCore/QPointer>

namespace halvic {

class EmailWorkspaceViewModel;

/// The root view's workspace over the window's workspace model, with the application identity
/// bound. Every call goes to the model; the change signals follow the model's own.
class EmailModelRootWorkspace : public EmailRootWorkspace
{
    Q_OBJECT
public:
    /// `model` is owned by the caller and must outlive this object's use; once it is gone every
    /// read gives the empty answer and every call does nothing.
    EmailModelRootWorkspace(EmailWorkspaceViewModel *model, HalvicAppIdentity identity, QObject *parent = nullptr);
    ~EmailModelRootWorkspace() override;

    EmailWorkspaceViewModel *model() const { return m_model; }

    void activateLocalStorageOwner(const std::optional<QString> &owner) override;
    QCoro::Task<bool> handleCloudSignOut() override;
    QCoro::Task<void> resetToSignedOutWorkspace() override;
    QCoro::Task<void> loadForInitialDisplay() override;
    bool hasSignOutCleanupTask() const override;
    QCoro::Task<bool> signOutCleanupResult() override;
    bool hasCloudClient() const override;

    void setCloudSessionAuthorized(bool authorized) override;
    void handleCloudSignInChanged(bool signedIn, bool startsLiveRefresh) override;
    void startLiveRefresh() override;
    void resumeLiveRefresh() override;
    void flushPendingSnapshotWrites() override;
    void handleLiveConnectionChange() override;
    QCoro::Task<void> syncNow() override;

    void handle(EmailAppCommand command) override;
    EmailDestination destination() const override;
    void setDestination(EmailDestination destination) override;
    bool showsCombinedInbox() const override;
    int selectedAccountFilterCount() const override;
    void selectCombinedInbox() override;
    void composeNewMessage() override;

    qint64 unreadMailBadgeCount() const override;
    qint64 pendingCalendarBadgeCount() const override;
    bool isSyncing() const override;
    EmailLiveSyncStatus liveSyncStatus() const override;
    std::optional<QString> undoLabel() const override;
    std::optional<QString> selectedDraftID() const override;
    void setSelectedDraftID(const std::optional<QString> &id) override;
    bool hasDraft(const QString &id) const override;

private:
    QPointer<EmailWorkspaceViewModel> m_model;
    HalvicAppIdentity m_identity;
};

} // namespace halvic
