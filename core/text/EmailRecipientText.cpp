#include "EmailRecipientText.h"

#include <QtCore/QList>

namespace halvic {

namespace {

/// Positions of the separators that split `text`, in order.
QList<qsizetype> separatorPositions(const QString &text)
{
    QList<qsizetype> outside;
    QList<qsizetype> insideOpenQuote; // separators after the quote that is still open
    bool inQuote = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuote) {
            if (c == u'\\') {
                ++i; // an escaped character, quote or backslash, never ends the string
            } else if (c == u'"') {
                inQuote = false;
                insideOpenQuote.clear();
            } else if (EmailRecipientText::isSeparator(c)) {
                insideOpenQuote.append(i);
            }
        } else if (c == u'"') {
            inQuote = true;
        } else if (EmailRecipientText::isSeparator(c)) {
            outside.append(i);
        }
    }
    // An unterminated quote is a typing slip, not a name: its separators still separate.
    if (inQuote)
        outside.append(insideOpenQuote);
    return outside;
}

} // namespace

qsizetype EmailRecipientText::lastSeparatorIndex(const QString &text)
{
    const QList<qsizetype> positions = separatorPositions(text);
    return positions.isEmpty() ? -1 : positions.last();
}

QStringList EmailRecipientText::split(const QString &text)
{
    QStringList recipients;
    qsizetype start = 0;
    auto take = [&](qsizetype end) {
        const QString piece = text.mid(start, end - start).trimmed();
        if (!piece.isEmpty())
            recipients.append(piece);
        start = end + 1;
    };
    for (const qsizetype position : separatorPositions(text))
        take(position);
    take(text.size());
    return recipients;
}

QString EmailRecipientText::formatted(const QString &displayName, const QString &address)
{
    const QString name = displayName.trimmed();
    if (name.isEmpty())
        return address;
    bool needsQuotes = false;
    for (const QChar c : name) {
        if (isSeparator(c) || c == u'"' || c == u'\\') {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes)
        return name + u" <" + address + u'>';
    QString quoted;
    quoted.reserve(name.size() + 2);
    quoted += u'"';
    for (const QChar c : name) {
        if (c == u'"' || c == u'\\')
            quoted += u'\\';
        // A line feed cannot live in one recipient; the name keeps a space in its place.
        quoted += (c == u'\n') ? QChar(u' ') : c;
    }
    quoted += u'"';
    return quoted + u" <" + address + u'>';
}

} // namespace halvic
