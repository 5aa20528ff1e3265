#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <vector>

namespace halvic {

/// Makes the texts of loaded records side by side in shared blocks. A text allocated alone costs
/// its allocation's header and the allocator's rounding and bookkeeping, some 30 bytes beside
/// its own; a large mailbox loads hundreds of thousands of short texts that are never changed.
///
/// Each text made here is an ordinary QString over its part of a block: the block is counted
/// like any shared text and freed with the last text over it; each text ends in its terminator,
/// as every QString does. A text that is changed while others share its block gets a buffer of
/// its own first, as any shared QString does, so no text ever changes another.
///
/// Texts compare, copy and convert as any other. Two texts of one block count as shared for
/// `QString::isSharedWith`, which is why nothing should take that for equality.
///
/// Texts in UTF-8 are placed alike, on an EmailUtf8TextShelf.
class EmailTextArena
{
public:
    EmailTextArena() = default;
    EmailTextArena(const EmailTextArena &) = delete;
    EmailTextArena &operator=(const EmailTextArena &) = delete;

    /// A copy of `text`, in the current block; empty (not null) when `text` is empty. A text
    /// too long to be worth placing is allocated alone, exactly at its size.
    QString make(QStringView text);
    /// The same for a text in UTF-8, placed in blocks of bytes (EmailUtf8TextShelf); empty
    /// when `utf8` is.
    EmailUtf8Text make(QByteArrayView utf8);
    /// A copy of `text` placed right after a copy of `head`, for a text that a longer one may
    /// later end with (`extendedBack`): the longer one then costs nothing more.
    QString makeAfter(QStringView head, QStringView text);
    /// The same in UTF-8 (EmailUtf8TextShelf::placeAfter).
    EmailUtf8Text makeAfter(QByteArrayView head, QByteArrayView utf8);
    /// The text `head` followed by `text`, over `text`'s own block, when the units right before
    /// `text` in its block are `head`; a null text otherwise. It ends where `text` ends, with
    /// its terminator.
    static QString extendedBack(const QString &text, QStringView head);
    /// The same in UTF-8, for a text made after that very head; an empty text otherwise.
    static EmailUtf8Text extendedBack(const EmailUtf8Text &utf8, QByteArrayView head);

