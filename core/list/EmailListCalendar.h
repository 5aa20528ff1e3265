#pragma once

#include "foundation/Date.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include <optional>
#include <utility>

namespace halvic {

/// Local calendar days of the list's dates in one time zone (Gregorian), fast enough to label
/// every row of a large list: the zone's offset is looked up once per quarter hour of time seen,
/// and the rest is integer arithmetic. One instance per thread.
class EmailListCalendar
{
public:
    struct Day
    {
        bool valid = false;
        /// Days since 1970-01-01 in the zone.
        qint64 number = 0;
        int year = 1970;
        int month = 1;
        int day = 1;
        int hour = 0;
        int minute = 0;
    };

    explicit EmailListCalendar(QTimeZone zone);

    Day day(Date date);

    /// Identifier and title of the section of `date` seen from `today`.
    static std::pair<QString, QString> section(const Day &date, const Day &today);
    static QString dateLabel(const Day &date, const Day &today);

private:
    QTimeZone m_zone;
    QHash<qint64, int> m_offsetByQuarterHour;
};

} // namespace halvic
