/*
 * Tests text for lower-case hexadecimal form; isLowerHex accepts empty text, so
 * isMailCommandDigest also demands the length of 64.
 */
#include "MailCommandDigest.h"

#include <algorithm>

namespace halvic {

bool isLowerHex(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f');
    });
}

bool isMailCommandDigest(QStringView text)
{
    return text.size() == 64 && isLowerHex(text);
}

} // namespace halvic
