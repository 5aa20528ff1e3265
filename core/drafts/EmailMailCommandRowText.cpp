/*
 * Turns a journal entry, or a reason word from the cloud, into the English text of a history card.
 * The first test that matches returns, so the order of the tests is part of the result. Words
 * without a text of their own pass through capitalizedWords or readableReason, which keeps an
 * unfamiliar status visible on the card.
 */
#include "EmailMailCommandRowText.h"

#include "EmailMailCommandsViewModel.h"

#include <QtCore/QSet>

namespace halvic {

// Lowers the whole text first, then raises the first character after each run of white space:
// "MARK  as READ" gives "Mark  As Read". A digit also ends the word start, so "2nd try" gives "2nd
// Try".
QString capitalizedWords(const QString &text)
{
    QString result = text.toLower();
    bool wordStart = true;
    for (QChar &c : result) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return result;
}

QString readableReason(const QString &reason)
{
    return QString(reason).replace(u'_', u' ');
}

QString operationTitle(const EmailMailCommandEntry &entry)
{
    if (entry.action == u"unarchive")
        return QStringLiteral("Restore archived mail");
    if (entry.action == u"set_read_state") {
        // The set reduces the updates to the values they ask for. {true} or {false} alone names
        // the direction; a mix of both, or no updates at all, falls through to the neutral title.
        QSet<bool> wanted;
        for (const MailReadUpdate &update : entry.readUpdates.value_or(QList<MailReadUpdate>()))
            wanted.insert(update.isRead);
        if (wanted == QSet<bool>{true})
            return QStringLiteral("Mark as read");
        if (wanted == QSet<bool>{false})
            return QStringLiteral("Mark as unread");
        return QStringLiteral("Update read state");
    }
    return capitalizedWords(entry.action);
}

QString operationStatusText(const EmailMailCommandEntry &entry)
{
    // A discard outranks the send it belongs to. "confirmed" alone does not give the finished
    // text: without the projection "applied" the card reads "Discard confirmed", and with no
    // receipt yet "Discard unconfirmed".
    if (entry.discardIntent) {
        if (entry.discardReceipt && entry.discardReceipt->status == u"confirmed"
            && entry.discardReceipt->projection == u"applied")
            return QStringLiteral("Provider draft discarded");
        return QStringLiteral("Discard ")
            + (entry.discardReceipt ? entry.discardReceipt->status : QStringLiteral("unconfirmed"));
    }
    if (entry.relatedSend)
        return QStringLiteral("Another attempt exists");
    if (entry.acceptedSendReceipt)
        return QStringLiteral("Provider accepted");
    // No record of the cloud on the entry: what the app knows of its attempt.
    if (entry.action == u"send" && !entry.send && entry.error == EmailMailCommandsViewModel::notSentText)
        return QStringLiteral("Not sent");
    if (!entry.mailbox && !entry.send && entry.refusedAt)
        return QStringLiteral("Refused");
    if (!entry.mailbox && !entry.send && entry.retriesByItself)
        return QStringLiteral("Retrying");
    // A mailbox record wins over a send record. An entry with neither, and no refusal or retry
    // caught above, reads "Unconfirmed".
    const QString word = entry.mailbox ? entry.mailbox->status
        : entry.send                   ? entry.send->status
                                       : QStringLiteral("unconfirmed");
    if (word == u"accepted")
        return QStringLiteral("Provider accepted");
    return capitalizedWords(word);
}

QString messageStatusText(const QString &messageId, const EmailMailCommandEntry &entry)
{
    // Refused before the cloud changed anything: its result is known.
    if (!entry.mailbox && entry.refusedAt)
        return QStringLiteral("Not changed");
    if (!entry.mailbox)
        return QStringLiteral("Result unconfirmed");
    const auto &sources = entry.mailbox->sources;
    const auto source = std::find_if(sources.cbegin(), sources.cend(),
                                     [&](const MailboxCommandRecord::Source &s) { return s.emailId == messageId; });
    if (source == sources.cend())
        return QStringLiteral("Result unconfirmed");
    // Tested before "confirmed", so a source that is both confirmed and superseded shows that the
    // newer state was kept.
    if (source->projection == u"superseded")
        return QStringLiteral("Newer read state preserved");
    if (source->status == u"confirmed" && source->projection == u"applied")
        return entry.action == u"unarchive" ? QStringLiteral("Restored") : QStringLiteral("Provider confirmed");
    if (source->status == u"confirmed")
        return QStringLiteral("Provider confirmed; local reconciliation pending");
    // A status "failed" with the reason "message_not_found" reads "Failed: message not found".
    QString text = capitalizedWords(source->status);
    if (source->reason)
        text += QStringLiteral(": ") + readableReason(*source->reason);
    return text;
}

QString undoNoteText(const QString &reason)
{
    if (reason == u"archive_projection_pending" || reason == u"archive_identity_pending")
        return QStringLiteral("Undo is waiting for mailbox reconciliation.");
    if (reason == u"archive_in_progress")
        return QStringLiteral("Undo becomes available after archival is confirmed.");
    if (reason == u"undo_expired")
        return QStringLiteral("The provider restore window has expired.");
    if (reason == u"already_requested")
        return QStringLiteral("Undo was already requested. Its result appears separately.");
    // Any other reason is still shown: "not_archived" gives "Undo unavailable: not archived".
    return QStringLiteral("Undo unavailable: ") + readableReason(reason);
}

} // namespace halvic
