#include "EmailProjectionBuilder.h"

#include "EmailProjectionBuilderLookup.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <vector>

namespace halvic {

namespace {

using projection::keepsGrouping;
using projection::labelFacts;
using projection::lookupKey;
using projection::membersAt;
using projection::ProviderIDSet;
using projection::replyTarget;

/// Where a walk from an added message goes next: another added message (a position in the merged
/// list) or a stored one (a position in the stored list).
struct MergeParent
{
    bool stored = false;
    qsizetype position = -1;
};

/// Positions of the stored messages in the merged list: the stored message at `stored` moved up
/// by the added messages placed before it.
class MergedPositions
{
public:
    explicit MergedPositions(const QList<qsizetype> &added)
    {
        m_storedBefore.reserve(added.size());
        for (qsizetype index = 0; index < added.size(); ++index)
            m_storedBefore.push_back(added.at(index) - index);
    }

    qsizetype afterPosition(qsizetype stored) const
    {
        // Added message i comes before the stored one when no more stored messages precede it.
        const auto placed = std::upper_bound(m_storedBefore.begin(), m_storedBefore.end(), stored);
        return stored + qsizetype(placed - m_storedBefore.begin());
    }

private:
    std::vector<qsizetype> m_storedBefore;
};

/// One rebuild of the threads a merge of added and changed messages touches. Each step either
/// narrows what must be rebuilt or finds that only a whole rebuild gives the right threads, and
/// then says so by returning false.
class MergedRebuild
{
public:
    MergedRebuild(const ChunkedList<EmailThreadProjection> &threads, const ChunkedList<EmailMessageProjection> &before,
                  const ChunkedList<EmailMessageProjection> &after,
                  const QList<std::pair<qsizetype, qsizetype>> &changed, const QList<qsizetype> &added)
        : m_threads(threads)
        , m_before(before)
        , m_after(after)
        , m_changed(changed)
        , m_added(added)
        , m_merged(added)
    {
    }

    std::optional<ChunkedList<EmailThreadProjection>> run(ChunkedList<EmailThreadProjection> *written)
    {
        if (m_after.size() != m_before.size() + m_added.size())
            return std::nullopt;
        if (!acceptChanged() || !indexAdded() || !findStoredParents())
            return std::nullopt;
        walkAdded();
        if (!findAffected())
            return std::nullopt;
        groupAdded();
        if (!rebuildAffected() || !rebuildNew())
            return std::nullopt;
        sortRebuilt();
        if (written)
            recordWritten(*written);
        return mergedInOrder();
    }

private:
    /// Each added message's walk, up to its root or to the stored message it reaches (whose root
    /// is its stored thread's).
    struct AddedWalk
    {
        qsizetype position;
        std::optional<qsizetype> storedAncestor;
        QString root;
    };

    struct Rebuilt
    {
        EmailThreadProjection thread;
        qsizetype firstPosition;
        std::optional<qsizetype> replaces;
    };

    bool acceptChanged()
    {
        for (const auto &[stored, position] : m_changed) {
            if (stored < 0 || stored >= m_before.size() || position < 0 || position >= m_after.size()
                || m_merged.afterPosition(stored) != position
                || !keepsGrouping(m_before.at(stored), m_after.at(position)))
                return false;
            m_changedIDs.insert(m_after.at(position).id);
        }
        return m_changedIDs.size() == m_changed.size();
    }

    // The added messages by the keys the builder looks them up by; a key met twice would make
    // "the first one wins" depend on where each lands.
    bool indexAdded()
    {
        for (qsizetype index = 0; index < m_added.size(); ++index) {
            const qsizetype position = m_added.at(index);
            if (position < 0 || position >= m_after.size() || (index > 0 && position <= m_added.at(index - 1)))
                return false;
            const EmailMessageProjection &message = m_after.at(position);
            const QString provider = toRaw(message.provider);
            const QString messageKey = lookupKey(provider, message.accountId, message.providerMessageId);
            const QString idKey = lookupKey(provider, message.accountId, message.id);
            if (m_addedByProviderMessageID.contains(messageKey) || m_addedByID.contains(idKey)
                || m_changedIDs.contains(message.id))
                return false;
            m_addedByProviderMessageID.insert(messageKey, position);
            m_addedByID.insert(idKey, position);
            m_addedProviderMessageIDs.insert(message.providerMessageId);
            m_addedIDs.insert(message.id);
            if (const auto target = replyTarget(message))
                m_wantedProviderMessageIDs.insert(*target);
            m_wantedIDs.insert(message.providerThreadId);
        }
        return true;
    }

