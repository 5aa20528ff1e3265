// The connections panel as the settings destination shows it, over the window's workspace model:
// a status line about lapsed provider access is a link there, and it leads to where accounts
// are reconnected.
#include "EmailAppHarness.h"
#include "FakeCloudServer.h"
#include "FakeMailbox.h"
#include "workspace/WorkspaceFixture.h"

#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "core/session/EmailAccountColorStore.h"
#include "core/session/EmailBackendAccountStore.h"
#include "core/session/EmailConnectionsViewModel.h"

#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace halvic;

class TstEmailSettingsConnections : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // One pass from the cloud's answer to the opened page: the panel loads a lapsed account, its
    // status line offers a link, and a real mouse press on that link must move the workspace.
    void aLapsedAccountLeadsToTheReconnect();
};

void TstEmailSettingsConnections::aLapsedAccountLeadsToTheReconnect()
{
    // The cloud lists one account whose provider access lapsed.
    test::FakeCloudServer server;
    test::FakeMailbox mailbox;
    // Shares its id and address with the cached account further down, so the server and the
    // workspace describe the same account.
    MailAccountDto lapsed = test::cloudAccount(u"a2"_s, u"ann@example.com"_s);
    lapsed.needsReconnect = true;
    mailbox.addAccount(lapsed);
    mailbox.install(server);

    test::WorkspaceFixture fixture;
    // Not signed in to the cloud: the press opens the page without reloading the accounts.
    EmailWorkspaceViewModel::Dependencies dependencies = fixture.dependencies(false);
    // Gets no token callback, in keeping with the signed-out workspace; the connections client
    // below has one.
    dependencies.cloudClient = HalvicMailCloudClient(HalvicCloudConfiguration(server.baseUrl(), std::nullopt, 50),
                                                     HalvicMailCloudClient::networkAccessFetch());
    auto workspace = std::make_unique<EmailWorkspaceViewModel>(std::move(dependencies));
    EmailBackendAccount known;
    known.id = u"a2"_s;
    known.email = u"ann@example.com"_s;
    known.status = u"connected"_s;
    // The lapse is carried by this flag, not by the status, which still says "connected".
    known.needsReconnect = true;
    workspace->setCachedConnections({known});
    // Starts away from the settings, so arriving there at the end can only be the link's doing.
    workspace->selection()->setDestination(EmailDestination::allMail);

    // The environment keeps plain pointers to both stores, so they are declared before the
    // connections model and outlive it.
    EmailAccountColorStore colors(*fixture.defaults);
    EmailBackendAccountStore accounts(*fixture.defaults);
    EmailConnectionsViewModel::Environment environment;
    environment.client = std::make_shared<HalvicMailCloudClient>(
        HalvicCloudConfiguration(server.baseUrl(), std::nullopt, 50), HalvicMailCloudClient::networkAccessFetch(),
        []() -> QCoro::Task<std::optional<QString>> { co_return u"token"_s; });
    environment.colorStore = &colors;
    environment.accountStore = &accounts;
    environment.cloudAccessIsAuthorized = [] { return true; };
    environment.currentOwner = [] { return std::optional<QString>(test::WorkspaceFixture::owner); };
    environment.integrationsUrl = server.url(u"/settings/integrations"_s);
    // Records nothing, so the address found in the fixture at the end cannot have come through the
    // connections model.
    environment.openUrl = [](const QUrl &) { return true; };
    EmailConnectionsViewModel connections(environment);

    // Declared after both models, so the window and its QML are destroyed while the objects they
    // refer to still exist.
    QQuickView window;
    window.engine()->addImportPath(u"qrc:/"_s);
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.resize(900, 900);
    // Must come before setSource(), which creates the root object and applies these values to it.
    window.setInitialProperties({{u"workspace"_s, QVariant::fromValue(workspace.get())}});
    window.setSource(QUrl(u"qrc:/Halvic/Email/EmailSettingsDestination.qml"_s));
    QVERIFY2(window.status() == QQuickView::Ready, qPrintable(window.errors().value(0).toString()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QQuickItem *tabs = test::EmailAppHarness::shownItem(window.rootObject(), u"inbox.settings"_s);
    QVERIFY(tabs);
    // setProperty() returns false for a property the object does not declare, so a renamed one
    // fails here instead of quietly leaving the tab unchanged.
    QVERIFY(tabs->property("state_").value<QObject *>()->setProperty("selectedTab", u"sync"_s));
    QQuickItem *panel = nullptr;
    // The panel may appear only some time after the tab changes, so the lookup is repeated until
    // it finds one.
    QTRY_VERIFY((panel = test::EmailAppHarness::shownItem(window.rootObject(), u"email.settings.connections"_s))
                != nullptr);
    // The panel reads this test's cloud instead of the application's.
    QVERIFY(panel->setProperty("viewModel", QVariant::fromValue(&connections)));
    // Called once the panel is bound to this model. The accounts come over the network, so the
    // lookups that follow poll for their effect.
    connections.reload();
    QQuickItem *status = nullptr;
    QTRY_VERIFY((status = test::EmailAppHarness::shownItem(panel, u"email.connections.status"_s)) != nullptr);
    QTRY_VERIFY(status->property("message").toString().contains(u"Reconnect required"_s));

    QQuickItem *link = nullptr;
    QTRY_VERIFY((link = test::EmailAppHarness::shownItem(status, u"reconnect.link"_s)) != nullptr);
    QVERIFY(link->isEnabled());
    // The linked and the plain wording are alternatives; showing both would repeat the message.
    QVERIFY(!test::EmailAppHarness::shownItem(status, u"reconnect.plain"_s));
    // The click needs window coordinates, so a point 4 pixels in from the link's left edge and
    // halfway down is mapped to the scene.
    QTest::mouseClick(&window, Qt::LeftButton, {}, link->mapToScene({4, link->height() / 2}).toPoint());
    QTRY_COMPARE(workspace->selection()->destination(), EmailDestination::settings);
    // Comparing the whole list also shows that the page was opened only once.
    QCOMPARE(fixture.openedURLs, QList<QUrl>{server.baseUrl().resolved(QUrl(u"settings/integrations"_s))});
}

QTEST_MAIN(TstEmailSettingsConnections)
#include "tst_EmailSettingsConnections.moc"
