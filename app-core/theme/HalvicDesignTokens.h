#pragma once

#include "HalvicThemePalette.h"
#include "foundation/RawEnum.h"

#include <QtCore/QObject>
#include <QtCore/QVariantMap>
#include <QtGui/QFont>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace halvic {

class HalvicThemeManager;

/// The fixed brand colours: they never follow the theme.
namespace HalvicDesignColor {
QColor blue500();
QColor blue600();
QColor green600();
QColor green700();
QColor amber500();
QColor slate700();
QColor gray50();
QColor gray100();
QColor gray200();
QColor gray800();
QColor gray900();
QColor logoBlue();
QColor logoGreen();
} // namespace HalvicDesignColor

/// The family's fonts. Where the system lacks a family font, fontconfig picks the closest
/// installed one; no font files ship with the application.
namespace HalvicFont {
QFont wordmark(double size);
QFont sectionLabel();
QFont button();
/// The system font of the default design at `size` points and `weight`.
QFont system(double size, QFont::Weight weight);
} // namespace HalvicFont

enum class HalvicDensity { compact, comfortable, spacious };
QString toRaw(HalvicDensity density);
template<>
std::optional<HalvicDensity> fromRaw<HalvicDensity>(const QString &raw);

struct HalvicDensityMetrics
{
    double rowVerticalPadding = 0;
    double rowHorizontalPadding = 0;
    double rowSpacing = 0;
    bool operator==(const HalvicDensityMetrics &) const = default;
};
HalvicDensityMetrics metrics(HalvicDensity density);

struct HalvicShadowStyle
{
    QColor color;
    double radius = 0;
    double x = 0;
    double y = 0;
    bool operator==(const HalvicShadowStyle &) const = default;
};

/// The one vocabulary of colours, type, spacing, radii, shadows and density that views use
/// instead of literals. Colour groups are recomputed from the current palette on every theme
/// change, so a binding such as `HalvicDesignTokens.surface.raised` follows the theme.
class HalvicDesignTokens : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariant surface READ surfaceValue NOTIFY paletteChanged)
    Q_PROPERTY(QVariant textColor READ textColorValue NOTIFY paletteChanged)
    Q_PROPERTY(QVariant urgency READ urgencyValue NOTIFY paletteChanged)
    Q_PROPERTY(QVariant shadow READ shadowValue NOTIFY paletteChanged)
    Q_PROPERTY(QVariant typography READ typographyValue CONSTANT)
    Q_PROPERTY(QVariant spacing READ spacingValue CONSTANT)
    Q_PROPERTY(QVariant radius READ radiusValue CONSTANT)
    Q_PROPERTY(QVariant designColor READ designColorValue CONSTANT)
    Q_PROPERTY(QVariant font READ fontValue CONSTANT)

public:
    explicit HalvicDesignTokens(HalvicThemeManager *manager, QObject *parent = nullptr);
    static HalvicDesignTokens *create(QQmlEngine *, QJSEngine *);

    // The rules, over one palette.
    static QVariantMap surface(const HalvicPaletteColors &p);
    static QVariantMap textColor(const HalvicPaletteColors &p);
    static QVariantMap urgency(const HalvicPaletteColors &p);
    static HalvicShadowStyle raisedShadow(const HalvicPaletteColors &p);
    static HalvicShadowStyle floatingShadow(const HalvicPaletteColors &p);
    static QColor urgencyCalm(const HalvicPaletteColors &p);

    QVariantMap surface() const;
    QVariantMap textColor() const;
    QVariantMap urgency() const;
    QVariantMap shadow() const;
    static QVariantMap typography();
    static QVariantMap spacing();
    static QVariantMap radius();
    static QVariantMap designColor();
    static QVariantMap font();

    // The groups as QML reads them (plain objects keyed by token name).
    QVariant surfaceValue() const { return surface(); }
    QVariant textColorValue() const { return textColor(); }
    QVariant urgencyValue() const { return urgency(); }
    QVariant shadowValue() const { return shadow(); }
    static QVariant typographyValue() { return typography(); }
    static QVariant spacingValue() { return spacing(); }
    static QVariant radiusValue() { return radius(); }
    static QVariant designColorValue() { return designColor(); }
    static QVariant fontValue() { return font(); }

    Q_INVOKABLE static QFont wordmarkFont(double size) { return HalvicFont::wordmark(size); }
    /// Section captions are shown in capitals, by the default (not locale-specific) mapping.
    Q_INVOKABLE static QString sectionTitle(const QString &title) { return title.toUpper(); }
    /// Columns of an adaptive grid: as many as fit at `minimum` wide with `spacing` between.
    Q_INVOKABLE static int adaptiveColumns(double width, double minimum, double spacing);

    // Command buttons: label, fill and border by state; an invalid or fully transparent fill
    // means none, which gives the palette's accent.
    Q_INVOKABLE static QColor commandLabelColor(const halvic::HalvicPaletteColors &palette, bool enabled);
    Q_INVOKABLE static QColor commandFillColor(const halvic::HalvicPaletteColors &palette, bool enabled, bool pressed,
                                               const QColor &fill);
    Q_INVOKABLE static double commandBorderWidth(const halvic::HalvicPaletteColors &palette, bool enabled);
    // Card surfaces: the stroke follows selection, the shadow prominence.
    Q_INVOKABLE static QColor cardStrokeColor(const halvic::HalvicPaletteColors &palette, bool selected);
    Q_INVOKABLE static double cardShadowOpacity(const halvic::HalvicPaletteColors &palette, bool prominent);

    /// Row metrics of a density raw value; unknown values get the comfortable metrics.
    Q_INVOKABLE static QVariantMap densityMetrics(const QString &rawValue);

Q_SIGNALS:
    void paletteChanged();

private:
    HalvicThemeManager *m_manager;
};

} // namespace halvic
