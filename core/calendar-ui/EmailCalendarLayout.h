#pragma once

#include "core/calendar/EmailCalendarEvent.h"

#include <QtCore/QDate>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QTimeZone>
#include <QtGui/QColor>

// The pure rules of the calendar's grids: which days a view shows, which events fall on a day,
// how wide the columns are, and every label's text. Days are dates of the chosen zone, and every
// label is written in that zone too, so a cell never names a day other than its own.

namespace halvic::calendarLayout {

/// The colour of a calendar's "#RRGGBB" text; none (the accent) for anything but six hex digits.
std::optional<QColor> calendarColor(const QString &hex);

/// Whether the grid area scrolls sideways at the usable width `width` (the area less its insets).
bool scrollsSideways(EmailCalendarViewMode mode, double width);
/// The width of the grid's content at the usable width `width`.
double contentWidth(EmailCalendarViewMode mode, double width);
/// The width of each of `count` day columns.
int dayColumnWidth(int count, double width);
/// The width of each of the month grid's seven columns.
int monthColumnWidth(double width);

/// The Sunday that begins the week of `day`.
QDate weekStart(QDate day);
/// The seven days of the week holding `day`, Sunday first.
QList<QDate> weekDays(QDate day);
/// Whole Sunday weeks from the one holding the first of `day`'s month to the one holding its last.
QList<QDate> monthGridDays(QDate day);
/// The first day of each month of `day`'s year.
QList<QDate> yearMonths(QDate day);

/// The start of `day` in `zone`, and of the day after it.
std::pair<Date, Date> dayBounds(QDate day, const QTimeZone &zone);
/// Whether `event` is shown on the day [start, end): an event shorter than a minute, or ending
/// before it starts, counts as lasting one minute.
bool fallsWithin(const EmailCalendarEvent &event, Date start, Date end);
/// A whole-day event's first date and the date after its last (at least one day), from the
/// midnights UTC that carry them.
std::pair<QDate, QDate> allDayDates(const EmailCalendarEvent &event);
/// For each of the `count` days from `firstDay`, the positions in `events` of the events shown
/// on it, in `events`' order, computed in one pass: the days' starts are worked out in `zone`
/// once each, and each event is placed by its own start and end, without a copy.
QList<QList<qsizetype>> eventPositionsByDay(const QList<EmailCalendarEvent> &events, QDate firstDay, qsizetype count,
                                            const QTimeZone &zone);
/// The events of `events` on each of `days` (in `events`' order), computed in one pass.
QHash<QDate, QList<EmailCalendarEvent>> eventsByDay(const QList<EmailCalendarEvent> &events, const QList<QDate> &days,
                                                    const QTimeZone &zone);

/// The screen's title for the visible date and range, in `zone`.
QString titleText(EmailCalendarViewMode mode, Date visibleDate, std::pair<Date, Date> interval, const QTimeZone &zone,
                  const QLocale &locale);
/// A day column's title: wide weekday, abbreviated month and day.
QString dayTitle(QDate day, const QLocale &locale);
/// The same with the abbreviated weekday, for a column too narrow for the wide one.
QString shortDayTitle(QDate day, const QLocale &locale);
/// The first words of the seven days' titles (the wide weekdays as the titles write them), Sunday
/// first: what a column must be wide enough for to show the wide titles.
QStringList weekdayTitleWords(const QLocale &locale);
/// A month card's title: the month's wide name.
QString monthTitle(QDate month, const QLocale &locale);
/// The day of the month as the locale writes numbers.
QString dayNumber(QDate day, const QLocale &locale);
/// "All day", or the start and end times in `zone`.
QString eventTimeText(const EmailCalendarEvent &event, const QTimeZone &zone, const QLocale &locale);
/// The abbreviated date and, unless `isAllDay`, the short time, in `zone`; a whole day's own date.
QString startText(Date start, bool isAllDay, const QTimeZone &zone, const QLocale &locale);
/// The very short weekday symbols, Sunday first.
QStringList weekdaySymbols(const QLocale &locale);

/// The Alert picker: -1 stands for no reminder.
int alarmSelection(const std::optional<int> &minutesBefore);
std::optional<int> alarmMinutes(int selection);

} // namespace halvic::calendarLayout
