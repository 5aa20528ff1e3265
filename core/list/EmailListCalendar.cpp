/*
 * Turns instants into civil days of one time zone, and pairs of such days into the section
 * headings and date labels of a mail list. `day` floors an instant to a second, adds the offset
 * found by `offsetAt` and splits the sum with integer arithmetic. `section` and `dateLabel` only
 * compare the resulting days, so both must come from the same zone. `offsetAt` fills and reorders
 * `m_spans`, so even a lookup writes to the object.
 */
#include "EmailListCalendar.h"

#include <QtCore/QDateTime>

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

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

// Integer division in C++ rounds towards zero, which would put the second before 1970 into day 0:
// -1 / 86400 is 0, where the floor is -1.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

} // namespace

EmailListCalendar::EmailListCalendar(QTimeZone zone)
    : m_zone(std::move(zone))
{
}

int EmailListCalendar::offsetAt(qint64 seconds)
{
    for (qsizetype i = 0; i < m_spans.size(); ++i) {
        // A copy, not a reference: the swap below puts another span into this slot before the
        // offset is returned.
        const Span span = m_spans.at(i);
        if (seconds >= span.begin && seconds < span.end) {
            if (i > 0)
                std::swap(m_spans[0], m_spans[i]);
            return span.offset;
        }
    }
    constexpr qint64 earliest = std::numeric_limits<qint64>::min();
    constexpr qint64 latest = std::numeric_limits<qint64>::max();
    // With an invalid zone the offset stays 0 for all time, as in UTC; a zone without transitions
    // likewise needs one span only.
    Span span{earliest, latest, 0};
    if (m_zone.isValid()) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
        span.offset = m_zone.offsetFromUtc(at);
        if (m_zone.hasTransitions()) {
            // The offset holds from the last transition at or before this moment up to the next
            // one. Where the zone cannot name them, the answer holds for this second alone.
            const QTimeZone::OffsetData previous = m_zone.previousTransition(at.addSecs(1));
            const QTimeZone::OffsetData next = m_zone.nextTransition(at);
            span.begin = previous.atUtc.isValid() ? previous.atUtc.toSecsSinceEpoch() : earliest;
            span.end = next.atUtc.isValid() ? next.atUtc.toSecsSinceEpoch() : latest;
            if (span.begin > seconds || span.end <= seconds) {
                span.begin = seconds;
                span.end = seconds + 1;
            }
        }
    }
    // Dates far apart in time come in a few runs; a few stretches cover them.
    if (m_spans.size() == 16)
        m_spans.removeLast();
    m_spans.prepend(span);
    return span.offset;
}

EmailListCalendar::Day EmailListCalendar::day(Date date)
{
    Day result;
    // An unsupported date keeps the defaults, `valid` false and 1 January 1970, which `section`
    // files under month-1970-01.
    if (!date.isSupported())
        return result;
    const qint64 seconds = qint64(std::floor(date.secondsSince1970()));
    const int offset = offsetAt(seconds);
    const qint64 local = seconds + offset;
    result.valid = true;
    // For local = -3600 the day is -1 and the remainder 82800, so the hour is 23; the remainder is
    // never negative.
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
        // Seen from day 20000, day 19994 is the last one here and 19993 goes to its month. So does
        // a later date, whose distance is negative.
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
            // Hours 0 and 12 both show as 12, and 13 shows as 1 with PM.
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
