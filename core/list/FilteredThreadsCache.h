#pragma once

#include "core/list/EmailSharedThreadList.h"
#include "core/model/EmailDestination.h"
#include "core/model/EmailThreadProjection.h"
#include "foundation/Date.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <optional>

namespace halvic {

/// The inputs of the filtered thread list. The snapshot is seen only through its stamp and
/// thread count, and the accounts through one signature text, so a key comparison costs no pass
/// over the threads.
struct FilteredThreadsCacheKey
{
    Date snapshotUpdatedAt;
    qsizetype threadCount = 0;
    /// As typed: a trailing space is a new key, although the filter trims it.
    QString searchText;
    EmailMailboxFilter mailboxFilter = EmailMailboxFilter::combinedInbox;
    QSet<QString> selectedAccountFilterIDs;
    std::optional<QString> selectedFolderID;
    QSet<QString> hiddenArchivedThreadIDs;
    QList<QUuid> localActionOverlayEntryIDs;
    QString connectionSignature;

    bool operator==(const FilteredThreadsCacheKey &) const = default;
};

/// The threads that pass the current search and filters, in list order, with lookups. The
/// threads are the snapshot's own (see EmailSharedThreadList): the cache copies none.
struct FilteredThreadsCache
{
    FilteredThreadsCacheKey key;
    EmailSharedThreadList threads;
    QStringList threadIDs;
    QSet<QString> threadIDSet;
    QHash<QString, qsizetype> indexByThreadID;

    /// The listed thread of that identifier, or none; valid while this cache (or a copy) lives.
    const EmailThreadProjection *threadByID(const QString &id) const;

    static FilteredThreadsCache make(FilteredThreadsCacheKey key, EmailSharedThreadList threads);
};

} // namespace halvic
