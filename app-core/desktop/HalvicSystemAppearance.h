#pragma once

#include <QtCore/QObject>
#include <QtGui/QPalette>

#include <optional>

class QDBusVariant;

namespace halvic {

/// Whether the desktop prefers a dark look. Followed while running: `changed` fires when the
/// user switches the desktop's appearance.
class HalvicSystemAppearance : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~HalvicSystemAppearance() override;

    virtual bool prefersDark() const = 0;

    /// Keeps the application palette the platform gave, once, before a theme replaces it.
    static void rememberDesktopPalette();
    /// That palette; the application's own while none was kept.
    static QPalette desktopPalette();

Q_SIGNALS:
    void changed();
};

/// Reads the freedesktop appearance setting ("color-scheme" of the settings portal) over the
/// session bus. Without a bus, a portal or a stated preference it falls back to the lightness
/// of the application palette, which the platform theme derives from the desktop.
class HalvicPortalAppearance : public HalvicSystemAppearance
{
    Q_OBJECT
public:
    explicit HalvicPortalAppearance(QObject *parent = nullptr);

    bool prefersDark() const override;

    /// Portal values: 1 prefers dark, 2 prefers light, anything else states no preference.
    static std::optional<bool> prefersDarkFromPortalValue(uint value);

private Q_SLOTS:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void apply(std::optional<bool> portalPreference);
    std::optional<bool> m_portalPreference;
};

} // namespace halvic
