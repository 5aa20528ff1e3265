#include "EmailMailCommandEntry.h"

#include "core/model/EmailMessageLabelRules.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "core/model/MailProviderCloudName.h"

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString providerRefreshedText =
    u"Provider mail was refreshed after this request. Its newer state was preserved; the old receipt will not be applied again."_s;
const QString newerReadStateText = u"A newer read-state change was preserved."_s;
const QString newerMailboxText =
    u"Newer mailbox changes were preserved. Refresh mail to see the provider\u2019s current state."_s;

using MessageChange = std::function<EmailMessageProjection(const EmailMessageProjection &)>;

/// What the receipt does to a message: one of the message actions, or marking it as junk; none
/// for a read change the source asks nothing of.
MessageChange receiptChange(const EmailMailCommandEntry &entry, const MailboxCommandRecord::Source &source)
{
    if (entry.action == u"set_read_state"_s) {
        if (!source.requestedIsRead)
            return {};
        const MailMessageAction action =
            *source.requestedIsRead ? MailMessageAction::markRead : MailMessageAction::markUnread;
        return [action](const EmailMessageProjection &m) { return applying(m, action); };
    }
    if (entry.action == u"junk"_s)
        return applyingJunk;
    const std::optional<MailMessageAction> action = fromRaw<MailMessageAction>(entry.action);
    if (!action)
        return {};
    return [action = *action](const EmailMessageProjection &m) { return applying(m, action); };
}

/// Whether the message already shows what the receipt asked of it, in any provider's words: the
/// client's own markers ("archived", "trash", "unread") are one way to show a change, a
/// provider's copy without "INBOX" or with "TRASH" is another.
bool showsRequestedState(const EmailMailCommandEntry &entry, const MailboxCommandRecord::Source &source,
                         const EmailMessageProjection &message)
{
    const QSet<QString> labels = EmailMessageProjection::normalizedLabelSet(message.labels);
    if (entry.action == u"set_read_state"_s)
        return source.requestedIsRead && message.isUnread != *source.requestedIsRead;
    if (entry.action == u"archive"_s)
        return !EmailMessageProjection::containsInboxLabel(labels);
    if (entry.action == u"unarchive"_s || entry.action == u"untrash"_s)
        return message.isInboxResident();
    if (entry.action == u"trash"_s)
        return EmailMessageProjection::containsTrashLabel(labels);
    if (entry.action == u"junk"_s)
        return EmailMessageProjection::containsJunkLabel(labels);
    return false;
}

} // namespace

bool isStaleRefreshNote(const EmailMailCommandEntry &entry,
                        const std::function<std::optional<EmailMessageProjection>(const QString &)> &storedMessage)
{
    if (entry.error != providerRefreshedText || !entry.mailbox)
        return false;
    bool shown = false;
    for (const MailboxCommandRecord::Source &source : entry.mailbox->sources) {
        if (source.status != u"confirmed"_s || source.projection != u"applied"_s)
            continue;
        const MessageChange change = receiptChange(entry, source);
        if (!change)
            continue;
        // A message the stored mail no longer holds shows nothing: the note may still be true.
        const std::optional<EmailMessageProjection> message = storedMessage(source.emailId);
        if (!message || (change(*message) != *message && !showsRequestedState(entry, source, *message)))
            return false;
        shown = true;
    }
    return shown;
}

std::optional<EmailMessageProjection>
receiptOutcome(const EmailMessageProjection &message, const EmailMessageProjection &requested,
               const MailboxCommandRecord::Source &source, const EmailMailCommandEntry &entry,
               EmailReceiptObservations observations, std::optional<QString> &note)
{
    const bool providerRefreshed = observations.provider != observations.command;
    const MessageChange change = receiptChange(entry, source);
    if (!change)
        return std::nullopt;
    if (entry.action == u"set_read_state"_s && !providerRefreshed && message.isUnread != requested.isUnread) {
        note = newerReadStateText;
        return std::nullopt;
    }

    // Provider data stored since the request is newer than what the receipt describes: it is
    // kept, and the user is told only when it does not already show what was asked.
    if (providerRefreshed) {
        if (change(message) != message && !showsRequestedState(entry, source, message))
            note = providerRefreshedText;
        return std::nullopt;
    }
    const EmailMessageProjection expected = change(requested);
    const bool sameMessage = message.providerMessageId == requested.providerMessageId
        || (source.newProviderMessageId && message.providerMessageId.equals(*source.newProviderMessageId));
    const QSet<QString> labels = labelsExcludingMailboxState(message);
    const bool sameLabels =
        labels == labelsExcludingMailboxState(requested) || labels == labelsExcludingMailboxState(expected);
    if (!sameMessage || !sameLabels) {
        note = newerMailboxText;
        return std::nullopt;
    }
    EmailMessageProjection outcome = change(message);
    if (source.newProviderMessageId)
        outcome = replacingProviderMessageId(outcome, *source.newProviderMessageId);
    return outcome;
}

void applySendResult(EmailMailCommandEntry &entry, EmailWorkspaceSnapshot &snapshot, Date now)
{
    // A later attempt or a discard has taken over the draft; this result no longer speaks for it.
    if (entry.relatedSend || entry.discardIntent)
        return;
    const EmailDraftWorkItem &sent = *entry.draft;
    const std::optional<MailSendReceipt> receipt =
        entry.send && entry.send->response ? entry.send->response : entry.acceptedSendReceipt;
    const auto draft = std::find_if(snapshot.drafts.begin(), snapshot.drafts.end(),
                                    [&](const EmailDraftWorkItem &d) { return d.id == sent.id; });
    if (draft == snapshot.drafts.end())
        return;
    if (!hasSameSendIntent(sent, *draft)) {
        entry.error = u"The original send result was recovered. Your newer draft edits were preserved."_s;
        return;
    }

    // The cloud names a provider in its own words ("icloud" for an IMAP mailbox); a word it has
    // never used confirms nothing.
    const bool confirmed = receipt && receipt->ok && receipt->sent && receipt->accountId == sent.accountId
        && cloudProviderNameMatches(receipt->provider, sent.provider);
    if (confirmed) {
        draft->status = EmailDraftStatus::sent;
        draft->sentProviderMessageID = receipt->acceptedMessageId();
        draft->errorMessage.reset();
    } else if (entry.send && (entry.send->status == u"failed"_s || entry.send->status == u"rejected"_s)) {
        draft->status = EmailDraftStatus::failed;
        const auto &failure = entry.send->failure;
        draft->errorMessage =
            failure && failure->message ? *failure->message : u"The provider did not accept this send."_s;
    } else {
        draft->status = EmailDraftStatus::uncertain;
        const auto &reconciliation = entry.send ? entry.send->reconciliation : std::nullopt;
        draft->errorMessage = reconciliation && reconciliation->evidence.reason
            ? *reconciliation->evidence.reason
            : u"This send remains unconfirmed. Halvic will not send it again."_s;
    }
    draft->updatedAt = now;
}

} // namespace halvic
