#include "EmailSQLiteStore.h"

#include <algorithm>
#include <cmath>

#include <sqlite3.h>

namespace halvic {

qint64 EmailSQLiteStore::epochMilliseconds(Date date)
{
    // Dates made from whole milliseconds come back a hair below them after the trip through
    // seconds since 2001 (900 ms reads as 899.99999…); truncating that noise would store 899 and
    // reorder messages a millisecond apart. Only a genuine fraction of a millisecond is cut.
    const double exact = date.secondsSince1970() * 1000.0;
    const double nearest = std::round(exact);
    const double milliseconds = std::fabs(exact - nearest) < 1e-3 ? nearest : std::trunc(exact);
    // 2^63 is exactly representable; anything at or beyond it (or NaN) has no integer column value.
    if (!std::isfinite(milliseconds) || milliseconds >= 9223372036854775808.0 || milliseconds < -9223372036854775808.0)
        throw StorageError::generic();
    return qint64(milliseconds);
}

bool EmailSQLiteStore::isSealedKind(const QString &kind)
{
    return kind == workspaceDraftKind || kind == QLatin1String("overview") || kind == QLatin1String("mail-command");
}

namespace {
const QString upsertSQL =
    QStringLiteral("INSERT INTO records(owner, kind, entity_id, account_id, sort_value, payload, protection_version) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(owner, kind, entity_id) DO UPDATE SET "
                   "account_id=excluded.account_id, sort_value=excluded.sort_value, payload=excluded.payload, "
                   "protection_version=excluded.protection_version");
const QString deleteSQL = QStringLiteral("DELETE FROM records WHERE owner = ? AND kind = ? AND entity_id = ?");
} // namespace

void EmailSQLiteStore::upsertPayload(const QString &kind, const QString &entityID, const QString &accountID,
                                     Date sortDate, const QByteArray &json)
{
    writeRecordRows(kind, {{entityID, accountID, sortDate, json}}, {});
}

void EmailSQLiteStore::writeRecordRows(const QString &kind, const QList<PendingRecord> &upserts,
                                       const QStringList &deletions, const std::optional<QStringList> &keptIDs)
{
    if (kind == QStringLiteral("thread") && (!upserts.isEmpty() || !deletions.isEmpty())) {
        QStringList written = deletions;
        for (const PendingRecord &record : upserts)
            written.append(record.entityID);
        noteListImageChanges(written);
    }
    // A page from the cloud replaces a whole large workspace; compiling a statement per row, or
    // seeking every doomed row on its own, would cost far more than the page itself.
    if (!deletions.isEmpty() && keptIDs) {
        // Every stored row of the kind was read in this transaction, so the rows outside the kept
        // set are exactly `deletions`.
        execute(
            QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS kept_records(entity_id TEXT PRIMARY KEY) WITHOUT ROWID"));
        execute(QStringLiteral("DELETE FROM temp.kept_records"));
        auto keep = prepare(QStringLiteral("INSERT OR IGNORE INTO temp.kept_records(entity_id) VALUES (?)"));
        for (const QString &entityID : *keptIDs) {
            keep.bindText(1, entityID);
            keep.stepToDone();
            keep.reset();
        }
        execute(QStringLiteral("DELETE FROM records WHERE owner = ? AND kind = ? "
                               "AND entity_id NOT IN (SELECT entity_id FROM temp.kept_records)"),
                {m_owner, kind});
        execute(QStringLiteral("DELETE FROM temp.kept_records"));
    } else if (!deletions.isEmpty()) {
        auto statement = prepare(deleteSQL, {m_owner, kind});
        for (const QString &entityID : deletions) {
            statement.bindText(3, entityID);
            statement.stepToDone();
            statement.reset();
        }
    }
    if (upserts.isEmpty())
        return;
    const bool sealed = isSealedKind(kind);
    auto statement = prepare(upsertSQL, {m_owner, kind});
    statement.bindInt64(7, sealed ? 1 : 0);
    for (const PendingRecord &record : upserts) {
        statement.bindText(3, record.entityID);
        statement.bindText(4, record.accountID);
        statement.bindInt64(5, epochMilliseconds(record.sortDate));
        statement.bindBlob(
            6, sealed ? m_encryption.seal(record.json, kind, record.entityID, record.accountID) : record.json);
        statement.stepToDone();
        statement.reset();
    }
}

QList<QByteArray> EmailSQLiteStore::recordPayloads(const QString &kind, std::optional<int> limit)
{
    QString sql = QStringLiteral("SELECT payload, entity_id, account_id, protection_version FROM records "
                                 "WHERE owner = ? AND kind = ? ORDER BY sort_value DESC, entity_id ASC");
    if (limit)
        sql += QStringLiteral(" LIMIT ") + QString::number(std::max(*limit, 1));
    auto statement = prepare(sql, {m_owner, kind});
    const bool sealed = isSealedKind(kind);
    QList<QByteArray> payloads;
    int result;
    while ((result = statement.step()) == SQLITE_ROW) {
        QByteArray payload = statement.columnBlob(0);
        if (statement.columnIsNull(0) || payload.isEmpty())
            throw StorageError::unreadableRecord();
        if (sealed) {
            // A record of a sealed kind that claims to be plain is refused, never read as plaintext.
            if (statement.columnInt64(3) != 1)
                throw EmailLocalEncryptionError(EmailLocalEncryptionError::Kind::invalidCiphertext);
            payload = m_encryption.open(payload, kind, statement.columnText(1), statement.columnText(2));
        }
        payloads.append(std::move(payload));
    }
    if (result != SQLITE_DONE)
        throw StorageError::generic();
    return payloads;
}

void EmailSQLiteStore::recordProviderObservation()
{
    execute(QStringLiteral("UPDATE mail_provider_observations SET revision = revision + 1 WHERE owner = ?"), {m_owner});
}

qint64 EmailSQLiteStore::stateRevision()
{
    return prepare(QStringLiteral("SELECT revision FROM state WHERE owner = ?"), {m_owner}).singleInt64(0);
}

void EmailSQLiteStore::bumpStateRevision(Date updatedAt)
{
    execute(QStringLiteral("UPDATE state SET revision = revision + 1, updated_at = ? WHERE owner = ?"),
            {QString::number(epochMilliseconds(updatedAt)), m_owner});
    m_cachedRevision = stateRevision();
    // The list image's notes of changes cover this revision too: every change of a row's records
    // before it was noted in this transaction. A writer that does not keep the notes leaves them
    // behind, and the image is then not read.
    auto statement = prepare(QStringLiteral("UPDATE list_image_changes_noted SET revision = ? WHERE owner = ?"));
    statement.bindInt64(1, *m_cachedRevision);
    statement.bindText(2, m_owner);
    statement.stepToDone();
}

void EmailSQLiteStore::dropSnapshotCache()
{
    m_cached.reset();
    m_cachedPositions.reset();
    m_cachedRevision.reset();
    m_awaitsReadying = false;
}

} // namespace halvic
