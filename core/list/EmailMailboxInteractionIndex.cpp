#include "EmailMailboxInteractionIndex.h"

#include <algorithm>

namespace halvic {

QList<EmailMessageProjection> EmailMailboxInteractionIndex::messagesOfThread(const QString &threadID) const
{
    QList<EmailMessageProjection> members;
    const auto thread = threadsByID.constFind(threadID);
    if (thread == threadsByID.cend())
        return members;
    members.reserve(thread->messageIDs.size());
    for (const QString &id : thread->messageIDs) {
        if (const auto found = messagesByID.constFind(id); found != messagesByID.cend())
            members.append(*found);
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const auto &a, const auto &b) { return a.receivedAt < b.receivedAt; });
    return members;
}

EmailMailboxInteractionIndex EmailMailboxInteractionIndex::make(EmailMailboxInteractionIndexKey key,
                                                                const QList<EmailThreadProjection> &threads,
                                                                const QList<EmailMessageProjection> &messages)
{
    EmailMailboxInteractionIndex index;
    index.key = key;
    index.threadsByID.reserve(threads.size());
    index.messagesByID.reserve(messages.size());
    for (const EmailThreadProjection &thread : threads)
        index.threadsByID.insert(thread.id, thread);
    for (const EmailMessageProjection &message : messages)
        index.messagesByID.insert(message.id, message);
    return index;
}

} // namespace halvic
