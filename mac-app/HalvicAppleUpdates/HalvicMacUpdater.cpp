/*
 * Drives update checks and holds the state the user interface shows. The constructor builds a
 * framework and wires its proxy: events are reduced into the availability state, and a staged
 * install is kept as a pending action. Checks start on request or, throttled, when the application
 * becomes active. Without a configured feed no framework exists, and the check methods do nothing.
 */
#include "HalvicMacUpdater.h"

#include "HalvicFeedUpdateFramework.h"
#include "app-core/identity/HalvicAppIdentity.h"
#include "foundation/Bundle.h"

#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtGui/QGuiApplication>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

constexpr auto feedEntry = u"HALVIC_RELEASE_MANIFEST_URL";

HalvicMacUpdater::Dependencies applicationDependencies()
{
    HalvicMacUpdater::Dependencies dependencies;
    const Bundle &bundle = Bundle::main();
    dependencies.isConfigured = HalvicMacUpdater::isUpdaterConfigured(bundle);
    // The framework is built only when the constructor calls this, so an unconfigured updater
    // creates none.
    dependencies.makeFramework = [](UpdaterDelegateProxy *proxy) -> std::unique_ptr<HalvicUpdateFramework> {
        const Bundle &main = Bundle::main();
        const HalvicAppIdentity identity = HalvicAppIdentity::emailMac;
        HalvicFeedUpdateFramework::Configuration configuration;
        configuration.service = HalvicUpdateService{identity.releaseAppId(), identity.releaseManifestURL(main),
                                                    main.shortVersion(), main.buildVersion()};
        configuration.downloadFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/updates"_s;
        return std::make_unique<HalvicFeedUpdateFramework>(std::move(configuration), proxy);
    };
    return dependencies;
}

} // namespace

HalvicMacUpdater::HalvicMacUpdater(QObject *parent)
    : HalvicMacUpdater(applicationDependencies(), parent)
{
}

HalvicMacUpdater::HalvicMacUpdater(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_now(std::move(dependencies.now))
{
    // Leaves the controller null and checking disabled; the methods below test for that null.
    if (!dependencies.isConfigured || !dependencies.makeFramework)
        return;
    m_canCheckForUpdates = true;
    m_delegateProxy = std::make_unique<UpdaterDelegateProxy>();
    m_updaterController = dependencies.makeFramework(m_delegateProxy.get());
    QPointer<HalvicMacUpdater> self(this);
    // The callbacks are set after the framework is made, so it must not report from its own
    // constructor: the proxy drops events while no callback is set. The guarded pointer makes a
    // late event harmless once the updater is gone.
    m_delegateProxy->onEvent = [self](const HalvicUpdateAvailabilityEvent &event) {
        if (!self)
            return;
        const HalvicUpdateAvailability next = HalvicUpdateAvailability::reduce(self->m_updateAvailability, event);
        // An event that leaves the state equal emits no signal, so repeated checks with the same
        // result don't disturb listeners.
        if (next == self->m_updateAvailability)
            return;
        self->m_updateAvailability = next;
        Q_EMIT self->updateAvailabilityChanged();
    };
    // A later staged release replaces the action of an earlier one.
    m_delegateProxy->onStagedInstall = [self](UpdaterDelegateProxy::Action action) {
        if (self)
            self->m_pendingImmediateInstall = std::move(action);
    };
    // Without a GUI application object there is no activation to observe.
    if (dependencies.observesActivation && qGuiApp) {
        m_activationObserver =
            connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    handleActivation();
            });
    }
}

HalvicMacUpdater::~HalvicMacUpdater()
{
    // No activation may start a check while the members are being torn down. When no observer was
    // connected, this does nothing.
    disconnect(m_activationObserver);
    // The framework goes before the proxy it reports to.
    m_updaterController.reset();
}

bool HalvicMacUpdater::isUpdaterConfigured(const Bundle &bundle)
{
    // The feed decides what the user is offered, so only an https feed counts as configured.
    const std::optional<QString> feed = bundle.string(QString::fromUtf16(feedEntry));
    if (!feed || feed->trimmed().isEmpty())
        return false;
    // Strict parsing rejects a malformed address instead of repairing it. Spaces around the entry
    // are trimmed first, while a plain http address or one without a host fails the test below.
    const QUrl url(feed->trimmed(), QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

std::optional<HalvicUpdateNoticeState> HalvicMacUpdater::updateNotice() const
{
    return HalvicUpdateNoticeState::fromAvailability(m_updateAvailability);
}

QString HalvicMacUpdater::noticeVersion() const
{
    const auto notice = updateNotice();
    // An empty string stands for no notice.
    return notice ? notice->version : QString();
}

bool HalvicMacUpdater::noticeIsReadyToInstall() const
{
    const auto notice = updateNotice();
    return notice && notice->isReadyToInstall;
}

void HalvicMacUpdater::checkForUpdates()
{
    if (m_updaterController)
        m_updaterController->checkForUpdates();
}

void HalvicMacUpdater::installUpdate()
{
    // The action is kept after it runs, so asking again repeats it; with the feed framework, that
    // reveals the downloaded file once more.
    if (m_pendingImmediateInstall) {
        m_pendingImmediateInstall();
        return;
    }
    // Nothing is staged yet, so this starts a full check, which also downloads the release that a
    // background check only announced.
    checkForUpdates();
}

void HalvicMacUpdater::handleActivation()
{
    if (!m_updaterController)
        return;
    // Held by value in the optional before the check: GCC 12 at -O3 otherwise warns that the
    // optional may keep a pointer to the local it was assigned from (-Wdangling-pointer), which
    // it does not.
    const std::optional<Date> now(m_now());
    // Switching back and forth between programs would otherwise start a check at each return.
    if (!m_activationThrottle.shouldCheck(*now, m_lastActivationCheck))
        return;
    // Recorded before the outcome is known, so a failed check counts towards the throttle as well.
    m_lastActivationCheck = now;
    m_updaterController->checkForUpdatesInBackground();
}

} // namespace halvic
