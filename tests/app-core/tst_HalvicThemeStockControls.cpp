/*
 * Renders stock Qt Quick controls under the shared theme manager and checks that they take on the
 * selected theme. It does so in two ways: grabbed window images are sampled at chosen points and
 * compared with a tolerance per channel, and the palette objects of windows, controls and popups
 * are read role by role. The scenes are QML texts kept here as strings. Each test selects a theme
 * on the process-wide manager before it loads its scene, and two of them select again while the
 * window is shown.
 */
#include "app-core/theme/HalvicThemeManager.h"
#include "tests/support/Screenshots.h"

#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// Stock controls of Qt Quick, none of them given a colour: what they show comes from the
// application's palette alone.
const char *const stockControls = "import QtQuick\n"
                                  "import QtQuick.Controls\n"
                                  "ApplicationWindow {\n"
                                  "    width: 720\n"
                                  "    height: 480\n"
                                  "    visible: true\n"
                                  "    header: ToolBar {\n"
                                  "        objectName: \"toolBar\"\n"
                                  "        ToolButton { text: \"Archive\" }\n"
                                  "    }\n"
                                  "    ScrollBar {\n"
                                  "        objectName: \"scrollBar\"\n"
                                  "        x: parent.width - width\n"
                                  "        height: parent.height\n"
                                  "        orientation: Qt.Vertical\n"
                                  "        policy: ScrollBar.AlwaysOn\n"
                                  "        size: 0.3\n"
                                  "        position: 0.2\n"
                                  "    }\n"
                                  "    Menu {\n"
                                  "        id: menu\n"
                                  "        objectName: \"menu\"\n"
                                  "        x: 20\n"
                                  "        y: 20\n"
                                  "        MenuItem { text: \"Reply\" }\n"
                                  "        MenuItem { text: \"Forward\" }\n"
                                  "    }\n"
                                  "    ToolTip {\n"
                                  "        objectName: \"toolTip\"\n"
                                  "        x: 260\n"
                                  "        y: 20\n"
                                  "        text: \"Archive the conversation\"\n"
                                  "        visible: true\n"
                                  "    }\n"
                                  "    Dialog {\n"
                                  "        objectName: \"dialog\"\n"
                                  "        x: 260\n"
                                  "        y: 160\n"
                                  "        width: 300\n"
                                  "        height: 180\n"
                                  "        title: \"Discard draft?\"\n"
                                  "        standardButtons: Dialog.Ok | Dialog.Cancel\n"
                                  "        visible: true\n"
                                  "    }\n"
                                  "    Component.onCompleted: menu.open()\n"
                                  "}\n";

// A scene with a control, and popups that are closed when the window first shows: a menu with
// an item, and a popup that holds a control.
const char *const closedPopups = "import QtQuick\n"
                                 "import QtQuick.Controls\n"
                                 "ApplicationWindow {\n"
                                 "    width: 480\n"
                                 "    height: 320\n"
                                 "    visible: true\n"
                                 "    // Read before the first show, as a popup's own bindings may.\n"
                                 "    property color seen: menu.palette.window, popup.palette.window\n"
                                 "    Button { objectName: \"sceneButton\"; text: \"Archive\" }\n"
                                 "    Menu {\n"
                                 "        id: menu\n"
                                 "        objectName: \"menu\"\n"
                                 "        MenuItem { objectName: \"menuItem\"; text: \"Reply\" }\n"
                                 "    }\n"
                                 "    Popup {\n"
                                 "        id: popup\n"
                                 "        objectName: \"popup\"\n"
                                 "        Button { objectName: \"popupButton\"; text: \"Discard\" }\n"
                                 "    }\n"
                                 "}\n";

