#include "MailProviderCloudName.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

std::optional<MailProvider> knownProviderWord(const QString &word)
{
    const QString name = word.toLower();
    if (name == u"gmail"_s || name == u"google"_s)
        return MailProvider::gmail;
    if (name == u"outlook"_s || name == u"microsoft"_s || name == u"msft"_s)
        return MailProvider::outlook;
    // The cloud names iCloud mailboxes "icloud"; locally every such mailbox is IMAP.
    if (name == u"imap"_s || name == u"icloud"_s)
        return MailProvider::imap;
    return std::nullopt;
}

} // namespace

MailProvider mailProviderForCloudName(const std::optional<QString> &cloudProviderName)
{
    if (!cloudProviderName)
        return MailProvider::imap;
    const QString name = cloudProviderName->toLower();
    if (name == u"gmail"_s || name == u"google"_s)
        return MailProvider::gmail;
    if (name == u"outlook"_s || name == u"microsoft"_s || name == u"msft"_s)
        return MailProvider::outlook;
    return MailProvider::imap;
}

bool cloudProviderNameMatches(const std::optional<QString> &cloudProviderName, MailProvider provider)
{
    if (!cloudProviderName)
        return false;
    return *cloudProviderName == toRaw(provider) || knownProviderWord(*cloudProviderName) == provider;
}

} // namespace halvic
