#pragma once

#include "EmailJSONFileStore.h"
#include "EmailLocalEncryption.h"
#include "EmailOverviewCacheScope.h"
#include "EmailOverviewCacheSession.h"
#include "EmailOverviewCacheSnapshot.h"
#include "EmailSQLiteStore.h"
#include "EmailStorageHelpers.h"
#include "Logging.h"
#include "app-core/identity/LocalContentRoot.h"
#include "core/commands/EmailMailCommandEntry.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "core/model/MailMessageAction.h"
#include "foundation/UserDefaults.h"

#include <QtCore/QJsonValue>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace halvic {

class SharedSnapshotBackgroundWriter;

namespace test {
struct EmailProjectionStoreAccess;
}

/// The one door to the signed-in owner's local mail: the workspace snapshot, and through the
/// session gates the journal, saved Overviews and draft backups.
///
/// Protected mode (a database root, or a reason why there is none): everything lives in the
/// active owner's database. Fallback mode: the snapshot is JSON in the user defaults, optionally
/// mirrored to a shared file. The mode is fixed at construction. Safe to use from any thread;
/// snapshot mutations must still be serialised by the caller (the workspace runs them in turn).
///
/// Lock order, outermost first; a thread holding one lock takes only locks further down:
///  1. a fallback draft writer's lifetime lock;
///  2. this store's `m_databaseLock` (owner switches, sessions, the recorded storage failure);
///  3. the owner database's `EmailSQLiteStore::lock`;
///  4. the database's encryption scope and key-creation locks.
/// So the recorded failure is updated only after the database lock is released, and nothing
/// run under a database lock calls back into this store.
class EmailProjectionStore : public std::enable_shared_from_this<EmailProjectionStore>
{
public:
    using StorageError = halvic::StorageError;

    /// Refusals of gated operations whose session belongs to an earlier sign-in.
    struct Refusal
    {
        static inline const QString mailCommandNotSaved =
            QStringLiteral("This mail operation belongs to a previous sign-in and was not saved.");
        static inline const QString mailCommand = QStringLiteral("This mail operation belongs to a previous sign-in.");
        static inline const QString send = QStringLiteral("This send belongs to a previous sign-in.");
        static inline const QString mailResult = QStringLiteral("This mail result belongs to a previous sign-in.");
        static inline const QString draftExport =
            QStringLiteral("The Halvic account changed. Start a new draft export after signing in.");
        static inline const QString draftRestore =
            QStringLiteral("The Halvic account changed. Choose the backup again after signing in.");
        static inline const QString savedOverview =
            QStringLiteral("This saved Overview belongs to a previous sign-in. Refresh after signing in.");
        static inline const QString overviewUpdate =
            QStringLiteral("This Overview update belongs to a previous sign-in and was not saved.");
    };
    static inline const QString signInRequired =
        QStringLiteral("Sign in before reading or saving this local workspace.");
    static inline const QString protectedWorkspaceUnavailable =
        QStringLiteral("Halvic could not open the protected local workspace. Existing drafts are retained. Check "
                       "device storage and try again.");
    static inline const QString workspaceSnapshotKey = QStringLiteral("halvic.email.workspace.snapshot");

    /// The drafts file that earlier versions kept outside the owner database; only ever read.
    struct RecoveryEnvelope
    {
        QList<EmailDraftWorkItem> drafts;

        /// Requires `drafts`; other keys are ignored.
        static RecoveryEnvelope fromJson(const QJsonValue &value);
    };

    EmailProjectionStore(UserDefaults *defaults, QString snapshotKey, std::optional<QUrl> sharedFileURL,
                         std::optional<EmailSharedStorageLocation> storageLocation, std::optional<QUrl> databaseRootURL,
                         std::optional<QString> ownerIdentity, std::shared_ptr<EmailLocalKeyProviding> localKeys,
                         std::optional<QString> storageUnavailableReason,
                         std::optional<QUrl> draftRecoveryFileURL = std::nullopt,
                         std::optional<QString> draftRecoveryOwner = std::nullopt);
    ~EmailProjectionStore();
    EmailProjectionStore(const EmailProjectionStore &) = delete;
    EmailProjectionStore &operator=(const EmailProjectionStore &) = delete;

