#pragma once

#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "core/commands/EmailMailCommandEntry.h"
#include "core/drafts/EmailDraftDiscardReview.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "core/model/EmailWorkspaceSnapshotPatch.h"
#include "core/store/EmailOverviewCacheSession.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace halvic {

class EmailMailCommandJournal;
class EmailProjectionStore;

/// The loads of one journal model that have finished, kept apart from the model so that a load
/// waiting on a later one wakes even once the model is gone. Used on the model's thread.
class EmailMailCommandLoads
{
public:
    EmailMailCommandLoads() = default;
    EmailMailCommandLoads(const EmailMailCommandLoads &) = delete;
    EmailMailCommandLoads &operator=(const EmailMailCommandLoads &) = delete;

    /// The latest generation of which every load has finished or been overtaken.
    qint64 finished() const { return m_finished; }
    /// Notes `generation` finished; the loads waiting then resume on the next turn of the event
    /// loop, never inside the caller's own work.
    void finish(qint64 generation);

    /// What a waiting load awaits: the next `finish`. A bare pointer, so the co_await operand
    /// builds nothing with a destructor; the waiter keeps the loads alive.
    class Wait
    {
    public:
        explicit Wait(EmailMailCommandLoads *loads)
            : m_loads(loads)
        {
        }
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { m_loads->m_waiters.push_back(waiter); }
        void await_resume() const noexcept { }

    private:
        EmailMailCommandLoads *m_loads;
    };
    Wait nextFinish() { return Wait(this); }

private:
    qint64 m_finished = 0;
    std::vector<std::coroutine_handle<>> m_waiters;
};

/// The one road by which the client changes mail at the provider: every archive, trash, junk,
/// read change, undo, send and provider-draft discard is recorded in the owner's journal before
/// anything is sent, sent under the entry's id, and its answer stored on the entry as a new
/// revision. An outcome that cannot be confirmed is settled by reading the cloud's record of the
/// operation (`refreshStatus`); it goes out again, under the same id, only when the cloud has no
/// record of that id, so the cloud carries each operation out once.
///
/// Every operation captures `session` at its start and asks `isCurrentSession` after each
/// suspension; once the owner or the account scope changed it stores and publishes nothing more.
/// `busyIds` keeps two operations of this model off one entry. Lives on the GUI thread.
class EmailMailCommandsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the workspace model, which owns the journal's store")
    /// Whether a further page of entries exists.
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY hasMoreChanged)
    /// Why the last page load failed; empty when it did not.
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    /// Ids of the entries with an operation in flight.
    Q_PROPERTY(QStringList busyIds READ busyIdList NOTIFY busyIdsChanged)

