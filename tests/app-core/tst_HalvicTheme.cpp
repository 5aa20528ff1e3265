/*
 * Checks the theme layer below the user interface: which palette and colour scheme a selection
 * leads to, how a manager loads, stores and announces it, and which colours, shadows, spacings and
 * fonts follow. Tests that need a manager build their own from a settings file in a temporary
 * directory and a fake desktop appearance, so a stored value or a dark desktop can be set per
 * test. A change then travels from select() or the desktop's signal through the manager to its
 * palette, its signals and the design tokens built on it.
 */
#include "app-core/desktop/HalvicSystemAppearance.h"
#include "app-core/theme/HalvicDesignTokens.h"
#include "app-core/theme/HalvicThemeManager.h"
#include "foundation/UserDefaults.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// Desktop appearance whose dark preference a test sets by hand; it begins light, so tests that
// never call setDark() see a light desktop.
class FakeAppearance : public HalvicSystemAppearance
{
public:
    bool prefersDark() const override { return m_dark; }
    // Stores the value before emitting, because a slot that runs during the signal may read
    // prefersDark() back and must get the new answer. The signal goes out even if the value is
    // unchanged.
    void setDark(bool dark)
    {
        m_dark = dark;
        Q_EMIT changed();
    }

private:
    bool m_dark = false;
};

} // namespace

// Qt Test feeds a slot with the table built by the slot of the same name plus _data, so a test and
// its table must be renamed together.
class TstHalvicTheme : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void selectionTable_data();
    void selectionTable();
    void paletteValues_data();
    void paletteValues();
    void hexIgnoresTheTopByte();
    void managerStartsFromTheStoredSelection_data();
    void managerStartsFromTheStoredSelection();
    void selectStoresPublishesAndApplies();
    void systemThemeFollowsTheDesktop();
    void eachSwatchPreviewsItsOwnScheme();
    void accentsReadTheCurrentPalette();
    void shadowOpacities_data();
    void shadowOpacities();
    void colourTokensFollowTheTheme();
    void densityAndConstants();
    void brandColoursAreFixed();
    void portalValues_data();
    void portalValues();

private:
    // Members are destroyed in reverse order, so the settings object goes before the directory
    // that holds its file.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<FakeAppearance> m_appearance;
};

// Runs before each test function and each data row, so a selection stored by one row is gone when
// the next begins. The directory comes first because the defaults need its path. Managers are
// given plain pointers to these objects, but live inside the test functions and so end before the
// next init() replaces them.
void TstHalvicTheme::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    m_appearance = std::make_unique<FakeAppearance>();
}

void TstHalvicTheme::selectionTable_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("scheme"); // "" = follow the system
    QTest::addColumn<bool>("galleryWhite");
    // System, Light and Dark share one palette object and differ in the scheme they force; the
    // other four resolve to another palette and force a scheme too.
    QTest::newRow("system") << u"system"_s << u"System"_s << QString() << true;
    QTest::newRow("light") << u"light"_s << u"Light"_s << u"light"_s << true;
    QTest::newRow("dark") << u"dark"_s << u"Dark"_s << u"dark"_s << true;
    QTest::newRow("paper") << u"paper"_s << u"Paper"_s << u"light"_s << false;
    QTest::newRow("forest") << u"forest"_s << u"Forest"_s << u"dark"_s << false;
    QTest::newRow("high contrast") << u"high-contrast"_s << u"High Contrast"_s << u"light"_s << false;
    QTest::newRow("aurora") << u"aurora"_s << u"Aurora"_s << u"dark"_s << false;
}

void TstHalvicTheme::selectionTable()
{
    QFETCH(QString, raw);
    QFETCH(QString, displayName);
    QFETCH(QString, scheme);
    QFETCH(bool, galleryWhite);
    const auto selection = fromRaw<HalvicThemeSelection>(raw);
    QVERIFY(selection);
    QCOMPARE(toRaw(*selection), raw);
    QCOMPARE(HalvicThemeSelections::displayName(*selection), displayName);
    const auto override = HalvicThemeSelections::colorSchemeOverride(*selection);
    // Turns the optional override into the table's text: no value becomes an empty string, as
    // expected for system, while paper yields light and forest dark.
    QCOMPARE(override ? (*override == HalvicColorScheme::dark ? u"dark"_s : u"light"_s) : QString(), scheme);
    // Compares addresses, not colours: resolve() has to hand back the shared palette object
    // itself, not an equal copy.
    QCOMPARE(&HalvicThemePalette::resolve(*selection) == &HalvicThemePalette::galleryWhite(), galleryWhite);
    // Raw values are matched exactly: DARK or HIGH CONTRAST must not be accepted in place of dark
    // or high-contrast.
    QVERIFY(!fromRaw<HalvicThemeSelection>(displayName.toUpper()));
}

