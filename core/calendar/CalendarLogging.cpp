/*
 * Defines the calendar logging category, with debug messages off by default.
 */
#include "CalendarLogging.h"

Q_LOGGING_CATEGORY(lcCalendar, "halvic.email.calendar", QtInfoMsg)
