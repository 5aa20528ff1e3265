/*
 * Reads JSON values from one UTF-8 buffer in two steps: a scan checks the grammar and finds the
 * end of a value, then a conversion works on the checked bytes. A string without escapes is
 * converted in one go or handed out as a view of the document; at the first escape readEscapedText
 * takes over and builds the text piece by piece. The UTF-8 decoding does no checks of its own and
 * depends on the scan having run first. Views into the text buffers last only until the next read
 * that writes to the same buffer.
 */
#include "EmailRecordJsonReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace halvic {

bool EmailRecordJsonReader::readString(QString &out)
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

bool EmailRecordJsonReader::readNumber(double &out)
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
        // An integer beyond 64 bits, such as 9223372036854775808, gives an error here and is read
        // as a double below.
        if (error == std::errc() && end == m_at) {
            out = double(whole);
            return true;
        }
    }
    const auto [end, error] = std::from_chars(start, m_at, out);
    // The whole literal has to be used up. One too large for a double, such as 1e999, is refused.
    return (error == std::errc() && end == m_at && std::isfinite(out)) || fail();
}

bool EmailRecordJsonReader::readInteger(qint64 &out)
{
    const char *start = nullptr;
    bool integral = false;
    // A number such as 1.0 fails the reader for good, not just this call, so it cannot be read
    // again with readNumber.
    if (!scanNumber(start, integral) || !integral)
        return fail();
    long long value = 0;
    const auto [end, error] = std::from_chars(start, m_at, value);
    if (error != std::errc() || end != m_at)
        return fail();
    out = value;
    return true;
}

