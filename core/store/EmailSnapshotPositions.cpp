#include "EmailSnapshotPositions.h"

#include <algorithm>

namespace halvic {

EmailSnapshotPositions EmailSnapshotPositions::of(const QList<EmailMessageProjection> &messages,
                                                  const QList<EmailThreadProjection> &threads)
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

QList<qsizetype> EmailSnapshotPositions::messagePositions(const QStringList &ids) const
{
    QList<qsizetype> found;
    found.reserve(ids.size());
    for (const QString &id : ids) {
        const auto entry = m_byID.constFind(id);
        if (entry != m_byID.cend() && entry->first >= 0)
            found.append(entry->first);
    }
    std::sort(found.begin(), found.end());
    // An identifier asked for twice still names one message.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::optional<qsizetype> EmailSnapshotPositions::threadListing(const QString &messageID) const
{
    const auto entry = m_byID.constFind(messageID);
    if (entry == m_byID.cend() || entry->second < 0)
        return std::nullopt;
    return entry->second;
}

} // namespace halvic
