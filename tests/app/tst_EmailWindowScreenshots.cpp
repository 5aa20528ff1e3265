/*
 * Loads the main window's QML over a fake sign-in client and a recording workspace, then checks it
 * through item lookups, sampled pixels and key presses. The sign-in client, keychain and defaults
 * are installed once and live through the whole run, while openWindow rebuilds the workspace, root
 * state and engine for every data row. Each test therefore sets the session itself before it opens
 * the window, and the two picture tests select their theme first as well. Expected colours come
 * from the theme manager's current palette, not from stored reference images.
 */
#include "AwaitTask.h"
#include "InMemoryHostedAuthClient.h"
#include "MainWindowViews.h"
#include "RecordingRootWorkspace.h"
#include "Screenshots.h"
#include "app-core/theme/HalvicDesignTokens.h"
#include "app-core/theme/HalvicThemeManager.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "core/model/EmailAppCommand.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/session/EmailCloudAuth.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QKeySequence>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::InMemoryHostedAuthClient;
using halvic::test::RecordingRootWorkspace;

namespace {

// True when `color` is within `tolerance` on every channel of one of `options`.
bool nearAny(const QColor &color, const QList<QColor> &options, int tolerance = 16)
{
    // One option has to match on all three channels; alpha is not compared. With the default
    // tolerance a red of 40 accepts 24 to 56. An empty list gives false.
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
    // Depth first, with the root itself tested before its children, so the first match in child
    // order wins. Null means that no item below the root has the name.
    if (root->objectName() == name)
        return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The point is in the item's own coordinates. Scene coordinates are logical while the image holds
// device pixels, hence the factor: scene point (100, 40) at ratio 2 reads pixel (200, 80). The
// image must show the whole window from its top left corner.
QColor pixelAt(const QImage &image, const QQuickItem *item, QPointF point)
{
    const QPointF scene = item->mapToScene(point) * image.devicePixelRatio();
    return image.pixelColor(scene.toPoint());
}

} // namespace

// The application's main window as the program opens it (its own file, at its own size), in the
// account states a user meets, light and dark, and its settings in every theme. The pictures are
// left under the build folder for a reviewer.
class TstEmailWindowScreenshots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void windowInEachAccountState_data();
    void windowInEachAccountState();
    void settingsFillTheWindowInEveryTheme_data();
    void settingsFillTheWindowInEveryTheme();
    void commandKeysWorkBeforeTheirMenuWasOpened_data();
    void commandKeysWorkBeforeTheirMenuWasOpened();

private:
    void openWindow(const QString &destination);
    QImage saveShot(const QString &name);

    // The theme manager is shared by the process, so the selection found at the start is kept here
    // and put back in cleanupTestCase.
    HalvicThemeSelection m_initial = HalvicThemeSelection::system;
    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed before the scratch folder that holds its file is
    // removed.
    std::unique_ptr<UserDefaults> m_defaults;
    InMemoryKeychain m_keychain;
    InMemoryHostedAuthClient m_client;
    std::unique_ptr<RecordingRootWorkspace> m_workspace;
    std::unique_ptr<EmailAppRootView> m_rootState;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Belongs to the engine, which deletes it on reset; openWindow sets it anew for each row.
    QQuickWindow *m_window = nullptr;
};

