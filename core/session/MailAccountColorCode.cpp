#include "MailAccountColorCode.h"

using namespace Qt::StringLiterals;

namespace halvic {

const QStringList &MailAccountColorCode::defaultCodes()
{
    static const QStringList codes{u"blue"_s, u"green"_s, u"amber"_s, u"violet"_s, u"teal"_s, u"indigo"_s, u"slate"_s};
    return codes;
}

std::optional<QString> MailAccountColorCode::normalized(const std::optional<QString> &code)
{
    if (!code)
        return std::nullopt;
    const QString candidate = code->trimmed().toLower();
    if (!defaultCodes().contains(candidate))
        return std::nullopt;
    return candidate;
}

QString MailAccountColorCode::defaultCode(qsizetype position)
{
    return defaultCodes().at(position % defaultCodes().size());
}

} // namespace halvic
