/*
 * Checks a theme manager that is created, bootstrapped and used before the application object
 * exists. main() selects aurora, then forest, and records what was stored and applied in between.
 * The single test runs once the application is up and expects the store to have been immediate,
 * the colour scheme to have waited, and the later selection to have won.
 */
#include "app-core/theme/HalvicThemeManager.h"
#include "foundation/UserDefaults.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// Made before the application object exists, as the main program does at start-up.
struct BeforeLaunch
{
    // Destroyed in reverse order: the manager before the defaults it was given, and those before
    // the directory with their file.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<HalvicThemeManager> manager;
    std::optional<HalvicColorScheme> appliedBeforeLaunch;
    QString storedBeforeLaunch;
};
// Test slots take no arguments, so main() hands them its state through this pointer.
BeforeLaunch *beforeLaunch = nullptr;

} // namespace

class TstHalvicThemeLaunch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void appearanceFollowsAtLaunchWithTheSelectionThen();
};

void TstHalvicThemeLaunch::appearanceFollowsAtLaunchWithTheSelectionThen()
{
    QVERIFY(!beforeLaunch->appliedBeforeLaunch);
    QCOMPARE(beforeLaunch->storedBeforeLaunch, u"aurora"_s);
    // The selection current when the application appeared (forest) is the one applied.
    QCOMPARE(beforeLaunch->manager->appliedColorScheme(), HalvicColorScheme::dark);
    QCOMPARE(&beforeLaunch->manager->themePalette(), &HalvicThemePalette::forest());

    QSignalSpy palette(beforeLaunch->manager.get(), &HalvicThemeManager::paletteChanged);
    beforeLaunch->manager->select(HalvicThemeSelection::paper);
    QCOMPARE(beforeLaunch->manager->appliedColorScheme(), HalvicColorScheme::light);
    QVERIFY(palette.count() >= 1);
}

int main(int argc, char **argv)
{
    BeforeLaunch state;
    beforeLaunch = &state;
    state.defaults = std::make_unique<UserDefaults>(state.dir.filePath(u"defaults.json"_s));
    state.manager = std::make_unique<HalvicThemeManager>(state.defaults.get(), nullptr);
    state.manager->bootstrap();
    state.manager->bootstrap(); // one pending apply, not two
    state.manager->select(HalvicThemeSelection::aurora);
    state.storedBeforeLaunch = state.defaults->string(u"halvic.appearance.theme"_s).value_or(QString());
    state.appliedBeforeLaunch = state.manager->appliedColorScheme();
    // Replaces aurora while the apply is pending; both force dark, so the test needs the palette
    // check to tell them apart.
    state.manager->select(HalvicThemeSelection::forest);

    QGuiApplication app(argc, argv);
    TstHalvicThemeLaunch test;
    const int result = QTest::qExec(&test, argc, argv);
    // Releases the manager while the application object still exists, since state outlives app.
    state.manager.reset();
    return result;
}

#include "tst_HalvicThemeLaunch.moc"
