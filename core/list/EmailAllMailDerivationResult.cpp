/*
 * Assembles a finished result from its rows and builds the table that leads from a thread
 * identifier to its rows. Rows given with a map of messages are first flattened into one message
 * list with positions and offsets, then handed to the constructor that forms the sections and
 * fixes the index. The slot table holds row numbers and hash bits but no identifiers, so it must
 * be searched with the same thread list it was made from. The account colour rule and the shared
 * empty result are here too.
 */
#include "EmailAllMailDerivationResult.h"

#include "core/model/EmailAccountAccent.h"
#include "core/session/MailAccountColorCode.h"

namespace halvic {

// Holds an empty index rather than a null pointer, so an empty result has one to read as well.
EmailAllMailDerivationResult::EmailAllMailDerivationResult()
    : m_index(std::make_shared<const Index>())
{
}

EmailAllMailDerivationResult::EmailAllMailDerivationResult(
    QList<EmailThreadRowModel> rows, QHash<QString, ChunkedList<EmailMessageProjection>> messagesByThreadID)
{
    ChunkedList<EmailMessageProjection> messages;
    QList<qint32> positions;
    // One more than the rows, starting at 0, so each row's range ends where the next begins. Rows
    // with 2, 0 and 3 messages give 0, 2, 2, 5, and the second row's range is empty.
    QList<qint32> rowOffsets(rows.size() + 1, 0);
    ChunkedList<EmailThreadProjection> threads;
    threads.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        threads.append(*rows.at(i)->thread);
        for (const EmailMessageProjection &message : messagesByThreadID.value(rows.at(i).id())) {
            positions.append(qint32(messages.size()));
            messages.append(message);
        }
        rowOffsets[i + 1] = qint32(positions.size());
    }
    EmailSharedThreadList shared = EmailSharedThreadList::holding(std::move(threads));
    // Computed in its own statement because the call below moves shared away, and the order in
    // which arguments are evaluated is not fixed.
    RowSlots slots = slotsOf(shared);
    *this = EmailAllMailDerivationResult(std::move(rows), std::move(shared), std::move(slots), std::move(messages),
                                         std::move(positions), std::move(rowOffsets));
}

EmailAllMailDerivationResult::RowSlots EmailAllMailDerivationResult::slotsOf(const EmailSharedThreadList &threads)
{
    return RowSlots::of(threads);
}

EmailAllMailDerivationResult::RowSlots EmailAllMailDerivationResult::RowSlots::of(const EmailSharedThreadList &threads)
{
    RowSlots table;
    if (threads.isEmpty())
        return table;
    // At most two thirds full: a probe rarely goes past its second entry.
    size_t capacity = 16;
    // Doubling keeps the capacity a power of two, which the mask relies on. 11 threads need 16 and
    // stay at 16; 12 need 18 and get 32. Some entries thus stay free, and a free entry is what
    // ends a search for an absent identifier.
    while (capacity < size_t(threads.size()) + size_t(threads.size()) / 2)
        capacity *= 2;
    table.m_mask = capacity - 1;
    // Kept with the table because find must hash with the same seed to start at the same entry.
    table.m_seed = QHashSeed::globalSeed();
    table.m_entries.resize(capacity);
    for (qint32 i = 0; i < qint32(threads.size()); ++i) {
        const QStringView id(threads.at(i).id);
        const size_t hash = qHash(id, table.m_seed);
        const quint32 check = checkOf(hash);
        // Tries the next entry on a collision and wraps from the last to the first: with 16
        // entries, 15 is followed by 0.
        for (size_t at = hash & table.m_mask;; at = (at + 1) & table.m_mask) {
            Entry &entry = table.m_entries[at];
            if (entry.slot.first < 0) {
                entry = {check, {i, i}};
                break;
            }
            // A later row with the same identifier holds the thread's messages.
            if (entry.check == check && threads.at(entry.slot.first).id == id) {
                // Only last moves; first keeps naming the row whose identifier is the key. Rows 3
                // and 7 of one thread end as first 3, last 7.
                entry.slot.last = i;
                break;
            }
        }
    }
    return table;
}

const EmailAllMailDerivationResult::Slot *
EmailAllMailDerivationResult::RowSlots::find(QStringView id, const EmailSharedThreadList &threads) const
{
    // An empty table has no entry to probe, so the loop below must not start.
    if (m_entries.empty())
        return nullptr;
    const size_t hash = qHash(id, m_seed);
    const quint32 check = checkOf(hash);
    for (size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
        const Entry &entry = m_entries[at];
        // Entries are never taken out of the table, so a free one proves that the identifier was
        // not inserted.
        if (entry.slot.first < 0)
            return nullptr;
        if (entry.check == check && threads.at(entry.slot.first).id == id)
            return &entry.slot;
    }
}

// The sections are formed from m_rows, not from the parameter, which has been moved from by then;
// this needs m_rows to be declared before m_sections.
EmailAllMailDerivationResult::EmailAllMailDerivationResult(QList<EmailThreadRowModel> rows,
                                                           EmailSharedThreadList threads, RowSlots slots,
                                                           ChunkedList<EmailMessageProjection> messages,
                                                           QList<qint32> positions, QList<qint32> rowOffsets,
                                                           std::optional<RowTextsKey> rowTexts)
    : m_rows(std::move(rows))
    , m_sections(sections(m_rows))
{
    // Filled while still mutable, then stored as a pointer to const, since patched results share
    // it.
    auto index = std::make_shared<Index>();
    index->slots = std::move(slots);
    index->threads = std::move(threads);
    index->messages = std::move(messages);
    index->positions = std::move(positions);
    index->rowOffsets = std::move(rowOffsets);
    index->rowTexts = std::move(rowTexts);
    m_index = std::move(index);
}

QString EmailAllMailDerivationResult::effectiveColorCode(const std::optional<EmailBackendAccount> &account,
                                                         MailProvider provider, const QString &accountID)
{
    // A known account whose stored code is not accepted falls through to the default, just like an
    // unknown account.
    if (account) {
        if (const auto stored = MailAccountColorCode::normalized(account->colorCode))
            return *stored;
    }
    return EmailAccountAccent::defaultCode(provider, accountID);
}

const EmailAllMailDerivationResult &EmailAllMailDerivationResult::empty()
{
    // Constructed on the first call and kept until the program ends, so callers may hold the
    // reference.
    static const EmailAllMailDerivationResult shared;
    return shared;
}

} // namespace halvic
