#include "EmailProjectionBuilder.h"

#include "EmailStorageHelpers.h"
#include "core/text/EmailPlainText.h"
#include "core/model/EmailSentMessageMode.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <vector>

namespace halvic {

namespace {

constexpr QChar unitSeparator(0x1F);

QString lookupKey(const QString &provider, const QString &accountId, const QString &third)
{
    return provider + unitSeparator + accountId + unitSeparator + third;
}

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
                            && !EmailMessageProjection::containsArchiveLabel(labels)
                            && !EmailMessageProjection::containsJunkLabel(labels)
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
    explicit Builder(const QList<EmailMessageProjection> &messages)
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

    QList<EmailThreadProjection> build()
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

        QList<EmailThreadProjection> threads;
        threads.reserve(qsizetype(groups.size()));
        for (size_t group = 0; group < groups.size(); ++group)
            threads.append(rollUp(groupIDs[group], groups[group], roots));
        std::stable_sort(threads.begin(), threads.end(), [](const auto &a, const auto &b) {
            return a.newestMessageAt > b.newestMessageAt;
        });
        return threads;
    }

private:
    std::optional<int> parentOf(int index) const
    {
        const auto &message = m_messages.at(index);
        if (message.inReplyToProviderMessageId) {
            if (const auto inReplyTo = trimmedNonEmpty(*message.inReplyToProviderMessageId)) {
                const auto hit = m_byProviderMessageID.constFind(
                    lookupKey(m_providers[index], message.accountId, *inReplyTo));
                if (hit != m_byProviderMessageID.constEnd())
                    return *hit;
            }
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
        std::stable_sort(members.begin(), members.end(), [this](int a, int b) {
            return m_messages.at(a).receivedAt > m_messages.at(b).receivedAt;
        });
        const EmailMessageProjection &newest = m_messages.at(members.front());

        EmailThreadProjection thread;
        thread.id = threadID;
        thread.provider = newest.provider;
        thread.accountId = newest.accountId;
        thread.providerThreadId = roots[size_t(members.front())];
        thread.subject = newest.subject;
        thread.sender = newest.sender;
        thread.snippet = plainText(newest.bodyPreview, std::optional<QString>(newest.snippet));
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
        const auto sent = std::find_if(newestFirst.begin(), newestFirst.end(),
                                       [this](int index) { return m_facts[index].isSent; });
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

    const QList<EmailMessageProjection> &m_messages;
    std::vector<QString> m_providers;
    std::vector<LabelFacts> m_facts;
    QHash<QString, int> m_byProviderMessageID;
    QHash<QString, int> m_byID;
    std::vector<quint32> m_visitedInWalk;
    quint32 m_walk = 0;
};

} // namespace

QList<EmailThreadProjection> EmailProjectionBuilder::threads(const QList<EmailMessageProjection> &messages)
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

QList<EmailMessageProjection> membersAt(const QList<EmailMessageProjection> &messages, const QList<qsizetype> &positions)
{
    QList<EmailMessageProjection> members;
    members.reserve(positions.size());
    for (qsizetype position : positions)
        members.append(messages.at(position));
    return members;
}

} // namespace

QList<qsizetype> EmailProjectionBuilder::positionsOf(const QList<EmailMessageProjection> &messages,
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

std::optional<QList<qsizetype>> EmailProjectionBuilder::rebuildChanged(QList<EmailThreadProjection> &threads,
                                                                        const QList<EmailMessageProjection> &before,
                                                                        const QList<EmailMessageProjection> &after,
                                                                        const QList<qsizetype> &changed)
{
    if (before.size() != after.size())
        return std::nullopt;
    QStringList changedIDs;
    for (qsizetype position : changed) {
        if (position < 0 || position >= after.size() || !keepsGrouping(before.at(position), after.at(position)))
            return std::nullopt;
        changedIDs.append(after.at(position).id);
    }

    // The threads that hold a changed message; each changed message must be in exactly one.
    const IdentifierSet changedSet(changedIDs);
    QList<qsizetype> affected;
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

    QList<std::pair<qsizetype, EmailThreadProjection>> rebuilt;
    for (qsizetype index : std::as_const(affected)) {
        const EmailThreadProjection &stored = threads.at(index);
        const QList<qsizetype> members = positionsOf(before, stored.messageIDs);
        // Built alone from its members before the change, the thread must come out exactly as
        // stored: then no walk from its messages leaves it (a reply cycle can), and building it
        // alone after the change gives what a whole rebuild would.
        const QList<EmailThreadProjection> previous = EmailProjectionBuilder::threads(membersAt(before, members));
        if (previous.size() != 1 || previous.first() != stored)
            return std::nullopt;
        QList<EmailThreadProjection> next = EmailProjectionBuilder::threads(membersAt(after, members));
        if (next.size() != 1 || next.first().id != stored.id || next.first().messageIDs != stored.messageIDs
            || next.first().newestMessageAt != stored.newestMessageAt)
            return std::nullopt;
        rebuilt.append({index, std::move(next.first())});
    }
    for (auto &[index, thread] : rebuilt)
        threads[index] = std::move(thread);
    return affected;
}

} // namespace halvic
