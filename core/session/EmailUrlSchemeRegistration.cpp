/*
 * Writes a hidden desktop entry that hands links of one scheme to the application, then asks
 * xdg-mime to make it the default handler. An identical existing entry ends the work early.
 */
#include "EmailUrlSchemeRegistration.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcScheme, "halvic.email.scheme", QtInfoMsg)

namespace halvic::EmailUrlSchemeRegistration {

namespace {

// Escapes twice, quoting first and the entry's string rules second: a dollar sign gains one
// backslash in the loop and ends up with two. A percent sign is doubled because a single one
// starts a field code such as %u.
QString quotedArgument(const QString &argument)
{
    QString escaped;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    // The entry's own escape rules apply on top of the quoting rules.
    escaped.replace(u"\\"_s, u"\\\\"_s);
    escaped.replace(u"%"_s, u"%%"_s);
    return u'"' + escaped + u'"';
}

// A line break in a value would start a new line in the entry and could be read as another key.
QString singleLine(QString value)
{
    value.replace(u'\n', u' ');
    value.replace(u'\r', u' ');
    return value;
}

} // namespace

QString desktopEntry(const QString &executable, const QString &scheme, const QString &name)
{
    return u"[Desktop Entry]\n"
           u"Type=Application\n"
           u"Name="_s
        + singleLine(name)
        + u"\n"
          u"Exec="_s
        + quotedArgument(executable)
        + u" %u\n"
          u"Terminal=false\n"
          u"NoDisplay=true\n"
          u"MimeType=x-scheme-handler/"_s
        + singleLine(scheme) + u";\n"_s;
}

bool ensureRegistered(const QString &applicationsFolder, const QString &desktopId, const QString &executable,
                      const QString &scheme, const QString &name)
{
    // A slash in the id would place the file outside the given folder or in a subfolder.
    if (scheme.isEmpty() || desktopId.isEmpty() || desktopId.contains(u'/'))
        return false;
    const QString path = QDir(applicationsFolder).filePath(desktopId);
    const QByteArray content = desktopEntry(executable, scheme, name).toUtf8();
    QFile existing(path);
    // False means that nothing was written, whether the entry is current or a step failed.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content)
        return false;
    existing.close();
    if (!QDir().mkpath(applicationsFolder))
        return false;
    // Written to a temporary file and moved into place by commit, so a failed write leaves the
    // earlier entry whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        qCWarning(lcScheme, "Cannot write the desktop entry for sign-in callbacks.");
        return false;
    }
    const QString xdgMime = QStandardPaths::findExecutable(u"xdg-mime"_s);
    // Started without waiting, and its outcome does not affect the result; a missing xdg-mime
    // still returns true.
    if (!xdgMime.isEmpty())
        QProcess::startDetached(xdgMime, {u"default"_s, desktopId, u"x-scheme-handler/"_s + scheme});
    return true;
}

} // namespace halvic::EmailUrlSchemeRegistration
