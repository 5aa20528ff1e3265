#include "EmailCalendarInviteParser.h"

#include "core/calendar/CalendarLogging.h"
#include "core/store/EmailStorageHelpers.h"

#include "calendar/IcsTimeZone.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QStringDecoder>
#include <QtCore/QTimeZone>

#include <limits>
#include <mutex>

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
};

/// The text's VTIMEZONE blocks, read only when a TZID names no zone the system knows.
class ZoneBlocks
{
public:
    explicit ZoneBlocks(const QStringList &lines)
        : m_lines(lines)
    {
    }

    std::optional<QString> block(const QString &tzid) const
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

private:
    const QStringList &m_lines;
};

/// A wall-clock time with a TZID: in that IANA zone, else the Windows zone of that name, else the
/// text's own VTIMEZONE; only when none of them is known is it read as a floating time.
/// Whether libical's reading of a VTIMEZONE block stays small: it expands each rule from the
/// block's own start up to the year asked for, so only yearly rules of a few dates a year are
/// let through, in a handful of parts. Real zones need no more.
bool isBoundedZone(const QString &block)
{
    int parts = 0;
    int dates = 0;
    for (const QStringView line : QStringView(block).split(u'\n')) {
        const auto field = EmailCalendarInviteParser::parseContentLine(line.trimmed().toString());
        if (!field)
            continue;
        if (field->name == u"BEGIN"_s && field->value.trimmed().toUpper() != u"VTIMEZONE"_s && ++parts > 16)
            return false;
        if (field->name == u"RDATE"_s && (dates += int(field->value.count(u',')) + 1) > 400)
            return false;
        if (field->name != u"RRULE"_s)
            continue;
        qsizetype perYear = 1;
        bool yearly = false;
        for (const QStringView rulePart : QStringView(field->value).split(u';', Qt::SkipEmptyParts)) {
            const qsizetype equals = rulePart.indexOf(u'=');
            const QString key = rulePart.first(std::max<qsizetype>(equals, 0)).toString().toUpper();
            const QStringView value = rulePart.mid(equals + 1);
            if (key == u"FREQ"_s)
                yearly = value.compare(u"YEARLY", Qt::CaseInsensitive) == 0;
            else if (key == u"BYMONTH"_s || key == u"BYDAY"_s || key == u"BYMONTHDAY"_s)
                perYear *= value.count(u',') + 1;
            else if (key != u"INTERVAL"_s && key != u"UNTIL"_s && key != u"COUNT"_s && key != u"WKST"_s)
                return false;
        }
        if (!yearly || perYear > 12)
            return false;
    }
    return true;
}

ParsedDate zonedDate(const QString &tzid, QDate date, QTime time, const ZoneBlocks &zones)
{
    const QByteArray id = tzid.toUtf8();
    // The text's own definition comes first: the sender's zone of that name is what it means.
    if (const auto block = zones.block(tzid)) {
        if (!isBoundedZone(*block))
            throw EmailCalendarInviteParserError(EmailCalendarInviteParserError::Kind::tooComplex);
        if (const auto seconds = icsZoneTimeToEpochSeconds(*block, date, time)) {
            // Written in the zone database's zone of the same name when that agrees, so that a
            // repeat follows the zone's clock in the calendar too.
            const QTimeZone known(id);
            std::optional<QString> zoneId;
            if (known.isValid() && QDateTime(date, time, known).toSecsSinceEpoch() == *seconds)
                zoneId = QString::fromUtf8(known.id());
            return {Date::fromSecondsSince1970(double(*seconds)), false, zoneId};
        }
    }
    QTimeZone zone(id);
    if (!zone.isValid()) {
        const QByteArray iana = QTimeZone::windowsIdToDefaultIanaId(id);
        if (!iana.isEmpty())
            zone = QTimeZone(iana);
    }
    if (zone.isValid())
        return {Date::fromSecondsSince1970(double(QDateTime(date, time, zone).toSecsSinceEpoch())), false,
                QString::fromUtf8(zone.id())};
    return {Date::fromSecondsSince1970(double(QDateTime(date, time).toSecsSinceEpoch())), false, std::nullopt};
}

