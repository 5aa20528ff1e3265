#include "EmailListCalendar.h"

#include <QtCore/QDateTime>

#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString &monthName(int month)
{
    static const QString names[] = {u"January"_s,   u"February"_s, u"March"_s,    u"April"_s,
                                    u"May"_s,       u"June"_s,     u"July"_s,     u"August"_s,
                                    u"September"_s, u"October"_s,  u"November"_s, u"December"_s};
    return names[month >= 1 && month <= 12 ? month - 1 : 0];
}

const QString &monthAbbreviation(int month)
{
    static const QString names[] = {u"Jan"_s, u"Feb"_s, u"Mar"_s, u"Apr"_s, u"May"_s, u"Jun"_s,
                                    u"Jul"_s, u"Aug"_s, u"Sep"_s, u"Oct"_s, u"Nov"_s, u"Dec"_s};
    return names[month >= 1 && month <= 12 ? month - 1 : 0];
}

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

} // namespace

EmailListCalendar::EmailListCalendar(QTimeZone zone)
    : m_zone(std::move(zone))
{
}

EmailListCalendar::Day EmailListCalendar::day(Date date)
{
    Day result;
    if (!date.isSupported())
        return result;
    const qint64 seconds = qint64(std::floor(date.secondsSince1970()));
    const qint64 bucket = floorDiv(seconds, 900);
    auto offset = m_offsetByQuarterHour.constFind(bucket);
    if (offset == m_offsetByQuarterHour.cend()) {
        // Zones change offset on quarter hours at the finest, so one answer holds for the bucket.
        const int value =
            m_zone.isValid() ? m_zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(bucket * 900, QTimeZone::utc())) : 0;
        offset = m_offsetByQuarterHour.insert(bucket, value);
    }
    const qint64 local = seconds + *offset;
    result.valid = true;
    result.number = floorDiv(local, 86400);
    const qint64 secondOfDay = local - result.number * 86400;
    result.hour = int(secondOfDay / 3600);
    result.minute = int(secondOfDay % 3600 / 60);
    const std::chrono::year_month_day civil{std::chrono::sys_days{std::chrono::days{result.number}}};
    result.year = int(civil.year());
    result.month = int(unsigned(civil.month()));
    result.day = int(unsigned(civil.day()));
    return result;
}

std::pair<QString, QString> EmailListCalendar::section(const Day &date, const Day &today)
{
    if (date.valid && today.valid) {
        const qint64 distance = today.number - date.number;
        if (distance == 0)
            return {u"today"_s, u"Today"_s};
        if (distance == 1)
            return {u"yesterday"_s, u"Yesterday"_s};
        if (distance >= 2 && distance <= 6)
            return {u"last-week"_s, u"Last Week"_s};
    }
    return {u"month-"_s + QString::number(date.year) + u'-' + QString::number(date.month).rightJustified(2, u'0'),
            monthName(date.month) + u' ' + QString::number(date.year)};
}

QString EmailListCalendar::dateLabel(const Day &date, const Day &today)
{
    if (date.valid && today.valid) {
        const qint64 distance = today.number - date.number;
        if (distance == 0) {
            const int hour12 = date.hour % 12 == 0 ? 12 : date.hour % 12;
            return QString::number(hour12) + u':' + QString::number(date.minute).rightJustified(2, u'0')
                + (date.hour < 12 ? u" AM"_s : u" PM"_s);
        }
        if (distance == 1)
            return u"Yesterday"_s;
    }
    if (date.year == today.year)
        return monthAbbreviation(date.month) + u' ' + QString::number(date.day);
    return monthAbbreviation(date.month) + u' ' + QString::number(date.year);
}

} // namespace halvic