    /// Units of a block (its texts and their terminators).
    static constexpr qsizetype blockUnits = 8192;
    /// Bytes of a block of UTF-8 texts: as many as a block of units holds.
    static constexpr qsizetype blockBytes = 2 * blockUnits;
    /// Longer texts are allocated alone: they gain little, and one of them would leave much of
    /// a block unused.
    static constexpr qsizetype longestPlaced = 512;

private:
    /// The block texts are being placed in. It holds a reference of its own until the next one
    /// is made, so the block lives while it is filled even when every text made so far is gone.
    QString::DataPointer m_block;
    qsizetype m_used = 0;
    EmailUtf8TextShelf m_utf8Block;
};

/// The values a pool holds, each once, looked up by equal value: an open-addressed table of
/// positions into one array of the values. A QSet allocates its nodes a few at a time among the
/// texts a load keeps, and once the pool lets go of a whole mailbox's texts (forgetTexts) they
/// leave megabytes of holes the load's later threads never fill, held at its peak; here the
/// room is two arrays, given back whole.
///
/// Looking values up while one thread inserts is safe as long as the inserts need no more room
/// (hasRoomFor): a value is in place before its slot is published, and neither array moves. A
/// lookup racing an insert finds the value or finds none, as it would just before or after.
template<typename T>
class EmailPooledValues
{
public:
    /// Room for `count` values without growing.
    void reserve(qsizetype count)
    {
        m_values.reserve(size_t(count));
        rehash(slotsFor(count));
    }
    /// The value equal to `key` (a value, or a view of one), or none.
    template<typename Key>
    const T *find(const Key &key) const
    {
        if (m_slots.empty())
            return nullptr;
        const qint32 entry = probe(key, hashOf(key)).entry;
        return entry == 0 ? nullptr : &m_values[size_t(entry - 1)];
    }
    /// Whether `count` more values fit without either array growing.
    bool hasRoomFor(qsizetype count) const
    {
        const size_t after = m_values.size() + size_t(count);
        return after <= m_values.capacity() && after * 2 <= m_slots.size();
    }
    /// The value equal to `value` held here; `value` itself, added, when there is none.
    const T &insert(T value)
    {
        // Hashed once: a new value goes to the free slot its lookup ended at, unless the table
        // must grow first.
        const size_t hash = hashOf(value);
        size_t slot = 0;
        if (!m_slots.empty()) {
            const Probe found = probe(value, hash);
            if (found.entry != 0)
                return m_values[size_t(found.entry - 1)];
            slot = found.slot;
        }
        if (m_values.size() >= size_t(std::numeric_limits<qint32>::max() - 1))
            throw std::length_error("too many pooled values");
        if ((m_values.size() + 1) * 2 > m_slots.size()) {
            rehash(std::max<size_t>(16, m_slots.size() * 2));
            slot = freeSlot(hash);
        }
        m_values.push_back(std::move(value));
        publish(slot, qint32(m_values.size()));
        return m_values.back();
    }
    qsizetype size() const { return qsizetype(m_values.size()); }
    bool isEmpty() const { return m_values.empty(); }
    typename std::vector<T>::const_iterator begin() const { return m_values.cbegin(); }
    typename std::vector<T>::const_iterator end() const { return m_values.cend(); }

private:
    static size_t hashOf(QStringView text) { return qHash(text, QHashSeed::globalSeed()); }
    static size_t hashOf(const QString &text) { return hashOf(QStringView(text)); }
    static size_t hashOf(QByteArrayView bytes) { return qHash(bytes, QHashSeed::globalSeed()); }
    /// By the bytes held: a UTF-8 text hashes as a view of its bytes does.
    static size_t hashOf(const EmailUtf8Text &text) { return hashOf(QByteArrayView(text.rawData(), text.rawSize())); }
    static size_t hashOf(const QStringList &list) { return qHash(list, QHashSeed::globalSeed()); }
    /// At most half full.
    static size_t slotsFor(qsizetype count)
    {
        size_t slots = 16;
        while (slots < size_t(count) * 2)
            slots *= 2;
        return slots;
    }
    void rehash(size_t slots)
    {
        if (slots <= m_slots.size())
            return;
        m_slots.assign(slots, 0);
        for (size_t position = 0; position < m_values.size(); ++position)
            place(qint32(position + 1));
    }
    /// Where a lookup of `key` ends: the slot of an equal value (`entry` its position plus one),
    /// or the free slot after the values of its run (`entry` zero). The entry is the one read, so
    /// a value published into that slot meanwhile is not taken for an equal one.
    struct Probe
    {
        size_t slot;
        qint32 entry;
    };
    template<typename Key>
    Probe probe(const Key &key, size_t hash) const
    {
        const size_t mask = m_slots.size() - 1;
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const qint32 entry = loadSlot(slot);
            if (entry == 0 || m_values[size_t(entry - 1)] == key)
                return {slot, entry};
        }
    }
    /// Puts the value at `entry - 1` in its slot, published to lookups on other threads.
    void place(qint32 entry) { publish(freeSlot(hashOf(m_values[size_t(entry - 1)])), entry); }
    size_t freeSlot(size_t hash) const
    {
        const size_t mask = m_slots.size() - 1;
        size_t slot = hash & mask;
        while (m_slots[slot] != 0)
            slot = (slot + 1) & mask;
        return slot;
    }
    /// The value is in place before its slot is: a lookup that finds the slot finds the value.
    void publish(size_t slot, qint32 entry)
    {
        std::atomic_ref<qint32>(m_slots[slot]).store(entry, std::memory_order_release);
    }
    qint32 loadSlot(size_t slot) const
    {
        return std::atomic_ref<qint32>(const_cast<qint32 &>(m_slots[slot])).load(std::memory_order_acquire);
    }

    /// Positions in `m_values` plus one; zero is free.
    std::vector<qint32> m_slots;
    std::vector<T> m_values;
};

