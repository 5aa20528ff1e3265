#include "IcsTimeZone.h"

#include <libical/ical.h>

namespace halvic {

std::unique_ptr<IcsZone> IcsZone::fromBlock(const QString &vtimezone)
{
    const QByteArray text = vtimezone.toUtf8();
    icalcomponent *component = icalcomponent_new_from_string(text.constData());
    if (!component)
        return nullptr;
    if (icalcomponent_isa(component) != ICAL_VTIMEZONE_COMPONENT) {
        icalcomponent_free(component);
        return nullptr;
    }
    icaltimezone *zone = icaltimezone_new();
    // The zone owns the component only once it has taken it (a block without a TZID is refused).
    if (!icaltimezone_set_component(zone, component)) {
        icalcomponent_free(component);
        icaltimezone_free(zone, 1);
        return nullptr;
    }
    return std::unique_ptr<IcsZone>(new IcsZone(zone));
}

IcsZone::~IcsZone()
{
    icaltimezone_free(m_zone, 1);
}

std::optional<qint64> IcsZone::epochSeconds(QDate date, QTime time) const
{
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    icaltimetype local = icaltime_null_time();
    local.year = date.year();
    local.month = date.month();
    local.day = date.day();
    local.hour = time.hour();
    local.minute = time.minute();
    local.second = time.second();
    local.is_date = 0;
    local.zone = m_zone;
    return static_cast<qint64>(icaltime_as_timet_with_zone(local, m_zone));
}

std::optional<qint64> icsZoneTimeToEpochSeconds(const QString &vtimezone, QDate date, QTime time)
{
    const auto zone = IcsZone::fromBlock(vtimezone);
    return zone ? zone->epochSeconds(date, time) : std::nullopt;
}

} // namespace halvic
