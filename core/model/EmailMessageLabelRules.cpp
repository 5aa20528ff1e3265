/*
 * Predicts how a mail action changes a message's flags and labels, and puts mailbox labels back
 * when the action does not hold. The functions take the message by const reference and return an
 * altered copy, so the caller keeps the earlier state, which removingInboxLabels needs as its
 * second argument. Provider spellings are matched through normalisation, while the client's own
 * lowercase markers are added and removed by exact text.
 */
#include "EmailMessageLabelRules.h"

namespace halvic {

namespace {

QString normalized(const QString &label)
{
    return label.trimmed().toLower();
}

// The last test covers nested folders: "folder:Projects:Inbox" becomes "folder:projects:inbox" and
// matches. Prefix and suffix may share a colon, so "folder:inbox" matches as well.
bool isInboxLabel(const QString &label)
{
    const QString value = normalized(label);
    return value == QLatin1String("inbox") || value == QLatin1String("folder inbox")
        || value == QLatin1String("folder-name:inbox") || value == QLatin1String("folder-role:inbox")
        || (value.startsWith(QLatin1String("folder:")) && value.endsWith(QLatin1String(":inbox")));
}

// Used by both flag and unflag, so that the marker removed is the one added for the same provider.
QString flagLabel(MailProvider provider)
{
    return provider == MailProvider::gmail ? QStringLiteral("starred") : QStringLiteral("flagged");
}

// Compares exact text, so a list that holds "INBOX" still gains "inbox".
void appendOnce(QStringList &labels, const QString &label)
{
    if (!labels.contains(label))
        labels.append(label);
}

} // namespace

EmailMessageProjection applying(const EmailMessageProjection &message, MailMessageAction action)
{
    EmailMessageProjection result = message;
    QStringList &labels = result.labels;
    switch (action) {
    case MailMessageAction::markRead:
        result.isUnread = false;
        labels.removeAll(QStringLiteral("unread"));
        break;
    case MailMessageAction::markUnread:
        result.isUnread = true;
        appendOnce(labels, QStringLiteral("unread"));
        break;
    case MailMessageAction::flag:
        result.isFlagged = true;
        appendOnce(labels, flagLabel(message.provider));
        break;
    case MailMessageAction::unflag:
        result.isFlagged = false;
        labels.removeAll(flagLabel(message.provider));
        break;
    case MailMessageAction::archive:
        appendOnce(labels, QStringLiteral("archived"));
        // Drops provider spellings too: "INBOX", "work" ends as "work", "archived".
        labels.removeIf(isInboxLabel);
        break;
    case MailMessageAction::unarchive:
        appendOnce(labels, QStringLiteral("inbox"));
        labels.removeAll(QStringLiteral("archived"));
        break;
    case MailMessageAction::trash:
        // Trash leaves provider folder variants alone: only the client's own marker moves.
        appendOnce(labels, QStringLiteral("trash"));
        labels.removeAll(QStringLiteral("inbox"));
        break;
    case MailMessageAction::untrash:
        appendOnce(labels, QStringLiteral("inbox"));
        labels.removeAll(QStringLiteral("trash"));
        break;
    }
    return result;
}

EmailMessageProjection applyingJunk(const EmailMessageProjection &message)
{
    EmailMessageProjection result = message;
    appendOnce(result.labels, QStringLiteral("junk"));
    result.labels.removeAll(QStringLiteral("inbox"));
    return result;
}

// Works in two passes: labels outside the managed set come from `message`, managed ones from
// `earlier`, and the latter end up last. For a failed trash, "work", "trash", "unread" with an
// earlier "inbox", "work" gives "work", "unread", "inbox".
EmailMessageProjection removingInboxLabels(const EmailMessageProjection &message, const EmailMessageProjection &earlier,
                                           MailMessageAction action)
{
    static const QStringList archiveManaged{QStringLiteral("inbox"), QStringLiteral("folder inbox"),
                                            QStringLiteral("folder-name:inbox"), QStringLiteral("folder-role:inbox"),
                                            QStringLiteral("archived")};
    static const QStringList otherManaged{QStringLiteral("inbox"), QStringLiteral("trash")};
    const QStringList &managed = action == MailMessageAction::archive ? archiveManaged : otherManaged;

    EmailMessageProjection result = message;
    result.labels.clear();
    for (const QString &label : message.labels) {
        // Normalised for the test only; the label itself is kept in its original spelling.
        if (!managed.contains(normalized(label)))
            result.labels.append(label);
    }
    for (const QString &label : earlier.labels) {
        if (managed.contains(normalized(label)))
            result.labels.append(label);
    }
    return result;
}

} // namespace halvic
