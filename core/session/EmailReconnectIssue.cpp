/*
 * Builds the identifier, button title and spoken label for a reconnect prompt from whichever of
 * account and provider is known, going from the most specific to a general wording. It also
 * converts the prompt's kind to and from text and rewrites certain token errors for display.
 */
#include "EmailReconnectIssue.h"

using namespace Qt::StringLiterals;

namespace halvic {

QString toRaw(EmailReconnectIssue::Kind kind)
{
    switch (kind) {
    case EmailReconnectIssue::Kind::accountReconnect: return u"accountReconnect"_s;
    case EmailReconnectIssue::Kind::connectionSettings: return u"connectionSettings"_s;
    }
    return {};
}

// The spellings must match toRaw exactly, including case, for a value to survive the round trip.
template<>
std::optional<EmailReconnectIssue::Kind> fromRaw<EmailReconnectIssue::Kind>(const QString &raw)
{
    if (raw == u"accountReconnect")
        return EmailReconnectIssue::Kind::accountReconnect;
    if (raw == u"connectionSettings")
        return EmailReconnectIssue::Kind::connectionSettings;
    return std::nullopt;
}

// The kind comes first, so the same account has different ids under different kinds. With neither
// account nor provider a settings issue is "connectionSettings:connections".
QString EmailReconnectIssue::id() const
{
    QString subject = u"connections"_s;
    if (account)
        subject = toRaw(account->provider) + u':' + account->id;
    else if (provider)
        subject = toRaw(*provider);
    return toRaw(kind) + u':' + subject;
}

QString EmailReconnectIssue::actionTitle() const
{
    if (kind == Kind::connectionSettings)
        return u"Open Connections"_s;
    if (account) {
        if (!account->email.isEmpty())
            return u"Reconnect "_s + account->email;
        // Used when the email is empty: the name if there is one, otherwise the id.
        return u"Reconnect "_s + account->name.value_or(account->id);
    }
    if (provider) {
        switch (*provider) {
        case MailProvider::gmail: return u"Reconnect Gmail"_s;
        case MailProvider::outlook: return u"Reconnect Outlook"_s;
        case MailProvider::imap: return u"Reconnect IMAP"_s;
        }
    }
    return u"Reconnect account"_s;
}

QString EmailReconnectIssue::accessibilityLabel() const
{
    return message + u' ' + actionTitle();
}

QString EmailReconnectText::displayedText(const QString &message)
{
    // Lowercased once so that matching ignores case. "Microsoft token expired" is replaced, but
    // "microsoft" without "token" is not enough.
    const QString lower = message.toLower();
    if (lower.contains(u"token acquisition failed"_s) || lower.contains(u"invalid_grant"_s)
        || (lower.contains(u"microsoft"_s) && lower.contains(u"token"_s)))
        return u"Outlook disconnected - inbox may be incomplete"_s;
    return message;
}

} // namespace halvic
