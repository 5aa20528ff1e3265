#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <memory>
#include <optional>

struct _icaltimezone;

namespace halvic {

/// The instant of a wall-clock time in the zone that an iCalendar VTIMEZONE block (from
/// "BEGIN:VTIMEZONE" to "END:VTIMEZONE", unfolded lines joined by line feeds) describes; none
/// when the block cannot be read. libical applies the block's standard and daylight rules.
std::optional<qint64> icsZoneTimeToEpochSeconds(const QString &vtimezone, QDate date, QTime time);

/// A zone read once from a VTIMEZONE block, for many times of one text. libical expands its
/// rules on the first conversion; one object is used by one thread at a time.
class IcsZone
{
public:
    /// None when the block cannot be read as a zone.
    static std::unique_ptr<IcsZone> fromBlock(const QString &vtimezone);
    ~IcsZone();
    IcsZone(const IcsZone &) = delete;
    IcsZone &operator=(const IcsZone &) = delete;

    std::optional<qint64> epochSeconds(QDate date, QTime time) const;

private:
    explicit IcsZone(_icaltimezone *zone)
        : m_zone(zone)
    {
    }
    _icaltimezone *m_zone;
};

} // namespace halvic
