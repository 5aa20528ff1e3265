/*
 * Keeps the owner's journal of mail operations: sealed rows in the records table, with side tables
 * that can be queried without opening a seal. A save is validated, then one immediate transaction
 * checks it against the stored revision and against operations still holding the same messages,
 * and writes the record with its side rows. Reads come back through one decoder that opens the
 * seal and checks the identity inside. The send index and the table of held messages can be
 * rebuilt from the sealed records when a version or marker row asks for it. Methods call each
 * other while holding m_lock, so that lock has to be re-entrant.
 */
#include "EmailSQLiteStore.h"

#include "EmailRecordStreamDecoder.h"

#include "core/commands/EmailMailCommandEntry.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Serves both as the row kind and as a context argument when sealing and opening, so both sides
// have to keep using the same text. Several queries below also spell it out literally.
const QString mailCommandKind = u"mail-command"_s;
// decodeMailCommandRow reads these columns by position, 0 to 3. The text ends inside the WHERE
// clause so that callers can append a further condition or an ORDER BY.
const QString selectColumns =
    u"SELECT payload, entity_id, account_id, protection_version FROM records WHERE owner = ? AND kind = 'mail-command'"_s;

// 4001-01-01T00:00:00Z: unresolved entries sort ahead of every real update time.
constexpr qint64 unresolvedSortValue = 64'092'211'200'000;

// Scales a date and drops the fraction: 1.2345678 seconds at 1,000,000 units per second gives
// 1234567.
qint64 truncatedSince1970(Date date, double unitsPerSecond)
{
    const double value = std::trunc(date.secondsSince1970() * unitsPerSecond);
    // Checked before the cast, because converting a double outside the range of qint64 is
    // undefined. The upper bound is excluded since 2^63 is a double but one more than the largest
    // qint64.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        throw StorageError::generic();
    return qint64(value);
}

// Sorting makes the text independent of the set's iteration order: the ids "b" and "a" give "a,b".
// The same text goes into the account column and into the seal.
QString accountColumn(const EmailMailCommandEntry &entry)
{
    const QSet<QString> ids = entry.accountIds();
    QStringList sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted.join(u',');
}

[[noreturn]] void refuseUnverifiable()
{
    throw EmailLocalEncryptionError(EmailLocalEncryptionError::Kind::invalidCiphertext);
}

} // namespace

EmailMailCommandEntry EmailSQLiteStore::decodeMailCommandRow(const SQLiteStatement &row)
{
    // writeMailCommand stores version 1 with the sealed payload. A row with another version is
    // refused before its payload is touched.
    if (row.columnInt64(3) != 1)
        refuseUnverifiable();
    const QByteArray payload = row.columnBlob(0);
    if (payload.isEmpty())
        throw StorageError::unreadableRecord();
    const QString entityID = row.columnText(1);
    // The id and account text come from the row itself and must equal what writeMailCommand passed
    // to seal.
    const QByteArray plain = m_encryption.open(payload, mailCommandKind, entityID, row.columnText(2));
    EmailMailCommandEntry entry = EmailMailCommandEntry::fromJson(json::parse(plain));
    // A record that opens but names another owner or identity was not written by this store for
    // this row: it is treated like one that does not open.
    if (!entry.isValid() || entry.owner != m_owner || entry.id != entityID)
        refuseUnverifiable();
    // Read back without the note an earlier build left where the stored mail shows the change;
    // the entry's next revision is stored without it.
    if (isStaleRefreshNote(entry, [this](const QString &id) { return storedMessage(id); }))
        entry.error.reset();
    return entry;
}

