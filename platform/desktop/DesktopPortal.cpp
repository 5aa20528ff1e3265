#include "DesktopPortal.h"

#include "concurrency/SignalLatch.h"

#include <QtCore/QObject>
#include <QtCore/QRandomGenerator>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusServiceWatcher>
// Reached through Qt's common include folder: the platform layer links QtGui only where the
// process has it, and asks it nothing but the focused window.
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <qcoro/qcorotask.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString requestInterface = u"org.freedesktop.portal.Request"_s;

/// One request in flight: the call, then the request object's Response signal. `ended` comes
/// once, with the answer, a refused call or the portal gone.
class PortalRequest : public QObject
{
    Q_OBJECT
public:
    explicit PortalRequest(QDBusConnection bus)
        : m_bus(std::move(bus))
        , m_gone(DesktopPortal::service, m_bus, QDBusServiceWatcher::WatchForUnregistration)
    {
        // A portal that goes away (it crashed, the session ends) answers nothing.
        connect(&m_gone, &QDBusServiceWatcher::serviceUnregistered, this, [this] { end(); });
    }

    ~PortalRequest() override { stopListening(); }

    /// Listens at the path the portal will name before the call goes out: a quick portal may
    /// answer before the call's own reply arrives.
    void start(QDBusMessage call, const QString &expectedPath)
    {
        listen(expectedPath);
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> handle = *finished;
            if (handle.isError()) {
                end();
                return;
            }
            // A portal older than the token names another path.
            if (const QString named = handle.value().path(); named != m_path && !answered) {
                stopListening();
                listen(named);
            }
        });
    }

    bool answered = false;
    uint code = 2;
    QVariantMap results;

Q_SIGNALS:
    void ended();

public Q_SLOTS:
    void response(uint responseCode, const QVariantMap &responseResults)
    {
        if (answered || m_ended)
            return;
        answered = true;
        code = responseCode;
        results = responseResults;
        end();
    }

private:
    void listen(const QString &requestPath)
    {
        m_path = requestPath;
        m_bus.connect(DesktopPortal::service, m_path, requestInterface, u"Response"_s, this,
                      SLOT(response(uint, QVariantMap)));
    }

    void stopListening()
    {
        if (m_path.isEmpty())
            return;
        m_bus.disconnect(DesktopPortal::service, m_path, requestInterface, u"Response"_s, this,
                         SLOT(response(uint, QVariantMap)));
        m_path.clear();
    }

    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        Q_EMIT ended();
    }

    QDBusConnection m_bus;
    QDBusServiceWatcher m_gone;
    QString m_path;
    bool m_ended = false;
};

} // namespace

bool DesktopPortal::runs()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface *names = bus.interface();
    if (!names)
        return false;
    if (names->isServiceRegistered(service).value())
        return true;
    // The portal is started by the bus on its first call.
    return names->activatableServiceNames().value().contains(service);
}

QCoro::Task<DesktopPortal::Answer> DesktopPortal::request(QString interface, QString method, QList<QVariant> arguments,
                                                          QVariantMap options)
{
    if (!runs())
        co_return Answer{};
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The request object's path follows from this connection's name and the token.
    const QString token = u"halvic"_s + QString::number(QRandomGenerator::global()->generate());
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(u'.', u'_');
    const QString requestPath = u"/org/freedesktop/portal/desktop/request/"_s + sender + u'/' + token;
    options.insert(u"handle_token"_s, token);
    arguments.append(options);
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);

    auto pending = std::make_unique<PortalRequest>(bus);
    // The wait is set before the call goes out, so that an answer in the same turn is not missed.
    SignalLatch::Awaiter ended(
        SignalLatch::wait(pending.get(), pending.get(), &PortalRequest::ended, std::chrono::milliseconds(-1)));
    pending->start(call, requestPath);
    const bool settled = co_await ended;
    if (!settled || !pending->answered)
        co_return Answer{};
    Answer answer;
    answer.outcome = pending->code == 0 ? Outcome::answered : Outcome::ended;
    if (pending->code == 1)
        answer.outcome = Outcome::cancelled;
    answer.results = pending->results;
    co_return answer;
}

QString DesktopPortal::focusedParentWindow()
{
    // Only X11 windows are named by their id; a Wayland window would need an exported handle.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()) || QGuiApplication::platformName() != u"xcb")
        return {};
    const QWindow *focused = QGuiApplication::focusWindow();
    return focused ? u"x11:"_s + QString::number(focused->winId(), 16) : QString();
}

} // namespace halvic

#include "DesktopPortal.moc"
