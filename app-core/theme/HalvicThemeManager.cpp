#include "HalvicThemeManager.h"

#include "app-core/desktop/HalvicSystemAppearance.h"
#include "foundation/UserDefaults.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QSet>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtQuick/QQuickWindow>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// The launch hook cannot carry state, so it reaches the managers waiting for it here.
QList<QPointer<HalvicThemeManager>> &managersAwaitingLaunch()
{
    static QList<QPointer<HalvicThemeManager>> managers;
    return managers;
}

void applyAwaitingManagers()
{
    const auto managers = std::exchange(managersAwaitingLaunch(), {});
    for (const auto &manager : managers) {
        if (manager)
            manager->bootstrap();
    }
}

} // namespace

HalvicThemeManager::HalvicThemeManager(UserDefaults *defaults, HalvicSystemAppearance *systemAppearance,
                                       QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_systemAppearance(systemAppearance)
{
    if (m_defaults) {
        if (const auto stored = m_defaults->string(HalvicThemeSelections::storageKey())) {
            if (const auto selection = fromRaw<HalvicThemeSelection>(*stored)) {
                m_selection = *selection;
                m_palette = &HalvicThemePalette::resolve(*selection);
            }
        }
    }
    connect(this, &HalvicThemeManager::paletteChanged, this, &HalvicThemeManager::applyApplicationPalette);
    if (m_systemAppearance) {
        connect(m_systemAppearance, &HalvicSystemAppearance::changed, this, [this] {
            // Only the system theme follows the desktop; forced looks ignore it.
            if (!m_appliedScheme)
                Q_EMIT paletteChanged();
        });
    }
}

HalvicThemeManager::~HalvicThemeManager() = default;

HalvicThemeManager &HalvicThemeManager::shared()
{
    static HalvicThemeManager *manager = [] {
        auto *appearance = new HalvicPortalAppearance();
        auto *created = new HalvicThemeManager(&UserDefaults::standard(), appearance);
        appearance->setParent(created);
        created->setAppliesApplicationPalette(true);
        return created;
    }();
    return *manager;
}

HalvicThemeManager *HalvicThemeManager::create(QQmlEngine *, QJSEngine *)
{
    HalvicThemeManager *manager = &shared();
    QJSEngine::setObjectOwnership(manager, QJSEngine::CppOwnership);
    return manager;
}

HalvicPaletteColors HalvicThemeManager::palette() const
{
    return m_palette->colors(effectiveScheme());
}

std::optional<HalvicColorScheme> HalvicThemeManager::colorSchemeOverride() const
{
    return HalvicThemeSelections::colorSchemeOverride(m_selection);
}

HalvicColorScheme HalvicThemeManager::effectiveScheme() const
{
    if (m_appliedScheme)
        return *m_appliedScheme;
    return m_systemAppearance && m_systemAppearance->prefersDark() ? HalvicColorScheme::dark : HalvicColorScheme::light;
}

QString HalvicThemeManager::effectiveSchemeId() const
{
    return effectiveScheme() == HalvicColorScheme::dark ? u"dark"_s : u"light"_s;
}

QVariantMap HalvicThemeManager::accents() const
{
    const HalvicPaletteColors colors = palette();
    QVariantMap map;
    for (auto accent : {HalvicAccent::blue, HalvicAccent::green, HalvicAccent::amber, HalvicAccent::slate})
        map.insert(toRaw(accent), accentColor(accent, colors));
    return map;
}

QVariantList HalvicThemeManager::selections() const
{
    QVariantList list;
    for (auto selection : HalvicThemeSelections::allCases()) {
        list.append(QVariantMap{{u"id"_s, toRaw(selection)},
                                {u"displayName"_s, HalvicThemeSelections::displayName(selection)}});
    }
    return list;
}

void HalvicThemeManager::bootstrap()
{
    applyAppearance();
}

QFuture<void> HalvicThemeManager::loadFontsInBackground()
{
    return QtConcurrent::run([] {
        // The font database may be used from any thread; the first use reads the configuration.
        QFontDatabase::families();
        QFontMetricsF(QGuiApplication::font()).height();
    });
}

void HalvicThemeManager::setAppliesApplicationPalette(bool applies)
{
    m_appliesApplicationPalette = applies;
    applyApplicationPalette();
}

bool HalvicThemeManager::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && m_appliesApplicationPalette && qobject_cast<QQuickWindow *>(watched))
        applyWindowPalette(watched, applicationPalette(palette()), ClosedPopups::whenShown);
    return QObject::eventFilter(watched, event);
}

