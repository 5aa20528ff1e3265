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

std::optional<QByteArray> EmailSQLiteStore::loadListImage(qint64 format, const std::function<void()> &afterRead)
{
    QByteArray sealed;
    qint64 revision = 0;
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
                // An image of another revision or format is not opened at all.
                if (revision != stateRevision() || statement.columnInt64(1) != format)
                    return;
                const auto *data = static_cast<const char *>(sqlite3_column_blob(statement.handle(), 2));
                sealed = QByteArray(data, sqlite3_column_bytes(statement.handle(), 2));
            });
        } catch (const std::exception &) {
            sealed.clear();
        }
    }
    if (afterRead)
        afterRead();
    if (sealed.isEmpty())
        return std::nullopt;
    try {
        return m_encryption.open(sealed, listImagePurpose, m_owner, sealedDetail(revision, format));
    } catch (const std::exception &) {
        // Only speed is lost: the records are read instead.
        qCInfo(lcStore) << "the stored list image could not be opened; the list waits for the records";
        return std::nullopt;
    }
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

} // namespace halvic
