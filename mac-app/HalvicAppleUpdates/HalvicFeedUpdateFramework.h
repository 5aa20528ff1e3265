#pragma once

#include "HalvicUpdateFramework.h"
#include "app-core/update/HalvicUpdateService.h"

#include <QtCore/QPointer>

#include <memory>

class QNetworkAccessManager;

namespace halvic {

/// Updates through the application's release feed: a check reads the feed; a check the user
/// asked for also downloads the newer release and keeps it only when its SHA-256 matches the
/// feed. Staging hands the verified file to the user (its folder is opened): nothing downloaded
/// is ever run by the application.
class HalvicFeedUpdateFramework : public QObject, public HalvicUpdateFramework
{
    Q_OBJECT
public:
    struct Configuration
    {
        HalvicUpdateService service;
        QString downloadFolder;
        /// How a verified file reaches the user; by default its folder opens in the file manager.
        std::function<void(const QString &path)> revealFile;
        QNetworkAccessManager *network = nullptr;
    };

    HalvicFeedUpdateFramework(Configuration configuration, UpdaterDelegateProxy *proxy, QObject *parent = nullptr);
    ~HalvicFeedUpdateFramework() override;

    void checkForUpdates() override;
    void checkForUpdatesInBackground() override;

private:
    QCoro::Task<void> run(bool fetchRelease);

    Configuration m_configuration;
    QPointer<UpdaterDelegateProxy> m_proxy;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    /// Requests are aborted when this goes, so no check outlives the framework.
    std::unique_ptr<QObject> m_workScope;
    bool m_running = false;
};

} // namespace halvic