QPalette HalvicThemeManager::applicationPalette(const HalvicPaletteColors &colors)
{
    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole role, const QColor &color) {
        palette.setColor(QPalette::All, role, color);
    };
    set(QPalette::Window, colors.background);
    set(QPalette::WindowText, colors.textPrimary);
    set(QPalette::Base, colors.raised);
    set(QPalette::AlternateBase, colors.floating);
    set(QPalette::ToolTipBase, colors.floating);
    set(QPalette::ToolTipText, colors.textPrimary);
    set(QPalette::PlaceholderText, colors.textTertiary);
    set(QPalette::Text, colors.textPrimary);
    set(QPalette::Button, colors.headerSurface);
    set(QPalette::ButtonText, colors.textPrimary);
    set(QPalette::BrightText, colors.onAccent);
    set(QPalette::Light, colors.raised);
    set(QPalette::Midlight, colors.floating);
    set(QPalette::Mid, colors.borderStrong);
    set(QPalette::Dark, colors.textTertiary);
    set(QPalette::Shadow, QColor(0, 0, 0));
    set(QPalette::Highlight, colors.accent);
    set(QPalette::HighlightedText, colors.onAccent);
    set(QPalette::Link, colors.accent);
    set(QPalette::LinkVisited, colors.accent);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, colors.textTertiary);
    return palette;
}

