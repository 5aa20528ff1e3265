/*
 * Works out the display fields of a thread's list row (preview, account label and colour, sender
 * parts) and keeps them in a table by thread identifier. A build turns the accounts into a lookup
 * table, decides whether the previous cache may lend entries, then asks for one entry per thread.
 * An entry is taken over when its recorded inputs are equal, and otherwise computed from the
 * thread, its newest message and its account. Reads go to the table first and compute without
 * storing when the thread is not there. The same entry step also answers for a single thread ahead
 * of a build, so both routes follow one rule.
 */
#include "AllMailRowMetadataCache.h"

#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailSenderIdentity.h"
#include "core/model/EmailAccountAccent.h"
#include "core/text/EmailPlainText.h"

namespace halvic {

const EmailMessageProjection *AllMailRowMetadataCache::newestMessage(const EmailThreadProjection &thread,
                                                                     const EmailMailboxInteractionIndex &messagesByID)
{
    // Stays null when the thread lists no messages or the index knows none of them; callers then
    // fall back to the thread's own fields.
    const EmailMessageProjection *newest = nullptr;
    for (const QString &id : thread.messageIDs) {
        const EmailMessageProjection *found = messagesByID.messageByID(id);
        // Strictly later, so with two messages of the same time the one listed first is kept.
        if (found && (!newest || found->receivedAt > newest->receivedAt))
            newest = found;
    }
    return newest;
}

EmailThreadRowMetadata AllMailRowMetadataCache::rowMetadata(const EmailThreadProjection &thread,
                                                            const EmailMessageProjection *newest,
                                                            const QHash<QString, EmailBackendAccount> &connectionsByKey,
                                                            QHash<QString, EmailSenderIdentity> *identities)
{
    EmailThreadRowMetadata metadata;
    // The preview, else the snippet, else the thread's: each converted only when it is read.
    if (newest && newest->bodyPreview)
        metadata.preview = EmailAllMailDerivationResult::rowPreview(newest->bodyPreview.toUtf8Text(), 240);
    // Tests the converted text, not the source: a body preview that is present but converts to
    // nothing still gives way to the snippet.
    if (metadata.preview.isEmpty() && newest)
        metadata.preview = EmailAllMailDerivationResult::rowPreview(newest->snippet, 240);
    if (metadata.preview.isEmpty())
        metadata.preview = EmailAllMailDerivationResult::rowPreview(thread.snippet, 240);
    // Must be put together exactly as in connectionsByKeyOf, with the identifier unchanged.
    // Account "abc" of provider "gmail" is sought as "gmail:abc"; a thread that stores "gmail:abc"
    // is sought as "gmail:gmail:abc" and matches only an account stored that way.
    const auto found = connectionsByKey.constFind(toRaw(thread.provider) + u':' + thread.accountId);
    // An unmatched account is not an error: the label and colour rules below take an empty
    // optional, and the colour then comes from the provider and account identifier.
    const std::optional<EmailBackendAccount> account =
        found == connectionsByKey.cend() ? std::nullopt : std::optional<EmailBackendAccount>(*found);
    // Trimmed before the test, so a sender made only of spaces counts as missing and the thread's
    // sender is used, as it stands.
    QString senderText = newest ? newest->sender.trimmed() : QString();
    if (senderText.isEmpty())
        senderText = thread.sender;
    // Declared outside the branch because identity may point at it until the fields are copied at
    // the end.
    EmailSenderIdentity parsed;
    const EmailSenderIdentity *identity = nullptr;
    if (identities) {
        auto known = identities->constFind(senderText);
        if (known == identities->cend())
            known = identities->insert(senderText, EmailSenderIdentity::parsing(senderText));
        // Points into the hash, where a later insert could move the element; nothing is inserted
        // between here and the last field copied.
        identity = &*known;
    } else {
        parsed = EmailSenderIdentity::parsing(senderText);
        identity = &parsed;
    }
    metadata.accountLabel = EmailAllMailDerivationResult::accountLabel(thread, account);
    metadata.providerLabel = EmailAllMailDerivationResult::providerLabel(thread.provider);
    metadata.accountColorCode =
        EmailAllMailDerivationResult::effectiveColorCode(account, thread.provider, thread.accountId);
    // Reads the code set just above, so the accent and the colour code cannot disagree.
    metadata.accountAccent = EmailAccountAccent::color(metadata.accountColorCode);
    metadata.senderDisplayName = identity->displayName;
    metadata.senderEmail = identity->emailAddress;
    metadata.senderDomain = identity->domain;
    metadata.senderDomainBrand = identity->domainBrand;
    metadata.senderInitials = identity->initials;
    metadata.senderAvatarKey = identity->avatarKey;
    return metadata;
}

QHash<QString, EmailBackendAccount>
AllMailRowMetadataCache::connectionsByKeyOf(const QList<EmailBackendAccount> &connections)
{
    QHash<QString, EmailBackendAccount> byKey;
    for (const EmailBackendAccount &connection : connections)
        byKey.insert(toRaw(connection.provider) + u':' + connection.id, connection);
    return byKey;
}

const AllMailRowMetadataCache *AllMailRowMetadataCache::reusable(const AllMailRowMetadataCacheKey &key,
                                                                 const std::optional<AllMailRowMetadataCache> &previous)
{
    // Only the accounts are compared here, because their data shapes labels and colours but is not
    // part of an entry's identity. A different snapshot time or count does not rule out reuse,
    // since entry checks each thread by itself. The pointer leads into previous and lasts no
    // longer than it.
    return previous && previous->key.connectionSignature == key.connectionSignature ? &*previous : nullptr;
}

AllMailRowMetadataEntry AllMailRowMetadataCache::entry(const EmailThreadProjection &thread,
                                                       const EmailMailboxInteractionIndex &messagesByID,
                                                       const QHash<QString, EmailBackendAccount> &connectionsByKey,
                                                       const AllMailRowMetadataCache *reusable,
                                                       QHash<QString, EmailSenderIdentity> *identities)
{
    // Found before the reuse test because its identifier is part of the identity: when a newer
    // message m2 takes over from m1, the identities differ and the metadata is computed again.
    const EmailMessageProjection *newest = newestMessage(thread, messagesByID);
    AllMailRowMetadataIdentity identity{thread.id,
                                        thread.sender,
                                        thread.subject,
                                        thread.snippet,
                                        newest ? std::optional<QString>(newest->id) : std::nullopt,
                                        toRaw(thread.provider),
                                        thread.accountId};
    // Whether the accounts match is not checked here; the caller passes null or a cache that
    // reusable has accepted. The metadata is copied out, so the new entry does not depend on the
    // earlier cache.
    if (reusable) {
        const auto earlier = reusable->entriesByThreadID.constFind(thread.id);
        if (earlier != reusable->entriesByThreadID.cend() && earlier->identity == identity)
            return {std::move(identity), earlier->metadata};
    }
    EmailThreadRowMetadata metadata = rowMetadata(thread, newest, connectionsByKey, identities);
    return {std::move(identity), std::move(metadata)};
}

AllMailRowMetadataCache AllMailRowMetadataCache::build(AllMailRowMetadataCacheKey key,
                                                       const ChunkedList<EmailThreadProjection> &threads,
                                                       const EmailMailboxInteractionIndex &messagesByID,
                                                       const QList<EmailBackendAccount> &connections,
                                                       const std::optional<AllMailRowMetadataCache> &previous)
{
    AllMailRowMetadataCache cache;
    cache.messagesByID = messagesByID;
    cache.connectionsByKey = connectionsByKeyOf(connections);
    // Has to come before the key is moved into the cache on the next line, as it reads the key's
    // connection signature.
    const AllMailRowMetadataCache *reused = reusable(key, previous);
    cache.key = std::move(key);
    cache.entriesByThreadID.reserve(threads.size());
    // Lives for this one build: if forty computed threads share a sender text, it is parsed once
    // and found thirty-nine times.
    QHash<QString, EmailSenderIdentity> identities;
    for (const EmailThreadProjection &thread : threads)
        cache.entriesByThreadID.insert(thread.id,
                                       entry(thread, cache.messagesByID, cache.connectionsByKey, reused, &identities));
    return cache;
}

EmailThreadRowMetadata AllMailRowMetadataCache::metadata(const EmailThreadProjection &thread) const
{
    // Matches by identifier alone; the other fields of the given thread are not compared with
    // those the entry was built from.
    if (const auto found = entriesByThreadID.constFind(thread.id); found != entriesByThreadID.cend())
        return found->metadata;
    return rowMetadata(thread, newestMessage(thread, messagesByID), connectionsByKey);
}

// Takes the lookup tables ready-made, so one thread can be answered without going through the
// whole list. The reusable cache must already have passed the account check for these connections.
EmailThreadRowMetadata AllMailRowMetadataCache::metadataAsBuilt(
    const EmailThreadProjection &thread, const EmailMailboxInteractionIndex &messagesByID,
    const QHash<QString, EmailBackendAccount> &connectionsByKey, const AllMailRowMetadataCache *reusable)
{
    // The build keeps the snapshot's thread of that id (the last of a repeated id, as the index
    // finds it); a thread the snapshot lacks is worked out from itself and never stored.
    if (const EmailThreadProjection *stored = messagesByID.threadByID(thread.id))
        return entry(*stored, messagesByID, connectionsByKey, reusable).metadata;
    return rowMetadata(thread, newestMessage(thread, messagesByID), connectionsByKey);
}

} // namespace halvic