namespace {

/// The one record a statement selects the payload of, decoded by `decode`; none when none is stored.
template<typename Decode>
auto storedRecord(SQLiteStatement statement, Decode decode) -> std::optional<decltype(decode(QByteArrayView()))>
{
    // No row is a normal answer here, while a row with an empty payload is an error, so a caller
    // can tell "not stored" from "damaged".
    const int result = statement.step();
    if (result == SQLITE_DONE)
        return std::nullopt;
    if (result != SQLITE_ROW)
        throw StorageError::generic();
    // These bytes belong to SQLite and last until the statement is stepped, reset or finalized.
    // The decoder therefore runs while the statement, held by value, is still alive.
    const auto *data = static_cast<const char *>(sqlite3_column_blob(statement.handle(), 0));
    const int length = sqlite3_column_bytes(statement.handle(), 0);
    if (!data || length <= 0)
        throw StorageError::unreadableRecord();
    return decode(QByteArrayView(data, length));
}

} // namespace

// Message and thread payloads go straight to the stream decoder without opening a seal, unlike
// mail operations. No lock is taken here, so the caller must hold m_lock.
std::optional<EmailMessageProjection> EmailSQLiteStore::storedMessage(const QString &id)
{
    return storedRecord(
        prepare(u"SELECT payload FROM records WHERE owner = ? AND kind = 'message' AND entity_id = ?"_s, {m_owner, id}),
        [](QByteArrayView bytes) { return EmailRecordStreamDecoder::message(bytes); });
}

std::optional<EmailThreadProjection> EmailSQLiteStore::storedThread(const QString &id)
{
    return storedRecord(
        prepare(u"SELECT payload FROM records WHERE owner = ? AND kind = 'thread' AND entity_id = ?"_s, {m_owner, id}),
        [](QByteArrayView bytes) { return EmailRecordStreamDecoder::thread(bytes); });
}

// Returns one page of up to 100 entries, unresolved ones first and then the latest updated; the id
// settles ties so that page borders stay stable. Offset 200 gives the third page, and a negative
// offset counts as 0. One row that fails to decode fails the whole page.
QList<EmailMailCommandEntry> EmailSQLiteStore::mailCommands(qint64 offset)
{
    std::lock_guard guard(m_lock);
    auto statement = prepare(selectColumns + u" ORDER BY sort_value DESC, entity_id ASC LIMIT 100 OFFSET "_s
                                 + QString::number(std::max<qint64>(offset, 0)),
                             {m_owner});
    QList<EmailMailCommandEntry> entries;
    int result;
    while ((result = statement.step()) == SQLITE_ROW)
        entries.append(decodeMailCommandRow(statement));
    if (result != SQLITE_DONE)
        throw StorageError::generic();
    return entries;
}

std::optional<EmailMailCommandEntry> EmailSQLiteStore::mailCommand(const QString &id)
{
    std::lock_guard guard(m_lock);
    auto statement = prepare(selectColumns + u" AND entity_id = ?"_s, {m_owner, id});
    const int result = statement.step();
    if (result == SQLITE_ROW)
        return decodeMailCommandRow(statement);
    if (result != SQLITE_DONE)
        throw StorageError::generic();
    return std::nullopt;
}

std::optional<EmailMailCommandEntry> EmailSQLiteStore::latestSendEntry(const QString &draftID)
{
    std::lock_guard guard(m_lock);
    const qint64 version =
        prepare(u"SELECT version FROM mail_send_index_versions WHERE owner = ?"_s, {m_owner}).singleInt64(0);
    // The index must cover older records before it is asked, or an earlier send of this draft
    // would go unnoticed. writeMailCommand can reach this point through its validation callback
    // with a transaction already open, so runImmediateTransaction has to accept nesting.
    if (version <= 0)
        runImmediateTransaction([this] { backfillSendIndex(); });

    auto statement = prepare(u"SELECT command_id FROM mail_send_drafts WHERE owner = ? AND draft_id = ? "
                             "ORDER BY sequence DESC, command_id DESC LIMIT 1"_s,
                             {m_owner, draftID});
    const int result = statement.step();
    if (result == SQLITE_DONE)
        return std::nullopt;
    if (result != SQLITE_ROW)
        throw StorageError::generic();
    const std::optional<EmailMailCommandEntry> entry = mailCommand(statement.columnText(0));
    // The index names a record that is gone or is not this draft's send.
    if (!entry || entry->action != u"send"_s || !entry->draft || entry->draft->id != draftID)
        refuseUnverifiable();
    return entry;
}