// A stock Button in each kind of window the app and its tests show: one made with the scene and
// one that a Loader makes after the theme changed, as a destination's screen is made.
const char *const buttonScene =
    "import QtQuick\n"
    "import QtQuick.Controls\n"
    "%1 {\n"
    "    id: root\n"
    "    width: 320\n"
    "    height: 200\n"
    "    %2\n"
    "    property bool later: false\n"
    "    Button { objectName: \"early\"; x: 20; y: 20; width: 120; height: 40; text: \"A\" }\n"
    "    Loader {\n"
    "        x: 20; y: 100\n"
    "        active: root.later\n"
    "        sourceComponent: Button { objectName: \"late\"; width: 120; height: 40; text: \"B\" }\n"
    "    }\n"
    "}\n";

/// The first role of `owner`'s palette (a window's, a control's or a popup's) that is not
/// `expected`'s, as "group.role #found", or an empty text.
QString paletteMismatch(const QObject *owner, const QPalette &expected)
{
    // A role can differ between the groups, so a control that has just its active colours right is
    // still reported, for instance through its disabled text.
    static const std::pair<QPalette::ColorGroup, const char *> groups[] = {
        {QPalette::Active, "active"}, {QPalette::Inactive, "inactive"}, {QPalette::Disabled, "disabled"}};
    static const std::pair<QPalette::ColorRole, const char *> roles[] = {
        {QPalette::Window, "window"},
        {QPalette::WindowText, "windowText"},
        {QPalette::Base, "base"},
        {QPalette::Text, "text"},
        {QPalette::Button, "button"},
        {QPalette::ButtonText, "buttonText"},
        {QPalette::Mid, "mid"},
        {QPalette::Shadow, "shadow"},
        {QPalette::Highlight, "highlight"},
        {QPalette::ToolTipBase, "toolTipBase"},
        {QPalette::PlaceholderText, "placeholderText"}};
    // In QML a palette is an object with a sub-object per group, each exposing its roles as
    // properties. The names in the two tables double as those property names and must match them
    // exactly.
    auto *palette = owner->property("palette").value<QObject *>();
    if (!palette)
        return u"no palette"_s;
    for (const auto &[group, groupName] : groups) {
        auto *colors = palette->property(groupName).value<QObject *>();
        for (const auto &[role, roleName] : roles) {
            // A missing group gives an invalid colour, which differs from the expected one and is
            // therefore reported, printed as #000000.
            const QColor found = colors ? colors->property(roleName).value<QColor>() : QColor();
            // Stops at the first difference in the order of the tables, so a failing test names
            // one role at a time.
            if (found != expected.color(group, role))
                return QString::fromLatin1(groupName) + u'.' + QString::fromLatin1(roleName) + u' ' + found.name();
        }
    }
    return {};
}

// Each channel has to be within the tolerance by itself, and alpha is ignored: with 16, a red of
// 250 matches 234 but not 233.
bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// Choosing a theme recolours the stock controls as well as the family's own: no light
// surface is left under a dark theme, nor a dark one under a light theme.
class TstHalvicThemeStockControls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The manager is shared by the whole process and select() stores its choice, so the selection
    // found at the start is put back at the end.
    void initTestCase() { m_initial = HalvicThemeManager::shared().selection(); }
    void cleanupTestCase() { HalvicThemeManager::shared().select(m_initial); }
    void stockControlsWearTheTheme_data();
    void stockControlsWearTheTheme();
    void closedPopupsWearTheThemeOnceOpened_data();
    void closedPopupsWearTheThemeOnceOpened();
    void aButtonDrawsInTheThemeInEveryWindow_data();
    void aButtonDrawsInTheThemeInEveryWindow();

private:
    HalvicThemeSelection m_initial = HalvicThemeSelection::system;
};

void TstHalvicThemeStockControls::stockControlsWearTheTheme_data()
{
    QTest::addColumn<QString>("theme");
    // Built from the list of selections, so a theme added to that list is tested without a change
    // here; the raw value serves as both row name and id.
    for (auto selection : HalvicThemeSelections::allCases())
        QTest::newRow(qPrintable(toRaw(selection))) << toRaw(selection);
}

