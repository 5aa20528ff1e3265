#include "EmailMailboxInteractionIndex.h"

#include <algorithm>

namespace halvic {

const EmailThreadProjection *EmailMailboxInteractionIndex::threadByID(QStringView id) const
{
    const auto found = m_threadPositions.constFind(id);
    return found == m_threadPositions.cend() ? nullptr : &m_threads.at(*found);
}

const EmailMessageProjection *EmailMailboxInteractionIndex::messageByID(QStringView id) const
{
    const auto found = m_messagePositions.constFind(id);
    return found == m_messagePositions.cend() ? nullptr : &m_messages.at(*found);
}

std::optional<qsizetype> EmailMailboxInteractionIndex::messagePosition(QStringView id) const
{
    const auto found = m_messagePositions.constFind(id);
    return found == m_messagePositions.cend() ? std::nullopt : std::optional<qsizetype>(*found);
}

QList<EmailMessageProjection> EmailMailboxInteractionIndex::messagesOfThread(const QString &threadID) const
{
    QList<EmailMessageProjection> members;
    const EmailThreadProjection *thread = threadByID(threadID);
    if (!thread)
        return members;
    QList<const EmailMessageProjection *> found;
    found.reserve(thread->messageIDs.size());
    for (const QString &id : thread->messageIDs) {
        if (const EmailMessageProjection *message = messageByID(id))
            found.append(message);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto *a, const auto *b) { return a->receivedAt < b->receivedAt; });
    members.reserve(found.size());
    for (const EmailMessageProjection *message : std::as_const(found))
        members.append(*message);
    return members;
}

EmailMailboxInteractionIndex EmailMailboxInteractionIndex::make(EmailMailboxInteractionIndexKey key,
                                                                const QList<EmailThreadProjection> &threads,
                                                                const QList<EmailMessageProjection> &messages)
{
    EmailMailboxInteractionIndex index;
    index.key = key;
    index.m_threads = threads;
    index.m_messages = messages;
    index.m_threadPositions.reserve(threads.size());
    index.m_messagePositions.reserve(messages.size());
    // A repeated identifier keeps its last element, as inserting the elements in order did.
    for (qsizetype i = 0; i < index.m_threads.size(); ++i)
        index.m_threadPositions.insert(QStringView(index.m_threads.at(i).id), i);
    for (qsizetype i = 0; i < index.m_messages.size(); ++i)
        index.m_messagePositions.insert(QStringView(index.m_messages.at(i).id), i);
    return index;
}

} // namespace halvic