// Walks the records by id, continuing after the last id of the previous page: 250 records take
// pages of 100, 100 and 50, and a fourth, empty page ends the loop. The version row comes last and
// marks the index as complete.
void EmailSQLiteStore::backfillSendIndex()
{
    QString cursor;
    for (;;) {
        auto statement =
            prepare(selectColumns + u" AND entity_id > ? ORDER BY entity_id LIMIT 100"_s, {m_owner, cursor});
        QList<EmailMailCommandEntry> page;
        int result;
        while ((result = statement.step()) == SQLITE_ROW)
            page.append(decodeMailCommandRow(statement));
        if (result != SQLITE_DONE)
            throw StorageError::generic();
        if (page.isEmpty())
            break;
        for (const EmailMailCommandEntry &entry : std::as_const(page))
            indexSendEntry(entry, true);
        cursor = page.last().id;
    }
    execute(u"INSERT OR REPLACE INTO mail_send_index_versions(owner, version) VALUES (?, 1)"_s, {m_owner});
}

void EmailSQLiteStore::indexSendEntry(const EmailMailCommandEntry &entry, bool backfilling)
{
    if (entry.action != u"send"_s || !entry.draft)
        return;
    // An entry indexed by an ordinary save before the backfill may hold a small number such as 1.
    // The update on conflict replaces it with the creation time in microseconds, which puts the
    // older entries on one scale.
    if (backfilling) {
        // Entries met by the backfill are ordered by when they were recorded.
        const qint64 microseconds = truncatedSince1970(entry.createdAt, 1'000'000.0);
        execute(u"INSERT INTO mail_send_drafts(owner, draft_id, command_id, sequence) VALUES (?, ?, ?, ?) "
                "ON CONFLICT(owner, command_id) DO UPDATE SET sequence=excluded.sequence"_s,
                {m_owner, entry.draft->id, entry.id, QString::number(microseconds)});
    } else {
        // A new send gets one more than the draft's highest sequence, or 1 when there is none, so
        // it sorts after backfilled entries too. Saving the same operation again is ignored and
        // keeps its first place.
        execute(
            u"INSERT OR IGNORE INTO mail_send_drafts(owner, draft_id, command_id, sequence) "
            "SELECT ?, ?, ?, COALESCE(MAX(sequence), 0) + 1 FROM mail_send_drafts WHERE owner = ? AND draft_id = ?"_s,
            {m_owner, entry.draft->id, entry.id, m_owner, entry.draft->id});
    }
}

// The entry is checked on its own before a write transaction starts. The comparison with the
// stored revision waits for writeMailCommand, inside the transaction, so that no other write can
// come between check and save.
void EmailSQLiteStore::saveMailCommand(const EmailMailCommandEntry &entry, qint64 previousRevision)
{
    std::lock_guard guard(m_lock);
    validateMailCommandSave(entry, previousRevision, m_owner);
    runImmediateTransaction([&] { writeMailCommand(entry, previousRevision); });
}

