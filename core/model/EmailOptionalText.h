#pragma once

#include <QtCore/QSharedData>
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

/// An optional text in the room of one pointer, for a field that nearly every record leaves
/// out: absent costs eight bytes instead of a QString's 24, and a present text is held once
/// for every copy of its record. It offers the same interface as EmailOptionalText, and keeps
/// values as it does: a present text is never null, and absent equals only absent.
class EmailSeldomText
{
public:
    EmailSeldomText() = default;
    EmailSeldomText(std::nullopt_t) noexcept { }
    EmailSeldomText(QString text)
        : m_held(new Held(std::move(text)))
    {
    }
    EmailSeldomText(const std::optional<QString> &text)
    {
        if (text)
            m_held = new Held(*text);
    }

    bool has_value() const noexcept { return bool(m_held); }
    explicit operator bool() const noexcept { return has_value(); }
    /// The text; only when present, as with std::optional.
    const QString &operator*() const noexcept { return m_held ? m_held->text : absentText(); }
    const QString *operator->() const noexcept { return &**this; }
    QString value_or(const QString &fallback) const { return has_value() ? m_held->text : fallback; }
    void reset() noexcept { m_held.reset(); }
    std::optional<QString> toOptional() const
    {
        return has_value() ? std::optional<QString>(m_held->text) : std::nullopt;
    }

    friend bool operator==(const EmailSeldomText &a, const EmailSeldomText &b) noexcept
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.m_held->text == b.m_held->text);
    }

private:
    struct Held : QSharedData
    {
        explicit Held(QString value)
            : text(std::move(value))
        {
            // As EmailOptionalText keeps it: present and empty, without an allocation.
            static constexpr QChar none;
            if (text.isNull())
                text = QString(&none, 0);
        }
        QString text;
    };
    static const QString &absentText()
    {
        static const QString none;
        return none;
    }

    QExplicitlySharedDataPointer<const Held> m_held;
};

} // namespace halvic
