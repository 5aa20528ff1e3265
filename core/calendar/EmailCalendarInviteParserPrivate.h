#pragma once

#include "core/calendar/EmailCalendarInviteParser.h"

#include "calendar/IcsTimeZone.h"

#include <QtCore/QDate>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTime>
#include <QtCore/QTimeZone>

#include <limits>
#include <memory>
#include <optional>

// What the pieces of the invitation parser share: the lines and values (Lines), the zones
// (Zones), the series (Series), the work bounds (Budget) and the event (Parser).

namespace halvic::detail {

using Error = EmailCalendarInviteParserError;

struct ParsedDate
{
    Date date;
    bool isAllDay = false;
    /// The IANA zone the time was written in ("UTC" for a time in UTC), when it names one.
    std::optional<QString> zoneId;
    /// The TZID of the text's own VTIMEZONE the time was read in, when no zone database names it.
    std::optional<QString> ownZone;
};

/// The work a parse may spend on the zones a text defines for itself: every transition a rule
/// can expand to and every period libical walks to find them count, whatever the rule's shape.
/// Real zones spend a few thousand.
constexpr qint64 zoneWorkBudget = 100000;
/// Nor may a text make the parse look at more dates of its series than this.
constexpr qint64 seriesDateBudget = 200000;

/// What one parse knows of the text's zones and spends on them: each TZID is resolved once, the
/// zone database first, the text's own VTIMEZONE for a name no database knows.
class ZoneResolver
{
public:
    explicit ZoneResolver(const QStringList &lines);

    /// The sender's block (as libical was given it) for a TZID read from it.
    std::optional<QString> definition(const QString &tzid) const;

    /// Throws tooComplex when the zone's expansion would pass the budget.
    ParsedDate resolve(const QString &tzid, QDate date, QTime time);

    /// The first TZID read that neither a zone database nor the text defines.
    const std::optional<QString> &undefinedZone() const { return m_undefined; }

private:
    struct OwnZone
    {
        QString block;
        std::shared_ptr<IcsZone> zone;
    };

    std::optional<QString> offsetZone(const QTimeZone &zone);
    const IcsZone *ownZone(const QString &tzid, int year);
    std::optional<QString> rawBlock(const QString &tzid) const;

    const QStringList &m_lines;
    QHash<QString, QTimeZone> m_database;
    QHash<QString, OwnZone> m_own;
    std::optional<QString> m_undefined;
    qint64 m_work = 0;
};

/// A decimal integer: an optional sign and digits only. Inline: the numbers of rules, sequences
/// and bounds are read with it in every piece, and GCC warns of the optional it returns as
/// maybe uninitialised once it cannot see through the call.
inline std::optional<int> strictInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return std::nullopt;
    return int(value);
}

// Lines and values (EmailCalendarInviteLines.cpp).
QStringList unfoldedLines(const QString &text);
std::optional<ParsedDate> parseDateText(const QString &raw, const QHash<QString, QString> &parameters,
                                        ZoneResolver &zones);
std::optional<ParsedDate> endAfter(const ParsedDate &start, const QString &raw);

// Zones (EmailCalendarInviteZones.cpp).
QString undefinedZoneRefusal(const QString &tzid);

// The work bounds (EmailCalendarInviteBudget.cpp).
qint64 valueCount(const QString &value);
qint64 ruleWork(const QString &rule, int fromYear, int toYear);
qint64 occurrencesPerYear(const EmailCalendarRecurrence &rule);

// The series (EmailCalendarInviteSeries.cpp).
std::optional<EmailCalendarRecurrence> parseRecurrenceRule(const QString &value, ZoneResolver &zones);
std::optional<QString> repeatRefusal(const QString &rule);
QList<EmailCalendarInviteTime> seriesDates(const QList<ICalField> &event, QStringView name, ZoneResolver &zones,
                                           qint64 &budget, std::optional<QString> &refusal);
void readMovedOccurrences(EmailCalendarPendingInvite &invite, const QList<QList<ICalField>> &blocks,
                          const QList<ICalField> *series, ZoneResolver &zones, qint64 &budget);
std::optional<QString> seriesWorkRefusal(const EmailCalendarPendingInvite &invite, const QList<ICalField> &event,
                                         const QList<QList<ICalField>> &blocks);

// The event (EmailCalendarInviteParser.cpp).
const ICalField *first(const QList<ICalField> &fields, QStringView name);
std::optional<QString> trimmedUid(const QList<ICalField> &event);
EmailCalendarInviteTime inviteTime(const ParsedDate &parsed);
std::optional<ParsedDate> inviteEndDate(const QList<ICalField> &event, const ParsedDate &start, ZoneResolver &zones);

} // namespace halvic::detail
