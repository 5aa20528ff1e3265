/*
 * Builds a file name from free text by replacing each character outside a small set of Unicode
 * categories, so "a/b c.txt" becomes "a-b-c-txt".
 */
#include "FileNames.h"

#include <QtCore/QList>

namespace halvic {

namespace {
bool isNameScalar(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other: return true;
    default: return scalar == U'-' || scalar == U'_';
    }
}
} // namespace

QString replacingUnsafeNameCharacters(const QString &text)
{
    QString name;
    name.reserve(text.size());
    // Walks whole code points, not UTF-16 units, so a letter stored as a surrogate pair is kept
    // and an emoji code point becomes one dash, not two.
    for (const char32_t scalar : text.toUcs4()) {
        if (isNameScalar(scalar))
            name.append(QString::fromUcs4(&scalar, 1));
        else
            name.append(u'-');
    }
    return name;
}

} // namespace halvic
