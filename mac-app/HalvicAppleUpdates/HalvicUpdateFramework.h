#pragma once

#include "app-core/update/HalvicUpdateAvailability.h"

#include <QtCore/QObject>

#include <functional>

namespace halvic {

/// Receives what the update framework finds. The driver fills the two functions; the framework
/// calls them on the GUI thread.
class UpdaterDelegateProxy : public QObject
{
    Q_OBJECT
public:
    using Action = std::function<void()>;

    std::function<void(const HalvicUpdateAvailabilityEvent &)> onEvent;
    std::function<void(Action)> onStagedInstall;

    void updateFound(const QString &version);
    void noUpdateFound();
    /// An update is ready; `installNow` hands it over at once.
    void updateStaged(const QString &version, Action installNow);
};

/// What checks for, fetches and stages updates: the driver's only way to the release feed.
class HalvicUpdateFramework
{
public:
    virtual ~HalvicUpdateFramework() = default;
    /// A check the user asked for: it also fetches and verifies a newer release.
    virtual void checkForUpdates() = 0;
    /// A quiet check that only reports what it found.
    virtual void checkForUpdatesInBackground() = 0;
};

} // namespace halvic
