#include "core/calendar/EmailCalendarInviteParserPrivate.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace halvic::detail {

qint64 valueCount(const QString &value)
{
    return value.isEmpty() ? 1 : value.count(u',') + 1;
}

/// Whether every period of a rule holds a date it gives: numbers within what every month, day
/// and hour has, no set positions, year days or week numbers, and no day parts at all on a rule
/// by the hour or finer.
bool findsDatesInEveryPeriod(const QHash<QString, QString> &parts)
{
    const QString frequency = parts.value(u"FREQ"_s);
    const bool daysOrLonger =
        frequency == u"YEARLY"_s || frequency == u"MONTHLY"_s || frequency == u"WEEKLY"_s || frequency == u"DAILY"_s;
    if (!daysOrLonger && frequency != u"HOURLY"_s && frequency != u"MINUTELY"_s && frequency != u"SECONDLY"_s)
        return false;
    const auto within = [&](const QString &key, int low, int high, bool negativeToo) {
        if (!parts.contains(key))
            return true;
        for (const QStringView value : QStringView(parts.value(key)).split(u',')) {
            const auto number = strictInteger(value);
            if (!number || (*number == 0 && low > 0))
                return false;
            const int magnitude = negativeToo ? std::abs(*number) : *number;
            if (magnitude < low || magnitude > high || (!negativeToo && *number < 0))
                return false;
        }
        return true;
    };
    for (auto at = parts.cbegin(); at != parts.cend(); ++at) {
        static const QSet<QString> known{u"FREQ"_s,   u"INTERVAL"_s, u"UNTIL"_s,      u"COUNT"_s,
                                         u"WKST"_s,   u"BYMONTH"_s,  u"BYMONTHDAY"_s, u"BYDAY"_s,
                                         u"BYHOUR"_s, u"BYMINUTE"_s, u"BYSECOND"_s};
        if (!known.contains(at.key()))
            return false;
        if (!daysOrLonger && at.key().startsWith(u"BY"_s))
            return false;
    }
    if (!within(u"BYMONTH"_s, 1, 12, false) || !within(u"BYMONTHDAY"_s, 1, 28, true)
        || !within(u"BYHOUR"_s, 0, 23, false) || !within(u"BYMINUTE"_s, 0, 59, false)
        || !within(u"BYSECOND"_s, 0, 59, false))
        return false;
    if (parts.contains(u"BYDAY"_s)) {
        static const QRegularExpression weekday(u"^([+-]?[1-4])?(MO|TU|WE|TH|FR|SA|SU)$"_s);
        for (const QString &value : parts.value(u"BYDAY"_s).split(u',')) {
            const auto match = weekday.match(value.trimmed());
            // A day of the month's or year's n-th week exists only in a rule by month or year.
            if (!match.hasMatch()
                || (!match.captured(1).isEmpty() && frequency != u"MONTHLY"_s && frequency != u"YEARLY"_s))
                return false;
        }
    }
    return true;
}

