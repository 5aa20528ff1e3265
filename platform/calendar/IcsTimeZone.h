#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The instant of a wall-clock time in the zone that an iCalendar VTIMEZONE block (from
/// "BEGIN:VTIMEZONE" to "END:VTIMEZONE", unfolded lines joined by line feeds) describes; none
/// when the block cannot be read. libical applies the block's standard and daylight rules.
std::optional<qint64> icsZoneTimeToEpochSeconds(const QString &vtimezone, QDate date, QTime time);

} // namespace halvic
