#pragma once

#include "core/model/MailProvider.h"

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// An account whose older mail cannot be loaded yet, as the views list it; never stored.
struct EmailHistoricalProviderBlocker
{
    QString id;
    MailProvider provider = MailProvider::imap;
    QString displayAddress;
    QString readinessText;
    QString progressMessage;
    std::optional<QString> errorMessage;

    bool operator==(const EmailHistoricalProviderBlocker &) const = default;
};

} // namespace halvic
