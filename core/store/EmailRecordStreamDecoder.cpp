#include "EmailRecordStreamDecoder.h"

#include "json/JsonReader.h"

#include <QtCore/QStringList>

#include <charconv>
#include <cmath>
#include <cstring>

namespace halvic {

namespace {

/// A strict pull reader over one JSON document in UTF-8. Every read returns false, for good,
/// at the first thing it is not certain the tree parser reads the same way.
class StreamReader
{
public:
    explicit StreamReader(QByteArrayView bytes)
        : m_at(bytes.data())
        , m_end(bytes.data() + bytes.size())
    {
    }

    bool beginObject()
    {
        if (!skipSpace() || !take('{'))
            return false;
        m_first = true;
        return true;
    }

    /// The next key of the current object, or false at its end (`finished` set) or on failure.
    bool nextKey(QByteArrayView &key, bool &finished)
    {
        finished = false;
        if (!skipSpace())
            return false;
        if (*m_at == '}') {
            ++m_at;
            finished = true;
            return false;
        }
        if (!m_first && !(take(',') && skipSpace()))
            return false;
        m_first = false;
        if (!take('"'))
            return false;
        const char *start = m_at;
        // Keys the records know are plain ASCII; anything escaped is left to the tree.
        while (m_at < m_end && *m_at != '"') {
            if (*m_at == '\\' || static_cast<unsigned char>(*m_at) < 0x20 || static_cast<unsigned char>(*m_at) >= 0x80)
                return fail();
            ++m_at;
        }
        if (m_at == m_end)
            return fail();
        key = QByteArrayView(start, m_at - start);
        ++m_at;
        return skipSpace() && take(':') && skipSpace();
    }

    bool nextIsNull() const { return m_end - m_at >= 4 && std::memcmp(m_at, "null", 4) == 0; }

    bool readString(QString &out)
    {
        if (!skipSpace() || !take('"'))
            return false;
        const char *start = m_at;
        bool plain = true;
        bool ascii = true;
        while (m_at < m_end && *m_at != '"') {
            const auto byte = static_cast<unsigned char>(*m_at);
            if (byte == '\\') {
                plain = false;
                break;
            }
            if (byte < 0x20)
                return fail();
            if (byte < 0x80) {
                ++m_at;
            } else if (skipUtf8Sequence()) {
                ascii = false;
            } else {
                return fail();
            }
        }
        if (plain) {
            if (m_at == m_end)
                return fail();
            out = QString::fromUtf8(start, m_at - start);
            // The conversion makes room for one UTF-16 unit per byte; a sequence of several
            // bytes needs one or two, and a loaded text never grows.
            if (!ascii)
                out.squeeze();
            ++m_at;
            return true;
        }
        return readEscapedString(start, out);
    }

    bool readBool(bool &out)
    {
        if (!skipSpace())
            return false;
        if (m_end - m_at >= 4 && std::memcmp(m_at, "true", 4) == 0) {
            m_at += 4;
            out = true;
            return true;
        }
        if (m_end - m_at >= 5 && std::memcmp(m_at, "false", 5) == 0) {
            m_at += 5;
            out = false;
            return true;
        }
        return fail();
    }

    bool readNumber(double &out)
    {
        const char *start = nullptr;
        bool integral = false;
        if (!scanNumber(start, integral))
            return false;
        // The tree parser keeps an integer literal that fits 64 bits as an integer ("-0" is 0),
        // and reads every other number as the nearest double; both are done the same way here.
        if (integral) {
            long long whole = 0;
            const auto [end, error] = std::from_chars(start, m_at, whole);
            if (error == std::errc() && end == m_at) {
                out = double(whole);
                return true;
            }
        }
        const auto [end, error] = std::from_chars(start, m_at, out);
        return (error == std::errc() && end == m_at && std::isfinite(out)) || fail();
    }

    /// Only a plain integer literal within 64 bits; "1.0" or "1e2" are left to the tree.
    bool readInteger(qint64 &out)
    {
        const char *start = nullptr;
        bool integral = false;
        if (!scanNumber(start, integral) || !integral)
            return fail();
        long long value = 0;
        const auto [end, error] = std::from_chars(start, m_at, value);
        if (error != std::errc() || end != m_at)
            return fail();
        out = value;
        return true;
    }

    bool readStringList(QStringList &out)
    {
        out.clear();
        if (!skipSpace() || !take('['))
            return false;
        if (!skipSpace())
            return false;
        if (*m_at == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            QString text;
            if (!readString(text))
                return false;
            out.append(std::move(text));
            if (!skipSpace())
                return false;
            if (*m_at == ']') {
                ++m_at;
                // A list grown one element at a time keeps room for more; loaded records never
                // grow, and a large mailbox holds hundreds of thousands of these lists.
                out.squeeze();
                return true;
            }
            if (!take(','))
                return false;
        }
    }

