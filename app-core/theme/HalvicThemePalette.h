#pragma once

#include "foundation/RawEnum.h"

#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtGui/QColor>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace halvic {

enum class HalvicColorScheme { light, dark };

/// The seven themes the user can pick; each names a palette and, except `system`, forces the
/// light or the dark appearance.
enum class HalvicThemeSelection { system, light, dark, paper, forest, highContrast, aurora };

QString toRaw(HalvicThemeSelection selection);
template<>
std::optional<HalvicThemeSelection> fromRaw<HalvicThemeSelection>(const QString &raw);

namespace HalvicThemeSelections {
QList<HalvicThemeSelection> allCases();
QString displayName(HalvicThemeSelection selection);
std::optional<HalvicColorScheme> colorSchemeOverride(HalvicThemeSelection selection);
/// The user-defaults key under which the manager keeps the raw value.
QString storageKey();
} // namespace HalvicThemeSelections

/// A fully opaque sRGB colour from RRGGBB; the top byte carries no alpha and is ignored.
QColor halvicHex(quint32 rgb);

/// A colour with a light and a dark value; fixed colours carry the same value twice.
struct HalvicDynamicColor
{
    quint32 light = 0;
    quint32 dark = 0;

    QColor resolve(HalvicColorScheme scheme) const
    {
        return halvicHex(scheme == HalvicColorScheme::dark ? dark : light);
    }
    bool operator==(const HalvicDynamicColor &) const = default;
};

inline HalvicDynamicColor halvicDynamic(quint32 light, quint32 dark)
{
    return {light, dark};
}
inline HalvicDynamicColor halvicFixed(quint32 rgb)
{
    return {rgb, rgb};
}

/// One theme's colours, resolved for an appearance: what views bind to.
struct HalvicPaletteColors
{
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor raised MEMBER raised CONSTANT)
    Q_PROPERTY(QColor floating MEMBER floating CONSTANT)
    Q_PROPERTY(QColor border MEMBER border CONSTANT)
    Q_PROPERTY(QColor borderStrong MEMBER borderStrong CONSTANT)
    Q_PROPERTY(double borderWidth MEMBER borderWidth CONSTANT)
    Q_PROPERTY(QColor headerSurface MEMBER headerSurface CONSTANT)
    Q_PROPERTY(QColor headerBorder MEMBER headerBorder CONSTANT)
    Q_PROPERTY(QColor textPrimary MEMBER textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary MEMBER textSecondary CONSTANT)
    Q_PROPERTY(QColor textTertiary MEMBER textTertiary CONSTANT)
    Q_PROPERTY(QColor accent MEMBER accent CONSTANT)
    Q_PROPERTY(QColor onAccent MEMBER onAccent CONSTANT)
    Q_PROPERTY(QColor success MEMBER success CONSTANT)
    Q_PROPERTY(QColor warning MEMBER warning CONSTANT)
    Q_PROPERTY(QColor danger MEMBER danger CONSTANT)
    Q_PROPERTY(double shadowOpacity MEMBER shadowOpacity CONSTANT)
    Q_PROPERTY(QColor neutralInk MEMBER neutralInk CONSTANT)

public:
    QColor background, raised, floating, border, borderStrong;
    double borderWidth = 1;
    QColor headerSurface, headerBorder, textPrimary, textSecondary, textTertiary;
    QColor accent, onAccent, success, warning, danger;
    double shadowOpacity = 0;
    QColor neutralInk;

    bool operator==(const HalvicPaletteColors &) const = default;
};

/// One of the five palettes of the family. Only `galleryWhite` follows the appearance.
struct HalvicThemePalette
{
    HalvicDynamicColor background, raised, floating, border, borderStrong;
    double borderWidth = 1;
    HalvicDynamicColor headerSurface, headerBorder, textPrimary, textSecondary, textTertiary;
    HalvicDynamicColor accent, onAccent, success, warning, danger;
    double shadowOpacity = 0;
    HalvicDynamicColor neutralInk;

    static const HalvicThemePalette &galleryWhite();
    static const HalvicThemePalette &paper();
    static const HalvicThemePalette &forest();
    static const HalvicThemePalette &highContrast();
    static const HalvicThemePalette &aurora();
    static const HalvicThemePalette &resolve(HalvicThemeSelection selection);

    HalvicPaletteColors colors(HalvicColorScheme scheme) const;
    bool operator==(const HalvicThemePalette &) const = default;
};

} // namespace halvic

Q_DECLARE_METATYPE(halvic::HalvicPaletteColors)
