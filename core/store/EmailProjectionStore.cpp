/*
 * Keeps the mail workspace in one of two places: an SQLite database per owner, or a snapshot in
 * the user defaults with an optional shared file beside it. usesProtectedDatabase() picks the path
 * in each save and load. On the database path activateOwner() has to name an owner before writes
 * are accepted; the database pointer is then copied out under m_databaseLock and used after the
 * lock is released. On the other path a load weighs the two copies against each other and a save
 * can go to the shared file at once or through a background writer. Failures of database saves and
 * full loads are kept as a text that the next success clears.
 */
#include "EmailProjectionStore.h"

#include "concurrency/SerialQueue.h"
#include "crypto/Crypto.h"
#include "json/JsonReader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QScopeGuard>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

/// Writes the shared snapshot file off the caller's thread. Bursts of saves collapse into one
/// write of the newest bytes, and the last one is written before the application quits.
class SharedSnapshotBackgroundWriter
{
public:
    explicit SharedSnapshotBackgroundWriter(EmailJSONFileStore<EmailWorkspaceSnapshot> fileStore)
        : m_fileStore(std::move(fileStore))
    {
        // Without an application object there is no quit signal to wait for, so only the
        // destructor flushes.
        if (QCoreApplication *application = QCoreApplication::instance()) {
            // The connection is tied to this object, so destroying the writer also disconnects the
            // lambda, which holds a bare `this`.
            m_quitContext = std::make_unique<QObject>();
            // Direct: the store may live on a thread without an event loop.
            QObject::connect(
                application, &QCoreApplication::aboutToQuit, m_quitContext.get(), [this] { flush(); },
                Qt::DirectConnection);
        }
    }

    // Blocks until the queue is done, so destroying the writer does not lose the last save.
    ~SharedSnapshotBackgroundWriter() { flush(); }

    // Remembers the snapshot before queueing its bytes, so a load made while the file is still old
    // can be answered from memory.
    void enqueue(const QByteArray &bytes, const EmailWorkspaceSnapshot &snapshot)
    {
        quint64 sequence = 0;
        {
            // The snapshot and its number change under one lock, so write() can tell whether the
            // pending snapshot is still the one it wrote.
            std::lock_guard guard(m_lock);
            m_pendingSnapshot = snapshot;
            sequence = ++m_enqueued;
        }
        // The queue keeps only the newest job, so older bytes waiting behind a running write are
        // dropped unwritten.
        m_queue.enqueueLatest([this, bytes, sequence] { write(bytes, sequence); });
    }

    void flush() { m_queue.waitForDone(); }

    // Empty once the newest save has been tried, whether that write succeeded or failed.
    std::optional<EmailWorkspaceSnapshot> pendingSnapshot() const
    {
        std::lock_guard guard(m_lock);
        return m_pendingSnapshot;
    }

    // Describes the last write that finished; a write still queued or running does not show here
    // yet.
    std::optional<QString> lastWriteErrorMessage() const
    {
        std::lock_guard guard(m_lock);
        return m_lastWriteErrorMessage;
    }

private:
    // Runs on the queue. A failure is kept as text instead of leaving the job, since the caller
    // that saved has long returned.
    void write(const QByteArray &bytes, quint64 sequence)
    {
        std::optional<QString> failure;
        try {
            // The file is written without the lock, so a slow disk does not hold up enqueue() or a
            // load asking for the pending snapshot.
            m_fileStore.write(bytes);
        } catch (const std::exception &error) {
            failure = u"Cross-device snapshot write failed: "_s + emailDisplayMessage(error);
        }
        std::lock_guard guard(m_lock);
        // Assigned on success too, which clears the error of an earlier write.
        m_lastWriteErrorMessage = failure;
        // Only the newest save may clear the pending snapshot. If saves 2 and 3 arrive while 1 is
        // being written, 1 finds m_enqueued at 3 and leaves the snapshot alone; 2 is dropped, and
        // 3 matches and clears it.
        if (sequence == m_enqueued)
            m_pendingSnapshot.reset();
    }

    EmailJSONFileStore<EmailWorkspaceSnapshot> m_fileStore;
    // Guards the pending snapshot, the error text and the counter, which the queue's job and the
    // callers share.
    mutable std::mutex m_lock;
    std::optional<EmailWorkspaceSnapshot> m_pendingSnapshot;
    std::optional<QString> m_lastWriteErrorMessage;
    // Number of the latest save, counted from 1.
    quint64 m_enqueued = 0;
    std::unique_ptr<QObject> m_quitContext;
    // Last member: destroyed first, so no job outlives the fields it writes.
    SerialQueue m_queue;
};

