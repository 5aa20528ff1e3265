#include "EmailSQLiteStore.h"

#include "EmailStorageHelpers.h"
#include "Logging.h"

#include <QtCore/QFileInfo>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvic {

namespace {
QStringList databaseFiles(const QString &path)
{
    return {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")};
}

QUrl markerURLFor(const QUrl &databaseURL, const QString &owner)
{
    const QString folder = QFileInfo(databaseURL.toLocalFile()).path();
    return QUrl::fromLocalFile(folder + QStringLiteral("/protected-") + EmailLocalEncryption::ownerHash(owner)
                               + QStringLiteral("/key-required-v1"));
}
} // namespace

EmailSQLiteStore::EmailSQLiteStore(QUrl url, QString owner, std::shared_ptr<EmailLocalKeyProviding> keys)
    : m_url(std::move(url))
    , m_owner(std::move(owner))
    , m_encryption(m_owner, markerURLFor(m_url, m_owner), std::move(keys))
{
}

EmailSQLiteStore::~EmailSQLiteStore()
{
    closeConnection();
}

void EmailSQLiteStore::closeConnection()
{
    awaitSettling();
    if (m_connection) {
        m_statements.clear();
        // Closing checkpoints the log and, under a size limit, cuts a kept log to nothing, so the
        // next opening's first write would grow it again and sync its size: a log within the
        // limit is kept as it is, a larger one (after a whole save) is still cut.
        const QFileInfo log(m_url.toLocalFile() + QStringLiteral("-wal"));
        if (log.exists() && log.size() <= writeAheadLogSizeLimit)
            sqlite3_exec(m_connection, "PRAGMA journal_size_limit=-1", nullptr, nullptr, nullptr);
        sqlite3_close_v2(m_connection);
        m_connection = nullptr;
        m_logSettled = false;
        m_settlingStarted = false;
    }
}

void EmailSQLiteStore::openDatabase()
{
    std::lock_guard guard(m_lock);
    if (m_connection)
        return;
    const QString path = m_url.toLocalFile();
    storage::createPrivateDirectory(QFileInfo(path).path());

    // SQLite gives the "-wal" and "-shm" files the mode of the database file, so creating the
    // file owner-only here keeps all three private from the start.
    const QByteArray nativePath = QFile::encodeName(path);
    const int descriptor = ::open(nativePath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw StorageError::openFailed();
    ::close(descriptor);

    sqlite3 *handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(nativePath.constData(), &handle, flags, nullptr) != SQLITE_OK) {
        if (handle)
            sqlite3_close_v2(handle);
        throw StorageError::openFailed();
    }
    m_connection = handle;
    sqlite3_busy_timeout(m_connection, 5000);
    try {
        configureAndMigrate();
        // Plain drafts of earlier versions are sealed before anything can read or cache them;
        // a failure fails this opening, and the next operation opens and tries again.
        protectUnprotectedDrafts();
        completeProtectionCleanup();
        restrictFilePermissions();
    } catch (...) {
        closeConnection();
        throw;
    }
}

void EmailSQLiteStore::configureAndMigrate()
{
    const qint64 version = openableSchemaVersion();
    configureConnection();
    migrateSchema(version);
}

qint64 EmailSQLiteStore::openableSchemaVersion()
{
    const qint64 version = prepare(QStringLiteral("PRAGMA user_version")).singleInt64(0);
    // A newer release's file is left exactly as it is.
    if (version > currentSchemaVersion) {
        qCWarning(lcStore) << "refused a database of schema version" << version << "(this release knows up to"
                           << currentSchemaVersion << ")";
        throw StorageError::newerSchema();
    }
    if (version != currentSchemaVersion)
        qCInfo(lcStore) << "migrating a database from schema version" << version << "to" << currentSchemaVersion;
    return version;
}

void EmailSQLiteStore::configureConnection()
{
    // A message or thread row of a real mailbox runs to a kilobyte or more. At SQLite's default
    // 4 KiB pages such a row no longer fits in its page and spills into an overflow page of its
    // own, which more than doubles the file and the pages a load reads. The size can be chosen
    // only while the file holds no table (and before the write-ahead log), so files of earlier
    // versions keep theirs and stay readable as they are.
    if (prepare(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")).singleInt64(0) == 0)
        execute(QStringLiteral("PRAGMA page_size=") + QString::number(databasePageSize));
    // The first write of a process that finds no log creates it and syncs the new file's size
    // and its folder: several times a later write's cost. The log is kept between openings
    // instead, its room reused, and held to a bounded size.
    int keepsLog = 1;
    if (sqlite3_file_control(m_connection, "main", SQLITE_FCNTL_PERSIST_WAL, &keepsLog) != SQLITE_OK)
        throw StorageError::generic();
    execute(QStringLiteral("PRAGMA journal_size_limit=") + QString::number(writeAheadLogSizeLimit));
    execute(QStringLiteral("PRAGMA journal_mode=WAL"));
    execute(QStringLiteral("PRAGMA synchronous=FULL"));
    // Deleted or re-sealed records must not leave readable plaintext in free pages.
    execute(QStringLiteral("PRAGMA secure_delete=ON"));
}

void EmailSQLiteStore::migrateSchema(qint64 version)
{
    // The whole schema step is one transaction: an upgrade that fails part-way leaves the file as
    // it was, so the next open runs it again instead of tripping over a half-added column.
    execute(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        createSchema();
        if (version != currentSchemaVersion)
            execute(QStringLiteral("PRAGMA user_version=2"));
        execute(QStringLiteral("COMMIT"));
    } catch (...) {
        rollbackQuietly();
        if (version != currentSchemaVersion)
            qCWarning(lcStore) << "the migration from schema version" << version << "failed; the file is unchanged";
        throw;
    }
}

void EmailSQLiteStore::createSchema()
{
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS state(owner TEXT PRIMARY KEY, revision INTEGER NOT NULL, "
                           "updated_at INTEGER NOT NULL, recovery_complete INTEGER NOT NULL DEFAULT 0)"));
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS mail_provider_observations(owner TEXT PRIMARY KEY, "
                           "revision INTEGER NOT NULL) WITHOUT ROWID"));
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS mail_command_observations(owner TEXT NOT NULL, "
                           "command_id TEXT NOT NULL, revision INTEGER NOT NULL, PRIMARY KEY(owner, command_id)) "
                           "WITHOUT ROWID"));
    execute(QStringLiteral("INSERT OR IGNORE INTO mail_provider_observations(owner, revision) VALUES (?, 0)"),
            {m_owner});
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS mail_send_drafts(owner TEXT NOT NULL, draft_id TEXT NOT NULL, "
                           "command_id TEXT NOT NULL, sequence INTEGER NOT NULL, PRIMARY KEY(owner, command_id)) "
                           "WITHOUT ROWID"));
    execute(QStringLiteral("CREATE INDEX IF NOT EXISTS mail_send_by_draft ON mail_send_drafts(owner, draft_id, "
                           "sequence DESC)"));
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS mail_send_index_versions(owner TEXT PRIMARY KEY, "
                           "version INTEGER NOT NULL) WITHOUT ROWID"));
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS mail_command_sources(owner TEXT NOT NULL, "
                           "email_id TEXT NOT NULL, command_id TEXT NOT NULL, active INTEGER NOT NULL, "
                           "PRIMARY KEY(owner, email_id, command_id)) WITHOUT ROWID"));
    // Owners whose message index above was emptied at sign-out, to be made again from the
    // sealed operations that stayed.
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS mail_command_source_rebuilds(owner TEXT PRIMARY KEY) "
                           "WITHOUT ROWID"));
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS records(owner TEXT NOT NULL, kind TEXT NOT NULL, "
                           "entity_id TEXT NOT NULL, account_id TEXT NOT NULL, sort_value INTEGER NOT NULL, "
                           "payload BLOB NOT NULL, protection_version INTEGER NOT NULL DEFAULT 0, "
                           "PRIMARY KEY(owner, kind, entity_id)) WITHOUT ROWID"));
    // Version 1 stored every record in plain form; its rows get version 0 (unsealed). The
    // column is tested rather than the version, so no file can ever be asked to add it twice.
    if (!recordsHasProtectionVersion()) {
        qCInfo(lcStore) << "adding the protection version to the records of an earlier schema";
        execute(QStringLiteral("ALTER TABLE records ADD COLUMN protection_version INTEGER NOT NULL DEFAULT 0"));
    }
    execute(QStringLiteral("CREATE INDEX IF NOT EXISTS records_page ON records(owner, kind, sort_value DESC, "
                           "entity_id ASC)"));
    execute(QStringLiteral("CREATE INDEX IF NOT EXISTS records_account_page ON records(owner, kind, account_id, "
                           "sort_value DESC, entity_id ASC)"));
    // One sealed image of the list per owner, with the revision it was made at: files of earlier
    // versions gain the table here, empty, and a later start writes it.
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS list_images(owner TEXT PRIMARY KEY, revision INTEGER NOT NULL, "
                           "format INTEGER NOT NULL, payload BLOB NOT NULL) WITHOUT ROWID"));
    // The threads whose records changed since the image was made, and the revision those notes
    // cover: written with the image, and by every change after it in the change's transaction.
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS list_image_changes_noted(owner TEXT PRIMARY KEY, "
                           "revision INTEGER NOT NULL) WITHOUT ROWID"));
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS list_image_changes(owner TEXT NOT NULL, thread_id TEXT NOT "
                           "NULL, PRIMARY KEY(owner, thread_id)) WITHOUT ROWID"));
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS protection_maintenance(owner TEXT PRIMARY KEY, "
                           "cleanup_pending INTEGER NOT NULL)"));
    execute(QStringLiteral("INSERT OR IGNORE INTO state(owner, revision, updated_at) VALUES (?, 0, 0)"), {m_owner});
}

