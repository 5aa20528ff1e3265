/*
 * Decides whether the desktop looks dark, from the settings portal's stated preference or, without
 * one, from the lightness of a palette. The constructor subscribes to changes and then asks for
 * the current value without blocking; both paths unwrap the value, map it to an optional and end
 * in apply(). The palette is shared by the whole process, so it has to be kept once the
 * application object exists and before a theme replaces it.
 */
#include "HalvicSystemAppearance.h"

#include "app-core/Logging.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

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
    // A doubly wrapped 1 takes two rounds to reach the number, a singly wrapped one takes one, and
    // a bare number passes straight through. What is no number becomes 0 below, which states no
    // preference.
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
    // Only the first call with a GUI application keeps anything; a later one would store the
    // theme's colours as the desktop's.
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
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCDebug(lcAppCore) << "no session bus; the appearance follows the application palette";
        return;
    }
    // Subscribed before the read is sent, so a switch made while the reply is under way still
    // arrives.
    bus.connect(portalService, portalPath, settingsInterface, u"SettingChanged"_s, this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));

    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, u"Read"_s);
    read << QString(appearanceGroup) << QString(colorSchemeKey);
    // As a child of this object the watcher goes with it, so a late reply never reaches a
    // destroyed receiver.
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
    // Window lightness 40 under text lightness 220 means dark; equal values count as light.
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
    // Compares the resulting answers, not the stored values: moving from no preference on a dark
    // palette to a stated 1 stays true and emits nothing.
    const bool before = prefersDark();
    m_portalPreference = portalPreference;
    if (prefersDark() != before)
        Q_EMIT changed();
}

} // namespace halvic
