#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The cloud's answer to a send; the command journal keeps it and a send command carries it.
/// It only ever comes from decoding a reply: `ok`, `sent` and `acceptance` are judged by the
/// send endpoint, not here.
struct MailSendReceipt
{
    bool ok = false;
    bool sent = false;
    QString accountId;
    std::optional<QString> provider;
    std::optional<QString> acceptance; ///< "accepted" once the provider took the message
    std::optional<QString> operationId;
    std::optional<QString> providerMessageId;
    std::optional<QString> sentMessageId;
    std::optional<QString> sentEmailId;
    std::optional<QString> threadId;

    /// The message id of an accepted send: `sentMessageId` when not empty; otherwise the
    /// `providerMessageId` when not empty, which never stands in for an "outlook" send.
    std::optional<QString> acceptedMessageId() const;

    /// The one rule for whether a receipt reports a send the provider took: `ok` and `sent`, and
    /// an `acceptance` that is either absent (older clouds leave it out) or "accepted".
    bool isAcceptedSend() const;

    bool operator==(const MailSendReceipt &) const = default;

    static MailSendReceipt fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
