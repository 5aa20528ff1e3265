#include "EmailSenderAvatarService.h"

#include "core/model/StorageError.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace halvic {

EmailSenderAvatarService::EmailSenderAvatarService(QString rootPath)
    : m_rootPath(std::move(rootPath))
{
}

void EmailSenderAvatarService::clear()
{
    const QFileInfo info(m_rootPath);
    if (!info.exists() && !info.isSymLink())
        return;
    // A link in the folder's place is removed itself, never followed.
    const bool removed =
        info.isSymLink() || info.isFile() ? QFile::remove(m_rootPath) : QDir(m_rootPath).removeRecursively();
    if (!removed)
        throw StorageError::generic();
}

} // namespace halvic
