/*
 * Maps a mail provider to its names and OAuth scopes, and judges from a list of granted scopes
 * what an account may do. The access checks take two forms: full and calendar access need all the
 * scopes of a list, while reading old mail needs just one of several. IMAP has no scopes, so its
 * lookups give nullopt or an empty list, and the checks get their IMAP answers from that
 * emptiness.
 */
#include "MailProvider.h"

#include "foundation/RawCase.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString gmailModify = u"https://www.googleapis.com/auth/gmail.modify"_s;
const QString gmailSend = u"https://www.googleapis.com/auth/gmail.send"_s;
const QString gmailReadonly = u"https://www.googleapis.com/auth/gmail.readonly"_s;
const QString gmailFullMailbox = u"https://mail.google.com/"_s;
const QString googleCalendarEvents = u"https://www.googleapis.com/auth/calendar.events"_s;

// Alternatives, not a set to be held together: one of them is enough for hasHistoricalReadAccess.
QStringList mailReadScopes(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail: return {gmailModify, gmailReadonly, gmailFullMailbox};
    case MailProvider::outlook: return {u"Mail.ReadWrite"_s, u"Mail.Read"_s, u"Mail.ReadBasic"_s};
    case MailProvider::imap: break;
    }
    return {};
}

// Compares whole scopes, ignoring case: "mail.read" matches "Mail.Read" but not "Mail.ReadWrite".
// A wider scope therefore does not count for a narrower one unless a caller lists both.
bool granted(const QString &scope, const QStringList &scopes)
{
    return std::any_of(scopes.begin(), scopes.end(),
                       [&](const QString &candidate) { return candidate.compare(scope, Qt::CaseInsensitive) == 0; });
}

// An empty list of required scopes is always granted, which is how IMAP passes the full and
// calendar checks.
bool grantsAll(const QStringList &required, const QStringList &scopes)
{
    return std::all_of(required.begin(), required.end(), [&](const QString &scope) { return granted(scope, scopes); });
}

} // namespace

QString toRaw(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail: return u"gmail"_s;
    case MailProvider::outlook: return u"outlook"_s;
    case MailProvider::imap: return u"imap"_s;
    }
    Q_UNREACHABLE();
    return {};
}

// Works from the CaseList of the provider, so a new provider has to be added there as well as to
// the enum to be readable.
template<>
std::optional<MailProvider> fromRaw<MailProvider>(const QString &raw)
{
    return rawCase<MailProvider>(raw, allCases<MailProvider>());
}

QString shortName(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail: return u"Gmail"_s;
    case MailProvider::outlook: return u"Outlook"_s;
    case MailProvider::imap: return u"IMAP"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QString displayName(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail: return u"Gmail / Google Workspace"_s;
    case MailProvider::outlook: return u"Outlook / Microsoft 365"_s;
    case MailProvider::imap: return u"IMAP + SMTP"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> readScope(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail: return gmailModify;
    case MailProvider::outlook: return u"Mail.ReadWrite"_s;
    case MailProvider::imap: break;
    }
    return std::nullopt;
}

std::optional<QString> sendScope(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail: return gmailSend;
    case MailProvider::outlook: return u"Mail.Send"_s;
    case MailProvider::imap: break;
    }
    return std::nullopt;
}

std::optional<QString> calendarEventsScope(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail: return googleCalendarEvents;
    case MailProvider::outlook: return u"Calendars.ReadWrite"_s;
    case MailProvider::imap: break;
    }
    return std::nullopt;
}

QStringList fullClientScopes(MailProvider provider)
{
    switch (provider) {
    // Sending is not part of full use on Gmail: the modify scope already covers what the client does.
    case MailProvider::gmail: return {gmailModify};
    case MailProvider::outlook: return {u"Mail.ReadWrite"_s, u"Mail.Send"_s};
    case MailProvider::imap: break;
    }
    return {};
}

QStringList calendarClientScopes(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail: return {googleCalendarEvents};
    case MailProvider::outlook: return {u"Calendars.ReadWrite"_s};
    case MailProvider::imap: break;
    }
    return {};
}

// For IMAP this is true whatever scopes are passed, because nothing is required. Outlook with only
// "Mail.ReadWrite" fails, since "Mail.Send" is required too.
bool hasFullClientAccess(MailProvider provider, const QStringList &scopes)
{
    return grantsAll(fullClientScopes(provider), scopes);
}

bool hasCalendarEventAccess(MailProvider provider, const QStringList &scopes)
{
    return grantsAll(calendarClientScopes(provider), scopes);
}

// Goes through the granted scopes and looks for one in the provider's read list, the opposite
// direction to grantsAll. Outlook with just "Mail.Read" passes here yet fails hasFullClientAccess.
// IMAP's read list is empty, so nothing can match and the answer is false.
bool hasHistoricalReadAccess(MailProvider provider, const QStringList &scopes)
{
    const QStringList readScopes = mailReadScopes(provider);
    return std::any_of(scopes.begin(), scopes.end(), [&](const QString &scope) { return granted(scope, readScopes); });
}

} // namespace halvic
