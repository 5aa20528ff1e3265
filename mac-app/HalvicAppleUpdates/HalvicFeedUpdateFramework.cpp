/*
 * Checks the release feed and, when asked, downloads the newer release, reporting through a
 * delegate proxy. Both public checks start the same coroutine, which differs only in whether it
 * goes on to the download. The proxy first hears that a version was found, and later that it is
 * staged, together with an action that reveals the file. A running flag admits one check at a
 * time, and every exit taken while the object still exists must clear it.
 */
#include "HalvicFeedUpdateFramework.h"

#include "app-core/update/HalvicReleaseDownload.h"
#include "foundation/UserFacingError.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtNetwork/QNetworkAccessManager>

Q_LOGGING_CATEGORY(lcUpdates, "halvic.email.updates", QtInfoMsg)

namespace halvic {

void UpdaterDelegateProxy::updateFound(const QString &version)
{
    if (onEvent)
        onEvent(HalvicUpdateAvailabilityEvent::updateFound(version));
}

void UpdaterDelegateProxy::noUpdateFound()
{
    if (onEvent)
        onEvent(HalvicUpdateAvailabilityEvent::noUpdateFound());
}

void UpdaterDelegateProxy::updateStaged(const QString &version, Action installNow)
{
    // The action is handed over before the event, so a listener that reacts to the staged state
    // finds the install action already stored.
    if (onStagedInstall)
        onStagedInstall(std::move(installNow));
    if (onEvent)
        onEvent(HalvicUpdateAvailabilityEvent::updateStaged(version));
}

HalvicFeedUpdateFramework::HalvicFeedUpdateFramework(Configuration configuration, UpdaterDelegateProxy *proxy,
                                                     QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_proxy(proxy)
    , m_workScope(std::make_unique<QObject>())
{
    // From here on the configuration has a network manager: the caller's, which stays the caller's
    // to destroy, or one owned here.
    if (!m_configuration.network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_configuration.network = m_ownNetwork.get();
    }
    if (!m_configuration.revealFile) {
        m_configuration.revealFile = [](const QString &path) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        };
    }
}

HalvicFeedUpdateFramework::~HalvicFeedUpdateFramework()
{
    // Ends waiting checks and downloads now, while the network they use still exists.
    m_workScope.reset();
}

void HalvicFeedUpdateFramework::checkForUpdates()
{
    // Nothing waits for the result, so the continuation is empty; outcomes travel through the
    // proxy.
    QCoro::connect(run(true), this, [] {});
}

void HalvicFeedUpdateFramework::checkForUpdatesInBackground()
{
    QCoro::connect(run(false), this, [] {});
}

QCoro::Task<void> HalvicFeedUpdateFramework::run(bool fetchRelease)
{
    // One check at a time: a second click while one runs would only fetch the same file twice.
    if (m_running)
        co_return;
    m_running = true;
    // The object may be destroyed during either wait. Whatever is needed across them is therefore
    // copied into locals, and members are touched again only after this pointer has been tested.
    QPointer<HalvicFeedUpdateFramework> self(this);
    QObject *scope = m_workScope.get();
    const HalvicUpdateService service = m_configuration.service;
    const HalvicUpdateState state = co_await service.check(m_configuration.network, scope);
    if (!self)
        co_return;
    if (state.kind == HalvicUpdateState::Kind::failed) {
        // The framework reports no errors to the driver; the settings screen shows its own check.
        qCInfo(lcUpdates, "The update check did not complete.");
        m_running = false;
        co_return;
    }
    // An answer marked available but carrying no release counts as no update, which also guards
    // the dereference below.
    if (state.kind != HalvicUpdateState::Kind::available || !state.release) {
        // Cleared before the proxy is told, so a listener that starts another check from this
        // event isn't turned away.
        m_running = false;
        if (m_proxy)
            m_proxy->noUpdateFound();
        co_return;
    }
    const HalvicReleaseInfo release = *state.release;
    if (m_proxy)
        m_proxy->updateFound(release.version);
    // A background check ends here: the version is announced, but nothing is downloaded.
    if (!fetchRelease) {
        m_running = false;
        co_return;
    }
    QString path;
    try {
        const QString folder = m_configuration.downloadFolder;
        auto awaited = co_await HalvicReleaseDownload::download(
            m_configuration.network, release, folder, service.urlPolicy, HalvicReleaseDownload::defaultCeiling, scope);
        path = std::move(awaited);
    } catch (const UserFacingError &) {
        // The found version was already announced and no further event follows, so the listener
        // stays at that state. Clearing the flag lets the user try again.
        if (self)
            self->m_running = false;
        qCInfo(lcUpdates, "The newer release could not be downloaded and verified.");
        co_return;
    }
    if (!self)
        co_return;
    m_running = false;
    if (m_proxy) {
        const auto reveal = m_configuration.revealFile;
        // The action captures copies of the path and the reveal function, so it still works after
        // this object is gone.
        m_proxy->updateStaged(release.version, [reveal, path] { reveal(path); });
    }
}

} // namespace halvic
