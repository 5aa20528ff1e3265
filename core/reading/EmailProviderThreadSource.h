#pragma once

#include "cloud/mail-records/MailSearchPage.h"

#include <QtCore/QString>

#include <optional>

// The name of a conversation to be read live from the provider: a message the cloud knows, or a
// live search hit.

namespace halvic {

struct EmailProviderThreadSource
{
    enum class Kind { email, search };

    Kind kind = Kind::email;
    /// `email`: the cloud's message id; the account and provider message ids take part in
    /// equality only, never in a request.
    QString emailID;
    std::optional<QString> accountID;
    std::optional<QString> providerMessageID;
    /// `search`: the hit.
    MailSearchResult searchResult;

    // Out of line: inlined into callers, GCC 12 at -O2 warns that a disengaged optional's payload
    // may be read uninitialised when it is moved.
    static EmailProviderThreadSource email(QString emailID, std::optional<QString> accountID = std::nullopt,
                                           std::optional<QString> providerMessageID = std::nullopt);
    static EmailProviderThreadSource search(MailSearchResult hit);

    /// "email:" + the cloud id, or "search:" + the hit's provider identity.
    QString id() const
    {
        return kind == Kind::email ? QStringLiteral("email:") + emailID
                                   : QStringLiteral("search:") + searchResult.providerIdentity();
    }

    bool operator==(const EmailProviderThreadSource &) const = default;
};

} // namespace halvic
