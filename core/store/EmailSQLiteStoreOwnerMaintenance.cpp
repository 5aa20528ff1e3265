/*
 * Maintains one owner's stored rows: takes drafts in once, purges, and seals drafts that were
 * stored plain. The changes run in immediate transactions under m_lock and bump the state revision
 * before the commit. A purge empties the write-ahead log only afterwards, because that cannot be
 * done inside a transaction. Sealing has two stages: protectUnprotectedDrafts commits sealed rows
 * together with a cleanup_pending mark, and completeProtectionCleanup rebuilds the file and clears
 * the mark.
 */
#include "EmailSQLiteStore.h"

#include "Logging.h"

#include <QtCore/QSet>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {
const QString draftKind = u"draft"_s;
} // namespace

// An owner without a state row counts as not yet recovered, the same as a zero flag.
bool EmailSQLiteStore::needsDraftRecovery()
{
    std::lock_guard guard(m_lock);
    openDatabase();
    auto statement = prepare(u"SELECT recovery_complete FROM state WHERE owner = ?"_s, {m_owner});
    const int result = statement.step();
    if (result == SQLITE_DONE)
        return true;
    if (result != SQLITE_ROW)
        throw StorageError::generic();
    return statement.columnInt64(0) == 0;
}

void EmailSQLiteStore::recoverDrafts(const QList<EmailDraftWorkItem> &drafts)
{
    std::lock_guard guard(m_lock);
    runImmediateTransaction([&] {
        // Asked again inside the transaction, since another connection may have finished the
        // recovery after needsDraftRecovery answered; a second run then changes nothing.
        if (prepare(u"SELECT recovery_complete FROM state WHERE owner = ?"_s, {m_owner}).singleInt64(0) != 0)
            return;
        EmailLocalEncryption::KeyScope keyScope(m_encryption);
        // A stored draft wins over a handed one with the same id, so what was already saved here
        // is not overwritten.
        QSet<QString> storedIDs;
        for (const EmailDraftWorkItem &stored : records<EmailDraftWorkItem>(draftKind))
            storedIDs.insert(stored.id);
        for (const EmailDraftWorkItem &draft : drafts) {
            if (draft.status == EmailDraftStatus::sent || storedIDs.contains(draft.id))
                continue;
            const EmailDraftWorkItem sealed = m_encryption.sealingAttachments(draft);
            upsertRecord(sealed, draftKind, sealed.accountId, sealed.updatedAt);
        }
        // Set in the same transaction as the drafts, so a failure halfway leaves the flag unset
        // and the whole recovery can be repeated.
        execute(u"UPDATE state SET recovery_complete = 1 WHERE owner = ?"_s, {m_owner});
        bumpStateRevision(Date::now());
        // Must follow bumpStateRevision, which fills m_cachedRevision; the other way round, a
        // revision would stay behind without its snapshot.
        dropSnapshotCache();
    });
}

void EmailSQLiteStore::purgeMailCache()
{
    std::lock_guard guard(m_lock);
    runImmediateTransaction([&] {
        execute(u"DELETE FROM records WHERE owner = ? AND kind NOT IN ('draft', 'mail-command')"_s, {m_owner});
        for (const QString &table : {u"list_images"_s, u"list_image_changes_noted"_s, u"list_image_changes"_s})
            execute(u"DELETE FROM "_s + table + u" WHERE owner = ?"_s, {m_owner});
        forgetSettledMailCommands();
        recordProviderObservation();
        bumpStateRevision(Date::now());
        dropSnapshotCache();
    });
    emptyWriteAheadLog();
}

// The rows in state and mail_provider_observations stay, because their revisions are counted up by
// UPDATE, which does nothing when the row is gone.
void EmailSQLiteStore::purgeOwnerData()
{
    std::lock_guard guard(m_lock);
    runImmediateTransaction([&] {
        for (const QString &table :
             {u"records"_s, u"list_images"_s, u"list_image_changes_noted"_s, u"list_image_changes"_s,
              u"mail_command_sources"_s, u"mail_send_drafts"_s, u"mail_send_index_versions"_s,
              u"mail_command_observations"_s, u"mail_command_source_rebuilds"_s})
            execute(u"DELETE FROM "_s + table + u" WHERE owner = ?"_s, {m_owner});
        // The revisions keep growing, so no receipt or snapshot from before the purge is taken
        // for current.
        recordProviderObservation();
        bumpStateRevision(Date::now());
        dropSnapshotCache();
    });
    emptyWriteAheadLog();
}