public:
    static constexpr qsizetype pageSize = 100;
    static inline const QString unconfirmedText =
        QStringLiteral("The result is unconfirmed. Check status asks the cloud for it; if the cloud has no record of "
                       "it, Halvic sends it again under the same id.");
    static inline const QString undoUnconfirmedText =
        QStringLiteral("Undo is unconfirmed. Check status; Halvic will not repeat the restore.");
    static inline const QString discardUnconfirmedText =
        QStringLiteral("Discard is unconfirmed. Check discard status; no deletion will be repeated.");
    static inline const QString messageCountText =
        QStringLiteral("Select between 1 and 500 distinct messages for one mail operation.");
    static inline const QString previousSendText =
        QStringLiteral("Check the previous send and explicitly prepare a new attempt before sending this draft again.");
    static inline const QString noReceiptText = QStringLiteral("No receipt exists for this saved send.");
    static inline const QString noReplacementText =
        QStringLiteral("No replacement send has been recorded. Your draft is preserved; no send will be repeated.");
    static inline const QString relatedSendText = QStringLiteral(
        "Another send attempt was recorded. Its result does not confirm this draft; your edits are preserved.");
    static inline const QString replacedSendText =
        QStringLiteral("Another send attempt was recorded. Your current draft remains preserved.");
    static inline const QString retryingText = QStringLiteral(
        "The cloud did not take this operation yet. Halvic is sending it again under the same id, now or at the next "
        "start.");
    /// The end of the text of an operation the cloud refused for good, after its reason.
    static inline const QString refusedText = QStringLiteral("It will not be sent again.");
    /// The text of an operation the cloud refused for good.
    static QString refusalText(std::exception_ptr error);
    /// A send of this device the cloud holds no record of: it never went out.
    static inline const QString notSentText =
        QStringLiteral("Halvic Mail cloud has no record of this send, so it was not sent. Send it again when ready.");
    /// The text of a send the cloud refused for good without keeping a record of it.
    static QString sendRefusalText(const QString &reason);
    static inline const QString supersededSendText = QStringLiteral(
        "The cloud did not take this send, and the draft changed since; the changed draft goes out as a new attempt.");

    /// How a failed send of an operation stands: the cloud turned it away for a while (rate
    /// limit, server error, no connection, no answer in time), refused it for good (a bad,
    /// forbidden, unknown or conflicting request), or neither is known.
    enum class Refusal { passing, final, unknown };
    static Refusal refusalOf(std::exception_ptr error);
    /// The seconds the cloud asked to wait before the next attempt, when it said.
    static std::optional<qint64> retryAfterSecondsOf(std::exception_ptr error);

    EmailMailCommandsViewModel(std::optional<HalvicMailCloudClient> client, std::shared_ptr<EmailProjectionStore> store,
                               QObject *parent = nullptr);
    /// For a journal of the caller's making (tests step in between a store call and its answer).
    EmailMailCommandsViewModel(std::optional<HalvicMailCloudClient> client,
                               std::shared_ptr<EmailMailCommandJournal> journal, QObject *parent = nullptr);
    ~EmailMailCommandsViewModel() override;

    // --- State. ---
    /// The loaded entries; the one published last stands first.
    const QList<EmailMailCommandEntry> &entries() const { return m_entries; }
    const QSet<QString> &busyIds() const { return m_busyIds; }
    QStringList busyIdList() const;
    const std::optional<QString> &error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool hasMore() const { return m_hasMore; }
    /// The send entry currently associated with each draft id.
    const QHash<QString, EmailMailCommandEntry> &sendsByDraftID() const { return m_sendsByDraftID; }
    const std::optional<HalvicMailCloudClient> &client() const { return m_client; }
    const std::shared_ptr<EmailMailCommandJournal> &journal() const { return m_journal; }
    /// The owner and database generation under which the entries were loaded.
    const std::optional<EmailOverviewCacheSession> &session() const { return m_session; }
    /// The accounts whose entries are loaded and may be acted on.
    const QSet<QString> &accountIds() const { return m_accountIds; }
    qint64 offset() const { return m_offset; }
    qint64 loadGeneration() const { return m_loadGeneration; }

    /// The text a failed status check leaves on the entry: for a discard always the same promise
    /// that nothing is repeated, otherwise the error's own sentence.
    static QString refreshFailureMessage(const EmailMailCommandEntry &entry, std::exception_ptr error);
    /// Whether a failed status check leaves the entry to be sent again by the app itself.
    static bool retriesAfter(const EmailMailCommandEntry &entry, std::exception_ptr error);

    /// Whether `error` is the cloud's answer that it has no record of what was asked (HTTP 404).
    static bool isNoCloudRecord(std::exception_ptr error);

    /// Back to the empty state of a new model; operations in flight then publish nothing.
    void reset();
    /// Publishes `entry` at the top of `entries`, replacing the one with its id.
    void upsert(const EmailMailCommandEntry &entry);

    // --- Paging. ---
    /// Loads the first page (`appending` false) or the next one of the entries that belong to
    /// `accountIds`. Never throws: a failure goes to `error`. A load that a later one overtakes
    /// returns once the later one has finished, so that on return the session and scope are the
    /// latest load's.
    QCoro::Task<> loadEntries(QSet<QString> accountIds, bool appending);
    /// Whether `session` is still this model's session and the store's active owner session.
    QCoro::Task<bool> isCurrentSession(EmailOverviewCacheSession session);

    // --- Recording and dispatch. ---
    /// Records a new entry (revision 1) before anything is sent. `id` is a new UUID text for a
    /// mail action and the draft's `sendOperationID` for a send. `follows` names the operations on
    /// the same messages still awaiting their answers, which this one is recorded to go out after.
    QCoro::Task<EmailMailCommandEntry> prepareCommand(QString action, ChunkedList<EmailMessageProjection> messages,
                                                      std::optional<EmailDraftWorkItem> draft, QString id,
                                                      std::optional<QList<MailReadUpdate>> readUpdates,
                                                      QStringList follows = {});
    /// The loaded mailbox operations that still hold any of `messages`, oldest first: what an
    /// operation recorded on them now must follow.
    QStringList holdingOperations(const ChunkedList<EmailMessageProjection> &messages) const;
    /// Sends a recorded mailbox operation exactly once and stores its answer; an entry that was
    /// ever marked dispatched is refused.
    QCoro::Task<EmailMailCommandEntry> dispatch(EmailMailCommandEntry entry);
    /// The workspace after an applied receipt and, when the store changed it in place, what
    /// that change did (for a copy of the workspace kept apart from the store's).
    struct AppliedReceipt
    {
        EmailWorkspaceSnapshot snapshot;
        std::optional<EmailWorkspaceSnapshotPatch> patch;
    };
    /// Applies the outcome stored on `entry` to the local mailbox; returns the workspace after it.
    QCoro::Task<AppliedReceipt> applyReceipt(EmailMailCommandEntry entry);
    /// What applies a receipt in the store for `applyReceipt`: the stored entry and the outcome.
    using ReceiptApplier = std::function<QCoro::Task<std::pair<EmailMailCommandEntry, AppliedReceipt>>(
        EmailMailCommandEntry, EmailOverviewCacheSession)>;
    /// Lets the owner of the workspace's copy apply receipts (so it can hand that copy over for
    /// the change); without one, the journal applies them on its own worker.
    void setReceiptApplier(ReceiptApplier applier) { m_receiptApplier = std::move(applier); }

    /// Settles what an earlier process or session left in the journal, once the owner's session
    /// is back: every mailbox operation recorded before `before` that was never dispatched is
    /// dispatched; one dispatched without an answer is looked up at the cloud (and sent again
    /// under its id only when the cloud has no record of it). Returns the entries that hold an
    /// outcome not yet applied to the local mailbox, for the caller to apply. Never throws:
    /// an entry that cannot be settled now stays as it is for the user's status check.
    QCoro::Task<QList<EmailMailCommandEntry>> resumeRecordedOperations(Date before);

    /// Sends again, within the session, the loaded mailbox operations that the cloud turned away
    /// for a passing reason, oldest first, each through the status refresh (so under its own id,
    /// and only when the cloud has no record of it). Stops at the first that is turned away
    /// again and rethrows its error, so that none overtakes an earlier one. Then sends, once each,
    /// the operations recorded to follow others whose answers have all come. Returns the entries
    /// that hold an outcome not yet applied to the local mailbox.
    QCoro::Task<QList<EmailMailCommandEntry>> retryTurnedAwayOperations();
    /// Sends, once each and oldest first, the loaded operations recorded to follow others whose
    /// answers have all come (what the journal holds decides). Returns the entries that hold an
    /// outcome not yet applied to the local mailbox; rethrows the first send that fails.
    QCoro::Task<QList<EmailMailCommandEntry>> sendReleasedFollowers();
    /// Whether an operation turned away for a passing reason waits to be sent again, or one
    /// recorded to follow others whose answers all came waits to be sent.
    bool hasTurnedAwayOperations() const;

    /// The points between the journal's steps, for tests that stop a process at one of them.
    enum class Step { recorded, dispatchMarked, answered, answerStored };
    void setStepObserver(std::function<void(Step, const QString &)> observer) { m_stepObserver = std::move(observer); }

    // --- Status, undo, sends and discards. ---
    /// Reads the cloud's record of a journalled operation and stores it as a new revision. A
    /// mailbox operation of which the cloud has no record (and the entry none of the cloud) is
    /// sent again under its id; nothing else is ever sent. `reconcilingSend` asks the cloud to
    /// look for an uncertain send at the provider.
    QCoro::Task<EmailMailCommandEntry> refreshStatus(QString id, bool reconcilingSend);
    /// Restores the confirmed messages of an archive while the cloud's undo window is open.
    QCoro::Task<EmailMailCommandEntry> undoArchive(QString archiveId);
    /// The cloud's current command of a journalled send: exactly one of the pair is present, the
    /// second being another attempt that replaced the one this entry's draft retried.
    QCoro::Task<
        std::pair<std::optional<MailSendCommandResponse::Command>, std::optional<MailSendCommandResponse::Command>>>
    resolveSendCommand(EmailMailCommandEntry entry, HalvicMailCloudClient client, EmailOverviewCacheSession session);
    /// The latest send entry recorded for a draft, published and kept in `sendsByDraftID`.
    QCoro::Task<std::optional<EmailMailCommandEntry>> loadSendEntry(QString draftID);
    /// Stores the cloud's receipt of an accepted send on its entry.
    QCoro::Task<> recordSendReceipt(MailSendReceipt receipt, QString id);
    /// Settles an unanswered send the cloud holds no record of, whose draft changed since: its id
    /// is never sent again, so the changed draft goes out as a new attempt under an id of its own.
    QCoro::Task<> settleSupersededSend(QString id);
    /// Settles a send the cloud refused for good and holds no record of, with the cloud's reason
    /// in `text`: the entry reads as refused, and nothing of it is sent by itself.
    QCoro::Task<> settleRefusedSend(QString id, QString text);
    /// An unanswered send the cloud holds no record of goes out again under its id: what the
    /// entry said of the earlier attempt no longer holds, and it is unresolved again.
    QCoro::Task<> reopenUnansweredSend(QString id);
    /// Refreshes the draft's failed send and fetches the provider's copy for the user to review.
    QCoro::Task<EmailDraftDiscardReview> prepareDiscardReview(QString draftID);
    /// Records the discard intent, sends one deletion of exactly the reviewed version, and stores
    /// the cloud's command as the receipt.
    QCoro::Task<EmailMailCommandEntry> discardDraft(EmailDraftDiscardReview review, QString operationId);

