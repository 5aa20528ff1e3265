#include "MailProviderCloudName.h"

using namespace Qt::StringLiterals;

namespace halvic {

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

} // namespace halvic
