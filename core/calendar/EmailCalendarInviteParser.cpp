#include "EmailCalendarInviteParser.h"

#include "core/calendar/CalendarLogging.h"
#include "core/store/EmailStorageHelpers.h"

#include "calendar/IcsTimeZone.h"

#include "core/text/EmailPlainText.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringDecoder>
#include <QtCore/QTimeZone>

#include <cmath>
#include <limits>
#include <mutex>
#include <variant>

using namespace Qt::StringLiterals;

namespace halvic {

QString EmailCalendarInviteParserError::displayMessage() const
{
    switch (m_kind) {
    case Kind::noEvent: return u"The calendar invitation does not contain a VEVENT."_s;
    case Kind::missingUID: return u"The calendar invitation is missing a UID."_s;
    case Kind::missingDates: return u"The calendar invitation is missing event dates."_s;
    case Kind::tooComplex: return u"The calendar invitation is too complex to read."_s;
    }
    return {};
}

namespace {

using Error = EmailCalendarInviteParserError;

QStringList unfoldedLines(const QString &text)
{
    QString normalized = text;
    normalized.replace(u"\r\n"_s, u"\n"_s);
    normalized.replace(u'\r', u'\n');
    QStringList lines;
    for (const QStringView line : QStringView(normalized).split(u'\n')) {
        if (!lines.isEmpty() && !line.isEmpty() && (line.front() == u' ' || line.front() == u'\t'))
            lines.last().append(line.mid(1));
        else
            lines.append(line.toString());
    }
    return lines;
}

/// A decimal integer: an optional sign and digits only.
std::optional<int> strictInteger(QStringView text)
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

std::optional<int> digits(QStringView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

std::optional<QDate> dateForm(QStringView text)
{
    if (text.size() != 8)
        return std::nullopt;
    const auto y = digits(text, 0, 4), m = digits(text, 4, 2), d = digits(text, 6, 2);
    if (!y || !m || !d)
        return std::nullopt;
    const QDate date(*y, *m, *d);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

/// "yyyyMMdd'T'HHmmss", the whole text.
std::optional<std::pair<QDate, QTime>> dateTimeForm(QStringView text)
{
    if (text.size() != 15 || text[8] != u'T')
        return std::nullopt;
    const auto date = dateForm(text.first(8));
    const auto h = digits(text, 9, 2), mi = digits(text, 11, 2), s = digits(text, 13, 2);
    if (!date || !h || !mi || !s)
        return std::nullopt;
    const QTime time(*h, *mi, *s);
    if (!time.isValid())
        return std::nullopt;
    return std::pair{*date, time};
}

struct ParsedDate
{
    Date date;
    bool isAllDay = false;
    /// The IANA zone the time was written in ("UTC" for a time in UTC), when it names one.
    std::optional<QString> zoneId;
    /// The TZID of the text's own VTIMEZONE the time was read in, when no zone database names it.
    std::optional<QString> ownZone;
};

/// The zone database's zone a TZID names: any name of the system's database (its backward and
/// Etc names too), a Windows zone name, or a name that ends in a database name after a prefix of
/// the sending program's ("/example.org/Europe/Berlin").
QTimeZone databaseZone(const QString &tzid)
{
    const QString name = tzid.trimmed();
    if (name.isEmpty())
        return {};
    if (const QTimeZone zone = systemDatabaseZone(name); zone.isValid())
        return zone;
    if (const QByteArray iana = QTimeZone::windowsIdToDefaultIanaId(name.toUtf8()); !iana.isEmpty())
        return QTimeZone(iana);
    // The longest tail of two or three path parts that names a zone.
    const QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype take = std::min<qsizetype>(3, parts.size()); take >= 2; --take) {
        if (const QTimeZone zone = systemDatabaseZone(parts.mid(parts.size() - take).join(u'/')); zone.isValid())
            return zone;
    }
    return {};
}

/// The work a parse may spend on the zones a text defines for itself: every transition a rule
/// can expand to and every period libical walks to find them count, whatever the rule's shape.
/// Real zones spend a few thousand.
constexpr qint64 zoneWorkBudget = 100000;
/// Nor may a text make the parse look at more dates of its series than this.
constexpr qint64 seriesDateBudget = 200000;

qint64 valueCount(const QString &value)
{
    return value.isEmpty() ? 1 : value.count(u',') + 1;
}

/// Whether every period of a rule holds a date it gives: numbers within what every month, day
/// and hour has, no set positions, year days or week numbers, and no day parts at all on a rule
/// by the hour or finer.
bool findsDatesInEveryPeriod(const QHash<QString, QString> &parts)
{
    const QString frequency = parts.value(u"FREQ"_s);
    const bool daysOrLonger =
        frequency == u"YEARLY"_s || frequency == u"MONTHLY"_s || frequency == u"WEEKLY"_s || frequency == u"DAILY"_s;
    if (!daysOrLonger && frequency != u"HOURLY"_s && frequency != u"MINUTELY"_s && frequency != u"SECONDLY"_s)
        return false;
    const auto within = [&](const QString &key, int low, int high, bool negativeToo) {
        if (!parts.contains(key))
            return true;
        for (const QStringView value : QStringView(parts.value(key)).split(u',')) {
            const auto number = strictInteger(value);
            if (!number || (*number == 0 && low > 0))
                return false;
            const int magnitude = negativeToo ? std::abs(*number) : *number;
            if (magnitude < low || magnitude > high || (!negativeToo && *number < 0))
                return false;
        }
        return true;
    };
    for (auto at = parts.cbegin(); at != parts.cend(); ++at) {
        static const QSet<QString> known{u"FREQ"_s,   u"INTERVAL"_s, u"UNTIL"_s,      u"COUNT"_s,
                                         u"WKST"_s,   u"BYMONTH"_s,  u"BYMONTHDAY"_s, u"BYDAY"_s,
                                         u"BYHOUR"_s, u"BYMINUTE"_s, u"BYSECOND"_s};
        if (!known.contains(at.key()))
            return false;
        if (!daysOrLonger && at.key().startsWith(u"BY"_s))
            return false;
    }
    if (!within(u"BYMONTH"_s, 1, 12, false) || !within(u"BYMONTHDAY"_s, 1, 28, true)
        || !within(u"BYHOUR"_s, 0, 23, false) || !within(u"BYMINUTE"_s, 0, 59, false)
        || !within(u"BYSECOND"_s, 0, 59, false))
        return false;
    if (parts.contains(u"BYDAY"_s)) {
        static const QRegularExpression weekday(u"^([+-]?[1-4])?(MO|TU|WE|TH|FR|SA|SU)$"_s);
        for (const QString &value : parts.value(u"BYDAY"_s).split(u',')) {
            const auto match = weekday.match(value.trimmed());
            // A day of the month's or year's n-th week exists only in a rule by month or year.
            if (!match.hasMatch()
                || (!match.captured(1).isEmpty() && frequency != u"MONTHLY"_s && frequency != u"YEARLY"_s))
                return false;
        }
    }
    return true;
}

/// What libical does to expand one rule of a zone's part from `fromYear` to `toYear`: the periods
/// it walks and, in each, the candidate dates and times it builds. An upper bound.
qint64 ruleWork(const QString &rule, int fromYear, int toYear)
{
    QHash<QString, QString> parts;
    for (const QStringView part : QStringView(rule).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(u'=');
        if (equals > 0)
            parts.insert(part.first(equals).toString().toUpper(), part.mid(equals + 1).toString().toUpper());
    }
    if (const QString until = parts.value(u"UNTIL"_s); until.size() >= 4) {
        bool ok = false;
        const int year = until.first(4).toInt(&ok);
        if (ok)
            toYear = std::min(toYear, year);
    }
    const qint64 years = std::max(1, toYear - fromYear + 1);
    const qint64 interval = std::max(1, parts.value(u"INTERVAL"_s).toInt());
    const QString frequency = parts.value(u"FREQ"_s);
    static const QHash<QString, qint64> periodsPerYear{
        {u"YEARLY"_s, 1},    {u"MONTHLY"_s, 12},      {u"WEEKLY"_s, 53},        {u"DAILY"_s, 366},
        {u"HOURLY"_s, 8784}, {u"MINUTELY"_s, 527040}, {u"SECONDLY"_s, 31622400}};
    static const QHash<QString, qint64> daysPerPeriod{{u"YEARLY"_s, 366}, {u"MONTHLY"_s, 31}, {u"WEEKLY"_s, 7}};
    // A rule some of whose periods give no date makes libical search on, past any end, up to a
    // cap of its own: some tenths of a second for a yearly rule, minutes for one by the minute.
    // Only a few yearly ones fit.
    if (!findsDatesInEveryPeriod(parts))
        return frequency == u"YEARLY"_s ? zoneWorkBudget / 4 : zoneWorkBudget + 1;
    const qint64 periods = years * periodsPerYear.value(frequency, 1) / interval + 1;
    const auto count = [&](const QString &key) { return parts.contains(key) ? valueCount(parts.value(key)) : 0; };
    const bool yearly = frequency == u"YEARLY"_s;
    const qint64 months = count(u"BYMONTH"_s);
    qint64 days = 1;
    if (count(u"BYYEARDAY"_s))
        days = count(u"BYYEARDAY"_s);
    else if (count(u"BYMONTHDAY"_s))
        days = count(u"BYMONTHDAY"_s) * (yearly && !months ? 12 : std::max<qint64>(months, 1));
    else if (count(u"BYWEEKNO"_s))
        days = count(u"BYWEEKNO"_s) * 7;
    else if (count(u"BYDAY"_s))
        days = count(u"BYDAY"_s) * (yearly ? (months ? 5 * months : 53) : frequency == u"MONTHLY"_s ? 5 : 1);
    else if (months)
        days = months;
    // A rule that picks days out of a period walks the period's days to find them.
    days = std::min(std::max(days, parts.size() > 2 ? daysPerPeriod.value(frequency, 1) : 1),
                    daysPerPeriod.value(frequency, 1));
    // Saturating: a shape built to expand gives numbers past any budget, never past the type.
    qint64 perPeriod = days;
    for (const QString &key : {u"BYHOUR"_s, u"BYMINUTE"_s, u"BYSECOND"_s})
        perPeriod =
            std::min<qint64>(perPeriod * std::max<qint64>(1, std::min<qint64>(count(key), 3600)), zoneWorkBudget + 1);
    return periods > (zoneWorkBudget + 1) / perPeriod ? zoneWorkBudget + 1 : periods * perPeriod;
}

/// A zone as libical is given it: each part's repeating rule starts again from a year shortly
/// before `year` (in step with its interval), so that its expansion does not walk every year since
/// the part's own start, often 1601. A rule with a count or an end keeps its start. The parts are
/// those libical reads, so a line that is not well formed cannot hide one from the count. Returns
/// the work the zone's expansion may take; the count stops once past the budget.
qint64 rebaseZone(IcsZoneDefinition &definition, int year)
{
    const int restart = year - 2;
    qint64 work = 0;
    for (qsizetype i = 0; i < definition.parts().size(); ++i) {
        const IcsZoneDefinition::Part &part = definition.parts().at(i);
        work += part.dateCount;
        int fromYear = part.startYear;
        // A part with two rules starts both at once: it is only ever counted from its own start.
        const QString rule = part.rules.size() == 1 ? part.rules.first() : QString();
        if (!rule.isEmpty() && part.startDate.isValid() && fromYear < restart && !rule.contains(u"COUNT="_s)
            && !rule.contains(u"UNTIL="_s)) {
            const bool yearly = rule.contains(u"FREQ=YEARLY"_s);
            int interval = 1;
            for (const QStringView piece : QStringView(rule).split(u';')) {
                if (piece.startsWith(u"INTERVAL="))
                    interval = std::max(1, piece.mid(9).toInt());
            }
            const int moved = yearly ? restart - (restart - fromYear) % interval : restart;
            const QDate rebased(moved, part.startDate.month(), part.startDate.day());
            // Only a yearly rule, or one of a period that a year holds whole, stays in step.
            if (rebased.isValid() && (yearly || interval == 1)) {
                definition.moveStart(i, rebased);
                fromYear = moved;
            }
        }
        for (const QString &each : part.rules)
            work += ruleWork(each, fromYear, std::max(year, QDate::currentDate().year()) + 6);
        if (work > zoneWorkBudget)
            return work;
    }
    return work;
}

/// What one parse knows of the text's zones and spends on them: each TZID is resolved once, the
/// zone database first, the text's own VTIMEZONE for a name no database knows.
class ZoneResolver
{
public:
    explicit ZoneResolver(const QStringList &lines)
        : m_lines(lines)
    {
    }

    /// The sender's block (as libical was given it) for a TZID read from it.
    std::optional<QString> definition(const QString &tzid) const
    {
        const auto at = m_own.constFind(tzid);
        return at == m_own.cend() || !at->zone ? std::nullopt : std::optional<QString>(at->block);
    }

    /// Throws tooComplex when the zone's expansion would pass the budget.
    ParsedDate resolve(const QString &tzid, QDate date, QTime time)
    {
        auto at = m_database.constFind(tzid);
        if (at == m_database.cend())
            at = m_database.insert(tzid, databaseZone(tzid));
        if (const QTimeZone &known = *at; known.isValid()) {
            const Date instant = Date::fromSecondsSince1970(double(QDateTime(date, time, known).toSecsSinceEpoch()));
            if (const auto renamed = offsetZone(known))
                return {instant, false, std::nullopt, *renamed};
            return {instant, false, QString::fromUtf8(known.id()), std::nullopt};
        }
        const IcsZone *own = ownZone(tzid, date.year());
        if (own) {
            if (const auto seconds = own->epochSeconds(date, time))
                return {Date::fromSecondsSince1970(double(*seconds)), false, std::nullopt, tzid};
        }
        // Nothing defines the zone: the time is kept to show the invitation, which cannot be added
        // (on the desktop's clock it would land at another instant than the sender's).
        if (!m_undefined)
            m_undefined = tzid;
        return {Date::fromSecondsSince1970(double(QDateTime(date, time).toSecsSinceEpoch())), false, std::nullopt,
                std::nullopt};
    }

    /// The first TZID read that neither a zone database nor the text defines.
    const std::optional<QString> &undefinedZone() const { return m_undefined; }

private:
    struct OwnZone
    {
        QString block;
        std::shared_ptr<IcsZone> zone;
    };

    /// The calendar service's client library reads a TZID that ends in digits after a dash as the
    /// zone its name gives without them ("Etc/GMT-3" as "Etc/GMT"), ahead of the calendar's own
    /// definition. Such a zone of the database, a fixed offset, is written as a definition of its
    /// own under the offset's name ("UTC+03:00"), which the library leaves to the calendar: the
    /// definition's TZID, none for any other zone.
    std::optional<QString> offsetZone(const QTimeZone &zone)
    {
        static const QRegularExpression misread(u"-[0-9]+$"_s);
        const QString id = QString::fromUtf8(zone.id());
        const int offset = zone.offsetFromUtc(QDateTime::currentDateTimeUtc());
        if (!misread.match(id).hasMatch() || zone.hasDaylightTime()
            || zone.offsetFromUtc(QDateTime(QDate(1902, 1, 1), QTime(0, 0), QTimeZone::utc())) != offset)
            return std::nullopt;
        const int minutes = std::abs(offset) / 60;
        const QString hours = (offset < 0 ? u"-"_s : u"+"_s) + u"%1"_s.arg(minutes / 60, 2, 10, QChar(u'0'));
        const QString rest = u"%1"_s.arg(minutes % 60, 2, 10, QChar(u'0'));
        const QString name = u"UTC"_s + hours + u':' + rest;
        if (!m_own.contains(name)) {
            const QString written = hours + rest;
            OwnZone own;
            own.block = u"BEGIN:VTIMEZONE\r\nTZID:"_s + name
                + u"\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:"_s + written + u"\r\nTZOFFSETTO:"_s
                + written + u"\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"_s;
            own.zone = IcsZone::fromBlock(own.block);
            m_own.insert(name, std::move(own));
        }
        return name;
    }

    const IcsZone *ownZone(const QString &tzid, int year)
    {
        if (const auto at = m_own.constFind(tzid); at != m_own.cend())
            return at->zone.get();
        OwnZone own;
        const auto block = rawBlock(tzid);
        if (const auto definition = block ? IcsZoneDefinition::fromBlock(*block) : nullptr) {
            m_work += rebaseZone(*definition, year);
            if (m_work > zoneWorkBudget)
                throw EmailCalendarInviteParserError(EmailCalendarInviteParserError::Kind::tooComplex);
            own.block = definition->text();
            // The calendar service reads the block as written here: it must find the same parts.
            const auto written = IcsZoneDefinition::fromBlock(own.block);
            if (!written || written->parts() != definition->parts())
                throw EmailCalendarInviteParserError(EmailCalendarInviteParserError::Kind::tooComplex);
            own.zone = IcsZone::fromBlock(own.block);
        }
        return m_own.insert(tzid, std::move(own))->zone.get();
    }

    std::optional<QString> rawBlock(const QString &tzid) const
    {
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].compare(u"BEGIN:VTIMEZONE"_s, Qt::CaseInsensitive) != 0)
                continue;
            QStringList block;
            bool matches = false;
            for (; i < m_lines.size(); ++i) {
                block.append(m_lines[i]);
                const auto field = EmailCalendarInviteParser::parseContentLine(m_lines[i]);
                if (field && field->name == u"TZID"_s && field->value.trimmed() == tzid)
                    matches = true;
                if (m_lines[i].compare(u"END:VTIMEZONE"_s, Qt::CaseInsensitive) == 0)
                    break;
            }
            if (matches)
                return block.join(u"\r\n"_s);
        }
        return std::nullopt;
    }

