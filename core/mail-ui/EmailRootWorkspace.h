#pragma once

#include "core/model/EmailAppCommand.h"
#include "core/model/EmailDestination.h"
#include "core/session/EmailLiveSyncStatus.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

namespace QCoro {
template<typename T>
class Task;
}

namespace halvic {

/// What the root view asks of the window's workspace model, with the application identity
/// already bound. The root view drives start-up, sign-in and commands only through this, so
/// that the order of those calls can be checked against a recording double.
class EmailRootWorkspace : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Owner, clean-up and loading.
    virtual void activateLocalStorageOwner(const std::optional<QString> &owner) = 0;
    /// Saves open drafts, withdraws the authorisation and clears the local workspace; false when
    /// the clean-up failed.
    virtual QCoro::Task<bool> handleCloudSignOut() = 0;
    virtual QCoro::Task<void> resetToSignedOutWorkspace() = 0;
    virtual QCoro::Task<void> loadForInitialDisplay() = 0;
    /// Whether a sign-out clean-up is running, and its result once it ends.
    virtual bool hasSignOutCleanupTask() const = 0;
    virtual QCoro::Task<bool> signOutCleanupResult() = 0;
    virtual bool hasCloudClient() const = 0;

    // Session and live refresh.
    virtual void setCloudSessionAuthorized(bool authorized) = 0;
    virtual void handleCloudSignInChanged(bool signedIn, bool startsLiveRefresh) = 0;
    virtual void startLiveRefresh() = 0;
    virtual void resumeLiveRefresh() = 0;
    virtual void flushPendingSnapshotWrites() = 0;
    virtual void handleLiveConnectionChange() = 0;
    virtual QCoro::Task<void> syncNow() = 0;

    // Commands and the window's selection.
    virtual void handle(EmailAppCommand command) = 0;
    virtual EmailDestination destination() const = 0;
    virtual void setDestination(EmailDestination destination) = 0;
    virtual bool showsCombinedInbox() const = 0;
    /// How many accounts the account scope narrows All Mail to; 0 shows every account.
    virtual int selectedAccountFilterCount() const = 0;
    virtual void selectCombinedInbox() = 0;
    virtual void composeNewMessage() = 0;

    // What the window shows of the model.
    virtual qint64 unreadMailBadgeCount() const = 0;
    virtual qint64 pendingCalendarBadgeCount() const = 0;
    virtual bool isSyncing() const = 0;
    virtual EmailLiveSyncStatus liveSyncStatus() const = 0;
    /// The label of the newest undoable mail action.
    virtual std::optional<QString> undoLabel() const = 0;
    virtual std::optional<QString> selectedDraftID() const = 0;
    virtual void setSelectedDraftID(const std::optional<QString> &id) = 0;
    virtual bool hasDraft(const QString &id) const = 0;

Q_SIGNALS:
    void destinationChanged();
    void unreadMailBadgeCountChanged();
    void pendingCalendarBadgeCountChanged();
    void isSyncingChanged();
    void liveSyncStatusChanged();
    void undoLabelChanged();
    void selectedDraftIDChanged();
    void accountFilterChanged();
};

} // namespace halvic