// The error text starts as the reason storage is unavailable, if there is one, so it can be read
// before the first write is tried.
EmailProjectionStore::EmailProjectionStore(UserDefaults *defaults, QString snapshotKey,
                                           std::optional<QUrl> sharedFileURL,
                                           std::optional<EmailSharedStorageLocation> storageLocation,
                                           std::optional<QUrl> databaseRootURL, std::optional<QString> ownerIdentity,
                                           std::shared_ptr<EmailLocalKeyProviding> localKeys,
                                           std::optional<QString> storageUnavailableReason,
                                           std::optional<QUrl> draftRecoveryFileURL,
                                           std::optional<QString> draftRecoveryOwner)
    : m_defaults(defaults)
    , m_snapshotKey(std::move(snapshotKey))
    , m_storageLocation(std::move(storageLocation))
    , m_databaseRootURL(std::move(databaseRootURL))
    , m_localKeys(std::move(localKeys))
    , m_storageUnavailableReason(std::move(storageUnavailableReason))
    , m_draftRecoveryFileURL(std::move(draftRecoveryFileURL))
    , m_draftRecoveryOwner(std::move(draftRecoveryOwner))
    , m_writerLifetime(std::make_shared<WriterLifetime>())
    , m_databaseGeneration(QUuid::createUuid())
    , m_draftExportGeneration(QUuid::createUuid())
    , m_databaseError(m_storageUnavailableReason)
{
    // Writers from makeDraftWriter() share this record and reach the store through it; the
    // destructor clears the pointer.
    m_writerLifetime->store = this;
    // The background writer gets its own copy of the file store and exists only when there is a
    // shared file, so other methods test it for null.
    if (sharedFileURL) {
        m_sharedFile.emplace(*sharedFileURL);
        m_backgroundWriter = std::make_unique<SharedSnapshotBackgroundWriter>(*m_sharedFile);
    }
    // Comes last because activating an owner uses the database root, the keys and the draft
    // recovery fields, and may import drafts right here.
    if (ownerIdentity)
        activateOwner(ownerIdentity);
}

EmailProjectionStore::~EmailProjectionStore()
{
    // Waits for a draft writer that is in the middle of an update. One that runs later finds a
    // null store and throws instead of touching freed memory.
    std::lock_guard guard(m_writerLifetime->lock);
    m_writerLifetime->store = nullptr;
}

// The store comes back with no owner and no shared file. Until activateOwner() is called, loads
// give an empty snapshot and writes are refused.
std::shared_ptr<EmailProjectionStore>
EmailProjectionStore::sharedWorkspace(const HalvicAppIdentity &identity, const QString &workspaceId,
                                      UserDefaults *defaults, std::shared_ptr<EmailLocalKeyProviding> localKeys,
                                      const LocalContentRootResolver &resolver)
{
    try {
        const QUrl root = resolver.resolveProductContentRoot(identity.product, workspaceId, u"mail-state"_s).rootURL;
        const QUrl tenants = QUrl::fromLocalFile(QDir(root.toLocalFile()).filePath(u"tenants"_s));
        return std::make_shared<EmailProjectionStore>(defaults, workspaceSnapshotKey, std::nullopt,
                                                      EmailSharedStorageLocation{root}, tenants, std::nullopt,
                                                      std::move(localKeys), std::nullopt);
    } catch (const std::exception &) {
        // Still protected mode: the workspace opens empty and every write says why it failed,
        // instead of silently keeping mail somewhere unprotected.
        return std::make_shared<EmailProjectionStore>(defaults, workspaceSnapshotKey, std::nullopt, std::nullopt,
                                                      std::nullopt, std::nullopt, std::move(localKeys),
                                                      protectedWorkspaceUnavailable);
    }
}

