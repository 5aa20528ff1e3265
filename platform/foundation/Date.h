#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QMetaType>

#include <compare>

namespace halvic {

/// A point in time as seconds (with fraction) since 2001-01-01T00:00:00Z.
///
/// Stored documents carry dates in exactly this form, so values compare and round-trip exactly;
/// QDateTime would cut them to milliseconds.
class Date
{
public:
    /// Seconds between 1970-01-01T00:00:00Z and the reference date.
    static constexpr double referenceOffsetFrom1970 = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate)
        : m_seconds(secondsSinceReferenceDate)
    {
    }

    static Date now();
    static constexpr Date distantPast() { return Date(-63114076800.0); }
    static constexpr Date distantFuture() { return Date(63113904000.0); }
    /// 10000-01-01T00:00:00Z, the first instant a four-digit year cannot name.
    static constexpr Date endOfSupportedRange() { return Date(252423993600.0); }

    /// Whether this date lies from distantPast() up to, not including, endOfSupportedRange(): the
    /// one range every decoder accepts. Inside it a date has an integer, millisecond and ISO 8601
    /// form; outside it (and for NaN or infinity) conversions have no meaningful result, so such a
    /// value is refused where it enters.
    constexpr bool isSupported() const
    {
        return m_seconds >= distantPast().m_seconds && m_seconds < endOfSupportedRange().m_seconds;
    }

    static Date fromDateTime(const QDateTime &dateTime);
    static constexpr Date fromEpochMilliseconds(qint64 milliseconds)
    {
        return Date(static_cast<double>(milliseconds) / 1000.0 - referenceOffsetFrom1970);
    }
    static constexpr Date fromSecondsSince1970(double seconds) { return Date(seconds - referenceOffsetFrom1970); }

    constexpr double secondsSinceReferenceDate() const { return m_seconds; }
    constexpr double secondsSince1970() const { return m_seconds + referenceOffsetFrom1970; }
    /// Milliseconds since 1970, rounded to the nearest millisecond.
    qint64 toEpochMilliseconds() const;
    /// UTC date-time, rounded to the nearest millisecond.
    QDateTime toDateTime() const;

    constexpr Date addingSeconds(double seconds) const { return Date(m_seconds + seconds); }
    constexpr double secondsSince(Date other) const { return m_seconds - other.m_seconds; }

    constexpr auto operator<=>(const Date &) const = default;
    constexpr bool operator==(const Date &) const = default;

private:
    double m_seconds = 0.0;
};

} // namespace halvic

Q_DECLARE_METATYPE(halvic::Date)