    /// The workspace's store: protected mode below the product's "mail-state" folder of
    /// `workspaceId`, with owner keys from `localKeys`. When that folder cannot be made the store
    /// is still built, without a database, and every write fails with a clear reason.
    static std::shared_ptr<EmailProjectionStore>
    sharedWorkspace(const HalvicAppIdentity &identity, const QString &workspaceId, UserDefaults *defaults,
                    std::shared_ptr<EmailLocalKeyProviding> localKeys,
                    const LocalContentRootResolver &resolver = LocalContentRootResolver());

    const std::optional<EmailSharedStorageLocation> &storageLocation() const { return m_storageLocation; }
    bool usesProtectedDatabase() const
    {
        return m_databaseRootURL.has_value() || m_storageUnavailableReason.has_value();
    }

    /// Switches to `owner`'s database, or to none for an absent or blank owner. Every earlier
    /// session and draft-export window ends, also when the owner stays the same. Never fails.
    void activateOwner(const std::optional<QString> &owner);
    std::optional<EmailOverviewCacheSession> currentSession() const;
    /// The active owner database, kept alive by the caller as long as it holds the pointer.
    std::shared_ptr<EmailSQLiteStore> ownedDatabase() const;

    QUuid draftExportGeneration() const;
    void renewDraftExportGeneration();
    bool isCurrentDraftExport(const QUuid &generation, const EmailOverviewCacheSession &session) const;

    /// Runs `work` on the owner database when `session` is still the active one, holding the
    /// store's lock and then the database's own lock for the whole run, so no activation can
    /// come between the check and the work. Otherwise throws `refusal` and touches nothing.
    /// With `checksStorageError`, a recorded storage failure is raised instead of running.
    template<typename F>
    std::invoke_result_t<F, EmailSQLiteStore &> withSession(const EmailOverviewCacheSession &session,
                                                            const QString &refusal, F &&work,
                                                            bool checksStorageError = false);

    // The journal, through the gates: each refuses a session of an earlier sign-in with its own text.
    void saveMailCommand(const EmailMailCommandEntry &entry, qint64 previousRevision,
                         const EmailOverviewCacheSession &session);
    QList<EmailMailCommandEntry> mailCommands(qint64 offset, const EmailOverviewCacheSession &session);
    std::optional<EmailMailCommandEntry> mailCommand(const QString &id, const EmailOverviewCacheSession &session);
    std::optional<EmailMailCommandEntry> latestSendEntry(const QString &draftID,
                                                         const EmailOverviewCacheSession &session);

    /// Applies the outcome stored on `entry` and saves the entry's next revision with the
    /// snapshot, in one immediate transaction. Returns the stored entry and snapshot. `handed`
    /// and `patch` as for applyMessageActions.
    std::pair<EmailMailCommandEntry, EmailWorkspaceSnapshot>
    applyMailCommandReceipt(const EmailMailCommandEntry &entry, const EmailOverviewCacheSession &session,
                            EmailWorkspaceSnapshot *handed = nullptr,
                            std::optional<EmailWorkspaceSnapshotPatch> *patch = nullptr);

    // Draft files, through the gates; both also refuse while a storage failure is recorded.
    EmailSQLiteStore::DraftFile exportDrafts(const QList<EmailDraftWorkItem> &expected, bool restorable,
                                             const EmailOverviewCacheSession &session);
    EmailSQLiteStore::DraftRestore restoreDraftBackup(const QByteArray &bytes,
                                                      const EmailOverviewCacheSession &session);

    // Saved Overviews, through the gates.
    std::optional<EmailOverviewCacheSnapshot> loadSavedOverview(const EmailOverviewCacheScope &scope,
                                                                const EmailOverviewCacheSession &session);
    void saveOverview(const EmailOverviewCacheSnapshot &snapshot, const EmailOverviewCacheSession &session);

    using DraftWriter = std::function<void(const QList<EmailDraftWorkItem> &)>;
    /// A writer bound to the database active now; it keeps writing there after an owner switch.
    DraftWriter makeDraftWriter();

