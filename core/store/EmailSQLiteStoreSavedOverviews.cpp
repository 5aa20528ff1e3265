/*
 * Keeps sealed offline copies of the overview, one record per exact account scope. saveOverview
 * refuses a snapshot whose id is not its scope's storage key, then seals and writes it and trims
 * the oldest copies. loadSavedOverview derives the same key from the two account lists, opens the
 * record and checks its content against the request before returning it.
 */
#include "EmailSQLiteStore.h"

#include "EmailOverviewCacheSnapshot.h"

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {
const QString overviewKind = u"overview"_s;

[[noreturn]] void refuseRecord()
{
    throw EmailLocalEncryptionError(EmailLocalEncryptionError::Kind::invalidCiphertext);
}
} // namespace

std::optional<EmailOverviewCacheSnapshot> EmailSQLiteStore::loadSavedOverview(const QStringList &accountIds,
                                                                              const QStringList &connectedAccountIds)
{
    std::lock_guard guard(m_lock);
    openDatabase();
    // The lists are taken as they come: a scope is found only under the exact key it was saved with.
    EmailOverviewCacheScope scope;
    scope.accountIds = accountIds;
    scope.connectedAccountIds = connectedAccountIds;
    const QString key = scope.storageKey();

    auto statement = prepare(u"SELECT payload, protection_version FROM records WHERE owner = ? AND kind = 'overview' "
                             "AND entity_id = ?"_s,
                             {m_owner, key});
    const int result = statement.step();
    if (result == SQLITE_DONE)
        return std::nullopt;
    if (result != SQLITE_ROW)
        throw StorageError::generic();
    // writeRecordRows stamps sealed kinds with 1, so a row with another value was not written
    // through the sealing path.
    if (statement.columnInt64(1) != 1)
        refuseRecord();
    const QByteArray sealed = statement.columnBlob(0);
    if (statement.columnIsNull(0) || sealed.isEmpty())
        throw StorageError::unreadableRecord();
    const QByteArray plaintext = m_encryption.open(sealed, overviewKind, key, QString());
    EmailOverviewCacheSnapshot snapshot = EmailOverviewCacheSnapshot::fromJson(json::parse(plaintext));
    // A copy that opens under this key but describes another owner or scope is never shown.
    if (snapshot.schemaVersion != 1 || snapshot.owner != m_owner || snapshot.id != key
        || snapshot.scope.accountIds != accountIds || snapshot.scope.connectedAccountIds != connectedAccountIds)
        refuseRecord();
    return snapshot;
}

void EmailSQLiteStore::saveOverview(const EmailOverviewCacheSnapshot &snapshot)
{
    if (snapshot.schemaVersion != 1 || snapshot.owner != m_owner)
        refuseRecord();
    if (snapshot.id != snapshot.scope.storageKey())
        refuseRecord();
    const QByteArray encoded = json::encode(snapshot.toJson());
    // Measured on the plain JSON before the transaction starts, so an oversized snapshot leaves
    // the earlier row as it was.
    if (encoded.size() > maximumSavedOverviewBytes)
        throw StorageError(u"This Overview is too large to save offline. The previous saved view remains available."_s);

    std::lock_guard guard(m_lock);
    runImmediateTransaction([&] {
        upsertPayload(overviewKind, snapshot.id, QString(), snapshot.savedAt, encoded);
        // LIMIT -1 means no limit, so the subquery skips the newest maximumSavedOverviews rows and
        // names the rest: with a maximum of 3 and 5 rows, the 2 with the oldest savedAt go. Equal
        // times are settled by entity_id, and a snapshot saved with an old savedAt can itself be
        // dropped.
        execute(u"DELETE FROM records WHERE owner = ? AND kind = 'overview' AND entity_id IN (SELECT entity_id FROM "
                "records WHERE owner = ? AND kind = 'overview' ORDER BY sort_value DESC, entity_id ASC LIMIT -1 "
                "OFFSET %1)"_s.arg(maximumSavedOverviews),
                {m_owner, m_owner});
    });
}

} // namespace halvic
