/*
 * Runs HalvicSettingsViewModel against a small local server that plays both the release feed and
 * the download host. model() builds each view model with the fixture's network manager,
 * environment and download folder, and with an openUrl that records addresses instead of opening
 * them. A test sets the server's answer, starts a check or an install, and reads the resulting
 * texts, the recorded addresses and the number of requests. The server can also hold its answers
 * back, which keeps a request in flight while the test acts.
 */
#include "FakeCloudServer.h"
#include "app-core/settings/HalvicSettingsViewModel.h"
#include "app-core/theme/HalvicEnvironment.h"
#include "crypto/Crypto.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::FakeCloudServer;

class TstHalvicSettingsViewModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void detailTexts_data();
    void detailTexts();
    void anUnreachableServerIsSaidInWords();
    void versionIsPassedUntrimmed();
    void currentAnswerIsNotFetchedAgainUnlessForced();
    void checksNeverOverlap();
    void installRunsTheHostActionFirst();
    void installDownloadsOnlyVerifiableReleases();
    void companionOpensItsHttpsAddress();
    void goingAwayEndsItsWork_data();
    void goingAwayEndsItsWork();

private:
    // The default bundle is version 2.3.1, build 57, and the expected texts and the choice of
    // newer releases in the tests depend on these numbers.
    std::unique_ptr<HalvicSettingsViewModel> model(QVariantMap bundle = {{u"CFBundleShortVersionString"_s, u"2.3.1"_s},
                                                                         {u"CFBundleVersion"_s, u"57"_s}})
    {
        HalvicSettingsViewModel::Dependencies deps;
        // The network manager belongs to the fixture and outlives the view model, so a test can
        // still watch how a request ends after the view model is gone.
        deps.network = &m_network;
        deps.bundle = Bundle(std::move(bundle));
        // Plain http is admitted for this machine, which the loopback address set in one of the
        // tests needs.
        deps.urlPolicy = HalvicFeedUrlPolicy::httpsOrLoopbackHttp;
        deps.environment = m_environment.get();
        deps.openUrl = [this](const QUrl &url) { m_opened.append(url); };
        deps.downloadFolder = m_folder->filePath(u"updates"_s);
        auto created = std::make_unique<HalvicSettingsViewModel>(std::move(deps));
        created->setManifestUrl(m_server->url(u"/release.json"_s));
        return created;
    }
    // Runs the event loop until the check is done, so its result can be read right after the call.
    // Tests that need a check still in progress use checkNow() or appeared(), which do not wait.
    void checkAndWait(HalvicSettingsViewModel &model, bool force) { QCoro::waitFor(model.checkForUpdates(force)); }

    QNetworkAccessManager m_network;
    std::unique_ptr<FakeCloudServer> m_server;
    std::unique_ptr<HalvicEnvironment> m_environment;
    std::unique_ptr<QTemporaryDir> m_folder;
    QList<QUrl> m_opened;
};

void TstHalvicSettingsViewModel::init()
{
    m_server = std::make_unique<FakeCloudServer>();
    m_environment = std::make_unique<HalvicEnvironment>(nullptr);
    m_folder = std::make_unique<QTemporaryDir>();
    m_opened.clear();
}

void TstHalvicSettingsViewModel::detailTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("detail");
    QTest::newRow("available") << 200 << R"({"appId":"halvic-email","version":"2.4.0","build":"61"})"_ba
                               << u"Current version 2.3.1 (build 57). Version 2.4.0 (build 61) is available."_s;
    QTest::newRow("current") << 200 << R"({"appId":"halvic-email","version":"2.3.1","build":"57"})"_ba
                             << u"Current version 2.3.1 (build 57). You are up to date."_s;
    QTest::newRow("failed") << 404 << QByteArray()
                            << u"Current version 2.3.1 (build 57). Release metadata was unavailable."_s;
}

void TstHalvicSettingsViewModel::detailTexts()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, detail);
    auto m = model();
    QCOMPARE(m->updateDetail(),
             u"Current version 2.3.1 (build 57). Release metadata is checked from the configured release feed."_s);
    m_server->respond(status, body);
    checkAndWait(*m, false);
    QCOMPARE(m->updateDetail(), detail);
    QVERIFY(!m->isCheckingUpdates());
    // The install button goes with a newer release: the row with 2.4.0 shows it, while the equal
    // version 2.3.1 and the 404 do not.
    QCOMPARE(m->showsInstallButton(), status == 200 && body.contains("2.4.0"));
}

