#pragma once

#include <QtCore/QString>

#include <optional>

class QRegularExpression;

// Readable sender names for the thread list and the sender identities of the thread views:
// a name part when the sender has one, the brand word of the sender's domain for role
// addresses ("support@…") and bare addresses. Pure; safe on any thread.

namespace halvic {

/// The brand word of the domain of the first address in `fromAddress`: the label left of
/// the top-level domain, skipping generic labels such as "mail" or "news", with "-" read as
/// a space and each word capitalised ("mail.example-shop.com" gives "Example Shop").
std::optional<QString> senderDomainBrand(const QString &fromAddress);

/// Whether a sender name, without its address in angle brackets and its quotes, is a role
/// such as "Support", "no-reply" or "Newsletter".
bool isGenericSenderName(const QString &name);

/// The name to show for a sender text ("Name <address>", a bare address or a name): the
/// name part collapsed and capped at `maxLength`, the brand instead of a role name or a bare
/// address, and `fallback` for an empty sender.
QString senderDisplayName(const QString &sender, const QString &fallback, std::optional<int> maxLength = std::nullopt);

/// `@([A-Z0-9.-]+\.[A-Z]{2,})`, caseless, built once: the domain of a sender text whose
/// address is not well formed. Null when the pattern cannot be built.
const QRegularExpression *senderDomainRegex();

} // namespace halvic
