#include "EmailMailboxInteractionIndex.h"

#include <algorithm>

namespace halvic {

EmailMailboxInteractionIndex EmailMailboxInteractionIndex::make(EmailMailboxInteractionIndexKey key,
                                                                const QList<EmailThreadProjection> &threads,
                                                                const QList<EmailMessageProjection> &messages)
{
    EmailMailboxInteractionIndex index;
    index.key = key;
    index.threadsByID.reserve(threads.size());
    index.messagesByID.reserve(messages.size());
    index.messagesByThreadID.reserve(threads.size());
    for (const EmailThreadProjection &thread : threads)
        index.threadsByID.insert(thread.id, thread);
    for (const EmailMessageProjection &message : messages)
        index.messagesByID.insert(message.id, message);
    for (const EmailThreadProjection &thread : threads) {
        QList<EmailMessageProjection> members;
        members.reserve(thread.messageIDs.size());
        for (const QString &id : thread.messageIDs) {
            if (const auto found = index.messagesByID.constFind(id); found != index.messagesByID.cend())
                members.append(*found);
        }
        std::stable_sort(members.begin(), members.end(),
                         [](const auto &a, const auto &b) { return a.receivedAt < b.receivedAt; });
        index.messagesByThreadID.insert(thread.id, std::move(members));
    }
    return index;
}

} // namespace halvic