void EmailSQLiteStore::emptyWriteAheadLog()
{
    // Secure delete clears the rows in the pages a purge writes, but the log still holds the
    // earlier versions of those pages, in the clear, until the last connection closes; a sign-out
    // must not leave them behind for whoever still holds the database open.
    if (isInTransaction())
        return;
    // Another connection that is still reading or writing can make this return SQLITE_BUSY, which
    // throws although the purge before it is already committed.
    if (sqlite3_wal_checkpoint_v2(m_connection, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
        throw StorageError::generic();
}

void EmailSQLiteStore::protectUnprotectedDrafts()
{
    std::lock_guard guard(m_lock);
    const qint64 plain = prepare(u"SELECT COUNT(*) FROM records WHERE owner = ? AND kind = 'draft' AND "
                                 "protection_version = 0"_s,
                                 {m_owner})
                             .singleInt64(0);
    if (plain < 1)
        return;
    qCInfo(lcStore) << "sealing" << plain << "drafts that an earlier version stored in plain form";
    runImmediateTransaction([&] {
        resealUnprotectedDrafts();
        execute(u"INSERT INTO protection_maintenance(owner, cleanup_pending) VALUES (?, 1) ON CONFLICT(owner) DO "
                "UPDATE SET cleanup_pending=1"_s,
                {m_owner});
        bumpStateRevision(Date::now());
    });
}

void EmailSQLiteStore::resealUnprotectedDrafts()
{
    std::lock_guard guard(m_lock);
    // The rows are collected and the statement closed before the first write, because changing a
    // table while a SELECT still steps through it leaves open which rows it returns. One
    // unreadable draft aborts the whole run.
    QList<EmailDraftWorkItem> drafts;
    {
        auto statement = prepare(
            u"SELECT payload FROM records WHERE owner = ? AND kind = 'draft' AND protection_version = 0"_s, {m_owner});
        int result;
        while ((result = statement.step()) == SQLITE_ROW) {
            const QByteArray payload = statement.columnBlob(0);
            if (statement.columnIsNull(0) || payload.isEmpty())
                throw StorageError::unreadableRecord();
            drafts.append(EmailDraftWorkItem::fromJson(json::parse(payload)));
        }
        if (result != SQLITE_DONE)
            throw StorageError::generic();
    }
    EmailLocalEncryption::KeyScope keyScope(m_encryption);
    for (const EmailDraftWorkItem &draft : std::as_const(drafts)) {
        const EmailDraftWorkItem sealed = m_encryption.sealingAttachments(draft);
        upsertRecord(sealed, draftKind, sealed.accountId, sealed.updatedAt);
    }
}

// Must be called outside a transaction, since VACUUM fails within one.
void EmailSQLiteStore::completeProtectionCleanup()
{
    std::lock_guard guard(m_lock);
    if (prepare(u"SELECT cleanup_pending FROM protection_maintenance WHERE owner = ?"_s, {m_owner}).singleInt64(0) != 1)
        return;
    // The sealed drafts replaced plain ones; until the log is emptied and the file rebuilt, old
    // pages of either may still hold the plain text.
    emptyWriteAheadLog();
    execute(u"VACUUM"_s);
    // In write-ahead mode VACUUM sends the rebuilt pages through the log too, so a second
    // checkpoint is needed to move them into the file.
    emptyWriteAheadLog();
    // Cleared last, so if a step above throws, the mark stays and the next call starts the cleanup
    // over.
    execute(u"UPDATE protection_maintenance SET cleanup_pending = 0 WHERE owner = ?"_s, {m_owner});
}

} // namespace halvic
