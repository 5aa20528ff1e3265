#pragma once

#include "app-core/theme/HalvicThemePalette.h"

#include <QtCore/QObject>
#include <QtGui/QColor>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace halvic {

/// The colour roles of the sign-in views. A role left unset takes the views' own derivation.
struct EmailCloudSignInThemeColors
{
    std::optional<QColor> primary;
    std::optional<QColor> switchTint;
    std::optional<QColor> background;
    std::optional<QColor> inputBackground;
    std::optional<QColor> danger;
    std::optional<QColor> success;
    std::optional<QColor> warning;
    std::optional<QColor> foreground;
    std::optional<QColor> mutedForeground;
    std::optional<QColor> primaryForeground;
    std::optional<QColor> inputForeground;
    std::optional<QColor> neutral;
    std::optional<QColor> ring;
    std::optional<QColor> muted;
    std::optional<QColor> secondaryButtonBackground;
    std::optional<QColor> secondaryButtonForeground;
    std::optional<QColor> shadow;
    std::optional<QColor> border;
    std::optional<QColor> buttonBorder;
    std::optional<QColor> inputBorder;

    bool operator==(const EmailCloudSignInThemeColors &) const = default;

    /// The roles filled from a theme's palette.
    static EmailCloudSignInThemeColors from(const HalvicPaletteColors &palette);
};

/// The one theme of the sign-in views: colours from the current palette, a font family and a
/// corner radius. Follows every theme change, so views on screen and the next sheet both match.
class EmailCloudSignInTheme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor primary READ primary NOTIFY colorsChanged)
    Q_PROPERTY(QColor background READ background NOTIFY colorsChanged)
    Q_PROPERTY(QColor inputBackground READ inputBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY colorsChanged)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY colorsChanged)
    Q_PROPERTY(QColor mutedForeground READ mutedForeground NOTIFY colorsChanged)
    Q_PROPERTY(QColor primaryForeground READ primaryForeground NOTIFY colorsChanged)
    Q_PROPERTY(QColor inputForeground READ inputForeground NOTIFY colorsChanged)
    Q_PROPERTY(QColor ring READ ring NOTIFY colorsChanged)
    Q_PROPERTY(QColor muted READ muted NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondaryButtonBackground READ secondaryButtonBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondaryButtonForeground READ secondaryButtonForeground NOTIFY colorsChanged)
    Q_PROPERTY(QColor buttonBorder READ buttonBorder NOTIFY colorsChanged)
    Q_PROPERTY(QColor inputBorder READ inputBorder NOTIFY colorsChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(double cornerRadius READ cornerRadius CONSTANT)

public:
    // No default constructor: a QML singleton type that has one is made by the engine with it,
    // and create() below is never called, so the views would read a theme without colours.
    explicit EmailCloudSignInTheme(QObject *parent);

    /// The process-wide theme, made on first use from the theme manager's palette.
    static EmailCloudSignInTheme &shared();
    static EmailCloudSignInTheme *create(QQmlEngine *, QJSEngine *);

    const EmailCloudSignInThemeColors &colors() const { return m_colors; }
    void setColors(const EmailCloudSignInThemeColors &colors);

    QColor primary() const { return m_colors.primary.value_or(QColor()); }
    QColor background() const { return m_colors.background.value_or(QColor()); }
    QColor inputBackground() const { return m_colors.inputBackground.value_or(QColor()); }
    QColor danger() const { return m_colors.danger.value_or(QColor()); }
    QColor foreground() const { return m_colors.foreground.value_or(QColor()); }
    QColor mutedForeground() const { return m_colors.mutedForeground.value_or(QColor()); }
    QColor primaryForeground() const { return m_colors.primaryForeground.value_or(QColor()); }
    QColor inputForeground() const { return m_colors.inputForeground.value_or(QColor()); }
    QColor ring() const { return m_colors.ring.value_or(QColor()); }
    QColor muted() const { return m_colors.muted.value_or(QColor()); }
    QColor secondaryButtonBackground() const { return m_colors.secondaryButtonBackground.value_or(QColor()); }
    /// Unset roles are derived as the views derive them: the foreground, and a faint border.
    QColor secondaryButtonForeground() const;
    QColor buttonBorder() const;
    QColor inputBorder() const;
    static QString fontFamily();
    static double cornerRadius() { return 8; }

Q_SIGNALS:
    void colorsChanged();

private:
    QColor derivedBorder() const;

    EmailCloudSignInThemeColors m_colors;
};

} // namespace halvic
