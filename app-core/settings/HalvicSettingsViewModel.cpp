/*
 * Backs a settings screen: it checks a release feed, keeps the outcome as state from which texts
 * and button flags are derived, and installs an available release through the host or by
 * downloading it. Check and download are coroutines started without being awaited, and they report
 * through signals. Both hand the work scope object to the network operation they wait for. After
 * the wait they test that the model still exists and is not closing before they touch a member.
 */
#include "HalvicSettingsViewModel.h"

#include "app-core/Logging.h"
#include "app-core/theme/HalvicEnvironment.h"
#include "app-core/update/HalvicReleaseDownload.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtGui/QDesktopServices>
#include <QtNetwork/QNetworkAccessManager>
#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace halvic {

HalvicSettingsViewModel::HalvicSettingsViewModel(QObject *parent)
    : HalvicSettingsViewModel(Dependencies{}, parent)
{
}

HalvicSettingsViewModel::HalvicSettingsViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    // A manager created here is owned by m_ownNetwork, while m_deps.network is only a pointer to
    // it. One that was passed in stays the caller's to delete.
    if (!m_deps.network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_deps.network = m_ownNetwork.get();
    }
    if (!m_deps.environment)
        m_deps.environment = &HalvicEnvironment::shared();
    if (m_deps.downloadFolder.isEmpty())
        m_deps.downloadFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/updates"_s;
    m_manifestUrl = m_identity.releaseManifestURL(m_deps.bundle);
    // installEnabled() depends on the host's install action, so a change there is passed on as
    // this model's own signal.
    connect(m_deps.environment, &HalvicEnvironment::installUpdateChanged, this,
            &HalvicSettingsViewModel::installEnabledChanged);
}

HalvicSettingsViewModel::~HalvicSettingsViewModel()
{
    // A check or download still waiting would outlive the view for good once no event loop
    // runs (at exit): aborting ends it here, and its coroutine returns without touching us.
    m_closing = true;
    // The flag must be set before this line. A coroutine may resume during the reset, when its
    // QPointer is not yet null because QObject's own destructor has not run; m_closing is what
    // stops it then.
    m_workScope.reset();
}

// The feed URL is derived anew from the identity, which replaces one given to setManifestUrl(). To
// use a custom URL, set the identity first and the URL after it.
void HalvicSettingsViewModel::setIdentity(const HalvicAppIdentity &identity)
{
    m_identity = identity;
    m_manifestUrl = identity.releaseManifestURL(m_deps.bundle);
    Q_EMIT identityChanged();
}

// An id that matches none of the named identities is ignored and the current one stays. Setting
// the current id again does nothing and sends no signal.
void HalvicSettingsViewModel::setIdentityId(const QString &id)
{
    for (const auto *identity : {&HalvicAppIdentity::emailMac, &HalvicAppIdentity::emailIOS,
                                 &HalvicAppIdentity::vettorMac, &HalvicAppIdentity::delvanMac}) {
        if (identity->id() == id && id != m_identity.id())
            setIdentity(*identity);
    }
}

void HalvicSettingsViewModel::setManifestUrl(const QUrl &url)
{
    if (url == m_manifestUrl)
        return;
    m_manifestUrl = url;
    Q_EMIT identityChanged();
}

QString HalvicSettingsViewModel::headerDetail() const
{
    return m_identity.productDisplayName() + u" uses provider sign-in and Halvic Cloud."_s;
}

QString HalvicSettingsViewModel::updateKind() const
{
    switch (m_updateState.kind) {
    case HalvicUpdateState::Kind::unknown: return u"unknown"_s;
    case HalvicUpdateState::Kind::current: return u"current"_s;
    case HalvicUpdateState::Kind::available: return u"available"_s;
    case HalvicUpdateState::Kind::failed: return u"failed"_s;
    }
    Q_UNREACHABLE();
    return {};
}

// A missing key gives the fallback in both modes. Blank text does so only when trimmed: "  "
// becomes the fallback for display, but goes unchanged to the update service, which is given
// untrimmed values.
QString HalvicSettingsViewModel::bundleText(const QString &key, const QString &fallback, bool trimmed) const
{
    const auto value = m_deps.bundle.string(key);
    if (!value)
        return fallback;
    if (!trimmed)
        return *value;
    const QString text = value->trimmed();
    return text.isEmpty() ? fallback : text;
}

QString HalvicSettingsViewModel::updateDetail() const
{
    // With neither key in the bundle this reads "Current version 0.1.0 (build 1)".
    const QString current = u"Current version "_s + bundleText(u"CFBundleShortVersionString"_s, u"0.1.0"_s, true)
        + u" (build "_s + bundleText(u"CFBundleVersion"_s, u"1"_s, true) + u")"_s;
    switch (m_updateState.kind) {
    case HalvicUpdateState::Kind::current: return current + u". You are up to date."_s;
    case HalvicUpdateState::Kind::available:
        // The state must hold a release whenever its kind is available; installEnabled() and
        // installUpdate() dereference it on the same condition.
        return current + u". Version "_s + m_updateState.release->version + u" (build "_s + m_updateState.release->build
            + u") is available."_s;
    case HalvicUpdateState::Kind::failed: return current + u". "_s + m_updateState.message;
    case HalvicUpdateState::Kind::unknown:
        return current + u". Release metadata is checked from the configured release feed."_s;
    }
    Q_UNREACHABLE();
    return {};
}

