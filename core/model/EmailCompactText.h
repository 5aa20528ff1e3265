#pragma once

#include "core/model/EmailUtf8Text.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// An optional text held in as few bytes as it can be: as UTF-8, which takes half the room of
/// UTF-16 for the mostly ASCII text of mail, sharing the buffer of an equal text held elsewhere
/// where it can (a message's preview that is its snippet costs nothing more), and as its UTF-16
/// units behind a mark only when UTF-8 cannot carry it (a lone surrogate), as EmailUtf8Text
/// holds it. All in the room of one QByteArray: absent is the null one. Which way it is held is
/// invisible to its value: absent equals only absent (an empty text is present). Readers
/// convert with `toString()` where they need a QString.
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
    bool isEmpty() const noexcept { return m_bytes.isEmpty(); }
    /// The text; a null QString when absent.
    QString toString() const;
    std::optional<QString> toOptional() const;
    /// The text (empty when absent), sharing its bytes.
    EmailUtf8Text toUtf8Text() const;
    QString value_or(const QString &fallback) const { return has_value() ? toString() : fallback; }
    void reset() noexcept { m_bytes = QByteArray(); }

    /// Holds `text`'s buffer instead when it is equal and in UTF-8, and says whether it now
    /// shares it.
    bool shareWith(const EmailUtf8Text &text);
    /// Whether this is present and `text`.
    bool equals(const EmailUtf8Text &text) const;
    /// The text's UTF-8 bytes; null when absent, or held as UTF-16.
    const QByteArray *utf8() const noexcept;
    /// The bytes held, whichever way (for prefetching), and their count.
    const char *rawData() const noexcept { return has_value() ? m_bytes.constData() : nullptr; }
    qsizetype rawSize() const noexcept { return m_bytes.size(); }

    friend bool operator==(const EmailCompactText &a, const EmailCompactText &b) noexcept;

private:
    /// A present text's bytes as EmailUtf8Text holds them, never null (an empty one is the
    /// empty, not null, array).
    static QByteArray present(const EmailUtf8Text &text);

    QByteArray m_bytes;
};

} // namespace halvic
