#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace halvic {

/// Where each message of a snapshot stands and which thread lists it, found once and then kept
/// while changes leave every message and thread where it is (changes in place never move or
/// regroup anything), so a change of a few messages finds them without walking the mailbox.
///
/// Only a snapshot it describes exactly is indexed: an identifier stored twice, or a message
/// listed twice or by two threads, leaves it unusable, and callers walk the lists as before.
///
/// A load hands over less, at no cost: the messages ordered by identifier, as it read them,
/// and, when its threads' members were each found once, the thread listing each message. Those
/// positions find messages by a search of that order; without the listing, which thread lists a
/// message is not known (threadsKnown), and callers walk the threads for it.
class EmailSnapshotPositions
{
public:
    static EmailSnapshotPositions of(const ChunkedList<EmailMessageProjection> &messages,
                                     const ChunkedList<EmailThreadProjection> &threads);
    /// `order`: every position of the messages (not none), ordered by their identifiers, each
    /// identifier once (strictly ascending as QString orders them). `listing`, when not empty:
    /// per message position, the position of the one thread listing it, or -1 when none does,
    /// every message listed at most once, among `threadCount` threads.
    static EmailSnapshotPositions ofIdentifierOrder(std::vector<qint32> order, std::vector<qint32> listing = {},
                                                    qsizetype threadCount = 0);

    bool isUsable() const { return m_usable; }
    /// Made by ofIdentifierOrder: the whole index (of) is still to be made.
    bool isFromLoad() const { return !m_identifierOrder.empty(); }
    /// Whether threadListing answers; otherwise only message positions are known.
    bool threadsKnown() const { return m_usable && (!isFromLoad() || !m_listing.empty()); }
    /// Whether they can describe lists of these sizes: a load's are for the lists it read.
    bool fits(qsizetype messageCount, qsizetype threadCount) const
    {
        return !isFromLoad()
            || (qsizetype(m_identifierOrder.size()) == messageCount
                && (m_listing.empty()
                    || (qsizetype(m_listing.size()) == messageCount && m_threadCount == threadCount)));
    }
    /// Positions of the messages whose identifier is one of `ids`, ascending: what
    /// EmailProjectionBuilder::positionsOf finds in the indexed list, `messages`.
    QList<qsizetype> messagePositions(const QStringList &ids,
                                      const ChunkedList<EmailMessageProjection> &messages) const;
    /// The position of the thread that lists `messageID`, the message at `position`; none when
    /// no thread does. Only when threadsKnown().
    std::optional<qsizetype> threadListing(const QString &messageID, qsizetype position = -1) const;

private:
    bool m_usable = false;
    /// From a load: message positions ordered by identifier, in place of `m_byID`.
    std::vector<qint32> m_identifierOrder;
    /// From a load, when it found them: per message position, the listing thread's or -1.
    std::vector<qint32> m_listing;
    qsizetype m_threadCount = 0;
    /// Per identifier: its position among the messages and the position of the thread listing
    /// it, each -1 when there is none.
    QHash<QString, std::pair<qsizetype, qsizetype>> m_byID;
};

} // namespace halvic
