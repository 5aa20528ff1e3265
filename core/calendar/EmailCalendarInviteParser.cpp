#include "core/calendar/EmailCalendarInviteParserPrivate.h"

#include "core/calendar/CalendarLogging.h"
#include "core/store/EmailStorageHelpers.h"

#include "core/text/EmailPlainText.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>
#include <QtCore/QTimeZone>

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

} // namespace halvic

namespace halvic::detail {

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

} // namespace halvic::detail

namespace halvic {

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
        QString cleaned = detail::stripHtmlTags(*content.htmlBody);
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

QList<EmailCalendarPendingInvite> EmailCalendarInviteParser::invitations(const EmailMessageContent &content,
                                                                         const EmailMessageProjection &message,
                                                                         const QString &threadID) const
{
    QList<EmailCalendarPendingInvite> found;
    for (const QString &text : candidateTexts(content)) {
        const QByteArray key = detail::ParseCache::key(text, message, threadID);
        if (const auto cached = detail::parseCache().find(key)) {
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
        detail::parseCache().insert(key, parsed);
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

EmailCalendarPendingInvite
EmailCalendarInviteParser::invitation(const QString &text, const EmailMessageProjection &message,
                                      const QString &threadID, const std::optional<QString> &providerAttachmentId) const
{
    const QByteArray key = detail::TextParseCache::key(text);
    auto cached = detail::textParseCache().find(key);
    if (!cached) {
        try {
            cached = detail::parsedText(text);
        } catch (const EmailCalendarInviteParserError &error) {
            cached = error.kind();
        }
        detail::textParseCache().insert(key, *cached);
    }
    if (const auto *kind = std::get_if<EmailCalendarInviteParserError::Kind>(&*cached))
        throw detail::Error(*kind);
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
