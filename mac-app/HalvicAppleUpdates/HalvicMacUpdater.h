#pragma once

#include "HalvicUpdateFramework.h"
#include "app-core/update/HalvicUpdateAvailability.h"

#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <optional>

namespace halvic {

class Bundle;

/// The application's update driver: whether the user may check, what is known about updates, a
/// quiet check each time the application becomes active (at most every 900 s), and the action
/// that hands over a staged update. The only code that talks to the update framework.
class HalvicMacUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates CONSTANT)
    /// The update notice's version; empty while no update is known.
    Q_PROPERTY(QString noticeVersion READ noticeVersion NOTIFY updateAvailabilityChanged)
    Q_PROPERTY(bool noticeIsReadyToInstall READ noticeIsReadyToInstall NOTIFY updateAvailabilityChanged)

public:
    /// Makes the update framework for a configured driver, given the proxy it reports to.
    using FrameworkFactory = std::function<std::unique_ptr<HalvicUpdateFramework>(UpdaterDelegateProxy *proxy)>;

    struct Dependencies
    {
        bool isConfigured = false;
        FrameworkFactory makeFramework;
        /// The clock of the activation throttle.
        std::function<Date()> now = [] { return Date::now(); };
        /// Whether to follow the application's activation (tests call handleActivation()).
        bool observesActivation = true;
    };

    /// The driver of the application: configured by the information resource.
    explicit HalvicMacUpdater(QObject *parent = nullptr);
    explicit HalvicMacUpdater(Dependencies dependencies, QObject *parent = nullptr);
    ~HalvicMacUpdater() override;

    /// Updating is configured when the release feed entry is a non-blank https address.
    static bool isUpdaterConfigured(const Bundle &bundle);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    const HalvicUpdateAvailability &updateAvailability() const { return m_updateAvailability; }
    std::optional<HalvicUpdateNoticeState> updateNotice() const;
    QString noticeVersion() const;
    bool noticeIsReadyToInstall() const;

    Q_INVOKABLE void checkForUpdates();
    /// Hands over the staged update; without one, checks as the user would.
    Q_INVOKABLE void installUpdate();
    void handleActivation();

Q_SIGNALS:
    void updateAvailabilityChanged();

private:
    bool m_canCheckForUpdates = false;
    HalvicUpdateAvailability m_updateAvailability;
    std::unique_ptr<UpdaterDelegateProxy> m_delegateProxy;
    std::unique_ptr<HalvicUpdateFramework> m_updaterController;
    UpdaterDelegateProxy::Action m_pendingImmediateInstall;
    HalvicUpdateCheckThrottle m_activationThrottle{900};
    std::optional<Date> m_lastActivationCheck;
    std::function<Date()> m_now;
    QMetaObject::Connection m_activationObserver;
};

} // namespace halvic
