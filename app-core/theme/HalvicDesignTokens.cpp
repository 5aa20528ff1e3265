/*
 * Supplies the design values that views use and derives the theme-dependent ones from the current
 * palette. The static rules take a palette and compute from it alone, while the instance getters
 * fetch the manager's palette and pass it to those rules. Colour groups are rebuilt on each read,
 * and the manager's paletteChanged is forwarded so bindings read them again. Type, spacing, radii
 * and brand colours do not depend on the palette and are constant properties.
 */
#include "HalvicDesignTokens.h"

#include "HalvicThemeManager.h"
#include "foundation/RawCase.h"

#include <QtGui/QFontDatabase>
#include <QtQml/QQmlEngine>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace halvic {

namespace HalvicDesignColor {
// The components run from 0 to 1, so this is about 24, 84, 205 on the 0 to 255 scale. The local
// static is built on the first call, which avoids any dependence on initialisation order between
// source files; the other colours work the same way.
QColor blue500()
{
    static const QColor c = QColor::fromRgbF(0.094f, 0.329f, 0.804f);
    return c;
}
QColor blue600()
{
    static const QColor c = QColor::fromRgbF(0.063f, 0.243f, 0.631f);
    return c;
}
QColor green600()
{
    static const QColor c = QColor::fromRgbF(0.075f, 0.604f, 0.455f);
    return c;
}
QColor green700()
{
    static const QColor c = QColor::fromRgbF(0.047f, 0.451f, 0.345f);
    return c;
}
QColor amber500()
{
    static const QColor c = QColor::fromRgbF(0.824f, 0.486f, 0.051f);
    return c;
}
QColor slate700()
{
    static const QColor c = QColor::fromRgbF(0.196f, 0.251f, 0.329f);
    return c;
}
QColor gray50()
{
    static const QColor c = QColor::fromRgbF(0.973f, 0.976f, 0.984f);
    return c;
}
QColor gray100()
{
    static const QColor c = QColor::fromRgbF(0.929f, 0.949f, 0.969f);
    return c;
}
QColor gray200()
{
    static const QColor c = QColor::fromRgbF(0.886f, 0.914f, 0.941f);
    return c;
}
QColor gray800()
{
    static const QColor c = QColor::fromRgbF(0.122f, 0.161f, 0.216f);
    return c;
}
QColor gray900()
{
    static const QColor c = QColor::fromRgbF(0.059f, 0.086f, 0.122f);
    return c;
}
// Follows blue500, so changing that colour changes the logo too; logoGreen is tied to green600 in
// the same way.
QColor logoBlue()
{
    static const QColor c = blue500();
    return c;
}
QColor logoGreen()
{
    static const QColor c = green600();
    return c;
}
} // namespace HalvicDesignColor

namespace HalvicFont {

// The size is set in pixels, not points, and rounded to a whole number: 12.5 becomes 13. Qt
// accepts only pixel sizes above zero, so size must be at least 0.5.
QFont system(double size, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

QFont wordmark(double size)
{
    // Named first so an installed copy wins; otherwise fontconfig substitutes the closest
    // sans-serif the system has.
    QFont font(u"Trebuchet MS"_s);
    // The hint matters only when the named family is not installed; it steers the substitute
    // towards a sans-serif face.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(qRound(size));
    font.setWeight(QFont::ExtraBold);
    return font;
}

// Built once, on the first call, and then reused. Asking for the system font needs a running
// QGuiApplication, so this must not be called before one exists.
QFont sectionLabel()
{
    static const QFont font = system(13, QFont::ExtraBold);
    return font;
}

QFont button()
{
    static const QFont font = system(13, QFont::Bold);
    return font;
}

} // namespace HalvicFont

QString toRaw(HalvicDensity density)
{
    // Without a default label the compiler can warn when a new density is not handled. Reaching
    // the end with a value outside the enum is undefined behaviour.
    switch (density) {
    case HalvicDensity::compact: return u"compact"_s;
    case HalvicDensity::comfortable: return u"comfortable"_s;
    case HalvicDensity::spacious: return u"spacious"_s;
    }
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<HalvicDensity> fromRaw<HalvicDensity>(const QString &raw)
{
    // Only the listed values can be found, so a new density has to be added here as well as in
    // toRaw and metrics.
    return rawCase(raw, {HalvicDensity::compact, HalvicDensity::comfortable, HalvicDensity::spacious});
}

// The numbers are vertical padding, horizontal padding and row spacing. Each step up adds 4, 4 and
// 2, so compact 4, 8, 2 becomes comfortable 8, 12, 4.
HalvicDensityMetrics metrics(HalvicDensity density)
{
    switch (density) {
    case HalvicDensity::compact: return {4, 8, 2};
    case HalvicDensity::comfortable: return {8, 12, 4};
    case HalvicDensity::spacious: return {12, 16, 6};
    }
    Q_UNREACHABLE();
    return {};
}

namespace {

// Works on its own copy and replaces the alpha instead of scaling it; a caller that wants to keep
// existing transparency must multiply first, as commandFillColor does.
QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(opacity));
    return colour;
}

QVariantMap shadowMap(const HalvicShadowStyle &style)
{
    return {{u"color"_s, style.color}, {u"radius"_s, style.radius}, {u"x"_s, style.x}, {u"y"_s, style.y}};
}

} // namespace

