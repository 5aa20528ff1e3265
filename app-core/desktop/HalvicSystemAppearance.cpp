#include "HalvicSystemAppearance.h"

#include "app-core/Logging.h"

#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

constexpr auto portalService = "org.freedesktop.portal.Desktop"_L1;
constexpr auto portalPath = "/org/freedesktop/portal/desktop"_L1;
constexpr auto settingsInterface = "org.freedesktop.portal.Settings"_L1;
constexpr auto appearanceGroup = "org.freedesktop.appearance"_L1;
constexpr auto colorSchemeKey = "color-scheme"_L1;

// Read answers a variant that older portals wrap once more.
uint unwrapPortalValue(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.typeId() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toUInt();
}

std::optional<QPalette> &keptDesktopPalette()
{
    static std::optional<QPalette> palette;
    return palette;
}

} // namespace

HalvicSystemAppearance::~HalvicSystemAppearance() = default;

void HalvicSystemAppearance::rememberDesktopPalette()
{
    if (!keptDesktopPalette() && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        keptDesktopPalette() = QGuiApplication::palette();
}

QPalette HalvicSystemAppearance::desktopPalette()
{
    if (keptDesktopPalette())
        return *keptDesktopPalette();
    return QGuiApplication::palette();
}

HalvicPortalAppearance::HalvicPortalAppearance(QObject *parent)
    : HalvicSystemAppearance(parent)
{
    // Connecting to the session bus waits for the bus to answer, and where none runs yet the bus
    // library first starts one for the display (a tenth of a second and more). The theme is set
    // up ahead of the main window, so that wait held the window back: the connection is made on
    // a thread of its own, and the portal is asked once it stands. Its answer was never waited
    // for; until it comes the application palette decides, as without a bus.
    auto connected = std::make_shared<std::atomic_bool>(false);
    QThread *connecting =
        QThread::create([connected] { connected->store(QDBusConnection::sessionBus().isConnected()); });
    connecting->setObjectName(u"HalvicPortalAppearance"_s);
    m_connecting = connecting;
    connect(connecting, &QThread::finished, connecting, &QObject::deleteLater);
    connect(connecting, &QThread::finished, this, [this, connected] {
        if (connected->load())
            readPortal();
        else
            qCDebug(lcAppCore) << "no session bus; the appearance follows the application palette";
    });
    connecting->start();
}

HalvicPortalAppearance::~HalvicPortalAppearance()
{
    // The bus library's connection is not left half made while the process ends.
    if (m_connecting)
        m_connecting->wait();
}

void HalvicPortalAppearance::readPortal()
{
    // Connected already: this returns the connection at once.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(portalService, portalPath, settingsInterface, u"SettingChanged"_s, this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));

    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, u"Read"_s);
    read << QString(appearanceGroup) << QString(colorSchemeKey);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isError()) {
            qCDebug(lcAppCore) << "appearance portal unavailable:" << reply.error().name();
            return;
        }
        apply(prefersDarkFromPortalValue(unwrapPortalValue(QVariant::fromValue(reply.value()))));
    });
}

std::optional<bool> HalvicPortalAppearance::prefersDarkFromPortalValue(uint value)
{
    if (value == 1)
        return true;
    if (value == 2)
        return false;
    return std::nullopt;
}

bool HalvicPortalAppearance::prefersDark() const
{
    if (m_portalPreference)
        return *m_portalPreference;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QPalette palette = desktopPalette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void HalvicPortalAppearance::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group != appearanceGroup || key != colorSchemeKey)
        return;
    apply(prefersDarkFromPortalValue(unwrapPortalValue(value.variant())));
}

void HalvicPortalAppearance::apply(std::optional<bool> portalPreference)
{
    const bool before = prefersDark();
    m_portalPreference = portalPreference;
    if (prefersDark() != before)
        Q_EMIT changed();
}

} // namespace halvic
