/*
 * Sorts a thread's messages for display and builds a text key that changes when the thread's
 * document has to be refreshed.
 */
#include "EmailThreadMessageOrder.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

EmailThreadMessageDisplayOrder messageDisplayOrder(const QString &stored)
{
    return stored == u"oldestFirst" ? EmailThreadMessageDisplayOrder::oldestFirst
                                    : EmailThreadMessageDisplayOrder::newestFirst;
}

// Sorts its own by-value copy and returns it. Swapping the operands, not reversing the result,
// keeps ids ascending in both orders.
ChunkedList<EmailMessageProjection> orderedMessages(ChunkedList<EmailMessageProjection> messages,
                                                    EmailThreadMessageDisplayOrder order)
{
    const bool oldestFirst = order == EmailThreadMessageDisplayOrder::oldestFirst;
    std::stable_sort(messages.begin(), messages.end(), [oldestFirst](const auto &a, const auto &b) {
        if (a.receivedAt != b.receivedAt)
            return oldestFirst ? a.receivedAt < b.receivedAt : b.receivedAt < a.receivedAt;
        return a.id < b.id;
    });
    return messages;
}

QString renderDocumentRefreshKey(const QString &threadID, const QString &storedOrder, qint64 messageContentRevision,
                                 const QSet<QString> &loadingContentMessageIDs, const QStringList &listThreadIDs)
{
    QStringList loading(loadingContentMessageIDs.begin(), loadingContentMessageIDs.end());
    // A set has no fixed iteration order; unsorted, the same ids could give different keys.
    loading.sort();
    // For example "t1|newestFirst|7|a,b|t1,t2"; with nothing loading, the fourth field stays but
    // is empty.
    return QStringList{threadID, storedOrder, QString::number(messageContentRevision), loading.join(u','),
                       listThreadIDs.mid(0, 32).join(u',')}
        .join(u'|');
}

} // namespace halvic