// The manager must not be null and must outlive this object, because the getters use the pointer
// on every read without checking it.
HalvicDesignTokens::HalvicDesignTokens(HalvicThemeManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
    // Connects signal to signal, so a theme change reaches the bindings without a slot in between.
    connect(m_manager, &HalvicThemeManager::paletteChanged, this, &HalvicDesignTokens::paletteChanged);
}

HalvicDesignTokens *HalvicDesignTokens::create(QQmlEngine *, QJSEngine *)
{
    // One instance serves every engine that asks. The shared manager is its parent, which ties its
    // lifetime to the object it reads from.
    static HalvicDesignTokens *tokens =
        new HalvicDesignTokens(&HalvicThemeManager::shared(), &HalvicThemeManager::shared());
    // Without this the engine would treat the singleton as its own and delete it, leaving the
    // static pointer dangling for the next engine.
    QJSEngine::setObjectOwnership(tokens, QJSEngine::CppOwnership);
    return tokens;
}

// Mostly colours, but borderWidth is a number; the header key takes its value from headerSurface.
QVariantMap HalvicDesignTokens::surface(const HalvicPaletteColors &p)
{
    return {{u"background"_s, p.background},     {u"raised"_s, p.raised},
            {u"floating"_s, p.floating},         {u"border"_s, p.border},
            {u"borderStrong"_s, p.borderStrong}, {u"borderWidth"_s, p.borderWidth},
            {u"header"_s, p.headerSurface},      {u"headerBorder"_s, p.headerBorder}};
}

QVariantMap HalvicDesignTokens::textColor(const HalvicPaletteColors &p)
{
    return {{u"primary"_s, p.textPrimary},   {u"secondary"_s, p.textSecondary},
            {u"tertiary"_s, p.textTertiary}, {u"onAccent"_s, p.onAccent},
            {u"accent"_s, p.accent},         {u"success"_s, p.success},
            {u"warning"_s, p.warning},       {u"danger"_s, p.danger}};
}

// Sets the alpha of the secondary text colour to 0.7 whatever it was before, so calm items recede
// behind the full-strength levels.
QColor HalvicDesignTokens::urgencyCalm(const HalvicPaletteColors &p)
{
    return withOpacity(p.textSecondary, 0.7);
}

// Info and watch share the accent, so a view that must tell them apart needs more than the colour.
QVariantMap HalvicDesignTokens::urgency(const HalvicPaletteColors &p)
{
    return {{u"calm"_s, urgencyCalm(p)},
            {u"info"_s, p.accent},
            {u"watch"_s, p.accent},
            {u"warn"_s, p.warning},
            {u"alert"_s, p.danger}};
}

HalvicShadowStyle HalvicDesignTokens::raisedShadow(const HalvicPaletteColors &p)
{
    // The order is colour, blur radius, x and y, so this shadow falls 1 down with no sideways
    // shift.
    return {withOpacity(Qt::black, p.shadowOpacity), 4, 0, 1};
}

HalvicShadowStyle HalvicDesignTokens::floatingShadow(const HalvicPaletteColors &p)
{
    // Twice the palette's opacity, capped because alpha may not exceed 1: 0.3 gives 0.6, while 0.7
    // would give 1.4 and becomes 1.
    return {withOpacity(Qt::black, std::min(2 * p.shadowOpacity, 1.0)), 16, 0, 4};
}

QVariantMap HalvicDesignTokens::surface() const
{
    return surface(m_manager->palette());
}
QVariantMap HalvicDesignTokens::textColor() const
{
    return textColor(m_manager->palette());
}
QVariantMap HalvicDesignTokens::urgency() const
{
    return urgency(m_manager->palette());
}

QVariantMap HalvicDesignTokens::shadow() const
{
    // Fetched once so that both shadows come from the same palette.
    const HalvicPaletteColors p = m_manager->palette();
    return {{u"raised"_s, shadowMap(raisedShadow(p))}, {u"floating"_s, shadowMap(floatingShadow(p))}};
}