    /// Skips any value, checking it as strictly as the reads above.
    bool skipValue(int depth = 0)
    {
        if (depth > 64 || !skipSpace())
            return fail();
        switch (*m_at) {
        case '"': {
            QString ignored;
            return readString(ignored);
        }
        case '{': {
            ++m_at;
            const bool outerFirst = m_first;
            m_first = true;
            QByteArrayView key;
            bool finished = false;
            while (nextKey(key, finished)) {
                if (!skipValue(depth + 1))
                    return false;
            }
            m_first = outerFirst;
            return finished && !m_failed;
        }
        case '[': {
            ++m_at;
            if (!skipSpace())
                return false;
            if (*m_at == ']') {
                ++m_at;
                return true;
            }
            for (;;) {
                if (!skipValue(depth + 1) || !skipSpace())
                    return false;
                if (*m_at == ']') {
                    ++m_at;
                    return true;
                }
                if (!take(','))
                    return false;
            }
        }
        case 't':
        case 'f': {
            bool ignored = false;
            return readBool(ignored);
        }
        case 'n':
            if (nextIsNull()) {
                m_at += 4;
                return true;
            }
            return fail();
        default: {
            double ignored = 0;
            return readNumber(ignored);
        }
        }
    }

    /// Only white space follows the document.
    bool atEnd()
    {
        while (m_at < m_end && isSpace(*m_at))
            ++m_at;
        return m_at == m_end && !m_failed;
    }

    /// Nested objects reuse the reader: the caller saves and restores the first-key state.
    bool firstKeyState() const { return m_first; }
    void restoreFirstKeyState(bool first) { m_first = first; }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    bool fail()
    {
        m_failed = true;
        m_at = m_end;
        return false;
    }

    bool skipSpace()
    {
        while (m_at < m_end && isSpace(*m_at))
            ++m_at;
        return (m_at < m_end && !m_failed) || fail();
    }

    bool take(char c)
    {
        if (m_at < m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        return fail();
    }

    /// One well-formed UTF-8 sequence of two to four bytes: no overlong form, no surrogate, no
    /// value above U+10FFFF.
    bool skipUtf8Sequence()
    {
        const auto *p = reinterpret_cast<const unsigned char *>(m_at);
        const auto *end = reinterpret_cast<const unsigned char *>(m_end);
        const auto continuation = [&](qsizetype at) { return p + at < end && (p[at] & 0xC0) == 0x80; };
        if (p[0] >= 0xC2 && p[0] <= 0xDF && continuation(1)) {
            m_at += 2;
            return true;
        }
        if (p[0] >= 0xE0 && p[0] <= 0xEF && continuation(1) && continuation(2)) {
            if ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] >= 0xA0))
                return false;
            m_at += 3;
            return true;
        }
        if (p[0] >= 0xF0 && p[0] <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
            if ((p[0] == 0xF0 && p[1] < 0x90) || (p[0] == 0xF4 && p[1] >= 0x90))
                return false;
            m_at += 4;
            return true;
        }
        return false;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool readHex4(char16_t &unit)
    {
        if (m_end - m_at < 4)
            return false;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(m_at[i]);
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        m_at += 4;
        unit = char16_t(value);
        return true;
    }

    bool readEscapedString(const char *start, QString &out)
    {
        // The plain stretch before the first escape, then escapes and plain runs in turn.
        out = QString::fromUtf8(start, m_at - start);
        while (m_at < m_end && *m_at != '"') {
            if (*m_at != '\\') {
                const char *run = m_at;
                while (m_at < m_end && *m_at != '"' && *m_at != '\\') {
                    const auto byte = static_cast<unsigned char>(*m_at);
                    if (byte < 0x20)
                        return fail();
                    if (byte < 0x80)
                        ++m_at;
                    else if (!skipUtf8Sequence())
                        return fail();
                }
                out += QString::fromUtf8(run, m_at - run);
                continue;
            }
            if (++m_at == m_end)
                return fail();
            const char escape = *m_at++;
            switch (escape) {
            case '"': out += QLatin1Char('"'); break;
            case '\\': out += QLatin1Char('\\'); break;
            case '/': out += QLatin1Char('/'); break;
            case 'b': out += QLatin1Char('\b'); break;
            case 'f': out += QLatin1Char('\f'); break;
            case 'n': out += QLatin1Char('\n'); break;
            case 'r': out += QLatin1Char('\r'); break;
            case 't': out += QLatin1Char('\t'); break;
            case 'u': {
                char16_t unit = 0;
                if (!readHex4(unit) || unit == 0)
                    return fail();
                if (QChar::isLowSurrogate(unit))
                    return fail();
                if (QChar::isHighSurrogate(unit)) {
                    // Only a complete pair; a lone half is left to the tree parser.
                    char16_t low = 0;
                    if (m_end - m_at < 6 || m_at[0] != '\\' || m_at[1] != 'u')
                        return fail();
                    m_at += 2;
                    if (!readHex4(low) || !QChar::isLowSurrogate(low))
                        return fail();
                    out += QChar(unit);
                    out += QChar(low);
                } else {
                    out += QChar(unit);
                }
                break;
            }
            default: return fail();
            }
        }
        if (m_at == m_end)
            return fail();
        ++m_at;
        // Built piece by piece, the text has room to spare; a mailbox holds one such text per
        // message (previews with an escaped character), so the spare room would add up to
        // megabytes.
        out.squeeze();
        return true;
    }

