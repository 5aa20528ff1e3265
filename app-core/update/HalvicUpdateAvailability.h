#pragma once

#include "foundation/Date.h"

#include <QtCore/QString>

#include <optional>

namespace halvic {

struct HalvicUpdateAvailabilityEvent
{
    enum class Kind { updateFound, updateStaged, noUpdateFound, sessionInstalled };
    Kind kind = Kind::noUpdateFound;
    QString version; // for updateFound and updateStaged

    static HalvicUpdateAvailabilityEvent updateFound(QString v) { return {Kind::updateFound, std::move(v)}; }
    static HalvicUpdateAvailabilityEvent updateStaged(QString v) { return {Kind::updateStaged, std::move(v)}; }
    static HalvicUpdateAvailabilityEvent noUpdateFound() { return {Kind::noUpdateFound, {}}; }
    static HalvicUpdateAvailabilityEvent sessionInstalled() { return {Kind::sessionInstalled, {}}; }
    bool operator==(const HalvicUpdateAvailabilityEvent &) const = default;
};

/// What the update driver knows: nothing, an update found, or one staged for the next restart.
struct HalvicUpdateAvailability
{
    enum class Kind { none, available, readyToInstall };
    Kind kind = Kind::none;
    QString version;

    static HalvicUpdateAvailability none() { return {}; }
    static HalvicUpdateAvailability available(QString v) { return {Kind::available, std::move(v)}; }
    static HalvicUpdateAvailability readyToInstall(QString v) { return {Kind::readyToInstall, std::move(v)}; }
    bool operator==(const HalvicUpdateAvailability &) const = default;

    /// The next availability. A staged update survives a check that finds nothing or the same
    /// version again; a newer find replaces it.
    static HalvicUpdateAvailability reduce(const HalvicUpdateAvailability &current,
                                           const HalvicUpdateAvailabilityEvent &event);
};

struct HalvicUpdateCheckThrottle
{
    double minimumInterval = 0;

    /// True without a last check, or once `minimumInterval` seconds have passed (a last check
    /// in the future never allows one).
    bool shouldCheck(Date now, std::optional<Date> lastCheck) const;
};

/// The notice the views show while an update is known.
struct HalvicUpdateNoticeState
{
    QString version;
    bool isReadyToInstall = false;

    static std::optional<HalvicUpdateNoticeState> fromAvailability(const HalvicUpdateAvailability &availability);
    QString label() const;
    QString accessibilityLabel() const;
    QString helpText() const;
    bool operator==(const HalvicUpdateNoticeState &) const = default;
};

} // namespace halvic