bool EmailRecordJsonReader::skipValue(int depth)
{
    // Bounds the recursion: values down to depth 64 are accepted, the next level fails. skipSpace
    // also makes sure there is a byte for the switch to look at.
    if (depth > 64 || !skipSpace())
        return fail();
    switch (*m_at) {
    case '"': {
        QString ignored;
        return readString(ignored);
    }
    case '{': {
        ++m_at;
        // The first-key state belongs to the object being read and has to survive a nested one. In
        // {"a":{},"b":1} the inner object ends with it still true; without the restore below, the
        // outer object would expect a key where the comma stands and fail.
        const bool outerFirst = m_first;
        m_first = true;
        QByteArrayView key;
        bool finished = false;
        while (nextKey(key, finished)) {
            if (!skipValue(depth + 1))
                return false;
        }
        m_first = outerFirst;
        // nextKey returns false both at the closing brace and on failure; only the flag tells them
        // apart.
        return finished && !m_failed;
    }
    case '[': return readArray([this, depth] { return skipValue(depth + 1); });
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

bool EmailRecordJsonReader::scanString(const char *&start, bool &plain, bool &ascii)
{
    if (!skipSpace() || !take('"'))
        return false;
    start = m_at;
    return scanStringBody(plain, ascii);
}

bool EmailRecordJsonReader::scanStringBody(bool &plain, bool &ascii)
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

bool EmailRecordJsonReader::readText(QStringView &text)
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
    // Going back works because skipPlainAscii only moves the position and never marks a failure.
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

void EmailRecordJsonReader::skipPlainAscii()
{
    // Eight bytes are tested at once. Subtracting n from a byte smaller than n borrows and sets
    // its high bit. XOR with a wanted character turns that character into 0, the one value below
    // 1: for a quote, 0x22 ^ 0x22 = 0, and 0 - 1 gives 0xFF. A borrow can also mark the byte
    // above, but only when a lower byte really matched, so the yes-or-no answer holds.
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    // Non-zero if any byte of `x` is below `n` (n <= 0x80), given no byte has its high bit.
    const auto anyBelow = [](quint64 x, quint64 n) { return (x - ones * n) & ~x & highs; };
    while (m_end - m_at >= 8) {
        quint64 bytes = 0;
        std::memcpy(&bytes, m_at, 8);
        // Which of the eight bytes stopped it is not known here; the byte loop below finds it, and
        // also handles a tail shorter than eight.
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

bool EmailRecordJsonReader::readUtf8(QByteArrayView &bytes)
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
        // No copy is made, so the view is good only as long as the document's bytes are.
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

qsizetype EmailRecordJsonReader::encodeAt(char *out, QStringView text)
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
        // A pair becomes one value of four bytes: D83D DE00 is U+1F600, written F0 9F 98 80. The
        // last two bytes are formed as in the three-byte case, so both cases share the lines
        // below.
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

QStringView EmailRecordJsonReader::decodeInto(std::vector<char16_t> &buffer, const char *begin, const char *end,
                                              bool ascii)
{
    // Never more units than bytes.
    if (buffer.size() < size_t(end - begin))
        buffer.resize(size_t(end - begin));
    // Taken after the resize, which may move the buffer.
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

qsizetype EmailRecordJsonReader::decodeAt(char16_t *out, const char *begin, const char *end)
{
    char16_t *const first = out;
    const auto *p = reinterpret_cast<const unsigned char *>(begin);
    const auto *last = reinterpret_cast<const unsigned char *>(end);
    // Every sequence was checked by skipUtf8Sequence: no overlong form, surrogate or value
    // beyond U+10FFFF reaches this.
    while (p < last) {
        // The lead byte alone gives the length of the sequence: C3 means two bytes, and C3 A9
        // gives (3 << 6) | 0x29 = 0xE9. A continuation byte cannot stand here, since each step
        // passes a whole checked sequence.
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

bool EmailRecordJsonReader::skipUtf8Sequence()
{
    const auto *p = reinterpret_cast<const unsigned char *>(m_at);
    const auto *end = reinterpret_cast<const unsigned char *>(m_end);
    // Checks the bound before the byte, so a sequence cut off by the end of the input is refused
    // without reading past it.
    const auto continuation = [&](qsizetype at) { return p + at < end && (p[at] & 0xC0) == 0x80; };
    // C0 and C1 are left out as lead bytes: they could only spell ASCII in two bytes.
    if (p[0] >= 0xC2 && p[0] <= 0xDF && continuation(1)) {
        m_at += 2;
        return true;
    }
    if (p[0] >= 0xE0 && p[0] <= 0xEF && continuation(1) && continuation(2)) {
        // E0 with a second byte below A0 would put a value under U+0800 in three bytes; ED with
        // one from A0 up would encode a surrogate, D800 to DFFF.
        if ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] >= 0xA0))
            return false;
        m_at += 3;
        return true;
    }
    if (p[0] >= 0xF0 && p[0] <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
        // F0 with a second byte below 90 would encode a value under U+10000; F4 with one from 90
        // up would go beyond U+10FFFF.
        if ((p[0] == 0xF0 && p[1] < 0x90) || (p[0] == 0xF4 && p[1] >= 0x90))
            return false;
        m_at += 4;
        return true;
    }
    // The position is unchanged and no failure is marked; both callers do that.
    return false;
}

int EmailRecordJsonReader::hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Moves on only after four valid digits, and leaves it to the caller to mark a failure. The digits
// 00e9 build up as 0, 0, 14 and 14 * 16 + 9 = 233.
bool EmailRecordJsonReader::readHex4(char16_t &unit)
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

// Expects the position on the first backslash, with the bytes from start up to there already
// checked. On success the position is past the closing quote.
bool EmailRecordJsonReader::readEscapedText(const char *start, QStringView &text)
{
    // The plain stretch before the first escape, then escapes and plain runs in turn, all
    // into the buffer: the text is then made once, at its size, by whoever keeps it.
    std::vector<char16_t> &buffer = textBuffer();
    size_t length = 0;
    // At least doubles the buffer when it grows, so a text with many escapes does not reallocate
    // at every unit.
    const auto room = [&](size_t more) {
        if (buffer.size() < length + more)
            buffer.resize(std::max(length + more, buffer.size() * 2));
    };
    const auto append = [&](const char *begin, const char *end) {
        room(size_t(end - begin));
        // decodeAt is used rather than decodeInto, so a byte order mark at the start of a text
        // with escapes is kept. The room is made first because that may move the buffer.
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
            // An escaped zero unit is refused along with malformed digits.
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

bool EmailRecordJsonReader::scanNumber(const char *&start, bool &integral)
{
    if (!skipSpace())
        return false;
    start = m_at;
    const auto digit = [&] { return m_at < m_end && *m_at >= '0' && *m_at <= '9'; };
    if (m_at < m_end && *m_at == '-')
        ++m_at;
    if (!digit())
        return fail();
    // A leading zero ends the whole part: of 012 only the 0 is taken, and 12 is left for whatever
    // the caller checks next.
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
    // The position is now one past the literal, the end that the conversions compare against.
    return true;
}

} // namespace halvic