// A feed out of reach reads as a sentence; what the transport said ("Connection refused", "Host … not
// found") is kept for the card's tooltip, and only for a failure of that kind.
void TstHalvicSettingsViewModel::anUnreachableServerIsSaidInWords()
{
    auto m = model();
    // Nothing listens on port 1 of this machine.
    m->setManifestUrl(QUrl(u"http://127.0.0.1:1/release.json"_s));
    checkAndWait(*m, true);
    QCOMPARE(m->updateKind(), u"failed"_s);
    QCOMPARE(m->updateDetail(), u"Current version 2.3.1 (build 57). Could not reach the update server."_s);
    const QString detail = m->property("updateFailureDetail").toString();
    // The transport's own words must be there, but must not leak into the sentence the user reads.
    QVERIFY2(!detail.isEmpty() && !m->updateDetail().contains(detail), qPrintable(detail));

    // A server that answers, wrongly, is no transport failure: no detail beside the sentence.
    m->setManifestUrl(m_server->url(u"/release.json"_s));
    m_server->respond(404, {});
    // The same view model is used again, so the empty detail below also shows that the text of the
    // earlier failure is cleared.
    checkAndWait(*m, true);
    QCOMPARE(m->updateDetail(), u"Current version 2.3.1 (build 57). Release metadata was unavailable."_s);
    QCOMPARE(m->property("updateFailureDetail").toString(), QString());
}

void TstHalvicSettingsViewModel::versionIsPassedUntrimmed()
{
    // Only blanks: the text shows the default, while the check compares the value as stored
    // (it reads as 0.0.0, so 0.0.5 is newer; "0.1.0" would have made it current).
    auto m = model({{u"CFBundleShortVersionString"_s, u"   "_s}});
    // This bundle has no CFBundleVersion either, hence build 1.
    QVERIFY(m->updateDetail().startsWith(u"Current version 0.1.0 (build 1). "_s));
    m_server->respond(200, R"({"appId":"halvic-email","version":"0.0.5"})");
    checkAndWait(*m, false);
    QCOMPARE(m->updateKind(), u"available"_s);
}

// The request count tells which checks reached the server: the first makes 1, the unforced repeat
// after "current" leaves it at 1, and a forced one makes 2. The forced check answered with 500
// makes 3, and the unforced one after that failure makes 4.
void TstHalvicSettingsViewModel::currentAnswerIsNotFetchedAgainUnlessForced()
{
    auto m = model();
    m_server->respond(200, R"({"appId":"halvic-email","version":"2.3.1","build":"57"})");
    checkAndWait(*m, false);
    QCOMPARE(m->updateKind(), u"current"_s);
    checkAndWait(*m, false);
    QCOMPARE(m_server->requests().size(), 1);
    checkAndWait(*m, true);
    QCOMPARE(m_server->requests().size(), 2);

    m_server->respond(500, {});
    checkAndWait(*m, true);
    QCOMPARE(m->updateKind(), u"failed"_s);
    checkAndWait(*m, false); // a failure is checked again
    QCOMPARE(m_server->requests().size(), 4);
}

void TstHalvicSettingsViewModel::checksNeverOverlap()
{
    auto m = model();
    m_server->respond(200, R"({"appId":"halvic-email","version":"2.4.0"})");
    // The held answer keeps the first check in progress while two more are asked for. They are
    // dropped, not queued: the count is still 1 after the first has ended.
    m_server->setHolding(true);
    m->checkNow();
    QTRY_COMPARE(m_server->requests().size(), 1);
    QVERIFY(m->isCheckingUpdates());
    m->checkNow();
    m->appeared();
    m_server->releaseHeld();
    QTRY_VERIFY(!m->isCheckingUpdates());
    QCOMPARE(m->updateKind(), u"available"_s);
    QCOMPARE(m_server->requests().size(), 1);
}