void TstEmailWindowScreenshots::initTestCase()
{
    m_initial = HalvicThemeManager::shared().selection();
    m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(u"defaults.json"_s));
    m_client.setLoaded(true);
    // The one fake client fills the first two places. Raw pointers are handed over, so the client,
    // keychain and defaults must stay alive until resetForTesting.
    EmailCloudAuth::install({&m_client, &m_client, u"com.halvicworks.email.mac"_s, &m_keychain, m_defaults.get()});
    EmailCloudAuth::bootstrap(Bundle({{u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY"_s, u"pk_test_abc"_s}}), {}, {});
}

void TstEmailWindowScreenshots::cleanupTestCase()
{
    // The QML tree holds the root state as a property, so the engine goes before the object it
    // refers to.
    m_engine.reset();
    m_rootState.reset();
    HalvicThemeManager::shared().select(m_initial);
    EmailCloudAuth::resetForTesting();
}

// Builds a fresh window on the given page and returns once its views are ready. The destination
// must be the raw name of an EmailDestination, such as calendar, because the conversion is
// unwrapped without a check.
void TstEmailWindowScreenshots::openWindow(const QString &destination)
{
    // Teardown runs from the user to the used: the engine refers to the root state, and the root
    // state was given a raw pointer to the workspace replaced below.
    m_engine.reset();
    m_rootState.reset();
    m_workspace = std::make_unique<RecordingRootWorkspace>();
    m_workspace->currentDestination = fromRaw<EmailDestination>(destination).value();
    m_workspace->unreadCount = 12;
    m_workspace->status.statusMessage = u"Syncing ada@example.com"_s;
    EmailAppRootView::Dependencies dependencies;
    dependencies.workspace = m_workspace.get();
    dependencies.defaults = m_defaults.get();
    dependencies.setDockBadge = [](const std::optional<QString> &) {};
    dependencies.observesApplicationState = false;
    m_rootState = std::make_unique<EmailAppRootView>(std::move(dependencies));
    m_engine = std::make_unique<QQmlApplicationEngine>();
    // Initial properties are applied while the root object is created, so they have to be set
    // before load.
    m_engine->setInitialProperties({{u"rootState"_s, QVariant::fromValue(m_rootState.get())}});
    m_engine->load(QUrl::fromLocalFile(QStringLiteral(HALVIC_MAIN_WINDOW_QML)));
    // load returns nothing; a QML file that fails to load shows only as an empty list of root
    // objects.
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QVERIFY(test::awaitMainWindowViews(m_window));
}

QImage TstEmailWindowScreenshots::saveShot(const QString &name)
{
    return test::saveWindowShot(m_window, name);
}

// Three rows for each theme, six in all. The theme ends the picture's name, as in
// window-syncing-dark, so the dark run does not overwrite the light one.
void TstEmailWindowScreenshots::windowInEachAccountState_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("syncing");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("name");
    for (const QString &theme : {u"light"_s, u"dark"_s}) {
        QTest::addRow("signed out, %s", qPrintable(theme))
            << theme << false << false << u"allMail"_s << u"window-signed-out-"_s + theme;
        QTest::addRow("syncing, %s", qPrintable(theme))
            << theme << true << true << u"calendar"_s << u"window-syncing-"_s + theme;
        QTest::addRow("settings, %s", qPrintable(theme))
            << theme << true << false << u"settings"_s << u"window-settings-"_s + theme;
    }
}

void TstEmailWindowScreenshots::windowInEachAccountState()
{
    QFETCH(QString, theme);
    QFETCH(bool, signedIn);
    QFETCH(bool, syncing);
    QFETCH(QString, destination);
    QFETCH(QString, name);
    HalvicThemeManager::shared().selectById(theme);
    // Both branches set the session because the client outlives the row. Without the second, the
    // dark signed-out row would start with the user left by the light settings row.
    if (signedIn)
        m_client.signInAs(u"u1"_s, u"s1"_s, std::nullopt, u"ada@example.com"_s);
    else
        m_client.setSession(std::nullopt);
    openWindow(destination);
    // Start-up is awaited before the syncing flag is set, so the state text compared next reflects
    // a finished start.
    test::awaitTask(m_rootState->runStartUp());
    m_workspace->setSyncing(syncing);
    QCOMPARE(m_rootState->accountStateText(), signedIn ? (syncing ? u"syncing"_s : u"ready"_s) : u"signedOut"_s);

    auto *header = m_window->findChild<QQuickItem *>(u"email.rootHeader"_s);
    QVERIFY(header);
    QCOMPARE(header->isVisible(), m_rootState->showsRootHeader());
    // The item must exist in every state, and only its visibility follows the session; findChild
    // returns hidden items too.
    auto *signIn = m_window->findChild<QQuickItem *>(u"email.signIn"_s);
    QVERIFY(signIn);
    QCOMPARE(signIn->isVisible(), !signedIn);
    if (syncing) {
        auto *strip = m_window->findChild<QQuickItem *>(u"email.syncStrip.text"_s);
        QVERIFY(strip && strip->isVisible());
        QCOMPARE(strip->property("text").toString(), u"Finishing sync\u2026"_s);
    }
    const QImage image = saveShot(name);
    QVERIFY(!image.isNull());
    // The image is measured in device pixels and the window in logical ones: 2400 by 1600 at ratio
    // 2 has to equal a window of 1200 by 800.
    QCOMPARE(image.size() / image.devicePixelRatio(), m_window->size());
    const HalvicPaletteColors colors = HalvicThemeManager::shared().palette();
    // The rail and the header are painted in the theme's own surfaces.
    auto *rail = m_window->findChild<QQuickItem *>(u"email.rail"_s);
    QVERIFY(rail);
    QVERIFY(nearAny(pixelAt(image, rail, {rail->width() / 2, rail->height() - 80}), {colors.background}));
    const QColor bar = pixelAt(image, header, {header->width() / 2, 4});
    // The sampled colour goes into the failure message, so a mismatch can be read from the log
    // without opening the picture.
    QVERIFY2(nearAny(bar, {colors.headerSurface}), qPrintable(u"the header is painted "_s + bar.name()));
}

void TstEmailWindowScreenshots::settingsFillTheWindowInEveryTheme_data()
{
    QTest::addColumn<QString>("theme");
    // Rows come from the enumeration, so an added theme is tested without a change here. The raw
    // name serves as row name, as the id to select and as the end of the card's object name.
    for (auto selection : HalvicThemeSelections::allCases())
        QTest::newRow(qPrintable(toRaw(selection))) << toRaw(selection);
}

void TstEmailWindowScreenshots::settingsFillTheWindowInEveryTheme()
{
    QFETCH(QString, theme);
    HalvicThemeManager::shared().selectById(theme);
    m_client.signInAs(u"u1"_s, u"s1"_s, std::nullopt, u"ada@example.com"_s);
    openWindow(u"settings"_s);
    const HalvicPaletteColors colors = HalvicThemeManager::shared().palette();
    // The theme picker is the settings' Appearance tab.
    QTRY_VERIFY(m_window->findChild<QQuickItem *>(u"inbox.settings"_s));
    // The tab is switched through the settings' state object instead of a click, so the test does
    // not depend on where the tab is drawn.
    QObject *tabs = m_window->findChild<QQuickItem *>(u"inbox.settings"_s)->property("state_").value<QObject *>();
    QVERIFY(tabs);
    tabs->setProperty("selectedTab", u"appearance"_s);
    QTRY_VERIFY(m_window->findChild<QQuickItem *>(u"appearance.grid"_s));
    auto *settings = m_window->findChild<QQuickItem *>(u"email.settings"_s);
    QVERIFY(settings);
    // The picture waits until the update kind is known; otherwise it could show the page before or
    // after that change, depending on timing.
    QTRY_VERIFY(settings->property("viewModel").value<QObject *>()->property("updateKind").toString() != u"unknown"_s);

    // The theme picker takes the width of the settings column, in as many columns as fit.
    auto *slot = m_window->findChild<QQuickItem *>(u"settings.supplementary"_s);
    auto *grid = m_window->findChild<QQuickItem *>(u"appearance.grid"_s);
    QVERIFY(slot && grid);
    QVERIFY2(slot->width() >= 600, "the settings column spans the detail column");
    QCOMPARE(grid->width(), slot->width());
    const int columns = grid->property("columns").toInt();
    // The expected count comes from the same helper and the width just measured, so it follows the
    // window's size. Three cards of 140 take 420 of the 600 required above, which is why at least
    // three are demanded.
    QCOMPARE(columns, HalvicDesignTokens::adaptiveColumns(grid->width(), 140, 12));
    QVERIFY(columns >= 3);
    auto *card = findItem(grid, u"appearance.theme."_s + theme);
    QVERIFY(card);
    QVERIFY(card->width() >= 140);

    const QImage image = saveShot(u"settings-"_s + theme);
    QVERIFY(!image.isNull());
    // This comparison is exact, unlike the header's: the point lies 30 in from the right edge and
    // 4 above the bottom, where the plain background must show.
    QCOMPARE(pixelAt(image, settings, {settings->width() - 30, settings->height() - 4}).rgb(), colors.background.rgb());
    auto *header = m_window->findChild<QQuickItem *>(u"email.rootHeader"_s);
    QVERIFY(header);
    const QColor bar = pixelAt(image, header, {header->width() / 2, header->height() / 2});
    // Any of four surfaces is accepted here, since the check runs over every theme; the account
    // state test insists on the header surface for light and dark.
    QVERIFY2(nearAny(bar, {colors.background, colors.raised, colors.floating, colors.headerSurface}),
             qPrintable(u"the header is painted "_s + bar.name()));
}

// Each row pairs a key with the raw name of the command it must post and the object name of the
// menu that holds its action. Qt reads Ctrl as the Command key on macOS.
void TstEmailWindowScreenshots::commandKeysWorkBeforeTheirMenuWasOpened_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("menu");
    QTest::newRow("settings") << u"Ctrl+,"_s << u"openSettings"_s << u"menu.edit"_s;
    QTest::newRow("sync") << u"Ctrl+Shift+N"_s << u"sync"_s << u"menu.file"_s;
    QTest::newRow("compose") << u"Ctrl+N"_s << u"compose"_s << u"menu.message"_s;
    QTest::newRow("archive") << u"Ctrl+E"_s << u"archive"_s << u"menu.message"_s;
    QTest::newRow("trash") << u"Ctrl+Delete"_s << u"trash"_s << u"menu.message"_s;
    QTest::newRow("read") << u"Ctrl+Shift+U"_s << u"toggleRead"_s << u"menu.message"_s;
    QTest::newRow("search") << u"Ctrl+K"_s << u"focusSearch"_s << u"menu.edit"_s;
    QTest::newRow("flag") << u"Ctrl+Shift+L"_s << u"toggleFlag"_s << u"menu.message"_s;
}

void TstEmailWindowScreenshots::commandKeysWorkBeforeTheirMenuWasOpened()
{
    QFETCH(QString, key);
    QFETCH(QString, command);
    QFETCH(QString, menu);
    m_client.signInAs(u"u1"_s, u"s1"_s, std::nullopt, u"ada@example.com"_s);
    // A page without a list of its own: the key reaches the window's shortcuts, nothing else.
    openWindow(u"calendar"_s);
    // Shortcuts are matched only for the active window, so the key would be lost if it were sent
    // earlier.
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QStringList posted;
    // Declared after the list, so it is destroyed first, while the list that the observer fills by
    // reference still exists.
    QObject context;
    NotificationCenter::defaultCenter().observe(halvicEmailCommandNotificationName(), &context,
                                                [&posted](const Notification &notification) {
                                                    // Notifications that do not convert to a command are
                                                    // left out of the list.
                                                    if (const auto posting = emailAppCommand(notification))
                                                        posted.append(toRaw(*posting));
                                                });
    QObject *bar = m_window->findChild<QObject *>(u"email.menuBar"_s);
    QVERIFY(bar);
    QObject *owner = bar->findChild<QObject *>(menu);
    QVERIFY(owner);
    // None of the menu's items is made before it opens.
    QCOMPARE(owner->property("count").toInt(), 0);
    QTest::keySequence(m_window, QKeySequence(key));
    // Comparing the whole list catches a missing command as well as a double one. There is no
    // wait, so the command must be posted while the key is being delivered.
    QCOMPARE(posted, QStringList{command});

    // Opened once, the menu holds the same actions: the key still posts its command once.
    QVERIFY(QMetaObject::invokeMethod(owner, "open"));
    QTRY_VERIFY(owner->property("opened").toBool());
    QVERIFY(owner->property("count").toInt() > 0);
    QVERIFY(QMetaObject::invokeMethod(owner, "close"));
    // Closing may be animated, and a menu still on screen could take the next key itself.
    QTRY_VERIFY(!owner->property("visible").toBool());
    // Emptied so that the second comparison counts the second key press alone.
    posted.clear();
    QTest::keySequence(m_window, QKeySequence(key));
    QCOMPARE(posted, QStringList{command});
}

int main(int argc, char **argv)
{
    // The mail module's views may hold web views: the engine is set up before the application.
    halvic::EmailMailWebEngine::prepareApplication();
    QApplication app(argc, argv);
    // Created after the application and so destroyed before it, along with the window and engine
    // it may still hold.
    TstEmailWindowScreenshots test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EmailWindowScreenshots.moc"
