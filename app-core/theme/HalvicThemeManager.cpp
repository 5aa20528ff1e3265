#include "HalvicThemeManager.h"

#include "app-core/desktop/HalvicSystemAppearance.h"
#include "foundation/UserDefaults.h"

#include <QtCore/QCoreApplication>
#include <QtQml/QQmlEngine>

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

HalvicThemeManager::HalvicThemeManager(UserDefaults *defaults, HalvicSystemAppearance *systemAppearance, QObject *parent)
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
    return HalvicThemePalette::resolve(selection).colors(effectiveScheme());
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
    if (scheme == m_appliedScheme)
        return;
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
