#include "EmailUtf8Text.h"

#include <QtCore/QAnyStringView>
#include <QtCore/QStringDecoder>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvic {

namespace {

/// Whether every unit is ASCII, eight units at a time: a large mailbox's load runs this over
/// every snippet and preview it converts.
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

} // namespace

EmailUtf8Text::EmailUtf8Text(const QString &text)
{
    if (text.isEmpty())
        return;
    if (isAscii(text)) {
        m_bytes = text.toLatin1();
    } else if (text.isValidUtf16()) {
        // QString::toUtf8 keeps room for three bytes a unit: the copy is exactly the text's size.
        const QByteArray utf8 = text.toUtf8();
        m_bytes = QByteArray(utf8.constData(), utf8.size());
    } else {
        const qsizetype bytes = text.size() * qsizetype(sizeof(char16_t));
        m_bytes = QByteArray(1 + bytes, Qt::Uninitialized);
        m_bytes[0] = utf16Mark;
        std::memcpy(m_bytes.data() + 1, text.constData(), size_t(bytes));
    }
}

EmailUtf8Text EmailUtf8Text::fromUtf8(const QByteArray &utf8)
{
    EmailUtf8Text text;
    text.m_bytes = utf8;
    return text;
}

QString EmailUtf8Text::toString() const
{
    if (m_bytes.isEmpty())
        return QString();
    if (!isUtf8()) {
        QString text((m_bytes.size() - 1) / qsizetype(sizeof(char16_t)), Qt::Uninitialized);
        std::memcpy(text.data(), m_bytes.constData() + 1, size_t(text.size()) * sizeof(char16_t));
        return text;
    }
    // QString::fromUtf8 drops a leading byte order mark, which is part of this text.
    if (!m_bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(m_bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(m_bytes);
}

bool EmailUtf8Text::equals(QStringView text) const
{
    if (isUtf8())
        return QAnyStringView::equal(QUtf8StringView(m_bytes), text);
    const qsizetype bytes = text.size() * qsizetype(sizeof(char16_t));
    return m_bytes.size() == 1 + bytes && std::memcmp(m_bytes.constData() + 1, text.utf16(), size_t(bytes)) == 0;
}

} // namespace halvic
