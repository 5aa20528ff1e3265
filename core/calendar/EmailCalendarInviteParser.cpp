#include "EmailCalendarInviteParser.h"

#include "core/calendar/CalendarLogging.h"
#include "core/store/EmailStorageHelpers.h"

#include "calendar/IcsTimeZone.h"

#include <QtCore/QStringDecoder>
#include <QtCore/QTimeZone>

#include <limits>

using namespace Qt::StringLiterals;

namespace halvic {

QString EmailCalendarInviteParserError::displayMessage() const
{
    switch (m_kind) {
    case Kind::noEvent: return u"The calendar invitation does not contain a VEVENT."_s;
    case Kind::missingUID: return u"The calendar invitation is missing a UID."_s;
    case Kind::missingDates: return u"The calendar invitation is missing event dates."_s;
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
ParsedDate zonedDate(const QString &tzid, QDate date, QTime time, const ZoneBlocks &zones)
{
    const QByteArray id = tzid.toUtf8();
    QTimeZone zone(id);
    if (!zone.isValid()) {
        const QByteArray iana = QTimeZone::windowsIdToDefaultIanaId(id);
        if (!iana.isEmpty())
            zone = QTimeZone(iana);
    }
    if (zone.isValid())
        return {Date::fromSecondsSince1970(double(QDateTime(date, time, zone).toSecsSinceEpoch())), false,
                QString::fromUtf8(zone.id())};
    if (const auto block = zones.block(tzid)) {
        if (const auto seconds = icsZoneTimeToEpochSeconds(*block, date, time))
            return {Date::fromSecondsSince1970(double(*seconds)), false, std::nullopt};
    }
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
    const QString partstat = field.parameters.value(u"PARTSTAT"_s).toUpper();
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
    QList<ICalField> collected;
    for (const ICalField &field : fields) {
        if (field.name == u"BEGIN"_s && field.value.toUpper() == u"VEVENT"_s) {
            collected.clear();
            inside = true;
        } else if (field.name == u"END"_s && field.value.toUpper() == u"VEVENT"_s) {
            if (inside)
                return collected;
        } else if (inside) {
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

std::optional<ICalField> EmailCalendarInviteParser::parseContentLine(const QString &line)
{
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    QString value = line.mid(colon + 1);
    value.replace(u"\\n"_s, u"\n"_s);
    value.replace(u"\\N"_s, u"\n"_s);
    value.replace(u"\\,"_s, u","_s);
    value.replace(u"\\;"_s, u";"_s);
    value.replace(u"\\\\"_s, u"\\"_s);
    const QList<QStringView> pieces = QStringView(line).first(colon).split(u';', Qt::SkipEmptyParts);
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

QList<EmailCalendarPendingInvite> EmailCalendarInviteParser::invitations(const EmailMessageContent &content,
                                                                         const EmailMessageProjection &message,
                                                                         const QString &threadID) const
{
    QList<EmailCalendarPendingInvite> found;
    for (const QString &text : candidateTexts(content)) {
        try {
            found.append(invitation(text, message, threadID, std::nullopt));
        } catch (const EmailCalendarInviteParserError &) {
            // A body without a usable event is simply not an invitation.
        }
    }
    return found;
}

EmailCalendarPendingInvite EmailCalendarInviteParser::invitation(const QByteArray &data,
                                                                 const EmailMessageProjection &message,
                                                                 const QString &threadID,
                                                                 const std::optional<QString> &providerAttachmentId) const
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(data);
    if (utf8.hasError())
        text = QString::fromLatin1(data);
    return invitation(text, message, threadID, providerAttachmentId);
}

EmailCalendarPendingInvite EmailCalendarInviteParser::invitation(const QString &text,
                                                                 const EmailMessageProjection &message,
                                                                 const QString &threadID,
                                                                 const std::optional<QString> &providerAttachmentId) const
{
    const QStringList lines = unfoldedLines(text);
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
    std::optional<ParsedDate> end;
    if (const ICalField *endField = first(*event, u"DTEND"))
        end = parseDateText(endField->value, endField->parameters, zones);
    if (!end) {
        if (const ICalField *dueField = first(*event, u"DUE"))
            end = parseDateText(dueField->value, dueField->parameters, zones);
    }
    if (!end)
        throw Error(Error::Kind::missingDates);

    EmailCalendarPendingInvite invite;
    const ICalField *summary = first(*event, u"SUMMARY");
    const auto summaryText = summary ? trimmedNonEmpty(summary->value) : std::nullopt;
    invite.title =
        summaryText ? *summaryText : trimmedNonEmpty(message.subject.toString()).value_or(u"Calendar Invite"_s);
    const ICalField *methodField = first(fields, u"METHOD");
    invite.method = methodField ? methodOf(methodField->value) : EmailCalendarInviteMethod::unknown;
    if (methodField)
        invite.rawMethod = methodField->value;
    if (const ICalField *organizer = first(*event, u"ORGANIZER"))
        invite.organizer = parseParticipant(*organizer, true);
    for (const ICalField &field : *event) {
        if (field.name == u"ATTENDEE"_s) {
            if (auto attendee = parseParticipant(field, false))
                invite.attendees.append(std::move(*attendee));
        }
    }
    if (const ICalField *sequence = first(*event, u"SEQUENCE"))
        invite.sequence = strictInteger(sequence->value);
    if (const ICalField *rule = first(*event, u"RRULE"))
        invite.recurrence = parseRecurrenceRule(rule->value, zones);
    if (const ICalField *location = first(*event, u"LOCATION"))
        invite.location = trimmedNonEmpty(location->value);
    if (const ICalField *description = first(*event, u"DESCRIPTION"))
        invite.notes = trimmedNonEmpty(description->value);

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