std::optional<ParsedDate> parseDateText(const QString &raw, const QHash<QString, QString> &parameters,
                                        const ZoneBlocks &zones)
{
    const QString value = raw.trimmed();
    const bool dateValue = parameters.value(u"VALUE"_s).toUpper() == u"DATE"_s;
    if (dateValue || (value.size() == 8 && !value.contains(u'T'))) {
        if (const auto date = dateForm(value))
            return ParsedDate{Date::fromSecondsSince1970(double(QDateTime(*date, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch())), true};
    }
    if (value.size() == 16 && value.endsWith(u'Z')) {
        if (const auto parts = dateTimeForm(QStringView(value).first(15)))
            return ParsedDate{Date::fromSecondsSince1970(double(QDateTime(parts->first, parts->second, QTimeZone::utc()).toSecsSinceEpoch())), false, u"UTC"_s};
    }
    if (const auto parts = dateTimeForm(value)) {
        const QString tzid = parameters.value(u"TZID"_s);
        if (!tzid.isEmpty())
            return zonedDate(tzid, parts->first, parts->second, zones);
        return ParsedDate{Date::fromSecondsSince1970(double(QDateTime(parts->first, parts->second).toSecsSinceEpoch())), false};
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
        : start.isAllDay                 ? QTimeZone::utc()
                                         : QTimeZone::systemTimeZone();
    QDateTime at = start.date.toDateTime().toTimeZone(zone.isValid() ? zone : QTimeZone::utc());
    at = at.addDays(sign * days).addSecs(sign * seconds);
    return ParsedDate{Date::fromDateTime(at), start.isAllDay, start.zoneId};
}

std::optional<EmailCalendarRecurrence> parseRecurrenceRule(const QString &value, const ZoneBlocks &zones)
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
        field.parameters.insert(piece.first(equals).toString().toUpper(), parameterValue.toString());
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

QList<EmailCalendarPendingInvite> EmailCalendarInviteParser::invitations(const EmailMessageContent &content,
                                                                         const EmailMessageProjection &message,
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

EmailCalendarPendingInvite EmailCalendarInviteParser::invitation(const QByteArray &data,
                                                                 const EmailMessageProjection &message,
                                                                 const QString &threadID,
                                                                 const std::optional<QString> &providerAttachmentId) const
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
std::optional<ParsedDate> inviteEndDate(const QList<ICalField> &event, const ParsedDate &start, const ZoneBlocks &zones)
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
    // A whole day without an end is that one day (RFC 5545 section 3.6.1).
    if (!end && start.isAllDay && !first(event, u"DTEND") && !first(event, u"DURATION"))
        end = ParsedDate{start.date.addingSeconds(86400), true, std::nullopt};
    return end;
}

// What the invitation tells of the event beside its identity and dates: its title (the
// message's subject without a summary), method, people, repetition, place and notes.
void describeInvite(EmailCalendarPendingInvite &invite, const QList<ICalField> &fields,
                    const QList<ICalField> &event, const ZoneBlocks &zones, const EmailMessageProjection &message)
{
    const ICalField *summary = first(event, u"SUMMARY");
    const auto summaryText = summary ? trimmedNonEmpty(summary->value) : std::nullopt;
    invite.title =
        summaryText ? *summaryText : trimmedNonEmpty(message.subject.toString()).value_or(u"Calendar Invite"_s);
    const ICalField *methodField = first(fields, u"METHOD");
    invite.method = methodField ? methodOf(methodField->value) : EmailCalendarInviteMethod::unknown;
    if (methodField)
        invite.rawMethod = methodField->value;
    if (const ICalField *organizer = first(event, u"ORGANIZER"))
        invite.organizer = parseParticipant(*organizer, true);
    for (const ICalField &field : event) {
        if (field.name == u"ATTENDEE"_s) {
            if (auto attendee = parseParticipant(field, false))
                invite.attendees.append(std::move(*attendee));
        }
    }
    if (const ICalField *sequence = first(event, u"SEQUENCE"))
        invite.sequence = strictInteger(sequence->value);
    if (const ICalField *rule = first(event, u"RRULE"))
        invite.recurrence = parseRecurrenceRule(rule->value, zones);
    if (const ICalField *location = first(event, u"LOCATION"))
        invite.location = trimmedNonEmpty(location->value);
    if (const ICalField *description = first(event, u"DESCRIPTION"))
        invite.notes = trimmedNonEmpty(description->value);
}

} // namespace

EmailCalendarPendingInvite EmailCalendarInviteParser::invitation(const QString &text,
                                                                 const EmailMessageProjection &message,
                                                                 const QString &threadID,
                                                                 const std::optional<QString> &providerAttachmentId) const
{
    const QStringList lines = unfoldedLines(text);
    // Past this many lines a text is no invitation a calendar program sent.
    if (lines.size() > maximumLineCount)
        throw Error(Error::Kind::tooComplex);
    QList<ICalField> fields;
    fields.reserve(lines.size());
    for (const QString &line : lines) {
        if (auto field = parseContentLine(line))
            fields.append(std::move(*field));
    }
    const auto event = eventFields(fields);
    if (!event)
        throw Error(Error::Kind::noEvent);
    const ZoneBlocks zones(lines);

    const ICalField *uidField = first(*event, u"UID");
    const auto uid = uidField ? trimmedNonEmpty(uidField->value) : std::nullopt;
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
    describeInvite(invite, fields, *event, zones, message);

    invite.uid = *uid;
    invite.provider = message.provider;
    invite.accountId = message.accountId;
    invite.sourceMessageID = message.id;
    invite.sourceThreadID = threadID;
    invite.providerAttachmentId = providerAttachmentId;
    invite.startDate = start->date;
    invite.endDate = end->date;
    invite.isAllDay = start->isAllDay;
    if (!invite.isAllDay)
        invite.timeZoneID = start->zoneId;
    invite.status = invite.method == EmailCalendarInviteMethod::cancel ? EmailCalendarPendingInviteStatus::canceled
                                                                       : EmailCalendarPendingInviteStatus::pending;
    invite.detectedAt = Date::now();
    invite.id = EmailCalendarPendingInvite::stableID(invite.uid, invite.startDate, invite.provider, invite.accountId);
    return invite;
}

} // namespace halvic
