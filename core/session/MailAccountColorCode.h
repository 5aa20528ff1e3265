#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// The colour codes a connected account can carry. Every code that the account stores return
/// or apply has passed through `normalized`.
struct MailAccountColorCode
{
    MailAccountColorCode() = delete;

    /// "blue", "green", "amber", "violet", "teal", "indigo", "slate", in this order.
    static const QStringList &defaultCodes();
    /// Trimmed and lower-cased; none unless the result is one of the seven codes.
    static std::optional<QString> normalized(const std::optional<QString> &code);
    /// The code at `position` (zero or more), wrapping round the seven codes.
    static QString defaultCode(qsizetype position);
};

} // namespace halvic
