#pragma once

// Stored times and their zones: instants of DTSTART, DTEND and RECURRENCE-ID as the store
// reads them, and the times it writes.

#include "calendar/SystemCalendarStore.h"

#include "EdsCalendarServiceSupport.h"

namespace halvic::eds {

/// A stored time as an instant: zoned and UTC times as they say, floating times in the system's
/// zone. A whole day has no instant of its own: it is carried as midnight UTC of that date, so that
/// it stays that date in every zone.
Date instantOf(const icaltimetype &time);

icaltimetype zonedStart(icalcomponent *component, ECalClient *client);

/// The end from DTEND, else the start plus DURATION, else the start (a whole day: the day after).
icaltimetype zonedEnd(icalcomponent *component, ECalClient *client);

/// The zone a time is written in, as the store keeps its id.
std::optional<QString> zoneIdOf(const icaltimetype &time, icalproperty *property);

/// A whole day's date: the UTC date of the instant that carries it.
icaltimetype storedDate(Date instant);

/// An instant as a time of `zone` (UTC without one).
icaltimetype storedTime(Date instant, const icaltimezone *zone);

/// A RECURRENCE-ID as the store's backends compare it: whole days as dates, zoned times in UTC.
QString recurrenceIdText(icaltimetype time);

/// The identity of a changed occurrence: its RECURRENCE-ID as an instant, in the form of
/// `recurrenceIdText`, whatever zone the program that moved it wrote it in; none without one.
std::optional<QString> changedOccurrenceId(icalcomponent *component, ECalClient *client);

} // namespace halvic::eds
