/*
 * Turns a theme selection into concrete colours and into the text it is stored as. A selection
 * goes through resolve(), which picks one of five shared palettes, and colors() then flattens that
 * palette for one colour scheme. System, light and dark share a palette and differ only in the
 * scheme, which colorSchemeOverride() fixes or leaves to the desktop. Each palette is built on
 * first use and lives as long as the process, so callers may keep a pointer to it.
 */
#include "HalvicThemePalette.h"

#include "foundation/RawCase.h"

using namespace Qt::StringLiterals;

namespace halvic {

// These strings are written to the user defaults and matched again at the next start, so renaming
// one orphans the choice of users who stored it.
QString toRaw(HalvicThemeSelection selection)
{
    switch (selection) {
    case HalvicThemeSelection::system: return u"system"_s;
    case HalvicThemeSelection::light: return u"light"_s;
    case HalvicThemeSelection::dark: return u"dark"_s;
    case HalvicThemeSelection::paper: return u"paper"_s;
    case HalvicThemeSelection::forest: return u"forest"_s;
    case HalvicThemeSelection::highContrast: return u"high-contrast"_s;
    case HalvicThemeSelection::aurora: return u"aurora"_s;
    }
    // The switch has no default, which lets the compiler warn about an unhandled case; a value
    // outside the enum is undefined behaviour here.
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<HalvicThemeSelection> fromRaw<HalvicThemeSelection>(const QString &raw)
{
    // The candidates come from allCases(), so a new theme has to be listed there as well as in
    // toRaw().
    return rawCase<HalvicThemeSelection>(raw, HalvicThemeSelections::allCases());
}

namespace HalvicThemeSelections {

QList<HalvicThemeSelection> allCases()
{
    using S = HalvicThemeSelection;
    // Views receive the themes in this order through the manager's selections().
    return {S::system, S::light, S::dark, S::paper, S::forest, S::highContrast, S::aurora};
}

QString displayName(HalvicThemeSelection selection)
{
    switch (selection) {
    case HalvicThemeSelection::system: return u"System"_s;
    case HalvicThemeSelection::light: return u"Light"_s;
    case HalvicThemeSelection::dark: return u"Dark"_s;
    case HalvicThemeSelection::paper: return u"Paper"_s;
    case HalvicThemeSelection::forest: return u"Forest"_s;
    case HalvicThemeSelection::highContrast: return u"High Contrast"_s;
    case HalvicThemeSelection::aurora: return u"Aurora"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<HalvicColorScheme> colorSchemeOverride(HalvicThemeSelection selection)
{
    switch (selection) {
    // No override: the manager then asks the desktop whether it prefers dark.
    case HalvicThemeSelection::system: return std::nullopt;
    case HalvicThemeSelection::light:
    case HalvicThemeSelection::paper:
    // Single-look themes name a scheme too, because the manager also reports it to views: paper
    // counts as "light", forest as "dark".
    case HalvicThemeSelection::highContrast: return HalvicColorScheme::light;
    case HalvicThemeSelection::dark:
    case HalvicThemeSelection::forest:
    case HalvicThemeSelection::aurora: return HalvicColorScheme::dark;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}

QString storageKey()
{
    // The manager reads its stored choice under this key and writes it back under the same one; a
    // changed key loses the choice.
    return u"halvic.appearance.theme"_s;
}

} // namespace HalvicThemeSelections

QColor halvicHex(quint32 rgb)
{
    // Each byte is shifted down and masked: 0x1854CD gives red 24, green 84, blue 205. Bits above
    // the lowest 24 are dropped, and the colour is opaque.
    return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

namespace {

// Builds a palette from one colour per field, for themes with a single look. The list must hold
// exactly 15 values: the loop counts fields, not values, and a shorter list would be read past its
// end.
HalvicThemePalette fixedPalette(std::initializer_list<quint32> colours, double borderWidth, double shadowOpacity)
{
    // Order: background, raised, floating, border, borderStrong, headerSurface, headerBorder,
    // textPrimary, textSecondary, textTertiary, accent, onAccent, success, warning, danger.
    auto c = colours.begin();
    HalvicThemePalette p;
    // Values are matched by position alone, so this order and that of every caller's list must
    // change together. In paper(), the eleventh value, 0x1854CD, lands in accent.
    for (HalvicDynamicColor *field : {&p.background, &p.raised, &p.floating, &p.border, &p.borderStrong,
                                      &p.headerSurface, &p.headerBorder, &p.textPrimary, &p.textSecondary,
                                      &p.textTertiary, &p.accent, &p.onAccent, &p.success, &p.warning, &p.danger}) {
        *field = halvicFixed(*c++);
    }
    p.borderWidth = borderWidth;
    p.shadowOpacity = shadowOpacity;
    // Not part of the list; copied after the loop because textPrimary has no value before it.
    p.neutralInk = p.textPrimary;
    return p;
}

} // namespace

// Of each pair, the first colour belongs to the look with a pale background and the second to the
// dark one: text 0x141414 on 0xFAFAFA against 0xF2F2F2 on 0x161616. Border width and shadow
// opacity are shared by both.
const HalvicThemePalette &HalvicThemePalette::galleryWhite()
{
    static const HalvicThemePalette palette = [] {
        HalvicThemePalette p;
        p.background = halvicDynamic(0xFAFAFA, 0x161616);
        p.raised = halvicDynamic(0xFFFFFF, 0x1E1E1E);
        p.floating = halvicDynamic(0xF2F2F2, 0x262626);
        p.border = halvicDynamic(0xE5E5E5, 0x333333);
        p.borderStrong = halvicDynamic(0xC9C9C9, 0x4D4D4D);
        p.borderWidth = 1;
        p.headerSurface = halvicDynamic(0xF5F5F5, 0x141414);
        p.headerBorder = halvicDynamic(0xE1E1E1, 0x272727);
        p.textPrimary = halvicDynamic(0x141414, 0xF2F2F2);
        p.textSecondary = halvicDynamic(0x6B6B6B, 0xA3A3A3);
        p.textTertiary = halvicDynamic(0x9E9E9E, 0x737373);
        p.accent = halvicDynamic(0x1854CD, 0x5E8EF7);
        p.onAccent = halvicDynamic(0xFFFFFF, 0x10161F);
        p.success = halvicDynamic(0x139A74, 0x2BC08F);
        p.warning = halvicDynamic(0xD27C0D, 0xE59A3A);
        p.danger = halvicDynamic(0xC62828, 0xE05555);
        p.shadowOpacity = 0.06;
        // Copies the whole pair, so it must follow the textPrimary assignment and then changes
        // with the scheme as the text does.
        p.neutralInk = p.textPrimary;
        return p;
    }();
    return palette;
}

const HalvicThemePalette &HalvicThemePalette::paper()
{
    static const HalvicThemePalette palette =
        fixedPalette({0xF7F2E9, 0xFFFDF8, 0xEFE8DA, 0xE3DBCB, 0xCFC4AC, 0xF1EBDF, 0xDED8CD, 0x33302A, 0x6D6759,
                      0xA39C8C, 0x1854CD, 0xFFFFFF, 0x139A74, 0xB06A08, 0xB3261E},
                     1, 0.05);
    return palette;
}

const HalvicThemePalette &HalvicThemePalette::forest()
{
    // Accent and success are the same green here, so the blue and green accents come out alike
    // under this theme.
    static const HalvicThemePalette palette =
        fixedPalette({0x0D1512, 0x14201B, 0x1A2A23, 0x24352D, 0x35493F, 0x0F1915, 0x202A26, 0xE8F2EC, 0x9DB4A8,
                      0x6E8578, 0x1FD29E, 0x04231A, 0x1FD29E, 0xE0B341, 0xE06565},
                     1, 0.25);
    return palette;
}

const HalvicThemePalette &HalvicThemePalette::highContrast()
{
    // Background, raised, floating and header surfaces are all white and shadows are off, so the
    // black borders, twice the usual width, are what separates areas.
    static const HalvicThemePalette palette =
        fixedPalette({0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x000000, 0x000000, 0xFFFFFF, 0x000000, 0x000000, 0x1F1F1F,
                      0x333333, 0x12419F, 0xFFFFFF, 0x0B5A44, 0x7A4A00, 0x8D2430},
                     2, 0);
    return palette;
}

const HalvicThemePalette &HalvicThemePalette::aurora()
{
    static const HalvicThemePalette palette =
        fixedPalette({0x0B0D14, 0x151929, 0x1B2033, 0x262B3D, 0x3A4157, 0x10131F, 0x212430, 0xEEF0F8, 0x9AA3C0,
                      0x646B8A, 0x4D8DFF, 0x071A3F, 0x22E0A5, 0xF0B454, 0xFF6B7A},
                     1, 0.35);
    return palette;
}

const HalvicThemePalette &HalvicThemePalette::resolve(HalvicThemeSelection selection)
{
    switch (selection) {
    case HalvicThemeSelection::paper: return paper();
    case HalvicThemeSelection::forest: return forest();
    case HalvicThemeSelection::highContrast: return highContrast();
    case HalvicThemeSelection::aurora: return aurora();
    case HalvicThemeSelection::system:
    case HalvicThemeSelection::light:
    case HalvicThemeSelection::dark: break;
    }
    // Light and dark need no palette of their own: the scheme passed to colors() picks the side of
    // each pair.
    return galleryWhite();
}

// Returns a plain copy that does not follow later scheme changes, so callers ask again after a
// switch. A field added to the palette needs its own line here to reach the views.
HalvicPaletteColors HalvicThemePalette::colors(HalvicColorScheme scheme) const
{
    HalvicPaletteColors c;
    c.background = background.resolve(scheme);
    c.raised = raised.resolve(scheme);
    c.floating = floating.resolve(scheme);
    c.border = border.resolve(scheme);
    c.borderStrong = borderStrong.resolve(scheme);
    c.borderWidth = borderWidth;
    c.headerSurface = headerSurface.resolve(scheme);
    c.headerBorder = headerBorder.resolve(scheme);
    c.textPrimary = textPrimary.resolve(scheme);
    c.textSecondary = textSecondary.resolve(scheme);
    c.textTertiary = textTertiary.resolve(scheme);
    c.accent = accent.resolve(scheme);
    c.onAccent = onAccent.resolve(scheme);
    c.success = success.resolve(scheme);
    c.warning = warning.resolve(scheme);
    c.danger = danger.resolve(scheme);
    c.shadowOpacity = shadowOpacity;
    c.neutralInk = neutralInk.resolve(scheme);
    return c;
}

} // namespace halvic
