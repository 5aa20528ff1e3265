#include "EmailCalendarLayout.h"

#include <QtCore/QObject>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace halvic::calendarLayout {

namespace {

// The narrowest a week's day column gets before the week scrolls sideways: seven of them and
// their gaps fit the grid the smallest window leaves beside the inspector (about 430 points), so
// there the whole week is in view. A column that narrow titles its day in short words over two
// lines.
constexpr double weekColumnMinimum = 52;
// The gaps between the week's seven columns (the day columns' spacing).
constexpr double weekGaps = 6 * 10;

QDateTime inZone(Date date, const QTimeZone &zone)
{
    return date.toDateTime().toTimeZone(zone);
}

Date effectiveEnd(const EmailCalendarEvent &event)
{
    return std::max(event.endDate, event.startDate.addingSeconds(60));
}

} // namespace

std::optional<QColor> calendarColor(const QString &hex)
{
    QString digits = hex;
    while (digits.startsWith(u'#'))
        digits.remove(0, 1);
    while (digits.endsWith(u'#'))
        digits.chop(1);
    if (digits.size() != 6)
        return std::nullopt;
    bool ok = false;
    const int value = digits.toInt(&ok, 16);
    if (!ok || value < 0)
        return std::nullopt;
    return QColor::fromRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

bool scrollsSideways(EmailCalendarViewMode mode, double width)
{
    switch (mode) {
    case EmailCalendarViewMode::week: return width < 7 * weekColumnMinimum + weekGaps;
    case EmailCalendarViewMode::month: return width < 342;
    default: return false;
    }
}

double contentWidth(EmailCalendarViewMode mode, double width)
{
    switch (mode) {
    case EmailCalendarViewMode::week:
        return std::max(width, 7 * std::max(weekColumnMinimum, std::floor((width - weekGaps) / 7)) + weekGaps);
    case EmailCalendarViewMode::month: return std::max(width, 7.0 * std::max(42.0, std::floor((width - 48) / 7)) + 48);
    default: return width;
    }
}

int dayColumnWidth(int count, double width)
{
    const int n = std::max(1, count);
    const int minimum = n == 7 ? int(weekColumnMinimum) : 80;
    return std::max(minimum, int(std::floor((width - 10.0 * (n - 1)) / n)));
}

int monthColumnWidth(double width)
{
    return std::max(42, int(std::floor((width - 48) / 7)));
}

QDate weekStart(QDate day)
{
    // Weeks begin on Sunday whatever the locale says, as the model's visible range does.
    return day.addDays(-(day.dayOfWeek() % 7));
}

QList<QDate> weekDays(QDate day)
{
    QList<QDate> days;
    const QDate start = weekStart(day);
    for (int i = 0; i < 7; ++i)
        days.append(start.addDays(i));
    return days;
}

QList<QDate> monthGridDays(QDate day)
{
    if (!day.isValid())
        return {};
    const QDate first(day.year(), day.month(), 1);
    const QDate last = first.addMonths(1).addDays(-1);
    const QDate end = weekStart(last).addDays(7);
    QList<QDate> days;
    for (QDate d = weekStart(first); d < end; d = d.addDays(1))
        days.append(d);
    return days;
}

QList<QDate> yearMonths(QDate day)
{
    QList<QDate> months;
    if (!day.isValid())
        return months;
    for (int month = 1; month <= 12; ++month)
        months.append(QDate(day.year(), month, 1));
    return months;
}

std::pair<Date, Date> dayBounds(QDate day, const QTimeZone &zone)
{
    return {Date::fromDateTime(day.startOfDay(zone)), Date::fromDateTime(day.addDays(1).startOfDay(zone))};
}

bool fallsWithin(const EmailCalendarEvent &event, Date start, Date end)
{
    return event.startDate < end && effectiveEnd(event) > start;
}

std::pair<QDate, QDate> allDayDates(const EmailCalendarEvent &event)
{
    const QDate first = event.startDate.toDateTime().toTimeZone(QTimeZone::utc()).date();
    const QDate after = event.endDate.toDateTime().toTimeZone(QTimeZone::utc()).date();
    return {first, after > first ? after : first.addDays(1)};
}

QList<QList<qsizetype>> eventPositionsByDay(const QList<EmailCalendarEvent> &events, QDate firstDay, qsizetype count,
                                            const QTimeZone &zone)
{
    QList<QList<qsizetype>> byDay(std::max<qsizetype>(count, 0));
    if (byDay.isEmpty() || !firstDay.isValid())
        return byDay;
    // The starts of the days from the first to the day after the last: day i runs from
    // starts[i] to starts[i + 1].
    QList<Date> starts;
    starts.reserve(count + 1);
    for (qsizetype i = 0; i <= count; ++i)
        starts.append(Date::fromDateTime(firstDay.addDays(i).startOfDay(zone)));
    for (qsizetype position = 0; position < events.size(); ++position) {
        const EmailCalendarEvent &event = events.at(position);
        if (event.isAllDay) {
            // Laid out by its dates, not its instants: a day is that day in every zone.
            const auto [first, after] = allDayDates(event);
            const qsizetype from = std::max<qsizetype>(0, firstDay.daysTo(first));
            const qsizetype to = std::min<qsizetype>(count, firstDay.daysTo(after));
            for (qsizetype i = from; i < to; ++i)
                byDay[i].append(position);
            continue;
        }
        // The first day that ends after the event starts, then the days after it while the
        // event still reaches into them: a long event costs its length in days, a short one one.
        auto day = std::upper_bound(starts.begin() + 1, starts.end(), event.startDate) - 1;
        for (; day + 1 != starts.end() && fallsWithin(event, *day, *(day + 1)); ++day)
            byDay[day - starts.begin()].append(position);
    }
    return byDay;
}

QHash<QDate, QList<EmailCalendarEvent>> eventsByDay(const QList<EmailCalendarEvent> &events, const QList<QDate> &days,
                                                    const QTimeZone &zone)
{
    QHash<QDate, QList<EmailCalendarEvent>> byDay;
    if (days.isEmpty())
        return byDay;
    const QDate firstDay = *std::min_element(days.begin(), days.end());
    const QDate lastDay = *std::max_element(days.begin(), days.end());
    const auto positions = eventPositionsByDay(events, firstDay, firstDay.daysTo(lastDay) + 1, zone);
    for (qsizetype i = 0; i < positions.size(); ++i) {
        for (const qsizetype position : positions.at(i))
            byDay[firstDay.addDays(i)].append(events.at(position));
    }
    return byDay;
}

QString titleText(EmailCalendarViewMode mode, Date visibleDate, std::pair<Date, Date> interval, const QTimeZone &zone,
                  const QLocale &locale)
{
    const QDateTime at = inZone(visibleDate, zone);
    switch (mode) {
    case EmailCalendarViewMode::day: return locale.toString(at, u"dddd, MMMM d, yyyy"_s);
    case EmailCalendarViewMode::week:
        return locale.toString(inZone(interval.first, zone), u"MMM d"_s) + u" - "_s
            + locale.toString(inZone(interval.second.addingSeconds(-1), zone), u"MMM d, yyyy"_s);
    case EmailCalendarViewMode::month: return locale.toString(at, u"MMMM yyyy"_s);
    case EmailCalendarViewMode::year: return locale.toString(at, u"yyyy"_s);
    }
    return {};
}

QString dayTitle(QDate day, const QLocale &locale)
{
    return locale.toString(day, u"dddd, MMM d"_s);
}

QString shortDayTitle(QDate day, const QLocale &locale)
{
    // The month and the day stay together when the title wraps: "Wed," over "Dec 9".
    return locale.toString(day, u"ddd, MMM"_s) + QChar(0x00A0) + locale.toString(day, u"d"_s);
}

QStringList weekdayTitleWords(const QLocale &locale)
{
    QStringList words;
    const QDate sunday = weekStart(QDate(2026, 1, 1));
    for (int i = 0; i < 7; ++i)
        words.append(dayTitle(sunday.addDays(i), locale).section(u' ', 0, 0));
    return words;
}

QString monthTitle(QDate month, const QLocale &locale)
{
    return locale.standaloneMonthName(month.month(), QLocale::LongFormat);
}

QString dayNumber(QDate day, const QLocale &locale)
{
    return locale.toString(day.day());
}

QString eventTimeText(const EmailCalendarEvent &event, const QTimeZone &zone, const QLocale &locale)
{
    if (event.isAllDay)
        return QObject::tr("All day");
    return locale.toString(inZone(event.startDate, zone).time(), QLocale::ShortFormat) + u" - "_s
        + locale.toString(inZone(event.endDate, zone).time(), QLocale::ShortFormat);
}

QString startText(Date start, bool isAllDay, const QTimeZone &zone, const QLocale &locale)
{
    // A whole day's date is carried as midnight UTC: in UTC it names its own day.
    const QDateTime at = inZone(start, isAllDay ? QTimeZone::utc() : zone);
    const QString date = locale.toString(at.date(), u"MMM d, yyyy"_s);
    if (isAllDay)
        return date;
    return date + u", "_s + locale.toString(at.time(), QLocale::ShortFormat);
}

QStringList weekdaySymbols(const QLocale &locale)
{
    QStringList symbols;
    for (int day : {7, 1, 2, 3, 4, 5, 6})
        symbols.append(locale.standaloneDayName(day, QLocale::NarrowFormat));
    return symbols;
}

int alarmSelection(const std::optional<int> &minutesBefore)
{
    return minutesBefore.value_or(-1);
}

std::optional<int> alarmMinutes(int selection)
{
    if (selection < 0)
        return std::nullopt;
    return selection;
}

} // namespace halvic::calendarLayout
