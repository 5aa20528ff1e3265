#include "cloud/mail-records/MailProviderWord.h"

using namespace Qt::StringLiterals;

namespace halvic {

std::optional<MailProviderWordKind> mailProviderWordKind(const QString &word)
{
    const QString name = word.toLower();
    if (name == u"gmail"_s || name == u"google"_s)
        return MailProviderWordKind::gmail;
    if (name == u"outlook"_s || name == u"microsoft"_s || name == u"msft"_s)
        return MailProviderWordKind::outlook;
    // The cloud names iCloud mailboxes "icloud"; locally every such mailbox is IMAP.
    if (name == u"imap"_s || name == u"icloud"_s)
        return MailProviderWordKind::imap;
    return std::nullopt;
}

} // namespace halvic
