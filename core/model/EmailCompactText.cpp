#include "EmailCompactText.h"

#include <QtCore/QAnyStringView>
#include <QtCore/QStringDecoder>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/// Whether every unit is ASCII, eight units at a time: a large mailbox's load runs this over
/// every preview.
bool isAscii(QStringView text)
{
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    qsizetype at = 0;
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    for (; at + 8 <= size; at += 8)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + at)));
    const __m128i high = _mm_and_si128(any, _mm_set1_epi16(short(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
        return false;
#endif
    char16_t rest = 0;
    for (; at < size; ++at)
        rest |= units[at];
    return rest < 0x80;
}

/// `text` in UTF-8, allocated at its size (QString::toUtf8 keeps room for three bytes a unit);
/// a text UTF-8 cannot carry (a lone surrogate) is held as it is.
std::variant<std::monostate, QByteArray, QString> compacted(const QString &text)
{
    if (isAscii(text))
        return text.toLatin1();
    if (!text.isValidUtf16())
        return text;
    const QByteArray utf8 = text.toUtf8();
    return QByteArray(utf8.constData(), utf8.size());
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

EmailCompactText EmailCompactText::sharing(const QString &text)
{
    EmailCompactText shared;
    shared.m_text = text;
    return shared;
}

EmailCompactText EmailCompactText::sharingEqual(const QString &text, const QString &held)
{
    return text == held ? sharing(held) : EmailCompactText(text);
}

bool EmailCompactText::isEmpty() const noexcept
{
    return rawSize() == 0;
}

QString EmailCompactText::toString() const
{
    if (const QString *utf16 = std::get_if<QString>(&m_text))
        return *utf16;
    if (const QByteArray *utf8 = std::get_if<QByteArray>(&m_text)) {
        // QString::fromUtf8 drops a leading byte order mark, which is part of this text.
        if (!utf8->startsWith("\xEF\xBB\xBF"))
            return QString::fromUtf8(*utf8);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return decoder.decode(*utf8);
    }
    return QString();
}

std::optional<QString> EmailCompactText::toOptional() const
{
    if (!has_value())
        return std::nullopt;
    return toString();
}

bool EmailCompactText::shareWith(const QString &text)
{
    if (const QString *utf16 = std::get_if<QString>(&m_text)) {
        if (*utf16 != text)
            return false;
    } else {
        const QByteArray *utf8 = std::get_if<QByteArray>(&m_text);
        if (!utf8 || !QAnyStringView::equal(QUtf8StringView(*utf8), QStringView(text)))
            return false;
    }
    m_text = text;
    return true;
}

void EmailCompactText::shareOrCompact(const QString &text)
{
    if (shareWith(text))
        return;
    if (const QString *utf16 = std::get_if<QString>(&m_text))
        m_text = compacted(*utf16);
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