    const QStringList &m_lines;
    QHash<QString, QTimeZone> m_database;
    QHash<QString, OwnZone> m_own;
    std::optional<QString> m_undefined;
    qint64 m_work = 0;
};

std::optional<ParsedDate> parseDateText(const QString &raw, const QHash<QString, QString> &parameters,
                                        ZoneResolver &zones)
{
    const QString value = raw.trimmed();
    const bool dateValue = parameters.value(u"VALUE"_s).toUpper() == u"DATE"_s;
    if (dateValue || (value.size() == 8 && !value.contains(u'T'))) {
        if (const auto date = dateForm(value))
            return ParsedDate{
                Date::fromSecondsSince1970(double(QDateTime(*date, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch())),
                true};
    }
    if (value.size() == 16 && value.endsWith(u'Z')) {
        if (const auto parts = dateTimeForm(QStringView(value).first(15)))
            return ParsedDate{Date::fromSecondsSince1970(
                                  double(QDateTime(parts->first, parts->second, QTimeZone::utc()).toSecsSinceEpoch())),
                              false, u"UTC"_s};
    }
    if (const auto parts = dateTimeForm(value)) {
        const QString tzid = parameters.value(u"TZID"_s);
        if (!tzid.isEmpty())
            return zones.resolve(tzid, parts->first, parts->second);
        return ParsedDate{Date::fromSecondsSince1970(double(QDateTime(parts->first, parts->second).toSecsSinceEpoch())),
                          false};
    }
    return std::nullopt;
}

/// The end a DURATION gives (RFC 5545 section 3.3.6: weeks, or days and a time): days are
/// nominal, so a day in a zone with a daylight change keeps the wall-clock time.
std::optional<ParsedDate> endAfter(const ParsedDate &start, const QString &raw)
{
    const QString value = raw.trimmed().toUpper();
    qsizetype i = 0;
    int sign = 1;
    if (i < value.size() && (value[i] == u'+' || value[i] == u'-'))
        sign = value[i++] == u'-' ? -1 : 1;
    if (i >= value.size() || value[i++] != u'P')
        return std::nullopt;
    qint64 days = 0;
    qint64 seconds = 0;
    bool inTime = false;
    bool any = false;
    while (i < value.size()) {
        if (value[i] == u'T') {
            if (inTime)
                return std::nullopt;
            inTime = true;
            ++i;
            continue;
        }
        qint64 number = 0;
        const qsizetype digitsFrom = i;
        while (i < value.size() && value[i].isDigit() && i - digitsFrom < 9)
            number = number * 10 + value[i++].digitValue();
        if (i == digitsFrom || i >= value.size())
            return std::nullopt;
        const QChar unit = value[i++];
        if (!inTime && unit == u'W')
            days += number * 7;
        else if (!inTime && unit == u'D')
            days += number;
        else if (inTime && unit == u'H')
            seconds += number * 3600;
        else if (inTime && unit == u'M')
            seconds += number * 60;
        else if (inTime && unit == u'S')
            seconds += number;
        else
            return std::nullopt;
        any = true;
    }
    if (!any)
        return std::nullopt;
    const QTimeZone zone = start.zoneId ? QTimeZone(start.zoneId->toUtf8())
        : start.isAllDay                ? QTimeZone::utc()
                                        : QTimeZone::systemTimeZone();
    QDateTime at = start.date.toDateTime().toTimeZone(zone.isValid() ? zone : QTimeZone::utc());
    at = at.addDays(sign * days).addSecs(sign * seconds);
    return ParsedDate{Date::fromDateTime(at), start.isAllDay, start.zoneId};
}

std::optional<EmailCalendarRecurrence> parseRecurrenceRule(const QString &value, ZoneResolver &zones)
{
    QHash<QString, QString> parts;
    for (const QStringView part : QStringView(value).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(u'=');
        if (equals <= 0 || equals == part.size() - 1)
            continue;
        parts.insert(part.first(equals).toString().toUpper(), part.mid(equals + 1).toString());
    }
    const QString frequencyText = parts.value(u"FREQ"_s).toUpper();
    EmailCalendarRecurrenceFrequency frequency;
    if (frequencyText == u"DAILY"_s)
        frequency = EmailCalendarRecurrenceFrequency::daily;
    else if (frequencyText == u"WEEKLY"_s)
        frequency = EmailCalendarRecurrenceFrequency::weekly;
    else if (frequencyText == u"MONTHLY"_s)
        frequency = EmailCalendarRecurrenceFrequency::monthly;
    else if (frequencyText == u"YEARLY"_s)
        frequency = EmailCalendarRecurrenceFrequency::yearly;
    else
        return std::nullopt;
    const auto interval = parts.contains(u"INTERVAL"_s) ? strictInteger(parts.value(u"INTERVAL"_s)) : std::nullopt;
    const auto count = parts.contains(u"COUNT"_s) ? strictInteger(parts.value(u"COUNT"_s)) : std::nullopt;
    // The end of a repeat is kept: an invitation added without it would repeat forever.
    std::optional<Date> until;
    if (parts.contains(u"UNTIL"_s)) {
        if (const auto parsed = parseDateText(parts.value(u"UNTIL"_s), {}, zones))
            until = parsed->date;
    }
    return EmailCalendarRecurrence(frequency, interval && *interval >= 1 ? *interval : 1, until, count, value);
}

std::optional<EmailCalendarAttendee> parseParticipant(const ICalField &field, bool isOrganizer)
{
    QString address = field.value;
    if (address.left(7).toLower() == u"mailto:"_s)
        address = address.mid(7);
    address = address.trimmed();
    if (address.isEmpty())
        return std::nullopt;
    // Without PARTSTAT a participant has not answered yet (RFC 5545 section 3.2.12).
    const QString partstat = field.parameters.value(u"PARTSTAT"_s, u"NEEDS-ACTION"_s).toUpper();
    EmailCalendarParticipantStatus status = EmailCalendarParticipantStatus::unknown;
    if (partstat == u"NEEDS-ACTION"_s)
        status = EmailCalendarParticipantStatus::pending;
    else if (partstat == u"ACCEPTED"_s)
        status = EmailCalendarParticipantStatus::accepted;
    else if (partstat == u"DECLINED"_s)
        status = EmailCalendarParticipantStatus::declined;
    else if (partstat == u"TENTATIVE"_s)
        status = EmailCalendarParticipantStatus::tentative;
    else if (partstat == u"DELEGATED"_s)
        status = EmailCalendarParticipantStatus::delegated;
    const auto name = field.parameters.constFind(u"CN"_s);
    return EmailCalendarAttendee(address.toLower(),
                                 name == field.parameters.constEnd() ? std::nullopt : std::optional<QString>(*name),
                                 address, status, isOrganizer, false);
}

EmailCalendarInviteMethod methodOf(const QString &value)
{
    static const std::pair<QString, EmailCalendarInviteMethod> methods[] = {
        {u"PUBLISH"_s, EmailCalendarInviteMethod::publish},
        {u"REQUEST"_s, EmailCalendarInviteMethod::request},
        {u"REPLY"_s, EmailCalendarInviteMethod::reply},
        {u"CANCEL"_s, EmailCalendarInviteMethod::cancel},
        {u"ADD"_s, EmailCalendarInviteMethod::add},
        {u"COUNTER"_s, EmailCalendarInviteMethod::counter},
        {u"DECLINECOUNTER"_s, EmailCalendarInviteMethod::declineCounter},
    };
    for (const auto &[name, method] : methods) {
        if (value.compare(name, Qt::CaseInsensitive) == 0)
            return method;
    }
    return EmailCalendarInviteMethod::unknown;
}

std::optional<QList<ICalField>> eventFields(const QList<ICalField> &fields)
{
    bool inside = false;
    // Components nested in the event (an alarm) keep their properties to themselves: an alarm's
    // DESCRIPTION and ATTENDEE are not the event's.
    int nested = 0;
    QList<ICalField> collected;
    for (const ICalField &field : fields) {
        if (field.name == u"BEGIN"_s && field.value.toUpper() == u"VEVENT"_s) {
            collected.clear();
            inside = true;
            nested = 0;
        } else if (field.name == u"END"_s && field.value.toUpper() == u"VEVENT"_s) {
            if (inside)
                return collected;
        } else if (inside && field.name == u"BEGIN"_s) {
            ++nested;
        } else if (inside && field.name == u"END"_s && nested > 0) {
            --nested;
        } else if (inside && nested == 0) {
            collected.append(field);
        }
    }
    return std::nullopt;
}

const ICalField *first(const QList<ICalField> &fields, QStringView name)
{
    for (const ICalField &field : fields) {
        if (field.name == name)
            return &field;
    }
    return nullptr;
}

QString stripHtmlTags(const QString &html)
{
    // The "<[^>]+>" rule of the body cleaner, in one pass.
    QString out;
    out.reserve(html.size());
    qsizetype i = 0;
    while (i < html.size()) {
        if (html[i] != u'<') {
            out.append(html[i++]);
            continue;
        }
        const qsizetype close = html.indexOf(u'>', i + 1);
        if (close < 0) {
            out.append(QStringView(html).mid(i));
            break;
        }
        if (close == i + 1) {
            out.append(u'<');
            ++i;
            continue;
        }
        out.append(u' ');
        i = close + 1;
    }
    return out;
}

} // namespace

