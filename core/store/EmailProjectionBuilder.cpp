/*
 * Groups messages into threads by following their reply links up to a root, then folds each group
 * into one row and sorts the rows newest first. For messages changed in place, a second path finds
 * the threads that list them and runs the same grouping over just their members, keeping the
 * result only if it can take the old row's place. Otherwise it returns nothing and the caller
 * needs a whole rebuild. Both paths go through threads(), so a new input to grouping or ordering
 * must also be added to keepsGrouping.
 */
#include "EmailProjectionBuilder.h"

#include "EmailProjectionBuilderLookup.h"
#include "EmailSnapshotPositions.h"

#include "core/text/EmailPlainText.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <vector>

namespace halvic {

namespace {

using projection::keepsGrouping;
using projection::LabelFacts;
using projection::labelFacts;
using projection::lookupKey;
using projection::membersAt;
using projection::replyTarget;

/// The plain text of a thread's newest message's preview, else of its snippet: the message's
/// own bytes when it holds that text already (most snippets are plain text).
EmailUtf8Text threadSnippet(const EmailMessageProjection &newest)
{
    // The preview and the snippet are compared with the finished text, not with each other: either
    // one is reused only if the conversion left it unchanged, and otherwise the converted text
    // becomes a new value.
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

// QHash::insert would replace the value already there, so the check is what lets the earlier index
// win when indexes arrive in ascending order.
void insertFirst(QHash<QString, int> &table, QString key, int index)
{
    if (!table.contains(key))
        table.insert(std::move(key), index);
}

/// Exact duplicates removed, ordered by Unicode scalar values.
QStringList sortedUnique(QStringList values)
{
    // std::unique drops only neighbouring equals, so the sort has to come first. The comparison is
    // exact: two addresses that differ in case both stay.
    std::sort(values.begin(), values.end(),
              [](const QString &a, const QString &b) { return compareByUnicodeScalars(a, b) < 0; });
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// Serves a single build. It keeps a reference to the message list, which must outlive it
// unchanged, since messages are known by their index everywhere inside.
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
        // Filled in list order, so m_providers[i] and m_facts[i] belong to message i. This has to
        // finish before the two loops below, which read m_providers for their keys.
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
        // This second table is keyed by a message's own identifier, for sent messages whose
        // provider thread identifier names another message.
        for (qsizetype index = 0; index < messages.size(); ++index) {
            const auto &message = messages.at(index);
            insertFirst(m_byID, lookupKey(m_providers[index], message.accountId, message.id), int(index));
        }
    }

    // Messages share a group when provider, account and the root's thread identifier agree. If
    // message 1 replies to message 0, while message 2 has no parent and a different thread
    // identifier, the groups become {0, 1} and {2}.
    ChunkedList<EmailThreadProjection> build()
    {
        QHash<QString, int> groupOf;
        std::vector<QString> groupIDs;
        std::vector<std::vector<int>> groups;
        std::vector<QString> roots(size_t(m_messages.size()));
        for (qsizetype index = 0; index < m_messages.size(); ++index) {
            const auto &message = m_messages.at(index);
            // Kept for each message, because rollUp needs the root that was found for the newest
            // member.
            roots[size_t(index)] = rootProviderThreadID(int(index));
            const QString threadID =
                m_providers[index] + QLatin1Char(':') + message.accountId + QLatin1Char(':') + roots[size_t(index)];
            auto position = groupOf.constFind(threadID);
            if (position == groupOf.constEnd()) {
                // The size is read before the new group is added, so it is that group's index.
                // groupIDs and groups must grow together, as the loop below pairs them by index.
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
        // Threads with equal times stay in the order their first messages have in the list, which
        // makes the result repeatable for the same input.
        threads.stableSort([](const auto &a, const auto &b) { return a.newestMessageAt > b.newestMessageAt; });
        return threads;
    }

private:
    // Finds the message one step up, within the same provider and account. A received message
    // whose reply target is not in the list has no parent and becomes a root; only a sent one gets
    // the second lookup.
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
        // A sent message whose thread identifier equals its own identifier finds itself here. The
        // walk has already stamped it, so it stops there.
        const auto hit = m_byID.constFind(lookupKey(m_providers[index], message.accountId, message.providerThreadId));
        if (hit == m_byID.constEnd())
            return std::nullopt;
        return *hit;
    }

    // Returns the thread identifier of the last message reached, not of the starting one. If 2
    // replies to 1 and 1 to 0, all three give the identifier of 0. In a cycle of 4 and 5, the walk
    // from 4 ends at 5 and the walk from 5 ends at 4, so the two can land in different groups.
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

    // Takes the members by value because it reorders them. There must be at least one, which
    // build() ensures by creating a group only when it has a message to put in. With equal receipt
    // times the earlier list position counts as newer.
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
        // This is the root's thread identifier, the one the group was formed by; the newest
        // message's own may differ.
        thread.providerThreadId = roots[size_t(members.front())];
        thread.subject = newest.subject;
        thread.sender = newest.sender;
        thread.snippet = threadSnippet(newest);
        thread.newestMessageAt = newest.receivedAt;

        QStringList participants;
        QStringList labels;
        bool anyReceived = false;
        // Walks newest first, so messageIDs comes out in that order, which partial rebuilds
        // compare. The flags are set if one member has them. The attachment count is of messages,
        // not files: two members with three files each add 2.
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

    // Needs the members newest first, so that the first sent one found is the user's latest. A
    // forward mode gives forwarded and another known mode gives replied. Without a mode, it is
    // replied only if the thread also holds a received message, whether older or newer than the
    // sent one.
    std::optional<EmailThreadUserAction> lastUserAction(const std::vector<int> &newestFirst, bool anyReceived) const
    {
        const auto sent =
            std::find_if(newestFirst.begin(), newestFirst.end(), [this](int index) { return m_facts[index].isSent; });
        if (sent == newestFirst.end())
            return std::nullopt;
        const auto mode = m_facts[*sent].sentMode;
        EmailThreadUserAction action;
        action.occurredAt = m_messages.at(*sent).receivedAt;
        // An empty mode is not equal to forward, so it falls through to the next test.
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
    // Only a reference to the list is kept, so the list must outlive this object and be complete
    // before it is built.
    explicit IdentifierSet(const QStringList &ids)
        : m_ids(ids)
    {
        // With 16 identifiers the set stays empty and the list is searched; with 17 the set is
        // filled.
        if (ids.size() > 16)
            m_set = QSet<QString>(ids.cbegin(), ids.cend());
    }

    // An empty set stands for the short case. That is unambiguous, because a list long enough to
    // be hashed leaves at least one entry in the set.
    bool contains(const QString &id) const { return m_set.isEmpty() ? m_ids.contains(id) : m_set.contains(id); }

private:
    const QStringList &m_ids;
    QSet<QString> m_set;
};

/// One rebuild of the threads that hold messages changed in place. Each step either narrows what
/// must be rebuilt or finds that only a whole rebuild gives the right threads, and then says so
/// by returning false.
class ChangedRebuild
{
public:
    // Positions that are unusable or do not fit the sizes of both lists are dropped here, so the
    // later steps only test the pointer. The lists are held by reference and must stay unchanged
    // during run().
    ChangedRebuild(const ChunkedList<EmailThreadProjection> &threads,
                   const ChunkedList<EmailMessageProjection> &messages,
                   const QList<EmailProjectionBuilder::MessageChange> &changes, const EmailSnapshotPositions *positions)
        : m_threads(threads)
        , m_messages(messages)
        , m_changes(changes)
        , m_positions(positions && positions->isUsable() && positions->fits(messages.size(), threads.size()) ? positions
                                                                                                             : nullptr)
    {
    }

    // The steps depend on each other: acceptChanges collects the identifiers that the thread walk
    // looks for, and finding the affected threads must come before collecting their members. One
    // thread that cannot be rebuilt discards the whole result. With no changes the result is an
    // empty list, which is not the same as none.
    std::optional<QList<std::pair<qsizetype, EmailThreadProjection>>> run()
    {
        if (!acceptChanges())
            return std::nullopt;
        const bool found = m_positions && m_positions->threadsKnown() ? findAffectedByIndex() : findAffectedByWalk();
        if (!found)
            return std::nullopt;
        // With positions that do not know the threads, the threads are found by walking but their
        // members are still looked up, so this walk is not needed.
        if (!m_positions)
            walkMembers();
        QList<std::pair<qsizetype, EmailThreadProjection>> rebuilt;
        rebuilt.reserve(m_affected.size());
        for (qsizetype slot = 0; slot < m_affected.size(); ++slot) {
            std::optional<EmailThreadProjection> thread = rebuildAffected(slot);
            if (!thread)
                return std::nullopt;
            rebuilt.append({m_affected.at(slot), std::move(*thread)});
        }
        return rebuilt;
    }

private:
    bool acceptChanges()
    {
        m_changedIDs.reserve(m_changes.size());
        m_replacing.reserve(m_changes.size());
        for (const auto &[position, message] : m_changes) {
            if (position < 0 || position >= m_messages.size() || !keepsGrouping(m_messages.at(position), message))
                return false;
            m_changedIDs.append(message.id);
            // Points into the caller's list of changes, which outlives this object's single run.
            m_replacing.insert(position, &message);
        }
        return true;
    }

    // The threads that hold a changed message; each changed message must be in exactly one.
    bool findAffectedByIndex()
    {
        // Indexed snapshots list every message at most once, so a message changed twice in one
        // change counts one membership, as the walk would count it.
        QSet<QString> seen;
        for (const auto &[position, message] : m_changes) {
            const std::optional<qsizetype> thread = m_positions->threadListing(message.id, position);
            if (!thread || seen.contains(message.id))
                return false;
            seen.insert(message.id);
            m_affected.append(*thread);
        }
        // Two changed messages of one thread name it twice: 7, 2, 7 becomes 2, 7. The ascending
        // order is the same as the walk gives.
        std::sort(m_affected.begin(), m_affected.end());
        m_affected.erase(std::unique(m_affected.begin(), m_affected.end()), m_affected.end());
        return true;
    }

    // Counts how often the threads list a changed identifier and compares that with the number of
    // changes. A single change listed by two threads gives 2 against 1, and one listed nowhere
    // gives 0 against 1; both call for a whole rebuild.
    bool findAffectedByWalk()
    {
        const IdentifierSet changedSet(m_changedIDs);
        qsizetype memberships = 0;
        for (qsizetype index = 0; index < m_threads.size(); ++index) {
            bool holds = false;
            for (const QString &id : m_threads.at(index).messageIDs) {
                // The scan goes on after the first hit, since every further hit has to be counted.
                if (changedSet.contains(id)) {
                    holds = true;
                    ++memberships;
                }
            }
            if (holds)
                m_affected.append(index);
        }
        return memberships == m_changedIDs.size();
    }

    // Unindexed, the members of every affected thread are found in one walk of the messages, not
    // one walk per thread: each thread gets the positions of its identifiers, ascending, exactly
    // as positionsOf would give them.
    void walkMembers()
    {
        // A slot is an index into m_affected, not a position in the thread list; each slot gets
        // its own list of members.
        m_walkedMembers.resize(m_affected.size());
        QHash<QString, QList<qsizetype>> listing;
        QStringList memberIDs;
        for (qsizetype slot = 0; slot < m_affected.size(); ++slot) {
            for (const QString &id : m_threads.at(m_affected.at(slot)).messageIDs) {
                QList<qsizetype> &slots = listing[id];
                // No slots yet means the identifier is new, so memberIDs receives it just once.
                if (slots.isEmpty())
                    memberIDs.append(id);
                // A thread that lists an identifier twice still finds its message once.
                if (!slots.contains(slot))
                    slots.append(slot);
            }
        }
        // Built only now that memberIDs is complete, because a long list is copied into a hash set
        // at this point.
        const IdentifierSet wanted(memberIDs);
        for (qsizetype index = 0; index < m_messages.size(); ++index) {
            if (!wanted.contains(m_messages.at(index).id))
                continue;
            // An identifier listed by several affected threads gives its message to each of them.
            for (qsizetype slot : listing.value(m_messages.at(index).id))
                m_walkedMembers[slot].append(index);
        }
    }

    std::optional<EmailThreadProjection> rebuildAffected(qsizetype slot) const
    {
        const EmailThreadProjection &stored = m_threads.at(m_affected.at(slot));
        // Either way these are positions in the message list before the change, in the order that
        // membersAt copies them.
        const QList<qsizetype> members =
            m_positions ? m_positions->messagePositions(stored.messageIDs, m_messages) : m_walkedMembers.at(slot);
        ChunkedList<EmailMessageProjection> memberMessages = membersAt(m_messages, members);
        // Built alone from its members before the change, the thread must come out exactly as
        // stored: then no walk from its messages leaves it (a reply cycle can), and building it
        // alone after the change gives what a whole rebuild would.
        const ChunkedList<EmailThreadProjection> previous = EmailProjectionBuilder::threads(memberMessages);
        if (previous.size() != 1 || previous.first() != stored)
            return std::nullopt;
        // The member index and the message position differ. With members {4, 9}, a change at
        // position 9 replaces memberMessages[1].
        for (qsizetype member = 0; member < members.size(); ++member) {
            const auto change = m_replacing.constFind(members.at(member));
            if (change != m_replacing.cend())
                memberMessages[member] = **change;
        }
        // The row is put back where the old one stood, without sorting the list again. So its
        // identifier, its members in their order and its newest time must all be as stored; other
        // fields may change.
        ChunkedList<EmailThreadProjection> next = EmailProjectionBuilder::threads(memberMessages);
        if (next.size() != 1 || next.first().id != stored.id || next.first().messageIDs != stored.messageIDs
            || next.first().newestMessageAt != stored.newestMessageAt)
            return std::nullopt;
        return std::move(next.first());
    }

    const ChunkedList<EmailThreadProjection> &m_threads;
    const ChunkedList<EmailMessageProjection> &m_messages;
    const QList<EmailProjectionBuilder::MessageChange> &m_changes;
    // Null means that both the threads and their members are found by walking.
    const EmailSnapshotPositions *const m_positions;
    QStringList m_changedIDs;
    QHash<qsizetype, const EmailMessageProjection *> m_replacing;
    // Positions in m_threads, ascending and without repeats.
    QList<qsizetype> m_affected;
    // Parallel to m_affected, and left empty when positions are available.
    QList<QList<qsizetype>> m_walkedMembers;
};
} // namespace

// An identifier repeated in the request adds nothing, but messages that share one are each
// reported: asking for b and d among a, b, c, b gives 1 and 3.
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
    // A changed position has to mean the same message in both lists, which lists of different
    // length cannot give.
    if (before.size() != after.size())
        return std::nullopt;
    QList<MessageChange> changes;
    changes.reserve(changed.size());
    for (qsizetype position : changed) {
        if (position < 0 || position >= after.size())
            return std::nullopt;
        changes.append({position, after.at(position)});
    }
    // No positions are passed, so this path walks the lists. The threads are still untouched here,
    // which is why returning none leaves them as they were.
    std::optional<QList<std::pair<qsizetype, EmailThreadProjection>>> rebuilt =
        rebuiltThreads(threads, before, changes);
    if (!rebuilt)
        return std::nullopt;
    QList<qsizetype> replaced;
    replaced.reserve(rebuilt->size());
    for (auto &[index, thread] : *rebuilt) {
        // Assigning in place keeps the list sorted, because a rebuilt thread is accepted only with
        // its newest time unchanged.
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
    // The helper lives only for this call, and the rebuilt threads are returned by value.
    return ChangedRebuild(threads, messages, changes, positions).run();
}

} // namespace halvic