// Switches to the given owner's database; no owner, or a blank one, signs out. Every session
// handed out before stops matching, even when the same owner is activated again.
void EmailProjectionStore::activateOwner(const std::optional<QString> &owner)
{
    // Without a database root there are no owners to switch, and an earlier error, such as the
    // reason storage is unavailable, stays in place.
    if (!m_databaseRootURL)
        return;
    std::shared_ptr<EmailSQLiteStore> database;
    if (owner && trimmedNonEmpty(*owner)) {
        // The owner text is hashed exactly as given, so " a" and "a" never share a database.
        const QString folder = QDir(m_databaseRootURL->toLocalFile()).filePath(crypto::sha256Hex(owner->toUtf8()));
        // Created before the lock is taken, so other threads wait only for the swap of pointers.
        database = std::make_shared<EmailSQLiteStore>(QUrl::fromLocalFile(QDir(folder).filePath(u"mail.sqlite"_s)),
                                                      *owner, m_localKeys);
    }
    std::shared_ptr<EmailSQLiteStore> previous;
    {
        std::lock_guard guard(m_databaseLock);
        previous = std::exchange(m_ownedDatabase, database);
        // Changed together with the pointer under one lock, so no reader can pair the new database
        // with the old generation.
        m_databaseGeneration = QUuid::createUuid();
        m_draftExportGeneration = QUuid::createUuid();
        m_databaseError.reset();
    }
    // `previous` is released when this returns, outside the lock; work still running on it
    // keeps it alive.
    if (database && owner == m_draftRecoveryOwner)
        recoverLegacyDrafts(*database);
}

EmailProjectionStore::RecoveryEnvelope EmailProjectionStore::RecoveryEnvelope::fromJson(const QJsonValue &value)
{
    json::ObjectReader reader(value);
    return RecoveryEnvelope{reader.required(u"drafts"_s, json::listOf(&EmailDraftWorkItem::fromJson))};
}

// Imports drafts from the recovery file into the database of the one owner they belong to;
// activateOwner() checks that owner first.
void EmailProjectionStore::recoverLegacyDrafts(EmailSQLiteStore &database)
{
    if (!m_draftRecoveryFileURL)
        return;
    const QString path = m_draftRecoveryFileURL->toLocalFile();
    if (!QFileInfo::exists(path))
        return;
    // Runs outside the store's lock: the import may be slow, and a failure must not keep the
    // owner from signing in. The file stays, so nothing is lost if the import fails.
    try {
        // Asked before the file is read. As the file stays on disk, it is this answer, not a
        // missing file, that ends the imports.
        if (!database.needsDraftRecovery())
            return;
        const RecoveryEnvelope envelope = RecoveryEnvelope::fromJson(json::parse(storage::readFile(path)));
        database.recoverDrafts(envelope.drafts);
    } catch (const std::exception &error) {
        // Sign-in goes on; the text can be read through lastBackgroundWriteErrorMessage() until a
        // later database success clears it.
        recordDatabaseError(emailDisplayMessage(error));
    }
}

// Owner and generation are read under one lock, so they describe the same activation. Callers hand
// the pair back with later calls to show which sign-in they act for.
std::optional<EmailOverviewCacheSession> EmailProjectionStore::currentSession() const
{
    std::lock_guard guard(m_databaseLock);
    if (!m_ownedDatabase)
        return std::nullopt;
    return EmailOverviewCacheSession{m_ownedDatabase->owner(), m_databaseGeneration};
}

// Returns a shared reference, so a caller can go on using the database after the lock is released,
// even if another owner is activated meanwhile.
std::shared_ptr<EmailSQLiteStore> EmailProjectionStore::ownedDatabase() const
{
    std::lock_guard guard(m_databaseLock);
    return m_ownedDatabase;
}

QUuid EmailProjectionStore::draftExportGeneration() const
{
    std::lock_guard guard(m_databaseLock);
    return m_draftExportGeneration;
}

// Makes drafts exported so far count as outdated without ending the session, whose own generation
// does not change.
void EmailProjectionStore::renewDraftExportGeneration()
{
    std::lock_guard guard(m_databaseLock);
    m_draftExportGeneration = QUuid::createUuid();
}

// Both tests are made under one lock, so an owner switch cannot fall between them.
bool EmailProjectionStore::isCurrentDraftExport(const QUuid &generation, const EmailOverviewCacheSession &session) const
{
    std::lock_guard guard(m_databaseLock);
    return matchesLocked(session) && m_draftExportGeneration == generation;
}

// The caller must already hold m_databaseLock. The owner alone is not enough: after signing out
// and in again as the same owner, the name matches but the generation does not.
bool EmailProjectionStore::matchesLocked(const EmailOverviewCacheSession &session) const
{
    return m_ownedDatabase && m_ownedDatabase->owner() == session.owner && m_databaseGeneration == session.generation;
}