bool HalvicSettingsViewModel::installEnabled() const
{
    // This test also guards the dereference below, since the button shows only for an available
    // release.
    if (!showsInstallButton() || m_isDownloading)
        return false;
    return m_deps.environment->installUpdateAvailable()
        || HalvicReleaseDownload::isVerifiable(*m_updateState.release, m_deps.urlPolicy);
}

QCoro::Task<void> HalvicSettingsViewModel::checkForUpdates(bool force)
{
    // The flag is set before the first wait, so a second call returns here, even a forced one.
    if (m_isCheckingUpdates)
        co_return;
    // Only a current result is kept; after a failure or an available release, showing the screen
    // again checks again.
    if (!force && m_updateState.kind == HalvicUpdateState::Kind::current)
        co_return;
    m_isCheckingUpdates = true;
    Q_EMIT isCheckingUpdatesChanged();
    Q_EMIT installEnabledChanged();

    const HalvicUpdateService service{
        m_identity.releaseAppId(),
        m_manifestUrl.isEmpty() ? std::nullopt : std::optional<QUrl>(m_manifestUrl),
        bundleText(u"CFBundleShortVersionString"_s, u"0.1.0"_s, false),
        bundleText(u"CFBundleVersion"_s, u"1"_s, false),
        m_deps.urlPolicy,
    };
    // The pointer lives in the coroutine's frame and can be asked after the model is gone. It has
    // to be tested before m_closing, which is itself a member.
    QPointer<HalvicSettingsViewModel> self(this);
    const HalvicUpdateState state = co_await service.check(m_deps.network, m_workScope.get());
    if (!self || m_closing)
        co_return;
    m_updateState = state;
    m_isCheckingUpdates = false;
    // The fields are all updated before the first signal, so a slot that reads the model sees a
    // finished check and may start another.
    Q_EMIT updateStateChanged();
    Q_EMIT isCheckingUpdatesChanged();
    Q_EMIT installEnabledChanged();
}

void HalvicSettingsViewModel::appeared()
{
    QCoro::connect(checkForUpdates(false), this, [] {});
}

void HalvicSettingsViewModel::checkNow()
{
    QCoro::connect(checkForUpdates(true), this, [] {});
}

void HalvicSettingsViewModel::installUpdate()
{
    if (!showsInstallButton())
        return;
    // The host's own install action comes first, and the download below runs only when it reports
    // false.
    if (m_deps.environment->installUpdate())
        return;
    // Besides testing the release, this stops a second download while one is running.
    if (!installEnabled())
        return;
    QCoro::connect(downloadRelease(*m_updateState.release), this, [] {});
}

// The release is taken by value because a check that ends during the download can replace
// m_updateState, and the final message must name the version that was fetched.
QCoro::Task<void> HalvicSettingsViewModel::downloadRelease(HalvicReleaseInfo release)
{
    m_isDownloading = true;
    Q_EMIT installEnabledChanged();
    setInstallStatus(u"Downloading version "_s + release.version + u"…"_s);
    QPointer<HalvicSettingsViewModel> self(this);
    QString path;
    QString failure;
    try {
        auto awaited =
            co_await HalvicReleaseDownload::download(m_deps.network, release, m_deps.downloadFolder, m_deps.urlPolicy,
                                                     HalvicReleaseDownload::defaultCeiling, m_workScope.get());
        path = std::move(awaited);
    } catch (const HalvicReleaseDownloadError &error) {
        // Only the text is kept here; showing it touches members, so it waits until the model is
        // known to be alive.
        failure = error.displayMessage();
    }
    if (!self || m_closing)
        co_return;
    m_isDownloading = false;
    Q_EMIT installEnabledChanged();
    if (!failure.isEmpty()) {
        setInstallStatus(failure);
        co_return;
    }
    // The verified file is shown in its folder; the application never opens or runs it.
    setInstallStatus(u"Version "_s + release.version + u" was downloaded and verified: "_s + path);
    openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void HalvicSettingsViewModel::openCompanionInstall()
{
    if (const auto url = m_identity.companionInstallURL())
        openUrl(*url);
}

void HalvicSettingsViewModel::openUrl(const QUrl &url)
{
    if (!url.isLocalFile() && url.scheme() != "https"_L1) {
        qCWarning(lcAppCore) << "refused to open an address that is not https";
        return;
    }
    if (m_deps.openUrl)
        m_deps.openUrl(url);
    else
        QDesktopServices::openUrl(url);
    // Sent for either opener, and means that the address was handed over, not that something
    // opened it.
    Q_EMIT urlOpened(url);
}

void HalvicSettingsViewModel::setInstallStatus(const QString &status)
{
    if (status == m_installStatus)
        return;
    m_installStatus = status;
    Q_EMIT installStatusChanged();
}

} // namespace halvic
