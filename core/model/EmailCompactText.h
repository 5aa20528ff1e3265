#pragma once

#include "core/model/EmailUtf8Text.h"

#include <QtCore/QByteArrayView>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// An optional text held in as few bytes as it can be: as UTF-8, which takes half the room of
/// UTF-16 for the mostly ASCII text of mail, sharing the buffer of an equal text held elsewhere
/// where it can (a message's preview that is its snippet costs nothing more), and as its UTF-16
/// units behind a mark only when UTF-8 cannot carry it (a lone surrogate), as EmailUtf8Text
/// holds it. All in the room of one pointer: absent is the null one, present and empty the
/// shared empty text. Which way it is held is invisible to its value: absent equals only absent
/// (an empty text is present). Readers convert with `toString()` where they need a QString.
class EmailCompactText
{
public:
    EmailCompactText() = default;
    EmailCompactText(std::nullopt_t) noexcept { }
    /// Present (also when `text` is null or empty), kept as UTF-8.
    EmailCompactText(const QString &text);
    EmailCompactText(const std::optional<QString> &text);

    /// `text`, present, sharing its buffer.
    static EmailCompactText sharing(const EmailUtf8Text &text);

    bool has_value() const noexcept { return !m_bytes.isNull(); }
    explicit operator bool() const noexcept { return has_value(); }
    bool isEmpty() const noexcept { return m_bytes.isNull() || m_bytes.size() == 0; }
    /// The text; a null QString when absent.
    QString toString() const;
    std::optional<QString> toOptional() const;
    /// The text (empty when absent), sharing its bytes.
    EmailUtf8Text toUtf8Text() const;
    QString value_or(const QString &fallback) const { return has_value() ? toString() : fallback; }
    void reset() noexcept { m_bytes = EmailTextBytes(); }

    /// Holds `text`'s buffer instead when it is equal and in UTF-8, and says whether it now
    /// shares it.
    bool shareWith(const EmailUtf8Text &text);
    /// Whether this is present and `text`.
    bool equals(const EmailUtf8Text &text) const;
    /// Whether the text is present and held as UTF-8.
    bool isUtf8() const noexcept
    {
        return has_value() && (m_bytes.size() == 0 || *m_bytes.data() != EmailUtf8Text::utf16Mark);
    }
    /// The text's UTF-8 bytes; none when absent, or held as UTF-16.
    std::optional<QByteArrayView> utf8() const noexcept
    {
        return isUtf8() ? std::optional<QByteArrayView>(m_bytes.view()) : std::nullopt;
    }
    /// The bytes held, whichever way (for prefetching), and their count.
    const char *rawData() const noexcept { return has_value() ? m_bytes.data() : nullptr; }
    qsizetype rawSize() const noexcept { return has_value() ? m_bytes.size() : 0; }
    /// Where the bytes held and their size start in memory, known without reading that memory
    /// (for prefetching them); null when absent.
    const void *rawBlock() const noexcept { return m_bytes.address(); }

    friend bool operator==(const EmailCompactText &a, const EmailCompactText &b) noexcept;

private:
    /// A present text's bytes as EmailUtf8Text holds them, never null (an empty one is the
    /// shared empty text).
    static EmailTextBytes present(const EmailUtf8Text &text);

    EmailTextBytes m_bytes;
};

static_assert(sizeof(EmailCompactText) == sizeof(void *));

} // namespace halvic