// Takes m_databaseLock itself, so it is called with the lock released. Passing no text clears the
// last error.
void EmailProjectionStore::recordDatabaseError(const std::optional<QString> &text)
{
    std::lock_guard guard(m_databaseLock);
    m_databaseError = text;
}

// Gives the database to write to, or records why there is none and throws the same text. Loads use
// ownedDatabase() instead, where a missing owner is no error.
std::shared_ptr<EmailSQLiteStore> EmailProjectionStore::databaseForWrite()
{
    // Checked before the owner, so a user whose storage cannot be opened is told that and not
    // asked to sign in.
    if (m_storageUnavailableReason) {
        qCWarning(lcStore) << "refused a write: the local store is unavailable";
        recordDatabaseError(m_storageUnavailableReason);
        throw StorageError(*m_storageUnavailableReason);
    }
    std::shared_ptr<EmailSQLiteStore> database = ownedDatabase();
    if (!database) {
        qCInfo(lcStore) << "refused a write: no signed-in owner";
        recordDatabaseError(signInRequired);
        throw StorageError(signInRequired);
    }
    return database;
}

std::optional<EmailOverviewCacheSnapshot>
EmailProjectionStore::loadSavedOverview(const EmailOverviewCacheScope &scope, const EmailOverviewCacheSession &session)
{
    return withSession(session, Refusal::savedOverview, [&](EmailSQLiteStore &database) {
        return database.loadSavedOverview(scope.accountIds, scope.connectedAccountIds);
    });
}

void EmailProjectionStore::saveOverview(const EmailOverviewCacheSnapshot &snapshot,
                                        const EmailOverviewCacheSession &session)
{
    withSession(session, Refusal::overviewUpdate, [&](EmailSQLiteStore &database) { database.saveOverview(snapshot); });
}

void EmailProjectionStore::saveMailCommand(const EmailMailCommandEntry &entry, qint64 previousRevision,
                                           const EmailOverviewCacheSession &session)
{
    withSession(session, Refusal::mailCommandNotSaved,
                [&](EmailSQLiteStore &database) { database.saveMailCommand(entry, previousRevision); });
}

QList<EmailMailCommandEntry> EmailProjectionStore::mailCommands(qint64 offset, const EmailOverviewCacheSession &session)
{
    return withSession(session, Refusal::mailCommand,
                       [&](EmailSQLiteStore &database) { return database.mailCommands(offset); });
}

std::optional<EmailMailCommandEntry> EmailProjectionStore::mailCommand(const QString &id,
                                                                       const EmailOverviewCacheSession &session)
{
    return withSession(session, Refusal::mailCommand,
                       [&](EmailSQLiteStore &database) { return database.mailCommand(id); });
}

std::optional<EmailMailCommandEntry> EmailProjectionStore::latestSendEntry(const QString &draftID,
                                                                           const EmailOverviewCacheSession &session)
{
    return withSession(session, Refusal::send,
                       [&](EmailSQLiteStore &database) { return database.latestSendEntry(draftID); });
}

std::pair<EmailMailCommandEntry, EmailWorkspaceSnapshot>
EmailProjectionStore::applyMailCommandReceipt(const EmailMailCommandEntry &entry,
                                              const EmailOverviewCacheSession &session, EmailWorkspaceSnapshot *handed,
                                              std::optional<EmailWorkspaceSnapshotPatch> *patch)
{
    return withSession(session, Refusal::mailResult, [&](EmailSQLiteStore &database) {
        return database.applyMailCommandReceipt(entry, handed, patch);
    });
}

EmailSQLiteStore::DraftFile EmailProjectionStore::exportDrafts(const QList<EmailDraftWorkItem> &expected,
                                                               bool restorable,
                                                               const EmailOverviewCacheSession &session)
{
    return withSession(
        session, Refusal::draftExport,
        [&](EmailSQLiteStore &database) { return database.exportDraftBackup(expected, restorable); }, true);
}

EmailSQLiteStore::DraftRestore EmailProjectionStore::restoreDraftBackup(const QByteArray &bytes,
                                                                        const EmailOverviewCacheSession &session)
{
    return withSession(
        session, Refusal::draftRestore, [&](EmailSQLiteStore &database) { return database.restoreDraftBackup(bytes); },
        true);
}

