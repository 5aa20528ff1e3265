#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimeZone>

#include <memory>
#include <optional>

struct _icaltimezone;
struct icalcomponent_impl;

namespace halvic {

/// Whether `name` may be looked up as a file of the system's zone database: relative, made of the
/// characters zone names use (letters, digits, "_", "-", "+", "."), with no part that is empty or
/// starts with a dot or a dash. A TZID from mail or from another program's event is checked before
/// anything opens a file by it.
bool isZoneFileName(QStringView name);

/// The zone the system's zone database holds under `name`: canonical, backward and Etc names alike,
/// whatever Qt's list of ids says; invalid when no file of the database holds that zone.
QTimeZone systemDatabaseZone(const QString &name);

/// The instant of a wall-clock time in the zone that an iCalendar VTIMEZONE block (from
/// "BEGIN:VTIMEZONE" to "END:VTIMEZONE", unfolded lines joined by line feeds) describes; none
/// when the block cannot be read. libical applies the block's standard and daylight rules.
std::optional<qint64> icsZoneTimeToEpochSeconds(const QString &vtimezone, QDate date, QTime time);

class IcsZone;

/// A VTIMEZONE block as libical reads it, before it becomes a zone: the parts its expansion walks
/// are those libical found, whatever the block's lines say, and each part's start can be moved.
class IcsZoneDefinition
{
public:
    /// One STANDARD or DAYLIGHT part, as libical expands it.
    struct Part
    {
        /// The year of its DTSTART as libical reads it; 0 without one, where libical would
        /// start from year 0.
        int startYear = 0;
        /// Its DTSTART's date; invalid without one, or for a year the calendar has no dates of.
        QDate startDate;
        /// Its repeating rules as libical reads them ("FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10").
        QStringList rules;
        /// The dates its RDATE properties list.
        qint64 dateCount = 0;

        bool operator==(const Part &) const = default;
    };

    /// None when the text is no VTIMEZONE libical can read.
    static std::unique_ptr<IcsZoneDefinition> fromBlock(const QString &vtimezone);
    ~IcsZoneDefinition();
    IcsZoneDefinition(const IcsZoneDefinition &) = delete;
    IcsZoneDefinition &operator=(const IcsZoneDefinition &) = delete;

    /// In the block's order.
    const QList<Part> &parts() const { return m_parts; }
    /// Moves the start of part `index` to `date`, its time of day kept.
    void moveStart(qsizetype index, QDate date);
    /// The block as libical writes it.
    QString text() const;

private:
    explicit IcsZoneDefinition(icalcomponent_impl *component);
    icalcomponent_impl *m_component;
    QList<icalcomponent_impl *> m_partComponents;
    QList<Part> m_parts;
};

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
