#include "EmailCallbackUrlRelay.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QStandardPaths>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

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
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + u"/halvic-email-"_s + QString::number(::getuid()) + u".socket"_s;
}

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
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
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
    auto *server = new QLocalServer(this);
    // Only this user may hand URLs over: the socket is created owner-only.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Listening replaces whatever is at the path, so a running instance is asked first.
    {
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(timeoutMs)) {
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