void TstHalvicSettingsViewModel::installRunsTheHostActionFirst()
{
    auto m = model();
    m_server->respond(200,
                      R"({"appId":"halvic-email","version":"2.4.0","downloadUrl":"https://downloads.example/x.zip"})");
    checkAndWait(*m, false);
    QVERIFY(!m->installEnabled()); // no checksum: nothing that could be verified
    int installs = 0;
    // The action is set on the environment after the view model was built and checked, and
    // installEnabled() must follow at once. With it, installUpdate() calls the host and neither
    // opens anything nor sends a request of its own.
    m_environment->setInstallUpdateAction([&installs] { ++installs; });
    QVERIFY(m->installEnabled());
    m->installUpdate();
    QCOMPARE(installs, 1);
    QVERIFY(m_opened.isEmpty());
    QCOMPARE(m_server->requests().size(), 1);
}

void TstHalvicSettingsViewModel::installDownloadsOnlyVerifiableReleases()
{
    auto m = model();
    const QByteArray payload = "archive bytes";
    const QString download = m_server->url(u"/halvic-email-2.4.0.zip"_s).toString();
    m_server->respond(200,
                      u"{\"appId\":\"halvic-email\",\"version\":\"2.4.0\",\"downloadUrl\":\"%1\",\"checksum\":\"%2\"}"_s
                          .arg(download, crypto::sha256Hex(payload))
                          .toUtf8());
    checkAndWait(*m, false);
    QVERIFY(m->installEnabled());
    // The server gives its current answer whatever the path, so the feed has to be replaced by the
    // archive before the install starts. The checksum in the feed was computed from these same
    // bytes.
    m_server->respond(200, payload);
    m->installUpdate();
    // The folder is opened at the end of the download, so this wait also tells when the file can
    // be read.
    QTRY_COMPARE(m_opened.size(), 1);
    // The folder is shown, never the file itself.
    QCOMPARE(m_opened.first(), QUrl::fromLocalFile(m_folder->filePath(u"updates"_s)));
    QVERIFY(m->installStatus().contains(u"downloaded and verified"_s));
    QFile file(m_folder->filePath(u"updates/halvic-email-2.4.0.zip"_s));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), payload);
}

void TstHalvicSettingsViewModel::companionOpensItsHttpsAddress()
{
    auto m = model();
    QSignalSpy opened(m.get(), &HalvicSettingsViewModel::urlOpened);
    m->openCompanionInstall();
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first().scheme(), u"https"_s);
    QCOMPARE(m_opened.first().path(), u"/api/downloads/apple/halvic-email/ios"_s);
    QCOMPARE(opened.count(), 1);

    m->setIdentity(HalvicAppIdentity::vettorMac);
    // Under this identity the call does nothing, so the count stays at the 1 from before, and the
    // storage card is shown where the companion card is not.
    m->openCompanionInstall();
    QCOMPARE(m_opened.size(), 1);
    QVERIFY(!m->showsCompanionCard());
    QVERIFY(m->showsStorageCard());
}

void TstHalvicSettingsViewModel::goingAwayEndsItsWork_data()
{
    QTest::addColumn<bool>("downloading");
    QTest::newRow("update check") << false;
    QTest::newRow("download") << true;
}

void TstHalvicSettingsViewModel::goingAwayEndsItsWork()
{
    QFETCH(bool, downloading);
    auto m = model();
    const QByteArray payload = "archive bytes";
    m_server->respond(200,
                      u"{\"appId\":\"halvic-email\",\"version\":\"2.4.0\",\"downloadUrl\":\"%1\",\"checksum\":\"%2\"}"_s
                          .arg(m_server->url(u"/x.zip"_s).toString(), crypto::sha256Hex(payload))
                          .toUtf8());
    if (downloading) {
        checkAndWait(*m, false);
        QVERIFY(m->installEnabled());
    }
    // Created after the feed check of the download row, so that in both rows it counts just the
    // request that is held.
    QSignalSpy finished(&m_network, &QNetworkAccessManager::finished);
    m_server->setHolding(true);
    if (downloading)
        m->installUpdate();
    else
        m->appeared();
    // The request must have reached the server before the view model goes, or there would be
    // nothing in flight to end. The download row counts 2, the feed and the archive; the other
    // counts 1.
    QTRY_COMPARE(m_server->requests().size(), downloading ? 2 : 1);
    // No event loop runs between this and the next check, so the request has to be cancelled by
    // the destruction itself.
    m.reset();
    // The request the view was waiting for ends with it, instead of waiting on for a view
    // that is gone.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().value<QNetworkReply *>()->error(), QNetworkReply::OperationCanceledError);
    // The answers are let go after all, so that one still being listened for would leave its file
    // in the folder checked below.
    m_server->releaseHeld();
    // The held answers are written before the server answers a later request.
    m_server->roundTrip();
    QVERIFY(QDir(m_folder->filePath(u"updates"_s)).isEmpty());
}

QTEST_MAIN(TstHalvicSettingsViewModel)
#include "tst_HalvicSettingsViewModel.moc"
