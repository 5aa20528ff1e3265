/*
 * Keeps downloaded attachments in a private folder of the user, removes them together, and judges
 * whether a file could run as a program. `write` first has the folder created or checked, then
 * puts each file in a fresh subfolder. `removeAll` finds the same folder but does not create it.
 * Failures to create, save or remove are thrown as `EmailDownloadFolderError`.
 */
#include "core/reading/EmailDownloadFolder.h"

#include "core/store/EmailContentStore.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QStandardPaths>
#include <QtCore/QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvic {

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void fail(const QString &what)
{
    throw EmailDownloadFolderError(what.toStdString());
}

QString systemError()
{
    // Reads `errno`, so it must be called before another system call can change it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A directory of ours: made with 0700 when missing; an existing one must be a real directory
// owned by this user, and is narrowed to 0700.
void ensurePrivateDirectory(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is accepted here only because the checks below then decide whether it may
    // be used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        fail(QStringLiteral("The download folder could not be created: ") + systemError());
    struct stat info
    {
    };
    // `lstat` describes the entry itself, so a symlink fails the directory test even when it
    // points to a directory.
    if (::lstat(native.constData(), &info) != 0)
        fail(QStringLiteral("The download folder could not be checked: ") + systemError());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        fail(QStringLiteral("The download folder is not a private folder of this user."));
    // Runs only after ownership is confirmed. It also restores owner bits that the umask may have
    // taken from a new directory.
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        fail(QStringLiteral("The download folder could not be made private: ") + systemError());
}

} // namespace

EmailDownloadFolder::EmailDownloadFolder(QString name, QString base)
    : m_name(std::move(name))
    , m_base(std::move(base))
{
}

// Takes the given base, else the runtime location, else the generic cache location. `removeAll`
// repeats this order and must stay in step with it, or it would look for the downloads in another
// place.
QString EmailDownloadFolder::ensuredPath() const
{
    QString base = m_base;
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        fail(QStringLiteral("No folder for downloads is available."));
    // Creates missing parents with ordinary permissions; only the named folder inside the base is
    // made private.
    if (!QDir().mkpath(base))
        fail(QStringLiteral("The download folder could not be created."));
    const QString path = QDir(base).filePath(m_name);
    ensurePrivateDirectory(path);
    return path;
}

QString EmailDownloadFolder::cleanedFileName(const QString &fileName)
{
    // A blank name is settled before the cleaning step, and a name that cleaning empties gets the
    // same fallback, so the result is never empty.
    if (fileName.trimmed().isEmpty())
        return QStringLiteral("attachment");
    const QString cleaned = EmailContentStore::safeDownloadName(fileName);
    return cleaned.isEmpty() ? QStringLiteral("attachment") : cleaned;
}

QString EmailDownloadFolder::write(const QByteArray &data, const QString &fileName) const
{
    // A new random subfolder for each download lets two attachments with the same name coexist and
    // keep their names.
    const QString folder = QDir(ensuredPath()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QByteArray nativeFolder = QFile::encodeName(folder);
    if (::mkdir(nativeFolder.constData(), 0700) != 0)
        fail(QStringLiteral("The download could not be saved: ") + systemError());
    const QString path = QDir(folder).filePath(cleanedFileName(fileName));
    const QByteArray native = QFile::encodeName(path);
    // `O_EXCL` refuses a path that already exists, `O_NOFOLLOW` refuses a symlink as the last
    // component, and `O_CLOEXEC` keeps the descriptor out of started programs. Mode 0600 gives no
    // execute permission.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(QStringLiteral("The download could not be saved: ") + systemError());
    qsizetype written = 0;
    // `write` may take only part of the data, so the loop continues from the count so far: if 4096
    // of 10000 bytes are taken, the next call offers 5904. Empty data skips the loop and leaves an
    // empty file.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        // A signal interrupted the call before anything was written, so the same range is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The message is saved first because `close` and `unlink` can overwrite `errno`.
            const QString error = systemError();
            ::close(fd);
            ::unlink(native.constData());
            fail(QStringLiteral("The download could not be saved: ") + error);
        }
        written += n;
    }
    if (::close(fd) != 0) {
        ::unlink(native.constData());
        fail(QStringLiteral("The download could not be saved: ") + systemError());
    }
    return path;
}

void EmailDownloadFolder::removeAll() const
{
    // The base is worked out here instead of through `ensuredPath`, which would create the folder
    // just to delete it.
    QString base = m_base;
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        return;
    // A folder that does not exist passes both checks below, so repeated calls succeed quietly.
    const QString path = QDir(base).filePath(m_name);
    const QFileInfo info(path);
    // A symlink planted in our place is removed itself, never followed.
    // A folder left behind keeps the previous owner's mail readable: the sign-out must hear of it.
    if (info.isSymLink()) {
        if (!QFile::remove(path))
            throw EmailDownloadFolderError("The downloaded attachments could not be removed.");
        return;
    }
    if (info.isDir() && !QDir(path).removeRecursively())
        throw EmailDownloadFolderError("The downloaded attachments could not be removed.");
}

// Any one sign is enough: the name's suffix, the execute permission, the declared content type or
// the detected type. The cheap checks run before the MIME database is consulted.
bool EmailDownloadFolder::mayRunPrograms(const QString &path, const QString &contentType)
{
    static const QStringList extensions{u"desktop"_s,  u"sh"_s,  u"bash"_s,       u"zsh"_s,  u"csh"_s, u"ksh"_s,
                                        u"appimage"_s, u"run"_s, u"bin"_s,        u"exe"_s,  u"msi"_s, u"bat"_s,
                                        u"cmd"_s,      u"com"_s, u"jar"_s,        u"py"_s,   u"pl"_s,  u"rb"_s,
                                        u"deb"_s,      u"rpm"_s, u"flatpakref"_s, u"snap"_s, u"elf"_s, u"so"_s};
    const QFileInfo info(path);
    // `suffix` is the part after the last dot, so "invoice.pdf.sh" is judged as "sh".
    if (extensions.contains(info.suffix().toLower()))
        return true;
    if (info.exists() && info.isExecutable())
        return true;
    static const QStringList programTypes{u"application/x-executable"_s,
                                          u"application/x-sharedlib"_s,
                                          u"application/x-shellscript"_s,
                                          u"application/x-desktop"_s,
                                          u"application/x-ms-dos-executable"_s,
                                          u"application/vnd.appimage"_s,
                                          u"application/x-msi"_s,
                                          u"application/x-elf"_s,
                                          u"application/x-pie-executable"_s,
                                          u"application/java-archive"_s,
                                          u"application/vnd.debian.binary-package"_s,
                                          u"application/x-rpm"_s};
    const QMimeDatabase mimes;
    const auto isProgram = [&](const QMimeType &type) {
        if (!type.isValid())
            return false;
        // `inherits` also matches subtypes, so a type derived from a listed one counts without
        // being named.
        for (const QString &program : programTypes)
            if (type.inherits(program))
                return true;
        return false;
    };
    // Parameters are cut off before the lookup: "Text/Plain; charset=utf-8" becomes "text/plain".
    // A type the database does not know is invalid and counts as no program, leaving the decision
    // to the file itself.
    return isProgram(mimes.mimeTypeForName(contentType.section(u';', 0, 0).trimmed().toLower()))
        || isProgram(mimes.mimeTypeForFile(
            info, info.exists() ? QMimeDatabase::MatchDefault : QMimeDatabase::MatchExtension));
}

} // namespace halvic
