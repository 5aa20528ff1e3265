// Renders every tab of the inbox settings, the rule editor, the behaviour editor and the routing
// details over a model loaded from the fake inbox cloud, in the light and the dark theme, and
// leaves the pictures under the build folder for a reviewer.
#include "FakeInboxCloud.h"
#include "inbox/InboxClientTesting.h"
#include "tests/support/Screenshots.h"

#include "app-core/theme/HalvicThemeManager.h"
#include "core/overview/EmailZoomableInboxViewModel.h"
#include "core/overview/InboxWhyTarget.h"

#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QTest>
#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::FakeInboxCloud;

// Each data row pairs one shot name with one theme, and a single test body renders it from
// scratch. The body switches the shared theme, fills the fake cloud, loads a model from it over
// the local server, and hands both the model and an analysis to a QML host that picks the screen
// by the shot name. The theme selection is process-wide, so it is saved before the first row and
// put back after the last.
class TstEmailInboxSettingsScreenshots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_initial = HalvicThemeManager::shared().selection(); }
    void cleanupTestCase() { HalvicThemeManager::shared().select(m_initial); }
    void renders_data();
    void renders();

private:
    HalvicThemeSelection m_initial = HalvicThemeSelection::system;
};

// Nine shots times two themes give 18 rows, named like "why, dark".
void TstEmailInboxSettingsScreenshots::renders_data()
{
    QTest::addColumn<QString>("shot");
    QTest::addColumn<QString>("theme");
    for (const char *shot :
         {"zovo", "rules", "activity", "sync", "mail", "appearance", "ruleEditor", "botEditor", "why"}) {
        for (const char *theme : {"light", "dark"})
            QTest::addRow("%s, %s", shot, theme) << QString::fromLatin1(shot) << QString::fromLatin1(theme);
    }
}

void TstEmailInboxSettingsScreenshots::renders()
{
    QFETCH(QString, shot);
    QFETCH(QString, theme);
    HalvicThemeManager::shared().selectById(theme);

    // Locals are destroyed in reverse order, so the window declared further down goes before the
    // model its QML points at, and the model goes before the server.
    test::FakeCloudServer server;
    FakeInboxCloud cloud;
    cloud.seedConfiguration();
    cloud.configuration.bot.routerInstructions = u"Route receipts to the filer; ask before replying."_s;
    cloud.configuration.bot.targetBots = {InboxTargetBotRecord{u"travel-bot"_s, u"Books trips"_s, {u"book"_s}}};
    // The tags are deliberate: they reach the picture as typed characters only if the prompt is
    // drawn as plain text.
    cloud.configuration.views.first().matchingPrompt = u"Flights, hotels and <b>itineraries</b>"_s;
    cloud.install(server);
    EmailZoomableInboxViewModel model(std::make_shared<HalvicInboxCloudClient>(test::inboxClient(server.baseUrl())),
                                      nullptr);
    // A configuration change, so the activity tab has an entry to show.
    QCoro::waitFor(model.refreshSettings(CancellationToken()));
    // This needs the refresh above, because the view to pause is taken from the loaded
    // configuration.
    QVERIFY(QCoro::waitFor(model.setViewLifecycle(model.configuration()->views.first(), InboxLifecycleState::paused,
                                                  CancellationToken())));

    MailAnalysisRecord analysis;
    analysis.id = u"an-1"_s;
    analysis.emailId = u"em-1"_s;
    analysis.matchedFocusExternalKeys = {u"offsite"_s};
    analysis.focusRevisions = {{u"offsite"_s, 3}};
    analysis.explanation = u"Mentions the offsite venue."_s;

    QQuickView window;
    window.engine()->addImportPath(u"qrc:/"_s);
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.resize(760, 900);
    // The view applies these while it creates the root object, so they must be set before the
    // source.
    window.setInitialProperties({{u"shot"_s, shot},
                                 {u"overviewModel"_s, QVariant::fromValue(&model)},
                                 {u"whyTarget"_s, QVariant::fromValue(InboxWhyTarget::analysis(analysis))}});
    window.setSource(QUrl::fromLocalFile(QStringLiteral(HALVIC_SHOTS_QML)));
    QVERIFY2(window.status() == QQuickView::Ready,
             qPrintable(window.errors().isEmpty() ? QString() : window.errors().first().toString()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The settings' own load ends before the picture is taken.
    QTRY_VERIFY(!model.isLoading() && !model.isMutating());

    // Maps a shot to the object name of its sheet; a shot that is not a key here is a plain page
    // and opens nothing.
    const QHash<QString, QString> sheets = {
        {u"ruleEditor"_s, u"inbox.ruleEditor"_s}, {u"botEditor"_s, u"inbox.botEditor"_s}, {u"why"_s, u"inbox.why"_s}};
    if (sheets.contains(shot)) {
        QVERIFY(QMetaObject::invokeMethod(window.rootObject(), "openSheet"));
        QObject *sheet = nullptr;
        QTRY_VERIFY((sheet = window.rootObject()->findChild<QObject *>(sheets.value(shot))));
        // A popup reports opened only once its enter transition has ended, so the picture does not
        // catch a half-faded sheet.
        QTRY_VERIFY(sheet->property("opened").toBool());
    }

    // The row "why, dark" is saved under the name inbox-settings-why-dark.
    const QImage image = test::saveWindowShot(&window, u"inbox-settings-"_s + shot + u"-"_s + theme);
    QVERIFY(!image.isNull());
    // A page is drawn on the theme's background; a sheet dims it.
    if (!sheets.contains(shot))
        QCOMPARE(image.pixelColor(2, 2).rgb(), HalvicThemeManager::shared().palette().background.rgb());
}

QTEST_MAIN(TstEmailInboxSettingsScreenshots)
#include "tst_EmailInboxSettingsScreenshots.moc"
