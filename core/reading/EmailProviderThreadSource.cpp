/*
 * Builds the two kinds of source, filling the fields that belong to the kind and leaving the rest
 * empty; the arguments are taken by value and moved into the result.
 */
#include "core/reading/EmailProviderThreadSource.h"

namespace halvic {

EmailProviderThreadSource EmailProviderThreadSource::email(QString emailID, std::optional<QString> accountID,
                                                           std::optional<QString> providerMessageID)
{
    return EmailProviderThreadSource{
        Kind::email, std::move(emailID), std::move(accountID), std::move(providerMessageID), {}};
}

EmailProviderThreadSource EmailProviderThreadSource::search(MailSearchResult hit)
{
    return EmailProviderThreadSource{Kind::search, {}, std::nullopt, std::nullopt, std::move(hit)};
}

} // namespace halvic
