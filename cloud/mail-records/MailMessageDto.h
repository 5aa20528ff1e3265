#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// One attachment listed on a message summary.
struct MailAttachmentDto
{
    QString id;
    std::optional<QString> fileName;
    std::optional<QString> contentType;
    std::optional<qint64> size;
    std::optional<bool> isInline;

    bool operator==(const MailAttachmentDto &) const = default;

    static MailAttachmentDto fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The summary of one message as the cloud indexes it. Only `id` is required. Optional
/// Booleans and lists keep "absent" apart from false or empty, since the sync subsystem reads
/// an absent flag as "unknown" rather than as a fact. Times are milliseconds since 1970.
struct MailMessageDto
{
    QString id;
    std::optional<QString> accountId;
    std::optional<QString> provider;
    std::optional<QString> providerMessageId;
    std::optional<QString> inReplyToProviderMessageId;
    std::optional<QString> threadId;
    std::optional<QString> from;
    std::optional<QStringList> to;
    std::optional<QStringList> cc;
    std::optional<QStringList> bcc;
    std::optional<QString> subject;
    std::optional<QString> preview;
    qint64 receivedAt = 0;
    qint64 updatedAt = 0;
    std::optional<bool> isRead;
    std::optional<bool> isFlagged;
    std::optional<bool> hasAttachments;
    std::optional<QList<MailAttachmentDto>> attachments;
    std::optional<QStringList> labels;
    std::optional<QString> sentMode;
    QString state; ///< "active" while the message is still in the mailbox

    bool operator==(const MailMessageDto &) const = default;

    static MailMessageDto fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
