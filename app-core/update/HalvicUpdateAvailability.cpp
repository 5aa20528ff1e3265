/*
 * Pure functions that carry update news from the driver to the views: an event and the current
 * availability give the next availability, from which the notice and its texts are derived.
 * Nothing is stored here, so the caller must keep the result of `reduce` and pass it back with the
 * next event.
 */
#include "HalvicUpdateAvailability.h"

using namespace Qt::StringLiterals;

namespace halvic {

HalvicUpdateAvailability HalvicUpdateAvailability::reduce(const HalvicUpdateAvailability &current,
                                                          const HalvicUpdateAvailabilityEvent &event)
{
    using E = HalvicUpdateAvailabilityEvent::Kind;
    switch (event.kind) {
    case E::updateFound:
        // Versions are tested for equality only: with 2.1 staged, finding 2.1 keeps it ready,
        // while finding 2.2 falls back to `available`.
        if (current.kind == Kind::readyToInstall && current.version == event.version)
            return current;
        return available(event.version);
    case E::updateStaged: return readyToInstall(event.version);
    case E::noUpdateFound: return current.kind == Kind::readyToInstall ? current : none();
    case E::sessionInstalled: return none();
    }
    Q_UNREACHABLE();
    return current;
}

bool HalvicUpdateCheckThrottle::shouldCheck(Date now, std::optional<Date> lastCheck) const
{
    if (!lastCheck)
        return true;
    // With an interval of 3600, a check 3599 seconds ago still blocks and one 3600 seconds ago
    // does not.
    return now.secondsSince(*lastCheck) >= minimumInterval;
}

std::optional<HalvicUpdateNoticeState>
HalvicUpdateNoticeState::fromAvailability(const HalvicUpdateAvailability &availability)
{
    switch (availability.kind) {
    case HalvicUpdateAvailability::Kind::none: return std::nullopt;
    case HalvicUpdateAvailability::Kind::available: return HalvicUpdateNoticeState{availability.version, false};
    case HalvicUpdateAvailability::Kind::readyToInstall: return HalvicUpdateNoticeState{availability.version, true};
    }
    Q_UNREACHABLE();
    return std::nullopt;
}

QString HalvicUpdateNoticeState::label() const
{
    return isReadyToInstall ? u"Update ready \u2014 Restart"_s : u"Update available"_s;
}

QString HalvicUpdateNoticeState::accessibilityLabel() const
{
    return label() + u", version "_s + version;
}

QString HalvicUpdateNoticeState::helpText() const
{
    return u"Version "_s + version;
}

} // namespace halvic
