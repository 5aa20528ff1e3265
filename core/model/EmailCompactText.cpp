#include "EmailCompactText.h"

#include <QtCore/QAnyStringView>

namespace halvic {

namespace {

QAnyStringView viewOf(const std::variant<std::monostate, QByteArray, QString> &text)
{
    if (const QString *utf16 = std::get_if<QString>(&text))
        return QStringView(*utf16);
    if (const QByteArray *utf8 = std::get_if<QByteArray>(&text))
        return QUtf8StringView(*utf8);
    return {};
}

/// `text` in UTF-8, allocated at its size; a text UTF-8 cannot carry (a lone surrogate) is
/// held as it is.
std::variant<std::monostate, QByteArray, QString> compacted(const QString &text)
{
    const EmailUtf8Text utf8(text);
    if (const QByteArray *bytes = utf8.utf8())
        return *bytes;
    return text;
}

} // namespace

EmailCompactText::EmailCompactText(const QString &text)
    : m_text(compacted(text))
{
}

EmailCompactText::EmailCompactText(const std::optional<QString> &text)
{
    if (text)
        m_text = compacted(*text);
}

EmailCompactText EmailCompactText::sharing(const EmailUtf8Text &text)
{
    EmailCompactText shared;
    if (const QByteArray *bytes = text.utf8())
        shared.m_text = *bytes;
    else
        shared.m_text = text.toString();
    return shared;
}

bool EmailCompactText::isEmpty() const noexcept
{
    return rawSize() == 0;
}

QString EmailCompactText::toString() const
{
    if (const QString *utf16 = std::get_if<QString>(&m_text))
        return *utf16;
    if (const QByteArray *utf8 = std::get_if<QByteArray>(&m_text))
        return EmailUtf8Text::fromUtf8(*utf8).toString();
    return QString();
}

std::optional<QString> EmailCompactText::toOptional() const
{
    if (!has_value())
        return std::nullopt;
    return toString();
}

EmailUtf8Text EmailCompactText::toUtf8Text() const
{
    if (const QByteArray *bytes = std::get_if<QByteArray>(&m_text))
        return EmailUtf8Text::fromUtf8(*bytes);
    return EmailUtf8Text(toString());
}

bool EmailCompactText::equals(const EmailUtf8Text &text) const
{
    if (const QByteArray *bytes = std::get_if<QByteArray>(&m_text))
        return text == QByteArrayView(*bytes);
    if (const QString *utf16 = std::get_if<QString>(&m_text))
        return text.equals(*utf16);
    return false;
}

bool EmailCompactText::shareWith(const EmailUtf8Text &text)
{
    const QByteArray *bytes = text.utf8();
    if (!bytes || !equals(text))
        return false;
    m_text = *bytes;
    return true;
}

const char *EmailCompactText::rawData() const noexcept
{
    if (const QString *utf16 = std::get_if<QString>(&m_text))
        return reinterpret_cast<const char *>(utf16->constData());
    if (const QByteArray *utf8 = std::get_if<QByteArray>(&m_text))
        return utf8->constData();
    return nullptr;
}

qsizetype EmailCompactText::rawSize() const noexcept
{
    if (const QString *utf16 = std::get_if<QString>(&m_text))
        return utf16->size() * qsizetype(sizeof(char16_t));
    if (const QByteArray *utf8 = std::get_if<QByteArray>(&m_text))
        return utf8->size();
    return 0;
}

bool operator==(const EmailCompactText &a, const EmailCompactText &b) noexcept
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a.has_value())
        return true;
    if (a.m_text.index() == b.m_text.index() && a.rawData() == b.rawData() && a.rawSize() == b.rawSize())
        return true;
    return QAnyStringView::equal(viewOf(a.m_text), viewOf(b.m_text));
}

} // namespace halvic
