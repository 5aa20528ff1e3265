#include "app-core/theme/HalvicDesignTokens.h"
#include "app-core/theme/HalvicThemeManager.h"

#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// True when `color` is within `tolerance` on every channel of one of `options`.
bool nearAny(const QColor &color, const QList<QColor> &options, int tolerance = 16)
{
    for (const QColor &option : options) {
        if (std::abs(color.red() - option.red()) <= tolerance && std::abs(color.green() - option.green()) <= tolerance
            && std::abs(color.blue() - option.blue()) <= tolerance)
            return true;
    }
    return false;
}

// Delegates of a repeater are found by their place among the items, not among the objects.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

QColor pixelAt(const QImage &image, const QQuickItem *item, QPointF point)
{
    const QPointF scene = item->mapToScene(point) * image.devicePixelRatio();
    return image.pixelColor(scene.toPoint());
}

} // namespace

// The application's main window, as the program opens it (its own file, at its own size), on
// its settings page in every theme. The pictures are left under the build folder for a
// reviewer.
class TstEmailSettingsScreenshots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { HalvicThemeManager::shared().select(m_initial); }
    void settingsFillTheWindowInEveryTheme_data();
    void settingsFillTheWindowInEveryTheme();

private:
    HalvicThemeSelection m_initial = HalvicThemeSelection::system;
    QQmlApplicationEngine m_engine;
    QQuickWindow *m_window = nullptr;
};

void TstEmailSettingsScreenshots::initTestCase()
{
    m_initial = HalvicThemeManager::shared().selection();
    m_engine.load(QUrl::fromLocalFile(QStringLiteral(HALVIC_MAIN_WINDOW_QML)));
    QVERIFY(!m_engine.rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    auto *root = m_window->findChild<QQuickItem *>(u"email.root"_s);
    QVERIFY(root);
    root->setProperty("destination", u"settings"_s);
    QTRY_VERIFY(m_window->findChild<QQuickItem *>(u"appearance.grid"_s));
}

void TstEmailSettingsScreenshots::settingsFillTheWindowInEveryTheme_data()
{
    QTest::addColumn<QString>("theme");
    for (auto selection : HalvicThemeSelections::allCases())
        QTest::newRow(qPrintable(toRaw(selection))) << toRaw(selection);
}

void TstEmailSettingsScreenshots::settingsFillTheWindowInEveryTheme()
{
    QFETCH(QString, theme);
    HalvicThemeManager::shared().selectById(theme);
    const HalvicPaletteColors colors = HalvicThemeManager::shared().palette();
    QQuickWindow *content = m_window;
    auto *settings = content->findChild<QQuickItem *>(u"email.settings"_s);
    QVERIFY(settings);
    QTRY_VERIFY(settings->property("viewModel").value<QObject *>()->property("updateKind").toString() != u"unknown"_s);

    // The theme picker takes the width of the settings column, in as many columns as fit.
    auto *slot = content->findChild<QQuickItem *>(u"settings.supplementary"_s);
    auto *grid = content->findChild<QQuickItem *>(u"appearance.grid"_s);
    QVERIFY(slot && grid);
    QVERIFY2(slot->width() >= 600, "the settings column spans the window");
    QCOMPARE(grid->width(), slot->width());
    const int columns = grid->property("columns").toInt();
    QCOMPARE(columns, HalvicDesignTokens::adaptiveColumns(grid->width(), 140, 12));
    QVERIFY(columns >= 3);
    auto *card = findItem(grid, u"appearance.theme."_s + theme);
    QVERIFY(card);
    QVERIFY(card->width() >= 140);

    QTest::qWait(50);
    const QImage image = m_window->grabWindow();
    QVERIFY(!image.isNull());
    const QString folder = QCoreApplication::applicationDirPath() + u"/../artifacts"_s;
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(image.save(folder + u"/settings-"_s + theme + u".png"_s));
    QCOMPARE(image.size() / image.devicePixelRatio(), m_window->size());
    // The page and the stock tool bar above it are both painted in the theme's own surfaces.
    QCOMPARE(pixelAt(image, settings, {settings->width() - 30, settings->height() - 4}).rgb(), colors.background.rgb());
    auto *toolBar = content->findChild<QQuickItem *>(u"email.root.toolBar"_s);
    QVERIFY(toolBar);
    const QColor bar = pixelAt(image, toolBar, {toolBar->width() / 2, toolBar->height() / 2});
    QVERIFY2(nearAny(bar, {colors.background, colors.raised, colors.floating, colors.headerSurface}),
             qPrintable(u"the tool bar is painted "_s + bar.name()));
}

int main(int argc, char **argv)
{
    // The mail module's views may hold web views: the engine is set up before the application.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    TstEmailSettingsScreenshots test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EmailSettingsScreenshots.moc"
