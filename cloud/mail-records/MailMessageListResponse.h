#pragma once

#include "MailMessageDto.h"

namespace halvic {

/// One page of the message listing. Times are milliseconds since 1970.
struct MailMessageListResponse
{
    QList<MailMessageDto> items;
    std::optional<QString> nextCursor; ///< absent on the last page
    qint64 serverTime = 0;
    std::optional<qint64> indexFreshAsOf;

    bool operator==(const MailMessageListResponse &) const = default;

    static MailMessageListResponse fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// One page of the changes since a given time.
struct MailDeltaResponse
{
    QList<MailMessageDto> items;
    QStringList removedIds;
    std::optional<QString> nextCursor; ///< absent on the last page of the change set
    std::optional<qint64> nextSince;
    qint64 serverTime = 0;
    bool resyncRequired = false; ///< the changes are lost: list the mailbox again from scratch
    std::optional<qint64> indexFreshAsOf;

    bool operator==(const MailDeltaResponse &) const = default;

    static MailDeltaResponse fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The messages fetched by id.
struct MailBatchGetResponse
{
    QList<MailMessageDto> items;
    QStringList missingIds;

    bool operator==(const MailBatchGetResponse &) const = default;

    static MailBatchGetResponse fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