namespace {

/// The first `separator` outside a quoted parameter value (RFC 5545 section 3.2); -1 without one.
qsizetype unquotedIndexOf(QStringView text, QChar separator, qsizetype from = 0)
{
    bool quoted = false;
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text[i] == u'"')
            quoted = !quoted;
        else if (!quoted && text[i] == separator)
            return i;
    }
    return -1;
}

/// The name and parameter pieces, split at semicolons outside quotes, empty pieces dropped.
QList<QStringView> unquotedPieces(QStringView text)
{
    QList<QStringView> pieces;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = unquotedIndexOf(text, u';', start);
        const QStringView piece = text.mid(start, end < 0 ? -1 : end - start);
        if (!piece.isEmpty())
            pieces.append(piece);
        if (end < 0)
            return pieces;
        start = end + 1;
    }
}

/// A parameter value with its RFC 6868 escapes read: ^' a double quote, ^n a line break, ^^ a
/// caret; a caret before anything else stays as written.
QString parameterEscapesRead(QStringView value)
{
    if (!value.contains(u'^'))
        return value.toString();
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar next = i + 1 < value.size() ? value[i + 1] : QChar();
        if (value[i] == u'^' && (next == u'\'' || next == u'n' || next == u'^')) {
            out.append(next == u'\'' ? QChar(u'"') : next == u'n' ? QChar(u'\n') : QChar(u'^'));
            ++i;
        } else {
            out.append(value[i]);
        }
    }
    return out;
}

} // namespace

