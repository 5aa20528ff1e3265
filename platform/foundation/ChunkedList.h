#pragma once

#include <QtCore/QList>
#include <QtCore/QSharedData>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <utility>

namespace halvic {

/// A list of records held in chunks of `chunkSize`, each shared between copies on its own. A
/// copy of the list shares the table of chunks; a write copies that table (a pointer per chunk)
/// and the one chunk it writes into, never the whole list. A list of a whole mailbox is held by
/// the store, the screen and what the screen derived from it at once, and the first change
/// after a load would otherwise copy every record of it.
///
/// A list made from a QList takes that list's buffer as its chunks without copying a record;
/// when someone else still holds the QList, a chunk is copied before its first write.
///
/// Element addresses are stable while a chunk is shared or unchanged, as with QList: a non-const
/// begin() or operator[] gives the list chunks of its own, and only then do its addresses move.
template<typename T>
class ChunkedList
{
    struct Chunk : QSharedData
    {
        /// Owns the chunk's records. A chunk cut from an adopted list shares that list's buffer
        /// with the other chunks cut from it, each using its own range.
        QList<T> storage;
        /// Whether the range may be written in place once the chunk is not shared: false when
        /// the buffer was adopted from a QList someone else still held.
        bool writable = true;
    };

    struct Entry
    {
        QExplicitlySharedDataPointer<Chunk> chunk;
        T *begin = nullptr;
    };

    /// Walks the records a chunk at a time: stepping costs a compare, not a look-up in the table
    /// of chunks, so a loop over the list runs as one over a QList does.
    template<bool Const>
    class Iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = qsizetype;
        using reference = std::conditional_t<Const, const T &, T &>;
        using pointer = std::conditional_t<Const, const T *, T *>;

        Iterator() = default;
        Iterator(const Entry *table, qsizetype chunks, qsizetype index)
            : m_table(table)
            , m_chunks(chunks)
            , m_index(index)
        {
            seek();
        }
        // A mutable iterator is a const one as well.
        template<bool Other, typename = std::enable_if_t<Const && !Other>>
        Iterator(const Iterator<Other> &other) // NOLINT(google-explicit-constructor)
            : m_table(other.m_table)
            , m_chunks(other.m_chunks)
            , m_index(other.m_index)
            , m_record(other.m_record)
            , m_chunkEnd(other.m_chunkEnd)
        {
        }

        reference operator*() const { return *m_record; }
        pointer operator->() const { return m_record; }
        reference operator[](difference_type n) const { return *(*this + n); }

        Iterator &operator++()
        {
            ++m_index;
            if (++m_record == m_chunkEnd)
                seek();
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        Iterator &operator--()
        {
            --m_index;
            seek();
            return *this;
        }
        Iterator operator--(int)
        {
            Iterator before = *this;
            --*this;
            return before;
        }
        Iterator &operator+=(difference_type n)
        {
            m_index += n;
            seek();
            return *this;
        }
        Iterator &operator-=(difference_type n)
        {
            m_index -= n;
            seek();
            return *this;
        }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator &a, const Iterator &b) { return a.m_index - b.m_index; }
        friend bool operator==(const Iterator &a, const Iterator &b) { return a.m_index == b.m_index; }
        friend auto operator<=>(const Iterator &a, const Iterator &b) { return a.m_index <=> b.m_index; }

    private:
        template<bool>
        friend class Iterator;

        /// Points at the record of `m_index`, when there is one; past the end nothing is read.
        void seek()
        {
            const qsizetype c = m_index >> chunkShift;
            if (m_index < 0 || c >= m_chunks) {
                m_record = m_chunkEnd = nullptr;
                return;
            }
            m_record = m_table[c].begin + (m_index & chunkMask);
            m_chunkEnd = m_table[c].begin + chunkSize;
        }

        const Entry *m_table = nullptr;
        qsizetype m_chunks = 0;
        qsizetype m_index = 0;
        T *m_record = nullptr;
        T *m_chunkEnd = nullptr;
    };

public:
    static constexpr int chunkShift = 8;
    static constexpr qsizetype chunkSize = qsizetype(1) << chunkShift;

    using value_type = T;
    using size_type = qsizetype;
    using difference_type = qsizetype;
    using reference = T &;
    using const_reference = const T &;
    using pointer = T *;
    using const_pointer = const T *;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    ChunkedList() = default;
    // Implicit, as taking a QList's buffer copies no record.
    ChunkedList(QList<T> list) // NOLINT(google-explicit-constructor)
    {
        adopt(std::move(list));
    }
    ChunkedList(std::initializer_list<T> records)
    {
        reserve(qsizetype(records.size()));
        for (const T &record : records)
            append(record);
    }
    template<typename InputIterator,
             typename = std::enable_if_t<std::is_convertible_v<
                 typename std::iterator_traits<InputIterator>::iterator_category, std::input_iterator_tag>>>
    ChunkedList(InputIterator first, InputIterator last)
    {
        for (; first != last; ++first)
            append(*first);
    }

