#include "Date.h"

#include <cmath>

namespace halvic {

Date Date::now()
{
    return fromDateTime(QDateTime::currentDateTimeUtc());
}

Date Date::fromDateTime(const QDateTime &dateTime)
{
    return fromEpochMilliseconds(dateTime.toMSecsSinceEpoch());
}

qint64 Date::toEpochMilliseconds() const
{
    return static_cast<qint64>(std::llround(secondsSince1970() * 1000.0));
}

QDateTime Date::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(toEpochMilliseconds(), Qt::UTC);
}

} // namespace halvic
