#include "EmailSQLiteStore.h"

#include "EmailMessageLabelRules.h"
#include "EmailProjectionBuilder.h"
#include "core/commands/EmailMailCommandEntry.h"
#include "core/session/MailProviderCloudName.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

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

struct Observations
{
    qint64 command = 0;
    qint64 provider = 0;
};

/// The message after the receipt, or none when it keeps its local state.
std::optional<EmailMessageProjection> receiptOutcome(const EmailMessageProjection &message,
                                                     const EmailMessageProjection &requested,
                                                     const MailboxCommandRecord::Source &source,
                                                     const EmailMailCommandEntry &entry, Observations observations,
                                                     std::optional<QString> &note)
{
    // Provider data stored since the request is newer than what the receipt describes.
    if (observations.provider != observations.command) {
        note = providerRefreshedText;
        return std::nullopt;
    }
    // What the receipt does to a message: one of the message actions, or marking it as junk.
    std::function<EmailMessageProjection(const EmailMessageProjection &)> change;
    if (entry.action == u"set_read_state"_s) {
        if (!source.requestedIsRead)
            return std::nullopt;
        if (message.isUnread != requested.isUnread) {
            note = newerReadStateText;
            return std::nullopt;
        }
        const MailMessageAction action =
            *source.requestedIsRead ? MailMessageAction::markRead : MailMessageAction::markUnread;
        change = [action](const EmailMessageProjection &m) { return applying(m, action); };
    } else if (entry.action == u"junk"_s) {
        change = applyingJunk;
    } else {
        const MailMessageAction action = *fromRaw<MailMessageAction>(entry.action);
        change = [action](const EmailMessageProjection &m) { return applying(m, action); };
    }

    const EmailMessageProjection expected = change(requested);
    const bool sameMessage = message.providerMessageId == requested.providerMessageId
        || (source.newProviderMessageId && message.providerMessageId == *source.newProviderMessageId);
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

/// Applies the receipt to the requested messages; returns the positions of those it replaced.
QList<qsizetype> applyMailboxReceipt(EmailMailCommandEntry &entry, EmailWorkspaceSnapshot &snapshot,
                                     Observations observations)
{
    QList<qsizetype> changed;
    const MailboxCommandRecord &record = *entry.mailbox;
    QHash<QString, const MailboxCommandRecord::Source *> sources;
    for (const MailboxCommandRecord::Source &source : record.sources)
        sources.insert(source.emailId, &source);
    QHash<QString, const EmailMessageProjection *> requested;
    for (const EmailMessageProjection &message : entry.messages)
        requested.insert(message.id, &message);
    const QSet<QString> alreadyApplied(entry.localAppliedIds.cbegin(), entry.localAppliedIds.cend());
    QStringList applied = entry.localAppliedIds;

    QStringList requestedIDs;
    requestedIDs.reserve(entry.messages.size());
    for (const EmailMessageProjection &message : entry.messages)
        requestedIDs.append(message.id);
    // Only requested messages can change, so only they are visited, in stored order.
    for (qsizetype position : EmailProjectionBuilder::positionsOf(snapshot.messages, requestedIDs)) {
        EmailMessageProjection &message = snapshot.messages[position];
        // Once applied, a message is never changed again by any receipt of this entry.
        if (alreadyApplied.contains(message.id))
            continue;
        const MailboxCommandRecord::Source *source = sources.value(message.id);
        const EmailMessageProjection *copy = requested.value(message.id);
        if (!source || source->status != u"confirmed"_s || source->projection != u"applied"_s || !copy
            || copy->accountId != message.accountId)
            continue;
        applied.append(message.id);
        std::optional<QString> note;
        if (auto outcome = receiptOutcome(message, *copy, *source, entry, observations, note)) {
            message = std::move(*outcome);
            changed.append(position);
        }
        if (note)
            entry.error = note;
    }

    QSet<QString> appliedIds(applied.cbegin(), applied.cend());
    for (const QString &id : record.appliedEmailIds())
        appliedIds.insert(id);
    entry.localAppliedIds = QStringList(appliedIds.cbegin(), appliedIds.cend());
    std::sort(entry.localAppliedIds.begin(), entry.localAppliedIds.end());
    return changed;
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
        draft->errorMessage = failure && failure->message ? *failure->message
                                                          : u"The provider did not accept this send."_s;
    } else {
        draft->status = EmailDraftStatus::uncertain;
        const auto &reconciliation = entry.send ? entry.send->reconciliation : std::nullopt;
        draft->errorMessage = reconciliation && reconciliation->evidence.reason
            ? *reconciliation->evidence.reason
            : u"This send remains unconfirmed. Halvic will not send it again."_s;
    }
    draft->updatedAt = now;
}

} // namespace

std::pair<EmailMailCommandEntry, EmailWorkspaceSnapshot>
EmailSQLiteStore::applyMailCommandReceipt(const EmailMailCommandEntry &input)
{
    std::lock_guard guard(lock);
    return runImmediateTransaction([&] {
        EmailMailCommandEntry entry = input;
        const EmailWorkspaceSnapshot stored = loadSnapshot();
        EmailWorkspaceSnapshot snapshot = stored;
        QList<qsizetype> changed;
        const Date now = Date::now();
        if (entry.mailbox) {
            const bool hasLocalAction = entry.action == u"set_read_state"_s || entry.action == u"junk"_s
                || fromRaw<MailMessageAction>(entry.action).has_value();
            if (!entry.accepts(*entry.mailbox) || !hasLocalAction)
                throw StorageError(u"The mail receipt does not match its saved request."_s);
            const Observations observations{
                prepare(u"SELECT revision FROM mail_command_observations WHERE owner = ? AND command_id = ?"_s,
                        {m_owner, entry.id})
                    .singleInt64(0),
                prepare(u"SELECT revision FROM mail_provider_observations WHERE owner = ?"_s, {m_owner}).singleInt64(0)};
            changed = applyMailboxReceipt(entry, snapshot, observations);
        } else if (entry.draft) {
            applySendResult(entry, snapshot, now);
        }
        entry.revision += 1;
        entry.updatedAt = now;
        // Stamped no earlier than the stored snapshot: otherwise newer-wins would keep the stored
        // messages while the entry below records the outcome as applied.
        snapshot.updatedAt = std::max(now, snapshot.updatedAt);
        // Applying a receipt observes no provider state: a later receipt must still be able to
        // tell whether provider data arrived after its own request.
        EmailWorkspaceSnapshot saved;
        if (entry.mailbox) {
            // Only the threads of the messages the receipt changed are rebuilt and written,
            // unless the change regroups messages (a new provider identifier), which needs all.
            std::optional<EmailWorkspaceSnapshot> inPlace = writeMessagesInPlace(stored, snapshot, changed, false);
            if (!inPlace) {
                snapshot.threads = EmailProjectionBuilder::threads(snapshot.messages);
                inPlace = saveSnapshot(snapshot, false);
            }
            saved = std::move(*inPlace);
        } else {
            saved = saveSnapshot(snapshot, false);
        }
        saveMailCommand(entry, input.revision);
        return std::pair{entry, saved};
    });
}

} // namespace halvic
