#pragma once

#include "EmailStringPool.h"

#include <QtCore/QByteArrayView>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstring>
#include <vector>

namespace halvic {

/// A strict pull reader over one JSON document in UTF-8, the stored records' own reading. Every
/// read returns false, for good, at the first thing it is not certain the tree parser reads the
/// same way. With a pool, texts are read into the pool's reused buffers.
class EmailRecordJsonReader
{
public:
    EmailRecordJsonReader(QByteArrayView bytes, EmailStringPool *pool)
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

    bool readString(QString &out);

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

    bool readNumber(double &out);
    /// Only a plain integer literal within 64 bits; "1.0" or "1e2" are left to the tree.
    bool readInteger(qint64 &out);

    bool readStringList(QStringList &out)
    {
        return readList(
            out, [this](QString &text) { return readString(text); }, true);
    }

    /// Skips any value, checking it as strictly as the reads above.
    bool skipValue(int depth = 0);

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

protected:
    /// An array whose opening bracket is next, each element read by `readElement`.
    template<typename ReadElement>
    bool readArray(ReadElement readElement)
    {
        if (!skipSpace() || !take('['))
            return false;
        if (!skipSpace())
            return false;
        if (*m_at == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            if (!readElement() || !skipSpace())
                return false;
            if (*m_at == ']') {
                ++m_at;
                return true;
            }
            if (!take(','))
                return false;
        }
    }

    /// A list of texts each read by `readText`. `squeeze` for a list that is kept, not for a
    /// scratch list that is read again and again.
    template<typename ReadText>
    bool readList(QStringList &out, ReadText readText, bool squeeze)
    {
        out.clear();
        const bool read = readArray([&] {
            QString text;
            if (!readText(text))
                return false;
            out.append(std::move(text));
            return true;
        });
        // A list grown one element at a time keeps room for more; loaded records never grow,
        // and a large mailbox holds hundreds of thousands of these lists.
        if (read && squeeze)
            out.squeeze();
        return read;
    }

    /// The text of the string that is next, in the reader's buffer (valid until the next text is
    /// read into it).
    bool readText(QStringView &text);
    /// The UTF-8 form of the string that is next, as readText reads it: over the document itself
    /// when it holds no escape (no UTF-16 on the way), else in the UTF-8 buffer.
    bool readUtf8(QByteArrayView &bytes);

    std::vector<char16_t> &textBuffer() { return m_pool ? m_pool->buffer() : m_ownBuffer; }
    std::vector<char> &utf8Buffer() { return m_pool ? m_pool->utf8Buffer() : m_ownUtf8Buffer; }
    std::vector<char> &previewBuffer() { return m_pool ? m_pool->previewBuffer() : m_ownPreviewBuffer; }

    /// Empty, but not null, as the conversions give it.
    static QString emptyText() { return QString::fromUtf8("", 0); }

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

    const char *m_at;
    const char *m_end;
    EmailStringPool *m_pool;

private:
    /// Up to the closing quote of a string whose opening quote is next, checking it as strictly
    /// as ever; `plain` is false at the first escape (where it stops), `ascii` whether all it
    /// passed was ASCII. On success the reader stands on the closing quote (or the escape).
    bool scanString(const char *&start, bool &plain, bool &ascii);
    /// scanString past the opening quote, from where the reader stands.
    bool scanStringBody(bool &plain, bool &ascii);
    /// Past the longest run of bytes that stand for themselves in a text (printable ASCII but
    /// the quote and the backslash), eight at a time while it can.
    void skipPlainAscii();
    /// One well-formed UTF-8 sequence of two to four bytes: no overlong form, no surrogate, no
    /// value above U+10FFFF.
    bool skipUtf8Sequence();
    bool readHex4(char16_t &unit);
    bool readEscapedText(const char *start, QStringView &text);
    /// The strict JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool scanNumber(const char *&start, bool &integral);

    /// Writes the UTF-8 form of `text` (its surrogates paired, as readEscapedText leaves them) at
    /// `out` (room for three bytes a unit), returning the bytes written.
    static qsizetype encodeAt(char *out, QStringView text);
    /// The UTF-16 form of the checked UTF-8 text [begin, end), in `buffer`.
    static QStringView decodeInto(std::vector<char16_t> &buffer, const char *begin, const char *end, bool ascii);
    /// Writes the UTF-16 form of the checked UTF-8 text [begin, end) at `out` (room for one unit
    /// per byte), returning the units written.
    static qsizetype decodeAt(char16_t *out, const char *begin, const char *end);
    static int hexValue(char c);

    /// The text buffers of a reader without a pool.
    std::vector<char16_t> m_ownBuffer;
    std::vector<char> m_ownUtf8Buffer;
    std::vector<char> m_ownPreviewBuffer;
    bool m_first = true;
    bool m_failed = false;
};

} // namespace halvic