void TstHalvicTheme::paletteValues_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<quint32>("background");
    QTest::addColumn<quint32>("accent");
    QTest::addColumn<quint32>("onAccent");
    QTest::addColumn<double>("borderWidth");
    QTest::addColumn<double>("shadowOpacity");
    // Light and dark use the same palette object, so these two rows pin both halves of its colour
    // pairs: the accent is 0x1854CD in light and 0x5E8EF7 in dark, while border width and shadow
    // stay the same.
    QTest::newRow("gallery white, light") << u"light"_s << false << 0xFAFAFAu << 0x1854CDu << 0xFFFFFFu << 1.0 << 0.06;
    QTest::newRow("gallery white, dark") << u"dark"_s << true << 0x161616u << 0x5E8EF7u << 0x10161Fu << 1.0 << 0.06;
    QTest::newRow("paper") << u"paper"_s << false << 0xF7F2E9u << 0x1854CDu << 0xFFFFFFu << 1.0 << 0.05;
    QTest::newRow("forest") << u"forest"_s << true << 0x0D1512u << 0x1FD29Eu << 0x04231Au << 1.0 << 0.25;
    QTest::newRow("high contrast") << u"high-contrast"_s << false << 0xFFFFFFu << 0x12419Fu << 0xFFFFFFu << 2.0 << 0.0;
    QTest::newRow("aurora") << u"aurora"_s << true << 0x0B0D14u << 0x4D8DFFu << 0x071A3Fu << 1.0 << 0.35;
}

void TstHalvicTheme::paletteValues()
{
    QFETCH(QString, selection);
    QFETCH(bool, dark);
    QFETCH(quint32, background);
    QFETCH(quint32, accent);
    QFETCH(quint32, onAccent);
    QFETCH(double, borderWidth);
    QFETCH(double, shadowOpacity);
    // The fake desktop stays light here, so a dark result for forest or aurora can come from the
    // selection alone. palette() follows a selection without a call to bootstrap().
    HalvicThemeManager manager(m_defaults.get(), m_appearance.get());
    manager.selectById(selection);
    const HalvicPaletteColors colors = manager.palette();
    QCOMPARE(manager.effectiveScheme() == HalvicColorScheme::dark, dark);
    QCOMPARE(colors.background, halvicHex(background));
    QCOMPARE(colors.accent, halvicHex(accent));
    QCOMPARE(colors.onAccent, halvicHex(onAccent));
    QCOMPARE(colors.borderWidth, borderWidth);
    QCOMPARE(colors.shadowOpacity, shadowOpacity);
    // Holds for each row, so a palette added to the table has to keep its neutral ink and primary
    // text equal.
    QCOMPARE(colors.neutralInk, colors.textPrimary);
}

void TstHalvicTheme::hexIgnoresTheTopByte()
{
    // The top byte is dropped, so a constant written with or without it names the same opaque
    // colour: 0xFF1854CD and 0x1854CD both give red 0x18, green 0x54 and blue 0xCD with alpha 255.
    QCOMPARE(halvicHex(0xFF1854CD), halvicHex(0x1854CD));
    QCOMPARE(halvicHex(0x1854CD), QColor(0x18, 0x54, 0xCD));
    QCOMPARE(halvicHex(0xFF1854CD).alpha(), 255);
    // The light value is the first argument and the dark one the second; swapped arguments would
    // still compile, and the next two checks would catch them.
    const auto dynamic = halvicDynamic(0xFAFAFA, 0x161616);
    QCOMPARE(dynamic.resolve(HalvicColorScheme::dark), halvicHex(0x161616));
    QCOMPARE(dynamic.resolve(HalvicColorScheme::light), halvicHex(0xFAFAFA));
    // Compares whole light and dark pairs for forest, whereas the next line compares light halves
    // and leaves paper's dark accent open.
    QCOMPARE(HalvicThemePalette::forest().success, HalvicThemePalette::forest().accent);
    QCOMPARE(HalvicThemePalette::paper().accent.light, HalvicThemePalette::galleryWhite().accent.light);
}