bool EmailSQLiteStore::recordsHasProtectionVersion()
{
    auto statement =
        prepare(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('records') WHERE name = 'protection_version'"));
    return statement.singleInt64(0) > 0;
}

void EmailSQLiteStore::restrictFilePermissions() const
{
    const QString path = m_url.toLocalFile();
    for (const QString &file : databaseFiles(path)) {
        const QByteArray native = QFile::encodeName(file);
        struct stat info;
        if (::stat(native.constData(), &info) == 0 && (info.st_mode & 0077) != 0)
            ::chmod(native.constData(), info.st_mode & 0700);
    }
}

SQLiteStatement EmailSQLiteStore::prepare(const QString &sql, const QStringList &bindings)
{
    // Every operation reaches the file through here, so none depends on another having opened it
    // first: a fresh store for an owner seen before may be asked for its journal before its snapshot.
    if (!m_connection)
        openDatabase();
    QByteArray text = sql.toUtf8();
    sqlite3_stmt *handle = m_statements.take(m_connection, text);
    if (!handle
        && sqlite3_prepare_v3(m_connection, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &handle,
                              nullptr)
            != SQLITE_OK) {
        sqlite3_finalize(handle);
        throw StorageError::generic();
    }
    SQLiteStatement statement(handle, &m_statements, std::move(text));
    for (int index = 0; index < bindings.size(); ++index) {
        const QByteArray value = bindings.at(index).toUtf8();
        if (sqlite3_bind_text(handle, index + 1, value.constData(), int(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            throw StorageError::generic();
    }
    return statement;
}

void EmailSQLiteStore::execute(const QString &sql, const QStringList &bindings)
{
    prepare(sql, bindings).stepToDone();
}

bool EmailSQLiteStore::isInTransaction() const
{
    return m_connection && sqlite3_get_autocommit(m_connection) == 0;
}

void EmailSQLiteStore::rollbackQuietly()
{
    if (!isInTransaction())
        return;
    try {
        execute(QStringLiteral("ROLLBACK"));
    } catch (const StorageError &) {
        // The transaction is gone either way; the caller's own error is the one to report.
    }
}

qint64 EmailSQLiteStore::databaseSize() const
{
    const QString path = m_url.toLocalFile();
    qint64 total = 0;
    for (const QString &file : databaseFiles(path)) {
        const QFileInfo info(file);
        if (info.exists())
            total += info.size();
    }
    return total;
}

} // namespace halvic
