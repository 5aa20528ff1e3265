#pragma once

#include "app-core/identity/HalvicAppIdentity.h"
#include "app-core/update/HalvicUpdateService.h"
#include "foundation/Bundle.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace halvic {

class HalvicEnvironment;
class HalvicSecretStore;

/// The family settings screen's model: the release-feed check and its outcome, and which
/// cards and buttons the screen shows. The screen itself reads and writes no secret.
class HalvicSettingsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /// Bundle identifier of one of the family's named identities; the mail client on macOS by default.
    Q_PROPERTY(QString identityId READ identityId WRITE setIdentityId NOTIFY identityChanged)
    /// Handed on to the host's panels that carry the identity to the workspace model.
    Q_PROPERTY(halvic::HalvicAppIdentity identity READ identity NOTIFY identityChanged)
    /// Where the release feed is read; empty means the application has no feed.
    Q_PROPERTY(QUrl manifestUrl READ manifestUrl WRITE setManifestUrl NOTIFY identityChanged)
    Q_PROPERTY(QString headerDetail READ headerDetail NOTIFY identityChanged)
    Q_PROPERTY(bool showsCompanionCard READ showsCompanionCard NOTIFY identityChanged)
    Q_PROPERTY(bool showsStorageCard READ showsStorageCard NOTIFY identityChanged)
    /// "unknown", "current", "available" or "failed".
    Q_PROPERTY(QString updateKind READ updateKind NOTIFY updateStateChanged)
    Q_PROPERTY(QString updateLabel READ updateLabel NOTIFY updateStateChanged)
    Q_PROPERTY(QString updateDetail READ updateDetail NOTIFY updateStateChanged)
    /// What the transport said of a check that could not reach the server; empty otherwise.
    Q_PROPERTY(QString updateFailureDetail READ updateFailureDetail NOTIFY updateStateChanged)
    Q_PROPERTY(bool isCheckingUpdates READ isCheckingUpdates NOTIFY isCheckingUpdatesChanged)
    Q_PROPERTY(bool showsInstallButton READ showsInstallButton NOTIFY updateStateChanged)
    Q_PROPERTY(bool installEnabled READ installEnabled NOTIFY installEnabledChanged)
    /// What became of the last "Install Update" that downloaded a release; empty otherwise.
    Q_PROPERTY(QString installStatus READ installStatus NOTIFY installStatusChanged)

public:
    /// Opens an address in the user's browser or file manager.
    using UrlOpener = std::function<void(const QUrl &)>;

    struct Dependencies
    {
        HalvicSecretStore *secretStore = nullptr;
        QNetworkAccessManager *network = nullptr;
        Bundle bundle = Bundle::main();
        HalvicFeedUrlPolicy urlPolicy = HalvicFeedUrlPolicy::httpsOnly;
        HalvicEnvironment *environment = nullptr;
        UrlOpener openUrl;
        /// Where verified downloads are kept; the cache folder by default.
        QString downloadFolder;
    };

    /// For views: the shared environment, the main bundle and https feeds only.
    explicit HalvicSettingsViewModel(QObject *parent = nullptr);
    HalvicSettingsViewModel(Dependencies dependencies, QObject *parent = nullptr);
    ~HalvicSettingsViewModel() override;

    const HalvicAppIdentity &identity() const { return m_identity; }
    void setIdentity(const HalvicAppIdentity &identity);
    QString identityId() const { return m_identity.id(); }
    void setIdentityId(const QString &id);
    QUrl manifestUrl() const { return m_manifestUrl; }
    void setManifestUrl(const QUrl &url);
    HalvicSecretStore *secretStore() const { return m_deps.secretStore; }

    QString headerDetail() const;
    bool showsCompanionCard() const { return m_identity.companionInstallURL().has_value(); }
    bool showsStorageCard() const { return m_identity.product != HalvicProduct::email; }

    const HalvicUpdateState &updateState() const { return m_updateState; }
    QString updateKind() const;
    QString updateLabel() const { return m_updateState.label(); }
    QString updateDetail() const;
    QString updateFailureDetail() const { return m_updateState.detail; }
    bool isCheckingUpdates() const { return m_isCheckingUpdates; }
    bool showsInstallButton() const { return m_updateState.kind == HalvicUpdateState::Kind::available; }
    bool installEnabled() const;
    QString installStatus() const { return m_installStatus; }

    /// Checks the feed unless a check is running or, without `force`, the last answer was current.
    QCoro::Task<void> checkForUpdates(bool force);
    /// The screen appeared: check unless already known to be current.
    Q_INVOKABLE void appeared();
    /// "Check for Updates".
    Q_INVOKABLE void checkNow();
    /// "Install Update": the host's install action, else a verified download of the release.
    Q_INVOKABLE void installUpdate();
    /// "Install from TestFlight".
    Q_INVOKABLE void openCompanionInstall();

Q_SIGNALS:
    void identityChanged();
    void updateStateChanged();
    void isCheckingUpdatesChanged();
    void installEnabledChanged();
    void installStatusChanged();
    /// An address was handed to the opener.
    void urlOpened(const QUrl &url);

private:
    QCoro::Task<void> downloadRelease(HalvicReleaseInfo release);
    void openUrl(const QUrl &url);
    void setInstallStatus(const QString &status);
    QString bundleText(const QString &key, const QString &fallback, bool trimmed) const;

    Dependencies m_deps;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    // Requests in flight end when this goes, which the destructor makes happen first.
    std::unique_ptr<QObject> m_workScope = std::make_unique<QObject>();
    bool m_closing = false;
    HalvicAppIdentity m_identity = HalvicAppIdentity::emailMac;
    QUrl m_manifestUrl;
    HalvicUpdateState m_updateState;
    bool m_isCheckingUpdates = false;
    bool m_isDownloading = false;
    QString m_installStatus;
};

} // namespace halvic
