#pragma once

#include "foundation/UserFacingError.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <exception>
#include <optional>

namespace halvic {

/// The text shown to a person for any failure that reaches a view: a user-facing error's own
/// sentence exactly as given (also when empty), otherwise the platform's description of it.
QString emailDisplayMessage(const std::exception &error);
QString emailDisplayMessage(std::exception_ptr error);

/// A blank text counts as no text: leading and trailing Unicode spaces and line breaks are
/// removed, and what is left is returned only when it is not empty.
std::optional<QString> trimmedNonEmpty(const QString &text);

/// The one shared mail workspace whose local state the stores open.
struct EmailSharedWorkspaceFiles
{
    static inline const QString workspaceID = QStringLiteral("personal-inbox-zovo-v1");
};

/// Where the shared workspace's state folder is.
struct EmailSharedStorageLocation
{
    QUrl rootURL;

    bool operator==(const EmailSharedStorageLocation &) const = default;
};

/// A failure of the file system (create, read, write, rename or remove), with the platform's text.
class EmailFileSystemError : public UserFacingError
{
public:
    EmailFileSystemError(QString path, QString reason);
    QString displayMessage() const override { return m_reason; }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    QString m_reason;
};

namespace storage {

/// Creates `path` and every missing folder above it, readable by the owner only, since they
/// hold one person's mail. An existing folder is left as it is.
void createPrivateDirectory(const QString &path);

/// Replaces the file at `path` in one rename, so a reader sees either the old or the new file.
/// The file is readable by the owner only; its folder is created when missing.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

/// Reads the whole file; throws EmailFileSystemError when it is missing or unreadable.
QByteArray readFile(const QString &path);

} // namespace storage

} // namespace halvic
