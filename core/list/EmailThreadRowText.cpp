/*
 * Builds the strings of a list row from its fields. The overloads that take a row pick the values
 * out of it and pass them to the overloads that take plain strings, so both forms give the same
 * text; helpText also ends the accessibility label as its last piece.
 */
#include "EmailThreadRowText.h"

#include <QtCore/QStringList>

using namespace Qt::StringLiterals;

namespace halvic::EmailThreadRowText {

QString senderLine(const EmailThreadRowFields &row)
{
    return senderLine(row.senderDisplayName(), row.thread->sender);
}

QString senderLine(const QString &senderDisplayName, const QString &sender)
{
    const QString name = senderDisplayName.trimmed();
    return name.isEmpty() ? sender : name;
}

QString accountIndicator(const QString &accountLabel)
{
    const qsizetype at = accountLabel.lastIndexOf(u'@');
    // A label that ends in "@" counts as having nothing after it: "team@" gives position 4 and
    // size 5, so the whole label is returned, while "a@b" gives "b".
    if (at < 0 || at + 1 >= accountLabel.size())
        return accountLabel;
    return accountLabel.mid(at + 1);
}

QString attachmentCount(qint64 count)
{
    if (count < 1)
        return {};
    return QString::number(count) + (count == 1 ? u" attachment"_s : u" attachments"_s);
}

QString helpText(const EmailThreadRowFields &row)
{
    QStringList pieces{row.providerLabel() + u" - "_s + row.accountLabel(),
                       row.thread->isUnread ? u"Unread"_s : u"Read"_s};
    if (row.thread->isFlagged)
        pieces.append(u"Flagged"_s);
    // An action of any kind other than forwarded reads as "Replied".
    if (row.thread->lastUserAction)
        pieces.append(row.thread->lastUserAction->kind == EmailThreadUserActionKind::forwarded ? u"Forwarded"_s
                                                                                               : u"Replied"_s);
    if (row.thread->attachmentCount >= 1)
        pieces.append(attachmentCount(row.thread->attachmentCount));
    return pieces.join(u" - "_s);
}

QString accessibilityLabel(const EmailThreadRowFields &row)
{
    return accessibilityLabel(senderLine(row), row.thread->subject.toString(), row.preview.toString(), helpText(row));
}

QString accessibilityLabel(const QString &senderLine, const QString &subject, const QString &preview,
                           const QString &helpText)
{
    QStringList pieces;
    for (const QString *text : {&senderLine, &subject, &preview, &helpText}) {
        // Leaving out empty texts keeps two separators from meeting when, say, a thread has no
        // preview.
        if (!text->isEmpty())
            pieces.append(*text);
    }
    return pieces.join(u", "_s);
}

} // namespace halvic::EmailThreadRowText
