#pragma once

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// Who a thread is from, worked out from one free-text sender ("Name <address>", a bare address
/// or a name): what the list row shows and the key its avatar is filed under. Pure; any thread.
struct EmailSenderIdentity
{
    /// The sender text trimmed.
    QString original;
    /// Never empty: the name, the domain's brand, the address or "Unknown".
    QString displayName;
    /// The first well-formed address in the text, lower-cased.
    std::optional<QString> emailAddress;
    std::optional<QString> domain;
    std::optional<QString> domainBrand;
    /// At most two upper-case initials, or "?".
    QString initials;
    /// 64 lower-case hex digits: SHA-256 of the address, "domain:<domain>" or "sender:<name>".
    QString avatarKey;

    static EmailSenderIdentity parsing(const QString &sender);
    /// The initials rule alone, over a display name (or the sender text when that is empty).
    static QString initialsOf(const QString &text);

    bool operator==(const EmailSenderIdentity &) const = default;
};

} // namespace halvic
