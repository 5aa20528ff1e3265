/*
 * Converts dates to and from Qt's millisecond times, and reads the current time shifted by an
 * adjustable process-wide offset.
 */
#include "Date.h"

#include "DateClock.h"

#include <atomic>
#include <cmath>

namespace halvic {

namespace {
std::atomic<double> clockOffset = 0.0;
} // namespace

Date Date::now()
{
    return fromDateTime(QDateTime::currentDateTimeUtc()).addingSeconds(clockOffset.load(std::memory_order_relaxed));
}

void DateClock::setOffset(double seconds)
{
    // Relaxed order is enough, as no other data is published along with the offset.
    clockOffset.store(seconds, std::memory_order_relaxed);
}

Date Date::fromDateTime(const QDateTime &dateTime)
{
    return fromEpochMilliseconds(dateTime.toMSecsSinceEpoch());
}

qint64 Date::toEpochMilliseconds() const
{
    // Rounds where a plain cast would truncate: 1.0006 s becomes 1001, not 1000.
    return static_cast<qint64>(std::llround(secondsSince1970() * 1000.0));
}

QDateTime Date::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(toEpochMilliseconds(), Qt::UTC);
}

} // namespace halvic
