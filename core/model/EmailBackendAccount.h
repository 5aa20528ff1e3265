#pragma once

#include "core/model/MailProvider.h"
#include "foundation/Date.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

struct MailAccountDto;

/// A mail account connected through the cloud, as the sync subsystem keeps it.
struct EmailBackendAccount
{
    EmailBackendAccount();
    /// Every field in order; without `providerRaw` the provider's own raw value is stored.
    EmailBackendAccount(QString id, MailProvider provider, std::optional<QString> providerRaw, QString email,
                        std::optional<QString> name, QString status, std::optional<Date> lastSyncAt,
                        std::optional<QString> lastError, std::optional<Date> lastSuccessAt,
                        std::optional<Date> lastFullListingAt, qint64 consecutiveFailures, bool needsReconnect,
                        std::optional<QString> colorCode);

    QString id;
    MailProvider provider = MailProvider::imap;
    /// The provider word the cloud sent, kept because several words map to one provider.
    QString providerRaw;
    QString email;
    std::optional<QString> name;
    /// Connection state word, for instance "connected".
    QString status;
    std::optional<Date> lastSyncAt;
    std::optional<QString> lastError;
    std::optional<Date> lastSuccessAt;
    std::optional<Date> lastFullListingAt;
    qint64 consecutiveFailures = 0;
    bool needsReconnect = false;
    /// A colour name such as "blue".
    std::optional<QString> colorCode;

    bool operator==(const EmailBackendAccount &) const = default;

    /// The account of a cloud record, with the colour code the caller took from the colour store.
    static EmailBackendAccount fromDto(const MailAccountDto &dto, const std::optional<QString> &colorCode);

    /// `email`, or the owner's name when the address is empty, or the identifier.
    QString displayAddress() const;
    bool isConnected() const;
    /// An "error" status, or a reported error that is not blank.
    bool hasSyncFailure() const;
    /// Connected, without a failure, and synced at least once.
    bool isSyncHealthy() const;
    bool needsAttention() const;
    /// The one status word every view shows for the account.
    QString statusLabel() const;

    /// Cached accounts read leniently: only `id`, `provider` and `email` are required.
    static EmailBackendAccount fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// Over all thirteen fields, consistent with equality.
size_t qHash(const EmailBackendAccount &account, size_t seed = 0) noexcept;

} // namespace halvic
