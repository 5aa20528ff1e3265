#include "app-core/theme/HalvicThemeManager.h"
#include "tests/support/Screenshots.h"

#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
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
    void initTestCase() { m_initial = HalvicThemeManager::shared().selection(); }
    void cleanupTestCase() { HalvicThemeManager::shared().select(m_initial); }
    void stockControlsWearTheTheme_data();
    void stockControlsWearTheTheme();

private:
    HalvicThemeSelection m_initial = HalvicThemeSelection::system;
};

void TstHalvicThemeStockControls::stockControlsWearTheTheme_data()
{
    QTest::addColumn<QString>("theme");
    for (auto selection : HalvicThemeSelections::allCases())
        QTest::newRow(qPrintable(toRaw(selection))) << toRaw(selection);
}

void TstHalvicThemeStockControls::stockControlsWearTheTheme()
{
    QFETCH(QString, theme);
    HalvicThemeManager::shared().selectById(theme);
    const HalvicPaletteColors colors = HalvicThemeManager::shared().palette();
    const QList<QColor> surfaces{colors.background, colors.raised, colors.floating, colors.headerSurface};

    QQmlApplicationEngine engine;
    engine.loadData(stockControls);
    QVERIFY(!engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::qWait(100); // popups finish opening
    const QImage image = window->grabWindow();
    const qreal ratio = image.devicePixelRatio();
    QVERIFY(test::saveArtifact(image, u"stock-controls-"_s + theme));

    // A point inside each control's own surface: clear of its text and its outline.
    const auto sample = [&](const char *name, bool popup, auto where) -> QColor {
        QObject *control = window->findChild<QObject *>(QString::fromLatin1(name));
        if (!control)
            return {};
        auto *surface =
            popup ? control->property("background").value<QQuickItem *>() : qobject_cast<QQuickItem *>(control);
        if (!surface)
            return {};
        return image.pixelColor((surface->mapToScene(where(surface)) * ratio).toPoint());
    };
    const auto inner = [](QQuickItem *item) { return QPointF(item->width() - 5, item->height() - 5); };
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
    auto *handle = scrollBar->property("contentItem").value<QQuickItem *>();
    QVERIFY(handle);
    const QColor handleColor = image.pixelColor((handle->mapToScene(middle(handle)) * ratio).toPoint());
    bool onTheme = false;
    for (double share = 0.3; share <= 1.0; share += 0.05) {
        const QColor blend =
            QColor::fromRgbF(colors.background.redF() * (1 - share) + colors.borderStrong.redF() * share,
                             colors.background.greenF() * (1 - share) + colors.borderStrong.greenF() * share,
                             colors.background.blueF() * (1 - share) + colors.borderStrong.blueF() * share);
        onTheme = onTheme || near(handleColor, blend, 10);
    }
    QVERIFY2(onTheme, qPrintable(u"the scroll bar is painted "_s + handleColor.name()));
}

QTEST_MAIN(TstHalvicThemeStockControls)
#include "tst_HalvicThemeStockControls.moc"