    // One pass over the stored messages: none may share a key with an added one or point at one
    // (either would regroup stored messages), and the stored parents of added ones are found.
    bool findStoredParents()
    {
        for (qsizetype index = 0; index < m_before.size(); ++index) {
            const EmailMessageProjection &message = m_before.at(index);
            const bool sharesProviderMessageID = m_addedProviderMessageIDs.contains(message.providerMessageId);
            const bool wantedAsReplyTarget = m_wantedProviderMessageIDs.contains(message.providerMessageId);
            const bool namesAnAddedID = m_addedIDs.contains(message.providerThreadId);
            const bool wantedAsThreadTarget = m_wantedIDs.contains(message.id);
            std::optional<QString> target;
            if (!m_addedProviderMessageIDs.isEmpty())
                target = replyTarget(message);
            const bool repliesToAnAdded = target && m_addedProviderMessageIDs.contains(*target);
            if (!sharesProviderMessageID && !wantedAsReplyTarget && !namesAnAddedID && !wantedAsThreadTarget
                && !repliesToAnAdded)
                continue;
            const QString provider = toRaw(message.provider);
            const QString messageKey = lookupKey(provider, message.accountId, message.providerMessageId);
            if (sharesProviderMessageID && m_addedByProviderMessageID.contains(messageKey))
                return false;
            if (repliesToAnAdded
                && m_addedByProviderMessageID.contains(lookupKey(provider, message.accountId, *target)))
                return false;
            if (namesAnAddedID && m_addedByID.contains(lookupKey(provider, message.accountId, message.providerThreadId))
                && labelFacts(message).isSent)
                return false;
            // The first stored message of a key wins, as in the whole build.
            if (wantedAsReplyTarget && !m_storedByProviderMessageID.contains(messageKey))
                m_storedByProviderMessageID.insert(messageKey, index);
            if (wantedAsThreadTarget) {
                const QString idKey = lookupKey(provider, message.accountId, message.id);
                if (!m_storedByID.contains(idKey))
                    m_storedByID.insert(idKey, index);
            }
        }
        return true;
    }

    std::optional<MergeParent> parentOf(qsizetype position) const
    {
        const EmailMessageProjection &message = m_after.at(position);
        const QString provider = toRaw(message.provider);
        if (const auto target = replyTarget(message)) {
            const QString key = lookupKey(provider, message.accountId, *target);
            if (const auto hit = m_addedByProviderMessageID.constFind(key); hit != m_addedByProviderMessageID.cend())
                return MergeParent{false, *hit};
            if (const auto hit = m_storedByProviderMessageID.constFind(key); hit != m_storedByProviderMessageID.cend())
                return MergeParent{true, *hit};
        }
        if (!labelFacts(message).isSent)
            return std::nullopt;
        const QString key = lookupKey(provider, message.accountId, message.providerThreadId);
        if (const auto hit = m_addedByID.constFind(key); hit != m_addedByID.cend())
            return MergeParent{false, *hit};
        if (const auto hit = m_storedByID.constFind(key); hit != m_storedByID.cend())
            return MergeParent{true, *hit};
        return std::nullopt;
    }

    void walkAdded()
    {
        m_walks.reserve(size_t(m_added.size()));
        for (const qsizetype start : m_added) {
            AddedWalk walk{start, std::nullopt, {}};
            QSet<qsizetype> visited{start};
            qsizetype current = start;
            for (;;) {
                const std::optional<MergeParent> parent = parentOf(current);
                if (!parent || (!parent->stored && visited.contains(parent->position))) {
                    walk.root = m_after.at(current).providerThreadId;
                    break;
                }
                if (parent->stored) {
                    walk.storedAncestor = parent->position;
                    m_ancestorIDs.insert(m_before.at(parent->position).id);
                    break;
                }
                visited.insert(parent->position);
                current = parent->position;
            }
            m_walks.push_back(std::move(walk));
        }
    }

    // The stored threads holding a changed message or a stored ancestor.
    bool findAffected()
    {
        qsizetype memberships = 0;
        for (qsizetype index = 0; index < m_threads.size(); ++index) {
            bool holdsChanged = false;
            for (const QString &id : m_threads.at(index).messageIDs) {
                if (m_changedIDs.contains(id)) {
                    holdsChanged = true;
                    ++memberships;
                }
                if (m_ancestorIDs.contains(id))
                    m_holderOf.insert(id, index);
            }
            if (holdsChanged)
                m_affected.append(index);
        }
        return memberships == m_changedIDs.size() && m_holderOf.size() == m_ancestorIDs.size();
    }

