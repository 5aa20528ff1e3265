#pragma once

#include "WorkspaceBackgroundWork.h"
#include "core/commands/EmailMailCommandEntry.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "core/model/EmailWorkspaceSnapshotPatch.h"
#include "core/model/MailMessageAction.h"
#include "core/store/EmailOverviewCacheSession.h"
#include "core/store/EmailSQLiteStore.h"
#include "foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace halvic {

class EmailProjectionStore;
struct HalvicAppIdentity;

/// Holds the authoritative copy of the owner's workspace snapshot beside the projection store
/// and applies every store-backed change to it one at a time, off the GUI thread: a store
/// change and the matching snapshot update are one step that no other operation can interleave.
///
/// Operations run in the order they are called, on one worker thread of their own, and resume
/// the caller on its thread. The actor never touches the workspace model; callers adopt the
/// returned snapshots themselves. Destroying the actor waits for the operation in progress.
class EmailWorkspaceActor
{
public:
    /// A change whose store failure does not stop the caller: the snapshot the actor now holds,
    /// and the failure, so that the caller can report it instead of showing success.
    struct Outcome
    {
        EmailWorkspaceSnapshot snapshot;
        std::exception_ptr error;
        /// What a change made in place did, for a copy the caller keeps apart from the actor's.
        std::optional<EmailWorkspaceSnapshotPatch> patch = std::nullopt;

        bool failed() const { return error != nullptr; }
    };
    /// An applied mail receipt: the journal entry as stored, and the workspace after it.
    struct ReceiptOutcome
    {
        EmailMailCommandEntry entry;
        EmailWorkspaceSnapshot snapshot;
        std::optional<EmailWorkspaceSnapshotPatch> patch;
    };
    struct AccountRemovalOutcome
    {
        EmailWorkspaceSnapshot snapshot;
        QStringList removedMessageIDs;
        std::exception_ptr error;

        bool failed() const { return error != nullptr; }
    };

    /// The largest draft backup file read.
    static constexpr qint64 draftBackupByteLimit = 134'217'728;
    /// A stamp at most this old (or in the future) is kept by adoptAndPersist.
    static constexpr double adoptionStampToleranceSeconds = 1.0;

    EmailWorkspaceActor(EmailWorkspaceSnapshot initialSnapshot, std::shared_ptr<EmailProjectionStore> store);
    ~EmailWorkspaceActor();
    EmailWorkspaceActor(const EmailWorkspaceActor &) = delete;
    EmailWorkspaceActor &operator=(const EmailWorkspaceActor &) = delete;

    /// The store over the identity's "personal-inbox-zovo-v1" workspace, with an empty snapshot.
    static std::unique_ptr<EmailWorkspaceActor> production(const HalvicAppIdentity &identity);

    const std::shared_ptr<EmailProjectionStore> &store() const { return m_store; }
    /// Callers wait for the worker through `work`: its end resumes a caller still waiting (see
    /// WorkspaceBackgroundWork). Without it the waits end through the event loop only.
    void setBackgroundWork(WorkspaceBackgroundWork *work);
    /// Runs `before` and `after` on the worker around every operation: lets a test hold the
    /// worker at a chosen moment. Set before the first operation.
    void setOperationHooks(std::function<void()> before, std::function<void()> after);

    QCoro::Task<EmailWorkspaceSnapshot> currentSnapshot();
    /// The store's export of `drafts`; the snapshot is neither read nor changed. Throws.
    QCoro::Task<EmailSQLiteStore::DraftFile> exportDrafts(QList<EmailDraftWorkItem> drafts,
                                                          EmailOverviewCacheSession session, bool includesAttachments);
    /// Reads at most `draftBackupByteLimit` bytes, restores through the store and appends the
    /// restored drafts that the snapshot lacks. Throws; the snapshot is then unchanged.
    QCoro::Task<EmailSQLiteStore::DraftRestore> restoreDraftBackup(QUrl url, EmailOverviewCacheSession session);
    /// Throws the store's failure; the snapshot is then unchanged.
    QCoro::Task<EmailWorkspaceSnapshot> saveBackendPage(ChunkedList<EmailMessageProjection> messages);
    /// The store's merge, with its failure thrown.
    QCoro::Task<EmailWorkspaceSnapshot> restoreMessageMembership(ChunkedList<EmailMessageProjection> messages);
    QCoro::Task<Outcome> removeMessages(QSet<QString> ids);
    QCoro::Task<Outcome> applyMessageActions(QList<MailMessageActionRequest> requests);
    /// The same change made to the held snapshot alone, for a workspace without storage behind
    /// it (the synthetic mailbox): the store is neither read nor written. The patch is the
    /// change in place, or none when the threads had to be rebuilt whole.
    QCoro::Task<Outcome> applyMessageActionsInMemory(QList<MailMessageActionRequest> requests);
    /// Applies the outcome stored on a journal entry through the store's gate for `session`
    /// (EmailProjectionStore::applyMailCommandReceipt) and holds the result. Throws the store's
    /// failure; the held snapshot is then as it was.
    QCoro::Task<ReceiptOutcome> applyMailCommandReceipt(EmailMailCommandEntry entry, EmailOverviewCacheSession session);
    /// On a store failure the drafts are upserted into the held snapshot only (and the failure returned).
    QCoro::Task<Outcome> updateDrafts(QList<EmailDraftWorkItem> drafts);
    /// Saves `snapshot`, restamped with the current time unless its stamp is under a second old
    /// or in the future. On a store failure the stamped snapshot is held and returned.
    QCoro::Task<Outcome> adoptAndPersist(EmailWorkspaceSnapshot snapshot);
    /// Takes `snapshot` as it is, without touching the store.
    QCoro::Task<> adoptSnapshot(EmailWorkspaceSnapshot snapshot);
    /// Queues EmailProjectionStore::readyForChanges, after a whole load
    /// was adopted and shown; nobody waits for it, and later operations run after it.
    void readyForChanges();
    /// Returns once every shared-file write queued before it has finished.
    QCoro::Task<> flushPendingWrites();
    QCoro::Task<Outcome> mergeMessages(ChunkedList<EmailMessageProjection> messages);
    QCoro::Task<Outcome> prune(Date olderThan);
    /// `accountKeys` are the raw keys the store keeps ("gmail:" + account id).
    QCoro::Task<AccountRemovalOutcome> removeAccounts(QSet<QString> accountKeys);

    /// The stamp rule of adoptAndPersist, for a given current time.
    static EmailWorkspaceSnapshot stamped(EmailWorkspaceSnapshot snapshot, Date now);
    /// Inserts each draft in place of the first one with its id, else at the end.
    static QList<EmailDraftWorkItem> upsertingDrafts(QList<EmailDraftWorkItem> drafts,
                                                     const QList<EmailDraftWorkItem> &changes);

private:
    struct State;

    std::shared_ptr<EmailProjectionStore> m_store;
    std::shared_ptr<State> m_state;
    std::unique_ptr<QThreadPool> m_executor;
    QPointer<WorkspaceBackgroundWork> m_backgroundWork;
};

} // namespace halvic
