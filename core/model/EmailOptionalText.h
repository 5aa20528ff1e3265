#pragma once

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// An optional text in the room of one QString (24 bytes instead of std::optional's 32): a
/// null QString stands for "absent", so a present text is never held null (an empty one is
/// kept as a non-null empty text, and stays apart from an absent one). It offers the part of
/// std::optional's interface that readers use, for fields of records kept by the hundred
/// thousand.
class EmailOptionalText
{
public:
    EmailOptionalText() = default;
    EmailOptionalText(std::nullopt_t) noexcept { }
    EmailOptionalText(const QString &text)
        : m_text(present(text))
    {
    }
    EmailOptionalText(QString &&text)
        : m_text(present(std::move(text)))
    {
    }
    EmailOptionalText(const std::optional<QString> &text)
        : m_text(text ? present(*text) : QString())
    {
    }

    bool has_value() const noexcept { return !m_text.isNull(); }
    explicit operator bool() const noexcept { return has_value(); }
    /// The text; only when present, as with std::optional.
    const QString &operator*() const noexcept { return m_text; }
    const QString *operator->() const noexcept { return &m_text; }
    QString value_or(const QString &fallback) const { return has_value() ? m_text : fallback; }
    void reset() noexcept { m_text = QString(); }
    std::optional<QString> toOptional() const { return has_value() ? std::optional<QString>(m_text) : std::nullopt; }

    /// Absent equals only absent; present texts compare as texts.
    friend bool operator==(const EmailOptionalText &a, const EmailOptionalText &b) noexcept
    {
        return a.m_text.isNull() == b.m_text.isNull() && a.m_text == b.m_text;
    }

private:
    static QString present(QString text)
    {
        // A non-null empty text costs no allocation: it points at a static unit.
        static constexpr QChar none;
        if (text.isNull())
            return QString(&none, 0);
        return text;
    }

    QString m_text;
};

} // namespace halvic
