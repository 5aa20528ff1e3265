#include "AllMailRowMetadataCache.h"

#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailSenderIdentity.h"
#include "core/model/EmailAccountAccent.h"
#include "core/text/EmailPlainText.h"

namespace halvic {

const EmailMessageProjection *AllMailRowMetadataCache::newestMessage(const EmailThreadProjection &thread,
                                                                     const EmailMailboxInteractionIndex &messagesByID)
{
    const EmailMessageProjection *newest = nullptr;
    for (const QString &id : thread.messageIDs) {
        const EmailMessageProjection *found = messagesByID.messageByID(id);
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
    EmailSenderIdentity parsed;
    const EmailSenderIdentity *identity = nullptr;
    if (identities) {
        auto known = identities->constFind(senderText);
        if (known == identities->cend())
            known = identities->insert(senderText, EmailSenderIdentity::parsing(senderText));
        identity = &*known;
    } else {
        parsed = EmailSenderIdentity::parsing(senderText);
        identity = &parsed;
    }
    metadata.accountLabel = EmailAllMailDerivationResult::accountLabel(thread, account);
    metadata.providerLabel = EmailAllMailDerivationResult::providerLabel(thread.provider);
    metadata.accountColorCode =
        EmailAllMailDerivationResult::effectiveColorCode(account, thread.provider, thread.accountId);
    metadata.accountAccent = EmailAccountAccent::color(metadata.accountColorCode);
    metadata.senderDisplayName = identity->displayName;
    metadata.senderEmail = identity->emailAddress;
    metadata.senderDomain = identity->domain;
    metadata.senderDomainBrand = identity->domainBrand;
    metadata.senderInitials = identity->initials;
    metadata.senderAvatarKey = identity->avatarKey;
    return metadata;
}

AllMailRowMetadataCache AllMailRowMetadataCache::build(AllMailRowMetadataCacheKey key,
                                                       const QList<EmailThreadProjection> &threads,
                                                       const EmailMailboxInteractionIndex &messagesByID,
                                                       const QList<EmailBackendAccount> &connections,
                                                       const std::optional<AllMailRowMetadataCache> &previous)
{
    AllMailRowMetadataCache cache;
    cache.messagesByID = messagesByID;
    for (const EmailBackendAccount &connection : connections)
        cache.connectionsByKey.insert(toRaw(connection.provider) + u':' + connection.id, connection);
    const bool reuses = previous && previous->key.connectionSignature == key.connectionSignature;
    cache.key = std::move(key);
    cache.entriesByThreadID.reserve(threads.size());
    QHash<QString, EmailSenderIdentity> identities;
    for (const EmailThreadProjection &thread : threads) {
        const EmailMessageProjection *newest = newestMessage(thread, cache.messagesByID);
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
            metadata = rowMetadata(thread, newest, cache.connectionsByKey, &identities);
        cache.entriesByThreadID.insert(thread.id, {std::move(identity), std::move(*metadata)});
    }
    return cache;
}

EmailThreadRowMetadata AllMailRowMetadataCache::metadata(const EmailThreadProjection &thread) const
{
    if (const auto found = entriesByThreadID.constFind(thread.id); found != entriesByThreadID.cend())
        return found->metadata;
    return rowMetadata(thread, newestMessage(thread, messagesByID), connectionsByKey);
}

} // namespace halvic
