#pragma once

#include "core/model/MailProvider.h"
#include "foundation/Date.h"

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// A mail account connected through the cloud, as the sync subsystem keeps it.
struct EmailBackendAccount
{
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
};

} // namespace halvic