Q_SIGNALS:
    void entriesChanged();
    void busyIdsChanged();
    void errorChanged();
    void hasMoreChanged();
    void sendsByDraftIDChanged();
    void sessionChanged();
    void accountIdsChanged();
    void offsetChanged();
    void loadGenerationChanged();

private:
    friend class BusyClaim;

    void setEntries(QList<EmailMailCommandEntry> entries);
    void setError(std::optional<QString> error);
    void setHasMore(bool hasMore);
    void setSendsByDraftID(QHash<QString, EmailMailCommandEntry> sends);
    void setSession(std::optional<EmailOverviewCacheSession> session);
    void setAccountIds(QSet<QString> accountIds);
    void setOffset(qint64 offset);
    void setSendEntry(const QString &draftID, const EmailMailCommandEntry &entry);
    void insertBusy(const QString &id);
    void removeBusy(const QString &id);
    bool hasEntry(const QString &id) const;
    /// Every account of the entry is in the account scope.
    bool scopeHolds(const EmailMailCommandEntry &entry) const;
    /// The step of resumeRecordedOperations for one entry: dispatched when it never left, else its
    /// status asked of the cloud; the entry as it settled, none when that failed.
    QCoro::Task<std::optional<EmailMailCommandEntry>> settleRecordedOperation(EmailMailCommandEntry entry);

    // The steps of loadEntries.
    /// Takes on the session and scope of a load; another session than before starts empty.
    void adoptLoadScope(const std::optional<EmailOverviewCacheSession> &active, const QSet<QString> &accountIds);
    /// Drops the entries, sends and claims of the session before.
    void forgetEntries();
    static QList<EmailMailCommandEntry> entriesInScope(const QList<EmailMailCommandEntry> &page,
                                                       const QSet<QString> &accountIds);
    void appendPage(const QList<EmailMailCommandEntry> &page);
    void showFirstPage(QList<EmailMailCommandEntry> page, quint64 readAfter);

    // The steps of undoArchive.
    static ChunkedList<EmailMessageProjection> restorableMessages(const EmailMailCommandEntry &archive);
    static EmailMailCommandEntry newUndoEntry(const QString &undoId, const QString &archiveId,
                                              const EmailOverviewCacheSession &session,
                                              const ChunkedList<EmailMessageProjection> &restorable);
    /// Sends the recorded undo once with the pinned client and stores the answer (or the
    /// unconfirmed text); the caller holds the entry's claim.
    QCoro::Task<EmailMailCommandEntry> sendUndo(EmailMailCommandEntry undo, HalvicMailCloudClient pinned,
                                                QString archiveId, EmailOverviewCacheSession session);

    /// The mailbox and discard branches of a refresh, and the send branch.
    QCoro::Task<EmailMailCommandEntry> refreshMailbox(EmailMailCommandEntry entry, HalvicMailCloudClient client,
                                                      EmailOverviewCacheSession session);
    /// Stores the cloud's record of a mailbox operation on its entry when it answers the entry.
    QCoro::Task<EmailMailCommandEntry> storeMailboxRecord(EmailMailCommandEntry entry, MailboxCommandResponse response,
                                                          EmailOverviewCacheSession session);
    QCoro::Task<EmailMailCommandEntry> refreshDiscard(EmailMailCommandEntry entry, HalvicMailCloudClient client,
                                                      EmailOverviewCacheSession session);
    QCoro::Task<EmailMailCommandEntry> refreshSend(EmailMailCommandEntry entry, HalvicMailCloudClient client,
                                                   EmailOverviewCacheSession session, bool reconcilingSend);
    /// Marks a recorded mailbox operation dispatched, sends it once under its id with the pinned
    /// client and stores the answer (or the unconfirmed text); the caller holds the entry's claim.
    QCoro::Task<EmailMailCommandEntry> sendRecorded(EmailMailCommandEntry entry, HalvicMailCloudClient pinned,
                                                    EmailOverviewCacheSession session);
    /// Whether the journal holds an operation `entry` follows that the cloud has not answered.
    QCoro::Task<bool> waitsForEarlier(EmailMailCommandEntry entry, EmailOverviewCacheSession session);
    /// A loaded follower, never sent and free, none of whose loaded earlier operations is unanswered.
    bool isReleasedFollower(const EmailMailCommandEntry &entry) const;

    void noteStep(Step step, const QString &id) const
    {
        if (m_stepObserver)
            m_stepObserver(step, id);
    }
    /// Writes the next revision of an unanswered send entry: refused with `refusal` as its text,
    /// or, without one, cleared of what it said of an earlier attempt.
    QCoro::Task<> markUnansweredSend(QString id, std::optional<QString> refusal);
    /// Saves `entry` as the revision after `previousRevision` and publishes it while the session
    /// holds; otherwise throws a cancellation error (the saved revision stays).
    QCoro::Task<EmailMailCommandEntry> writeRevision(EmailMailCommandEntry entry, qint64 previousRevision,
                                                     EmailOverviewCacheSession session);
    /// Stores `failed` (the next revision with a failure text) when the session and scope still
    /// hold, dropping any error of that bookkeeping.
    QCoro::Task<> recordFailure(EmailMailCommandEntry failed, qint64 previousRevision,
                                EmailOverviewCacheSession session);

    QList<EmailMailCommandEntry> m_entries;
    QSet<QString> m_busyIds;
    std::optional<QString> m_error;
    bool m_hasMore = false;
    QHash<QString, EmailMailCommandEntry> m_sendsByDraftID;
    std::optional<HalvicMailCloudClient> m_client;
    std::shared_ptr<EmailMailCommandJournal> m_journal;
    std::optional<EmailOverviewCacheSession> m_session;
    QSet<QString> m_accountIds;
    qint64 m_offset = 0;
    qint64 m_loadGeneration = 0;
    std::shared_ptr<EmailMailCommandLoads> m_loads = std::make_shared<EmailMailCommandLoads>();
    /// When each entry was last published by `upsert`, counted by `m_publishSerial`: a first
    /// page read before an entry was published keeps that entry.
    QHash<QString, quint64> m_publishedAt;
    quint64 m_publishSerial = 0;
    ReceiptApplier m_receiptApplier;
    std::function<void(Step, const QString &)> m_stepObserver;
};

} // namespace halvic
