/*
 * Turns QString and UTF-8 input into unchanging, reference-counted byte blocks, and back. A text
 * takes its block from copyOf or allocate, one allocation each, or from a shelf, which packs many
 * texts into one room and counts their holders on the room's first word. The 4-byte words before
 * the bytes are written here and read by the header's inline code, so both must agree on every
 * bit. fits has to hold before place, and fitsAfter before placeAfter; extendedBack then recovers
 * the longer text from the shorter one's word.
 */
#include "EmailUtf8Text.h"

#include <QtCore/QAnyStringView>
#include <QtCore/QStringDecoder>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvic {

namespace {

/// Whether every unit is ASCII, eight units at a time: a large mailbox's load runs this over
/// every snippet and preview it converts.
bool isAscii(QStringView text)
{
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    qsizetype at = 0;
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    for (; at + 8 <= size; at += 8)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + at)));
    // The units are ORed together, so a single unit of 0x80 or more leaves a bit of 0xFF80 set in
    // its lane. ASCII input leaves all eight lanes zero, which gives a movemask of 0xFFFF.
    const __m128i high = _mm_and_si128(any, _mm_set1_epi16(short(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
        return false;
#endif
    char16_t rest = 0;
    for (; at < size; ++at)
        rest |= units[at];
    return rest < 0x80;
}

/// The shared empty text, laid out as bytes allocated alone are.
struct alignas(8) EmptyText
{
    // Zero makes counter() give null, so retain and release leave this static object alone.
    std::atomic<qint32> word{0};
    quint32 size = 0;
    char bytes[1] = {};
};
constinit EmptyText emptyText;

} // namespace

EmailTextBytes EmailTextBytes::copyOf(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return empty();
    char *at = nullptr;
    EmailTextBytes copy = allocate(bytes.size(), at);
    std::memcpy(at, bytes.data(), size_t(bytes.size()));
    return copy;
}

EmailTextBytes EmailTextBytes::allocate(qsizetype size, char *&bytes)
{
    static_assert(offsetof(EmptyText, bytes) == ownHead);
    static_assert(sizeof(Word) == placedHead && Word::is_always_lock_free);
    if (size < 0 || size > qsizetype(std::numeric_limits<qint32>::max()) - ownHead)
        throw std::length_error("text too long");
    // operator new aligns for any word, so the words of texts placed within stay aligned too.
    char *const memory = static_cast<char *>(::operator new(size_t(ownHead + size)));
    // The count starts at 1 for the object returned below, whose private constructor does not
    // count.
    Word *const word = new (memory) Word(1);
    const auto size32 = quint32(size);
    std::memcpy(memory + sizeof(Word), &size32, sizeof(size32));
    bytes = memory + ownHead;
    return EmailTextBytes(word);
}

EmailTextBytes EmailTextBytes::empty() noexcept
{
    return EmailTextBytes(&emptyText.word);
}

void EmailTextBytes::destroy(Word *count) noexcept
{
    // The count is the first word of its allocation, even when the last holder was a placed text,
    // so this is the pointer operator new gave.
    count->~Word();
    ::operator delete(static_cast<void *>(count));
}

EmailUtf8Text::EmailUtf8Text(const QString &text)
{
    // Empty and null strings both leave m_bytes null, which is what isEmpty() tests.
    if (text.isEmpty())
        return;
    char *out = nullptr;
    if (isAscii(text)) {
        m_bytes = EmailTextBytes::allocate(text.size(), out);
        const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
        for (qsizetype at = 0; at < text.size(); ++at)
            out[at] = char(units[at]);
    } else if (text.isValidUtf16()) {
        m_bytes = EmailTextBytes::copyOf(text.toUtf8());
    } else {
        const qsizetype bytes = text.size() * qsizetype(sizeof(char16_t));
        m_bytes = EmailTextBytes::allocate(1 + bytes, out);
        out[0] = utf16Mark;
        std::memcpy(out + 1, text.constData(), size_t(bytes));
    }
}

EmailUtf8Text EmailUtf8Text::fromUtf8(QByteArrayView utf8)
{
    EmailUtf8Text text;
    // copyOf would give the shared empty text, which is not null, and isEmpty() would then be
    // false.
    if (!utf8.isEmpty())
        text.m_bytes = EmailTextBytes::copyOf(utf8);
    return text;
}

const char *EmailUtf8Text::emptyData() noexcept
{
    return emptyText.bytes;
}

QString EmailUtf8Text::toString() const
{
    if (m_bytes.isNull())
        return QString();
    const QByteArrayView bytes = m_bytes.view();
    if (!isUtf8()) {
        QString text((bytes.size() - 1) / qsizetype(sizeof(char16_t)), Qt::Uninitialized);
        // The units start one byte past the mark, so they may be unaligned and are copied rather
        // than read in place as char16_t.
        std::memcpy(text.data(), bytes.data() + 1, size_t(text.size()) * sizeof(char16_t));
        return text;
    }
    // QString::fromUtf8 drops a leading byte order mark, which is part of this text.
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

bool EmailUtf8Text::equals(QStringView text) const
{
    const QByteArrayView bytes = m_bytes.view();
    if (isUtf8())
        return QAnyStringView::equal(QUtf8StringView(bytes), text);
    const qsizetype units = text.size() * qsizetype(sizeof(char16_t));
    return bytes.size() == 1 + units && std::memcmp(bytes.data() + 1, text.utf16(), size_t(units)) == 0;
}

// The capacity is capped at 4 * 32767 - 8 = 131060 bytes, so the distance from a word back to the
// allocation's start fits the 15 offset bits.
EmailUtf8TextShelf::EmailUtf8TextShelf(qsizetype capacity)
    : m_capacity(std::min(capacity, largestCapacity))
{
    char *bytes = nullptr;
    m_room = EmailTextBytes::allocate(m_capacity, bytes);
}

bool EmailUtf8TextShelf::fits(qsizetype size) const noexcept
{
    return !m_room.isNull() && size <= largestPlaced && m_used + EmailTextBytes::placedHead + size <= m_capacity;
}

char *EmailUtf8TextShelf::placeWord(qsizetype size)
{
    using Word = EmailTextBytes::Word;
    // The room is not shared with any reader until its texts are: writing it is this shelf's.
    char *const head = const_cast<char *>(m_room.data()) + m_used;
    // Measured from the allocation's start, so the first text has (8 + 0) / 4 = 2 and never 0,
    // which would mark it as an ending text. After a 5-byte text m_used becomes 9, then 12 once
    // rounded, and the next word has 20 / 4 = 5.
    const auto wordsBack = qint32((EmailTextBytes::ownHead + m_used) / qsizetype(sizeof(Word)));
    new (head) Word(EmailTextBytes::placedFlag | (wordsBack << EmailTextBytes::offsetShift) | qint32(size));
    // The next word starts aligned.
    m_used += EmailTextBytes::placedHead + size;
    m_used = (m_used + qsizetype(sizeof(Word)) - 1) & ~(qsizetype(sizeof(Word)) - 1);
    return head + EmailTextBytes::placedHead;
}

EmailUtf8Text EmailUtf8TextShelf::place(QByteArrayView utf8)
{
    using Word = EmailTextBytes::Word;
    Q_ASSERT(!utf8.isEmpty() && fits(utf8.size()));
    char *const bytes = placeWord(utf8.size());
    std::memcpy(bytes, utf8.data(), size_t(utf8.size()));
    // The text holds the room as a copy would.
    EmailTextBytes::retain(m_room.m_word);
    EmailUtf8Text text;
    text.m_bytes = EmailTextBytes(reinterpret_cast<Word *>(bytes - EmailTextBytes::placedHead));
    return text;
}

bool EmailUtf8TextShelf::fitsAfter(qsizetype headSize, qsizetype size) const noexcept
{
    // A head of 4 bytes and a text of 10 need two words and 14 bytes, 22 in all; fits adds one
    // word itself, so it is asked for 18.
    return fits(headSize + size + EmailTextBytes::placedHead);
}

EmailUtf8Text EmailUtf8TextShelf::placeAfter(QByteArrayView head, QByteArrayView utf8)
{
    using Word = EmailTextBytes::Word;
    Q_ASSERT(!head.isEmpty() && !utf8.isEmpty() && fitsAfter(head.size(), utf8.size()));
    // The text's word says no allocation, and the whole is placed right after it as any text.
    Word *const word =
        new (const_cast<char *>(m_room.data()) + m_used) Word(EmailTextBytes::placedFlag | qint32(utf8.size()));
    // Moves past the first word before placeWord measures its offset; the step is one whole word,
    // so the second word stays aligned.
    m_used += EmailTextBytes::placedHead;
    char *const bytes = placeWord(head.size() + utf8.size());
    std::memcpy(bytes, head.data(), size_t(head.size()));
    std::memcpy(bytes + head.size(), utf8.data(), size_t(utf8.size()));
    EmailTextBytes::retain(m_room.m_word);
    EmailUtf8Text text;
    text.m_bytes = EmailTextBytes(word);
    return text;
}

EmailUtf8Text EmailUtf8TextShelf::extendedBack(const EmailUtf8Text &text, QByteArrayView head)
{
    using Word = EmailTextBytes::Word;
    EmailUtf8Text whole;
    if (head.isEmpty() || text.m_bytes.isNull())
        return whole;
    Word *const word = text.m_bytes.m_word;
    const qint32 value = EmailTextBytes::load(word);
    // Only placeAfter writes a word with the placed flag and a zero offset. After a word of
    // another form there need not be a second word, so the next one is not read.
    if (!EmailTextBytes::ending(value))
        return whole;
    Word *const wholeWord = word + 1;
    const qint32 wholeValue = EmailTextBytes::load(wholeWord);
    const char *const bytes = reinterpret_cast<const char *>(wholeWord) + EmailTextBytes::placedHead;
    if ((wholeValue & EmailTextBytes::sizeMask) - (value & EmailTextBytes::sizeMask) != head.size()
        || QByteArrayView(bytes, head.size()) != head) {
        return whole;
    }
    // Counted on the room, so the whole stays valid after the shorter text is gone.
    EmailTextBytes::retain(wholeWord);
    whole.m_bytes = EmailTextBytes(wholeWord);
    return whole;
}

} // namespace halvic
