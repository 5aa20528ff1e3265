#include "EmailCallbackUrlRelay.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QStandardPaths>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcRelay, "halvic.email.relay", QtInfoMsg)

namespace halvic {

namespace {

constexpr qsizetype maximumLine = 8192;
constexpr int timeoutMs = 2000;

} // namespace

EmailCallbackUrlRelay::EmailCallbackUrlRelay(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath))
{
}

EmailCallbackUrlRelay::~EmailCallbackUrlRelay() = default;

QString EmailCallbackUrlRelay::defaultSocketPath()
{
    const QString name = u"/halvic-email-"_s + QString::number(::geteuid()) + u".socket"_s;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return runtime + name;
    // Never a shared folder such as /tmp: whoever listens there first would be handed the
    // sign-in callback. The cache folder is the user's own; ours inside it is made private.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return {};
    const QString folder = cache + u"/halvic-email"_s;
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!isPrivateFolder(folder)) {
        qCWarning(lcRelay, "Not using %s for the single-instance socket: it is not a private folder",
                  qPrintable(folder));
        return {};
    }
    return folder + name;
}

bool EmailCallbackUrlRelay::isPrivateFolder(const QString &path)
{
    struct stat info
    {
    };
    // lstat: a link to a folder is refused, whoever owns what it points to.
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

bool EmailCallbackUrlRelay::peerIsThisUser(qintptr descriptor)
{
    struct ucred credentials
    {
    };
    socklen_t length = sizeof credentials;
    return descriptor >= 0 && ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
        && length == sizeof credentials && credentials.uid == ::geteuid();
}

namespace {

bool socketFolderIsPrivate(const QString &socketPath)
{
    return !socketPath.isEmpty() && EmailCallbackUrlRelay::isPrivateFolder(QFileInfo(socketPath).absolutePath());
}

} // namespace

QList<QUrl> EmailCallbackUrlRelay::callbackUrls(const QStringList &arguments, const QString &scheme)
{
    QList<QUrl> urls;
    if (scheme.isEmpty())
        return urls;
    for (const QString &argument : arguments) {
        if (!argument.startsWith(scheme + u':', Qt::CaseInsensitive))
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid())
            urls.append(url);
    }
    return urls;
}

bool EmailCallbackUrlRelay::forwardToRunningInstance(const QList<QUrl> &urls) const
{
    if (!socketFolderIsPrivate(m_socketPath))
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    if (!peerIsThisUser(socket.socketDescriptor())) {
        // Not our instance: it gets nothing, and this start runs on its own.
        qCWarning(lcRelay, "The single-instance socket is held by another user; not handing the callback over");
        socket.abort();
        return false;
    }
    for (const QUrl &url : urls)
        socket.write(url.toEncoded() + '\n');
    socket.flush();
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool EmailCallbackUrlRelay::listen()
{
    if (m_server)
        return true;
    if (!socketFolderIsPrivate(m_socketPath)) {
        qCWarning(lcRelay, "Not listening for sign-in callbacks: %s is not in a private folder",
                  qPrintable(m_socketPath));
        return false;
    }
    auto *server = new QLocalServer(this);
    // Only this user may hand URLs over: the socket is created owner-only.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Listening replaces whatever is at the path, so a running instance is asked first.
    {
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(timeoutMs) && peerIsThisUser(probe.socketDescriptor())) {
            delete server;
            return false;
        }
    }
    // What is left at the path answers nobody (an instance that crashed): take it over.
    QLocalServer::removeServer(m_socketPath);
    if (!server->listen(m_socketPath)) {
        qCWarning(lcRelay, "Cannot listen for sign-in callbacks: %s", qPrintable(server->errorString()));
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            if (!peerIsThisUser(socket->socketDescriptor())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            Q_EMIT activationRequested();
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine(maximumLine).trimmed();
                    const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
                    if (url.isValid() && !url.scheme().isEmpty())
                        Q_EMIT urlReceived(url);
                }
                // A line longer than any callback URL is not one: drop the connection.
                if (socket->bytesAvailable() > maximumLine)
                    socket->abort();
            });
        }
    });
    m_server = server;
    return true;
}

} // namespace halvic