    qsizetype size() const { return m_size; }
    qsizetype count() const { return m_size; }
    qsizetype length() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    bool empty() const { return m_size == 0; }

    const T &at(qsizetype i) const
    {
        Q_ASSERT_X(i >= 0 && i < m_size, "ChunkedList::at", "index out of range");
        return m_table.constData()[i >> chunkShift].begin[i & chunkMask];
    }
    const T &operator[](qsizetype i) const { return at(i); }
    /// Copies the table and the record's chunk first when they are shared.
    T &operator[](qsizetype i)
    {
        Q_ASSERT_X(i >= 0 && i < m_size, "ChunkedList::operator[]", "index out of range");
        Entry &entry = m_table[i >> chunkShift];
        ownChunk(entry, i >> chunkShift);
        return entry.begin[i & chunkMask];
    }
    T value(qsizetype i) const { return i >= 0 && i < m_size ? at(i) : T(); }

    const T &constFirst() const { return at(0); }
    const T &constLast() const { return at(m_size - 1); }
    const T &first() const { return at(0); }
    const T &last() const { return at(m_size - 1); }
    T &first() { return (*this)[0]; }
    T &last() { return (*this)[m_size - 1]; }
    const T &front() const { return first(); }
    const T &back() const { return last(); }

    const_iterator begin() const { return const_iterator(m_table.constData(), m_table.size(), 0); }
    const_iterator end() const { return const_iterator(m_table.constData(), m_table.size(), m_size); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_iterator constBegin() const { return begin(); }
    const_iterator constEnd() const { return end(); }
    /// Gives the list chunks of its own first, as QList::begin detaches.
    iterator begin()
    {
        ownAll();
        return iterator(m_table.constData(), m_table.size(), 0);
    }
    iterator end()
    {
        ownAll();
        return iterator(m_table.constData(), m_table.size(), m_size);
    }

    void reserve(qsizetype records)
    {
        m_table.reserve((records + chunkSize - 1) >> chunkShift);
        m_reserved = std::max(m_reserved, records);
    }
    void clear() { *this = ChunkedList(); }

    void append(T record)
    {
        const qsizetype used = m_size & chunkMask;
        if (used == 0) {
            // Room for what was reserved, else grown as a QList grows: a short list does not
            // hold room for a whole chunk.
            QExplicitlySharedDataPointer<Chunk> chunk(new Chunk);
            if (const qsizetype room = std::min(chunkSize, m_reserved - m_size); room > 1)
                chunk->storage.reserve(room);
            chunk->storage.append(std::move(record));
            T *const begin = chunkBegin(*chunk);
            m_table.append(Entry{std::move(chunk), begin});
        } else {
            Entry &entry = m_table.last();
            Chunk *chunk = entry.chunk.data();
            const bool ownsTail = chunk->ref.loadRelaxed() == 1 && chunk->writable && chunk->storage.isDetached()
                && chunk->storage.constData() == entry.begin && chunk->storage.size() == used;
            if (!ownsTail)
                copyChunk(entry, used, used + 1);
            entry.chunk->storage.append(std::move(record));
            entry.begin = chunkBegin(*entry.chunk);
        }
        ++m_size;
    }
    void append(const ChunkedList &other)
    {
        reserve(m_size + other.size());
        for (const T &record : other)
            append(record);
    }
    void push_back(T record) { append(std::move(record)); }
    template<typename... Args>
    T &emplace_back(Args &&...args)
    {
        append(T(std::forward<Args>(args)...));
        return last();
    }
    ChunkedList &operator<<(T record)
    {
        append(std::move(record));
        return *this;
    }
    ChunkedList &operator+=(const ChunkedList &other)
    {
        append(other);
        return *this;
    }

    /// The first `n` records, sharing their chunks with this list.
    ChunkedList first(qsizetype n) const
    {
        Q_ASSERT_X(n >= 0 && n <= m_size, "ChunkedList::first", "count out of range");
        ChunkedList head;
        head.m_table = m_table.first((n + chunkSize - 1) >> chunkShift);
        head.m_size = n;
        return head;
    }

    void removeAt(qsizetype i)
    {
        Q_ASSERT_X(i >= 0 && i < m_size, "ChunkedList::removeAt", "index out of range");
        qsizetype position = 0;
        removeIf([&](const T &) { return position++ == i; });
    }

    /// Keeps the records `predicate` refuses, in their order; how many it removed.
    template<typename Predicate>
    qsizetype removeIf(Predicate predicate)
    {
        ChunkedList kept;
        kept.reserve(m_size);
        for (const T &record : std::as_const(*this)) {
            if (!predicate(record))
                kept.append(record);
        }
        const qsizetype removed = m_size - kept.m_size;
        if (removed > 0)
            *this = std::move(kept);
        return removed;
    }

    bool contains(const T &record) const { return std::find(begin(), end(), record) != end(); }
    qsizetype indexOf(const T &record) const
    {
        const auto found = std::find(begin(), end(), record);
        return found == end() ? -1 : found - begin();
    }

    /// The records as one QList (a copy of each).
    QList<T> toList() const
    {
        QList<T> list;
        list.reserve(m_size);
        for (const Entry &entry : m_table)
            list.append(QList<T>(entry.begin, entry.begin + chunkCount(entry)));
        return list;
    }

    /// Sorts as std::sort over a QList of the same records does. The records are moved into one
    /// buffer, sorted there and the buffer taken as the chunks: a sort through the list's own
    /// iterators crosses chunks on nearly every step.
    template<typename Compare>
    void sort(Compare compare)
    {
        QList<T> all = takeAll();
        std::sort(all.begin(), all.end(), compare);
        *this = ChunkedList(std::move(all));
    }
    /// As sort(), keeping equal records in their order (std::stable_sort).
    template<typename Compare>
    void stableSort(Compare compare)
    {
        QList<T> all = takeAll();
        std::stable_sort(all.begin(), all.end(), compare);
        *this = ChunkedList(std::move(all));
    }

    /// Whether `other` is this very list, or a copy of it neither has written since: what a
    /// comparison of QList::constData() tells. Two empty lists are the same.
    bool isSharedWith(const ChunkedList &other) const
    {
        return m_size == other.m_size && (m_size == 0 || m_table.constData() == other.m_table.constData());
    }

    bool operator==(const ChunkedList &other) const
    {
        if (m_size != other.m_size)
            return false;
        for (qsizetype c = 0; c < m_table.size(); ++c) {
            const Entry &a = m_table.at(c);
            const Entry &b = other.m_table.at(c);
            // A shared chunk is equal to itself without reading it.
            if (a.begin != b.begin && !std::equal(a.begin, a.begin + chunkCount(a), b.begin))
                return false;
        }
        return true;
    }

private:
    static constexpr qsizetype chunkMask = chunkSize - 1;

    static T *chunkBegin(const Chunk &chunk) { return const_cast<T *>(chunk.storage.constData()); }

    qsizetype chunkCount(const Entry &entry) const
    {
        const qsizetype c = &entry - m_table.constData();
        return std::min(chunkSize, m_size - (c << chunkShift));
    }

    /// The records as one list, leaving this one empty: moved out of the chunks that are the
    /// list's own, copied out of the others.
    QList<T> takeAll()
    {
        QList<T> all;
        all.reserve(m_size);
        // A copy of the list shares the table itself, each chunk counted once for both.
        const bool ownsTable = m_table.isDetached();
        for (const Entry &entry : std::as_const(m_table)) {
            const qsizetype count = chunkCount(entry);
            if (ownsTable && entry.chunk->ref.loadRelaxed() == 1 && entry.chunk->writable) {
                for (T *record = entry.begin; record != entry.begin + count; ++record)
                    all.append(std::move(*record));
            } else {
                all.append(QList<T>(entry.begin, entry.begin + count));
            }
        }
        *this = ChunkedList();
        return all;
    }

    void adopt(QList<T> list)
    {
        const qsizetype size = list.size();
        if (size == 0)
            return;
        // Nobody else holds the buffer once this one is let go: its records may be written in place.
        const bool writable = list.isDetached();
        T *const records = const_cast<T *>(list.constData());
        m_table.reserve((size + chunkSize - 1) >> chunkShift);
        for (qsizetype first = 0; first < size; first += chunkSize) {
            QExplicitlySharedDataPointer<Chunk> chunk(new Chunk);
            chunk->storage = list;
            chunk->writable = writable;
            m_table.append(Entry{std::move(chunk), records + first});
        }
        m_size = size;
    }

    /// Replaces the entry's chunk with a copy of its `count` records, with room for `room`.
    static void copyChunk(Entry &entry, qsizetype count, qsizetype room)
    {
        // A copy that throws leaves the entry as it was.
        QExplicitlySharedDataPointer<Chunk> chunk(new Chunk);
        chunk->storage.reserve(room);
        for (const T *record = entry.begin; record != entry.begin + count; ++record)
            chunk->storage.append(*record);
        entry.begin = chunkBegin(*chunk);
        entry.chunk = std::move(chunk);
    }

    void ownChunk(Entry &entry, qsizetype c)
    {
        if (entry.chunk->ref.loadRelaxed() != 1 || !entry.chunk->writable) {
            const qsizetype count = std::min(chunkSize, m_size - (c << chunkShift));
            copyChunk(entry, count, count);
        }
    }

    void ownAll()
    {
        if (m_size == 0)
            return;
        // Detaches the table; the chunks already the list's own are left where they are.
        Entry *table = m_table.data();
        for (qsizetype c = 0; c < m_table.size(); ++c)
            ownChunk(table[c], c);
    }

    QList<Entry> m_table;
    qsizetype m_size = 0;
    /// The most records reserve() was asked for, so that new chunks are made with their room.
    qsizetype m_reserved = 0;
};

} // namespace halvic
