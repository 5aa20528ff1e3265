#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <variant>

namespace halvic {

/// An optional text held in as few bytes as it can be: as UTF-8, which takes half the room of
/// UTF-16 for the mostly ASCII text of mail, or as the very buffer of an equal UTF-16 text held
/// elsewhere (a message's preview that is its snippet costs nothing more). Which way it is held
/// is invisible to its value: equal texts compare equal either way, and absent equals only
/// absent (an empty text is present). Readers convert with `toString()` where they need a QString.
class EmailCompactText
{
public:
    EmailCompactText() = default;
    EmailCompactText(std::nullopt_t) noexcept { }
    /// Present (also when `text` is null or empty), kept as UTF-8.
    EmailCompactText(const QString &text);
    EmailCompactText(const std::optional<QString> &text);

    /// `text` as it is, sharing its buffer.
    static EmailCompactText sharing(const QString &text);
    /// `held` when `text` equals it (sharing its buffer), else `text` as UTF-8.
    static EmailCompactText sharingEqual(const QString &text, const QString &held);

    bool has_value() const noexcept { return m_text.index() != 0; }
    explicit operator bool() const noexcept { return has_value(); }
    bool isEmpty() const noexcept;
    /// The text; a null QString when absent.
    QString toString() const;
    std::optional<QString> toOptional() const;
    QString value_or(const QString &fallback) const { return has_value() ? toString() : fallback; }
    void reset() noexcept { m_text = std::monostate(); }

    /// Holds `text` instead when it is equal, and says whether it now shares `text`'s buffer.
    bool shareWith(const QString &text);
    /// Shares `text` when equal; else a text held as UTF-16 is kept as UTF-8 from now on (for a
    /// reader that holds a text as read until it knows the text it may share).
    void shareOrCompact(const QString &text);
    /// The text when held as UTF-16 (the buffer of an equal text it shares), else null.
    const QString *utf16Text() const noexcept { return std::get_if<QString>(&m_text); }
    /// The bytes held, whichever way (for prefetching), and their count.
    const char *rawData() const noexcept;
    qsizetype rawSize() const noexcept;

    friend bool operator==(const EmailCompactText &a, const EmailCompactText &b) noexcept;

private:
    std::variant<std::monostate, QByteArray, QString> m_text;
};

} // namespace halvic