void HalvicThemeManager::applyApplicationPalette()
{
    if (!m_appliesApplicationPalette || m_launchObserverPending
        || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    // The desktop's own palette still tells the system theme whether the desktop is dark.
    HalvicSystemAppearance::rememberDesktopPalette();
    if (!m_watchesWindows) {
        // Windows shown later get the palette as they appear.
        QCoreApplication::instance()->installEventFilter(this);
        m_watchesWindows = true;
    }
    const QPalette palette = applicationPalette(this->palette());
    // Widgets (the print dialog) read the application's palette; Qt Quick windows keep one of
    // their own, which every control and popup in them inherits.
    if (palette != QGuiApplication::palette())
        QGuiApplication::setPalette(palette);
    const auto windows = QGuiApplication::allWindows();
    for (QWindow *window : windows) {
        if (qobject_cast<QQuickWindow *>(window))
            applyWindowPalette(window, palette, ClosedPopups::now);
    }
}

namespace {

const std::pair<QPalette::ColorRole, const char *> paletteRoles[] = {
    {QPalette::Window, "window"},
    {QPalette::WindowText, "windowText"},
    {QPalette::Base, "base"},
    {QPalette::AlternateBase, "alternateBase"},
    {QPalette::ToolTipBase, "toolTipBase"},
    {QPalette::ToolTipText, "toolTipText"},
    {QPalette::PlaceholderText, "placeholderText"},
    {QPalette::Text, "text"},
    {QPalette::Button, "button"},
    {QPalette::ButtonText, "buttonText"},
    {QPalette::BrightText, "brightText"},
    {QPalette::Light, "light"},
    {QPalette::Midlight, "midlight"},
    {QPalette::Mid, "mid"},
    {QPalette::Dark, "dark"},
    {QPalette::Shadow, "shadow"},
    {QPalette::Highlight, "highlight"},
    {QPalette::HighlightedText, "highlightedText"},
    {QPalette::Link, "link"},
    {QPalette::LinkVisited, "linkVisited"},
};
const std::pair<QPalette::ColorGroup, const char *> paletteGroups[] = {
    {QPalette::Active, "active"}, {QPalette::Inactive, "inactive"}, {QPalette::Disabled, "disabled"}};

/// Sets each colour of the palette object `target` that differs from `palette`'s; false when
/// none did.
bool setChangedColors(QObject *target, const QPalette &palette)
{
    bool changed = false;
    for (const auto &[group, groupName] : paletteGroups) {
        auto *colors = target->property(groupName).value<QObject *>();
        if (!colors)
            continue;
        for (const auto &[role, roleName] : paletteRoles) {
            const QColor color = palette.color(group, role);
            if (colors->property(roleName).value<QColor>() != color) {
                colors->setProperty(roleName, color);
                changed = true;
            }
        }
    }
    return changed;
}

void setAllColors(QObject *target, const QPalette &palette)
{
    for (const auto &[group, groupName] : paletteGroups) {
        if (auto *colors = target->property(groupName).value<QObject *>()) {
            for (const auto &[role, roleName] : paletteRoles)
                colors->setProperty(roleName, palette.color(group, role));
        }
    }
}

bool differs(const QObject *current, const QPalette &palette)
{
    for (const auto &[group, groupName] : paletteGroups) {
        auto *colors = current->property(groupName).value<QObject *>();
        if (!colors)
            continue;
        for (const auto &[role, roleName] : paletteRoles) {
            if (colors->property(roleName).value<QColor>() != palette.color(group, role))
                return true;
        }
    }
    return false;
}

/// Marks a window whose palette holds every colour of the theme as set.
constexpr char themePaletteGiven[] = "halvicThemePaletteGiven";

void applyOwnPalette(QObject *owner, const QPalette &palette)
{
    // A window's or control's palette object is reached through its QML property: Qt Quick
    // offers no C++ setter for it.
    auto *ownPalette = owner->property("palette").value<QObject *>();
    if (!ownPalette)
        return;
    // Each colour set on a window's palette goes through its whole scene at once: a window
    // gets its colours in one assignment of a palette that holds them all. Whatever that leaves
    // different is then set colour by colour, as for any other palette.
    //
    // A window's colours must also be set, not merely equal: the controls of its scene inherit
    // only the colours set on it and draw the rest in the style's own, light, colours. A plain
    // window (a Window, a view) starts out with the application's palette, which is the theme's
    // already, so the first time it is given the palette whole, equal or not.
    auto *window = qobject_cast<QQuickWindow *>(owner);
    QQmlEngine *engine = qmlEngine(owner);
    if (auto *view = qobject_cast<QQuickView *>(owner); view && !engine)
        engine = view->engine();
    const bool given = window && window->property(themePaletteGiven).toBool();
    if (window && (!given || differs(ownPalette, palette))) {
        std::unique_ptr<QObject> detached;
        if (engine) {
            QQmlComponent component(engine);
            component.setData("import QtQuick\nPalette {}\n", QUrl());
            detached.reset(component.create());
        }
        if (detached) {
            setAllColors(detached.get(), palette);
            owner->setProperty("palette", QVariant::fromValue(detached.get()));
            ownPalette = owner->property("palette").value<QObject *>();
            if (!ownPalette)
                return;
        } else if (!given) {
            setAllColors(ownPalette, palette);
        }
        window->setProperty(themePaletteGiven, true);
    }
    setChangedColors(ownPalette, palette);
}

bool hasPalette(const QObject *object)
{
    return object->metaObject()->indexOfProperty("palette") >= 0;
}

/// A popup and every control it holds (a dialog's header and footer, a menu's items).
void applyPopupPalette(QObject *popup, const QPalette &palette)
{
    applyOwnPalette(popup, palette);
    const auto held = popup->findChildren<QObject *>();
    for (QObject *object : held) {
        if (hasPalette(object))
            applyOwnPalette(object, palette);
    }
}

} // namespace

void HalvicThemeManager::applyPaletteToShowingPopup()
{
    QObject *popup = sender();
    if (!popup)
        return;
    disconnect(popup, SIGNAL(aboutToShow()), this, SLOT(applyPaletteToShowingPopup()));
    if (m_appliesApplicationPalette)
        applyPopupPalette(popup, applicationPalette(palette()));
}

void HalvicThemeManager::applyWindowPalette(QObject *window, const QPalette &palette, ClosedPopups closedPopups)
{
    applyOwnPalette(window, palette);
    // Controls made later inherit the window's palette, and so do the controls of its scene
    // outside popups. Popups and all they hold (a dialog's header and footer, a menu's items) do
    // not follow a change of their window's palette, open or closed: they get it directly.
    // Asking every control of the scene as well made the main window's first show take a fifth
    // of a second. On a window's first show, a closed popup gets it as it opens: none is seen
    // before, and the window's first frame does not wait for the popups it does not show.
    const auto objects = window->findChildren<QObject *>();
    QList<QObject *> popups;
    QSet<const QObject *> inPopups;
    for (QObject *object : objects) {
        if (qobject_cast<QQuickItem *>(object) || !hasPalette(object))
            continue;
        popups.append(object);
        inPopups.insert(object);
        const auto held = object->findChildren<QObject *>();
        for (const QObject *inner : held)
            inPopups.insert(inner);
    }
    for (QObject *popup : std::as_const(popups)) {
        if (closedPopups == ClosedPopups::whenShown && !popup->property("visible").toBool()
            && popup->metaObject()->indexOfSignal("aboutToShow()") >= 0) {
            connect(popup, SIGNAL(aboutToShow()), this, SLOT(applyPaletteToShowingPopup()), Qt::UniqueConnection);
            continue;
        }
        applyPopupPalette(popup, palette);
    }
    // Items of another window held by this one's objects.
    for (QObject *object : objects) {
        if (inPopups.contains(object) || !hasPalette(object))
            continue;
        if (const auto *item = qobject_cast<QQuickItem *>(object); item && item->window() != window)
            applyOwnPalette(object, palette);
    }
}

void HalvicThemeManager::select(HalvicThemeSelection selection)
{
    if (selection != m_selection) {
        m_selection = selection;
        Q_EMIT selectionChanged();
    }
    if (m_defaults)
        m_defaults->setValue(HalvicThemeSelections::storageKey(), toRaw(selection));
    m_palette = &HalvicThemePalette::resolve(selection);
    // Published on every select, also an unchanged one, so every reader redraws.
    Q_EMIT paletteChanged();
    applyAppearance();
}

void HalvicThemeManager::selectById(const QString &rawValue)
{
    if (const auto selection = fromRaw<HalvicThemeSelection>(rawValue))
        select(*selection);
}

HalvicPaletteColors HalvicThemeManager::previewPalette(const QString &rawValue) const
{
    const auto selection = fromRaw<HalvicThemeSelection>(rawValue).value_or(HalvicThemeSelection::system);
    // Every theme shows its own scheme whatever the window shows now; System shows the desktop's.
    const HalvicColorScheme desktop =
        m_systemAppearance && m_systemAppearance->prefersDark() ? HalvicColorScheme::dark : HalvicColorScheme::light;
    const HalvicColorScheme scheme = HalvicThemeSelections::colorSchemeOverride(selection).value_or(desktop);
    return HalvicThemePalette::resolve(selection).colors(scheme);
}

void HalvicThemeManager::applyAppearance()
{
    if (!QCoreApplication::instance()) {
        if (m_launchObserverPending)
            return;
        m_launchObserverPending = true;
        managersAwaitingLaunch().append(this);
        static const bool hookInstalled = [] {
            qAddPreRoutine(&applyAwaitingManagers);
            return true;
        }();
        Q_UNUSED(hookInstalled);
        return;
    }
    m_launchObserverPending = false;
    const auto scheme = colorSchemeOverride();
    if (scheme == m_appliedScheme) {
        applyApplicationPalette();
        return;
    }
    m_appliedScheme = scheme;
    Q_EMIT paletteChanged();
}

QColor accentColor(HalvicAccent accent, const HalvicPaletteColors &colors)
{
    switch (accent) {
    case HalvicAccent::blue: return colors.accent;
    case HalvicAccent::green: return colors.success;
    case HalvicAccent::amber: return colors.warning;
    case HalvicAccent::slate: return colors.textSecondary;
    }
    Q_UNREACHABLE();
    return {};
}

QColor color(HalvicAccent accent)
{
    return accentColor(accent, HalvicThemeManager::shared().palette());
}

} // namespace halvic
