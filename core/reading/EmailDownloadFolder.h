#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <stdexcept>

// Where attachments are written before they are opened: a folder of this user's own (under the
// runtime folder, else the cache folder), 0700, owned by the user and never a symlink. Each
// download gets a fresh subfolder and a file created exclusively with mode 0600, so no other
// user can read it, swap it, or make it executable, and two attachments of one name never
// overwrite each other. The folder is removed at sign-out.

namespace halvic {

class EmailDownloadFolderError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    QString displayMessage() const { return QString::fromUtf8(what()); }
};

class EmailDownloadFolder
{
public:
    /// `name` is the folder's own name ("halvic-email-attachments"); `base` overrides where it
    /// lives (tests), else the runtime folder, else the cache folder.
    explicit EmailDownloadFolder(QString name, QString base = {});

    /// The folder, created or checked: a directory of this user's, not a symlink, mode 0700.
    /// Throws when an existing path fails the check or cannot be made.
    QString ensuredPath() const;

    /// Writes `data` as a new file named after the attachment (cleaned; "attachment" when
    /// nothing is left) in a fresh subfolder; returns its path.
    QString write(const QByteArray &data, const QString &fileName) const;

    /// Removes the folder and everything in it; a missing folder is fine. Throws when it stays.
    void removeAll() const;

    /// The cleaned file name a download of `fileName` gets.
    static QString cleanedFileName(const QString &fileName);

    /// Whether opening the file could run a program: launchers, scripts, executables, installers,
    /// or a file with an executable bit. The user is asked before such a file is opened.
    static bool mayRunPrograms(const QString &path, const QString &contentType);

private:
    QString m_name;
    QString m_base;
};

} // namespace halvic
