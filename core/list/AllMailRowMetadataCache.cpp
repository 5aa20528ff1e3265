#include "AllMailRowMetadataCache.h"

#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailSenderIdentity.h"
#include "core/model/EmailAccountAccent.h"
#include "core/text/EmailPlainText.h"

namespace halvic {

std::optional<EmailMessageProjection>
AllMailRowMetadataCache::newestMessage(const EmailThreadProjection &thread,
                                       const QHash<QString, EmailMessageProjection> &messagesByID)
{
    const EmailMessageProjection *newest = nullptr;
    for (const QString &id : thread.messageIDs) {
        const auto found = messagesByID.constFind(id);
        if (found != messagesByID.cend() && (!newest || found->receivedAt > newest->receivedAt))
            newest = &*found;
    }
    return newest ? std::optional<EmailMessageProjection>(*newest) : std::nullopt;
}

EmailThreadRowMetadata AllMailRowMetadataCache::rowMetadata(const EmailThreadProjection &thread,
                                                            const std::optional<EmailMessageProjection> &newest,
                                                            const QHash<QString, EmailBackendAccount> &connectionsByKey)
{
    EmailThreadRowMetadata metadata;
    metadata.preview =
        newest ? plainText(newest->bodyPreview, newest->snippet, 240) : plainText(std::nullopt, thread.snippet, 240);
    if (metadata.preview.isEmpty())
        metadata.preview = plainText(thread.snippet, 240);
    const auto found = connectionsByKey.constFind(toRaw(thread.provider) + u':' + thread.accountId);
    const std::optional<EmailBackendAccount> account =
        found == connectionsByKey.cend() ? std::nullopt : std::optional<EmailBackendAccount>(*found);
    QString senderText = newest ? newest->sender.trimmed() : QString();
    if (senderText.isEmpty())
        senderText = thread.sender;
    const EmailSenderIdentity identity = EmailSenderIdentity::parsing(senderText);
    metadata.accountLabel = EmailAllMailDerivationResult::accountLabel(thread, account);
    metadata.providerLabel = EmailAllMailDerivationResult::providerLabel(thread.provider);
    metadata.accountColorCode =
        EmailAllMailDerivationResult::effectiveColorCode(account, thread.provider, thread.accountId);
    metadata.accountAccent = EmailAccountAccent::color(metadata.accountColorCode);
    metadata.senderDisplayName = identity.displayName;
    metadata.senderEmail = identity.emailAddress;
    metadata.senderDomain = identity.domain;
    metadata.senderDomainBrand = identity.domainBrand;
    metadata.senderInitials = identity.initials;
    metadata.senderAvatarKey = identity.avatarKey;
    return metadata;
}

AllMailRowMetadataCache AllMailRowMetadataCache::build(AllMailRowMetadataCacheKey key,
                                                       const QList<EmailThreadProjection> &threads,
                                                       QHash<QString, EmailMessageProjection> messagesByID,
                                                       const QList<EmailBackendAccount> &connections,
                                                       const std::optional<AllMailRowMetadataCache> &previous)
{
    AllMailRowMetadataCache cache;
    cache.messagesByID = std::move(messagesByID);
    for (const EmailBackendAccount &connection : connections)
        cache.connectionsByKey.insert(toRaw(connection.provider) + u':' + connection.id, connection);
    const bool reuses = previous && previous->key.connectionSignature == key.connectionSignature;
    cache.key = std::move(key);
    cache.entriesByThreadID.reserve(threads.size());
    cache.metadataByThreadID.reserve(threads.size());
    for (const EmailThreadProjection &thread : threads) {
        const auto newest = newestMessage(thread, cache.messagesByID);
        AllMailRowMetadataIdentity identity{thread.id,
                                            thread.sender,
                                            thread.subject,
                                            thread.snippet,
                                            newest ? std::optional<QString>(newest->id) : std::nullopt,
                                            toRaw(thread.provider),
                                            thread.accountId};
        std::optional<EmailThreadRowMetadata> metadata;
        if (reuses) {
            const auto earlier = previous->entriesByThreadID.constFind(thread.id);
            if (earlier != previous->entriesByThreadID.cend() && earlier->identity == identity)
                metadata = earlier->metadata;
        }
        if (!metadata)
            metadata = rowMetadata(thread, newest, cache.connectionsByKey);
        cache.metadataByThreadID.insert(thread.id, *metadata);
        cache.entriesByThreadID.insert(thread.id, {std::move(identity), std::move(*metadata)});
    }
    return cache;
}

EmailThreadRowMetadata AllMailRowMetadataCache::metadata(const EmailThreadProjection &thread) const
{
    if (const auto found = metadataByThreadID.constFind(thread.id); found != metadataByThreadID.cend())
        return *found;
    return rowMetadata(thread, newestMessage(thread, messagesByID), connectionsByKey);
}

} // namespace halvic
