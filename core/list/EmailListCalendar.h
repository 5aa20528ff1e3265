#pragma once

#include "foundation/Date.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include <optional>
#include <utility>

namespace halvic {

/// Local calendar days of the list's dates in one time zone (Gregorian), fast enough to label
/// every row of a large list: the zone is asked once per stretch of time between two of its
/// transitions (a few per year), and the rest is integer arithmetic. One instance per thread.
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
    /// Seconds since 1970 from `begin` up to, not including, `end` have the offset `offset`.
    struct Span
    {
        qint64 begin = 0;
        qint64 end = 0;
        int offset = 0;
    };

    int offsetAt(qint64 seconds);

    QTimeZone m_zone;
    /// The stretches seen so far, the last one used first (rows come in date order).
    QList<Span> m_spans;
};

} // namespace halvic
