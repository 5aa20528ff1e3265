#pragma once

#include "EmailStorageHelpers.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailSentMessageMode.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

// What the whole build of threads and its partial rebuilds look messages up by. Both must agree
// on every key and fact, or a partial rebuild would group differently from a whole one.
namespace halvic::projection {

inline constexpr QChar unitSeparator(0x1F);

inline QString lookupKey(const QString &provider, const QString &accountId, const QString &third)
{
    return provider + unitSeparator + accountId + unitSeparator + third;
}

inline QString lookupKey(const QString &provider, const QString &accountId, const EmailUtf8Text &third)
{
    return lookupKey(provider, accountId, third.toString());
}

/// A reply's target as the walks look it up: trimmed, and none when that leaves nothing.
inline std::optional<QString> replyTarget(const EmailMessageProjection &message)
{
    if (!message.inReplyToProviderMessageId)
        return std::nullopt;
    return trimmedNonEmpty(message.inReplyToProviderMessageId.toString());
}

/// A set of provider identifiers, keyed on the bytes EmailUtf8Text holds (equal texts are equal
/// bytes): a stored message is looked up over its own buffer, with no text made for it.
class ProviderIDSet
{
public:
    void insert(const EmailUtf8Text &id) { m_ids.insert(QByteArray(id.rawData(), id.rawSize())); }
    void insert(const QString &id) { insert(EmailUtf8Text(id)); }
    bool contains(const EmailUtf8Text &id) const
    {
        return m_ids.contains(QByteArray::fromRawData(id.rawData(), id.rawSize()));
    }
    bool contains(const QString &id) const { return contains(EmailUtf8Text(id)); }
    bool isEmpty() const { return m_ids.isEmpty(); }

private:
    QSet<QByteArray> m_ids;
};

/// What the walk and the roll-up need of one message's labels, worked out once per message.
struct LabelFacts
{
    bool isSent = false;
    bool isInboxResident = false;
    std::optional<EmailSentMessageMode> sentMode;
};

inline LabelFacts labelFacts(const EmailMessageProjection &message)
{
    const QSet<QString> labels = EmailMessageProjection::normalizedLabelSet(message.labels);
    LabelFacts facts;
    facts.isSent = EmailMessageProjection::containsSentLabel(labels);
    facts.isInboxResident = !EmailMessageProjection::containsTrashLabel(labels)
        && !EmailMessageProjection::containsArchiveLabel(labels) && !EmailMessageProjection::containsJunkLabel(labels)
        && (!facts.isSent || EmailMessageProjection::containsInboxLabel(labels));
    if (facts.isSent)
        facts.sentMode = sentModeFromLabels(labels);
    return facts;
}

/// Everything the builder groups and orders by, which an in-place change must keep.
inline bool keepsGrouping(const EmailMessageProjection &before, const EmailMessageProjection &after)
{
    return before.id == after.id && before.provider == after.provider && before.accountId == after.accountId
        && before.providerMessageId == after.providerMessageId
        && before.inReplyToProviderMessageId == after.inReplyToProviderMessageId
        && before.providerThreadId == after.providerThreadId && before.receivedAt == after.receivedAt
        && labelFacts(before).isSent == labelFacts(after).isSent;
}

inline ChunkedList<EmailMessageProjection> membersAt(const ChunkedList<EmailMessageProjection> &messages,
                                                     const QList<qsizetype> &positions)
{
    ChunkedList<EmailMessageProjection> members;
    members.reserve(positions.size());
    for (qsizetype position : positions)
        members.append(messages.at(position));
    return members;
}

} // namespace halvic::projection
