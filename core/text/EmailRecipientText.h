#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace halvic {

/// The text of a recipient field: recipients separated by a comma, a semicolon or a line feed.
///
/// A display name may itself hold a separator ("Doe, John"), so a name that does is written as
/// a quoted string and a separator inside quotes belongs to the recipient. A quote that is
/// never closed quotes nothing, so a stray quote mark cannot swallow the rest of the field.
/// Pure; safe on any thread.
struct EmailRecipientText
{
    /// Position of the last separator that stands outside a quoted string; -1 when none does.
    static qsizetype lastSeparatorIndex(const QString &text);

    /// The recipients of a field in their order: the pieces between separators, trimmed, empty
    /// pieces left out. Neither validated, deduplicated nor lower-cased.
    static QStringList split(const QString &text);

    /// "name <address>", with the name as a quoted string when it holds a separator, a quote or
    /// a backslash; the address alone when the name is empty.
    static QString formatted(const QString &displayName, const QString &address);

    /// Whether `c` separates two recipients.
    static bool isSeparator(QChar c) { return c == u',' || c == u';' || c == u'\n'; }
};

} // namespace halvic
