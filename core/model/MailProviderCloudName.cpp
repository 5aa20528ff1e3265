/*
 * Translates the cloud's provider words into local providers. Both public functions share one
 * lookup but treat an unknown word differently: the mapping falls back to IMAP, while the match
 * check refuses it.
 */
#include "MailProviderCloudName.h"

#include "cloud/mail-records/MailProviderWord.h"

namespace halvic {

namespace {

std::optional<MailProvider> knownProviderWord(const QString &word)
{
    const std::optional<MailProviderWordKind> kind = mailProviderWordKind(word);
    if (!kind)
        return std::nullopt;
    switch (*kind) {
    case MailProviderWordKind::gmail: return MailProvider::gmail;
    case MailProviderWordKind::outlook: return MailProvider::outlook;
    case MailProviderWordKind::imap: return MailProvider::imap;
    }
    return std::nullopt;
}

} // namespace

MailProvider mailProviderForCloudName(const std::optional<QString> &cloudProviderName)
{
    if (!cloudProviderName)
        return MailProvider::imap;
    return knownProviderWord(*cloudProviderName).value_or(MailProvider::imap);
}

bool cloudProviderNameMatches(const std::optional<QString> &cloudProviderName, MailProvider provider)
{
    if (!cloudProviderName)
        return false;
    // An unknown word gives nullopt, which equals no provider. Using mailProviderForCloudName here
    // would make such a word match IMAP.
    return *cloudProviderName == toRaw(provider) || knownProviderWord(*cloudProviderName) == provider;
}

} // namespace halvic