// Returns a function that saves drafts later, perhaps after the caller or the store is gone. What
// it holds on to depends on how the store keeps its data and on who owns it.
EmailProjectionStore::DraftWriter EmailProjectionStore::makeDraftWriter()
{
    if (!usesProtectedDatabase()) {
        // The writer outlives its caller's references, so it keeps a shared store alive.
        if (std::shared_ptr<EmailProjectionStore> self = weak_from_this().lock())
            return [self](const QList<EmailDraftWorkItem> &drafts) { self->updateDrafts(drafts); };
        // Owned some other way: the writer may outlive the store, so it checks, under the lock
        // the destructor takes, that the store still exists before writing.
        return [lifetime = m_writerLifetime](const QList<EmailDraftWorkItem> &drafts) {
            // Held through the whole update, so the store cannot be destroyed halfway.
            std::lock_guard guard(lifetime->lock);
            if (!lifetime->store)
                throw StorageError::generic();
            lifetime->store->updateDrafts(drafts);
        };
    }
    // Refuses while the writer is being made, so the caller learns at once that its drafts would
    // have nowhere to go.
    if (m_storageUnavailableReason)
        throw StorageError(*m_storageUnavailableReason);
    std::shared_ptr<EmailSQLiteStore> database = ownedDatabase();
    if (!database)
        throw StorageError(signInRequired);
    // Bound to the database of the owner signed in now. If another owner is activated before the
    // writer runs, the drafts still go to the owner who wrote them.
    return [database](const QList<EmailDraftWorkItem> &drafts) { database->updateDrafts(drafts); };
}

EmailWorkspaceSnapshot EmailProjectionStore::emptySnapshot()
{
    return EmailWorkspaceSnapshot::make({}, {}, {}, {}, Date::now());
}

// Keeps the newest runs, first limited per account and then in all. With limits 2 and 3 and runs
// A9, A8, A7, B6, B5 by start time, A7 is skipped as A's third, B6 becomes the third kept, and the
// loop stops before B5.
QList<EmailSyncRun> EmailProjectionStore::compactSyncRuns(const QList<EmailSyncRun> &runs, qsizetype perAccount,
                                                          qsizetype total)
{
    QList<EmailSyncRun> sorted = runs;
    // Stable, so runs that started at the same time keep their given order and the same ones are
    // kept each time.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const EmailSyncRun &a, const EmailSyncRun &b) { return a.startedAt > b.startedAt; });
    QList<EmailSyncRun> kept;
    // The total is tested only after a run is added, so without this check a total of 0 would
    // still let one run through.
    if (perAccount <= 0 || total <= 0)
        return kept;
    QHash<QString, qsizetype> keptPerAccount;
    for (const EmailSyncRun &run : std::as_const(sorted)) {
        // A first run of an account creates its count at 0. The provider is part of the key, so
        // equal account ids at two providers are counted apart.
        qsizetype &count = keptPerAccount[toRaw(run.provider) + u':' + run.accountId];
        if (count >= perAccount)
            continue;
        ++count;
        kept.append(run);
        if (kept.size() >= total)
            break;
    }
    return kept;
}

namespace {
// Trims the sync run history and leaves the rest of the snapshot alone. Saves do this before
// storing, and fallback loads do it again to trim copies stored with more runs.
EmailWorkspaceSnapshot compacted(EmailWorkspaceSnapshot snapshot)
{
    snapshot.syncRuns = EmailProjectionStore::compactSyncRuns(
        snapshot.syncRuns, EmailProjectionStore::syncRunsPerAccount, EmailProjectionStore::syncRunsInAll);
    return snapshot;
}
} // namespace

// Each path uses one of the flags: syncShared has no effect with the database, and
// observesProviderState has none without it.
EmailWorkspaceSnapshot EmailProjectionStore::saveSnapshot(const EmailWorkspaceSnapshot &snapshot, bool syncShared,
                                                          bool observesProviderState)
{
    if (usesProtectedDatabase())
        return saveProtected(snapshot, observesProviderState);
    return saveFallback(snapshot, syncShared);
}

// Only the shared file is written in the background. The user defaults are set before this
// returns, and a database save runs in full on the caller's thread and can throw.
EmailWorkspaceSnapshot EmailProjectionStore::saveSnapshotInBackground(const EmailWorkspaceSnapshot &snapshot)
{
    if (usesProtectedDatabase())
        return saveProtected(snapshot, false);
    const EmailWorkspaceSnapshot copy = compacted(snapshot);
    const QByteArray bytes = copy.encoded();
    m_defaults->setValue(m_snapshotKey, bytes);
    if (m_backgroundWriter)
        m_backgroundWriter->enqueue(bytes, copy);
    return copy;
}

