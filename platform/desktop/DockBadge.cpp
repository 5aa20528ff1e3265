/*
 * Turns a badge label into a launcher-entry signal on the session bus, tagged with the URI the
 * constructor builds.
 */
#include "DockBadge.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

using namespace Qt::StringLiterals;

namespace halvic {

DockBadge::DockBadge(QString desktopFileName)
    : m_appUri(u"application://"_s + desktopFileName)
{
}

void DockBadge::setBadgeLabel(const std::optional<QString> &label)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bool isCount = false;
    // Text that is not a whole number leaves isCount false and count 0, so "12" shows 12, while
    // "new", "0" or no label sends count-visible as false.
    const qint64 count = label ? label->toLongLong(&isCount) : 0;
    // Launchers match the entry by its application URI; the object path only has to be stable.
    const QString path = u"/com/halvicworks/email/LauncherEntry/"_s
        + QString::fromLatin1(QCryptographicHash::hash(m_appUri.toUtf8(), QCryptographicHash::Md5).toHex());
    // The hex digest keeps the path valid, as D-Bus path elements allow no colon or dot.
    QDBusMessage signal = QDBusMessage::createSignal(path, u"com.canonical.Unity.LauncherEntry"_s, u"Update"_s);
    const QVariantMap properties{{u"count"_s, count}, {u"count-visible"_s, isCount && count > 0}};
    signal << m_appUri << properties;
    bus.send(signal);
}

} // namespace halvic
