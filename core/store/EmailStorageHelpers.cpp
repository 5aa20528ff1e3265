#include "EmailStorageHelpers.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace halvic {

QString emailDisplayMessage(const std::exception &error)
{
    if (const auto *userFacing = dynamic_cast<const UserFacingError *>(&error))
        return userFacing->displayMessage();
    const QString what = QString::fromUtf8(error.what());
    return what.isEmpty() ? QStringLiteral("The operation couldn't be completed.") : what;
}

QString emailDisplayMessage(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("The operation couldn't be completed.");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &caught) {
        return emailDisplayMessage(caught);
    } catch (...) {
        return QStringLiteral("The operation couldn't be completed.");
    }
}

std::optional<QString> trimmedNonEmpty(const QString &text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString trimmedOrEmpty(const QString &text)
{
    return trimmedNonEmpty(text).value_or(QString());
}

EmailFileSystemError::EmailFileSystemError(QString path, QString reason)
    : m_path(std::move(path))
    , m_reason(std::move(reason))
{
}

namespace storage {

namespace {
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

void createPrivateDirectory(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return;
    // Created one level at a time so that every folder this call makes is private, not only the last.
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute)
        createPrivateDirectory(parent);
    const QByteArray native = QFile::encodeName(absolute);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw EmailFileSystemError(absolute, errnoText());
    if (!QFileInfo(absolute).isDir())
        throw EmailFileSystemError(absolute, QStringLiteral("The file \"%1\" is not a folder.").arg(absolute));
}

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    createPrivateDirectory(info.path());
    // QTemporaryFile creates its file with mode 0600 in the target's folder, so the rename stays
    // on one volume and the file is never readable by others, not even for a moment.
    QTemporaryFile temporary(info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        throw EmailFileSystemError(path, temporary.errorString());
    if (temporary.write(bytes) != bytes.size() || !temporary.flush())
        throw EmailFileSystemError(path, temporary.errorString());
    if (::fsync(temporary.handle()) != 0)
        throw EmailFileSystemError(path, errnoText());
    const QByteArray from = QFile::encodeName(temporary.fileName());
    const QByteArray to = QFile::encodeName(info.absoluteFilePath());
    if (std::rename(from.constData(), to.constData()) != 0)
        throw EmailFileSystemError(path, errnoText());
    temporary.setAutoRemove(false);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EmailFileSystemError(path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EmailFileSystemError(path, file.errorString());
    return bytes;
}

} // namespace storage

} // namespace halvic
