#include "EmailProjectionBuilder.h"

#include "EmailSnapshotPositions.h"

#include "EmailStorageHelpers.h"
#include "core/model/EmailSentMessageMode.h"
#include "core/text/EmailPlainText.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <vector>

namespace halvic {

namespace {

/// The plain text of a thread's newest message's preview, else of its snippet: the message's
/// own bytes when it holds that text already (most snippets are plain text).
EmailUtf8Text threadSnippet(const EmailMessageProjection &newest)
{
    const QString text = plainText(newest.bodyPreview.toOptional(), newest.snippet.toString());
    if (newest.snippet.equals(text))
        return newest.snippet;
    if (newest.bodyPreview) {
        const EmailUtf8Text preview = newest.bodyPreview.toUtf8Text();
        if (preview.equals(text))
            return preview;
    }
    return text;
}

constexpr QChar unitSeparator(0x1F);

QString lookupKey(const QString &provider, const QString &accountId, const QString &third)
{
    return provider + unitSeparator + accountId + unitSeparator + third;
}

QString lookupKey(const QString &provider, const QString &accountId, const EmailUtf8Text &third)
{
    return lookupKey(provider, accountId, third.toString());
}

/// A reply's target as the walks look it up: trimmed, and none when that leaves nothing.
std::optional<QString> replyTarget(const EmailMessageProjection &message)
{
    if (!message.inReplyToProviderMessageId)
        return std::nullopt;
    return trimmedNonEmpty(message.inReplyToProviderMessageId.toString());
}

/// A set of provider identifiers, keyed on the bytes EmailUtf8Text holds (equal texts are equal
/// bytes): a stored message is looked up over its own buffer, with no text made for it.
class ProviderIDSet
{
public:
    void insert(const EmailUtf8Text &id) { m_ids.insert(QByteArray(id.rawData(), id.rawSize())); }
    void insert(const QString &id) { insert(EmailUtf8Text(id)); }
    bool contains(const EmailUtf8Text &id) const
    {
        return m_ids.contains(QByteArray::fromRawData(id.rawData(), id.rawSize()));
    }
    bool contains(const QString &id) const { return contains(EmailUtf8Text(id)); }
    bool isEmpty() const { return m_ids.isEmpty(); }

private:
    QSet<QByteArray> m_ids;
};

/// What the walk and the roll-up need of one message's labels, worked out once per message.
struct LabelFacts
{
    bool isSent = false;
    bool isInboxResident = false;
    std::optional<EmailSentMessageMode> sentMode;
};

LabelFacts labelFacts(const EmailMessageProjection &message)
{
    const QSet<QString> labels = EmailMessageProjection::normalizedLabelSet(message.labels);
    LabelFacts facts;
    facts.isSent = EmailMessageProjection::containsSentLabel(labels);
    facts.isInboxResident = !EmailMessageProjection::containsTrashLabel(labels)
        && !EmailMessageProjection::containsArchiveLabel(labels) && !EmailMessageProjection::containsJunkLabel(labels)
        && (!facts.isSent || EmailMessageProjection::containsInboxLabel(labels));
    if (facts.isSent)
        facts.sentMode = sentModeFromLabels(labels);
    return facts;
}

void insertFirst(QHash<QString, int> &table, QString key, int index)
{
    if (!table.contains(key))
        table.insert(std::move(key), index);
}

/// Exact duplicates removed, ordered by Unicode scalar values.
QStringList sortedUnique(QStringList values)
{
    std::sort(values.begin(), values.end(),
              [](const QString &a, const QString &b) { return compareByUnicodeScalars(a, b) < 0; });
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

class Builder
{
public:
    explicit Builder(const ChunkedList<EmailMessageProjection> &messages)
        : m_messages(messages)
        , m_visitedInWalk(size_t(messages.size()), 0)
    {
        m_providers.reserve(messages.size());
        m_facts.reserve(messages.size());
        m_byProviderMessageID.reserve(messages.size());
        m_byID.reserve(messages.size());
        for (const EmailMessageProjection &message : messages) {
            m_providers.push_back(toRaw(message.provider));
            m_facts.push_back(labelFacts(message));
        }
        for (qsizetype index = 0; index < messages.size(); ++index) {
            const auto &message = messages.at(index);
            // The first message of a key wins; later ones with the same key are never found.
            insertFirst(m_byProviderMessageID,
                        lookupKey(m_providers[index], message.accountId, message.providerMessageId), int(index));
        }
        for (qsizetype index = 0; index < messages.size(); ++index) {
            const auto &message = messages.at(index);
            insertFirst(m_byID, lookupKey(m_providers[index], message.accountId, message.id), int(index));
        }
    }

    ChunkedList<EmailThreadProjection> build()
    {
        QHash<QString, int> groupOf;
        std::vector<QString> groupIDs;
        std::vector<std::vector<int>> groups;
        std::vector<QString> roots(size_t(m_messages.size()));
        for (qsizetype index = 0; index < m_messages.size(); ++index) {
            const auto &message = m_messages.at(index);
            roots[size_t(index)] = rootProviderThreadID(int(index));
            const QString threadID =
                m_providers[index] + QLatin1Char(':') + message.accountId + QLatin1Char(':') + roots[size_t(index)];
            auto position = groupOf.constFind(threadID);
            if (position == groupOf.constEnd()) {
                position = groupOf.insert(threadID, int(groups.size()));
                groupIDs.push_back(threadID);
                groups.emplace_back();
            }
            groups[size_t(*position)].push_back(int(index));
        }

        ChunkedList<EmailThreadProjection> threads;
        threads.reserve(qsizetype(groups.size()));
        for (size_t group = 0; group < groups.size(); ++group)
            threads.append(rollUp(groupIDs[group], groups[group], roots));
        threads.stableSort([](const auto &a, const auto &b) { return a.newestMessageAt > b.newestMessageAt; });
        return threads;
    }

private:
    std::optional<int> parentOf(int index) const
    {
        const auto &message = m_messages.at(index);
        if (const auto inReplyTo = replyTarget(message)) {
            const auto hit =
                m_byProviderMessageID.constFind(lookupKey(m_providers[index], message.accountId, *inReplyTo));
            if (hit != m_byProviderMessageID.constEnd())
                return *hit;
        }
        // A sent message without a resolvable reply target joins the message its provider
        // thread identifier names.
        if (!m_facts[index].isSent)
            return std::nullopt;
        const auto hit = m_byID.constFind(lookupKey(m_providers[index], message.accountId, message.providerThreadId));
        if (hit == m_byID.constEnd())
            return std::nullopt;
        return *hit;
    }

    QString rootProviderThreadID(int start)
    {
        // Each walk has its own stamp, so the visited set costs nothing to clear and a corrupt
        // reply graph with a cycle still ends.
        ++m_walk;
        int current = start;
        m_visitedInWalk[size_t(current)] = m_walk;
        while (const auto parent = parentOf(current)) {
            if (m_visitedInWalk[size_t(*parent)] == m_walk)
                break;
            m_visitedInWalk[size_t(*parent)] = m_walk;
            current = *parent;
        }
        return m_messages.at(current).providerThreadId;
    }

    EmailThreadProjection rollUp(const QString &threadID, std::vector<int> members,
                                 const std::vector<QString> &roots) const
    {
        std::stable_sort(members.begin(), members.end(),
                         [this](int a, int b) { return m_messages.at(a).receivedAt > m_messages.at(b).receivedAt; });
        const EmailMessageProjection &newest = m_messages.at(members.front());

        EmailThreadProjection thread;
        thread.id = threadID;
        thread.provider = newest.provider;
        thread.accountId = newest.accountId;
        thread.providerThreadId = roots[size_t(members.front())];
        thread.subject = newest.subject;
        thread.sender = newest.sender;
        thread.snippet = threadSnippet(newest);
        thread.newestMessageAt = newest.receivedAt;

        QStringList participants;
        QStringList labels;
        bool anyReceived = false;
        for (int index : members) {
            const auto &message = m_messages.at(index);
            thread.messageIDs.append(message.id);
            participants.append(message.sender);
            participants.append(message.recipients);
            participants.append(message.ccRecipients);
            labels.append(message.labels);
            thread.isUnread = thread.isUnread || message.isUnread;
            thread.isFlagged = thread.isFlagged || message.isFlagged;
            thread.isInboxThread = thread.isInboxThread || m_facts[index].isInboxResident;
            thread.attachmentCount += message.hasAttachments ? 1 : 0;
            anyReceived = anyReceived || !m_facts[index].isSent;
        }
        thread.participants = sortedUnique(std::move(participants));
        thread.labels = sortedUnique(std::move(labels));
        thread.lastUserAction = lastUserAction(members, anyReceived);
        return thread;
    }

    std::optional<EmailThreadUserAction> lastUserAction(const std::vector<int> &newestFirst, bool anyReceived) const
    {
        const auto sent =
            std::find_if(newestFirst.begin(), newestFirst.end(), [this](int index) { return m_facts[index].isSent; });
        if (sent == newestFirst.end())
            return std::nullopt;
        const auto mode = m_facts[*sent].sentMode;
        EmailThreadUserAction action;
        action.occurredAt = m_messages.at(*sent).receivedAt;
        if (mode == EmailSentMessageMode::forward)
            action.kind = EmailThreadUserActionKind::forwarded;
        else if (mode || anyReceived)
            action.kind = EmailThreadUserActionKind::replied;
        else
            return std::nullopt; // only the user's own messages: nothing was answered
        return action;
    }

    const ChunkedList<EmailMessageProjection> &m_messages;
    std::vector<QString> m_providers;
    std::vector<LabelFacts> m_facts;
    QHash<QString, int> m_byProviderMessageID;
    QHash<QString, int> m_byID;
    std::vector<quint32> m_visitedInWalk;
    quint32 m_walk = 0;
};

} // namespace

ChunkedList<EmailThreadProjection> EmailProjectionBuilder::threads(const ChunkedList<EmailMessageProjection> &messages)
{
    if (messages.isEmpty())
        return {};
    return Builder(messages).build();
}

namespace {

// A handful of identifiers is compared directly: hashing every identifier of a large mailbox
// would cost more than the comparisons.
class IdentifierSet
{
public:
    explicit IdentifierSet(const QStringList &ids)
        : m_ids(ids)
    {
        if (ids.size() > 16)
            m_set = QSet<QString>(ids.cbegin(), ids.cend());
    }