// Callers may ask for the revision of what they got; it is filled in only by a successful load
// from the database.
EmailWorkspaceSnapshot EmailProjectionStore::loadSnapshot(bool preferLocalIfAvailable, std::optional<qint64> *revision)
{
    // Cleared first, so a fallback load, a missing owner or a failed read cannot leave an old
    // revision beside the new result.
    if (revision)
        revision->reset();
    if (usesProtectedDatabase())
        return loadProtected(revision);
    return loadFallback(preferLocalIfAvailable);
}

EmailWorkspaceSnapshot EmailProjectionStore::saveProtected(const EmailWorkspaceSnapshot &snapshot,
                                                           bool observesProviderState)
{
    // Stands outside the try block because a refusal has already recorded its own text.
    const std::shared_ptr<EmailSQLiteStore> database = databaseForWrite();
    const EmailWorkspaceSnapshot copy = compacted(snapshot);
    try {
        // Callers get the snapshot the database hands back, not the copy passed in.
        EmailWorkspaceSnapshot stored = database->saveSnapshot(copy, observesProviderState);
        recordDatabaseError(std::nullopt);
        return stored;
    } catch (const std::exception &error) {
        recordDatabaseError(emailDisplayMessage(error));
        throw;
    }
}

// Applies a change to the current snapshot and saves the result. A change that returns nothing
// means there is nothing to save. Anything the change throws on the database path is recorded like
// a failed save and thrown on.
EmailWorkspaceSnapshot EmailProjectionStore::saveChange(const EmailSQLiteStore::SnapshotChange &change,
                                                        bool observesProviderState)
{
    if (!usesProtectedDatabase()) {
        // Passing false has the shared copy weighed too, so the change starts from the newer of
        // the two and not just the local one.
        const EmailWorkspaceSnapshot current = loadFallback(false);
        std::optional<EmailWorkspaceSnapshot> next = change(current);
        if (m_changeMade)
            m_changeMade();
        return next ? saveFallback(*next, true) : current;
    }
    const std::shared_ptr<EmailSQLiteStore> database = databaseForWrite();
    try {
        // The database calls this back with its current snapshot, so the change works on that and
        // not on one the caller loaded earlier.
        EmailWorkspaceSnapshot stored = database->saveChange(
            [&](const EmailWorkspaceSnapshot &current) -> std::optional<EmailWorkspaceSnapshot> {
                std::optional<EmailWorkspaceSnapshot> next = change(current);
                // Called after the change is worked out and before anything is saved, on both
                // paths, even when there is nothing to save.
                if (m_changeMade)
                    m_changeMade();
                if (!next)
                    return std::nullopt;
                return compacted(std::move(*next));
            },
            observesProviderState);
        recordDatabaseError(std::nullopt);
        return stored;
    } catch (const std::exception &error) {
        recordDatabaseError(emailDisplayMessage(error));
        throw;
    }
}

// An empty snapshot can mean no owner, no mail or a failed read. Only the failed read records an
// error, so callers that must tell them apart have to look there.
EmailWorkspaceSnapshot EmailProjectionStore::loadProtected(std::optional<qint64> *revision)
{
    const std::shared_ptr<EmailSQLiteStore> database = ownedDatabase();
    if (!database)
        return emptySnapshot();
    try {
        EmailWorkspaceSnapshot loaded;
        if (revision)
            std::tie(loaded, *revision) = database->loadSnapshotWithRevision();
        else
            loaded = database->loadSnapshot();
        recordDatabaseError(std::nullopt);
        return loaded;
    } catch (const std::exception &error) {
        recordDatabaseError(emailDisplayMessage(error));
        return emptySnapshot();
    }
}

