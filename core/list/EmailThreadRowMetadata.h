#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>

#include <optional>

namespace halvic {

/// The display values of one thread's row, as the workspace model caches them per thread.
struct EmailThreadRowMetadata
{
    QString preview;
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