    // Snapshot persistence.
    EmailWorkspaceSnapshot saveSnapshot(const EmailWorkspaceSnapshot &snapshot, bool syncShared,
                                        bool observesProviderState);
    EmailWorkspaceSnapshot saveSnapshotInBackground(const EmailWorkspaceSnapshot &snapshot);
    /// Never fails: a failure is recorded and an empty snapshot returned. `revision`, when given,
    /// is set to the stored revision the snapshot is of (none in fallback mode or on a failure).
    EmailWorkspaceSnapshot loadSnapshot(bool preferLocalIfAvailable, std::optional<qint64> *revision = nullptr);
    /// The newest max(`threadCount`, 1) stored threads with their messages, for the list's first
    /// screen while loadSnapshot runs (see EmailWorkspaceFirstScreen: display only). None in
    /// fallback mode, without a signed-in owner, or when the read fails; the whole load that
    /// follows reports any failure.
    std::optional<EmailWorkspaceFirstScreen> loadFirstScreen(int threadCount);
    /// The list image stored at the owner's current revision in `format`
    /// (EmailSQLiteStore::loadListImage). None as for loadFirstScreen, and when there is none.
    std::optional<EmailSQLiteStore::ListImageRead> loadListImage(qint64 format);
    /// EmailSQLiteStore::writeListImage; false in fallback mode and on a failure, which is only
    /// logged: the next start then reads the records.
    bool writeListImage(qint64 revision, qint64 format, const QByteArray &payload);
    /// EmailSQLiteStore::cachedSnapshotRevision; none in fallback mode.
    std::optional<qint64> cachedSnapshotRevision();
    /// Returns once every queued shared-file write has finished.
    void flushPendingSharedWrites();
    std::optional<QString> lastBackgroundWriteErrorMessage() const;
    qint64 snapshotDataSize(bool includeShared) const;
    /// At most `perAccount` runs per account and `total` in all, newest first.
    /// Removes the stored snapshot: the owner's whole data in protected mode. Never throws; a
    /// database failure is kept for `lastBackgroundWriteErrorMessage()`.
    void reset();
    /// Forgets what the previous cloud identity delivered; drafts and the journal stay in
    /// protected mode. Throws what the purge or the write throws.
    void purgeCloudIdentityCache();
    static QList<EmailSyncRun> compactSyncRuns(const QList<EmailSyncRun> &runs, qsizetype perAccount, qsizetype total);
    static constexpr qsizetype syncRunsPerAccount = 50;
    static constexpr qsizetype syncRunsInAll = 500;

    // Snapshot mutations: each loads, computes, rebuilds the threads and saves.
    EmailWorkspaceSnapshot saveBackendPage(const ChunkedList<EmailMessageProjection> &messages, Date now);
    EmailWorkspaceSnapshot mergeMessages(const ChunkedList<EmailMessageProjection> &messages, Date now);
    EmailWorkspaceSnapshot removeMessages(const QSet<QString> &ids, Date now);
    EmailWorkspaceSnapshot updateDrafts(const QList<EmailDraftWorkItem> &drafts);
    EmailWorkspaceSnapshot updateDraft(const EmailDraftWorkItem &draft) { return updateDrafts({draft}); }
    /// With `handed`, the caller's copy of the snapshot is handed over for the change (see
    /// EmailSQLiteStore::saveMessagesInPlace): on success the caller takes the returned
    /// snapshot; on a failure `handed` holds what it held before and the failure is thrown.
    /// With `patch`, a change made in place says what it did (left unset otherwise), for a copy
    /// the caller keeps apart from the store's.
    EmailWorkspaceSnapshot applyMessageActions(const QList<MailMessageActionRequest> &requests,
                                               EmailWorkspaceSnapshot *handed = nullptr,
                                               std::optional<EmailWorkspaceSnapshotPatch> *patch = nullptr);
    /// After a whole load, in idle time: EmailSQLiteStore::readyForChanges. Nothing in fallback
    /// mode; a failure is only logged, the first change then pays what this would have.
    void readyForChanges();
    struct AccountRemoval
    {
        EmailWorkspaceSnapshot snapshot;
        QStringList removedMessageIDs;
    };
    AccountRemoval removeAccountData(const QSet<QString> &accountKeys, Date now);
    EmailWorkspaceSnapshot prune(Date olderThan, Date now);

    /// "gmail:" + the identifier without any leading "gmail:" copies, and so on per provider.
    static QString accountKey(MailProvider provider, const QString &accountId);

    static EmailWorkspaceSnapshot emptySnapshot();

private:
    friend struct test::EmailProjectionStoreAccess;

    void recoverLegacyDrafts(EmailSQLiteStore &database);
    bool matchesLocked(const EmailOverviewCacheSession &session) const;
    void recordDatabaseError(const std::optional<QString> &text);
    /// The active database for a protected-mode snapshot write; records and throws when there is none.
    std::shared_ptr<EmailSQLiteStore> databaseForWrite();