// A missing first screen is an ordinary answer: no database, no owner and a failed read all give
// nothing, and no error is recorded.
std::optional<EmailWorkspaceFirstScreen> EmailProjectionStore::loadFirstScreen(int threadCount)
{
    if (!usesProtectedDatabase())
        return std::nullopt;
    const std::shared_ptr<EmailSQLiteStore> database = ownedDatabase();
    if (!database)
        return std::nullopt;
    try {
        return database->loadFirstScreen(threadCount);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<EmailSQLiteStore::ListImageRead> EmailProjectionStore::loadListImage(qint64 format)
{
    if (!usesProtectedDatabase())
        return std::nullopt;
    const std::shared_ptr<EmailSQLiteStore> database = ownedDatabase();
    if (!database)
        return std::nullopt;
    try {
        return database->loadListImage(format);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Gives false when nothing was written. A failure is only logged, because the mail itself is held
// in the records and the image just spares reading them.
bool EmailProjectionStore::writeListImage(qint64 revision, qint64 format, const QByteArray &payload)
{
    if (!usesProtectedDatabase())
        return false;
    const std::shared_ptr<EmailSQLiteStore> database = ownedDatabase();
    if (!database)
        return false;
    try {
        return database->writeListImage(revision, format, payload);
    } catch (const std::exception &) {
        qCInfo(lcStore) << "could not write the list image; the next start reads the records";
        return false;
    }
}

std::optional<qint64> EmailProjectionStore::cachedSnapshotRevision()
{
    if (!usesProtectedDatabase())
        return std::nullopt;
    const std::shared_ptr<EmailSQLiteStore> database = ownedDatabase();
    if (!database)
        return std::nullopt;
    try {
        return database->cachedSnapshotRevision();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Damaged bytes and another schema version are treated like a missing copy, so loadFallback() can
// turn to its other source.
std::optional<EmailWorkspaceSnapshot> EmailProjectionStore::decodeCurrent(const QByteArray &bytes) const
{
    try {
        EmailWorkspaceSnapshot snapshot = EmailWorkspaceSnapshot::decode(bytes, Date::now());
        if (!snapshot.isCurrentSchemaVersion())
            return std::nullopt;
        return snapshot;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<EmailWorkspaceSnapshot> EmailProjectionStore::loadShared() const
{
    if (!m_sharedFile)
        return std::nullopt;
    try {
        return decodeCurrent(storage::readFile(m_sharedFile->url().toLocalFile()));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Saves to the user defaults first and then, if asked, to the shared file. If the file write
// throws, the local copy has already been replaced.
EmailWorkspaceSnapshot EmailProjectionStore::saveFallback(const EmailWorkspaceSnapshot &snapshot, bool syncShared)
{
    // An older queued write must not land after this one.
    if (m_backgroundWriter)
        m_backgroundWriter->flush();
    const EmailWorkspaceSnapshot copy = compacted(snapshot);
    const QByteArray bytes = copy.encoded();
    m_defaults->setValue(m_snapshotKey, bytes);
    if (!syncShared || !m_sharedFile)
        return copy;
    // A shared copy with a later time stays: one from 12:05 is not replaced by a save stamped
    // 12:00. With equal times the file is written.
    if (const std::optional<EmailWorkspaceSnapshot> shared = loadShared(); shared && shared->updatedAt > copy.updatedAt)
        return copy;
    m_sharedFile->write(bytes);
    return copy;
}

// Picks one snapshot from the pending save, the local copy and the shared copy, then brings the
// stored copies in line with the choice.
EmailWorkspaceSnapshot EmailProjectionStore::loadFallback(bool preferLocalIfAvailable)
{
    // While a write is pending the shared file is out of date. If the newest save were empty, the
    // rule below would prefer the old non-empty file and bring its mail back.
    if (m_backgroundWriter) {
        if (std::optional<EmailWorkspaceSnapshot> pending = m_backgroundWriter->pendingSnapshot())
            return compacted(*pending);
    }
    std::optional<EmailWorkspaceSnapshot> local;
    if (const std::optional<QByteArray> bytes = m_defaults->data(m_snapshotKey))
        local = decodeCurrent(*bytes);
    if (local)
        local = compacted(*local);
    // Skips reading the shared file. An empty local copy does not count as available, since the
    // shared one may hold mail.
    if (preferLocalIfAvailable && local && !local->isEmpty())
        return *local;

    std::optional<EmailWorkspaceSnapshot> shared = loadShared();
    if (shared)
        shared = compacted(*shared);
    // A shared file that cannot be written must not fail a load. The lambda uses m_sharedFile
    // unchecked, so it may be called only after testing the file or when a shared copy was read
    // from it.
    const auto saveSharedQuietly = [this](const EmailWorkspaceSnapshot &snapshot) {
        try {
            m_sharedFile->save(snapshot);
        } catch (const std::exception &) {
        }
    };
    if (!shared) {
        if (!local)
            return emptySnapshot();
        if (!local->isEmpty() && m_sharedFile)
            saveSharedQuietly(*local);
        return *local;
    }
    // With no usable local copy, the shared one is stored locally so that later loads can find it
    // there.
    if (!local) {
        m_defaults->setValue(m_snapshotKey, shared->encoded());
        return *shared;
    }
    // Content beats time: a local copy with mail from 10:00 wins over an empty shared one from
    // 11:00. When both or neither are empty the later one wins, and equal times go to the shared
    // copy.
    const EmailWorkspaceSnapshot chosen = [&] {
        if (local->isEmpty() != shared->isEmpty())
            return local->isEmpty() ? *shared : *local;
        return local->updatedAt > shared->updatedAt ? *local : *shared;
    }();
    // The file is written only when the choice differs from what it held, so an ordinary load
    // leaves it alone.
    if (!(chosen == *shared))
        saveSharedQuietly(chosen);
    m_defaults->setValue(m_snapshotKey, chosen.encoded());
    return chosen;
}

// Returns when the queued write has been tried; its outcome is in
// lastBackgroundWriteErrorMessage().
void EmailProjectionStore::flushPendingSharedWrites()
{
    if (m_backgroundWriter)
        m_backgroundWriter->flush();
}

// A database error comes first, and despite the name it may stem from a load or a draft import.
// The background writer's error is given only when there is none.
std::optional<QString> EmailProjectionStore::lastBackgroundWriteErrorMessage() const
{
    {
        std::lock_guard guard(m_databaseLock);
        if (m_databaseError)
            return m_databaseError;
    }
    if (m_backgroundWriter)
        return m_backgroundWriter->lastWriteErrorMessage();
    return std::nullopt;
}

// Does not throw when the owner's data or the shared file cannot be removed. With the database in
// use but nobody signed in, it does nothing.
void EmailProjectionStore::reset()
{
    if (usesProtectedDatabase()) {
        const std::shared_ptr<EmailSQLiteStore> database = ownedDatabase();
        if (!database)
            return;
        try {
            database->purgeOwnerData();
        } catch (const std::exception &error) {
            recordDatabaseError(emailDisplayMessage(error));
        }
        return;
    }
    m_defaults->remove(m_snapshotKey);
    if (m_sharedFile) {
        try {
            m_sharedFile->remove();
        } catch (const std::exception &) {
            // A copy that cannot be removed is overwritten by the next save.
        }
    }
}

// Unlike reset(), lets failures reach the caller, who must know if the earlier identity's mail is
// still stored.
void EmailProjectionStore::purgeCloudIdentityCache()
{
    if (usesProtectedDatabase()) {
        if (const std::shared_ptr<EmailSQLiteStore> database = ownedDatabase()) {
            database->purgeMailCache();
        }
        return;
    }
    // Overwrites the copies with an empty snapshot instead of deleting them.
    const EmailWorkspaceSnapshot empty = emptySnapshot();
    const QByteArray bytes = empty.encoded();
    m_defaults->setValue(m_snapshotKey, bytes);
    if (m_backgroundWriter) {
        // Queueing replaces any older save still waiting, and the flush makes sure the error read
        // next belongs to this write.
        m_backgroundWriter->enqueue(bytes, empty);
        m_backgroundWriter->flush();
        // The previous identity's mail must not survive in the shared copy unnoticed.
        if (const std::optional<QString> failure = m_backgroundWriter->lastWriteErrorMessage())
            throw StorageError(*failure);
    } else if (m_sharedFile) {
        // The folder may not exist yet if nothing was ever shared.
        QDir().mkpath(QFileInfo(m_sharedFile->url().toLocalFile()).absolutePath());
        m_sharedFile->write(bytes);
    }
}

// Counts the stored bytes: the owner's database, or the larger of the two snapshot copies. With
// 40,000 bytes local and 55,000 shared the answer is 55,000; without an owner or any stored copy
// it is 0.
qint64 EmailProjectionStore::snapshotDataSize(bool includeShared) const
{
    if (usesProtectedDatabase()) {
        const std::shared_ptr<EmailSQLiteStore> database = ownedDatabase();
        return database ? database->databaseSize() : 0;
    }
    const qint64 local = m_defaults->data(m_snapshotKey).value_or(QByteArray()).size();
    if (!includeShared || !m_sharedFile)
        return local;
    const QFileInfo shared(m_sharedFile->url().toLocalFile());
    // The two copies hold one snapshot, so they are not added.
    return shared.isFile() && shared.isReadable() ? std::max(local, shared.size()) : local;
}

} // namespace halvic
