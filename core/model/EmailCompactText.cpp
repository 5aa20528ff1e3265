/*
 * Converts between an optional text and one byte buffer whose null state means absent. Text
 * becomes present through present(), which replaces a null buffer with the shared empty one;
 * toUtf8Text() undoes that replacement on the way out.
 */
#include "EmailCompactText.h"

namespace halvic {

EmailTextBytes EmailCompactText::present(const EmailUtf8Text &text)
{
    if (text.m_bytes.isNull())
        return EmailTextBytes::empty();
    return text.m_bytes;
}

EmailCompactText::EmailCompactText(const QString &text)
    : m_bytes(present(EmailUtf8Text(text)))
{
}

// Without a text m_bytes stays null, which is the absent state.
EmailCompactText::EmailCompactText(const std::optional<QString> &text)
{
    if (text)
        m_bytes = present(EmailUtf8Text(*text));
}

EmailCompactText EmailCompactText::sharing(const EmailUtf8Text &text)
{
    EmailCompactText shared;
    shared.m_bytes = present(text);
    return shared;
}

QString EmailCompactText::toString() const
{
    return toUtf8Text().toString();
}

std::optional<QString> EmailCompactText::toOptional() const
{
    if (!has_value())
        return std::nullopt;
    return toString();
}

EmailUtf8Text EmailCompactText::toUtf8Text() const
{
    // An EmailUtf8Text holds no empty bytes: it is empty when null.
    EmailUtf8Text text;
    if (!isEmpty())
        text.m_bytes = m_bytes;
    return text;
}

// The views are compared because an empty text has null bytes in EmailUtf8Text but the shared
// empty bytes here.
bool EmailCompactText::equals(const EmailUtf8Text &text) const
{
    return has_value() && m_bytes.view() == text.m_bytes.view();
}

bool EmailCompactText::shareWith(const EmailUtf8Text &text)
{
    if (!text.isUtf8() || !equals(text))
        return false;
    // The texts are equal at this point, so only the buffer changes, not the value.
    m_bytes = present(text);
    return true;
}

bool operator==(const EmailCompactText &a, const EmailCompactText &b) noexcept
{
    return a.has_value() == b.has_value() && a.m_bytes == b.m_bytes;
}

} // namespace halvic