    /// A sync page merged in place (EmailSQLiteStore::mergeMessagesInPlace); none in fallback
    /// mode or when the page needs the whole merge.
    std::optional<EmailWorkspaceSnapshot> saveMergeInPlace(const ChunkedList<EmailMessageProjection> &messages,
                                                           Date now);
    /// In protected mode, the in-place change of stored messages (EmailSQLiteStore::
    /// saveMessagesInPlace); none in fallback mode or when the change needs a whole save.
    std::optional<EmailWorkspaceSnapshot> saveInPlace(const EmailSQLiteStore::MessageChanges &changes, Date now,
                                                      bool observesProviderState, EmailWorkspaceSnapshot *handed,
                                                      std::optional<EmailWorkspaceSnapshotPatch> *patch);
    /// A whole change: `change` makes the next snapshot of the stored one (none when nothing
    /// changes), which is then saved. In protected mode the read, the change and the save are one
    /// step of the owner database (EmailSQLiteStore::saveChange), so a draft written meanwhile
    /// waits for the save instead of making the change look older than what is stored. There a
    /// failed read throws (and is recorded), as does the absence of a signed-in owner: unlike
    /// loadSnapshot's empty stand-in, which a change would save as every message gone.
    EmailWorkspaceSnapshot saveChange(const EmailSQLiteStore::SnapshotChange &change, bool observesProviderState);
    EmailWorkspaceSnapshot saveProtected(const EmailWorkspaceSnapshot &snapshot, bool observesProviderState);
    EmailWorkspaceSnapshot loadProtected(std::optional<qint64> *revision = nullptr);
    EmailWorkspaceSnapshot saveFallback(const EmailWorkspaceSnapshot &snapshot, bool syncShared);
    EmailWorkspaceSnapshot loadFallback(bool preferLocalIfAvailable);
    std::optional<EmailWorkspaceSnapshot> decodeCurrent(const QByteArray &bytes) const;
    std::optional<EmailWorkspaceSnapshot> loadShared() const;

    UserDefaults *m_defaults;
    QString m_snapshotKey;
    std::optional<EmailJSONFileStore<EmailWorkspaceSnapshot>> m_sharedFile;
    std::optional<EmailSharedStorageLocation> m_storageLocation;
    std::unique_ptr<SharedSnapshotBackgroundWriter> m_backgroundWriter;
    std::optional<QUrl> m_databaseRootURL;
    std::shared_ptr<EmailLocalKeyProviding> m_localKeys;
    std::optional<QString> m_storageUnavailableReason;
    std::optional<QUrl> m_draftRecoveryFileURL;
    std::optional<QString> m_draftRecoveryOwner;

    /// Lets a fallback draft writer of a store not owned by a shared pointer find out, safely,
    /// that the store is gone; the destructor waits for a write in progress.
    struct WriterLifetime
    {
        std::mutex lock;
        EmailProjectionStore *store = nullptr;
    };
    std::shared_ptr<WriterLifetime> m_writerLifetime;

    /// Only tests set it: run once a whole change is made of the stored snapshot, before its save.
    std::function<void()> m_changeMade;

    mutable std::mutex m_databaseLock;
    std::shared_ptr<EmailSQLiteStore> m_ownedDatabase;
    QUuid m_databaseGeneration;
    QUuid m_draftExportGeneration;
    std::optional<QString> m_databaseError;
};

template<typename F>
std::invoke_result_t<F, EmailSQLiteStore &> EmailProjectionStore::withSession(const EmailOverviewCacheSession &session,
                                                                              const QString &refusal, F &&work,
                                                                              bool checksStorageError)
{
    std::lock_guard guard(m_databaseLock);
    if (!matchesLocked(session)) {
        qCInfo(lcStore).noquote() << "gate refused a session of an earlier sign-in:" << refusal;
        throw StorageError(refusal);
    }
    if (checksStorageError && m_databaseError) {
        qCInfo(lcStore) << "gate refused while a storage failure is recorded";
        throw StorageError(*m_databaseError);
    }
    EmailSQLiteStore &database = *m_ownedDatabase;
    return database.locked([&]() -> decltype(auto) { return work(database); });
}

} // namespace halvic
