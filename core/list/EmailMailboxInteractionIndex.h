#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"
#include "foundation/Date.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

namespace halvic {

/// What the interaction index was built from: a snapshot is taken to be unchanged while its
/// stamp and counts are.
struct EmailMailboxInteractionIndexKey
{
    Date snapshotUpdatedAt;
    qsizetype messageCount = 0;
    qsizetype threadCount = 0;
    bool operator==(const EmailMailboxInteractionIndexKey &) const = default;
};

/// Every thread and message of a snapshot by identifier, so that questions by identifier never
/// scan the snapshot. Pure to build; built off the GUI thread together with the list.
struct EmailMailboxInteractionIndex
{
    EmailMailboxInteractionIndexKey key;
    QHash<QString, EmailThreadProjection> threadsByID;
    QHash<QString, EmailMessageProjection> messagesByID;

    /// The thread's messages that the snapshot holds, oldest first (equal times in the thread's
    /// order); empty for a thread it does not hold. Gathered on each call from the two tables
    /// above: a table of every thread's messages would hold a second copy of the mailbox.
    QList<EmailMessageProjection> messagesOfThread(const QString &threadID) const;

    static EmailMailboxInteractionIndex make(EmailMailboxInteractionIndexKey key,
                                             const QList<EmailThreadProjection> &threads,
                                             const QList<EmailMessageProjection> &messages);
};

} // namespace halvic