    /// The strict JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool scanNumber(const char *&start, bool &integral)
    {
        if (!skipSpace())
            return false;
        start = m_at;
        const auto digit = [&] { return m_at < m_end && *m_at >= '0' && *m_at <= '9'; };
        if (m_at < m_end && *m_at == '-')
            ++m_at;
        if (!digit())
            return fail();
        if (*m_at == '0') {
            ++m_at;
        } else {
            while (digit())
                ++m_at;
        }
        integral = true;
        if (m_at < m_end && *m_at == '.') {
            integral = false;
            ++m_at;
            if (!digit())
                return fail();
            while (digit())
                ++m_at;
        }
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
            integral = false;
            ++m_at;
            if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            if (!digit())
                return fail();
            while (digit())
                ++m_at;
        }
        return true;
    }

    const char *m_at;
    const char *m_end;
    bool m_first = true;
    bool m_failed = false;
};

/// Marks each known key once; a second appearance is left to the tree (it keeps the last one).
class SeenKeys
{
public:
    bool mark(int field)
    {
        const quint32 bit = 1u << field;
        if (m_seen & bit)
            return false;
        m_seen |= bit;
        return true;
    }
    bool hasAll(quint32 required) const { return (m_seen & required) == required; }

private:
    quint32 m_seen = 0;
};

template<std::size_t N>
int fieldIndex(QByteArrayView key, const char *const (&names)[N])
{
    for (std::size_t index = 0; index < N; ++index) {
        if (key == QByteArrayView(names[index]))
            return int(index);
    }
    return -1;
}

bool readProvider(StreamReader &reader, MailProvider &out)
{
    QString raw;
    if (!reader.readString(raw))
        return false;
    const std::optional<MailProvider> provider = fromRaw<MailProvider>(raw);
    if (!provider)
        return false;
    out = *provider;
    return true;
}

bool readDate(StreamReader &reader, Date &out)
{
    double seconds = 0;
    if (!reader.readNumber(seconds))
        return false;
    // A date outside the supported range is refused by the tree decoder, in its own words.
    const Date date(seconds);
    if (!date.isSupported())
        return false;
    out = date;
    return true;
}

bool readOptionalString(StreamReader &reader, std::optional<QString> &out)
{
    QString text;
    if (!reader.readString(text))
        return false;
    out = std::move(text);
    return true;
}

const char *const messageFields[] = {"id",
                                     "provider",
                                     "accountId",
                                     "providerMessageId",
                                     "inReplyToProviderMessageId",
                                     "providerThreadId",
                                     "sender",
                                     "recipients",
                                     "ccRecipients",
                                     "subject",
                                     "snippet",
                                     "bodyPreview",
                                     "receivedAt",
                                     "isUnread",
                                     "isFlagged",
                                     "labels",
                                     "hasAttachments",
                                     "attachmentHints"};
// Every field but inReplyToProviderMessageId (4), ccRecipients (8) and bodyPreview (11).
constexpr quint32 requiredMessageFields = ((1u << 18) - 1) & ~((1u << 4) | (1u << 8) | (1u << 11));

bool readMessageField(StreamReader &reader, int field, EmailMessageProjection &m)
{
    switch (field) {
    case 0: return reader.readString(m.id);
    case 1: return readProvider(reader, m.provider);
    case 2: return reader.readString(m.accountId);
    case 3: return reader.readString(m.providerMessageId);
    case 4: return readOptionalString(reader, m.inReplyToProviderMessageId);
    case 5: return reader.readString(m.providerThreadId);
    case 6: return reader.readString(m.sender);
    case 7: return reader.readStringList(m.recipients);
    case 8: return reader.readStringList(m.ccRecipients);
    case 9: return reader.readString(m.subject);
    case 10: return reader.readString(m.snippet);
    case 11: return readOptionalString(reader, m.bodyPreview);
    case 12: return readDate(reader, m.receivedAt);
    case 13: return reader.readBool(m.isUnread);
    case 14: return reader.readBool(m.isFlagged);
    case 15: return reader.readStringList(m.labels);
    case 16: return reader.readBool(m.hasAttachments);
    case 17: return reader.readStringList(m.attachmentHints);
    default: return reader.skipValue();
    }
}

