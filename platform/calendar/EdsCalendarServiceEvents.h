#pragma once

// Stored components read as the store's events.

#include "calendar/SystemCalendarStore.h"

#include "EdsCalendarServiceSupport.h"

#include <QtCore/QSet>

namespace halvic::eds {

/// A text property's value, unescaped; none without the property.
std::optional<QString> textProperty(icalcomponent *component, icalproperty_kind kind);

/// An address as the user's addresses are kept: without "mailto:", lower-cased.
QString comparableAddress(QString address);

/// The event as stored, with the start and end of this occurrence (`instanceStart` is the
/// occurrence's own start when the store expanded a series). `client` resolves the zones its
/// times name.
SystemCalendarEvent eventOf(ICalComponent *wrapped, const QString &calendarId, const QSet<QString> &userAddresses,
                            std::optional<Date> start, std::optional<Date> end, ECalClient *client,
                            const icaltimetype *instanceStart = nullptr);

} // namespace halvic::eds
