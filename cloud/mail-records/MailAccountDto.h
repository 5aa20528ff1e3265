#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// A mail account the user connected to the cloud, as the account list reports it. Times are
/// milliseconds since 1970, kept exactly as the cloud sent them.
struct MailAccountDto
{
    QString id;
    QString provider; ///< the cloud's word, e.g. "gmail"; not mapped to a MailProvider here
    QString email;
    std::optional<QString> name;
    QString status; ///< the cloud's word, e.g. "connected" or "error"
    std::optional<qint64> lastSyncAt;
    std::optional<QString> lastError;
    std::optional<QString> syncCursorKind;
    std::optional<qint64> disconnectedAt;
    std::optional<qint64> lastAttemptAt;
    std::optional<qint64> lastSuccessAt;
    std::optional<qint64> lastFullListingAt;
    std::optional<qint64> lastErrorAt;
    std::optional<qint64> consecutiveFailures;
    std::optional<bool> needsReconnect;

    bool operator==(const MailAccountDto &) const = default;

    static MailAccountDto fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