/// What libical does to expand one rule of a zone's part from `fromYear` to `toYear`: the periods
/// it walks and, in each, the candidate dates and times it builds. An upper bound.
qint64 ruleWork(const QString &rule, int fromYear, int toYear)
{
    QHash<QString, QString> parts;
    for (const QStringView part : QStringView(rule).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(u'=');
        if (equals > 0)
            parts.insert(part.first(equals).toString().toUpper(), part.mid(equals + 1).toString().toUpper());
    }
    if (const QString until = parts.value(u"UNTIL"_s); until.size() >= 4) {
        bool ok = false;
        const int year = until.first(4).toInt(&ok);
        if (ok)
            toYear = std::min(toYear, year);
    }
    const qint64 years = std::max(1, toYear - fromYear + 1);
    const qint64 interval = std::max(1, parts.value(u"INTERVAL"_s).toInt());
    const QString frequency = parts.value(u"FREQ"_s);
    static const QHash<QString, qint64> periodsPerYear{
        {u"YEARLY"_s, 1},    {u"MONTHLY"_s, 12},      {u"WEEKLY"_s, 53},        {u"DAILY"_s, 366},
        {u"HOURLY"_s, 8784}, {u"MINUTELY"_s, 527040}, {u"SECONDLY"_s, 31622400}};
    static const QHash<QString, qint64> daysPerPeriod{{u"YEARLY"_s, 366}, {u"MONTHLY"_s, 31}, {u"WEEKLY"_s, 7}};
    // A rule some of whose periods give no date makes libical search on, past any end, up to a
    // cap of its own: some tenths of a second for a yearly rule, minutes for one by the minute.
    // Only a few yearly ones fit.
    if (!findsDatesInEveryPeriod(parts))
        return frequency == u"YEARLY"_s ? zoneWorkBudget / 4 : zoneWorkBudget + 1;
    const qint64 periods = years * periodsPerYear.value(frequency, 1) / interval + 1;
    const auto count = [&](const QString &key) { return parts.contains(key) ? valueCount(parts.value(key)) : 0; };
    const bool yearly = frequency == u"YEARLY"_s;
    const qint64 months = count(u"BYMONTH"_s);
    qint64 days = 1;
    if (count(u"BYYEARDAY"_s))
        days = count(u"BYYEARDAY"_s);
    else if (count(u"BYMONTHDAY"_s))
        days = count(u"BYMONTHDAY"_s) * (yearly && !months ? 12 : std::max<qint64>(months, 1));
    else if (count(u"BYWEEKNO"_s))
        days = count(u"BYWEEKNO"_s) * 7;
    else if (count(u"BYDAY"_s))
        days = count(u"BYDAY"_s) * (yearly ? (months ? 5 * months : 53) : frequency == u"MONTHLY"_s ? 5 : 1);
    else if (months)
        days = months;
    // A rule that picks days out of a period walks the period's days to find them.
    days = std::min(std::max(days, parts.size() > 2 ? daysPerPeriod.value(frequency, 1) : 1),
                    daysPerPeriod.value(frequency, 1));
    // Saturating: a shape built to expand gives numbers past any budget, never past the type.
    qint64 perPeriod = days;
    for (const QString &key : {u"BYHOUR"_s, u"BYMINUTE"_s, u"BYSECOND"_s})
        perPeriod =
            std::min<qint64>(perPeriod * std::max<qint64>(1, std::min<qint64>(count(key), 3600)), zoneWorkBudget + 1);
    return periods > (zoneWorkBudget + 1) / perPeriod ? zoneWorkBudget + 1 : periods * perPeriod;
}

/// At most how many occurrences a rule gives in a year: every period is taken to hold every day
/// its parts name, and an accepted rule gives at most one time a day.
qint64 occurrencesPerYear(const EmailCalendarRecurrence &rule)
{
    QHash<QString, QString> parts;
    for (const QStringView part : QStringView(rule.rawRule.value_or(QString())).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(u'=');
        if (equals > 0)
            parts.insert(part.first(equals).toString().trimmed().toUpper(), part.mid(equals + 1).toString());
    }
    const auto count = [&](const QString &key) { return parts.contains(key) ? valueCount(parts.value(key)) : 0; };
    const qint64 months = count(u"BYMONTH"_s);
    qint64 periods = 1;
    qint64 days = 1;
    switch (rule.frequency) {
    case EmailCalendarRecurrenceFrequency::daily: periods = 366; break;
    case EmailCalendarRecurrenceFrequency::weekly:
        periods = 53;
        days = std::max<qint64>(1, count(u"BYDAY"_s));
        break;
    case EmailCalendarRecurrenceFrequency::monthly:
        periods = 12;
        days = count(u"BYMONTHDAY"_s) ? count(u"BYMONTHDAY"_s) : std::max<qint64>(1, 5 * count(u"BYDAY"_s));
        break;
    case EmailCalendarRecurrenceFrequency::yearly:
        if (count(u"BYYEARDAY"_s))
            days = count(u"BYYEARDAY"_s);
        else if (count(u"BYMONTHDAY"_s))
            days = count(u"BYMONTHDAY"_s) * std::max<qint64>(1, months ? months : 12);
        else if (count(u"BYWEEKNO"_s))
            days = count(u"BYWEEKNO"_s) * 7;
        else if (count(u"BYDAY"_s))
            days = count(u"BYDAY"_s) * (months ? 5 * months : 53);
        else
            days = std::max<qint64>(1, months);
        break;
    case EmailCalendarRecurrenceFrequency::none: return 0;
    }
    return std::min<qint64>(366, (periods * std::min<qint64>(days, 366) + rule.interval - 1) / rule.interval);
}

} // namespace halvic::detail