/// Makes equal strings and string lists of loaded records share one copy. A mailbox repeats the
/// same accounts, senders, recipients, labels and subjects thousands of times, a reply repeats the
/// identifier of the message it answers, a thread the identifiers and texts of its messages, and
/// every decoded copy of them would otherwise hold memory of its own. Values do not change, only
/// their sharing.
class EmailStringPool
{
public:
    EmailStringPool() = default;
    /// A pool for one chunk of a load decoded on several threads at once. Texts, lists and
    /// messages are looked up in `shared` first, which meanwhile may only take in what it has
    /// room for (canAdoptBesideLookups, canIndexBesideLookups); what `shared` lacks is pooled
    /// here until `shared` adopts it.
    explicit EmailStringPool(const EmailStringPool *shared)
        : m_shared(shared)
    {
    }
    EmailStringPool(const EmailStringPool &) = delete;
    EmailStringPool &operator=(const EmailStringPool &) = delete;

    /// What a pool's chunk of records must change after the pool it was decoded over adopted
    /// its texts: the texts and lists another chunk pooled first are replaced by theirs.
    class Adopted
    {
    public:
        bool isEmpty() const { return m_texts.isEmpty() && m_lists.isEmpty() && m_utf8Texts.isEmpty(); }
        void repoint(EmailMessageProjection &message) const;
        void repoint(EmailThreadProjection &thread) const;
        void repoint(EmailUtf8Text &text) const;

    private:
        friend class EmailStringPool;
        void repoint(QString &text) const;
        void repoint(QStringList &list) const;

        /// By the data of the chunk's copy. The chunk's copies are held here until the records
        /// let go of them, so no other text can take their place (and their key) meanwhile.
        QHash<const void *, QString> m_texts;
        QHash<const void *, QStringList> m_lists;
        QHash<const void *, EmailUtf8Text> m_utf8Texts;
        EmailPooledValues<QString> m_heldTexts;
        EmailPooledValues<QStringList> m_heldLists;
        EmailPooledValues<EmailUtf8Text> m_heldUtf8Texts;
    };
    /// Takes in what `chunk`, a pool over this one, pooled; what this pool already holds (another
    /// chunk's equal copy) is what the chunk's records must repoint to.
    Adopted adopt(EmailStringPool &chunk);
    /// Room in a chunk's pool for as many texts and lists as it pooled before it was last
    /// adopted. Adopting takes its tables whole, and tables grown from nothing for every chunk
    /// of a load cost a dozen allocations and several rehashes each.
    void reserveAsBefore();
    /// Whether adopting `chunk` fits in the room this pool has: then other chunks over this pool
    /// may go on looking texts and lists up meanwhile. Otherwise nothing may use it meanwhile.
    bool canAdoptBesideLookups(const EmailStringPool &chunk) const
    {
        return m_strings.hasRoomFor(chunk.m_strings.size()) && m_lists.hasRoomFor(chunk.m_lists.size())
            && m_utf8Texts.hasRoomFor(chunk.m_utf8Texts.size());
    }
    /// Lets a reply share the provider identifier of the message it answers, among those read so
    /// far (`messageRead`), when it does not yet.
    void shareAnswered(EmailMessageProjection &message) const;
    void share(QString &text);
    void share(QStringList &list);
    /// Pooled like a QString text, by the bytes it holds (a text held as UTF-16 is pooled too).
    void share(EmailUtf8Text &text);
    void share(EmailMessageProjection &message);
    /// Lets each reply among `messages` share the identifier of the message it answers, and lets the
    /// threads shared after this share their members' identifiers and texts. `messages` must stay
    /// as it is while threads are shared, except for a reordering reported to `messagesMoved`.
    void shareAmong(QList<EmailMessageProjection> &messages);
    /// The messages `shareAmong` indexed were put in another order: position p now holds the
    /// message that was at `order[p]`. The index follows them, so threads still find their
    /// members without the messages being indexed again.
    void messagesMoved(const std::vector<qint32> &order);
    /// The list messages are being read into, so that a reply read after the message it answers
    /// shares its identifier at once (`answeredID`) and never holds a copy until `shareAmong`.
    /// Makes room for the texts and lists of as many messages as the list has room for.
    void readMessagesInto(const QList<EmailMessageProjection> &messages);
    /// The message at `position` of that list has been read.
    void messageRead(qsizetype position);
    /// Whether `count` more messages read fit in the index as it is: then chunks over this pool
    /// may go on looking answered messages up meanwhile. Otherwise nothing may use it meanwhile.
    bool canIndexBesideLookups(qsizetype count) const
    {
        return size_t(m_providerIDCount + count) * 2 <= m_byProviderID.size();
    }
    void share(EmailThreadProjection &thread);

