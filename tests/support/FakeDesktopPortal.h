#pragma once

// The desktop portal played on the test's private session bus: the file chooser (SaveFile,
// OpenFile) and printing (PreparePrint, Print). Each request is recorded as the portal's side
// reads it, the document given to Print read back from its descriptor, and answered as a desktop
// does: the reply names the request object, then that object's Response signal says what the user
// did. Tests link Qt6::DBus to use it.

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QtDBus/QDBusVirtualObject>

#include <fcntl.h>
#include <unistd.h>

namespace halvic::test {

class FakeDesktopPortal : public QDBusVirtualObject
{
public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString fileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
    static inline const QString print = QStringLiteral("org.freedesktop.portal.Print");

    struct Request
    {
        QString method;
        QString parentWindow;
        QString title;
        QVariantMap options;
        /// Print: what the descriptor held, read from its start, and whether it was open for
        /// reading only.
        QByteArray document;
        bool documentReadOnly = false;
    };

    QList<Request> requests;
    /// The Response code by method (0 done, 1 cancelled by the user, 2 ended otherwise); 0 when
    /// not named.
    QHash<QString, uint> answers;
    /// The files a chooser answers with.
    QStringList chosenUris;
    /// What PreparePrint answers with.
    QVariantMap pageSetup;
    QVariantMap printSettings;
    uint printToken = 4242;
    /// Interfaces this portal lacks: their calls are refused, as an older portal or one without
    /// that backend refuses them.
    QStringList missingInterfaces;

    /// Takes the portal's name on `bus`, with this object at its path.
    bool serve(QDBusConnection &bus) { return bus.registerVirtualObject(path, this) && bus.registerService(service); }

    QStringList methods() const
    {
        QStringList named;
        for (const Request &request : requests)
            named.append(request.method);
        return named;
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString interface = message.interface();
        if (interface != fileChooser && interface != print)
            return false;
        if (missingInterfaces.contains(interface)) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                     QStringLiteral("No such interface")));
            return true;
        }
        const QList<QVariant> arguments = message.arguments();
        Request request{message.member(),
                        arguments.value(0).toString(),
                        arguments.value(1).toString(),
                        qdbus_cast<QVariantMap>(arguments.last()),
                        {},
                        false};
        QVariantMap results;
        const uint answer = answers.value(request.method, 0);
        if (request.method == u"PreparePrint") {
            if (answer == 0)
                results = {{QStringLiteral("settings"), printSettings},
                           {QStringLiteral("page-setup"), pageSetup},
                           {QStringLiteral("token"), printToken}};
        } else if (request.method == u"Print") {
            const QDBusUnixFileDescriptor descriptor = arguments.value(2).value<QDBusUnixFileDescriptor>();
            request.documentReadOnly =
                descriptor.isValid() && (::fcntl(descriptor.fileDescriptor(), F_GETFL) & O_ACCMODE) == O_RDONLY;
            request.document = readAll(descriptor);
        } else if (request.method == u"SaveFile" || request.method == u"OpenFile") {
            if (answer == 0)
                results = {{QStringLiteral("uris"), chosenUris}};
        } else {
            return false;
        }
        requests.append(request);
        QString sender = message.service();
        sender.remove(0, 1).replace(u'.', u'_');
        const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/'
            + request.options.value(QStringLiteral("handle_token")).toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        QDBusMessage response = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << answer << results;
        connection.send(response);
        return true;
    }
    QString introspect(const QString &) const override { return {}; }

private:
    static QByteArray readAll(const QDBusUnixFileDescriptor &descriptor)
    {
        if (!descriptor.isValid())
            return {};
        QFile file;
        if (!file.open(::dup(descriptor.fileDescriptor()), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            return {};
        return file.readAll();
    }
};

/// A nested vardict of a recorded request, as the bus handed it over.
inline QVariantMap portalMap(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

} // namespace halvic::test
