#pragma once

#include "foundation/UserFacingError.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace halvic {

/// The text shown to a person for any failure that reaches a view: a user-facing error's own
/// sentence exactly as given (also when empty), otherwise the platform's description of it.
QString emailDisplayMessage(const std::exception &error);
QString emailDisplayMessage(std::exception_ptr error);

/// A blank text counts as no text: leading and trailing Unicode spaces and line breaks are
/// removed, and what is left is returned only when it is not empty.
std::optional<QString> trimmedNonEmpty(const QString &text);
/// The text trimmed as `trimmedNonEmpty` trims it, or an empty text.
QString trimmedOrEmpty(const QString &text);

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

/// Reorders `elements` so that position i holds what position `order[i]` held, moving each
/// element along its cycle of the permutation instead of building a second list: a load of
/// every stored record then never holds two lists of them. `order` must be a permutation of
/// the positions of `elements`; it is used up (left as the identity).
template<typename List, typename Position>
void permuteInPlace(List &elements, std::vector<Position> &order)
{
    for (qsizetype start = 0; start < qsizetype(order.size()); ++start) {
        if (qsizetype(order[size_t(start)]) == start)
            continue;
        auto carried = std::move(elements[start]);
        qsizetype current = start;
        for (;;) {
            const qsizetype source = qsizetype(order[size_t(current)]);
            order[size_t(current)] = Position(current);
            if (source == start) {
                elements[current] = std::move(carried);
                break;
            }
            elements[current] = std::move(elements[source]);
            current = source;
        }
    }
}

} // namespace storage

} // namespace halvic
