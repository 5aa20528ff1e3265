#include "EmailRecordStreamDecoder.h"

#include "EmailStringPool.h"
#include "core/model/MailProvider.h"
#include "json/JsonReader.h"

#include <QtCore/QStringList>
#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace halvic {

namespace {

/// A strict pull reader over one JSON document in UTF-8. Every read returns false, for good,
/// at the first thing it is not certain the tree parser reads the same way.
class StreamReader
{
public:
    StreamReader(QByteArrayView bytes, EmailStringPool *pool)
        : m_at(bytes.data())
        , m_end(bytes.data() + bytes.size())
        , m_pool(pool)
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
        const char *start = nullptr;
        bool plain = true;
        bool ascii = true;
        if (!scanString(start, plain, ascii))
            return false;
        if (!plain) {
            QStringView text;
            if (!readEscapedText(start, text))
                return false;
            out = text.toString();
            return true;
        }
        if (ascii) {
            out = QString::fromUtf8(start, m_at - start);
        } else {
            // QString::fromUtf8 would make room for one unit per byte; the buffer's copy is
            // exactly the text's size.
            out = decodeInto(textBuffer(), start, m_at, false).toString();
        }
        ++m_at;
        return true;
    }

    using Take = QString (EmailStringPool::*)(QStringView);

    /// Like readString, but with a pool the text is read into the reused buffer and handed to
    /// the pool, which makes, pools or holds it (`take`).
    bool readTakenString(QString &out, Take take)
    {
        if (!m_pool)
            return readString(out);
        QStringView text;
        if (!readText(text))
            return false;
        out = (m_pool->*take)(text);
        return true;
    }

