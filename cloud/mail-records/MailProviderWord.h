#pragma once

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The kind of mailbox behind a provider word of the cloud.
enum class MailProviderWordKind { gmail, outlook, imap };

/// What a provider word the cloud sends names ("gmail", "google", "outlook", "microsoft", "msft",
/// "imap", "icloud", in any case); none for a word nobody knows. The one judge of the cloud's
/// provider words: the local mapping of providers builds on it too.
std::optional<MailProviderWordKind> mailProviderWordKind(const QString &word);

} // namespace halvic
