#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QString>
#include <QtCore/QStringBuilder>

#include <atomic>
#include <cstring>
#include <optional>
#include <utility>

namespace halvic {

/// The bytes of a text, never changed once made, held by one pointer: a mailbox holds texts by
/// the hundred thousand, and a QByteArray's three words and 16-byte header are more than many
/// of them. Copies share the bytes (one atomic increment) and the last one frees them, on
/// whichever thread; the bytes are only read, so texts are read on several threads at once.
///
/// The pointer is to a 4-byte word the bytes follow, in one of three forms:
/// - bytes allocated alone: the word counts the holders and the next four bytes hold the size;
/// - the shared empty text, allocated alone but never counted nor freed (a count of zero);
/// - bytes placed among others in one allocation (EmailUtf8TextShelf): the word (negative) holds
///   where that allocation starts and the size, and the bytes follow it at once, so a text
///   placed costs four bytes beside its own. Holders are counted on the allocation;
/// - a placed text that ends the placed text whose word follows its own (a word that says no
///   allocation): its bytes are that text's last ones, and its holders count on that text's
///   allocation. A reply's "Re: " subject so costs only the word of the subject it answers.
class EmailTextBytes
{
public:
    constexpr EmailTextBytes() noexcept = default;
    EmailTextBytes(const EmailTextBytes &other) noexcept
        : m_word(other.m_word)
    {
        retain(m_word);
    }
    EmailTextBytes(EmailTextBytes &&other) noexcept
        : m_word(std::exchange(other.m_word, nullptr))
    {
    }
    EmailTextBytes &operator=(const EmailTextBytes &other) noexcept
    {
        // Counted before the old bytes are let go: assigning a text to itself keeps it.
        retain(other.m_word);
        release(std::exchange(m_word, other.m_word));
        return *this;
    }
    EmailTextBytes &operator=(EmailTextBytes &&other) noexcept
    {
        if (this != &other)
            release(std::exchange(m_word, std::exchange(other.m_word, nullptr)));
        return *this;
    }
    ~EmailTextBytes() { release(m_word); }

    /// A copy of `bytes`, allocated alone; the shared empty text when there are none.
    static EmailTextBytes copyOf(QByteArrayView bytes);
    /// Room for `size` bytes allocated alone, which the caller writes at `bytes` before the
    /// text is copied or handed to another thread.
    static EmailTextBytes allocate(qsizetype size, char *&bytes);
    /// The shared empty text: not null.
    static EmailTextBytes empty() noexcept;

    bool isNull() const noexcept { return !m_word; }
    /// The bytes; not for a null text.
    const char *data() const noexcept
    {
        const qint32 word = load(m_word);
        if (ending(word)) [[unlikely]] {
            // Where the text after this word ends, less this text's size.
            const qint32 whole = load(m_word + 1);
            return reinterpret_cast<const char *>(m_word + 1) + placedHead + (whole & sizeMask) - (word & sizeMask);
        }
        return reinterpret_cast<const char *>(m_word) + (placed(word) ? placedHead : ownHead);
    }
    /// The count of bytes; not for a null text.
    qsizetype size() const noexcept
    {
        const qint32 word = load(m_word);
        if (placed(word))
            return word & sizeMask;
        quint32 size;
        std::memcpy(&size, reinterpret_cast<const char *>(m_word) + sizeof(Word), sizeof(size));
        return qsizetype(size);
    }
    QByteArrayView view() const noexcept { return isNull() ? QByteArrayView() : QByteArrayView(data(), size()); }
    /// Where the bytes and what leads them start, known without reading them (for prefetching).
    const void *address() const noexcept { return m_word; }
    /// Whether both hold the very same bytes (or are both null).
    bool isSharedWith(const EmailTextBytes &other) const noexcept { return m_word == other.m_word; }

    friend bool operator==(const EmailTextBytes &a, const EmailTextBytes &b) noexcept
    {
        return a.m_word == b.m_word || a.view() == b.view();
    }

private:
    friend class EmailUtf8TextShelf;
    using Word = std::atomic<qint32>;

    /// Bytes before the text's own: the word, then (allocated alone) its size.
    static constexpr qsizetype ownHead = 8;
    static constexpr qsizetype placedHead = 4;
    static constexpr qint32 placedFlag = qint32(0x80000000u);
    /// A placed text's size and where its allocation starts (in words before it).
    static constexpr qint32 sizeMask = 0xFFFF;
    static constexpr int offsetShift = 16;
    static constexpr qint32 offsetMask = 0x7FFF;

    explicit EmailTextBytes(Word *word) noexcept
        : m_word(word)
    {
    }

