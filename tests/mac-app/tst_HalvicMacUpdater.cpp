/*
 * Drives the updater with a fake framework and a hand-set clock, so no real update check is made.
 * makeDriver injects both; when the driver builds its framework, the test catches the proxy and
 * plays the framework's events through it. Calls in the other direction, from driver to framework,
 * end up in two counters of the test class. The tests then compare those counters and the driver's
 * published availability after each step. Tests that use the proxy must create a configured driver
 * first, since the pointer is null until then.
 */
#include "foundation/Bundle.h"
#include "mac-app/HalvicAppleUpdates/HalvicMacUpdater.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

/// Records what the driver asks for; the test plays the framework's callbacks through the proxy.
struct RecordingFramework : HalvicUpdateFramework
{
    // The counters belong to the test object, because the driver owns this framework and the
    // counts must not go away with it.
    int *userChecks;
    int *backgroundChecks;
    RecordingFramework(int *user, int *background)
        : userChecks(user)
        , backgroundChecks(background)
    {
    }
    void checkForUpdates() override { ++*userChecks; }
    void checkForUpdatesInBackground() override { ++*backgroundChecks; }
};

} // namespace

class TstHalvicMacUpdater : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so counts, clock and proxy
    // never carry over.
    void init();
    void configuredOnlyByANonBlankHttpsFeed_data();
    void configuredOnlyByANonBlankHttpsFeed();
    void unconfiguredDoesNothing();
    void activationChecksAtMostEvery900Seconds();
    void clockSetBackWaitsUntilPastTheLastCheck();
    void availabilityFollowsTheFrameworksEvents();
    void installRunsTheStagedActionInsteadOfChecking();
    void callbacksAfterTheDriverIsGoneChangeNothing();

private:
    std::unique_ptr<HalvicMacUpdater> makeDriver(bool configured = true);

    int m_userChecks = 0;
    int m_backgroundChecks = 0;
    Date m_now{800000000};
    UpdaterDelegateProxy *m_proxy = nullptr;
};

void TstHalvicMacUpdater::init()
{
    m_userChecks = 0;
    m_backgroundChecks = 0;
    m_now = Date(800000000);
    m_proxy = nullptr;
}

// The lambdas capture the test object, so a driver must not outlive it; each test keeps its driver
// in a local variable.
std::unique_ptr<HalvicMacUpdater> TstHalvicMacUpdater::makeDriver(bool configured)
{
    HalvicMacUpdater::Dependencies dependencies;
    dependencies.isConfigured = configured;
    // Real activations of the application would add checks of their own, so the tests call
    // handleActivation themselves.
    dependencies.observesActivation = false;
    // The clock is read anew on each call, so a test moves time just by assigning m_now.
    dependencies.now = [this] { return m_now; };
    dependencies.makeFramework = [this](UpdaterDelegateProxy *proxy) -> std::unique_ptr<HalvicUpdateFramework> {
        m_proxy = proxy;
        return std::make_unique<RecordingFramework>(&m_userChecks, &m_backgroundChecks);
    };
    return std::make_unique<HalvicMacUpdater>(std::move(dependencies));
}

void TstHalvicMacUpdater::configuredOnlyByANonBlankHttpsFeed_data()
{
    QTest::addColumn<QVariantMap>("entries");
    QTest::addColumn<bool>("configured");
    const QString feed = u"HALVIC_RELEASE_MANIFEST_URL"_s;
    QTest::newRow("absent") << QVariantMap() << false;
    QTest::newRow("spaces and newlines") << QVariantMap{{feed, u"  \n\t"_s}} << false;
    // A value that is not a string does not count as a feed.
    QTest::newRow("a number") << QVariantMap{{feed, 42}} << false;
    QTest::newRow("plain http") << QVariantMap{{feed, u"http://releases.example.com/release.json"_s}} << false;
    // Surrounding white space is tolerated around an https address, while white space alone counts
    // as blank.
    QTest::newRow("https") << QVariantMap{{feed, u" https://releases.example.com/release.json\n"_s}} << true;
}

void TstHalvicMacUpdater::configuredOnlyByANonBlankHttpsFeed()
{
    QFETCH(QVariantMap, entries);
    QFETCH(bool, configured);
    QCOMPARE(HalvicMacUpdater::isUpdaterConfigured(Bundle(entries)), configured);
}

void TstHalvicMacUpdater::unconfiguredDoesNothing()
{
    auto driver = makeDriver(false);
    QVERIFY(!driver->canCheckForUpdates());
    // A null proxy shows that the framework was never even built.
    QCOMPARE(m_proxy, nullptr);
    driver->handleActivation();
    driver->checkForUpdates();
    driver->installUpdate();
    // Both counters only grow from 0, so a sum of 0 means that neither moved.
    QCOMPARE(m_userChecks + m_backgroundChecks, 0);
    QVERIFY(!driver->updateNotice());
}

