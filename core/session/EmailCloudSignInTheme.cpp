/*
 * Maps the application's palette to the colour roles of the sign-in views and offers them to QML
 * through one shared object. A palette change rebuilds the whole role set and passes it to
 * `setColors`, which signals only a real difference. Fallbacks for unset roles are worked out when
 * a getter is read, not stored.
 */
#include "EmailCloudSignInTheme.h"

#include "app-core/theme/HalvicThemeManager.h"

#include <QtQml/QQmlEngine>

using namespace Qt::StringLiterals;

namespace halvic {

// `switchTint` and `secondaryButtonForeground` are not filled here, so they stay unset; the getter
// of the latter then falls back to the foreground.
EmailCloudSignInThemeColors EmailCloudSignInThemeColors::from(const HalvicPaletteColors &palette)
{
    EmailCloudSignInThemeColors colors;
    colors.primary = palette.accent;
    colors.background = palette.raised;
    colors.inputBackground = palette.background;
    colors.danger = palette.danger;
    colors.success = palette.success;
    colors.warning = palette.warning;
    colors.foreground = palette.textPrimary;
    colors.mutedForeground = palette.textSecondary;
    colors.primaryForeground = palette.onAccent;
    colors.inputForeground = palette.textPrimary;
    colors.neutral = palette.neutralInk;
    colors.ring = palette.accent;
    colors.muted = palette.floating;
    colors.secondaryButtonBackground = palette.raised;
    colors.shadow = QColor(Qt::black);
    colors.border = palette.neutralInk;
    // Heavy-bordered themes outline controls in their ink; others keep the derived hairline.
    if (palette.borderWidth >= 2) {
        // With a border width of 1 both roles stay unset and the getters return `derivedBorder()`;
        // with 2 they return the ink.
        colors.buttonBorder = palette.neutralInk;
        colors.inputBorder = palette.neutralInk;
    }
    return colors;
}

EmailCloudSignInTheme::EmailCloudSignInTheme(QObject *parent)
    : QObject(parent)
{
}

EmailCloudSignInTheme &EmailCloudSignInTheme::shared()
{
    static EmailCloudSignInTheme *theme = [] {
        // The theme manager is the parent and so deletes the theme; the static pointer must not be
        // used after that.
        auto *created = new EmailCloudSignInTheme(&HalvicThemeManager::shared());
        created->setColors(EmailCloudSignInThemeColors::from(HalvicThemeManager::shared().palette()));
        QObject::connect(&HalvicThemeManager::shared(), &HalvicThemeManager::paletteChanged, created, [created] {
            created->setColors(EmailCloudSignInThemeColors::from(HalvicThemeManager::shared().palette()));
        });
        return created;
    }();
    return *theme;
}

EmailCloudSignInTheme *EmailCloudSignInTheme::create(QQmlEngine *, QJSEngine *)
{
    EmailCloudSignInTheme *theme = &shared();
    // Without this the QML engine would own the object and delete it on shutdown, while `shared()`
    // still returned the pointer.
    QQmlEngine::setObjectOwnership(theme, QQmlEngine::CppOwnership);
    return theme;
}

void EmailCloudSignInTheme::setColors(const EmailCloudSignInThemeColors &colors)
{
    if (m_colors == colors)
        return;
    m_colors = colors;
    Q_EMIT colorsChanged();
}

QString EmailCloudSignInTheme::fontFamily()
{
    // Named first so an installed copy wins; otherwise fontconfig picks the closest sans-serif.
    return u"Avenir Next"_s;
}

QColor EmailCloudSignInTheme::derivedBorder() const
{
    // The foreground at 18 percent opacity, or black at the same opacity when no foreground is
    // set.
    QColor border = m_colors.foreground.value_or(QColor(Qt::black));
    border.setAlphaF(0.18f);
    return border;
}

QColor EmailCloudSignInTheme::secondaryButtonForeground() const
{
    return m_colors.secondaryButtonForeground.value_or(m_colors.foreground.value_or(QColor()));
}

QColor EmailCloudSignInTheme::buttonBorder() const
{
    return m_colors.buttonBorder.value_or(derivedBorder());
}

QColor EmailCloudSignInTheme::inputBorder() const
{
    return m_colors.inputBorder.value_or(derivedBorder());
}

} // namespace halvic