    // For a decoder that looks texts up before it makes them: a text it reads is put together in
    // `buffer()`, so only one the pool has not seen yet costs an allocation.

    /// A scratch buffer for one text, reused from text to text.
    std::vector<char16_t> &buffer() { return m_buffer; }
    /// A text in UTF-8 (one read with escapes), reused from text to text.
    std::vector<char> &utf8Buffer() { return m_utf8Buffer; }
    /// A message's preview (in UTF-8) read before its snippet, held until the snippet is read.
    std::vector<char> &previewBuffer() { return m_previewBuffer; }
    /// A scratch list for one list of texts, reused from list to list.
    QStringList &listBuffer() { return m_listBuffer; }
    /// Scratch room for the texts of one list, one after the other, and where each ends.
    std::vector<char16_t> &listTextBuffer() { return m_listTextBuffer; }
    std::vector<qsizetype> &listTextEnds() { return m_listTextEnds; }
    /// The pooled text equal to `text`, made and pooled (exactly its size) if there is none yet.
    QString shared(QStringView text);
    /// The same, a new text made after `head` (EmailTextArena::makeAfter): for a text a later
    /// one is likely to end with, such as a conversation's identifier within its thread's.
    QString sharedAfter(QStringView head, QStringView text);
    /// The pooled text equal to the UTF-8 text `utf8` (well-formed), made and pooled if there is
    /// none yet; empty when `utf8` is.
    EmailUtf8Text sharedUtf8Text(QByteArrayView utf8);
    /// The same, a new text made after `head`, as sharedAfter makes one.
    EmailUtf8Text sharedUtf8TextAfter(QByteArrayView head, QByteArrayView utf8);
    /// The pooled subject equal to `subject` (its UTF-8 bytes). A reply's "Re: " subject and the subject it
    /// answers are held in one buffer where the pool can: a new subject is made after the
    /// reply prefix, and a reply whose answered subject is pooled that way takes it with the
    /// prefix in front.
    EmailUtf8Text sharedSubject(QByteArrayView subject);
    /// The text equal to `utf8` among the last few this pool made, or a new one made here: the
    /// messages of a conversation, read side by side where their identifiers begin alike, often
    /// repeat a snippet. Only a few are remembered: a set of every snippet would be held through
    /// the messages' load, and its room left in the heap when freed.
    EmailUtf8Text sharedUtf8(QByteArrayView utf8);
    /// Holds a thread's identifier, read before the thread's other texts, until the thread is
    /// read whole and it is placed (`placeThreadID`); the thread holds a null text meanwhile.
    QString heldThreadID(QStringView id);
    /// The thread's identifier held by heldThreadID(): its conversation identifier's buffer when
    /// that holds the identifier's head right before it (sharedAfter), else a text made here.
    void placeThreadID(EmailThreadProjection &thread);
    /// A text of one record's own (an identifier, a snippet), not pooled but made beside the
    /// texts this pool makes, so that it costs no allocation of its own (EmailTextArena).
    QString made(QStringView text) { return m_arena.make(text); }
    EmailUtf8Text made(QByteArrayView utf8) { return m_arena.make(utf8); }
    /// The pooled list equal to `list`, made of pooled texts (exactly its size) and pooled if
    /// there is none yet; `list` itself is never kept.
    QStringList sharedList(const QStringList &list);
    /// Once the load is done with this pool: the positions of the messages ordered by
    /// identifier, when each identifier was found there once; else none (empty).
    std::vector<qint32> takeUniqueIdentifierOrder();
    /// The message with the identifier `id` (after shareAmong), or none. Its position is noted
    /// while noteMembersInto has a list to note into.
    const EmailMessageProjection *member(QStringView id) const
    {
        const EmailMessageProjection *found = messageWithID(id);
        if (found && m_notedMembers)
            m_notedMembers->push_back(qint32(found - index().m_messages->constData()));
        return found;
    }
    /// Where member() notes the positions of the messages it finds, in turn; none stops it.
    void noteMembersInto(std::vector<qint32> *noted) { m_notedMembers = noted; }
    /// Lets go of the pooled texts and lists, keeping the index of messages. Threads find what
    /// they repeat of their members through the members, so the texts of a whole mailbox's
    /// messages need not stay pooled (and held at the load's peak) while threads are read.
    void forgetTexts();
    /// Makes room for the texts and lists `threadCount` threads read over this pool take in.
    void reserveForThreads(qsizetype threadCount);
    /// The provider identifier of a message read so far that equals `providerMessageID` (in
    /// UTF-8), or a new text.
    EmailUtf8Text answeredID(QByteArrayView providerMessageID) const;
    /// Lets a decoded thread share what it repeats of its members: the snippet (a member's
    /// snippet or preview, which are not pooled), and the account and labels, read before the
    /// members were known. Its other texts were most often found through the members as they
    /// were read.
    void shareDecoded(EmailThreadProjection &thread) const;

private:
    /// Where messages are looked up: the shared pool's index for a chunk's pool.
    const EmailStringPool &index() const { return m_shared ? *m_shared : *this; }
    /// The message of `messages` with this identifier, or none.
    const EmailMessageProjection *messageWithID(QStringView id) const;
    /// The message read so far with this provider identifier (the bytes its text holds), or none.
    const EmailMessageProjection *messageWithProviderID(QByteArrayView providerMessageID) const;
    void addProviderID(qint32 position);

