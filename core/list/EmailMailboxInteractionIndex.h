#pragma once

#include "core/list/EmailIdentifierPositions.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"
#include "foundation/Date.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>
#include <span>

namespace halvic {

/// What the interaction index was built from: a snapshot is taken to be unchanged while its
/// stamp and counts are.
struct EmailMailboxInteractionIndexKey
{
    Date snapshotUpdatedAt;
    qsizetype messageCount = 0;
    qsizetype threadCount = 0;
    /// The holder's count of snapshot assignments: a read or flag change keeps the time and the
    /// counts, so only this tells the index of the snapshot before it from the one after.
    quint64 snapshotRevision = 0;
    bool operator==(const EmailMailboxInteractionIndexKey &) const = default;
};

/// Every thread and message of a snapshot by identifier, so that questions by identifier never
/// scan the snapshot. Pure to build; built off the GUI thread together with the list.
///
/// The index keeps the snapshot's own lists (sharing them costs nothing) and answers by position
/// into them: a copy of every thread and message per index would be the largest allocation of a
/// launch at 100,000 messages. Copies of an index share everything.
class EmailMailboxInteractionIndex
{
public:
    EmailMailboxInteractionIndexKey key;

    /// The snapshot's thread of that identifier, or none. Valid while this index (or a copy) lives.
    const EmailThreadProjection *threadByID(QStringView id) const;
    /// The snapshot's message of that identifier, or none. Valid while this index (or a copy) lives.
    const EmailMessageProjection *messageByID(QStringView id) const;
    /// The message's position in `messages()`.
    std::optional<qsizetype> messagePosition(QStringView id) const;

    /// Positions in `messages()` of the messages of the thread at `threadPosition` in
    /// `threads()`, in the order of its `messageIDs` (the ones the snapshot does not hold left out).
    /// Gathered once per snapshot, so that each derivation over it finds the rows' messages
    /// without a lookup per message.
    std::span<const qint32> messagePositionsOfThread(qsizetype threadPosition) const;
    /// Whether the index was built over these very lists (copies of one list share their elements).
    bool holds(const ChunkedList<EmailThreadProjection> &threads,
               const ChunkedList<EmailMessageProjection> &messages) const;

    const ChunkedList<EmailThreadProjection> &threads() const { return m_threads; }
    const ChunkedList<EmailMessageProjection> &messages() const { return m_messages; }

    /// The thread's messages that the snapshot holds, oldest first (equal times in the thread's
    /// order); empty for a thread it does not hold. Gathered on each call: a table of every
    /// thread's messages would hold a second copy of the mailbox.
    ChunkedList<EmailMessageProjection> messagesOfThread(const QString &threadID) const;

    static EmailMailboxInteractionIndex make(EmailMailboxInteractionIndexKey key,
                                             const ChunkedList<EmailThreadProjection> &threads,
                                             const ChunkedList<EmailMessageProjection> &messages);

private:
    // The lists are never changed after `make`, so the positions stay valid for as long as the
    // lists live.
    ChunkedList<EmailThreadProjection> m_threads;
    ChunkedList<EmailMessageProjection> m_messages;
    EmailIdentifierPositions m_threadPositions;
    EmailIdentifierPositions m_messagePositions;
    /// Thread i's messages are `m_threadMessagePositions[m_threadMessageOffsets[i] ..
    /// m_threadMessageOffsets[i + 1])`.
    QList<qint32> m_threadMessageOffsets;
    QList<qint32> m_threadMessagePositions;
};

} // namespace halvic