    static qint32 load(const Word *word) noexcept { return word->load(std::memory_order_relaxed); }
    static bool placed(qint32 word) noexcept { return word < 0; }
    /// Whether a placed text ends the one whose word follows: its word says no allocation, as
    /// that of a text placed on its own always does (the allocation's head stands before it).
    static bool ending(qint32 word) noexcept { return placed(word) && (word & (offsetMask << offsetShift)) == 0; }
    /// The word that counts the holders of `word`'s bytes; null for the shared empty text.
    static Word *counter(Word *word) noexcept
    {
        qint32 value = load(word);
        if (!placed(value))
            return value == 0 ? nullptr : word;
        if (ending(value))
            value = load(++word);
        const qsizetype offset = qsizetype((value >> offsetShift) & offsetMask) * qsizetype(sizeof(Word));
        return reinterpret_cast<Word *>(reinterpret_cast<char *>(word) - offset);
    }
    static void retain(Word *word) noexcept
    {
        if (!word)
            return;
        if (Word *count = counter(word))
            count->fetch_add(1, std::memory_order_relaxed);
    }
    static void release(Word *word) noexcept
    {
        if (!word)
            return;
        Word *count = counter(word);
        // The last holder frees, having seen every other holder's reads end (acquire).
        if (count && count->fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy(count);
    }
    static void destroy(Word *count) noexcept;

    Word *m_word = nullptr;
};

/// A text that is always present (empty at the least), held as UTF-8 in the room of one
/// pointer: half the bytes of UTF-16 for the mostly ASCII text of mail, for fields kept by the
/// hundred thousand. Copies share one buffer, as QStrings do, and so may an equal UTF-8 text
/// held elsewhere (EmailCompactText::toUtf8Text, EmailUtf8TextShelf). A text UTF-8 cannot carry
/// (one with a lone surrogate) is kept as its UTF-16 units behind a byte no UTF-8 text holds,
/// so every text keeps its value, and equal texts are equal bytes. Readers convert with
/// `toString()` where they need a QString.
class EmailUtf8Text
{
public:
    EmailUtf8Text() = default;
    EmailUtf8Text(const QString &text);
    template<typename A, typename B>
    EmailUtf8Text(const QStringBuilder<A, B> &text)
        : EmailUtf8Text(QString(text))
    {
    }

    /// A copy of well-formed UTF-8 (the caller has checked it).
    static EmailUtf8Text fromUtf8(QByteArrayView utf8);

    bool isEmpty() const noexcept { return m_bytes.isNull(); }
    QString toString() const;
    /// Whether the text is held as UTF-8: all but one UTF-8 cannot carry.
    bool isUtf8() const noexcept { return m_bytes.isNull() || *m_bytes.data() != utf16Mark; }
    /// The text's UTF-8 bytes; none for a text UTF-8 cannot carry.
    std::optional<QByteArrayView> utf8() const noexcept
    {
        return isUtf8() ? std::optional<QByteArrayView>(m_bytes.view()) : std::nullopt;
    }
    /// The bytes held, whichever way (for prefetching and for telling shared buffers apart).
    const char *rawData() const noexcept { return m_bytes.isNull() ? emptyData() : m_bytes.data(); }
    qsizetype rawSize() const noexcept { return m_bytes.isNull() ? 0 : m_bytes.size(); }

    /// Whether `text` is this text.
    bool equals(QStringView text) const;
    friend bool operator==(const EmailUtf8Text &a, const EmailUtf8Text &b) noexcept { return a.m_bytes == b.m_bytes; }
    friend bool operator==(const EmailUtf8Text &a, QByteArrayView utf8) noexcept
    {
        return a.isUtf8() && a.m_bytes.view() == utf8;
    }

private:
    friend class EmailCompactText;
    friend class EmailUtf8TextShelf;

    /// Leads the units of a text held as UTF-16: never a byte of UTF-8.
    static constexpr char utf16Mark = char(0xFF);
    static const char *emptyData() noexcept;

    /// Null when empty: no text held here has no bytes.
    EmailTextBytes m_bytes;
};

static_assert(sizeof(EmailUtf8Text) == sizeof(void *));

/// Room for short UTF-8 texts placed one after the other in one allocation, for a load that
/// makes hundreds of thousands of texts it never changes: each costs four bytes beside its own
/// instead of an allocation's header, the allocator's rounding and bookkeeping. The allocation
/// is freed with the last text placed in it (or with the shelf, when none is held). Used by one
/// thread at a time; the texts it makes are like any other.
class EmailUtf8TextShelf
{
public:
    /// The largest room a shelf has, and the largest text it places.
    static constexpr qsizetype largestCapacity =
        qsizetype(sizeof(EmailTextBytes::Word)) * EmailTextBytes::offsetMask - EmailTextBytes::ownHead;
    static constexpr qsizetype largestPlaced = EmailTextBytes::sizeMask;

    EmailUtf8TextShelf() = default;
    /// A shelf with room for `capacity` bytes (texts and their words).
    explicit EmailUtf8TextShelf(qsizetype capacity);
    // Two shelves over one room would place texts over each other.
    EmailUtf8TextShelf(const EmailUtf8TextShelf &) = delete;
    EmailUtf8TextShelf &operator=(const EmailUtf8TextShelf &) = delete;
    EmailUtf8TextShelf(EmailUtf8TextShelf &&) noexcept = default;
    EmailUtf8TextShelf &operator=(EmailUtf8TextShelf &&) noexcept = default;

    /// Whether a text of `size` bytes fits in the room left.
    bool fits(qsizetype size) const noexcept;
    /// `utf8` (well-formed UTF-8, not empty, fitting) placed here.
    EmailUtf8Text place(QByteArrayView utf8);
    /// Whether a text of `size` bytes fits placed after a head of `headSize` (placeAfter).
    bool fitsAfter(qsizetype headSize, qsizetype size) const noexcept;
    /// `utf8` placed here right after a copy of `head` (neither empty, both fitting), for a
    /// text that a longer one may later end with (extendedBack): the longer one then costs
    /// nothing more than a word.
    EmailUtf8Text placeAfter(QByteArrayView head, QByteArrayView utf8);
    /// `head` followed by `text`, over `text`'s bytes, when `text` was placed after that very
    /// head (placeAfter); empty otherwise. Reads nothing but `text`'s own words and bytes.
    static EmailUtf8Text extendedBack(const EmailUtf8Text &text, QByteArrayView head);

private:
    /// Writes the word of a text of `size` bytes at the room left, and gives where its bytes go.
    char *placeWord(qsizetype size);

    /// Holds the allocation (counted once) while texts are placed in it, even when none of
    /// them is held meanwhile.
    EmailTextBytes m_room;
    qsizetype m_used = 0;
    qsizetype m_capacity = 0;
};

} // namespace halvic
