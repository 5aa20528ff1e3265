#pragma once

#include "core/list/EmailThreadRowMetadata.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"
#include "foundation/Date.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

struct AllMailRowMetadataCacheKey
{
    Date snapshotUpdatedAt;
    qsizetype messageCount = 0;
    qsizetype threadCount = 0;
    QString connectionSignature;
    bool operator==(const AllMailRowMetadataCacheKey &) const = default;
};

/// The inputs of one thread's metadata that can change while the thread stays: an entry is
/// reused while they are equal (the preview text is not among them).
struct AllMailRowMetadataIdentity
{
    QString threadID;
    QString sender;
    QString subject;
    QString snippet;
    std::optional<QString> newestMessageID;
    QString providerRaw;
    QString accountId;
    bool operator==(const AllMailRowMetadataIdentity &) const = default;
};

struct AllMailRowMetadataEntry
{
    AllMailRowMetadataIdentity identity;
    EmailThreadRowMetadata metadata;
};

/// The display metadata of every snapshot thread, rebuilt only when the snapshot or the accounts
/// change, and even then reusing every thread whose inputs stayed the same.
struct AllMailRowMetadataCache
{
    AllMailRowMetadataCacheKey key;
    QHash<QString, EmailMessageProjection> messagesByID;
    /// Provider word, ":", account id as stored.
    QHash<QString, EmailBackendAccount> connectionsByKey;
    QHash<QString, AllMailRowMetadataEntry> entriesByThreadID;
    QHash<QString, EmailThreadRowMetadata> metadataByThreadID;

    /// Reuses entries of `previous` only when it was built over the same accounts.
    static AllMailRowMetadataCache build(AllMailRowMetadataCacheKey key, const QList<EmailThreadProjection> &threads,
                                         QHash<QString, EmailMessageProjection> messagesByID,
                                         const QList<EmailBackendAccount> &connections,
                                         const std::optional<AllMailRowMetadataCache> &previous);
    /// The latest message of the thread found in `messagesByID`; the first in thread order wins a tie.
    static std::optional<EmailMessageProjection>
    newestMessage(const EmailThreadProjection &thread, const QHash<QString, EmailMessageProjection> &messagesByID);
    static EmailThreadRowMetadata rowMetadata(const EmailThreadProjection &thread,
                                              const std::optional<EmailMessageProjection> &newestMessage,
                                              const QHash<QString, EmailBackendAccount> &connectionsByKey);
    /// The cached metadata, or metadata worked out (not stored) for a thread the cache lacks.
    EmailThreadRowMetadata metadata(const EmailThreadProjection &thread) const;
};

} // namespace halvic