    /// A message's preview, read before its snippet or after it, in UTF-8. Many messages
    /// preview exactly their snippet, and then hold it once. A preview read before its snippet
    /// waits in a buffer until the snippet shows whether it is that, so that no copy of it is
    /// made and dropped among the texts kept.
    bool readPreview(EmailMessageProjection &m)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        if (!m_snippetRead) {
            previewBuffer().assign(text.begin(), text.end());
            m_previewPending = true;
            return true;
        }
        m.bodyPreview = previewOf(text, m.snippet);
        return true;
    }

    /// A message's snippet, in UTF-8 straight from the document; then a preview read before it.
    bool readSnippet(EmailMessageProjection &m)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        m.snippet = keptOnce(text);
        m_snippetRead = true;
        if (m_previewPending) {
            m_previewPending = false;
            const std::vector<char> &pending = previewBuffer();
            m.bodyPreview = previewOf(QByteArrayView(pending.data(), qsizetype(pending.size())), m.snippet);
        }
        return true;
    }

    /// A message's subject, in UTF-8 straight from the document. Pooled so that a reply's "Re: "
    /// subject and the one it answers share a buffer.
    bool readSubject(EmailUtf8Text &out)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        out = m_pool ? m_pool->sharedSubject(text) : EmailUtf8Text::fromUtf8(text);
        return true;
    }

    /// A thread's text in UTF-8 that its members (read before it) hold as well: a member's copy
    /// when one is equal, else the pooled one.
    bool readMemberUtf8Text(EmailUtf8Text &out, EmailUtf8Text EmailMessageProjection::*field)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        if (!m_pool) {
            out = EmailUtf8Text::fromUtf8(text);
            return true;
        }
        for (const EmailMessageProjection *member : m_members) {
            if (member->*field == text) {
                out = member->*field;
                return true;
            }
        }
        out = m_pool->sharedUtf8Text(text);
        return true;
    }

    /// A thread's snippet, most often a member's snippet or preview: then that text's bytes.
    bool readThreadSnippet(EmailUtf8Text &out)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        for (const EmailMessageProjection *member : m_members) {
            if (member->snippet == text) {
                out = member->snippet;
                return true;
            }
            if (const std::optional<QByteArrayView> preview = member->bodyPreview.utf8(); preview && *preview == text) {
                out = member->bodyPreview.toUtf8Text();
                return true;
            }
        }
        // Without members known yet (a row whose keys are not sorted), the members are compared
        // once the thread is read (shareDecoded), and a text allocated alone is freed then.
        out = m_members.isEmpty() ? EmailUtf8Text::fromUtf8(text) : kept(text);
        return true;
    }

    /// Like readString, but a text the pool already holds is looked up from the reused buffer
    /// and shared, so only a text not seen before is allocated.
    bool readPooledString(QString &out)
    {
        if (!m_pool)
            return readString(out);
        QStringView text;
        if (!readText(text))
            return false;
        out = text.isEmpty() ? emptyText() : m_pool->shared(text);
        return true;
    }

    /// A message's conversation identifier, pooled; a new one is made after the head its
    /// thread's identifier puts before it ("provider:account:"), so that the thread's
    /// identifier is that text with its head (EmailStringPool::placeThreadID). The provider and
    /// account come first among stored keys; read otherwise, the head is only unused room.
    bool readConversationID(EmailMessageProjection &m)
    {
        if (!m_pool)
            return readString(m.providerThreadId);
        QStringView text;
        if (!readText(text))
            return false;
        const QString provider = toRaw(m.provider);
        QVarLengthArray<char16_t, 96> head;
        head.append(QStringView(provider).utf16(), provider.size());
        head.append(u':');
        head.append(QStringView(m.accountId).utf16(), m.accountId.size());
        head.append(u':');
        m.providerThreadId = m_pool->sharedAfter(QStringView(head.data(), head.size()), text);
        return true;
    }

    /// A text of the record's own (an identifier), in UTF-8 straight from the document.
    bool readOwnUtf8(EmailUtf8Text &out)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        out = kept(text);
        return true;
    }

    /// The provider identifier a reply answers: the bytes of the answered message's identifier
    /// where the pool has read that message, looked up straight from the document.
    bool readAnsweredID(EmailCompactText &out)
    {
        QByteArrayView text;
        if (!readUtf8(text))
            return false;
        if (text.isEmpty() || !m_pool)
            out = EmailCompactText::sharing(EmailUtf8Text::fromUtf8(text));
        else
            out = EmailCompactText::sharing(m_pool->answeredID(text));
        return true;
    }

    /// A member's identifier, the member's own copy where the pool knows it; the member is
    /// remembered for the thread's texts read after it (readMemberText).
    bool readMemberID(QString &out)
    {
        QStringView text;
        if (!readText(text))
            return false;
        const EmailMessageProjection *member = text.isEmpty() ? nullptr : m_pool->member(text);
        if (member)
            m_members.push_back(member);
        out = member ? member->id : m_pool->made(text);
        return true;
    }

    /// A thread's text that its members (read before it) hold as well: a member's copy when one
    /// is equal, else the pooled one.
    bool readMemberText(QString &out, QString EmailMessageProjection::*field)
    {
        if (!m_pool)
            return readString(out);
        QStringView text;
        if (!readText(text))
            return false;
        if (text.isEmpty()) {
            out = emptyText();
            return true;
        }
        for (const EmailMessageProjection *member : m_members) {
            if (QStringView(member->*field) == text) {
                out = member->*field;
                return true;
            }
        }
        out = m_pool->shared(text);
        return true;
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

    bool readStringList(QStringList &out) { return readList(out, &StreamReader::readString, true); }

    /// A list of pooled texts, itself pooled. It is looked up by its texts as they stand in a
    /// buffer, so an equal list read before costs neither an allocation nor a lookup per text.
    bool readPooledStringList(QStringList &out)
    {
        if (!m_pool)
            return readStringList(out);
        std::vector<char16_t> &chars = m_pool->listTextBuffer();
        std::vector<qsizetype> &ends = m_pool->listTextEnds();
        chars.clear();
        ends.clear();
        if (!skipSpace() || !take('[') || !skipSpace())
            return false;
        if (*m_at == ']') {
            ++m_at;
            out = QStringList();
            return true;
        }
        for (;;) {
            QStringView text;
            if (!readText(text))
                return false;
            chars.insert(chars.end(), text.utf16(), text.utf16() + text.size());
            ends.push_back(qsizetype(chars.size()));
            if (!skipSpace())
                return false;
            if (*m_at == ']') {
                ++m_at;
                break;
            }
            if (!take(','))
                return false;
        }
        // Strings over the buffer, made only now that it no longer grows; they never leave here.
        QStringList &scratch = m_pool->listBuffer();
        scratch.clear();
        qsizetype begin = 0;
        for (const qsizetype end : ends) {
            scratch.append(QString::fromRawData(reinterpret_cast<const QChar *>(chars.data()) + begin, end - begin));
            begin = end;
        }
        out = m_pool->sharedList(scratch);
        scratch.clear();
        return true;
    }

    /// A list of message identifiers, each the member's own identifier where the pool knows it.
    bool readMemberIDs(QStringList &out)
    {
        if (!m_pool)
            return readStringList(out);
        QStringList &scratch = m_pool->listBuffer();
        m_members.clear();
        if (!readList(scratch, &StreamReader::readMemberID, false))
            return false;
        // Copied element by element, so the list holds no spare room of the scratch list's.
        out = QStringList(scratch.cbegin(), scratch.cend());
        return true;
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
    using ReadText = bool (StreamReader::*)(QString &);

    /// `squeeze` for a list that is kept, not for a scratch list that is read again and again.
    bool readList(QStringList &out, ReadText readText, bool squeeze)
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
            if (!(this->*readText)(text))
                return false;
            out.append(std::move(text));
            if (!skipSpace())
                return false;
            if (*m_at == ']') {
                ++m_at;
                // A list grown one element at a time keeps room for more; loaded records never
                // grow, and a large mailbox holds hundreds of thousands of these lists.
                if (squeeze)
                    out.squeeze();
                return true;
            }
            if (!take(','))
                return false;
        }
    }

    /// Up to the closing quote of a string whose opening quote is next, checking it as strictly
    /// as ever; `plain` is false at the first escape (where it stops), `ascii` whether all it
    /// passed was ASCII. On success the reader stands on the closing quote (or the escape).
    bool scanString(const char *&start, bool &plain, bool &ascii)
    {
        if (!skipSpace() || !take('"'))
            return false;
        start = m_at;
        return scanStringBody(plain, ascii);
    }

    /// scanString past the opening quote, from where the reader stands.
    bool scanStringBody(bool &plain, bool &ascii)
    {
        plain = true;
        ascii = true;
        skipPlainAscii();
        while (m_at < m_end && *m_at != '"') {
            const auto byte = static_cast<unsigned char>(*m_at);
            if (byte == '\\') {
                plain = false;
                return true;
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
        return m_at < m_end || fail();
    }

    /// The text of the string that is next, in the reader's buffer (valid until the next text is
    /// read into it).
    bool readText(QStringView &text)
    {
        if (!skipSpace() || !take('"'))
            return false;
        const char *const start = m_at;
        std::vector<char16_t> &buffer = textBuffer();
        // Most texts are plain ASCII to their closing quote: widened straight away. Anything else
        // is read again from its start the general way, which decides.
        skipPlainAscii();
        if (m_at < m_end && *m_at == '"') {
            text = decodeInto(buffer, start, m_at, true);
            ++m_at;
            return true;
        }
        m_at = start;
        bool plain = true;
        bool ascii = true;
        if (!scanStringBody(plain, ascii))
            return false;
        if (!plain)
            return readEscapedText(start, text);
        text = decodeInto(buffer, start, m_at, ascii);
        ++m_at;
        return true;
    }

    /// Past the longest run of bytes that stand for themselves in a text (printable ASCII but
    /// the quote and the backslash), eight at a time while it can.
    void skipPlainAscii()
    {
        constexpr quint64 ones = 0x0101010101010101ULL;
        constexpr quint64 highs = 0x8080808080808080ULL;
        // Non-zero if any byte of `x` is below `n` (n <= 0x80), given no byte has its high bit.
        const auto anyBelow = [](quint64 x, quint64 n) { return (x - ones * n) & ~x & highs; };
        while (m_end - m_at >= 8) {
            quint64 bytes = 0;
            std::memcpy(&bytes, m_at, 8);
            if ((bytes & highs) || anyBelow(bytes, 0x20) || anyBelow(bytes ^ (ones * '"'), 1)
                || anyBelow(bytes ^ (ones * '\\'), 1))
                break;
            m_at += 8;
        }
        while (m_at < m_end) {
            const auto byte = static_cast<unsigned char>(*m_at);
            if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\')
                return;
            ++m_at;
        }
    }

    std::vector<char16_t> &textBuffer() { return m_pool ? m_pool->buffer() : m_ownBuffer; }
    std::vector<char> &utf8Buffer() { return m_pool ? m_pool->utf8Buffer() : m_ownUtf8Buffer; }
    std::vector<char> &previewBuffer() { return m_pool ? m_pool->previewBuffer() : m_ownPreviewBuffer; }

    /// The UTF-8 form of the string that is next, as readText reads it: over the document itself
    /// when it holds no escape (no UTF-16 on the way), else in the UTF-8 buffer.
    bool readUtf8(QByteArrayView &bytes)
    {
        const char *start = nullptr;
        bool plain = true;
        bool ascii = true;
        if (!scanString(start, plain, ascii))
            return false;
        if (plain) {
            // As decodeInto: one byte order mark at the start is dropped.
            if (!ascii && m_at - start >= 3 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0)
                start += 3;
            bytes = QByteArrayView(start, m_at - start);
            ++m_at;
            return true;
        }
        QStringView text;
        if (!readEscapedText(start, text))
            return false;
        std::vector<char> &buffer = utf8Buffer();
        // Never more than three bytes a unit.
        if (buffer.size() < size_t(text.size()) * 3)
            buffer.resize(size_t(text.size()) * 3);
        bytes = QByteArrayView(buffer.data(), encodeAt(buffer.data(), text));
        return true;
    }

    /// A copy of `utf8` to keep, beside the pool's other texts when there is a pool.
    EmailUtf8Text kept(QByteArrayView utf8) { return m_pool ? m_pool->made(utf8) : EmailUtf8Text::fromUtf8(utf8); }
    /// The same, sharing the bytes of an equal text kept before (messages of one conversation
    /// often repeat a snippet).
    EmailUtf8Text keptOnce(QByteArrayView utf8)
    {
        return m_pool ? m_pool->sharedUtf8(utf8) : EmailUtf8Text::fromUtf8(utf8);
    }

    /// A preview: its snippet's bytes when equal, else a copy of its own.
    EmailCompactText previewOf(QByteArrayView text, const EmailUtf8Text &snippet)
    {
        return EmailCompactText::sharing(snippet == text ? snippet : keptOnce(text));
    }

    /// Writes the UTF-8 form of `text` (its surrogates paired, as readEscapedText leaves them) at
    /// `out` (room for three bytes a unit), returning the bytes written.
    static qsizetype encodeAt(char *out, QStringView text)
    {
        char *const first = out;
        const char16_t *p = text.utf16();
        const char16_t *const end = p + text.size();
        while (p < end) {
            char32_t scalar = *p++;
            if (scalar < 0x80) {
                *out++ = char(scalar);
                continue;
            }
            if (scalar < 0x800) {
                *out++ = char(0xC0 | (scalar >> 6));
                *out++ = char(0x80 | (scalar & 0x3F));
                continue;
            }
            if (QChar::isHighSurrogate(scalar) && p < end && QChar::isLowSurrogate(*p)) {
                scalar = QChar::surrogateToUcs4(char16_t(scalar), *p++);
                *out++ = char(0xF0 | (scalar >> 18));
                *out++ = char(0x80 | ((scalar >> 12) & 0x3F));
            } else {
                *out++ = char(0xE0 | (scalar >> 12));
            }
            *out++ = char(0x80 | ((scalar >> 6) & 0x3F));
            *out++ = char(0x80 | (scalar & 0x3F));
        }
        return out - first;
    }

    /// Empty, but not null, as the conversions give it.
    static QString emptyText() { return QString::fromUtf8("", 0); }

    /// The UTF-16 form of the checked UTF-8 text [begin, end), in `buffer`.
    static QStringView decodeInto(std::vector<char16_t> &buffer, const char *begin, const char *end, bool ascii)
    {
        // Never more units than bytes.
        if (buffer.size() < size_t(end - begin))
            buffer.resize(size_t(end - begin));
        char16_t *out = buffer.data();
        if (ascii) {
            for (const char *p = begin; p < end; ++p)
                *out++ = char16_t(static_cast<unsigned char>(*p));
            return QStringView(buffer.data(), end - begin);
        }
        // The tree parser reads a text without escapes with QString::fromUtf8, which drops one
        // byte order mark at its start (and keeps any other); so does this.
        if (end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0)
            begin += 3;
        return QStringView(buffer.data(), decodeAt(out, begin, end));
    }

    /// Writes the UTF-16 form of the checked UTF-8 text [begin, end) at `out` (room for one unit
    /// per byte), returning the units written.
    static qsizetype decodeAt(char16_t *out, const char *begin, const char *end)
    {
        char16_t *const first = out;
        const auto *p = reinterpret_cast<const unsigned char *>(begin);
        const auto *last = reinterpret_cast<const unsigned char *>(end);
        // Every sequence was checked by skipUtf8Sequence: no overlong form, surrogate or value
        // beyond U+10FFFF reaches this.
        while (p < last) {
            const unsigned char lead = *p;
            if (lead < 0x80) {
                *out++ = char16_t(lead);
                p += 1;
            } else if (lead < 0xE0) {
                *out++ = char16_t(((lead & 0x1F) << 6) | (p[1] & 0x3F));
                p += 2;
            } else if (lead < 0xF0) {
                *out++ = char16_t(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
                p += 3;
            } else {
                const char32_t scalar =
                    ((lead & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
                *out++ = QChar::highSurrogate(scalar);
                *out++ = QChar::lowSurrogate(scalar);
                p += 4;
            }
        }
        return out - first;
    }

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

    bool readEscapedText(const char *start, QStringView &text)
    {
        // The plain stretch before the first escape, then escapes and plain runs in turn, all
        // into the buffer: the text is then made once, at its size, by whoever keeps it.
        std::vector<char16_t> &buffer = textBuffer();
        size_t length = 0;
        const auto room = [&](size_t more) {
            if (buffer.size() < length + more)
                buffer.resize(std::max(length + more, buffer.size() * 2));
        };
        const auto append = [&](const char *begin, const char *end) {
            room(size_t(end - begin));
            length += size_t(decodeAt(buffer.data() + length, begin, end));
        };
        const auto push = [&](char16_t unit) {
            room(1);
            buffer[length++] = unit;
        };
        append(start, m_at);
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
                append(run, m_at);
                continue;
            }
            if (++m_at == m_end)
                return fail();
            const char escape = *m_at++;
            switch (escape) {
            case '"': push(u'"'); break;
            case '\\': push(u'\\'); break;
            case '/': push(u'/'); break;
            case 'b': push(u'\b'); break;
            case 'f': push(u'\f'); break;
            case 'n': push(u'\n'); break;
            case 'r': push(u'\r'); break;
            case 't': push(u'\t'); break;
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
                    push(unit);
                    push(low);
                } else {
                    push(unit);
                }
                break;
            }
            default: return fail();
            }
        }
        if (m_at == m_end)
            return fail();
        ++m_at;
        text = QStringView(buffer.data(), qsizetype(length));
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
    EmailStringPool *m_pool;
    /// The text buffer of a reader without a pool.
    std::vector<char16_t> m_ownBuffer;
    std::vector<char> m_ownUtf8Buffer;
    std::vector<char> m_ownPreviewBuffer;
    /// The members of the thread being read that the pool knows, once its identifiers are read.
    QVarLengthArray<const EmailMessageProjection *, 8> m_members;
    /// A message's preview was read before its snippet, into the preview buffer.
    bool m_previewPending = false;
    bool m_snippetRead = false;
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
int fieldIndex(QByteArrayView key, const std::string_view (&names)[N])
{
    for (std::size_t index = 0; index < N; ++index) {
        // Lengths known at compile time: most names are told apart by their length alone.
        if (std::string_view(key.data(), size_t(key.size())) == names[index])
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

template<typename OptionalText>
bool readOptionalString(StreamReader &reader, OptionalText &out)
{
    QString text;
    if (!reader.readString(text))
        return false;
    out = std::move(text);
    return true;
}

constexpr std::string_view messageFields[] = {"id",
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
    // Identifiers are the record's own: made beside the pool's texts, not pooled.
    case 0: return reader.readTakenString(m.id, &EmailStringPool::made);
    case 1: return readProvider(reader, m.provider);
    case 2: return reader.readPooledString(m.accountId);
    case 3: return reader.readOwnUtf8(m.providerMessageId);
    case 4: return reader.readAnsweredID(m.inReplyToProviderMessageId);
    case 5: return reader.readConversationID(m);
    case 6: return reader.readPooledString(m.sender);
    case 7: return reader.readPooledStringList(m.recipients);
    case 8: return reader.readPooledStringList(m.ccRecipients);
    case 9: return reader.readSubject(m.subject);
    case 10: return reader.readSnippet(m);
    // Stored keys are sorted: most often the preview comes before its snippet.
    case 11: return reader.readPreview(m);
    case 12: return readDate(reader, m.receivedAt);
    case 13: return reader.readBool(m.isUnread);
    case 14: return reader.readBool(m.isFlagged);
    case 15: return reader.readPooledStringList(m.labels);
    case 16: return reader.readBool(m.hasAttachments);
    case 17: return reader.readPooledStringList(m.attachmentHints);
    default: return reader.skipValue();
    }
}

constexpr std::string_view threadFields[] = {
    "id",           "provider",        "accountId",     "providerThreadId", "subject",       "sender",
    "participants", "snippet",         "messageIDs",    "newestMessageAt",  "isUnread",      "isFlagged",
    "labels",       "attachmentCount", "wikiEntryPath", "isInboxThread",    "lastUserAction"};
// Every field but wikiEntryPath (14) and lastUserAction (16).
constexpr quint32 requiredThreadFields = ((1u << 17) - 1) & ~((1u << 14) | (1u << 16));

bool readUserAction(StreamReader &reader, EmailOptionalUserAction &out)
{
    // A nested object: the reader's first-key state belongs to the enclosing one.
    const bool outer = reader.firstKeyState();
    if (!reader.beginObject())
        return false;
    static constexpr std::string_view fields[] = {"kind", "occurredAt"};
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
    // Held until the thread is read whole, when it may turn out to be its conversation
    // identifier's text with a head.
    case 0: return reader.readTakenString(t.id, &EmailStringPool::heldThreadID);
    case 1: return readProvider(reader, t.provider);
    case 2: return reader.readPooledString(t.accountId);
    // Stored keys are sorted: the members are known by now, and hold these texts too.
    case 3: return reader.readMemberText(t.providerThreadId, &EmailMessageProjection::providerThreadId);
    case 4: return reader.readMemberUtf8Text(t.subject, &EmailMessageProjection::subject);
    case 5: return reader.readMemberText(t.sender, &EmailMessageProjection::sender);
    case 6: return reader.readPooledStringList(t.participants);
    case 7: return reader.readThreadSnippet(t.snippet);
    case 8: return reader.readMemberIDs(t.messageIDs);
    case 9: return readDate(reader, t.newestMessageAt);
    case 10: return reader.readBool(t.isUnread);
    case 11: return reader.readBool(t.isFlagged);
    case 12: return reader.readPooledStringList(t.labels);
    case 13: return reader.readInteger(t.attachmentCount);
    case 14: return readOptionalString(reader, t.wikiEntryPath);
    case 15: return reader.readBool(t.isInboxThread);
    case 16: return readUserAction(reader, t.lastUserAction);
    default: return reader.skipValue();
    }
}

template<typename T, std::size_t N, typename ReadField>
std::optional<T> streamed(QByteArrayView bytes, EmailStringPool *pool, const std::string_view (&fields)[N],
                          quint32 required, ReadField readField)
{
    StreamReader reader(bytes, pool);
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

std::optional<EmailMessageProjection> EmailRecordStreamDecoder::streamedMessage(QByteArrayView bytes,
                                                                                EmailStringPool *pool)
{
    return streamed<EmailMessageProjection>(bytes, pool, messageFields, requiredMessageFields, readMessageField);
}

std::optional<EmailThreadProjection> EmailRecordStreamDecoder::streamedThread(QByteArrayView bytes,
                                                                              EmailStringPool *pool)
{
    std::optional<EmailThreadProjection> thread =
        streamed<EmailThreadProjection>(bytes, pool, threadFields, requiredThreadFields, readThreadField);
    if (thread && pool) {
        pool->shareDecoded(*thread);
        // Once its conversation identifier is its member's, whichever order the keys came in.
        pool->placeThreadID(*thread);
    }
    return thread;
}

EmailMessageProjection EmailRecordStreamDecoder::message(QByteArrayView bytes, EmailStringPool *pool)
{
    if (std::optional<EmailMessageProjection> message = streamedMessage(bytes, pool))
        return std::move(*message);
    EmailMessageProjection message = EmailMessageProjection::fromJson(json::parse(bytes.toByteArray()));
    if (pool)
        pool->share(message);
    return message;
}

EmailThreadProjection EmailRecordStreamDecoder::thread(QByteArrayView bytes, EmailStringPool *pool)
{
    if (std::optional<EmailThreadProjection> thread = streamedThread(bytes, pool))
        return std::move(*thread);
    EmailThreadProjection thread = EmailThreadProjection::fromJson(json::parse(bytes.toByteArray()));
    if (pool)
        pool->share(thread);
    return thread;
}

} // namespace halvic
