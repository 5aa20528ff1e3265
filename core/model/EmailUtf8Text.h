#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>
#include <QtCore/QStringBuilder>

namespace halvic {

/// A text that is always present (empty at the least), held as UTF-8 in the room of one
/// QString: half the bytes of UTF-16 for the mostly ASCII text of mail, for fields kept by the
/// hundred thousand. Copies share one buffer, as QStrings do, and so may an equal UTF-8 text
/// held elsewhere (fromUtf8). A text UTF-8 cannot carry (one with a lone surrogate) is kept as
/// its UTF-16 units behind a byte no UTF-8 text holds, so every text keeps its value, and
/// equal texts are equal bytes. Readers convert with `toString()` where they need a QString.
class EmailUtf8Text
{
public:
    EmailUtf8Text() = default;
    EmailUtf8Text(const QString &text);
    template<typename A, typename B>
    EmailUtf8Text(const QStringBuilder<A, B> &text)
        : EmailUtf8Text(QString(text))
    {
    }

    /// Well-formed UTF-8 as it is, sharing its buffer (the caller has checked it).
    static EmailUtf8Text fromUtf8(const QByteArray &utf8);

    bool isEmpty() const noexcept { return m_bytes.isEmpty(); }
    QString toString() const;
    /// The text's UTF-8 bytes; null for a text UTF-8 cannot carry.
    const QByteArray *utf8() const noexcept { return isUtf8() ? &m_bytes : nullptr; }
    /// The bytes held, whichever way (for prefetching and for telling shared buffers apart).
    const char *rawData() const noexcept { return m_bytes.constData(); }
    qsizetype rawSize() const noexcept { return m_bytes.size(); }

    /// Whether `text` is this text.
    bool equals(QStringView text) const;
    friend bool operator==(const EmailUtf8Text &a, const EmailUtf8Text &b) noexcept
    {
        return a.m_bytes.size() == b.m_bytes.size()
            && (a.m_bytes.constData() == b.m_bytes.constData() || QByteArrayView(a.m_bytes) == QByteArrayView(b.m_bytes));
    }
    friend bool operator==(const EmailUtf8Text &a, QByteArrayView utf8) noexcept
    {
        return a.isUtf8() && QByteArrayView(a.m_bytes) == utf8;
    }

private:
    friend class EmailCompactText;

    /// Leads the units of a text held as UTF-16: never a byte of UTF-8.
    static constexpr char utf16Mark = char(0xFF);
    bool isUtf8() const noexcept { return m_bytes.isEmpty() || m_bytes.front() != utf16Mark; }

    QByteArray m_bytes;
};

} // namespace halvic
