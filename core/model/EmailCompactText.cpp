#include "EmailCompactText.h"

namespace halvic {

namespace {

/// Equal texts are equal bytes, whichever way EmailUtf8Text holds them.
bool sameBytes(const QByteArray &a, const QByteArray &b) noexcept
{
    return a.size() == b.size() && (a.constData() == b.constData() || QByteArrayView(a) == QByteArrayView(b));
}

} // namespace

QByteArray EmailCompactText::present(const EmailUtf8Text &text)
{
    if (text.m_bytes.isNull())
        return QByteArray("", 0);
    return text.m_bytes;
}

EmailCompactText::EmailCompactText(const QString &text)
    : m_bytes(present(EmailUtf8Text(text)))
{
}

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
    return EmailUtf8Text::fromUtf8(m_bytes);
}

const QByteArray *EmailCompactText::utf8() const noexcept
{
    if (!has_value() || (!m_bytes.isEmpty() && m_bytes.front() == EmailUtf8Text::utf16Mark))
        return nullptr;
    return &m_bytes;
}

bool EmailCompactText::equals(const EmailUtf8Text &text) const
{
    return has_value() && sameBytes(m_bytes, text.m_bytes);
}

bool EmailCompactText::shareWith(const EmailUtf8Text &text)
{
    if (!text.utf8() || !equals(text))
        return false;
    m_bytes = present(text);
    return true;
}

bool operator==(const EmailCompactText &a, const EmailCompactText &b) noexcept
{
    return a.has_value() == b.has_value() && sameBytes(a.m_bytes, b.m_bytes);
}

} // namespace halvic
