#include <QtCore/QCoreApplication>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

// Linked into every test. Qt's network access (and the web engine's) goes through an
// application proxy, and this one is a trap on loopback that never forwards: a request for any
// host outside this machine stops the test with the host's name, before a name is looked up or
// a byte leaves. Loopback addresses bypass application proxies, so the fake servers answer as
// before.
namespace {

class OutsideTrafficTrap : public QTcpServer
{
public:
    explicit OutsideTrafficTrap(QObject *parent)
        : QTcpServer(parent)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->canReadLine())
                        return;
                    // "CONNECT host:443 HTTP/1.1" or "GET http://host/… HTTP/1.1".
                    const QByteArray line = socket->readLine().trimmed();
                    qFatal("a test reached for a host outside this machine: %s", line.constData());
                });
            }
        });
    }
};

void installOutsideTrafficTrap()
{
    auto *trap = new OutsideTrafficTrap(QCoreApplication::instance());
    if (!trap->listen(QHostAddress::LocalHost, 0))
        qFatal("the network guard of the tests could not listen on loopback");
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QHostAddress(QHostAddress::LocalHost).toString(), trap->serverPort()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installOutsideTrafficTrap)
