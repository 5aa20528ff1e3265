#include "DesktopFileChooser.h"

#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QObject>
#include <QtCore/QRandomGenerator>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusServiceWatcher>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// The portal's filter: a name and its rules, each a kind (0: a glob pattern) and the pattern.
struct PortalFilterRule
{
    uint kind = 0;
    QString pattern;
};

struct PortalFilter
{
    QString name;
    QList<PortalFilterRule> rules;
};

} // namespace

} // namespace halvic

Q_DECLARE_METATYPE(halvic::PortalFilterRule)
Q_DECLARE_METATYPE(halvic::PortalFilter)
Q_DECLARE_METATYPE(QList<halvic::PortalFilter>)

namespace halvic {

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilterRule &rule)
{
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilterRule &rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilter &filter)
{
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

/// The portal's answer, taken from the request object's Response signal.
class PortalResponse : public QObject
{
    Q_OBJECT
public:
    bool answered = false;
    uint code = 2;
    QVariantMap results;

Q_SIGNALS:
    void received();

public Q_SLOTS:
    void response(uint code, const QVariantMap &results)
    {
        if (answered)
            return;
        answered = true;
        this->code = code;
        this->results = results;
        Q_EMIT received();
    }
};

bool portalRuns(QDBusConnection &bus)
{
    QDBusConnectionInterface *names = bus.interface();
    if (!names)
        return false;
    if (names->isServiceRegistered(DesktopFileChooser::portalService).value())
        return true;
    // The portal is started by the bus on its first call.
    return names->activatableServiceNames().value().contains(DesktopFileChooser::portalService);
}

} // namespace

DesktopFileChooser::Result DesktopFileChooser::saveFile(const SaveRequest &request)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !portalRuns(bus))
        return {};
    qDBusRegisterMetaType<PortalFilterRule>();
    qDBusRegisterMetaType<QList<PortalFilterRule>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilter>>();

    // The request object's path follows from this connection's name and the token, so its answer
    // is listened for before the call: a quick portal may answer before the call returns.
    const QString token = u"halvic"_s + QString::number(QRandomGenerator::global()->generate());
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(u'.', u'_');
    QString requestPath = u"/org/freedesktop/portal/desktop/request/"_s + sender + u'/' + token;
    PortalResponse response;
    const auto listen = [&bus, &response](const QString &path) {
        return bus.connect(portalService, path, u"org.freedesktop.portal.Request"_s, u"Response"_s, &response,
                           SLOT(response(uint, QVariantMap)));
    };
    listen(requestPath);

    QVariantMap options{{u"handle_token"_s, token}, {u"modal"_s, true}};
    if (!request.fileName.isEmpty())
        options.insert(u"current_name"_s, request.fileName);
    if (!request.folder.isEmpty())
        options.insert(u"current_folder"_s, QByteArray(QFile::encodeName(request.folder) + '\0'));
    if (!request.patterns.isEmpty()) {
        PortalFilter filter{request.filterName, {}};
        for (const QString &pattern : request.patterns)
            filter.rules.append({0, pattern});
        options.insert(u"filters"_s, QVariant::fromValue(QList<PortalFilter>{filter}));
        options.insert(u"current_filter"_s, QVariant::fromValue(filter));
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, u"org.freedesktop.portal.FileChooser"_s, u"SaveFile"_s);
    call << request.parentWindow << request.title << options;

    QEventLoop loop;
    // A portal that goes away (it crashed, the session ends) answers nothing: the wait ends then.
    QDBusServiceWatcher gone(portalService, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
    QDBusPendingCallWatcher watcher(bus.asyncCall(call));
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec();
    const QDBusPendingReply<QDBusObjectPath> handle = watcher;
    if (handle.isError())
        return {};
    // A portal older than the token names another path.
    if (const QString path = handle.value().path(); path != requestPath && !response.answered) {
        bus.disconnect(portalService, requestPath, u"org.freedesktop.portal.Request"_s, u"Response"_s, &response,
                       SLOT(response(uint, QVariantMap)));
        requestPath = path;
        listen(requestPath);
    }
    QObject::connect(&response, &PortalResponse::received, &loop, &QEventLoop::quit);
    if (!response.answered)
        loop.exec();
    bus.disconnect(portalService, requestPath, u"org.freedesktop.portal.Request"_s, u"Response"_s, &response,
                   SLOT(response(uint, QVariantMap)));

    const QStringList uris = response.results.value(u"uris"_s).toStringList();
    if (response.code != 0 || uris.isEmpty())
        return {Outcome::cancelled, {}};
    return {Outcome::chosen, QUrl(uris.first())};
}

QString DesktopFileChooser::parentWindowName(quintptr windowId)
{
    return windowId ? u"x11:"_s + QString::number(windowId, 16) : QString();
}

} // namespace halvic

#include "DesktopFileChooser.moc"