    // The thread each added message joins, by the identifier the builder gives its group; a stored
    // thread an added message joins is affected too.
    void groupAdded()
    {
        for (const AddedWalk &walk : m_walks) {
            const EmailMessageProjection &message = m_after.at(walk.position);
            const QString root = walk.storedAncestor
                ? m_threads.at(m_holderOf.value(m_before.at(*walk.storedAncestor).id)).providerThreadId
                : walk.root;
            const QString threadID =
                toRaw(message.provider) + QLatin1Char(':') + message.accountId + QLatin1Char(':') + root;
            QList<qsizetype> &members = m_addedTo[threadID];
            if (members.isEmpty())
                m_newThreadIDs.append(threadID);
            members.append(walk.position);
        }
        if (!m_addedTo.isEmpty()) {
            for (qsizetype index = 0; index < m_threads.size(); ++index) {
                if (m_addedTo.contains(m_threads.at(index).id) && !m_affected.contains(index))
                    m_affected.append(index);
            }
            std::sort(m_affected.begin(), m_affected.end());
        }
        for (qsizetype index : std::as_const(m_affected))
            m_newThreadIDs.removeAll(m_threads.at(index).id);
    }

    /// Members of the affected stored threads, by position in the stored list, one list per
    /// affected thread.
    std::vector<QList<qsizetype>> storedMembers() const
    {
        QHash<QString, qsizetype> memberOf;
        for (qsizetype slot = 0; slot < m_affected.size(); ++slot) {
            for (const QString &id : m_threads.at(m_affected.at(slot)).messageIDs)
                memberOf.insert(id, slot);
        }
        std::vector<QList<qsizetype>> members(size_t(m_affected.size()));
        if (!memberOf.isEmpty()) {
            for (qsizetype index = 0; index < m_before.size(); ++index) {
                const auto hit = memberOf.constFind(m_before.at(index).id);
                if (hit != memberOf.cend())
                    members[size_t(*hit)].append(index);
            }
        }
        return members;
    }

    // Each rebuilt thread remembers where its first message stands in the merged list, which
    // breaks ties of time the way a whole rebuild does.
    bool rebuild(const QList<qsizetype> &positions, const QString &expectedID, std::optional<qsizetype> replaces)
    {
        ChunkedList<EmailThreadProjection> next = EmailProjectionBuilder::threads(membersAt(m_after, positions));
        if (next.size() != 1 || next.first().id != expectedID)
            return false;
        m_rebuilt.append({std::move(next.first()), positions.first(), replaces});
        return true;
    }

    bool rebuildAffected()
    {
        const std::vector<QList<qsizetype>> members = storedMembers();
        for (qsizetype slot = 0; slot < m_affected.size(); ++slot) {
            const EmailThreadProjection &stored = m_threads.at(m_affected.at(slot));
            const QList<qsizetype> &storedPositions = members[size_t(slot)];
            // Built alone from its members before the change, the thread must come out exactly as
            // stored: then no walk from its messages leaves it (a reply cycle can).
            const ChunkedList<EmailThreadProjection> previous =
                EmailProjectionBuilder::threads(membersAt(m_before, storedPositions));
            if (previous.size() != 1 || previous.first() != stored)
                return false;
            QList<qsizetype> positions;
            positions.reserve(storedPositions.size() + m_addedTo.value(stored.id).size());
            for (qsizetype member : storedPositions)
                positions.append(m_merged.afterPosition(member));
            positions.append(m_addedTo.value(stored.id));
            std::sort(positions.begin(), positions.end());
            if (!rebuild(positions, stored.id, m_affected.at(slot)))
                return false;
        }
        return true;
    }

    bool rebuildNew()
    {
        for (const QString &id : std::as_const(m_newThreadIDs)) {
            QList<qsizetype> positions = m_addedTo.value(id);
            std::sort(positions.begin(), positions.end());
            if (!rebuild(positions, id, std::nullopt))
                return false;
        }
        return true;
    }

