#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include <optional>
#include <utility>

namespace halvic {

/// Where each message of a snapshot stands and which thread lists it, found once and then kept
/// while changes leave every message and thread where it is (changes in place never move or
/// regroup anything), so a change of a few messages finds them without walking the mailbox.
///
/// Only a snapshot it describes exactly is indexed: an identifier stored twice, or a message
/// listed twice or by two threads, leaves it unusable, and callers walk the lists as before.
class EmailSnapshotPositions
{
public:
    static EmailSnapshotPositions of(const QList<EmailMessageProjection> &messages,
                                     const QList<EmailThreadProjection> &threads);

    bool isUsable() const { return m_usable; }
    /// Positions of the messages whose identifier is one of `ids`, ascending: what
    /// EmailProjectionBuilder::positionsOf finds in the indexed list.
    QList<qsizetype> messagePositions(const QStringList &ids) const;
    /// The position of the thread that lists `messageID`; none when no thread does.
    std::optional<qsizetype> threadListing(const QString &messageID) const;

private:
    bool m_usable = false;
    /// Per identifier: its position among the messages and the position of the thread listing
    /// it, each -1 when there is none.
    QHash<QString, std::pair<qsizetype, qsizetype>> m_byID;
};

} // namespace halvic
