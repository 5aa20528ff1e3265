#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// One recipient of a send request. Only sending uses address records; everything else
/// carries recipients as plain strings.
struct MailAddress
{
    QString identifier; ///< the address
    std::optional<QString> displayName;

    bool operator==(const MailAddress &) const = default;

    static MailAddress fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// An attachment of a send request, by the `uploadId` of an earlier upload.
struct MailSendAttachmentRef
{
    QString uploadId;

    bool operator==(const MailSendAttachmentRef &) const = default;

    static MailSendAttachmentRef fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The body of the send request. `cc`, `bcc` and `attachments` stay absent when a draft has
/// none, so the smallest request is exactly `accountId`, `mode`, `to` and `subject`.
struct MailSendRequest
{
    QString accountId;
    QString mode; ///< "new", "reply", "replyAll" or "forward" from our senders; any word decodes
    std::optional<QString> replyToEmailId;
    QList<MailAddress> to;
    std::optional<QList<MailAddress>> cc;
    std::optional<QList<MailAddress>> bcc;
    QString subject;
    std::optional<QString> bodyText;
    std::optional<QString> bodyHtml;
    std::optional<QList<MailSendAttachmentRef>> attachments;
    std::optional<QString> draftId; ///< the provider's draft being sent, when it exists there
    std::optional<QString> providerRevision;
    std::optional<QString> retryOf; ///< the earlier send of the same draft that this retries

    bool operator==(const MailSendRequest &) const = default;

    static MailSendRequest fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
