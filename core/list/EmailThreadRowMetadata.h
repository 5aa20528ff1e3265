#pragma once

#include "core/model/EmailUtf8Text.h"

#include <QtCore/QString>
#include <QtGui/QColor>

#include <optional>

namespace halvic {

/// The display values of one thread's row, as the workspace model caches them per thread.
struct EmailThreadRowMetadata
{
    /// As UTF-8, most often the bytes of the message's own text.
    EmailUtf8Text preview;
    QString accountLabel;
    /// "Gmail", "Outlook" or "IMAP".
    QString providerLabel;
    /// The account's effective colour code: its valid stored code, else the default of its
    /// provider and identifier.
    QString accountColorCode;
    QColor accountAccent;
    QString senderDisplayName;
    std::optional<QString> senderEmail;
    std::optional<QString> senderDomain;
    std::optional<QString> senderDomainBrand;
    QString senderInitials;
    QString senderAvatarKey;

    bool operator==(const EmailThreadRowMetadata &) const = default;
};

} // namespace halvic
