#pragma once

#include "core/list/EmailMailboxInteractionIndex.h"
#include "core/list/EmailSenderIdentity.h"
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
    EmailUtf8Text subject;
    EmailUtf8Text snippet;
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
    /// The interaction index the cache was built with: its messages by identifier are the
    /// snapshot's own, shared, not a copy.
    EmailMailboxInteractionIndex messagesByID;
    /// Provider word, ":", account id as stored.
    QHash<QString, EmailBackendAccount> connectionsByKey;
    /// Identity and metadata of every snapshot thread; `metadata()` reads the metadata from here
    /// (a second table of the same metadata would double the cache).
    QHash<QString, AllMailRowMetadataEntry> entriesByThreadID;

    /// Reuses entries of `previous` only when it was built over the same accounts.
    static AllMailRowMetadataCache build(AllMailRowMetadataCacheKey key,
                                         const ChunkedList<EmailThreadProjection> &threads,
                                         const EmailMailboxInteractionIndex &messagesByID,
                                         const QList<EmailBackendAccount> &connections,
                                         const std::optional<AllMailRowMetadataCache> &previous);
    /// The latest message of the thread found in `messagesByID`; the first in thread order wins a
    /// tie. Valid while the index lives.
    static const EmailMessageProjection *newestMessage(const EmailThreadProjection &thread,
                                                       const EmailMailboxInteractionIndex &messagesByID);
    /// `identities`, when given, memoises sender parsing across threads (senders repeat).
    static EmailThreadRowMetadata rowMetadata(const EmailThreadProjection &thread,
                                              const EmailMessageProjection *newestMessage,
                                              const QHash<QString, EmailBackendAccount> &connectionsByKey,
                                              QHash<QString, EmailSenderIdentity> *identities = nullptr);
    /// The cached metadata, or metadata worked out (not stored) for a thread the cache lacks.
    EmailThreadRowMetadata metadata(const EmailThreadProjection &thread) const;

    /// The accounts under the key `build` looks them up by (a later account replaces an earlier one).
    static QHash<QString, EmailBackendAccount> connectionsByKeyOf(const QList<EmailBackendAccount> &connections);
    /// The entry `build` stores for `thread`: `previous`'s entry when reuse is allowed and its
    /// identity is unchanged, else computed. One rule for the whole build and for one thread asked
    /// before the build is at hand.
    static AllMailRowMetadataEntry entry(const EmailThreadProjection &thread,
                                         const EmailMailboxInteractionIndex &messagesByID,
                                         const QHash<QString, EmailBackendAccount> &connectionsByKey,
                                         const AllMailRowMetadataCache *reusable,
                                         QHash<QString, EmailSenderIdentity> *identities = nullptr);
    /// What `metadata(thread)` of the cache `build` would make of these inputs answers, worked out
    /// for the one thread.
    static EmailThreadRowMetadata metadataAsBuilt(const EmailThreadProjection &thread,
                                                  const EmailMailboxInteractionIndex &messagesByID,
                                                  const QHash<QString, EmailBackendAccount> &connectionsByKey,
                                                  const AllMailRowMetadataCache *reusable);
    /// The previous cache whose entries `build` may reuse for `key`, or none.
    static const AllMailRowMetadataCache *reusable(const AllMailRowMetadataCacheKey &key,
                                                   const std::optional<AllMailRowMetadataCache> &previous);
};

} // namespace halvic