    bool contains(const QString &id) const { return m_set.isEmpty() ? m_ids.contains(id) : m_set.contains(id); }

private:
    const QStringList &m_ids;
    QSet<QString> m_set;
};

/// Everything the builder groups and orders by, which an in-place change must keep.
bool keepsGrouping(const EmailMessageProjection &before, const EmailMessageProjection &after)
{
    return before.id == after.id && before.provider == after.provider && before.accountId == after.accountId
        && before.providerMessageId == after.providerMessageId
        && before.inReplyToProviderMessageId == after.inReplyToProviderMessageId
        && before.providerThreadId == after.providerThreadId && before.receivedAt == after.receivedAt
        && labelFacts(before).isSent == labelFacts(after).isSent;
}

ChunkedList<EmailMessageProjection> membersAt(const ChunkedList<EmailMessageProjection> &messages,
                                              const QList<qsizetype> &positions)
{
    ChunkedList<EmailMessageProjection> members;
    members.reserve(positions.size());
    for (qsizetype position : positions)
        members.append(messages.at(position));
    return members;
}

} // namespace

namespace {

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

} // namespace

std::optional<ChunkedList<EmailThreadProjection>> EmailProjectionBuilder::rebuildMerged(
    const ChunkedList<EmailThreadProjection> &threads, const ChunkedList<EmailMessageProjection> &before,
    const ChunkedList<EmailMessageProjection> &after, const QList<std::pair<qsizetype, qsizetype>> &changed,
    const QList<qsizetype> &added, ChunkedList<EmailThreadProjection> *written)
{
    if (after.size() != before.size() + added.size())
        return std::nullopt;
    const MergedPositions merged(added);
    QSet<QString> changedIDs;
    for (const auto &[stored, position] : changed) {
        if (stored < 0 || stored >= before.size() || position < 0 || position >= after.size()
            || merged.afterPosition(stored) != position || !keepsGrouping(before.at(stored), after.at(position)))
            return std::nullopt;
        changedIDs.insert(after.at(position).id);
    }
    if (changedIDs.size() != changed.size())
        return std::nullopt;

    // The added messages by the keys the builder looks them up by; a key met twice would make
    // "the first one wins" depend on where each lands.
    QHash<QString, qsizetype> addedByProviderMessageID;
    QHash<QString, qsizetype> addedByID;
    ProviderIDSet addedProviderMessageIDs;
    QSet<QString> addedIDs;
    ProviderIDSet wantedProviderMessageIDs;
    QSet<QString> wantedIDs;
    for (qsizetype index = 0; index < added.size(); ++index) {
        const qsizetype position = added.at(index);
        if (position < 0 || position >= after.size() || (index > 0 && position <= added.at(index - 1)))
            return std::nullopt;
        const EmailMessageProjection &message = after.at(position);
        const QString provider = toRaw(message.provider);
        const QString messageKey = lookupKey(provider, message.accountId, message.providerMessageId);
        const QString idKey = lookupKey(provider, message.accountId, message.id);
        if (addedByProviderMessageID.contains(messageKey) || addedByID.contains(idKey)
            || changedIDs.contains(message.id))
            return std::nullopt;
        addedByProviderMessageID.insert(messageKey, position);
        addedByID.insert(idKey, position);
        addedProviderMessageIDs.insert(message.providerMessageId);
        addedIDs.insert(message.id);
        if (const auto target = replyTarget(message))
            wantedProviderMessageIDs.insert(*target);
        wantedIDs.insert(message.providerThreadId);
    }

    // One pass over the stored messages: none may share a key with an added one or point at one
    // (either would regroup stored messages), and the stored parents of added ones are found.
    QHash<QString, qsizetype> storedByProviderMessageID;
    QHash<QString, qsizetype> storedByID;
    for (qsizetype index = 0; index < before.size(); ++index) {
        const EmailMessageProjection &message = before.at(index);
        const bool sharesProviderMessageID = addedProviderMessageIDs.contains(message.providerMessageId);
        const bool wantedAsReplyTarget = wantedProviderMessageIDs.contains(message.providerMessageId);
        const bool namesAnAddedID = addedIDs.contains(message.providerThreadId);
        const bool wantedAsThreadTarget = wantedIDs.contains(message.id);
        std::optional<QString> target;
        if (!addedProviderMessageIDs.isEmpty())
            target = replyTarget(message);
        const bool repliesToAnAdded = target && addedProviderMessageIDs.contains(*target);
        if (!sharesProviderMessageID && !wantedAsReplyTarget && !namesAnAddedID && !wantedAsThreadTarget
            && !repliesToAnAdded)
            continue;
        const QString provider = toRaw(message.provider);
        const QString messageKey = lookupKey(provider, message.accountId, message.providerMessageId);
        if (sharesProviderMessageID && addedByProviderMessageID.contains(messageKey))
            return std::nullopt;
        if (repliesToAnAdded && addedByProviderMessageID.contains(lookupKey(provider, message.accountId, *target)))
            return std::nullopt;
        if (namesAnAddedID && addedByID.contains(lookupKey(provider, message.accountId, message.providerThreadId))
            && labelFacts(message).isSent)
            return std::nullopt;
        // The first stored message of a key wins, as in the whole build.
        if (wantedAsReplyTarget && !storedByProviderMessageID.contains(messageKey))
            storedByProviderMessageID.insert(messageKey, index);
        if (wantedAsThreadTarget) {
            const QString idKey = lookupKey(provider, message.accountId, message.id);
            if (!storedByID.contains(idKey))
                storedByID.insert(idKey, index);
        }
    }

    const auto parentOf = [&](qsizetype position) -> std::optional<MergeParent> {
        const EmailMessageProjection &message = after.at(position);
        const QString provider = toRaw(message.provider);
        if (const auto target = replyTarget(message)) {
            const QString key = lookupKey(provider, message.accountId, *target);
            if (const auto hit = addedByProviderMessageID.constFind(key); hit != addedByProviderMessageID.cend())
                return MergeParent{false, *hit};
            if (const auto hit = storedByProviderMessageID.constFind(key); hit != storedByProviderMessageID.cend())
                return MergeParent{true, *hit};
        }
        if (!labelFacts(message).isSent)
            return std::nullopt;
        const QString key = lookupKey(provider, message.accountId, message.providerThreadId);
        if (const auto hit = addedByID.constFind(key); hit != addedByID.cend())
            return MergeParent{false, *hit};
        if (const auto hit = storedByID.constFind(key); hit != storedByID.cend())
            return MergeParent{true, *hit};
        return std::nullopt;
    };

    // Each added message's walk, up to its root or to the stored message it reaches (whose root
    // is its stored thread's).
    struct AddedWalk
    {
        qsizetype position;
        std::optional<qsizetype> storedAncestor;
        QString root;
    };
    std::vector<AddedWalk> walks;
    walks.reserve(size_t(added.size()));
    QSet<QString> ancestorIDs;
    for (const qsizetype start : added) {
        AddedWalk walk{start, std::nullopt, {}};
        QSet<qsizetype> visited{start};
        qsizetype current = start;
        for (;;) {
            const std::optional<MergeParent> parent = parentOf(current);
            if (!parent || (!parent->stored && visited.contains(parent->position))) {
                walk.root = after.at(current).providerThreadId;
                break;
            }
            if (parent->stored) {
                walk.storedAncestor = parent->position;
                ancestorIDs.insert(before.at(parent->position).id);
                break;
            }
            visited.insert(parent->position);
            current = parent->position;
        }
        walks.push_back(std::move(walk));
    }

    // The stored threads holding a changed message or a stored ancestor.
    QHash<QString, qsizetype> holderOf;
    QList<qsizetype> affected;
    qsizetype memberships = 0;
    for (qsizetype index = 0; index < threads.size(); ++index) {
        bool holdsChanged = false;
        for (const QString &id : threads.at(index).messageIDs) {
            if (changedIDs.contains(id)) {
                holdsChanged = true;
                ++memberships;
            }
            if (ancestorIDs.contains(id))
                holderOf.insert(id, index);
        }
        if (holdsChanged)
            affected.append(index);
    }
    if (memberships != changedIDs.size() || holderOf.size() != ancestorIDs.size())
        return std::nullopt;

    // The thread each added message joins, by the identifier the builder gives its group.
    QHash<QString, QList<qsizetype>> addedTo;
    QStringList newThreadIDs;
    for (const AddedWalk &walk : walks) {
        const EmailMessageProjection &message = after.at(walk.position);
        const QString root = walk.storedAncestor
            ? threads.at(holderOf.value(before.at(*walk.storedAncestor).id)).providerThreadId
            : walk.root;
        const QString threadID =
            toRaw(message.provider) + QLatin1Char(':') + message.accountId + QLatin1Char(':') + root;
        QList<qsizetype> &members = addedTo[threadID];
        if (members.isEmpty())
            newThreadIDs.append(threadID);
        members.append(walk.position);
    }
    if (!addedTo.isEmpty()) {
        for (qsizetype index = 0; index < threads.size(); ++index) {
            if (addedTo.contains(threads.at(index).id) && !affected.contains(index))
                affected.append(index);
        }
        std::sort(affected.begin(), affected.end());
    }
    for (qsizetype index : std::as_const(affected))
        newThreadIDs.removeAll(threads.at(index).id);

    // Members of the affected stored threads, by position in the stored list.
    QHash<QString, qsizetype> memberOf;
    for (qsizetype slot = 0; slot < affected.size(); ++slot) {
        for (const QString &id : threads.at(affected.at(slot)).messageIDs)
            memberOf.insert(id, slot);
    }
    std::vector<QList<qsizetype>> storedMembers(size_t(affected.size()));
    if (!memberOf.isEmpty()) {
        for (qsizetype index = 0; index < before.size(); ++index) {
            const auto hit = memberOf.constFind(before.at(index).id);
            if (hit != memberOf.cend())
                storedMembers[size_t(*hit)].append(index);
        }
    }

    // Rebuild each affected thread alone, and each new one; remember where its first message
    // stands in the merged list, which breaks ties of time the way a whole rebuild does.
    struct Rebuilt
    {
        EmailThreadProjection thread;
        qsizetype firstPosition;
        std::optional<qsizetype> replaces;
    };
    QList<Rebuilt> rebuilt;
    const auto build = [&](const QList<qsizetype> &positions, const QString &expectedID,
                           std::optional<qsizetype> replaces) -> bool {
        ChunkedList<EmailThreadProjection> next = EmailProjectionBuilder::threads(membersAt(after, positions));
        if (next.size() != 1 || next.first().id != expectedID)
            return false;
        rebuilt.append({std::move(next.first()), positions.first(), replaces});
        return true;
    };
    for (qsizetype slot = 0; slot < affected.size(); ++slot) {
        const EmailThreadProjection &stored = threads.at(affected.at(slot));
        const QList<qsizetype> &members = storedMembers[size_t(slot)];
        // Built alone from its members before the change, the thread must come out exactly as
        // stored: then no walk from its messages leaves it (a reply cycle can).
        const ChunkedList<EmailThreadProjection> previous = EmailProjectionBuilder::threads(membersAt(before, members));
        if (previous.size() != 1 || previous.first() != stored)
            return std::nullopt;
        QList<qsizetype> positions;
        positions.reserve(members.size() + addedTo.value(stored.id).size());
        for (qsizetype member : members)
            positions.append(merged.afterPosition(member));
        positions.append(addedTo.value(stored.id));
        std::sort(positions.begin(), positions.end());
        if (!build(positions, stored.id, affected.at(slot)))
            return std::nullopt;
    }
    for (const QString &id : std::as_const(newThreadIDs)) {
        QList<qsizetype> positions = addedTo.value(id);
        std::sort(positions.begin(), positions.end());
        if (!build(positions, id, std::nullopt))
            return std::nullopt;
    }

    // Everything else keeps its order, and the rebuilt threads go where the builder's stable sort
    // by newest message puts them: before a kept thread of the same time only when their first
    // message comes earlier in the list. One merge of two sorted runs: inserting one at a time
    // would move every thread after it each time.
    std::sort(rebuilt.begin(), rebuilt.end(), [](const Rebuilt &a, const Rebuilt &b) {
        if (a.thread.newestMessageAt != b.thread.newestMessageAt)
            return a.thread.newestMessageAt > b.thread.newestMessageAt;
        return a.firstPosition < b.firstPosition;
    });
    std::optional<QHash<QString, qsizetype>> storedPositions;
    const auto firstPositionOf = [&](const EmailThreadProjection &thread) -> qsizetype {
        if (!storedPositions) {
            storedPositions.emplace();
            storedPositions->reserve(before.size());
            for (qsizetype index = 0; index < before.size(); ++index)
                storedPositions->insert(before.at(index).id, index);
        }
        return merged.afterPosition(storedPositions->value(thread.messageIDs.first()));
    };
    const auto goesBefore = [&](const Rebuilt &entry, const EmailThreadProjection &kept) {
        if (entry.thread.newestMessageAt != kept.newestMessageAt)
            return entry.thread.newestMessageAt > kept.newestMessageAt;
        return entry.firstPosition < firstPositionOf(kept);
    };
    if (written) {
        for (const Rebuilt &entry : std::as_const(rebuilt)) {
            if (!entry.replaces || threads.at(*entry.replaces) != entry.thread)
                written->append(entry.thread);
        }
    }
    ChunkedList<EmailThreadProjection> result;
    result.reserve(threads.size() + newThreadIDs.size());
    qsizetype nextAffected = 0;
    qsizetype nextRebuilt = 0;
    for (qsizetype index = 0; index < threads.size(); ++index) {
        if (nextAffected < affected.size() && affected.at(nextAffected) == index) {
            ++nextAffected;
            continue;
        }
        const EmailThreadProjection &kept = threads.at(index);
        while (nextRebuilt < rebuilt.size() && goesBefore(rebuilt.at(nextRebuilt), kept))
            result.append(std::move(rebuilt[nextRebuilt++].thread));
        result.append(kept);
    }
    while (nextRebuilt < rebuilt.size())
        result.append(std::move(rebuilt[nextRebuilt++].thread));
    return result;
}

QList<qsizetype> EmailProjectionBuilder::positionsOf(const ChunkedList<EmailMessageProjection> &messages,
                                                     const QStringList &ids)
{
    QList<qsizetype> positions;
    if (ids.isEmpty())
        return positions;
    const IdentifierSet wanted(ids);
    for (qsizetype index = 0; index < messages.size(); ++index) {
        if (wanted.contains(messages.at(index).id))
            positions.append(index);
    }
    return positions;
}

std::optional<QList<qsizetype>> EmailProjectionBuilder::rebuildChanged(
    ChunkedList<EmailThreadProjection> &threads, const ChunkedList<EmailMessageProjection> &before,
    const ChunkedList<EmailMessageProjection> &after, const QList<qsizetype> &changed)
{
    if (before.size() != after.size())
        return std::nullopt;
    QList<MessageChange> changes;
    changes.reserve(changed.size());
    for (qsizetype position : changed) {
        if (position < 0 || position >= after.size())
            return std::nullopt;
        changes.append({position, after.at(position)});
    }
    std::optional<QList<std::pair<qsizetype, EmailThreadProjection>>> rebuilt =
        rebuiltThreads(threads, before, changes);
    if (!rebuilt)
        return std::nullopt;
    QList<qsizetype> replaced;
    replaced.reserve(rebuilt->size());
    for (auto &[index, thread] : *rebuilt) {
        threads[index] = std::move(thread);
        replaced.append(index);
    }
    return replaced;
}

std::optional<QList<std::pair<qsizetype, EmailThreadProjection>>>
EmailProjectionBuilder::rebuiltThreads(const ChunkedList<EmailThreadProjection> &threads,
                                       const ChunkedList<EmailMessageProjection> &messages,
                                       const QList<MessageChange> &changes, const EmailSnapshotPositions *positions)
{
    if (positions && !positions->isUsable())
        positions = nullptr;
    if (positions && !positions->fits(messages.size(), threads.size()))
        positions = nullptr;
    QStringList changedIDs;
    changedIDs.reserve(changes.size());
    QHash<qsizetype, const EmailMessageProjection *> replacing;
    replacing.reserve(changes.size());
    for (const auto &[position, message] : changes) {
        if (position < 0 || position >= messages.size() || !keepsGrouping(messages.at(position), message))
            return std::nullopt;
        changedIDs.append(message.id);
        replacing.insert(position, &message);
    }

    // The threads that hold a changed message; each changed message must be in exactly one.
    QList<qsizetype> affected;
    if (positions && positions->threadsKnown()) {
        // Indexed snapshots list every message at most once, so a message changed twice in one
        // change counts one membership, as the walk below would count it.
        QSet<QString> seen;
        for (const auto &[position, message] : changes) {
            const std::optional<qsizetype> thread = positions->threadListing(message.id, position);
            if (!thread || seen.contains(message.id))
                return std::nullopt;
            seen.insert(message.id);
            affected.append(*thread);
        }
        std::sort(affected.begin(), affected.end());
        affected.erase(std::unique(affected.begin(), affected.end()), affected.end());
    } else {
        const IdentifierSet changedSet(changedIDs);
        qsizetype memberships = 0;
        for (qsizetype index = 0; index < threads.size(); ++index) {
            bool holds = false;
            for (const QString &id : threads.at(index).messageIDs) {
                if (changedSet.contains(id)) {
                    holds = true;
                    ++memberships;
                }
            }
            if (holds)
                affected.append(index);
        }
        if (memberships != changedIDs.size())
            return std::nullopt;
    }

    // Unindexed, the members of every affected thread are found in one walk of the messages, not
    // one walk per thread: each thread gets the positions of its identifiers, ascending, exactly
    // as positionsOf would give them.
    QList<QList<qsizetype>> walkedMembers;
    if (!positions) {
        walkedMembers.resize(affected.size());
        QHash<QString, QList<qsizetype>> listing;
        QStringList memberIDs;
        for (qsizetype slot = 0; slot < affected.size(); ++slot) {
            for (const QString &id : threads.at(affected.at(slot)).messageIDs) {
                QList<qsizetype> &slots = listing[id];
                if (slots.isEmpty())
                    memberIDs.append(id);
                // A thread that lists an identifier twice still finds its message once.
                if (!slots.contains(slot))
                    slots.append(slot);
            }
        }
        const IdentifierSet wanted(memberIDs);
        for (qsizetype index = 0; index < messages.size(); ++index) {
            if (!wanted.contains(messages.at(index).id))
                continue;
            for (qsizetype slot : listing.value(messages.at(index).id))
                walkedMembers[slot].append(index);
        }
    }

    QList<std::pair<qsizetype, EmailThreadProjection>> rebuilt;
    rebuilt.reserve(affected.size());
    for (qsizetype slot = 0; slot < affected.size(); ++slot) {
        const qsizetype index = affected.at(slot);
        const EmailThreadProjection &stored = threads.at(index);
        const QList<qsizetype> members =
            positions ? positions->messagePositions(stored.messageIDs, messages) : walkedMembers.at(slot);
        ChunkedList<EmailMessageProjection> memberMessages = membersAt(messages, members);
        // Built alone from its members before the change, the thread must come out exactly as
        // stored: then no walk from its messages leaves it (a reply cycle can), and building it
        // alone after the change gives what a whole rebuild would.
        const ChunkedList<EmailThreadProjection> previous = EmailProjectionBuilder::threads(memberMessages);
        if (previous.size() != 1 || previous.first() != stored)
            return std::nullopt;
        for (qsizetype member = 0; member < members.size(); ++member) {
            const auto change = replacing.constFind(members.at(member));
            if (change != replacing.cend())
                memberMessages[member] = **change;
        }
        ChunkedList<EmailThreadProjection> next = EmailProjectionBuilder::threads(memberMessages);
        if (next.size() != 1 || next.first().id != stored.id || next.first().messageIDs != stored.messageIDs
            || next.first().newestMessageAt != stored.newestMessageAt)
            return std::nullopt;
        rebuilt.append({index, std::move(next.first())});
    }
    return rebuilt;
}

} // namespace halvic
