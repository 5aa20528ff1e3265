#pragma once

#include "MailMessageContent.h"

#include <QtCore/QMap>
#include <QtCore/QStringList>

namespace halvic {

/// One message of a fetched conversation. Only `providerMessageId` is required; a missing
/// sender or subject reads as "Unknown sender" / "(No subject)", while an empty one stays empty.
struct MailThreadMessage
{
    QList<MailContentAttachment> attachments;
    QStringList cc;
    QString from;
    QMap<QString, QString> headers; ///< by header name, as the cloud spells it
    std::optional<QString> htmlBody;
    std::optional<QString> plainText;
    std::optional<QString> preview;
    QString providerMessageId;
    std::optional<qint64> receivedAt; ///< milliseconds since 1970
    QString subject;
    std::optional<QString> threadId;
    QStringList to;

    QString id() const { return providerMessageId; }

    bool operator==(const MailThreadMessage &) const = default;

    static MailThreadMessage fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// One whole conversation; every field is required.
struct MailThreadResponse
{
    QString accountId;
    bool complete = false; ///< false when the provider returned only part of the conversation
    qint64 fetchedAt = 0; ///< milliseconds since 1970
    QList<MailThreadMessage> messages;
    QString provider;

    bool operator==(const MailThreadResponse &) const = default;

    static MailThreadResponse fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