QVariantMap HalvicDesignTokens::typography()
{
    // Kept after the first call, since the property is constant and building nine fonts on each
    // read would be wasted work. The sizes are pixels, as in HalvicFont::system.
    static const QVariantMap styles{
        {u"caption2"_s, HalvicFont::system(11, QFont::Normal)},
        {u"caption"_s, HalvicFont::system(12, QFont::Normal)},
        {u"footnote"_s, HalvicFont::system(13, QFont::Normal)},
        {u"subheadline"_s, HalvicFont::system(15, QFont::Normal)},
        {u"body"_s, HalvicFont::system(16, QFont::Normal)},
        {u"headline"_s, HalvicFont::system(17, QFont::DemiBold)},
        {u"title3"_s, HalvicFont::system(20, QFont::DemiBold)},
        {u"title2"_s, HalvicFont::system(22, QFont::DemiBold)},
        {u"title1"_s, HalvicFont::system(28, QFont::DemiBold)},
    };
    return styles;
}

QVariantMap HalvicDesignTokens::spacing()
{
    return {{u"xxs"_s, 2}, {u"xs"_s, 4},  {u"s"_s, 8},    {u"m"_s, 12},
            {u"l"_s, 16},  {u"xl"_s, 24}, {u"xxl"_s, 32}, {u"xxxl"_s, 48}};
}

QVariantMap HalvicDesignTokens::radius()
{
    return {{u"sm"_s, 4}, {u"md"_s, 8}, {u"lg"_s, 12}, {u"xl"_s, 16}, {u"pill"_s, 999}};
}

QVariantMap HalvicDesignTokens::designColor()
{
    using namespace HalvicDesignColor;
    return {{u"blue500"_s, blue500()},    {u"blue600"_s, blue600()},   {u"green600"_s, green600()},
            {u"green700"_s, green700()},  {u"amber500"_s, amber500()}, {u"slate700"_s, slate700()},
            {u"gray50"_s, gray50()},      {u"gray100"_s, gray100()},   {u"gray200"_s, gray200()},
            {u"gray800"_s, gray800()},    {u"gray900"_s, gray900()},   {u"logoBlue"_s, logoBlue()},
            {u"logoGreen"_s, logoGreen()}};
}

QVariantMap HalvicDesignTokens::font()
{
    return {{u"sectionLabel"_s, HalvicFont::sectionLabel()}, {u"button"_s, HalvicFont::button()}};
}

int HalvicDesignTokens::adaptiveColumns(double width, double minimum, double spacing)
{
    // Keeps the division below from meeting a zero or negative divisor.
    if (minimum + spacing <= 0)
        return 1;
    // n columns need n * minimum + (n - 1) * spacing, which solved for n gives this quotient. With
    // width 500, minimum 150 and spacing 10 it is 510 / 160, about 3.19, so 3 columns. A width of
    // 100 gives 0, raised to 1 so the grid keeps a column.
    return std::max(1, int(std::floor((width + spacing) / (minimum + spacing))));
}

QColor HalvicDesignTokens::commandLabelColor(const HalvicPaletteColors &palette, bool enabled)
{
    return enabled ? palette.onAccent : palette.textTertiary;
}

QColor HalvicDesignTokens::commandFillColor(const HalvicPaletteColors &palette, bool enabled, bool pressed,
                                            const QColor &fill)
{
    // Disabled is decided first, so a custom fill or a press has no effect on a disabled button.
    if (!enabled)
        return palette.floating;
    const QColor base = fill.isValid() && fill.alpha() > 0 ? fill : palette.accent;
    // Scales the alpha the fill already has: an opaque fill drops to 0.86 and a half-transparent
    // one from 0.5 to 0.43.
    return pressed ? withOpacity(base, base.alphaF() * 0.86) : base;
}

// Only a disabled button gets an outline, which sets off its neutral fill; an enabled one stands
// out by its colour.
double HalvicDesignTokens::commandBorderWidth(const HalvicPaletteColors &palette, bool enabled)
{
    return enabled ? 0 : palette.borderWidth;
}

QColor HalvicDesignTokens::cardStrokeColor(const HalvicPaletteColors &palette, bool selected)
{
    return selected ? palette.borderStrong : palette.border;
}

// A card that is not prominent gets opacity 0, so its shadow disappears without the view having to
// remove it.
double HalvicDesignTokens::cardShadowOpacity(const HalvicPaletteColors &palette, bool prominent)
{
    return prominent ? palette.shadowOpacity : 0;
}

QVariantMap HalvicDesignTokens::densityMetrics(const QString &rawValue)
{
    // The fallback is applied before the lookup, so the map has all three keys for any input:
    // "compact" gives 4, 8, 2 and an unlisted word gives 8, 12, 4.
    const auto m = metrics(fromRaw<HalvicDensity>(rawValue).value_or(HalvicDensity::comfortable));
    return {{u"rowVerticalPadding"_s, m.rowVerticalPadding},
            {u"rowHorizontalPadding"_s, m.rowHorizontalPadding},
            {u"rowSpacing"_s, m.rowSpacing}};
}

} // namespace halvic
