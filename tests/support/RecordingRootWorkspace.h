/*
 * Declares a scriptable workspace whose queries return plain public fields and whose commands
 * leave tags in one ordered list. A test sets the fields, lets the root view act, then compares
 * the list. Writing a field directly changes the next answer silently; the setters also emit the
 * matching signal, which a listener needs in order to notice the change.
 */
#pragma once

#include "core/mail-ui/EmailRootWorkspace.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>

namespace halvic::test {

/// A workspace for the root view that records every call in order ("load", "authorize:true",
/// "owner:u1:personal", "command:archive", …) and answers from fields the test sets.
class RecordingRootWorkspace : public EmailRootWorkspace
{
    Q_OBJECT
public:
    using EmailRootWorkspace::EmailRootWorkspace;

    // Grows until the test clears it; tags follow the order of the calls, not the completion of
    // the coroutines.
    QStringList calls;
    // Answers both handleCloudSignOut() and signOutCleanupResult(). finishCleanup() overwrites it,
    // so a value set earlier does not survive that call.
    bool cleanupSucceeds = true;
    /// While true, a running sign-out clean-up waits until finishCleanup().
    bool cleanupRunning = false;
    bool cloudClient = true;
    // setDestination() stores here and notifies even when the value stays the same.
    EmailDestination currentDestination = EmailDestination::allMail;
    bool combinedInbox = true;
    int accountFilters = 0;
    // Use setUnreadCount() when a listener must hear of the change.
    qint64 unreadCount = 0;
    qint64 calendarCount = 0;
    bool syncing = false;
    EmailLiveSyncStatus status;
    std::optional<QString> newestUndoLabel;
    // Not checked against `drafts`: an identifier can be selected while hasDraft() denies it.
    std::optional<QString> draftID;
    QSet<QString> drafts;

    // Ends the wait of signOutCleanupResult() with this outcome; set `cleanupRunning` first for
    // there to be a wait.
    void finishCleanup(bool succeeded);
    void setUnreadCount(qint64 count);
    void selectDraft(const std::optional<QString> &id);
    void setSyncing(bool value);

    void activateLocalStorageOwner(const std::optional<QString> &owner) override;
    QCoro::Task<bool> handleCloudSignOut() override;
    QCoro::Task<void> resetToSignedOutWorkspace() override;
    QCoro::Task<void> loadForInitialDisplay() override;
    // Reports the test's flag, so no real task has to exist.
    bool hasSignOutCleanupTask() const override { return cleanupRunning; }
    QCoro::Task<bool> signOutCleanupResult() override;
    bool hasCloudClient() const override { return cloudClient; }
    void setCloudSessionAuthorized(bool authorized) override;
    void handleCloudSignInChanged(bool signedIn, bool startsLiveRefresh) override;
    // Only logged: no refresh runs and `syncing` stays as it was.
    void startLiveRefresh() override { calls.append(QStringLiteral("startLiveRefresh")); }
    void resumeLiveRefresh() override { calls.append(QStringLiteral("resumeLiveRefresh")); }
    void flushPendingSnapshotWrites() override { calls.append(QStringLiteral("flush")); }
    void handleLiveConnectionChange() override { calls.append(QStringLiteral("connectionChange")); }
    QCoro::Task<void> syncNow() override;
    void handle(EmailAppCommand command) override;
    EmailDestination destination() const override { return currentDestination; }
    void setDestination(EmailDestination destination) override;
    bool showsCombinedInbox() const override { return combinedInbox; }
    int selectedAccountFilterCount() const override { return accountFilters; }
    void selectCombinedInbox() override;
    void composeNewMessage() override { calls.append(QStringLiteral("compose")); }
    qint64 unreadMailBadgeCount() const override { return unreadCount; }
    qint64 pendingCalendarBadgeCount() const override { return calendarCount; }
    bool isSyncing() const override { return syncing; }
    EmailLiveSyncStatus liveSyncStatus() const override { return status; }
    std::optional<QString> undoLabel() const override { return newestUndoLabel; }
    std::optional<QString> selectedDraftID() const override { return draftID; }
    void setSelectedDraftID(const std::optional<QString> &id) override;
    bool hasDraft(const QString &id) const override { return drafts.contains(id); }

Q_SIGNALS:
    // Emitted by finishCleanup(), and awaited by signOutCleanupResult() while a clean-up runs.
    void cleanupFinished();
};

} // namespace halvic::test
