/*
 * Turns recipient text, draft status, approval and the journal entry into the composer's decisions
 * and sentences, working on passed values alone. Recipient text is split first and each piece then
 * checked, so the list of wrong recipients and the sentence about them build on one another. The
 * status functions share two ideas that must stay in step: a recorded discard intent overrides
 * what the draft's status would show, and unsaved edits make an approval count as not given.
 */
#include "EmailDraftComposerRules.h"

#include "core/commands/EmailDraftSendEligibility.h"
#include "core/drafts/EmailDraftService.h"
#include "core/text/EmailRecipientText.h"

#include <QtCore/QRegularExpression>

namespace halvic {

EmailComposerFields EmailComposerFields::of(const EmailDraftWorkItem &draft)
{
    // Filled by position in the order of the struct's members. The first five are all strings, so
    // two of them swapped here would still compile and put text into the wrong field.
    return {draft.to.join(u", "), draft.cc.join(u", "), draft.bcc.join(u", "),
            draft.subject,        draft.plainText,      draft.htmlBody};
}

QStringList EmailDraftComposerRules::parsedRecipients(const QString &text)
{
    return EmailRecipientText::split(text);
}

bool EmailDraftComposerRules::isAddress(const QString &recipient)
{
    // The same pattern the send reads an address with, but it must be the whole address: a
    // send would otherwise go to whatever address-like part a longer text happens to hold.
    static const QRegularExpression whole(
        QRegularExpression::anchoredPattern(EmailDraftService::emailAddressRegex()->pattern()),
        QRegularExpression::CaseInsensitiveOption);
    QString address = recipient.trimmed();
    if (address.endsWith(u'>')) {
        // The last opening bracket counts, so one inside the name does not matter. A closing
        // bracket without an opening one is no address.
        const qsizetype open = address.lastIndexOf(u'<');
        if (open < 0)
            return false;
        address = address.mid(open + 1, address.size() - open - 2).trimmed();
    }
    return whole.match(address).hasMatch();
}

QStringList EmailDraftComposerRules::nonAddresses(const QString &text)
{
    QStringList found;
    // Each recipient is reported as the parser gave it, name and brackets included, so the user
    // can find it in the field again.
    for (const QString &recipient : parsedRecipients(text))
        if (!isAddress(recipient))
            found.append(recipient);
    return found;
}

QString EmailDraftComposerRules::nonAddressText(const QStringList &nonAddresses)
{
    if (nonAddresses.isEmpty())
        return {};
    QStringList quoted;
    for (const QString &recipient : nonAddresses)
        quoted.append(QChar(0x201C) + recipient + QChar(0x201D));
    // One entry needs the singular sentence. Two entries, a and b, read: “a”, “b” are not email
    // addresses.
    if (quoted.size() == 1)
        return quoted.first() + QStringLiteral(" is not an email address. Correct it to send this message.");
    return quoted.join(u", ") + QStringLiteral(" are not email addresses. Correct them to send this message.");
}

QString EmailDraftComposerRules::emptyPartsQuestion(const QString &subject, const QString &plainText)
{
    // Text of spaces or line breaks alone counts as empty. The body is judged by its plain text
    // only; the HTML body is not asked.
    const bool noSubject = subject.trimmed().isEmpty();
    const bool noBody = plainText.trimmed().isEmpty();
    if (noSubject && noBody)
        return QStringLiteral("Send this message without a subject and with an empty body?");
    if (noSubject)
        return QStringLiteral("Send this message without a subject?");
    if (noBody)
        return QStringLiteral("Send this message with an empty body?");
    return {};
}

bool EmailDraftComposerRules::hasUnsavedChanges(const EmailComposerFields &fields, const EmailDraftWorkItem &draft)
{
    // The stored list is joined and split again instead of compared directly, so both sides pass
    // through the same parser. Fields fresh from EmailComposerFields::of therefore show no change,
    // even if a stored entry would itself be split in two. The order of recipients counts, and so
    // does the difference between a missing and an empty HTML body.
    return parsedRecipients(fields.to) != parsedRecipients(draft.to.join(u", "))
        || parsedRecipients(fields.cc) != parsedRecipients(draft.cc.join(u", "))
        || parsedRecipients(fields.bcc) != parsedRecipients(draft.bcc.join(u", ")) || fields.subject != draft.subject
        || fields.plainText != draft.plainText || fields.htmlBody != draft.htmlBody;
}

QString EmailDraftComposerRules::kindTitle(EmailCompositionKind kind)
{
    switch (kind) {
    case EmailCompositionKind::newMessage: return QStringLiteral("New Message");
    case EmailCompositionKind::reply: return QStringLiteral("Reply");
    case EmailCompositionKind::replyAll: return QStringLiteral("Reply All");
    case EmailCompositionKind::forward: return QStringLiteral("Forward");
    case EmailCompositionKind::preparedReply: return QStringLiteral("Prepared Reply");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so the compiler
    // can warn when a new kind is left out.
    return QStringLiteral("New Message");
}

QString EmailDraftComposerRules::windowTitle(const EmailDraftWorkItem &draft)
{
    const QString subject = draft.subject.trimmed();
    return subject.isEmpty() ? kindTitle(draft.kind) : subject;
}

bool EmailDraftComposerRules::isSendDisabled(const EmailDraftWorkItem &draft, bool blockedByLastAttempt,
                                             const QList<EmailBackendAccount> &connectedAccounts,
                                             bool hasUnsavedChanges)
{
    if (EmailDraftSendEligibility::isLocked(draft.status) || blockedByLastAttempt)
        return true;
    // The draft's own account must be in the list and connected, in whatever letter case the
    // status is written. An empty list disables sending.
    const bool accountConnected =
        std::any_of(connectedAccounts.cbegin(), connectedAccounts.cend(), [&](const EmailBackendAccount &account) {
            return account.id == draft.accountId && account.status.compare(u"connected", Qt::CaseInsensitive) == 0;
        });
    if (!accountConnected)
        return true;
    // Unsaved edits matter only where approval is required: an approved draft with edits is
    // disabled, while a draft that needs no approval stays enabled with the same edits.
    return draft.requiresApproval && (draft.status != EmailDraftStatus::approved || hasUnsavedChanges);
}

QString EmailDraftComposerRules::sendToolTip(const EmailDraftWorkItem &draft)
{
    if (draft.requiresApproval && draft.status != EmailDraftStatus::approved)
        return QStringLiteral("Approve this draft to enable sending");
    return QStringLiteral("Send (Ctrl+Return)");
}

bool EmailDraftComposerRules::showsApprovalButtons(const EmailDraftWorkItem &draft,
                                                   const std::optional<EmailMailCommandEntry> &entry,
                                                   bool hasUnsavedChanges)
{
    if (!draft.requiresApproval || (entry && entry->discardIntent))
        return false;
    // Edits to an approved draft bring the buttons back, because isSendDisabled no longer accepts
    // that approval. Once the stored draft is approved and matches the fields, they go again.
    return draft.status == EmailDraftStatus::prepared || draft.status == EmailDraftStatus::failed
        || (draft.status == EmailDraftStatus::approved && hasUnsavedChanges);
}

bool EmailDraftComposerRules::showsApprovalBanner(const EmailDraftWorkItem &draft,
                                                  const std::optional<EmailMailCommandEntry> &entry)
{
    // The entry is tested before it is read. Without an entry there is no discard, so the banner
    // stays.
    return draft.requiresApproval && !(entry && entry->discardIntent);
}

bool EmailDraftComposerRules::showsErrorLine(const EmailDraftWorkItem &draft,
                                             const std::optional<EmailMailCommandEntry> &entry)
{
    // A message that is set counts even if its text is empty; only an absent one hides the line.
    return draft.errorMessage && !(entry && entry->discardIntent);
}

EmailDraftComposerRules::CompactSendStatus
EmailDraftComposerRules::compactSendStatus(const EmailDraftWorkItem &draft,
                                           const std::optional<EmailMailCommandEntry> &entry)
{
    // Asked before the status: a draft still marked uncertain reads as saved locally once its
    // discard is recorded.
    if (entry && entry->discardIntent)
        return CompactSendStatus::savedLocally;
    switch (draft.status) {
    case EmailDraftStatus::sending: return CompactSendStatus::sending;
    case EmailDraftStatus::uncertain: return CompactSendStatus::unconfirmed;
    case EmailDraftStatus::sent: return CompactSendStatus::accepted;
    case EmailDraftStatus::failed: return CompactSendStatus::failed;
    // Named one by one instead of under a default, so that a status added later has to be placed
    // here.
    case EmailDraftStatus::prepared:
    case EmailDraftStatus::approved:
    case EmailDraftStatus::rejected: break;
    }
    return CompactSendStatus::none;
}

QString EmailDraftComposerRules::approvalStatusMessage(EmailDraftStatus status)
{
    switch (status) {
    // A failed draft reads like a prepared one because it has to be approved again, as
    // showsApprovalButtons also has it.
    case EmailDraftStatus::prepared:
    case EmailDraftStatus::failed: return QStringLiteral("Prepared draft. Review and approve it before sending.");
    case EmailDraftStatus::approved: return QStringLiteral("Approved \u2014 ready to send.");
    case EmailDraftStatus::sending: return QStringLiteral("Sending this approved draft\u2026");
    case EmailDraftStatus::uncertain:
        return QStringLiteral("The send result is unconfirmed. Check status before taking further action.");
    case EmailDraftStatus::sent:
        return QStringLiteral("Email provider accepted this message. Recipient delivery is not confirmed.");
    case EmailDraftStatus::rejected: return QStringLiteral("Rejected. Close this draft or edit and approve it again.");
    }
    return {};
}

QString EmailDraftComposerRules::approvalStatusSymbol(EmailDraftStatus status)
{
    // Chosen by the tone, not by the status again, so the icon and its colour cannot disagree.
    return approvalStatusTone(status) == BannerTone::success ? QStringLiteral("checkmark.seal.fill")
                                                             : QStringLiteral("sparkles");
}

EmailDraftComposerRules::BannerTone EmailDraftComposerRules::approvalStatusTone(EmailDraftStatus status)
{
    return status == EmailDraftStatus::approved || status == EmailDraftStatus::sent ? BannerTone::success
                                                                                    : BannerTone::watch;
}

bool EmailDraftComposerRules::showsEntrylessStatusCheck(const EmailDraftWorkItem &draft,
                                                        const std::optional<EmailMailCommandEntry> &entry)
{
    // Needs the entry to be absent, so this button and the composer's showsStatusCheck, which
    // needs one, exclude each other for the same entry.
    return !entry && (draft.status == EmailDraftStatus::sending || draft.status == EmailDraftStatus::uncertain);
}

bool EmailDraftComposerRules::showsPrepareRetry(const EmailDraftWorkItem &draft, const EmailMailCommandEntry &entry)
{
    // Retry is offered only for a send that permits it, with no related attempt recorded and no
    // discard intent. The first test also guards the reads of the send further down.
    if (!entry.send || !entry.send->permitsExplicitRetry() || entry.relatedSend || entry.discardIntent)
        return false;
    // Whether the draft is already prepared as a retry of this very send. With send s1 and a draft
    // retrying s1, the button shows only while the draft's operation is still this entry; a draft
    // retrying s0, or none, gets it regardless.
    const bool isPreparedAttempt = draft.sendRetryOf && *draft.sendRetryOf == entry.send->id;
    return !isPreparedAttempt || (draft.sendOperationID && *draft.sendOperationID == entry.id);
}

bool EmailDraftComposerRules::showsRetryReady(const EmailDraftWorkItem &draft, bool blockedByLastAttempt)
{
    // The same flag disables sending in isSendDisabled, so the draft is not called ready while the
    // last attempt still blocks it.
    return draft.sendRetryOf.has_value() && !blockedByLastAttempt;
}

QString EmailDraftComposerRules::relatedSendText(const EmailMailCommandEntry &entry)
{
    if (!entry.relatedSend)
        return {};
    // The recorded status goes into the sentence unchanged: "failed" gives "(failed)".
    return QStringLiteral("Another send attempt was recorded (") + entry.relatedSend->status
        + QStringLiteral("). Your draft is preserved; this receipt does not confirm your edits were sent.");
}

} // namespace halvic
