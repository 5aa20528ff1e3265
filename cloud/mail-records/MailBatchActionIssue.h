#pragma once

#include "foundation/RawEnum.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The outcome of one message of a batch action that was not done.
struct MailBatchActionDetail
{
    QString emailId;
    QString reason; ///< the server's word or text
    std::optional<QString> provider;
    std::optional<qint64> statusCode;

    bool operator==(const MailBatchActionDetail &) const = default;

    static MailBatchActionDetail fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// One message that needs the user's attention after a batch action. Computed from a receipt
/// or a command record, never decoded.
struct MailBatchActionIssue
{
    enum class Status { failed, skipped };

    Status status = Status::failed;
    MailBatchActionDetail detail;

    const QString &emailId() const { return detail.emailId; }
    const QString &reason() const { return detail.reason; }

    bool operator==(const MailBatchActionIssue &) const = default;
};

inline size_t qHash(MailBatchActionIssue::Status status, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(status), seed);
}

QString toRaw(MailBatchActionIssue::Status status);
template<>
std::optional<MailBatchActionIssue::Status> fromRaw<MailBatchActionIssue::Status>(const QString &raw);

} // namespace halvic