void TstHalvicTheme::managerStartsFromTheStoredSelection_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("raw value") << QVariant(u"high-contrast"_s) << u"high-contrast"_s;
    // A display name is not a stored form: it falls back to system, just as an unknown word, a
    // number or an absent value does.
    QTest::newRow("display name") << QVariant(u"High Contrast"_s) << u"system"_s;
    QTest::newRow("unknown") << QVariant(u"sepia"_s) << u"system"_s;
    QTest::newRow("not a string") << QVariant(3) << u"system"_s;
    QTest::newRow("nothing") << QVariant() << u"system"_s;
}

void TstHalvicTheme::managerStartsFromTheStoredSelection()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    // An invalid variant stands for an absent key, so nothing is written, and the last comparison
    // then expects an invalid variant back.
    if (stored.isValid())
        m_defaults->setValue(u"halvic.appearance.theme"_s, stored);
    HalvicThemeManager manager(m_defaults.get(), m_appearance.get());
    QCOMPARE(manager.selectionId(), expected);
    QCOMPARE(&manager.themePalette(), &HalvicThemePalette::resolve(*fromRaw<HalvicThemeSelection>(expected)));
    // An unreadable value is left for the user to replace, never rewritten on start.
    QCOMPARE(m_defaults->value(u"halvic.appearance.theme"_s), stored);
}

void TstHalvicTheme::selectStoresPublishesAndApplies()
{
    HalvicThemeManager manager(m_defaults.get(), m_appearance.get());
    manager.bootstrap();
    // System forces no scheme, so the applied value stays empty even after bootstrap().
    QVERIFY(!manager.appliedColorScheme());
    QSignalSpy selectionSpy(&manager, &HalvicThemeManager::selectionChanged);
    QSignalSpy paletteSpy(&manager, &HalvicThemeManager::paletteChanged);

    manager.select(HalvicThemeSelection::forest);
    QCOMPARE(m_defaults->string(u"halvic.appearance.theme"_s), u"forest"_s);
    QCOMPARE(&manager.themePalette(), &HalvicThemePalette::forest());
    // Forest forces dark, which is in place as soon as select() returns, since the application
    // object already exists in this test.
    QCOMPARE(manager.appliedColorScheme(), HalvicColorScheme::dark);
    QCOMPARE(selectionSpy.count(), 1);

    manager.select(HalvicThemeSelection::system);
    QCOMPARE(m_defaults->string(u"halvic.appearance.theme"_s), u"system"_s);
    QCOMPARE(&manager.themePalette(), &HalvicThemePalette::galleryWhite());
    // Going back to system has to withdraw the forced scheme, not leave forest's dark in place.
    QVERIFY(!manager.appliedColorScheme());
    QVERIFY(!manager.colorSchemeOverride());

    // The same selection again: stored and republished, but no selection change.
    selectionSpy.clear();
    paletteSpy.clear();
    // Removing the key gives the last check its meaning: the text can be back only if select()
    // writes again for an unchanged selection.
    m_defaults->remove(u"halvic.appearance.theme"_s);
    manager.select(HalvicThemeSelection::system);
    QCOMPARE(selectionSpy.count(), 0);
    QCOMPARE(paletteSpy.count(), 1);
    QCOMPARE(m_defaults->string(u"halvic.appearance.theme"_s), u"system"_s);

    // A display name is not an id, so selectById() leaves the current selection as it was.
    manager.selectById(u"High Contrast"_s);
    QCOMPARE(manager.selection(), HalvicThemeSelection::system);
}

void TstHalvicTheme::systemThemeFollowsTheDesktop()
{
    HalvicThemeManager manager(m_defaults.get(), m_appearance.get());
    manager.bootstrap();
    QSignalSpy paletteSpy(&manager, &HalvicThemeManager::paletteChanged);
    QCOMPARE(manager.palette().background, halvicHex(0xFAFAFA));
    // The count is read with no event loop in between, so the signal has to be handled before
    // setDark() returns. One desktop change must give one palette change.
    m_appearance->setDark(true);
    QCOMPARE(paletteSpy.count(), 1);
    QCOMPARE(manager.palette().background, halvicHex(0x161616));

    // A forced look ignores the desktop.
    manager.select(HalvicThemeSelection::light);
    QCOMPARE(manager.palette().background, halvicHex(0xFAFAFA));
    paletteSpy.clear();
    // The desktop is dark at this point, so going to light and back gives two real changes, and
    // neither may republish the forced palette.
    m_appearance->setDark(false);
    m_appearance->setDark(true);
    QCOMPARE(paletteSpy.count(), 0);
    QCOMPARE(manager.palette().background, halvicHex(0xFAFAFA));
}

