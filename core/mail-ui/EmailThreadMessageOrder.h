#pragma once

#include "core/model/EmailMessageProjection.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>

namespace halvic {

/// The order of messages in the thread detail, its render document and the prewarmed
/// documents, kept under the user default "halvic.email.thread.messageDisplayOrder".
enum class EmailThreadMessageDisplayOrder { newestFirst, oldestFirst };

/// The stored setting as read: exactly "oldestFirst" is oldest first, anything else newest first.
EmailThreadMessageDisplayOrder messageDisplayOrder(const QString &stored);

/// The thread's messages for display; equal dates are ordered by id in both orders.
ChunkedList<EmailMessageProjection> orderedMessages(ChunkedList<EmailMessageProjection> messages,
                                                    EmailThreadMessageDisplayOrder order);

/// The identity of the focused thread's document refresh: another thread, another stored
/// order, a body arriving, a body starting or finishing loading, or a change among the first
/// 32 threads of the list each give a new key.
QString renderDocumentRefreshKey(const QString &threadID, const QString &storedOrder, qint64 messageContentRevision,
                                 const QSet<QString> &loadingContentMessageIDs, const QStringList &listThreadIDs);

} // namespace halvic
