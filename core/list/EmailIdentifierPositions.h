#pragma once

#include "concurrency/ParallelChunks.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QList>
#include <QtCore/QStringView>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace halvic {

/// Positions of a list's records by their `id`, a later record winning for a repeated identifier.
/// Built for a whole mailbox at a time: the identifiers are hashed in parallel chunks (reading
/// every identifier is most of the work), then placed in one open-addressed table of hashes and
/// positions, which never reads an identifier again unless two hashes are equal. A table of Qt's
/// own reads both identifiers on every slot it passes, and hashes on one thread only.
///
/// The table does not hold the list: each lookup is given the list it was built over. Built once
/// and never changed, so copies share it.
class EmailIdentifierPositions
{
public:
    template<typename Records>
    static EmailIdentifierPositions build(const Records &records)
    {
        return build(records, hashesOf(records));
    }

    /// The hashes `build` places `records` by, found in parallel chunks on whichever threads are
    /// free: a caller with other work for one thread can find them first, while every thread helps.
    template<typename Records>
    static std::vector<std::size_t> hashesOf(const Records &records)
    {
        std::vector<std::size_t> hashes(std::size_t(records.size()));
        constexpr qsizetype chunkSize = 16384;
        const std::size_t seed = QHashSeed::globalSeed();
        runChunksInParallel((records.size() + chunkSize - 1) / chunkSize, [&](qsizetype chunk) {
            const qsizetype end = std::min(records.size(), (chunk + 1) * chunkSize);
            for (qsizetype i = chunk * chunkSize; i < end; ++i)
                hashes[std::size_t(i)] = qHash(QStringView(records.at(i).id), seed);
        });
        return hashes;
    }

    /// The table of `records`, from the hashes `hashesOf` found for them.
    template<typename Records>
    static EmailIdentifierPositions build(const Records &records, const std::vector<std::size_t> &hashes)
    {
        EmailIdentifierPositions table;
        if (records.isEmpty())
            return table;
        // Positions are 32-bit, as the rest of the index's are.
        Q_ASSERT(records.size() < std::numeric_limits<qint32>::max());
        Q_ASSERT(hashes.size() == std::size_t(records.size()));
        std::size_t capacity = 16;
        while (capacity < 2 * hashes.size())
            capacity *= 2;
        table.m_mask = capacity - 1;
        auto slots = std::make_shared<std::vector<Slot>>(capacity);
        for (std::size_t i = 0; i < hashes.size(); ++i) {
            const quint32 check = checkOf(hashes[i]);
            for (std::size_t at = hashes[i] & table.m_mask;; at = (at + 1) & table.m_mask) {
                Slot &slot = (*slots)[at];
                if (slot.position < 0) {
                    slot = {check, qint32(i)};
                    break;
                }
                if (slot.check == check && records.at(slot.position).id == records.at(qsizetype(i)).id) {
                    slot.position = qint32(i);
                    break;
                }
            }
        }
        table.m_slots = std::move(slots);
        return table;
    }

    /// The position in `records` (the list the table was built over) of the record `id` names.
    template<typename Records>
    std::optional<qsizetype> position(QStringView id, const Records &records) const
    {
        if (!m_slots)
            return std::nullopt;
        const std::size_t hash = qHash(id, m_seed);
        const quint32 check = checkOf(hash);
        const std::vector<Slot> &slots = *m_slots;
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            const Slot &slot = slots[at];
            if (slot.position < 0)
                return std::nullopt;
            if (slot.check == check && QStringView(records.at(slot.position).id) == id)
                return slot.position;
        }
    }

private:
    /// Eight bytes, so that the table of a large mailbox stays in the cache: the hash's low bits
    /// choose the slot, its high bits tell most other identifiers apart without reading them.
    struct Slot
    {
        quint32 check = 0;
        qint32 position = -1;
    };

    static quint32 checkOf(std::size_t hash) { return quint32(quint64(hash) >> 32); }

    // A seed, as Qt's own tables use: with none, Qt hashes a text by a far slower method.
    std::size_t m_seed = QHashSeed::globalSeed();
    std::shared_ptr<const std::vector<Slot>> m_slots;
    std::size_t m_mask = 0;
};

} // namespace halvic