void TstHalvicTheme::eachSwatchPreviewsItsOwnScheme()
{
    HalvicThemeManager manager(m_defaults.get(), m_appearance.get());
    manager.bootstrap();
    const QColor light = halvicHex(0xFAFAFA), dark = halvicHex(0x161616);
    // Whichever theme the window shows, Light previews light and Dark dark; System the desktop's.
    for (const HalvicThemeSelection shown : {HalvicThemeSelection::light, HalvicThemeSelection::dark}) {
        manager.select(shown);
        QCOMPARE(manager.previewPalette(u"light"_s).background, light);
        QCOMPARE(manager.previewPalette(u"dark"_s).background, dark);
        // The fake desktop is still light here, so the system swatch stays light even while the
        // window shows Dark.
        QCOMPARE(manager.previewPalette(u"system"_s).background, light);
    }
    m_appearance->setDark(true);
    QCOMPARE(manager.previewPalette(u"system"_s).background, dark);
    QCOMPARE(manager.previewPalette(u"light"_s).background, light);
}

void TstHalvicTheme::accentsReadTheCurrentPalette()
{
    HalvicThemeManager manager(m_defaults.get(), m_appearance.get());
    manager.bootstrap();
    manager.select(HalvicThemeSelection::paper);
    QCOMPARE(accentColor(HalvicAccent::slate, manager.palette()), halvicHex(0x6D6759));
    manager.select(HalvicThemeSelection::aurora);
    // The same accent is looked up in whichever palette is passed, so slate moves from 0x6D6759 to
    // 0x9AA3C0 with the change from paper to aurora.
    QCOMPARE(accentColor(HalvicAccent::slate, manager.palette()), halvicHex(0x9AA3C0));
    QCOMPARE(accentColor(HalvicAccent::green, manager.palette()), halvicHex(0x22E0A5));
    QCOMPARE(accentColor(HalvicAccent::amber, manager.palette()), halvicHex(0xF0B454));
    QCOMPARE(manager.accents().value(u"blue"_s).value<QColor>(), halvicHex(0x4D8DFF));
}

void TstHalvicTheme::shadowOpacities_data()
{
    QTest::addColumn<double>("paletteOpacity");
    QTest::addColumn<double>("raised");
    QTest::addColumn<double>("floating");
    // The floating shadow is twice as strong as the raised one, up to full opacity: 0.3 gives 0.6,
    // but 0.7 would give 1.4 and is held at 1.0.
    QTest::newRow("0.3") << 0.3 << 0.3 << 0.6;
    QTest::newRow("0.7 caps the floating shadow") << 0.7 << 0.7 << 1.0;
    QTest::newRow("0") << 0.0 << 0.0 << 0.0;
}

void TstHalvicTheme::shadowOpacities()
{
    QFETCH(double, paletteOpacity);
    QFETCH(double, raised);
    QFETCH(double, floating);
    HalvicPaletteColors palette;
    palette.shadowOpacity = paletteOpacity;
    const auto r = HalvicDesignTokens::raisedShadow(palette);
    const auto f = HalvicDesignTokens::floatingShadow(palette);
    // QColor keeps alpha in integer steps, so 0.3 may not come back exactly and a small tolerance
    // is needed.
    QVERIFY(qAbs(r.color.alphaF() - raised) < 0.01);
    QVERIFY(qAbs(f.color.alphaF() - floating) < 0.01);
    // rgb() fills its top byte with an opaque alpha; the mask leaves red, green and blue, which
    // must be black.
    QCOMPARE(r.color.rgb() & 0xFFFFFF, 0u);
    // The outer parentheses keep the commas in the lists from being read as extra macro arguments.
    // Each shadow is listed as radius, x, y.
    QCOMPARE((QList<double>{r.radius, r.x, r.y, f.radius, f.x, f.y}), (QList<double>{4, 0, 1, 16, 0, 4}));
}

