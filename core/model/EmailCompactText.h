#pragma once

#include "core/model/EmailUtf8Text.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <variant>

namespace halvic {

/// An optional text held in as few bytes as it can be: as UTF-8, which takes half the room of
/// UTF-16 for the mostly ASCII text of mail, sharing the buffer of an equal text held elsewhere
/// where it can (a message's preview that is its snippet costs nothing more), and as UTF-16
/// only when UTF-8 cannot carry it (a lone surrogate). Which way it is held is invisible to its
/// value: absent equals only absent (an empty text is present). Readers convert with
/// `toString()` where they need a QString.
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

    bool has_value() const noexcept { return m_text.index() != 0; }
    explicit operator bool() const noexcept { return has_value(); }
    bool isEmpty() const noexcept;
    /// The text; a null QString when absent.
    QString toString() const;
    std::optional<QString> toOptional() const;
    /// The text (empty when absent), sharing its UTF-8 bytes.
    EmailUtf8Text toUtf8Text() const;
    QString value_or(const QString &fallback) const { return has_value() ? toString() : fallback; }
    void reset() noexcept { m_text = std::monostate(); }

    /// Holds `text`'s buffer instead when it is equal, and says whether it now shares it.
    bool shareWith(const EmailUtf8Text &text);
    /// Whether this is present and `text`.
    bool equals(const EmailUtf8Text &text) const;
    /// The text's UTF-8 bytes; null when absent, or held as UTF-16.
    const QByteArray *utf8() const noexcept { return std::get_if<QByteArray>(&m_text); }
    /// The bytes held, whichever way (for prefetching), and their count.
    const char *rawData() const noexcept;
    qsizetype rawSize() const noexcept;

    friend bool operator==(const EmailCompactText &a, const EmailCompactText &b) noexcept;

private:
    std::variant<std::monostate, QByteArray, QString> m_text;
};

} // namespace halvic
