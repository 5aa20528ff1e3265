#include "EdsCalendarServiceTimes.h"

#include "IcsTimeZone.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include <cmath>

using namespace Qt::StringLiterals;

namespace halvic::eds {

namespace {

/// A zone id as the store keeps it: the plain IANA id, without the prefix of libical's own ids.
QString plainZoneId(const char *tzid)
{
    const QString id = QString::fromUtf8(tzid ? tzid : "");
    // libical's ids read "/<maker's domain>/Europe/Berlin": the IANA id is the first tail that
    // names a zone.
    if (!id.startsWith(u'/'))
        return id;
    for (qsizetype slash = id.indexOf(u'/', 1); slash >= 0; slash = id.indexOf(u'/', slash + 1)) {
        const QString tail = id.mid(slash + 1);
        if (systemDatabaseZone(tail).isValid())
            return tail;
    }
    return id;
}

/// The zone a TZID names: libical's built-in zone of that database name, else the calendar's own
/// definition of it (which the client keeps); none when neither knows it.
icaltimezone *zoneNamed(const char *tzid, ECalClient *client)
{
    if (!tzid || !*tzid)
        return nullptr;
    // libical reads a built-in zone from the file its name gives: only a name of the database's
    // form is looked up there, never a path another program's event brought.
    const QString name = QString::fromUtf8(tzid);
    if (name.startsWith(u'/') && isZoneFileName(QStringView(name).mid(1))) {
        if (icaltimezone *builtin = icaltimezone_get_builtin_timezone_from_tzid(tzid))
            return builtin;
    }
    if (isZoneFileName(name)) {
        if (icaltimezone *builtin = icaltimezone_get_builtin_timezone(tzid))
            return builtin;
    }
    if (!client)
        return nullptr;
    ICalTimezone *zone = nullptr;
    if (!e_cal_client_get_timezone_sync(client, tzid, &zone, nullptr, nullptr) || !zone)
        return nullptr;
    return static_cast<icaltimezone *>(i_cal_object_get_native(I_CAL_OBJECT(zone)));
}

/// A DTSTART, DTEND or RECURRENCE-ID of a lone stored component with the zone its TZID names:
/// outside its calendar the component carries no VTIMEZONE, and libical leaves such a time
/// floating.
icaltimetype zonedTimeOf(icalproperty *property, ECalClient *client)
{
    icaltimetype time = icaltime_null_time();
    switch (icalproperty_isa(property)) {
    case ICAL_DTSTART_PROPERTY: time = icalproperty_get_dtstart(property); break;
    case ICAL_DTEND_PROPERTY: time = icalproperty_get_dtend(property); break;
    case ICAL_RECURRENCEID_PROPERTY: time = icalproperty_get_recurrenceid(property); break;
    default: return time;
    }
    if (time.is_date || icaltime_is_utc(time) || time.zone)
        return time;
    if (icalparameter *tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER))
        time.zone = zoneNamed(icalparameter_get_tzid(tzid), client);
    return time;
}

} // namespace

Date instantOf(const icaltimetype &time)
{
    if (time.is_date) {
        const QDateTime midnight(QDate(time.year, time.month, time.day), QTime(0, 0), QTimeZone::utc());
        return Date::fromSecondsSince1970(double(midnight.toSecsSinceEpoch()));
    }
    if (!time.zone && !icaltime_is_utc(time)) {
        const QDateTime local(QDate(time.year, time.month, time.day), QTime(time.hour, time.minute, time.second));
        return Date::fromSecondsSince1970(double(local.toSecsSinceEpoch()));
    }
    const icaltimezone *zone = icaltime_is_utc(time) ? icaltimezone_get_utc_timezone() : time.zone;
    return Date::fromSecondsSince1970(double(icaltime_as_timet_with_zone(time, zone)));
}

icaltimetype zonedStart(icalcomponent *component, ECalClient *client)
{
    icalproperty *property = icalcomponent_get_first_property(component, ICAL_DTSTART_PROPERTY);
    return property ? zonedTimeOf(property, client) : icaltime_null_time();
}

icaltimetype zonedEnd(icalcomponent *component, ECalClient *client)
{
    if (icalproperty *property = icalcomponent_get_first_property(component, ICAL_DTEND_PROPERTY))
        return zonedTimeOf(property, client);
    const icaltimetype start = zonedStart(component, client);
    if (icaltime_is_null_time(start))
        return start;
    if (icalproperty *duration = icalcomponent_get_first_property(component, ICAL_DURATION_PROPERTY))
        return icaltime_add(start, icalproperty_get_duration(duration));
    if (start.is_date) {
        icaltimetype next = start;
        icaltime_adjust(&next, 1, 0, 0, 0);
        return next;
    }
    return start;
}

std::optional<QString> zoneIdOf(const icaltimetype &time, icalproperty *property)
{
    if (time.is_date)
        return std::nullopt;
    if (icaltime_is_utc(time))
        return u"UTC"_s;
    if (time.zone)
        return plainZoneId(icaltimezone_get_tzid(const_cast<icaltimezone *>(time.zone)));
    if (icalparameter *tzid = property ? icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER) : nullptr)
        return plainZoneId(icalparameter_get_tzid(tzid));
    return std::nullopt;
}

icaltimetype storedDate(Date instant)
{
    const QDate day =
        QDateTime::fromSecsSinceEpoch(qint64(std::floor(instant.secondsSince1970())), QTimeZone::utc()).date();
    icaltimetype date = icaltime_null_date();
    date.year = day.year();
    date.month = day.month();
    date.day = day.day();
    return date;
}

icaltimetype storedTime(Date instant, const icaltimezone *zone)
{
    icaltimezone *utc = icaltimezone_get_utc_timezone();
    icaltimetype time = icaltime_from_timet_with_zone(time_t(instant.secondsSince1970()), 0,
                                                      const_cast<icaltimezone *>(zone ? zone : utc));
    // The conversion leaves the result marked as UTC: the wall-clock time is the zone's.
    time.zone = zone ? zone : utc;
    return time;
}

QString recurrenceIdText(icaltimetype time)
{
    if (!time.is_date && time.zone && !icaltime_is_utc(time))
        time = icaltime_convert_to_zone(time, icaltimezone_get_utc_timezone());
    return text(icaltime_as_ical_string(time));
}

std::optional<QString> changedOccurrenceId(icalcomponent *component, ECalClient *client)
{
    icalproperty *property = icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY);
    if (!property)
        return std::nullopt;
    icaltimetype rid = zonedTimeOf(property, client);
    // A RECURRENCE-ID without a zone of its own is in the series' zone.
    if (!rid.is_date && !rid.zone && !icaltime_is_utc(rid))
        rid.zone = zonedStart(component, client).zone;
    return recurrenceIdText(rid);
}

} // namespace halvic::eds