// Takes no lock and opens no transaction itself; its statements depend on each other, so the
// caller has to provide both.
void EmailSQLiteStore::forgetSettledMailCommands()
{
    // The sort value doubles as the unresolved flag, since SQL cannot look inside a sealed
    // payload.
    const QString unresolved = QString::number(unresolvedSortValue);
    // A settled send stays while its draft does: it is what refuses a second send of that draft.
    execute(u"DELETE FROM records WHERE owner = ? AND kind = 'mail-command' AND sort_value != ? AND entity_id NOT IN "
            "(SELECT command_id FROM mail_send_drafts WHERE owner = ? AND draft_id IN "
            "(SELECT entity_id FROM records WHERE owner = ? AND kind = 'draft'))"_s,
            {m_owner, unresolved, m_owner, m_owner});
    // Runs after the records are deleted, because it finds leftover side rows by their missing
    // record.
    for (const QString &table : {u"mail_send_drafts"_s, u"mail_command_observations"_s})
        execute(u"DELETE FROM "_s + table
                    + u" WHERE owner = ? AND command_id NOT IN "
                      "(SELECT entity_id FROM records WHERE owner = ? AND kind = 'mail-command')"_s,
                {m_owner, m_owner});
    // The index names the owner's messages in the clear: it goes whole, and is made again from the
    // sealed operations by the first write after the next sign-in.
    execute(u"DELETE FROM mail_command_sources WHERE owner = ?"_s, {m_owner});
    // Without this marker the emptied table would read as "no message is held", and the check in
    // writeMailCommand would let a second operation through.
    execute(u"INSERT OR IGNORE INTO mail_command_source_rebuilds(owner) VALUES (?)"_s, {m_owner});
}

void EmailSQLiteStore::rebuildMailCommandSourcesIfNeeded()
{
    if (prepare(u"SELECT COUNT(*) FROM mail_command_source_rebuilds WHERE owner = ?"_s, {m_owner}).singleInt64(0) == 0)
        return;
    QStringList ids;
    {
        // The ids are collected and the statement closed first, so the cursor is not open while
        // the loop below reads records and writes rows.
        auto statement =
            prepare(u"SELECT entity_id FROM records WHERE owner = ? AND kind = 'mail-command'"_s, {m_owner});
        int result;
        while ((result = statement.step()) == SQLITE_ROW)
            ids.append(statement.columnText(0));
        if (result != SQLITE_DONE)
            throw StorageError::generic();
    }
    for (const QString &id : std::as_const(ids)) {
        const std::optional<EmailMailCommandEntry> stored = mailCommand(id);
        if (!stored)
            continue;
        for (const EmailMessageProjection &message : stored->messages)
            execute(u"INSERT INTO mail_command_sources(owner, email_id, command_id, active) VALUES (?, ?, ?, ?) "
                    "ON CONFLICT(owner, email_id, command_id) DO UPDATE SET active=excluded.active"_s,
                    {m_owner, message.id, stored->id, stored->isUnsettled(message.id) ? u"1"_s : u"0"_s});
    }
    // Removed last: if a record cannot be opened, the exception leaves the marker in place and the
    // rebuild is tried again.
    execute(u"DELETE FROM mail_command_source_rebuilds WHERE owner = ?"_s, {m_owner});
}

// Collects the operations whose hold on a message does not block this entry. If the entry follows
// B, B follows C and C follows B, the result is the archive id, B and C; the second B is skipped.
// The first element is present even without an archive, so the list is never empty.
QStringList EmailSQLiteStore::mailCommandHoldersAllowed(const EmailMailCommandEntry &entry)
{
    QStringList allowed{entry.originalArchiveOperationId.value_or(QString())};
    // What is followed, and what that follows in turn, is short (the changes queued at one way
    // out); the list guards against a loop in a damaged journal.
    QStringList next = entry.followsOperationIds;
    while (!next.isEmpty()) {
        const QString id = next.takeFirst();
        if (allowed.contains(id))
            continue;
        allowed.append(id);
        if (const std::optional<EmailMailCommandEntry> followed = mailCommand(id))
            next += followed->followsOperationIds;
    }
    return allowed;
}

