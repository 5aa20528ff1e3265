/*
 * Reads, bounds, stores and labels the poll interval. Loading and building from a number both pass
 * through the clamp, so a stored value outside the bounds is corrected on reading.
 */
#include "EmailLiveSyncSettings.h"

#include "foundation/UserDefaults.h"

#include <QtCore/QVariant>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace halvic {

const QList<qint64> &EmailLiveSyncSettings::allowedPollIntervalSeconds()
{
    static const QList<qint64> values{60, 120, 300, 600, 900};
    return values;
}

qint64 EmailLiveSyncSettings::normalizedPollIntervalSeconds(qint64 seconds)
{
    // 30 becomes 60 and 5000 becomes 900, while 400 stays 400 although it is not an offered value.
    return std::clamp(seconds, minimumPollIntervalSeconds, maximumPollIntervalSeconds);
}

EmailLiveSyncSettings EmailLiveSyncSettings::load(const UserDefaults &defaults)
{
    const QVariant stored = defaults.value(pollIntervalSecondsKey);
    // The stored type decides, not what it could convert to: the string "300" gives the default. A
    // stored 90.7 is cut to 90.
    switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return EmailLiveSyncSettings(stored.toLongLong());
    case QMetaType::Double: {
        const double value = stored.toDouble();
        // Beyond 64 bits (or not finite) the truncation has no meaning: such a value is as
        // unreadable as a string.
        if (!std::isfinite(value) || std::abs(value) >= 9.2e18)
            return EmailLiveSyncSettings();
        return EmailLiveSyncSettings(static_cast<qint64>(std::trunc(value)));
    }
    default: return EmailLiveSyncSettings();
    }
}

void EmailLiveSyncSettings::save(UserDefaults &defaults) const
{
    defaults.setValue(pollIntervalSecondsKey, QVariant::fromValue<qint64>(pollIntervalSeconds));
}

QString EmailLiveSyncSettings::intervalLabel(qint64 seconds)
{
    // Division drops the remainder, so 150 seconds reads "2 minutes"; anything below 60 is raised
    // to one minute.
    const qint64 minutes = seconds < 60 ? 1 : seconds / 60;
    return QString::number(minutes) + u" minute"_s + (minutes == 1 ? QString() : u"s"_s);
}

} // namespace halvic
