#include "EmailSnapshotPositions.h"

#include "EmailProjectionBuilder.h"

#include <algorithm>

namespace halvic {

EmailSnapshotPositions EmailSnapshotPositions::of(const ChunkedList<EmailMessageProjection> &messages,
                                                  const ChunkedList<EmailThreadProjection> &threads)
{
    EmailSnapshotPositions positions;
    positions.m_byID.reserve(messages.size());
    QHash<QString, std::pair<qsizetype, qsizetype>> &byID = positions.m_byID;
    for (qsizetype index = 0; index < messages.size(); ++index) {
        // One lookup per message: a new slot is what makes the table grow.
        const qsizetype before = byID.size();
        std::pair<qsizetype, qsizetype> &slot = byID[messages.at(index).id];
        if (byID.size() == before)
            return {};
        slot = {index, -1};
    }
    for (qsizetype index = 0; index < threads.size(); ++index) {
        for (const QString &id : threads.at(index).messageIDs) {
            const auto slot = byID.find(id);
            if (slot == byID.end())
                byID.insert(id, {-1, index});
            else if (slot->second != -1)
                return {};
            else
                slot->second = index;
        }
    }
    positions.m_usable = true;
    return positions;
}

EmailSnapshotPositions EmailSnapshotPositions::ofIdentifierOrder(std::vector<qint32> order, std::vector<qint32> listing,
                                                                 qsizetype threadCount)
{
    EmailSnapshotPositions positions;
    positions.m_usable = !order.empty();
    // A listing of other lists than the order's is no listing of them.
    if (listing.size() == order.size()) {
        positions.m_listing = std::move(listing);
        positions.m_threadCount = threadCount;
    }
    positions.m_identifierOrder = std::move(order);
    return positions;
}

QList<qsizetype> EmailSnapshotPositions::messagePositions(const QStringList &ids,
                                                          const ChunkedList<EmailMessageProjection> &messages) const
{
    QList<qsizetype> found;
    found.reserve(ids.size());
    if (m_identifierOrder.empty()) {
        for (const QString &id : ids) {
            const auto entry = m_byID.constFind(id);
            if (entry != m_byID.cend() && entry->first >= 0)
                found.append(entry->first);
        }
    } else if (qsizetype(m_identifierOrder.size()) != messages.size()) {
        // Not the list the order was read for.
        return EmailProjectionBuilder::positionsOf(messages, ids);
    } else {
        for (const QString &id : ids) {
            const auto entry = std::lower_bound(
                m_identifierOrder.cbegin(), m_identifierOrder.cend(), QStringView(id),
                [&messages](qint32 at, QStringView wanted) { return QStringView(messages.at(at).id) < wanted; });
            if (entry != m_identifierOrder.cend() && messages.at(*entry).id == id)
                found.append(*entry);
        }
    }
    std::sort(found.begin(), found.end());
    // An identifier asked for twice still names one message.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::optional<qsizetype> EmailSnapshotPositions::threadListing(const QString &messageID, qsizetype position) const
{
    if (isFromLoad()) {
        if (position < 0 || position >= qsizetype(m_listing.size()) || m_listing[size_t(position)] < 0)
            return std::nullopt;
        return m_listing[size_t(position)];
    }
    const auto entry = m_byID.constFind(messageID);
    if (entry == m_byID.cend() || entry->second < 0)
        return std::nullopt;
    return entry->second;
}

} // namespace halvic