// Must run inside a transaction, as its steps build on each other and a throw has to undo the
// earlier ones.
void EmailSQLiteStore::writeMailCommand(const EmailMailCommandEntry &entry, qint64 previousRevision)
{
    // Comes first because the check for other holders below reads the table this refills.
    rebuildMailCommandSourcesIfNeeded();
    std::optional<EmailMailCommandEntry> stored = mailCommand(entry.id);
    // Validation has to precede indexSendEntry. Once a new send is indexed but not yet stored,
    // latestSendEntry would find an index row without a record and refuse it.
    validateMailCommandRevision(entry, previousRevision, stored, [this](const QString &draftID) {
        std::lock_guard guard(m_lock);
        return latestSendEntry(draftID);
    });

    if (!stored) {
        // The owner's observation revision is noted when the operation is first recorded; later
        // revisions of the entry leave it alone.
        const qint64 observation =
            prepare(u"SELECT revision FROM mail_provider_observations WHERE owner = ?"_s, {m_owner}).singleInt64(0);
        execute(u"INSERT INTO mail_command_observations(owner, command_id, revision) VALUES (?, ?, ?)"_s,
                {m_owner, entry.id, QString::number(observation)});
        // Only the undo of an archive may act on messages that archive still holds, and an
        // operation recorded to follow others on messages they (and what they follow in turn)
        // still hold.
        if (entry.action != u"send"_s) {
            // One placeholder is made for each allowed id, after the two for owner and message:
            // three ids give "?, ?, ?" and five arguments.
            const QStringList allowed = mailCommandHoldersAllowed(entry);
            QString placeholders = u"?"_s;
            for (qsizetype i = 1; i < allowed.size(); ++i)
                placeholders += u", ?"_s;
            for (const EmailMessageProjection &message : entry.messages) {
                QStringList arguments{m_owner, message.id};
                arguments += allowed;
                const qint64 holders =
                    prepare(u"SELECT COUNT(*) FROM mail_command_sources WHERE owner = ? AND email_id = ? "
                            "AND active = 1 AND command_id NOT IN ("_s
                                + placeholders + u")"_s,
                            arguments)
                        .singleInt64(0);
                if (holders != 0)
                    throw StorageError(u"A previous operation for this message is still unconfirmed. Check its status "
                                       "before changing it again."_s);
            }
        }
    }

    indexSendEntry(entry, false);

    const QString accountID = accountColumn(entry);
    // Once an entry is resolved, its next save replaces the fixed value with the update time. That
    // moves it down the list and lets forgetSettledMailCommands remove it.
    const qint64 sortValue = entry.isUnresolved() ? unresolvedSortValue : epochMilliseconds(entry.updatedAt);
    // Sealed with the same id and account text that go into the row's columns, because
    // decodeMailCommandRow opens it with what those columns hold.
    const QByteArray sealed = m_encryption.seal(json::encode(entry.toJson()), mailCommandKind, entry.id, accountID);
    auto statement = prepare(
        u"INSERT INTO records(owner, kind, entity_id, account_id, sort_value, payload, protection_version) "
        "VALUES (?, ?, ?, ?, ?, ?, 1) ON CONFLICT(owner, kind, entity_id) DO UPDATE SET "
        "account_id=excluded.account_id, "
        "sort_value=excluded.sort_value, payload=excluded.payload, protection_version=excluded.protection_version"_s,
        {m_owner, mailCommandKind, entry.id, accountID, QString::number(sortValue)});
    // The list above binds the first five parameters as text; the payload is the sixth and is
    // bound as a blob.
    statement.bindBlob(6, sealed);
    statement.stepToDone();

    // Holds are kept per message: if A is settled and B is not, A is stored with 0 and B with 1,
    // so another operation may act on A while B stays blocked.
    for (const EmailMessageProjection &message : entry.messages) {
        execute(u"INSERT INTO mail_command_sources(owner, email_id, command_id, active) VALUES (?, ?, ?, ?) "
                "ON CONFLICT(owner, email_id, command_id) DO UPDATE SET active=excluded.active"_s,
                {m_owner, message.id, entry.id, entry.isUnsettled(message.id) ? u"1"_s : u"0"_s});
    }
}

} // namespace halvic
