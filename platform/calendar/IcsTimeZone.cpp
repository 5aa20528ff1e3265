#include "IcsTimeZone.h"

#include <libical/ical.h>

namespace halvic {

std::optional<qint64> icsZoneTimeToEpochSeconds(const QString &vtimezone, QDate date, QTime time)
{
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QByteArray text = vtimezone.toUtf8();
    icalcomponent *component = icalcomponent_new_from_string(text.constData());
    if (!component)
        return std::nullopt;
    if (icalcomponent_isa(component) != ICAL_VTIMEZONE_COMPONENT) {
        icalcomponent_free(component);
        return std::nullopt;
    }
    icaltimezone *zone = icaltimezone_new();
    // The zone owns the component only once it has taken it (a block without a TZID is refused).
    if (!icaltimezone_set_component(zone, component)) {
        icalcomponent_free(component);
        icaltimezone_free(zone, 1);
        return std::nullopt;
    }
    icaltimetype local = icaltime_null_time();
    local.year = date.year();
    local.month = date.month();
    local.day = date.day();
    local.hour = time.hour();
    local.minute = time.minute();
    local.second = time.second();
    local.is_date = 0;
    local.zone = zone;
    const time_t seconds = icaltime_as_timet_with_zone(local, zone);
    icaltimezone_free(zone, 1);
    return static_cast<qint64>(seconds);
}

} // namespace halvic
