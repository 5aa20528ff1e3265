#pragma once

#include "HalvicThemePalette.h"
#include "app-core/identity/HalvicAppIdentity.h"

#include <QtCore/QFuture>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtGui/QPalette>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace halvic {

class HalvicSystemAppearance;
class UserDefaults;

/// Holds the user's theme and the palette every view reads. A theme change (or, under the
/// system theme, a change of the desktop's appearance) emits `paletteChanged`, which
/// re-evaluates every binding that read a colour.
class HalvicThemeManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    /// Raw value of the selection ("system", "high-contrast", …).
    Q_PROPERTY(QString selection READ selectionId NOTIFY selectionChanged)
    /// The palette of the selection, resolved for the effective appearance.
    Q_PROPERTY(halvic::HalvicPaletteColors palette READ palette NOTIFY paletteChanged)
    /// "light" or "dark": the look in effect after the selection's override.
    Q_PROPERTY(QString effectiveScheme READ effectiveSchemeId NOTIFY paletteChanged)
    /// Accent raw value ("blue", …) to its colour in the current palette.
    Q_PROPERTY(QVariantMap accents READ accents NOTIFY paletteChanged)
    /// Every selection in order, as {id, displayName}.
    Q_PROPERTY(QVariantList selections READ selections CONSTANT)

public:
    /// Reads the stored selection; touches no application appearance.
    HalvicThemeManager(UserDefaults *defaults, HalvicSystemAppearance *systemAppearance, QObject *parent = nullptr);
    ~HalvicThemeManager() override;

    /// The process-wide manager over the standard user defaults and the desktop's appearance.
    static HalvicThemeManager &shared();
    static HalvicThemeManager *create(QQmlEngine *, QJSEngine *);

    HalvicThemeSelection selection() const { return m_selection; }
    QString selectionId() const { return toRaw(m_selection); }
    const HalvicThemePalette &themePalette() const { return *m_palette; }
    HalvicPaletteColors palette() const;
    std::optional<HalvicColorScheme> colorSchemeOverride() const;
    /// The override applied to the application; none until the application exists.
    std::optional<HalvicColorScheme> appliedColorScheme() const { return m_appliedScheme; }
    HalvicColorScheme effectiveScheme() const;
    QString effectiveSchemeId() const;
    QVariantMap accents() const;
    QVariantList selections() const;

    /// Applies the selection's appearance now, or once the application object exists.
    void bootstrap();
    /// Reads the desktop's font configuration and opens the views' font on the pool, so that
    /// the first window's text does not wait for it. The caller waits for it to end before the
    /// application object goes.
    static QFuture<void> loadFontsInBackground();
    /// Whether this manager also gives the whole application its palette, so the stock
    /// controls (tool bars, scroll bars, menus, tool tips, dialogs) follow the theme too. Only
    /// the shared manager does: one application has one palette.
    void setAppliesApplicationPalette(bool applies);
    /// The theme's colours in the roles the stock controls paint with.
    static QPalette applicationPalette(const HalvicPaletteColors &colors);

    bool eventFilter(QObject *watched, QEvent *event) override;
    void select(HalvicThemeSelection selection);
    /// For views: an unknown raw value changes nothing.
    Q_INVOKABLE void selectById(const QString &rawValue);
    /// Colours a swatch previews: the selection's own palette under the look in effect.
    Q_INVOKABLE halvic::HalvicPaletteColors previewPalette(const QString &rawValue) const;

Q_SIGNALS:
    void selectionChanged();
    void paletteChanged();

private Q_SLOTS:
    void applyPaletteToShowingPopup();

private:
    /// When the palette reaches a window's closed popups.
    enum class ClosedPopups { now, whenShown };

    void applyAppearance();
    void applyApplicationPalette();
    void applyWindowPalette(QObject *window, const QPalette &palette, ClosedPopups closedPopups);

    QPointer<UserDefaults> m_defaults;
    QPointer<HalvicSystemAppearance> m_systemAppearance;
    HalvicThemeSelection m_selection = HalvicThemeSelection::system;
    const HalvicThemePalette *m_palette = &HalvicThemePalette::galleryWhite();
    std::optional<HalvicColorScheme> m_appliedScheme;
    bool m_launchObserverPending = false;
    bool m_appliesApplicationPalette = false;
    bool m_watchesWindows = false;
};

/// The colour of an accent in `colors`: blue is the accent, green success, amber warning,
/// slate the secondary text.
QColor accentColor(HalvicAccent accent, const HalvicPaletteColors &colors);
/// The same, read from the shared manager's current palette.
QColor color(HalvicAccent accent);

} // namespace halvic
