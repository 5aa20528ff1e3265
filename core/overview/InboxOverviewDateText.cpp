/*
 * Formats dates for a given locale and zone, and words the distance between two dates. The
 * absolute forms convert to the zone first and share the same date and time patterns. relative
 * uses elapsed seconds below a day and calendar dates in the zone above it, trying units from the
 * smallest to the largest.
 */
#include "InboxOverviewDateText.h"

#include <QtCore/QDateTime>

#include <cmath>

namespace halvic::InboxOverviewDateText {

namespace {

QDateTime inZone(Date date, const QTimeZone &zone)
{
    return date.toDateTime().toTimeZone(zone);
}

QString abbreviatedDate(const QDateTime &moment, const QLocale &locale)
{
    return locale.toString(moment.date(), QStringLiteral("MMM d, yyyy"));
}

// The locale's short time without seconds: some locales (the C locale among them) put seconds
// into their short form.
QString shortTimeFormat(const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Turns "h:mm:ss AP" into "h:mm AP"; a format without seconds passes through unchanged.
    format.remove(QStringLiteral(":ss")).remove(QStringLiteral(".ss"));
    return format;
}

// The short time with seconds after the minutes.
QString standardTimeFormat(const QLocale &locale)
{
    // Starts from the form without seconds so that they can't appear twice: "h:mm AP" becomes
    // "h:mm:ss AP".
    return shortTimeFormat(locale).replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
}

QString counted(qint64 count, const QString &unit, const QLocale &locale)
{
    return locale.toString(count) + u' ' + unit + (count == 1 ? QString() : QStringLiteral("s"));
}

QString phrased(qint64 count, const QString &unit, bool future, const QLocale &locale)
{
    const QString amount = counted(count, unit, locale);
    return future ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

// Calendar months from `from` to `to`, counting a month only once its day is reached.
qint64 wholeMonths(QDate from, QDate to)
{
    // January 31 to February 28 first gives 1, then drops to 0 because day 28 is before day 31.
    // Going back, March 15 to January 20 gives -2, then -1. Both corrections move toward zero.
    qint64 months = (to.year() - from.year()) * 12 + (to.month() - from.month());
    if (months > 0 && to.day() < from.day())
        --months;
    else if (months < 0 && to.day() > from.day())
        ++months;
    return months;
}

} // namespace

QString abbreviatedDateShortTime(Date date, const QLocale &locale, const QTimeZone &zone)
{
    const QDateTime moment = inZone(date, zone);
    return abbreviatedDate(moment, locale) + QStringLiteral(", ")
        + locale.toString(moment.time(), shortTimeFormat(locale));
}

QString abbreviatedDateStandardTime(Date date, const QLocale &locale, const QTimeZone &zone)
{
    const QDateTime moment = inZone(date, zone);
    return abbreviatedDate(moment, locale) + QStringLiteral(", ")
        + locale.toString(moment.time(), standardTimeFormat(locale));
}

QString shortTime(Date date, const QLocale &locale, const QTimeZone &zone)
{
    return locale.toString(inZone(date, zone).time(), shortTimeFormat(locale));
}

QString relative(Date date, Date now, const QLocale &locale, const QTimeZone &zone)
{
    // Positive when `date` lies after `now`. The sign picks the wording and the absolute value
    // picks the unit.
    const double seconds = date.secondsSince(now);
    const bool future = seconds > 0;
    const double distance = std::abs(seconds);
    if (distance < 1)
        return QStringLiteral("now");
    // The casts here and below drop the fraction, so 119 seconds reads as 1 minute and 7199
    // seconds as 1 hour.
    if (distance < 60)
        return phrased(static_cast<qint64>(distance), QStringLiteral("second"), future, locale);
    if (distance < 3600)
        return phrased(static_cast<qint64>(distance / 60), QStringLiteral("minute"), future, locale);
    if (distance < 86400)
        return phrased(static_cast<qint64>(distance / 3600), QStringLiteral("hour"), future, locale);
    // From 24 hours on, dates are compared instead of hours. From Monday 23:30 to Wednesday 00:30
    // is only 25 hours but two dates apart, so it reads "in 2 days" and not "tomorrow".
    const QDate day = inZone(date, zone).date();
    const QDate today = inZone(now, zone).date();
    const qint64 days = today.daysTo(day);
    if (days == 1)
        return QStringLiteral("tomorrow");
    if (days == -1)
        return QStringLiteral("yesterday");
    const qint64 dayCount = std::abs(days);
    if (dayCount < 7)
        return phrased(dayCount, QStringLiteral("day"), days > 0, locale);
    const qint64 months = std::abs(wholeMonths(today, day));
    // At least seven days but less than a whole month, so the week count is never zero. Ten days
    // ahead gives 10 / 7 = 1, "next week"; 30 days within a 31-day month gives 4, "in 4 weeks".
    if (months == 0) {
        const qint64 weeks = dayCount / 7;
        if (weeks == 1)
            return days > 0 ? QStringLiteral("next week") : QStringLiteral("last week");
        return phrased(weeks, QStringLiteral("week"), days > 0, locale);
    }
    if (months < 12) {
        if (months == 1)
            return days > 0 ? QStringLiteral("next month") : QStringLiteral("last month");
        return phrased(months, QStringLiteral("month"), days > 0, locale);
    }
    // Whole years only: 23 months gives 1 and reads "next year" or "last year", while 24 gives "in
    // 2 years" or "2 years ago".
    const qint64 years = months / 12;
    if (years == 1)
        return days > 0 ? QStringLiteral("next year") : QStringLiteral("last year");
    return phrased(years, QStringLiteral("year"), days > 0, locale);
}

} // namespace halvic::InboxOverviewDateText
