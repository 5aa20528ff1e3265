#pragma once

#include "EmailLocalEncryption.h"
#include "SQLiteStatement.h"
#include "foundation/UserFacingError.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

struct sqlite3;

namespace halvic {

struct EmailMailCommandEntry;

/// The local database of one signed-in owner: one SQLite file holding the owner's workspace
/// records, saved Overviews and the mail-operation journal. Every row carries the owner.
///
/// Callers hold `lock` around each use. The file is opened by the first operation and stays
/// open until the store is destroyed.
class EmailSQLiteStore
{
public:
    class StorageError : public UserFacingError
    {
    public:
        explicit StorageError(QString message) : message(std::move(message)) {}
        QString displayMessage() const override { return message; }

        static StorageError openFailed();
        static StorageError newerSchema();
        static StorageError generic();
        static StorageError unreadableRecord();

        QString message;
    };

    static constexpr qint64 currentSchemaVersion = 2;

    EmailSQLiteStore(QUrl url, QString owner, std::shared_ptr<EmailLocalKeyProviding> keys);
    ~EmailSQLiteStore();
    EmailSQLiteStore(const EmailSQLiteStore &) = delete;
    EmailSQLiteStore &operator=(const EmailSQLiteStore &) = delete;

    const QUrl &url() const { return m_url; }
    const QString &owner() const { return m_owner; }
    EmailLocalEncryption &encryption() { return m_encryption; }

    /// Opens, configures and brings the schema up to date when the file is not open yet.
    void openDatabase();

    // Mail-operation journal: one sealed record of kind "mail-command" per entry, the per-draft
    // index of send entries, and the per-message list of operations whose outcome is unsettled.

    /// One page of at most 100 entries, unresolved ones first; an offset below 1 reads from the start.
    QList<EmailMailCommandEntry> mailCommands(qint64 offset);
    std::optional<EmailMailCommandEntry> mailCommand(const QString &id);
    /// The send entry recorded last for the draft; the first call of an owner builds the index.
    std::optional<EmailMailCommandEntry> latestSendEntry(const QString &draftID);
    /// Stores the entry only when it continues `previousRevision` (0 for a new entry) exactly,
    /// in one immediate transaction; a refusal leaves the database as it was.
    void saveMailCommand(const EmailMailCommandEntry &entry, qint64 previousRevision);
    /// The body of the save, inside the caller's transaction.
    void writeMailCommand(const EmailMailCommandEntry &entry, qint64 previousRevision);
    /// Opens and verifies a row of (payload, entity_id, account_id, protection_version).
    EmailMailCommandEntry decodeMailCommandRow(const SQLiteStatement &row);
    void backfillSendIndex();
    void indexSendEntry(const EmailMailCommandEntry &entry, bool backfilling);

    /// Compiles `sql` and binds `bindings` as text to parameters 1, 2, …; the caller steps it.
    SQLiteStatement prepare(const QString &sql, const QStringList &bindings = {});
    /// Prepares and steps a statement without result rows to its end.
    void execute(const QString &sql, const QStringList &bindings = {});

    /// Runs `body` in one "BEGIN IMMEDIATE" transaction, or inside the one already open. Any
    /// failure rolls everything back, drops the snapshot cache and reaches the caller unchanged.
    template<typename F>
    std::invoke_result_t<F> runImmediateTransaction(F &&body);
    /// Runs `body` in a deferred read transaction, or inside the one already open.
    template<typename F>
    std::invoke_result_t<F> runReadTransaction(F &&body);

    /// Bytes of the database file and its "-wal" and "-shm" files; missing files count 0.
    qint64 databaseSize() const;

    bool isInTransaction() const;

    std::recursive_mutex lock;

private:
    void closeConnection();
    void configureAndMigrate();
    void restrictFilePermissions() const;
    bool recordsHasProtectionVersion();
    void rollbackQuietly();
    void dropSnapshotCache();

    template<typename F>
    std::invoke_result_t<F> runTransaction(const QString &begin, bool dropsCacheOnFailure, F &&body);

    QUrl m_url;
    QString m_owner;
    EmailLocalEncryption m_encryption;
    sqlite3 *m_connection = nullptr;
};

template<typename F>
std::invoke_result_t<F> EmailSQLiteStore::runTransaction(const QString &begin, bool dropsCacheOnFailure, F &&body)
{
    std::lock_guard guard(lock);
    openDatabase();
    if (isInTransaction())
        return body();
    execute(begin);
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            body();
            execute(QStringLiteral("COMMIT"));
        } else {
            auto result = body();
            execute(QStringLiteral("COMMIT"));
            return result;
        }
    } catch (...) {
        rollbackQuietly();
        if (dropsCacheOnFailure)
            dropSnapshotCache();
        throw;
    }
}

template<typename F>
std::invoke_result_t<F> EmailSQLiteStore::runImmediateTransaction(F &&body)
{
    return runTransaction(QStringLiteral("BEGIN IMMEDIATE"), true, std::forward<F>(body));
}

template<typename F>
std::invoke_result_t<F> EmailSQLiteStore::runReadTransaction(F &&body)
{
    return runTransaction(QStringLiteral("BEGIN"), false, std::forward<F>(body));
}

} // namespace halvic