void TstHalvicTheme::colourTokensFollowTheTheme()
{
    HalvicThemeManager manager(m_defaults.get(), m_appearance.get());
    manager.bootstrap();
    // The tokens are given a plain pointer to the manager; declared after it, they are destroyed
    // first.
    HalvicDesignTokens tokens(&manager);
    QSignalSpy spy(&tokens, &HalvicDesignTokens::paletteChanged);
    manager.select(HalvicThemeSelection::paper);
    QCOMPARE(tokens.textColor().value(u"primary"_s).value<QColor>(), halvicHex(0x33302A));
    QCOMPARE(tokens.surface().value(u"header"_s).value<QColor>(), halvicHex(0xF1EBDF));
    manager.select(HalvicThemeSelection::highContrast);
    // A lower bound, so a selection may cause more than one palette signal without failing the
    // test.
    QVERIFY(spy.count() >= 2);
    QCOMPARE(tokens.textColor().value(u"primary"_s).value<QColor>(), halvicHex(0x000000));
    QCOMPARE(tokens.surface().value(u"borderWidth"_s).toDouble(), 2.0);
    const QVariantMap urgency = tokens.urgency();
    // In high contrast, watch and info share one colour, so a view cannot tell those two levels
    // apart by colour alone.
    QCOMPARE(urgency.value(u"watch"_s), urgency.value(u"info"_s));
    QCOMPARE(urgency.value(u"alert"_s).value<QColor>(), halvicHex(0x8D2430));
    const QColor calm = urgency.value(u"calm"_s).value<QColor>();
    // Calm is the ink 0x1F1F1F at 70 per cent opacity, so colour and alpha are checked separately;
    // rgb() leaves the real alpha out.
    QCOMPARE(calm.rgb() & 0xFFFFFF, halvicHex(0x1F1F1F).rgb() & 0xFFFFFF);
    QVERIFY(qAbs(calm.alphaF() - 0.7) < 0.01);
}

void TstHalvicTheme::densityAndConstants()
{
    QCOMPARE(fromRaw<HalvicDensity>(u"spacious"_s), HalvicDensity::spacious);
    QVERIFY(!fromRaw<HalvicDensity>(u"Compact"_s));
    QCOMPARE(metrics(HalvicDensity::compact), (HalvicDensityMetrics{4, 8, 2}));
    QCOMPARE(metrics(HalvicDensity::comfortable), (HalvicDensityMetrics{8, 12, 4}));
    QCOMPARE(metrics(HalvicDensity::spacious), (HalvicDensityMetrics{12, 16, 6}));
    // An unknown density name falls back to usable metrics: the padding reads 8, where a missing
    // key would convert to 0.
    QCOMPARE(HalvicDesignTokens::densityMetrics(u"unknown"_s).value(u"rowVerticalPadding"_s).toDouble(), 8.0);
    QCOMPARE(HalvicDesignTokens::radius().value(u"pill"_s).toInt(), 999);
    QCOMPARE(HalvicDesignTokens::typography().value(u"headline"_s).value<QFont>().pixelSize(), 17);
    QCOMPARE(HalvicDesignTokens::typography().value(u"headline"_s).value<QFont>().weight(), QFont::DemiBold);
}

void TstHalvicTheme::brandColoursAreFixed()
{
    QCOMPARE(HalvicDesignColor::logoGreen(), HalvicDesignColor::green600());
    QCOMPARE(HalvicDesignColor::logoBlue(), HalvicDesignColor::blue500());
    // The tolerance is finer than an eight-bit channel: 0x18 / 255 is 0.09412, which misses 0.094
    // by more than 0.0001, so the colour has to keep its fraction and not be rounded to hex.
    QVERIFY(qAbs(HalvicDesignColor::blue500().redF() - 0.094f) < 1e-4f);
    QVERIFY(qAbs(HalvicDesignColor::slate700().blueF() - 0.329f) < 1e-4f);
    QCOMPARE(HalvicFont::wordmark(18).weight(), QFont::ExtraBold);
    QCOMPARE(HalvicFont::wordmark(18).pixelSize(), 18);
}

void TstHalvicTheme::portalValues_data()
{
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("expected"); // -1: no stated preference
    QTest::newRow("no preference") << 0u << -1;
    QTest::newRow("prefers dark") << 1u << 1;
    QTest::newRow("prefers light") << 2u << 0;
    QTest::newRow("unknown") << 7u << -1;
}

void TstHalvicTheme::portalValues()
{
    QFETCH(uint, value);
    QFETCH(int, expected);
    const auto preference = HalvicPortalAppearance::prefersDarkFromPortalValue(value);
    // The optional answer is flattened to an int: dark is 1, light is 0 and no preference is -1,
    // which also covers an unknown number such as 7.
    QCOMPARE(preference ? int(*preference) : -1, expected);
    // Without a portal answer the desktop reading still works (no session bus is no error).
    HalvicPortalAppearance appearance;
    // The answer depends on the machine, so what is tested is that the call returns.
    Q_UNUSED(appearance.prefersDark());
}

QTEST_MAIN(TstHalvicTheme)
#include "tst_HalvicTheme.moc"
