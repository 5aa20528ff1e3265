#include "core/text/EmailHTMLElementRule.h"

#include <QtCore/QLatin1StringView>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace halvic::html {

ElementRule ruleFor(QStringView lowerName)
{
    static constexpr std::array<QLatin1StringView, 5> dropWithContent{
        "script"_L1, "style"_L1, "iframe"_L1, "noembed"_L1, "noframes"_L1,
    };
    static constexpr std::array<QLatin1StringView, 17> dropTags{
        "object"_L1, "applet"_L1, "embed"_L1, "param"_L1,    "frame"_L1,   "frameset"_L1,
        "form"_L1,   "meta"_L1,   "base"_L1,  "noscript"_L1, "animate"_L1, "set"_L1,
        "html"_L1,   "head"_L1,   "body"_L1,  "template"_L1, "isindex"_L1,
    };
    const auto in = [&](const auto &list) {
        return std::any_of(list.begin(), list.end(), [&](QLatin1StringView v) { return lowerName == v; });
    };
    if (in(dropWithContent))
        return ElementRule::dropWithContent;
    if (in(dropTags))
        return ElementRule::dropTags;
    if (lowerName == u"xmp" || lowerName == u"plaintext")
        return ElementRule::keepAsText;
    if (lowerName == u"textarea" || lowerName == u"title")
        return ElementRule::keepEscaped;
    return ElementRule::keep;
}

} // namespace halvic::html