    const EmailStringPool *m_shared = nullptr;
    std::vector<qint32> *m_notedMembers = nullptr;
    /// The pooled text or list equal to `text` or `list`, in the shared pool or this one, or
    /// none. A text is looked up by a view of the caller's buffer: one the pool holds costs no
    /// allocation.
    const QString *pooled(QStringView text) const;
    const QStringList *pooled(const QStringList &list) const;
    /// A UTF-8 text by a view of its bytes, or any text by the text itself.
    template<typename Key>
    const EmailUtf8Text *pooledUtf8(const Key &key) const;
    /// `reply`, a "Re: " subject, as the bytes of the subject it answers with the prefix in front,
    /// where the pool holds that subject made after the prefix; empty otherwise.
    EmailUtf8Text replyOverAnswered(QByteArrayView reply) const;

    EmailPooledValues<QString> m_strings;
    EmailPooledValues<QStringList> m_lists;
    EmailPooledValues<EmailUtf8Text> m_utf8Texts;
    /// How many of each a chunk's pool held when last adopted (reserveAsBefore).
    qsizetype m_adoptedTexts = 0;
    qsizetype m_adoptedLists = 0;
    qsizetype m_adoptedUtf8Texts = 0;
    const QList<EmailMessageProjection> *m_messages = nullptr;
    /// Messages by provider identifier while they are read: an open-addressed table of positions
    /// plus one (zero is free), 4 bytes a slot instead of a hash node per message.
    std::vector<qint32> m_byProviderID;
    qsizetype m_providerIDCount = 0;
    /// Positions into `m_messages`, ordered by identifier. 32 bits: the index of a whole load is
    /// held at its peak, and no mailbox has two billion messages.
    std::vector<qint32> m_byID;
    /// Whether `m_byID` was found strictly ordered: no identifier twice.
    bool m_uniqueIDs = false;
    /// Where the texts this pool makes are placed: a chunk's pool is used by one thread at a time.
    EmailTextArena m_arena;
    std::vector<char16_t> m_buffer;
    std::vector<char16_t> m_idBuffer;
    std::array<EmailUtf8Text, 4> m_recentUtf8;
    size_t m_nextRecentUtf8 = 0;
    std::vector<char> m_utf8Buffer;
    std::vector<char> m_previewBuffer;
    QStringList m_listBuffer;
    std::vector<char16_t> m_listTextBuffer;
    std::vector<qsizetype> m_listTextEnds;
};

} // namespace halvic