std::optional<ICalField> EmailCalendarInviteParser::parseContentLine(const QString &line)
{
    // A colon or semicolon inside a quoted parameter value (CN="Doe, John: Sales") is part of
    // it. A quote never closed leaves the first colon to end the parameters.
    qsizetype colon = unquotedIndexOf(line, u':');
    if (colon < 0)
        colon = line.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    QString value = line.mid(colon + 1);
    value.replace(u"\\n"_s, u"\n"_s);
    value.replace(u"\\N"_s, u"\n"_s);
    value.replace(u"\\,"_s, u","_s);
    value.replace(u"\\;"_s, u";"_s);
    value.replace(u"\\\\"_s, u"\\"_s);
    const QList<QStringView> pieces = unquotedPieces(QStringView(line).first(colon));
    if (pieces.isEmpty())
        return std::nullopt;
    ICalField field;
    field.name = pieces.first().toString().toUpper();
    field.value = std::move(value);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QStringView piece = pieces[i];
        const qsizetype equals = piece.indexOf(u'=');
        if (equals <= 0 || equals == piece.size() - 1)
            continue;
        QStringView parameterValue = piece.mid(equals + 1);
        while (!parameterValue.isEmpty() && parameterValue.front() == u'"')
            parameterValue = parameterValue.mid(1);
        while (!parameterValue.isEmpty() && parameterValue.back() == u'"')
            parameterValue.chop(1);
        field.parameters.insert(piece.first(equals).toString().toUpper(), parameterEscapesRead(parameterValue));
    }
    return field;
}