void TstHalvicMacUpdater::activationChecksAtMostEvery900Seconds()
{
    auto driver = makeDriver();
    QVERIFY(driver->canCheckForUpdates());
    driver->handleActivation(); // the first always checks
    QCOMPARE(m_backgroundChecks, 1);
    m_now = m_now.addingSeconds(600);
    driver->handleActivation();
    QCOMPARE(m_backgroundChecks, 1);
    // Counted from the last check that ran, not from the refused activation.
    m_now = m_now.addingSeconds(300);
    driver->handleActivation();
    QCOMPARE(m_backgroundChecks, 2);
    // A check the user starts does not move the interval.
    driver->checkForUpdates();
    m_now = m_now.addingSeconds(900);
    driver->handleActivation();
    QCOMPARE(m_backgroundChecks, 3);
    QCOMPARE(m_userChecks, 1);
}

void TstHalvicMacUpdater::clockSetBackWaitsUntilPastTheLastCheck()
{
    auto driver = makeDriver();
    driver->handleActivation();
    const Date lastCheck = m_now;
    // An hour before the last check the elapsed time is negative, which must refuse the check and
    // leave the remembered time alone. Had it moved back, the call at 899 would see 4499 seconds
    // and run.
    m_now = lastCheck.addingSeconds(-3600);
    driver->handleActivation();
    m_now = lastCheck.addingSeconds(899);
    driver->handleActivation();
    QCOMPARE(m_backgroundChecks, 1);
    m_now = lastCheck.addingSeconds(900);
    driver->handleActivation();
    QCOMPARE(m_backgroundChecks, 2);
}

void TstHalvicMacUpdater::availabilityFollowsTheFrameworksEvents()
{
    auto driver = makeDriver();
    QSignalSpy changed(driver.get(), &HalvicMacUpdater::updateAvailabilityChanged);
    m_proxy->updateFound(u"2.1"_s);
    QCOMPARE(driver->updateAvailability(), HalvicUpdateAvailability::available(u"2.1"_s));
    QCOMPARE(driver->noticeVersion(), u"2.1"_s);
    QVERIFY(!driver->noticeIsReadyToInstall());
    m_proxy->updateStaged(u"2.1"_s, [] {});
    QVERIFY(driver->noticeIsReadyToInstall());
    // A staged update survives finding itself again and finding nothing.
    m_proxy->updateFound(u"2.1"_s);
    m_proxy->noUpdateFound();
    QCOMPARE(driver->updateAvailability(), HalvicUpdateAvailability::readyToInstall(u"2.1"_s));
    m_proxy->updateFound(u"2.2"_s);
    QCOMPARE(driver->updateAvailability(), HalvicUpdateAvailability::available(u"2.2"_s));
    // Version 2.2 was found but never staged, so this time finding nothing clears the notice.
    m_proxy->noUpdateFound();
    QVERIFY(!driver->updateNotice());
    // The signal counts real changes only: 2.1 found, 2.1 staged, 2.2 found and cleared. The two
    // events that left the staged update alone are silent.
    QCOMPARE(changed.count(), 4);
}

void TstHalvicMacUpdater::installRunsTheStagedActionInsteadOfChecking()
{
    auto driver = makeDriver();
    // With nothing staged, installing falls back to a check started by the user.
    driver->installUpdate();
    QCOMPARE(m_userChecks, 1);
    int handedOver = 0;
    m_proxy->updateStaged(u"3.0"_s, [&handedOver] { ++handedOver; });
    driver->installUpdate();
    // The staged action is kept after it runs, so a second request runs it again and still starts
    // no check.
    driver->installUpdate();
    QCOMPARE(handedOver, 2);
    QCOMPARE(m_userChecks, 1);
}

void TstHalvicMacUpdater::callbacksAfterTheDriverIsGoneChangeNothing()
{
    auto driver = makeDriver();
    // The proxy's functions outlive the driver when a framework keeps a copy of them.
    auto onEvent = m_proxy->onEvent;
    auto onStaged = m_proxy->onStagedInstall;
    driver.reset();
    onEvent(HalvicUpdateAvailabilityEvent::updateFound(u"9"_s));
    // The staged action must be dropped without being run; if it did run, QFAIL would record the
    // failure.
    onStaged([] { QFAIL("a released driver ran a staged action"); });
}

QTEST_GUILESS_MAIN(TstHalvicMacUpdater)
#include "tst_HalvicMacUpdater.moc"
