// The desktop's appearance read from the settings portal over the session bus: made without
// waiting for the bus, it answers from the palette at once and follows the portal once the bus
// has answered.
//
// The process's session bus is its own dbus-daemon, reached through a relay that lets a new
// connection through only after a while: a bus that is slow to answer, as one the bus library
// has to start first.
#include "app-core/desktop/HalvicSystemAppearance.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusVariant>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

constexpr int relayDelayMs = 1500;

/// The settings portal's one method the appearance reads, with the value the test sets.
class FakeSettingsPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint colorScheme = 1;

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        if (group == u"org.freedesktop.appearance"_s && key == u"color-scheme"_s)
            return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(0u)));
    }
};

/// Passes each connection to `target` (a socket path) once `delayMs` have passed. It runs on a
/// thread of its own, so that a caller that waits for the bus on the GUI thread waits for it.
class SlowRelay : public QObject
{
public:
    SlowRelay(QString target, int delayMs)
        : m_target(std::move(target))
        , m_delayMs(delayMs)
    {
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *client = m_server.nextPendingConnection()) {
                QTimer::singleShot(m_delayMs, client, [this, client] { relay(client); });
            }
        });
    }
    bool listen(const QString &path) { return m_server.listen(path); }

private:
    void relay(QLocalSocket *client)
    {
        auto *bus = new QLocalSocket(client);
        const auto pass = [](QLocalSocket *from, QLocalSocket *to) {
            // What comes before the other side is connected waits in the socket.
            connect(from, &QLocalSocket::readyRead, to, [from, to] {
                if (to->state() == QLocalSocket::ConnectedState)
                    to->write(from->readAll());
            });
            connect(from, &QLocalSocket::disconnected, to, [to] { to->disconnectFromServer(); });
        };
        pass(client, bus);
        pass(bus, client);
        connect(bus, &QLocalSocket::connected, client, [client, bus] { bus->write(client->readAll()); });
        bus->connectToServer(m_target);
    }

    QLocalServer m_server{this};
    QString m_target;
    int m_delayMs;
};

} // namespace

class TstHalvicPortalAppearance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void followsThePortalWithoutWaitingForTheBus();

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QThread m_relayThread;
    SlowRelay *m_relay = nullptr;
    FakeSettingsPortal m_portal;
};

void TstHalvicPortalAppearance::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString busPath = m_dir.filePath(u"bus"_s);
    m_daemon.setProgram(u"dbus-daemon"_s);
    m_daemon.setArguments({u"--session"_s, u"--nofork"_s, u"--nopidfile"_s, u"--address=unix:path="_s + busPath,
                           u"--print-address=1"_s});
    m_daemon.start();
    QVERIFY2(m_daemon.waitForStarted(10000), "dbus-daemon did not start");
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 10000);
    const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();

    // The portal, on a connection of its own straight to the daemon.
    QDBusConnection portalBus = QDBusConnection::connectToBus(address, u"portal"_s);
    QVERIFY2(portalBus.isConnected(), qPrintable(portalBus.lastError().message()));
    QVERIFY(portalBus.registerObject(u"/org/freedesktop/portal/desktop"_s, &m_portal, QDBusConnection::ExportAllSlots));
    QVERIFY(portalBus.registerService(u"org.freedesktop.portal.Desktop"_s));

    // The application's session bus is the relay's.
    const QString relayPath = m_dir.filePath(u"relay"_s);
    m_relay = new SlowRelay(busPath, relayDelayMs);
    m_relay->moveToThread(&m_relayThread);
    connect(&m_relayThread, &QThread::finished, m_relay, &QObject::deleteLater);
    m_relayThread.start();
    bool listening = false;
    QMetaObject::invokeMethod(
        m_relay, [&] { listening = m_relay->listen(relayPath); }, Qt::BlockingQueuedConnection);
    QVERIFY(listening);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + relayPath.toUtf8());
}

void TstHalvicPortalAppearance::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(u"portal"_s);
    m_relayThread.quit();
    m_relayThread.wait();
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}

void TstHalvicPortalAppearance::followsThePortalWithoutWaitingForTheBus()
{
    // The palette of the offscreen platform is a light one; the portal prefers dark.
    QElapsedTimer made;
    made.start();
    HalvicPortalAppearance appearance;
    QVERIFY2(made.elapsed() < relayDelayMs / 2, qPrintable(u"made in %1 ms"_s.arg(made.elapsed())));
    QVERIFY(!appearance.prefersDark());

    QSignalSpy changed(&appearance, &HalvicSystemAppearance::changed);
    QTRY_VERIFY_WITH_TIMEOUT(appearance.prefersDark(), 20000);
    QCOMPARE(changed.count(), 1);
    QVERIFY(made.elapsed() >= relayDelayMs);
}

QTEST_MAIN(TstHalvicPortalAppearance)
#include "tst_HalvicPortalAppearance.moc"
