/*
 * Turns raw iCalendar text into fields, dates and ends for the rest of the parser. Folded lines
 * are joined first, then each is cut at its first unquoted colon into a value and a head, and the
 * head is cut at unquoted semicolons into a name and parameters. The date readers take such a
 * value with its parameters and give an instant plus what is known of its zone, leaving named
 * zones to the ZoneResolver. Malformed input gives nullopt rather than an exception, so callers
 * decide whether a missing piece matters.
 */
#include "core/calendar/EmailCalendarInviteParserPrivate.h"

#include <QtCore/QTimeZone>

using namespace Qt::StringLiterals;

namespace halvic::detail {

// Joins each line that starts with a space or tab to the one before it. Only that single character
// is dropped, so "SUMMARY:Team" followed by "  lunch" (two spaces) becomes "SUMMARY:Team lunch". A
// first line that starts with a space has nothing to join and stays as it is.
QStringList unfoldedLines(const QString &text)
{
    // The pair must be replaced before the lone carriage return: otherwise each CRLF would become
    // two breaks, and a continuation would be joined to the empty line between them.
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

// Reads exactly `count` ASCII digits and refuses signs, spaces and digits of other scripts. There
// is no bounds check, so callers test the text's length first.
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
    // Digits alone do not make a date: "20230230" passes the checks above and is refused here as
    // no such day exists.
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
    // QTime accepts seconds up to 59, so a leap second such as "235960" is refused.
    const QTime time(*h, *mi, *s);
    if (!time.isValid())
        return std::nullopt;
    return std::pair{*date, time};
}

// Tries the forms in order: whole day, UTC, then a time in a named zone or in none. Anything left
// over gives nullopt.
std::optional<ParsedDate> parseDateText(const QString &raw, const QHash<QString, QString> &parameters,
                                        ZoneResolver &zones)
{
    const QString value = raw.trimmed();
    const bool dateValue = parameters.value(u"VALUE"_s).toUpper() == u"DATE"_s;
    // Eight characters count as a whole day even without VALUE=DATE. A value marked as a date that
    // does not read as one still falls through to the timed forms below.
    if (dateValue || (value.size() == 8 && !value.contains(u'T'))) {
        if (const auto date = dateForm(value))
            return ParsedDate{
                // Whole days are kept as midnight UTC, so the desktop's zone cannot shift them to
                // a neighbouring day; endAfter counts in UTC for the same reason.
                Date::fromSecondsSince1970(double(QDateTime(*date, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch())),
                true};
    }
    // Checked before TZID is looked at, so a trailing Z wins over a zone named in the parameters.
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
        // A floating time is read in the desktop's zone and carries no zoneId, which is how
        // endAfter knows to use the system zone for it.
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
        // The T switches the units allowed: W and D before it, H, M and S after it. So "PT1M" is
        // one minute, while "P1M" is refused.
        if (value[i] == u'T') {
            if (inTime)
                return std::nullopt;
            inTime = true;
            ++i;
            continue;
        }
        qint64 number = 0;
        const qsizetype digitsFrom = i;
        // At most nine digits are taken, which keeps the sums far inside qint64. A tenth digit is
        // then read as the unit and refuses the whole value.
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
    // Refuses "P" and "PT", which would otherwise pass as a duration of zero.
    if (!any)
        return std::nullopt;
    const QTimeZone zone = start.zoneId ? QTimeZone(start.zoneId->toUtf8())
        : start.isAllDay                ? QTimeZone::utc()
                                        : QTimeZone::systemTimeZone();
    QDateTime at = start.date.toDateTime().toTimeZone(zone.isValid() ? zone : QTimeZone::utc());
    // Days go first, on the wall clock, then seconds as elapsed time. From 09:00 on the day before
    // clocks go forward an hour, P1D gives 09:00 the next day but PT24H gives 10:00.
    at = at.addDays(sign * days).addSecs(sign * seconds);
    return ParsedDate{Date::fromDateTime(at), start.isAllDay, start.zoneId};
}

/// The first `separator` outside a quoted parameter value (RFC 5545 section 3.2); -1 without one.
qsizetype unquotedIndexOf(QStringView text, QChar separator, qsizetype from = 0)
{
    // The scan assumes that `from` lies outside quotes. unquotedPieces keeps to this by resuming
    // just after a separator found outside them.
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
    // One pass from left to right, so a caret made by an escape is not read again: "^^n" gives
    // "^n", not a caret and a line break.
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

} // namespace halvic::detail

namespace halvic {

std::optional<ICalField> EmailCalendarInviteParser::parseContentLine(const QString &line)
{
    // A colon or semicolon inside a quoted parameter value (CN="Doe, John: Sales") is part of
    // it. A quote never closed leaves the first colon to end the parameters.
    qsizetype colon = detail::unquotedIndexOf(line, u':');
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
    const QList<QStringView> pieces = detail::unquotedPieces(QStringView(line).first(colon));
    // A line such as ":text" has no name and is no field.
    if (pieces.isEmpty())
        return std::nullopt;
    ICalField field;
    // Names and parameter keys are put in upper case here, since lookups elsewhere compare them
    // exactly with upper-case literals.
    field.name = pieces.first().toString().toUpper();
    field.value = std::move(value);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QStringView piece = pieces[i];
        const qsizetype equals = piece.indexOf(u'=');
        // A parameter without a key or a value is left out, so a lookup falls back to its default:
        // "PARTSTAT=" counts as no PARTSTAT at all.
        if (equals <= 0 || equals == piece.size() - 1)
            continue;
        QStringView parameterValue = piece.mid(equals + 1);
        while (!parameterValue.isEmpty() && parameterValue.front() == u'"')
            parameterValue = parameterValue.mid(1);
        while (!parameterValue.isEmpty() && parameterValue.back() == u'"')
            parameterValue.chop(1);
        // Quotes are stripped before the escapes are read, so a double quote written as ^' at
        // either edge of the value survives. When a key is repeated, the last value stays.
        field.parameters.insert(piece.first(equals).toString().toUpper(), detail::parameterEscapesRead(parameterValue));
    }
    return field;
}

// Lines that are not fields, such as blank ones, are skipped without an error, so a field's index
// here need not match its line's index in unfoldedLines.
QList<ICalField> EmailCalendarInviteParser::unfoldedFields(const QString &text)
{
    QList<ICalField> fields;
    for (const QString &line : detail::unfoldedLines(text)) {
        if (auto field = parseContentLine(line))
            fields.append(std::move(*field));
    }
    return fields;
}

} // namespace halvic
