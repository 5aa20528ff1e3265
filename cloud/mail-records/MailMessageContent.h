#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// One attachment of a message body or of a thread message.
struct MailContentAttachment
{
    QString id;
    std::optional<QString> providerAttachmentId;
    std::optional<QString> fileName;
    std::optional<QString> contentType;
    std::optional<qint64> size;
    std::optional<bool> isInline;

    bool operator==(const MailContentAttachment &) const = default;

    static MailContentAttachment fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The body of one message as the cloud serves it. The key is "messageId" (lower-case d),
/// unlike the locally stored content.
struct MailMessageContent
{
    QString messageId;
    std::optional<QString> plainText;
    std::optional<QString> htmlBody;
    QList<MailContentAttachment> attachments;
    qint64 fetchedAt = 0; ///< milliseconds since 1970; 0 when the cloud did not say

    bool operator==(const MailMessageContent &) const = default;

    static MailMessageContent fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