const char *const threadFields[] = {
    "id",           "provider",        "accountId",     "providerThreadId", "subject",       "sender",
    "participants", "snippet",         "messageIDs",    "newestMessageAt",  "isUnread",      "isFlagged",
    "labels",       "attachmentCount", "wikiEntryPath", "isInboxThread",    "lastUserAction"};
// Every field but wikiEntryPath (14) and lastUserAction (16).
constexpr quint32 requiredThreadFields = ((1u << 17) - 1) & ~((1u << 14) | (1u << 16));

bool readUserAction(StreamReader &reader, std::optional<EmailThreadUserAction> &out)
{
    // A nested object: the reader's first-key state belongs to the enclosing one.
    const bool outer = reader.firstKeyState();
    if (!reader.beginObject())
        return false;
    static const char *const fields[] = {"kind", "occurredAt"};
    SeenKeys seen;
    EmailThreadUserAction action;
    QByteArrayView key;
    bool finished = false;
    while (reader.nextKey(key, finished)) {
        const int field = fieldIndex(key, fields);
        if (field >= 0 && (!seen.mark(field) || reader.nextIsNull()))
            return false;
        bool ok = false;
        if (field == 0) {
            QString raw;
            ok = reader.readString(raw);
            const auto kind = fromRaw<EmailThreadUserActionKind>(raw);
            if (!kind)
                return false;
            action.kind = *kind;
        } else if (field == 1) {
            ok = readDate(reader, action.occurredAt);
        } else {
            ok = reader.skipValue();
        }
        if (!ok)
            return false;
    }
    if (!finished || !seen.hasAll(0b11))
        return false;
    reader.restoreFirstKeyState(outer);
    out = action;
    return true;
}

bool readThreadField(StreamReader &reader, int field, EmailThreadProjection &t)
{
    switch (field) {
    case 0: return reader.readString(t.id);
    case 1: return readProvider(reader, t.provider);
    case 2: return reader.readString(t.accountId);
    case 3: return reader.readString(t.providerThreadId);
    case 4: return reader.readString(t.subject);
    case 5: return reader.readString(t.sender);
    case 6: return reader.readStringList(t.participants);
    case 7: return reader.readString(t.snippet);
    case 8: return reader.readStringList(t.messageIDs);
    case 9: return readDate(reader, t.newestMessageAt);
    case 10: return reader.readBool(t.isUnread);
    case 11: return reader.readBool(t.isFlagged);
    case 12: return reader.readStringList(t.labels);
    case 13: return reader.readInteger(t.attachmentCount);
    case 14: return readOptionalString(reader, t.wikiEntryPath);
    case 15: return reader.readBool(t.isInboxThread);
    case 16: return readUserAction(reader, t.lastUserAction);
    default: return reader.skipValue();
    }
}

template<typename T, std::size_t N, typename ReadField>
std::optional<T> streamed(QByteArrayView bytes, const char *const (&fields)[N], quint32 required, ReadField readField)
{
    StreamReader reader(bytes);
    if (!reader.beginObject())
        return std::nullopt;
    T record;
    SeenKeys seen;
    QByteArrayView key;
    bool finished = false;
    while (reader.nextKey(key, finished)) {
        const int field = fieldIndex(key, fields);
        // A null on a known key means absent to the tree decoder; it decides what that costs.
        if (field >= 0 && (!seen.mark(field) || reader.nextIsNull()))
            return std::nullopt;
        if (!readField(reader, field, record))
            return std::nullopt;
    }
    if (!finished || !reader.atEnd() || !seen.hasAll(required))
        return std::nullopt;
    return record;
}

} // namespace

std::optional<EmailMessageProjection> EmailRecordStreamDecoder::streamedMessage(QByteArrayView bytes)
{
    return streamed<EmailMessageProjection>(bytes, messageFields, requiredMessageFields, readMessageField);
}

std::optional<EmailThreadProjection> EmailRecordStreamDecoder::streamedThread(QByteArrayView bytes)
{
    return streamed<EmailThreadProjection>(bytes, threadFields, requiredThreadFields, readThreadField);
}

EmailMessageProjection EmailRecordStreamDecoder::message(QByteArrayView bytes)
{
    if (std::optional<EmailMessageProjection> message = streamedMessage(bytes))
        return std::move(*message);
    return EmailMessageProjection::fromJson(json::parse(bytes.toByteArray()));
}

EmailThreadProjection EmailRecordStreamDecoder::thread(QByteArrayView bytes)
{
    if (std::optional<EmailThreadProjection> thread = streamedThread(bytes))
        return std::move(*thread);
    return EmailThreadProjection::fromJson(json::parse(bytes.toByteArray()));
}

} // namespace halvic
