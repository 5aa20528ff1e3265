#pragma once

#include <QtCore/QString>

namespace halvic {

/// The owner's avatar folder ("sender-avatars" under the content root). Nothing downloads avatars
/// yet, so rows show initials; the folder is still removed with the rest of a signed-out owner's
/// local data.
class EmailSenderAvatarService
{
public:
    explicit EmailSenderAvatarService(QString rootPath);

    const QString &rootPath() const { return m_rootPath; }
    /// Removes the folder when it exists; throws StorageError when it cannot be removed.
    void clear();

private:
    QString m_rootPath;
};

} // namespace halvic
