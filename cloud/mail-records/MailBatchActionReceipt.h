#pragma once

#include "MailBatchActionIssue.h"
#include "MailboxCommandRecord.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// The reply of the archive, trash and junk requests.
struct MailBatchActionReceipt
{
    /// The outcome lists. An archive reply lists `archived`; a trash or junk reply `deleted`.
    struct Details
    {
        std::optional<QStringList> archived;
        std::optional<QStringList> deleted;
        QList<MailBatchActionDetail> failed;
        QList<MailBatchActionDetail> skipped;

        bool operator==(const Details &) const = default;

        static Details fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
    };

    QString operationId;
    std::optional<MailboxCommandRecord> command; ///< the server's command record, when it sent one
    Details details;

    /// The messages the change reached: the command's applied messages when a command came,
    /// otherwise the outcome list as sent (order and repetition kept).
    QStringList confirmedEmailIds() const;
    /// `failed` then `skipped`, with or without a command.
    QList<MailBatchActionDetail> unresolved() const;
    /// What the user is told about: from the command's sources when there is a command,
    /// otherwise from the failed and skipped lists.
    QList<MailBatchActionIssue> issues() const;
    /// Whether this receipt answers the request that carried `emailIds` under `operationId`:
    /// every requested message is accounted for exactly once and nothing else is.
    bool matches(const QStringList &emailIds, const QString &operationId, bool isArchive) const;

    bool operator==(const MailBatchActionReceipt &) const = default;

    static MailBatchActionReceipt fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
