// The owner's list image: stored sealed beside the records with the revision it was made at, and
// read only at that revision.
#include "EmailSQLiteStore.h"

#include "Logging.h"

#include <sqlite3.h>

namespace halvic {

namespace {

const QString listImagePurpose = QStringLiteral("list-image");

/// What the seal binds besides the owner: the revision and the format, so that a row whose
/// numbers were changed cannot be opened as the image of another revision.
QString sealedDetail(qint64 revision, qint64 format)
{
    return QString::number(revision) + u'/' + QString::number(format);
}

} // namespace

std::optional<EmailSQLiteStore::ListImageRead> EmailSQLiteStore::loadListImage(qint64 format)
{
    QByteArray sealed;
    qint64 revision = 0;
    ListImageRead read;
    {
        std::lock_guard guard(m_lock);
        try {
            runReadTransaction([&] {
                auto statement = prepare(QStringLiteral("SELECT revision, format, payload FROM list_images WHERE "
                                                        "owner = ?"),
                                         {m_owner});
                if (statement.step() != SQLITE_ROW)
                    return;
                revision = statement.columnInt64(0);
                read.revision = stateRevision();
                if (statement.columnInt64(1) != format)
                    return;
                // An image of an earlier revision is read only when every change since was noted.
                if (revision != read.revision) {
                    auto noted = prepare(
                        QStringLiteral("SELECT revision FROM list_image_changes_noted WHERE owner = ?"), {m_owner});
                    if (noted.step() != SQLITE_ROW || noted.columnInt64(0) != read.revision)
                        return;
                }
                const auto *data = static_cast<const char *>(sqlite3_column_blob(statement.handle(), 2));
                sealed = QByteArray(data, sqlite3_column_bytes(statement.handle(), 2));
                auto changes =
                    prepare(QStringLiteral("SELECT thread_id FROM list_image_changes WHERE owner = ?"), {m_owner});
                while (changes.step() == SQLITE_ROW)
                    read.changedThreadIDs.insert(changes.columnText(0));
                for (const QString &id : std::as_const(read.changedThreadIDs)) {
                    const std::optional<EmailThreadProjection> thread = storedThread(id);
                    if (!thread)
                        continue;
                    for (const QString &messageID : thread->messageIDs) {
                        if (std::optional<EmailMessageProjection> message = storedMessage(messageID))
                            read.changedMessages.append(std::move(*message));
                    }
                    read.changedThreads.append(*thread);
                }
            });
        } catch (const std::exception &) {
            sealed.clear();
        }
    }
    if (sealed.isEmpty())
        return std::nullopt;
    try {
        read.payload = m_encryption.open(sealed, listImagePurpose, m_owner, sealedDetail(revision, format));
        return read;
    } catch (const std::exception &) {
        // Only speed is lost: the records are read instead.
        qCInfo(lcStore) << "the stored list image could not be opened; the list waits for the records";
        return std::nullopt;
    }
}

bool EmailSQLiteStore::hasListImage()
{
    auto statement = prepare(QStringLiteral("SELECT 1 FROM list_image_changes_noted WHERE owner = ?"), {m_owner});
    return statement.step() == SQLITE_ROW;
}

void EmailSQLiteStore::noteListImageChanges(const QStringList &threadIDs)
{
    if (threadIDs.isEmpty() || !hasListImage())
        return;
    auto note =
        prepare(QStringLiteral("INSERT OR IGNORE INTO list_image_changes(owner, thread_id) VALUES (?, ?)"), {m_owner});
    for (const QString &id : threadIDs) {
        note.bindText(2, id);
        note.stepToDone();
        note.reset();
    }
    auto count = prepare(QStringLiteral("SELECT COUNT(*) FROM list_image_changes WHERE owner = ?"), {m_owner});
    if (count.singleInt64(0) <= maximumListImageChanges)
        return;
    // Too far behind to be worth bringing up to date: the next start reads the records, and the
    // list once whole writes a new image.
    for (const QString &table : {QStringLiteral("list_images"), QStringLiteral("list_image_changes_noted"),
                                 QStringLiteral("list_image_changes")})
        execute(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE owner = ?"), {m_owner});
}

void EmailSQLiteStore::noteListImageMessageChanges(const QStringList &messageIDs,
                                                   const ChunkedList<EmailThreadProjection> &threads)
{
    if (messageIDs.isEmpty() || !hasListImage())
        return;
    const QSet<QString> changed(messageIDs.cbegin(), messageIDs.cend());
    QStringList holding;
    for (const EmailThreadProjection &thread : threads) {
        for (const QString &id : thread.messageIDs) {
            if (changed.contains(id)) {
                holding.append(thread.id);
                break;
            }
        }
    }
    noteListImageChanges(holding);
}

bool EmailSQLiteStore::writeListImage(qint64 revision, qint64 format, const QByteArray &payload)
{
    const QByteArray sealed = m_encryption.seal(payload, listImagePurpose, m_owner, sealedDetail(revision, format));
    std::lock_guard guard(m_lock);
    if (isInTransaction())
        return false;
    awaitSettling();
    return runTransaction(QStringLiteral("BEGIN IMMEDIATE"), false, [&] {
        // A change that came meanwhile makes this image one that would never be read.
        if (stateRevision() != revision)
            return false;
        auto statement = prepare(QStringLiteral("INSERT OR REPLACE INTO list_images(owner, revision, format, payload) "
                                                "VALUES (?, ?, ?, ?)"),
                                 {m_owner});
        statement.bindInt64(2, revision);
        statement.bindInt64(3, format);
        statement.bindBlob(4, sealed);
        statement.stepToDone();
        // Its rows are of this revision: the changes noted before it are in them.
        auto noted = prepare(QStringLiteral("INSERT OR REPLACE INTO list_image_changes_noted(owner, revision) "
                                            "VALUES (?, ?)"),
                             {m_owner});
        noted.bindInt64(2, revision);
        noted.stepToDone();
        execute(QStringLiteral("DELETE FROM list_image_changes WHERE owner = ?"), {m_owner});
        return true;
    });
}

std::optional<qint64> EmailSQLiteStore::cachedSnapshotRevision()
{
    std::lock_guard guard(m_lock);
    if (!m_cached || !m_cachedRevision || isInTransaction())
        return std::nullopt;
    const qint64 revision = runReadTransaction([this] { return stateRevision(); });
    if (*m_cachedRevision != revision)
        return std::nullopt;
    return revision;
}

std::pair<EmailWorkspaceSnapshot, qint64> EmailSQLiteStore::loadSnapshotWithRevision()
{
    std::lock_guard guard(m_lock);
    EmailWorkspaceSnapshot snapshot = loadSnapshot();
    return {std::move(snapshot), runReadTransaction([this] { return stateRevision(); })};
}

} // namespace halvic
