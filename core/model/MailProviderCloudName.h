#pragma once

#include "core/model/MailProvider.h"

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The local provider of a provider name the cloud sends ("google", "microsoft", "icloud", …).
///
/// The name is lower-cased but not trimmed; every name that is not a Gmail or Outlook word, and
/// no name at all, is an IMAP mailbox. Wherever a cloud word meets a local provider, both go
/// through this mapping, so that two spellings of one provider never disagree.
MailProvider mailProviderForCloudName(const std::optional<QString> &cloudProviderName);

/// Whether a provider word the cloud reports about a finished operation (a send receipt, a draft
/// deletion) names `provider`: the word is the provider's own raw value, or one of the cloud's known
/// words for it ("google", "microsoft", "icloud", …, in any case). A word nobody knows names no
/// provider at all, so an unexpected answer is never taken for a confirmation.
bool cloudProviderNameMatches(const std::optional<QString> &cloudProviderName, MailProvider provider);

} // namespace halvic