void TstHalvicThemeStockControls::stockControlsWearTheTheme()
{
    QFETCH(QString, theme);
    // Chosen before the scene loads, so this test covers a start in the theme, not a switch to it.
    HalvicThemeManager::shared().selectById(theme);
    const HalvicPaletteColors colors = HalvicThemeManager::shared().palette();
    // A match with one of these four surfaces is enough. That catches a light surface in a dark
    // theme, but does not settle which of the four a control should use.
    const QList<QColor> surfaces{colors.background, colors.raised, colors.floating, colors.headerSurface};

    QQmlApplicationEngine engine;
    engine.loadData(stockControls);
    QVERIFY(!engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    // A window that is not exposed may not render, so the grab has to wait for it.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::qWait(100); // popups finish opening
    const QImage image = window->grabWindow();
    // The image is in device pixels while items are measured in logical units, so positions are
    // scaled: at a ratio of 2 the point (360, 20) is read from pixel (720, 40).
    const qreal ratio = image.devicePixelRatio();
    QVERIFY(test::saveArtifact(image, u"stock-controls-"_s + theme));

    // A point inside each control's own surface: clear of its text and its outline.
    const auto sample = [&](const char *name, bool popup, auto where) -> QColor {
        // A missing control or background gives an invalid colour, so that the check further down
        // can fail with the control's name instead of a null pointer being used here.
        QObject *control = window->findChild<QObject *>(QString::fromLatin1(name));
        if (!control)
            return {};
        // Menu, ToolTip and Dialog are popups and not items themselves; what they paint is their
        // background item, while the ToolBar can be mapped as an item directly.
        auto *surface =
            popup ? control->property("background").value<QQuickItem *>() : qobject_cast<QQuickItem *>(control);
        if (!surface)
            return {};
        return image.pixelColor((surface->mapToScene(where(surface)) * ratio).toPoint());
    };
    // Five units in from the bottom right corner, which is (295, 175) in the 300 by 180 dialog.
    const auto inner = [](QQuickItem *item) { return QPointF(item->width() - 5, item->height() - 5); };
    // The toolbar has one button at its left end, so its middle, at x = 360 in the 720 wide
    // window, is bare.
    const auto middle = [](QQuickItem *item) { return QPointF(item->width() / 2, item->height() / 2); };

    const QList<std::pair<const char *, QColor>> painted{
        {"toolBar", sample("toolBar", false, middle)},
        {"menu", sample("menu", true, inner)},
        {"toolTip", sample("toolTip", true, inner)},
        {"dialog", sample("dialog", true, inner)},
    };
    for (const auto &[name, color] : painted) {
        QVERIFY2(color.isValid(), name);
        bool matches = false;
        for (const QColor &surface : surfaces)
            matches = matches || near(color, surface, 16);
        QVERIFY2(matches, qPrintable(QString::fromLatin1(name) + u" is painted "_s + color.name()));
    }
    // The scroll bar's handle is drawn in the theme's strong outline colour, which the style
    // lays translucently over the window.
    auto *scrollBar = window->findChild<QQuickItem *>(u"scrollBar"_s);
    QVERIFY(scrollBar);
    // The handle is the scroll bar's content item. Its place depends on the bar's size and
    // position values, so it is mapped to the scene rather than assumed.
    auto *handle = scrollBar->property("contentItem").value<QQuickItem *>();
    QVERIFY(handle);
    const QColor handleColor = image.pixelColor((handle->mapToScene(middle(handle)) * ratio).toPoint());
    bool onTheme = false;
    // The opacity of the handle is not fixed here, so blends from 30 per cent upwards are tried.
    // With a window red of 250 and an outline red of 100, a share of 0.5 gives 175. A step of 0.05
    // moves a channel by 12.75 at most, so a tolerance of 10 leaves no gap between neighbouring
    // steps.
    for (double share = 0.3; share <= 1.0; share += 0.05) {
        const QColor blend =
            QColor::fromRgbF(colors.background.redF() * (1 - share) + colors.borderStrong.redF() * share,
                             colors.background.greenF() * (1 - share) + colors.borderStrong.greenF() * share,
                             colors.background.blueF() * (1 - share) + colors.borderStrong.blueF() * share);
        onTheme = onTheme || near(handleColor, blend, 10);
    }
    QVERIFY2(onTheme, qPrintable(u"the scroll bar is painted "_s + handleColor.name()));
}

void TstHalvicThemeStockControls::closedPopupsWearTheThemeOnceOpened_data()
{
    QTest::addColumn<QString>("shownIn");
    QTest::addColumn<QString>("openedIn");
    QTest::newRow("light") << u"light"_s << u"light"_s;
    QTest::newRow("dark") << u"dark"_s << u"dark"_s;
    // Here the scene is checked in light and the popups in forest, so a popup that kept the
    // colours of the first show would fail.
    QTest::newRow("chosen while closed") << u"light"_s << u"forest"_s;
}

// Popups closed when the window first shows get the theme as they open, with everything they
// hold, in the theme chosen by then; the window and its scene have it from the first show.
void TstHalvicThemeStockControls::closedPopupsWearTheThemeOnceOpened()
{
    QFETCH(QString, shownIn);
    QFETCH(QString, openedIn);
    HalvicThemeManager::shared().selectById(shownIn);
    QQmlApplicationEngine engine;
    engine.loadData(closedPopups);
    QVERIFY(!engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // applicationPalette() turns the theme's colours into a QPalette, which supplies the expected
    // value for each group and role.
    const QPalette shown = HalvicThemeManager::applicationPalette(HalvicThemeManager::shared().palette());
    QCOMPARE(paletteMismatch(window, shown), QString());
    QCOMPARE(paletteMismatch(window->findChild<QObject *>(u"sceneButton"_s), shown), QString());

    // In the first two rows this selects the current theme again, which must not disturb the
    // result.
    HalvicThemeManager::shared().selectById(openedIn);
    const QPalette opened = HalvicThemeManager::applicationPalette(HalvicThemeManager::shared().palette());
    for (const QString &name : {u"menu"_s, u"popup"_s}) {
        QObject *popup = window->findChild<QObject *>(name);
        QVERIFY(popup);
        // The popups are handled as plain objects here, so open() is called by name;
        // invokeMethod() returns false, and the test fails, if there is no such method.
        QVERIFY(QMetaObject::invokeMethod(popup, "open"));
        // A popup counts as opened once its enter transition has ended, hence the check with
        // retries.
        QTRY_VERIFY(popup->property("opened").toBool());
        QCOMPARE(paletteMismatch(popup, opened), QString());
    }
    // Read after both popups have opened, so this shows that the palette reached the items inside
    // and not just the popups themselves.
    QCOMPARE(paletteMismatch(window->findChild<QObject *>(u"menuItem"_s), opened), QString());
    QCOMPARE(paletteMismatch(window->findChild<QObject *>(u"popupButton"_s), opened), QString());
    // The window stayed open during the switch, so it has to have followed it as well.
    QCOMPARE(paletteMismatch(window, opened), QString());
}

void TstHalvicThemeStockControls::aButtonDrawsInTheThemeInEveryWindow_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("shownIn");
    QTest::addColumn<QString>("switchedTo");
    // Three kinds of window times three switches make nine rows. One switch goes between two dark
    // themes, where a test of light against dark alone would miss stale colours.
    for (const QString &window : {u"ApplicationWindow"_s, u"Window"_s, u"view"_s}) {
        QTest::newRow(qPrintable(window + u", light to dark"_s)) << window << u"light"_s << u"dark"_s;
        QTest::newRow(qPrintable(window + u", dark to forest"_s)) << window << u"dark"_s << u"forest"_s;
        QTest::newRow(qPrintable(window + u", dark to light"_s)) << window << u"dark"_s << u"light"_s;
    }
}

// The stock Button draws its face in the theme's button colour wherever it is shown, also when
// the theme changes while it is shown and when it is made after the change.
void TstHalvicThemeStockControls::aButtonDrawsInTheThemeInEveryWindow()
{
    QFETCH(QString, window);
    QFETCH(QString, shownIn);
    QFETCH(QString, switchedTo);
    HalvicThemeManager::shared().selectById(shownIn);

    // Declaration order matters: the item and the view are destroyed before the engine they were
    // made with.
    QQmlApplicationEngine engine;
    std::unique_ptr<QQuickView> view;
    std::unique_ptr<QObject> root;
    QQuickWindow *shown = nullptr;
    if (window == u"view") {
        // A view over a plain item, as the screens' own tests show them.
        view = std::make_unique<QQuickView>(&engine, nullptr);
        QQmlComponent component(&engine);
        // The template's first slot takes the root type and the second an extra line. The Item
        // needs none, because the view is shown by show(), while a window root is told to be
        // visible.
        component.setData(QString::fromLatin1(buttonScene).arg(u"Item"_s, QString()).toUtf8(), QUrl());
        root.reset(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        // The item has already been created, so the view is handed the finished object and loads
        // no source, hence the empty URL.
        view->setContent(QUrl(), &component, root.get());
        view->resize(320, 200);
        view->show();
        shown = view.get();
    } else {
        engine.loadData(QString::fromLatin1(buttonScene).arg(window, u"visible: true"_s).toUtf8());
        QVERIFY(!engine.rootObjects().isEmpty());
        shown = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(shown);
    }
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    // The later property and the named buttons belong to the scene's root, which is the item
    // inside a view but the window itself otherwise.
    QObject *scene = window == u"view"_s ? static_cast<QObject *>(root.get()) : shown;

    const auto face = [&](const QString &name) -> QColor {
        auto *button = scene->findChild<QQuickItem *>(name);
        if (!button)
            return {};
        // Grabs a fresh image on each call, because the caller polls until a repaint shows the
        // expected colour.
        const QImage image = shown->grabWindow();
        // Clear of the label and of any outline.
        const QPointF inside = button->mapToScene({6, button->height() / 2});
        // The early button is 120 by 40 at (20, 20), so the point is (26, 40) in the window, or
        // pixel (52, 80) at a ratio of 2.
        return image.pixelColor((inside * image.devicePixelRatio()).toPoint());
    };
    // Empty once the face shows the theme's button colour, else what it shows.
    const auto faceMismatch = [&](const QString &name) -> QString {
        // The expected button colour is the theme's header surface. It is read on each call, so
        // after a switch the new theme is expected.
        const QColor expected = HalvicThemeManager::shared().palette().headerSurface;
        QColor found;
        // Polls for up to three seconds, since a repaint may lag behind a theme change. The last
        // colour read stays in found for the message, and an invalid one, as for a button not yet
        // made, keeps the polling going.
        if (QTest::qWaitFor([&] { return (found = face(name)).isValid() && near(found, expected, 12); }, 3000))
            return {};
        return name + u" is painted "_s + found.name() + u", the theme's button is "_s + expected.name();
    };
    QCOMPARE(faceMismatch(u"early"_s), QString());
    // Switches under a window that is already shown, so the early button, just checked in the
    // first theme, has to be repainted in place.
    HalvicThemeManager::shared().selectById(switchedTo);
    QCOMPARE(faceMismatch(u"early"_s), QString());
    // setProperty() returns false for a name the scene does not declare, so this also guards
    // against a misspelling. Setting it activates the Loader, which makes the second button
    // entirely under the new theme.
    QVERIFY(scene->setProperty("later", true));
    QCOMPARE(faceMismatch(u"late"_s), QString());
}

QTEST_MAIN(TstHalvicThemeStockControls)
#include "tst_HalvicThemeStockControls.moc"