    void sortRebuilt()
    {
        std::sort(m_rebuilt.begin(), m_rebuilt.end(), [](const Rebuilt &a, const Rebuilt &b) {
            if (a.thread.newestMessageAt != b.thread.newestMessageAt)
                return a.thread.newestMessageAt > b.thread.newestMessageAt;
            return a.firstPosition < b.firstPosition;
        });
    }

    void recordWritten(ChunkedList<EmailThreadProjection> &written) const
    {
        for (const Rebuilt &entry : m_rebuilt) {
            if (!entry.replaces || m_threads.at(*entry.replaces) != entry.thread)
                written.append(entry.thread);
        }
    }

    // Only asked for on a tie of time with a rebuilt thread, so the index of stored positions is
    // made at the first tie, if any.
    qsizetype firstPositionOf(const EmailThreadProjection &thread)
    {
        if (!m_storedPositions) {
            m_storedPositions.emplace();
            m_storedPositions->reserve(m_before.size());
            for (qsizetype index = 0; index < m_before.size(); ++index)
                m_storedPositions->insert(m_before.at(index).id, index);
        }
        return m_merged.afterPosition(m_storedPositions->value(thread.messageIDs.first()));
    }

    bool goesBefore(const Rebuilt &entry, const EmailThreadProjection &kept)
    {
        if (entry.thread.newestMessageAt != kept.newestMessageAt)
            return entry.thread.newestMessageAt > kept.newestMessageAt;
        return entry.firstPosition < firstPositionOf(kept);
    }

    // Everything else keeps its order, and the rebuilt threads go where the builder's stable sort
    // by newest message puts them: before a kept thread of the same time only when their first
    // message comes earlier in the list. One merge of two sorted runs: inserting one at a time
    // would move every thread after it each time.
    ChunkedList<EmailThreadProjection> mergedInOrder()
    {
        ChunkedList<EmailThreadProjection> result;
        result.reserve(m_threads.size() + m_newThreadIDs.size());
        qsizetype nextAffected = 0;
        qsizetype nextRebuilt = 0;
        for (qsizetype index = 0; index < m_threads.size(); ++index) {
            if (nextAffected < m_affected.size() && m_affected.at(nextAffected) == index) {
                ++nextAffected;
                continue;
            }
            const EmailThreadProjection &kept = m_threads.at(index);
            while (nextRebuilt < m_rebuilt.size() && goesBefore(m_rebuilt.at(nextRebuilt), kept))
                result.append(std::move(m_rebuilt[nextRebuilt++].thread));
            result.append(kept);
        }
        while (nextRebuilt < m_rebuilt.size())
            result.append(std::move(m_rebuilt[nextRebuilt++].thread));
        return result;
    }

    const ChunkedList<EmailThreadProjection> &m_threads;
    const ChunkedList<EmailMessageProjection> &m_before;
    const ChunkedList<EmailMessageProjection> &m_after;
    const QList<std::pair<qsizetype, qsizetype>> &m_changed;
    const QList<qsizetype> &m_added;
    const MergedPositions m_merged;
    QSet<QString> m_changedIDs;

    QHash<QString, qsizetype> m_addedByProviderMessageID;
    QHash<QString, qsizetype> m_addedByID;
    ProviderIDSet m_addedProviderMessageIDs;
    QSet<QString> m_addedIDs;
    ProviderIDSet m_wantedProviderMessageIDs;
    QSet<QString> m_wantedIDs;
    QHash<QString, qsizetype> m_storedByProviderMessageID;
    QHash<QString, qsizetype> m_storedByID;

    std::vector<AddedWalk> m_walks;
    QSet<QString> m_ancestorIDs;
    QHash<QString, qsizetype> m_holderOf;
    QList<qsizetype> m_affected;
    QHash<QString, QList<qsizetype>> m_addedTo;
    QStringList m_newThreadIDs;

    QList<Rebuilt> m_rebuilt;
    std::optional<QHash<QString, qsizetype>> m_storedPositions;
};

} // namespace

std::optional<ChunkedList<EmailThreadProjection>> EmailProjectionBuilder::rebuildMerged(
    const ChunkedList<EmailThreadProjection> &threads, const ChunkedList<EmailMessageProjection> &before,
    const ChunkedList<EmailMessageProjection> &after, const QList<std::pair<qsizetype, qsizetype>> &changed,
    const QList<qsizetype> &added, ChunkedList<EmailThreadProjection> *written)
{
    return MergedRebuild(threads, before, after, changed, added).run(written);
}

} // namespace halvic
