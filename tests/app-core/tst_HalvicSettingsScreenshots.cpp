/*
 * Puts the shared theme manager through its selections, one data row each, and loads a small QML
 * scene into a fresh view for each of them. Once the update check has settled, the window is
 * grabbed, one pixel is compared with the palette and the picture is saved. The theme manager
 * outlives the single tests, so the selection found at the start is put back at the end.
 */
#include "app-core/theme/HalvicThemeManager.h"

#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

// Renders the settings screen, with the appearance section as the host's panel, in every
// theme, and leaves the pictures under the build folder for a reviewer.
class TstHalvicSettingsScreenshots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_initial = HalvicThemeManager::shared().selection(); }
    void cleanupTestCase() { HalvicThemeManager::shared().select(m_initial); }
    void rendersEveryTheme_data();
    void rendersEveryTheme();

private:
    HalvicThemeSelection m_initial = HalvicThemeSelection::system;
};

void TstHalvicSettingsScreenshots::rendersEveryTheme_data()
{
    QTest::addColumn<QString>("theme");
    // The rows come from the list of selections itself, so a new theme gets its picture without a
    // change here.
    for (auto selection : HalvicThemeSelections::allCases())
        QTest::newRow(qPrintable(toRaw(selection))) << toRaw(selection);
}

void TstHalvicSettingsScreenshots::rendersEveryTheme()
{
    QFETCH(QString, theme);
    HalvicThemeManager::shared().selectById(theme);

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(900, 760);
    // No feed: the picture shows a finished check without touching the network.
    view.setSource(QUrl(u"data:text/plain,"_s + QString::fromLatin1(QUrl::toPercentEncoding(uR"(
        import QtQuick
        import Halvic.AppCore
        HalvicSettingsView {
            viewModel: HalvicSettingsViewModel { manifestUrl: "" }
            HalvicAppearanceSettingsView {
                width: 852
                onThemeChosen: (selection) => HalvicThemeManager.selectById(selection)
            }
        })"_s))));
    QVERIFY2(view.status() == QQuickView::Ready, qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The check may end after the window is exposed, so its result is waited for; grabbing earlier
    // could catch the page in the middle of it.
    QTRY_COMPARE(view.rootObject()->property("viewModel").value<QObject *>()->property("updateKind").toString(), u"current"_s);

    const QImage image = view.grabWindow();
    QVERIFY(!image.isNull());
    // The page is painted in the theme's own background.
    QCOMPARE(image.pixelColor(4, 4).rgb(), HalvicThemeManager::shared().palette().background.rgb());

    // Taken from the place of the test program, so the working directory does not matter. A later
    // run overwrites the pictures of the same names.
    const QString folder = QCoreApplication::applicationDirPath() + u"/../artifacts"_s;
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(image.save(folder + u"/settings-"_s + theme + u".png"_s));
}

QTEST_MAIN(TstHalvicSettingsScreenshots)
#include "tst_HalvicSettingsScreenshots.moc"
