#pragma once

#include "foundation/Date.h"

#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

namespace halvic {

/// The date and time forms of the Overview, each for an explicit locale and time zone so that a
/// text never depends on the machine it is made on. Views pass the user's own.
namespace InboxOverviewDateText {

/// Abbreviated month, day and year, then the short time: "Dec 12, 2025, 3:40 PM".
QString abbreviatedDateShortTime(Date date, const QLocale &locale, const QTimeZone &zone);
/// Abbreviated month, day and year, then the time with seconds: "Jan 1, 1970, 12:00:00 AM".
QString abbreviatedDateStandardTime(Date date, const QLocale &locale, const QTimeZone &zone);
/// Hours and minutes only: "3:40 PM".
QString shortTime(Date date, const QLocale &locale, const QTimeZone &zone);

/// How far `date` lies from `now` in words: "now", "in 5 minutes", "2 hours ago", "yesterday",
/// "in 3 days", "last week", "in 2 months", "next year". Under a day it counts hours; from there
/// days, weeks, months and years are counted on the calendar of `zone`.
/// The words are English whatever `locale` says; `locale` writes the numbers.
QString relative(Date date, Date now, const QLocale &locale, const QTimeZone &zone);

} // namespace InboxOverviewDateText

} // namespace halvic