QList<ICalField> EmailCalendarInviteParser::unfoldedFields(const QString &text)
{
    QList<ICalField> fields;
    for (const QString &line : unfoldedLines(text)) {
        if (auto field = parseContentLine(line))
            fields.append(std::move(*field));
    }
    return fields;
}

bool EmailCalendarInviteParser::mentionsEvent(QStringView text)
{
    // A match holds the colon at the same place in any case, and colons are rare in prose: the
    // vectorised search for it passes over most of a body, and only each colon found is compared
    // (case-insensitively, as a whole-text search would).
    static constexpr QStringView marker = u"BEGIN:VEVENT";
    constexpr qsizetype colonAt = 5;
    for (qsizetype from = colonAt;;) {
        const qsizetype colon = text.indexOf(u':', from);
        if (colon < 0 || colon - colonAt + marker.size() > text.size())
            return false;
        if (text.sliced(colon - colonAt, marker.size()).compare(marker, Qt::CaseInsensitive) == 0)
            return true;
        from = colon + 1;
    }
}

bool EmailCalendarInviteParser::mayHoldInvitation(const EmailMessageContent &content)
{
    // Cleaning markup only puts a space, "&", "<" or ">" where it removes something, so a
    // cleaned body mentions an event only where the raw one does.
    const auto searched = [](QStringView text) { return text.size() <= maximumTextLength && mentionsEvent(text); };
    return searched(content.plainText) || (content.htmlBody && searched(*content.htmlBody));
}

QStringList EmailCalendarInviteParser::candidateTexts(const EmailMessageContent &content)
{
    QStringList texts;
    if (content.plainText.size() > maximumTextLength)
        qCInfo(lcCalendar, "a plain-text body over 1 MiB was not searched for invitations");
    else if (mentionsEvent(content.plainText))
        texts.append(content.plainText);
    if (content.htmlBody && content.htmlBody->size() > maximumTextLength)
        qCInfo(lcCalendar, "an HTML body over 1 MiB was not searched for invitations");
    else if (content.htmlBody && mentionsEvent(*content.htmlBody)) {
        QString cleaned = stripHtmlTags(*content.htmlBody);
        cleaned.replace(u"&nbsp;"_s, u" "_s);
        cleaned.replace(u"&amp;"_s, u"&"_s);
        cleaned.replace(u"&lt;"_s, u"<"_s);
        cleaned.replace(u"&gt;"_s, u">"_s);
        if (mentionsEvent(cleaned))
            texts.append(cleaned);
    }
    texts.removeDuplicates();
    return texts;
}

QList<EmailCalendarPendingInvite>
EmailCalendarInviteParser::invitations(const EmailMessageContent &content, const EmailMessageProjection &message,
                                       const std::optional<EmailThreadProjection> &thread) const
{
    return invitations(content, message, thread ? thread->id : message.providerThreadId);
}

namespace {

/// What the bodies of messages gave, by their text and what the record takes from the message:
/// every refresh of the invitations hands over the same bodies again, and each is parsed once.
class ParseCache
{
public:
    static constexpr qsizetype capacity = 512;

    static QByteArray key(const QString &text, const EmailMessageProjection &message, const QString &threadID)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QString &part : {text, message.id, message.accountId, message.subject.toString(), threadID,
                                    toRaw(message.provider), QString::fromUtf8(QTimeZone::systemTimeZoneId())}) {
            const QByteArray bytes = part.toUtf8();
            const qint64 size = bytes.size();
            hash.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
            hash.addData(bytes);
        }
        return hash.result();
    }

    /// The record, none when the text held no usable event; nothing when not parsed yet.
    std::optional<std::optional<EmailCalendarPendingInvite>> find(const QByteArray &key)
    {
        const std::lock_guard lock(m_mutex);
        const auto at = m_entries.constFind(key);
        if (at == m_entries.cend())
            return std::nullopt;
        return *at;
    }

    void insert(const QByteArray &key, std::optional<EmailCalendarPendingInvite> result)
    {
        const std::lock_guard lock(m_mutex);
        if (m_entries.size() >= capacity)
            m_entries.clear();
        m_entries.insert(key, std::move(result));
    }

private:
    std::mutex m_mutex;
    QHash<QByteArray, std::optional<EmailCalendarPendingInvite>> m_entries;
};

ParseCache &parseCache()
{
    static ParseCache cache;
    return cache;
}

} // namespace

QList<EmailCalendarPendingInvite> EmailCalendarInviteParser::invitations(const EmailMessageContent &content,
                                                                         const EmailMessageProjection &message,
                                                                         const QString &threadID) const
{
    QList<EmailCalendarPendingInvite> found;
    for (const QString &text : candidateTexts(content)) {
        const QByteArray key = ParseCache::key(text, message, threadID);
        if (const auto cached = parseCache().find(key)) {
            if (*cached)
                found.append(**cached);
            continue;
        }
        std::optional<EmailCalendarPendingInvite> parsed;
        try {
            parsed = invitation(text, message, threadID, std::nullopt);
        } catch (const EmailCalendarInviteParserError &) {
            // A body without a usable event is simply not an invitation.
        }
        parseCache().insert(key, parsed);
        if (parsed)
            found.append(std::move(*parsed));
    }
    return found;
}

EmailCalendarPendingInvite
EmailCalendarInviteParser::invitation(const QByteArray &data, const EmailMessageProjection &message,
                                      const QString &threadID, const std::optional<QString> &providerAttachmentId) const
{
    // Folding may split a UTF-8 character between lines: the bytes are unfolded first, and only
    // bytes that are not UTF-8 once unfolded are read as Latin-1.
    QByteArray unfolded;
    unfolded.reserve(data.size());
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        const bool crlf = c == '\r' && i + 1 < data.size() && data[i + 1] == '\n';
        const qsizetype breakLength = crlf ? 2 : (c == '\r' || c == '\n') ? 1 : 0;
        if (breakLength && i + breakLength < data.size()
            && (data[i + breakLength] == ' ' || data[i + breakLength] == '\t')) {
            i += breakLength;
            continue;
        }
        unfolded.append(c);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(unfolded);
    if (utf8.hasError())
        text = QString::fromLatin1(unfolded);
    return invitation(text, message, threadID, providerAttachmentId);
}

namespace {

// The event's end: its DTEND, else its DUE, else its start and DURATION.
std::optional<ParsedDate> inviteEndDate(const QList<ICalField> &event, const ParsedDate &start, ZoneResolver &zones)
{
    std::optional<ParsedDate> end;
    if (const ICalField *endField = first(event, u"DTEND"))
        end = parseDateText(endField->value, endField->parameters, zones);
    if (!end) {
        if (const ICalField *dueField = first(event, u"DUE"))
            end = parseDateText(dueField->value, dueField->parameters, zones);
    }
    if (!end) {
        if (const ICalField *durationField = first(event, u"DURATION"))
            end = endAfter(start, durationField->value);
    }
    // Without any end (RFC 5545 section 3.6.1) a whole day is that one day, and a timed start
    // ends where it starts.
    if (!end && !first(event, u"DTEND") && !first(event, u"DURATION") && !first(event, u"DUE")) {
        end = start.isAllDay ? ParsedDate{start.date.addingSeconds(86400), true, std::nullopt, std::nullopt} : start;
    }
    return end;
}

/// An agenda sent only as HTML, as plain text: a line for each paragraph, item or break.
QString htmlAgendaText(const QString &html)
{
    static const QRegularExpression blockEnd(u"<br\\s*/?>|</(p|div|li|tr|h[1-6]|ul|ol|table)\\s*>"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    QStringList lines;
    for (const QString &piece : html.split(blockEnd)) {
        const QString line = plainText(piece);
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    return lines.join(u'\n');
}

/// The rule for repeats the calendar is given, the second sentence of each refusal: the
/// calendar's repetition has no unit below a day and no times of day of its own, so a rule by
/// the hour or finer, or one that picks several times of a day, would be shown as another repeat
/// than the one written (and floods the calendar service with occurrences on every read).
const QString repeatRuleText = u"Only repeats by the day, week, month or year, at one time of day, are added to the "
                               "calendar; it was not added."_s;

/// Why a rule is not written into the desktop's calendar: its frequency is finer than a day,
/// whatever its interval, or its BYHOUR, BYMINUTE and BYSECOND parts give more than one time.
std::optional<QString> repeatRefusal(const QString &rule)
{
    QHash<QString, QString> parts;
    for (const QStringView part : QStringView(rule).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(u'=');
        if (equals > 0)
            parts.insert(part.first(equals).toString().trimmed().toUpper(), part.mid(equals + 1).toString().trimmed());
    }
    const QString frequency = parts.value(u"FREQ"_s).toUpper();
    if (frequency == u"HOURLY"_s || frequency == u"MINUTELY"_s || frequency == u"SECONDLY"_s)
        return u"This invitation repeats by the hour, minute or second. "_s + repeatRuleText;
    // The times of a day are every hour with every minute with every second the parts name.
    const auto distinct = [&](const QString &key) {
        QSet<int> values;
        for (const QStringView value : QStringView(parts.value(key)).split(u',')) {
            if (const auto number = strictInteger(value.trimmed()))
                values.insert(*number);
        }
        return std::max<qsizetype>(1, values.size());
    };
    if (distinct(u"BYHOUR"_s) * distinct(u"BYMINUTE"_s) * distinct(u"BYSECOND"_s) > 1)
        return u"This invitation repeats at several times of a day. "_s + repeatRuleText;
    return std::nullopt;
}

// What the invitation tells of the event beside its identity and dates: its title (the
// message's subject without a summary), method, people, repetition, place and notes.
void describeInvite(EmailCalendarPendingInvite &invite, const QList<ICalField> &fields, const QList<ICalField> &event,
                    ZoneResolver &zones)
{
    const ICalField *summary = first(event, u"SUMMARY");
    const auto summaryText = summary ? trimmedNonEmpty(summary->value) : std::nullopt;
    invite.title = summaryText.value_or(QString());
    const ICalField *methodField = first(fields, u"METHOD");
    invite.method = methodField ? methodOf(methodField->value) : EmailCalendarInviteMethod::unknown;
    if (methodField)
        invite.rawMethod = methodField->value;
    if (const ICalField *organizer = first(event, u"ORGANIZER"))
        invite.organizer = parseParticipant(*organizer, true);
    int rules = 0;
    for (const ICalField &field : event) {
        if (field.name == u"ATTENDEE"_s) {
            if (auto attendee = parseParticipant(field, false))
                invite.attendees.append(std::move(*attendee));
        }
        if (field.name == u"RRULE"_s || field.name == u"EXRULE"_s)
            ++rules;
    }
    if (const ICalField *sequence = first(event, u"SEQUENCE"))
        invite.sequence = strictInteger(sequence->value);
    if (const ICalField *rule = first(event, u"RRULE")) {
        invite.recurrence = parseRecurrenceRule(rule->value, zones);
        invite.addRefusal = repeatRefusal(rule->value);
    }
    if (rules > 1 && !invite.addRefusal)
        invite.addRefusal =
            u"This invitation repeats by more than one rule, which the calendar cannot store; it was not added."_s;
    if (const ICalField *location = first(event, u"LOCATION"))
        invite.location = trimmedNonEmpty(location->value);
    if (const ICalField *description = first(event, u"DESCRIPTION")) {
        invite.notes = trimmedNonEmpty(description->value);
    } else {
        for (const ICalField &field : event) {
            if (field.name == u"X-ALT-DESC"_s
                && field.parameters.value(u"FMTTYPE"_s).trimmed().compare(u"text/html"_s, Qt::CaseInsensitive) == 0) {
                invite.notes = trimmedNonEmpty(htmlAgendaText(field.value));
                break;
            }
        }
    }
}

/// Every closed VEVENT block of the text, in order, read as the first one is: a second BEGIN
/// before an END starts the block again.
QList<QList<ICalField>> eventBlocks(const QList<ICalField> &fields)
{
    QList<QList<ICalField>> blocks;
    qsizetype from = 0;
    while (from < fields.size()) {
        qsizetype end = from;
        while (end < fields.size() && !(fields[end].name == u"END"_s && fields[end].value.toUpper() == u"VEVENT"_s))
            ++end;
        if (end == fields.size())
            break;
        if (auto block = eventFields(fields.mid(from, end - from + 1)))
            blocks.append(std::move(*block));
        from = end + 1;
    }
    return blocks;
}

std::optional<QString> trimmedUid(const QList<ICalField> &event)
{
    const ICalField *uid = first(event, u"UID");
    return uid ? trimmedNonEmpty(uid->value) : std::nullopt;
}

EmailCalendarInviteTime inviteTime(const ParsedDate &parsed)
{
    return {parsed.date, parsed.isAllDay, parsed.isAllDay ? std::nullopt : parsed.zoneId};
}

/// A value of the invitation named in a sentence: cut short when long.
QString quotedValue(const QString &value)
{
    const QString shown = value.trimmed();
    return u'"' + (shown.size() > 40 ? shown.left(40) + u'\u2026' : shown) + u'"';
}

/// The dates of every `name` property (EXDATE, RDATE), each value in its own zone. Counted
/// against `budget`; a period cannot be carried, and a value that is no date refuses the
/// invitation: without it the series would show an occurrence the sender took out, or miss one
/// the sender added.
QList<EmailCalendarInviteTime> seriesDates(const QList<ICalField> &event, QStringView name, ZoneResolver &zones,
                                           qint64 &budget, std::optional<QString> &refusal)
{
    QList<EmailCalendarInviteTime> dates;
    for (const ICalField &field : event) {
        if (field.name != name)
            continue;
        if (field.parameters.value(u"VALUE"_s).trimmed().toUpper() == u"PERIOD"_s || field.value.contains(u'/')) {
            if (!refusal)
                refusal = u"This invitation adds occurrences of their own length, which the calendar cannot "
                          "store; it was not added."_s;
            continue;
        }
        for (const QString &value : field.value.split(u',', Qt::SkipEmptyParts)) {
            if (--budget < 0)
                throw EmailCalendarInviteParserError(EmailCalendarInviteParserError::Kind::tooComplex);
            if (const auto parsed = parseDateText(value, field.parameters, zones))
                dates.append(inviteTime(*parsed));
            else if (!refusal)
                refusal = (name == u"EXDATE" ? u"The date %1 this invitation takes out of its series cannot be read; "
                                               "it was not added."_s
                                             : u"The date %1 this invitation adds to its series cannot be read; it "
                                               "was not added."_s)
                              .arg(quotedValue(value));
        }
    }
    return dates;
}

QString undefinedZoneRefusal(const QString &tzid)
{
    const QString name = tzid.size() > 60 ? tzid.left(60) + u'\u2026' : tzid;
    return u"This invitation's times are in the time zone \"%1\", which neither the zone database nor the "
           "invitation defines; it was not added."_s.arg(name);
}

const QString movedRangeRefusalText =
    u"This invitation changes an occurrence and every later one at once, which the calendar cannot store; it "
    "was not added."_s;

/// The other blocks of the series' UID that carry a RECURRENCE-ID: moved occurrences, or, when
/// cancelled, occurrences taken out of the series.
void readMovedOccurrences(EmailCalendarPendingInvite &invite, const QList<QList<ICalField>> &blocks,
                          const QList<ICalField> *series, ZoneResolver &zones, qint64 &budget)
{
    for (const QList<ICalField> &block : blocks) {
        if (&block == series || trimmedUid(block) != invite.uid)
            continue;
        const ICalField *ridField = first(block, u"RECURRENCE-ID");
        if (!ridField)
            continue;
        if (--budget < 0)
            throw EmailCalendarInviteParserError(EmailCalendarInviteParserError::Kind::tooComplex);
        const auto rid = parseDateText(ridField->value, ridField->parameters, zones);
        const ICalField *startField = first(block, u"DTSTART");
        const auto start = startField ? parseDateText(startField->value, startField->parameters, zones) : rid;
        const auto end = start ? inviteEndDate(block, *start, zones) : std::nullopt;
        if (!rid || !start || !end || !start->date.isSupported() || !end->date.isSupported()) {
            if (!invite.addRefusal)
                invite.addRefusal = u"One of this invitation's changed occurrences has no dates the calendar can "
                                    "read; it was not added."_s;
            continue;
        }
        if (ridField->parameters.value(u"RANGE"_s).trimmed().toUpper() == u"THISANDFUTURE"_s) {
            if (!invite.addRefusal)
                invite.addRefusal = movedRangeRefusalText;
            continue;
        }
        const ICalField *status = first(block, u"STATUS");
        if (status && status->value.trimmed().toUpper() == u"CANCELLED"_s) {
            invite.exceptionDates.append(inviteTime(*rid));
            continue;
        }
        EmailCalendarInviteOccurrence moved;
        moved.recurrenceID = inviteTime(*rid);
        const ICalField *summary = first(block, u"SUMMARY");
        moved.title = (summary ? trimmedNonEmpty(summary->value) : std::nullopt).value_or(invite.title);
        moved.startDate = start->date;
        moved.endDate = end->date;
        moved.isAllDay = start->isAllDay;
        moved.timeZoneID = start->isAllDay ? std::nullopt : start->zoneId;
        const ICalField *location = first(block, u"LOCATION");
        moved.location = location ? trimmedNonEmpty(location->value) : invite.location;
        const ICalField *description = first(block, u"DESCRIPTION");
        moved.notes = description ? trimmedNonEmpty(description->value) : invite.notes;
        invite.movedOccurrences.append(std::move(moved));
    }
}

/// At most how many occurrences a rule gives in a year: every period is taken to hold every day
/// its parts name, and an accepted rule gives at most one time a day.
qint64 occurrencesPerYear(const EmailCalendarRecurrence &rule)
{
    QHash<QString, QString> parts;
    for (const QStringView part : QStringView(rule.rawRule.value_or(QString())).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(u'=');
        if (equals > 0)
            parts.insert(part.first(equals).toString().trimmed().toUpper(), part.mid(equals + 1).toString());
    }
    const auto count = [&](const QString &key) { return parts.contains(key) ? valueCount(parts.value(key)) : 0; };
    const qint64 months = count(u"BYMONTH"_s);
    qint64 periods = 1;
    qint64 days = 1;
    switch (rule.frequency) {
    case EmailCalendarRecurrenceFrequency::daily: periods = 366; break;
    case EmailCalendarRecurrenceFrequency::weekly:
        periods = 53;
        days = std::max<qint64>(1, count(u"BYDAY"_s));
        break;
    case EmailCalendarRecurrenceFrequency::monthly:
        periods = 12;
        days = count(u"BYMONTHDAY"_s) ? count(u"BYMONTHDAY"_s) : std::max<qint64>(1, 5 * count(u"BYDAY"_s));
        break;
    case EmailCalendarRecurrenceFrequency::yearly:
        if (count(u"BYYEARDAY"_s))
            days = count(u"BYYEARDAY"_s);
        else if (count(u"BYMONTHDAY"_s))
            days = count(u"BYMONTHDAY"_s) * std::max<qint64>(1, months ? months : 12);
        else if (count(u"BYWEEKNO"_s))
            days = count(u"BYWEEKNO"_s) * 7;
        else if (count(u"BYDAY"_s))
            days = count(u"BYDAY"_s) * (months ? 5 * months : 53);
        else
            days = std::max<qint64>(1, months);
        break;
    case EmailCalendarRecurrenceFrequency::none: return 0;
    }
    return std::min<qint64>(366, (periods * std::min<qint64>(days, 366) + rule.interval - 1) / rule.interval);
}

/// Why the series is more than the calendar takes from one invitation (see maximumListedDates),
/// counted before any of its dates is read.
std::optional<QString> seriesWorkRefusal(const EmailCalendarPendingInvite &invite, const QList<ICalField> &event,
                                         const QList<QList<ICalField>> &blocks)
{
    if (!first(event, u"RRULE") && !first(event, u"RDATE"))
        return std::nullopt;
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    qint64 listed = 0;
    for (const ICalField &field : event) {
        if (field.name == u"EXDATE"_s || field.name == u"RDATE"_s)
            listed += valueCount(field.value);
    }
    if (listed > EmailCalendarInviteParser::maximumListedDates)
        return u"This invitation lists %1 dates of its series, and a series with more than %2 listed dates is not "
               "added to the calendar."_s.arg(english.toString(listed),
                                              english.toString(EmailCalendarInviteParser::maximumListedDates));
    qint64 changed = 0;
    for (const QList<ICalField> &block : blocks) {
        if (&block != &event && first(block, u"RECURRENCE-ID") && trimmedUid(block) == invite.uid)
            ++changed;
    }
    if (changed > EmailCalendarInviteParser::maximumChangedOccurrences)
        return u"This invitation changes %1 occurrences of its series, and a series with more than %2 changed "
               "occurrences is not added to the calendar."_s.arg(
                   english.toString(changed), english.toString(EmailCalendarInviteParser::maximumChangedOccurrences));
    if (!invite.recurrence)
        return std::nullopt;
    const QString limit = english.toString(EmailCalendarInviteParser::maximumRuleOccurrences);
    if (const auto count = invite.recurrence->occurrenceCount) {
        if (*count > EmailCalendarInviteParser::maximumRuleOccurrences)
            return u"This invitation repeats %1 times, and a repeat with a count over %2 is not added to the calendar."_s
                .arg(english.toString(*count), limit);
        return std::nullopt;
    }
    // A read of any day from today on goes through the occurrences before it.
    const Date today = Date::now();
    const Date end = std::min(invite.recurrence->endDate.value_or(today), today);
    const double years = std::max(0.0, end.secondsSince(invite.startDate)) / (365.2425 * 86400);
    const qint64 before = qint64(std::ceil(years * double(occurrencesPerYear(*invite.recurrence))));
    if (before > EmailCalendarInviteParser::maximumRuleOccurrences)
        return u"This invitation repeats up to %1 times before today, and a repeat with more than %2 occurrences "
               "before today is not added to the calendar."_s.arg(english.toString(before), limit);
    return std::nullopt;
}

/// The record a text gives before any message is known of: its title empty when it has no
/// summary. Throws EmailCalendarInviteParserError.
EmailCalendarPendingInvite parsedText(const QString &text)
{
    const QStringList lines = unfoldedLines(text);
    // Past this many lines a text is no invitation a calendar program sent.
    if (lines.size() > EmailCalendarInviteParser::maximumLineCount)
        throw Error(Error::Kind::tooComplex);
    QList<ICalField> fields;
    fields.reserve(lines.size());
    for (const QString &line : lines) {
        if (auto field = EmailCalendarInviteParser::parseContentLine(line))
            fields.append(std::move(*field));
    }
    const QList<QList<ICalField>> blocks = eventBlocks(fields);
    if (blocks.isEmpty())
        throw Error(Error::Kind::noEvent);
    // The first event is the invitation; when it is one moved occurrence of a series the text
    // also holds, the series is.
    const QList<ICalField> *event = &blocks.first();
    const auto firstUid = trimmedUid(*event);
    if (firstUid && first(*event, u"RECURRENCE-ID")) {
        for (const QList<ICalField> &block : blocks) {
            if (!first(block, u"RECURRENCE-ID") && trimmedUid(block) == firstUid) {
                event = &block;
                break;
            }
        }
    }
    ZoneResolver zones(lines);

    const auto uid = trimmedUid(*event);
    if (!uid)
        throw Error(Error::Kind::missingUID);
    const ICalField *startField = first(*event, u"DTSTART");
    const auto start = startField ? parseDateText(startField->value, startField->parameters, zones) : std::nullopt;
    if (!start)
        throw Error(Error::Kind::missingDates);
    const std::optional<ParsedDate> end = inviteEndDate(*event, *start, zones);
    if (!end)
        throw Error(Error::Kind::missingDates);
    // What the calendar and the stored forms cannot hold is not produced.
    if (!start->date.isSupported() || !end->date.isSupported())
        throw Error(Error::Kind::missingDates);

    EmailCalendarPendingInvite invite;
    describeInvite(invite, fields, *event, zones);
    invite.uid = *uid;
    invite.startDate = start->date;
    invite.endDate = end->date;
    invite.isAllDay = start->isAllDay;
    if (!invite.isAllDay) {
        invite.timeZoneID = start->zoneId;
        if (start->ownZone)
            invite.timeZoneDefinition = zones.definition(*start->ownZone);
    }
    invite.status = invite.method == EmailCalendarInviteMethod::cancel ? EmailCalendarPendingInviteStatus::canceled
                                                                       : EmailCalendarPendingInviteStatus::pending;
    // A series past what the calendar takes is refused before its dates are read.
    if (auto refusal = seriesWorkRefusal(invite, *event, blocks)) {
        if (!invite.addRefusal)
            invite.addRefusal = std::move(refusal);
        return invite;
    }
    // Only a series has exceptions; a single event's would name occurrences it does not have.
    if (first(*event, u"RRULE") || first(*event, u"RDATE")) {
        qint64 budget = seriesDateBudget;
        invite.exceptionDates = seriesDates(*event, u"EXDATE", zones, budget, invite.addRefusal);
        invite.extraDates = seriesDates(*event, u"RDATE", zones, budget, invite.addRefusal);
        readMovedOccurrences(invite, blocks, event, zones, budget);
    }
    if (const auto &undefined = zones.undefinedZone(); undefined && !invite.addRefusal)
        invite.addRefusal = undefinedZoneRefusal(*undefined);
    return invite;
}

/// What texts gave, by their content (and the desktop's zone, in which floating times are read):
/// the same invitation in another message, thread or attachment is not parsed again.
class TextParseCache
{
public:
    static constexpr qsizetype capacity = 256;
    using Result = std::variant<EmailCalendarPendingInvite, EmailCalendarInviteParserError::Kind>;

    static QByteArray key(const QString &text)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(
            QByteArrayView(reinterpret_cast<const char *>(text.constData()), text.size() * qsizetype(sizeof(QChar))));
        hash.addData(QTimeZone::systemTimeZoneId());
        return hash.result();
    }

    std::optional<Result> find(const QByteArray &key)
    {
        const std::lock_guard lock(m_mutex);
        const auto at = m_entries.constFind(key);
        if (at == m_entries.cend())
            return std::nullopt;
        return *at;
    }

    void insert(const QByteArray &key, Result result)
    {
        const std::lock_guard lock(m_mutex);
        if (m_entries.size() >= capacity)
            m_entries.clear();
        m_entries.insert(key, std::move(result));
    }

private:
    std::mutex m_mutex;
    QHash<QByteArray, Result> m_entries;
};

TextParseCache &textParseCache()
{
    static TextParseCache cache;
    return cache;
}

} // namespace

EmailCalendarPendingInvite
EmailCalendarInviteParser::invitation(const QString &text, const EmailMessageProjection &message,
                                      const QString &threadID, const std::optional<QString> &providerAttachmentId) const
{
    const QByteArray key = TextParseCache::key(text);
    auto cached = textParseCache().find(key);
    if (!cached) {
        try {
            cached = parsedText(text);
        } catch (const EmailCalendarInviteParserError &error) {
            cached = error.kind();
        }
        textParseCache().insert(key, *cached);
    }
    if (const auto *kind = std::get_if<EmailCalendarInviteParserError::Kind>(&*cached))
        throw Error(*kind);
    EmailCalendarPendingInvite invite = std::get<EmailCalendarPendingInvite>(std::move(*cached));
    if (invite.title.isEmpty())
        invite.title = trimmedNonEmpty(message.subject.toString()).value_or(u"Calendar Invite"_s);
    for (EmailCalendarInviteOccurrence &moved : invite.movedOccurrences) {
        if (moved.title.isEmpty())
            moved.title = invite.title;
    }
    invite.provider = message.provider;
    invite.accountId = message.accountId;
    invite.sourceMessageID = message.id;
    invite.sourceThreadID = threadID;
    invite.providerAttachmentId = providerAttachmentId;
    invite.detectedAt = Date::now();
    invite.id = EmailCalendarPendingInvite::stableID(invite.uid, invite.startDate, invite.provider, invite.accountId);
    return invite;
}

} // namespace halvic
