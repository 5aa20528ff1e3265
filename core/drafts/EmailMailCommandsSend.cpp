// Send entries: the latest attempt of a draft, the cloud's accepted receipt, and the send branch
// of a status refresh (lookup of the send command, replacing attempts, reconciliation).
#include "BusyClaim.h"
#include "EmailMailCommandJournal.h"
#include "EmailMailCommandsViewModel.h"
#include "core/model/MailProviderCloudName.h"
#include "core/store/EmailSQLiteStore.h"

#include <QtCore/QPointer>

namespace halvic {

namespace {

using Command = MailSendCommandResponse::Command;

/// A command without a receipt, or with a receipt that names the draft's own provider in any of
/// the cloud's words for it ("icloud" for an IMAP mailbox).
bool providerAgrees(const Command &command, const EmailDraftWorkItem &draft)
{
    return !command.response || cloudProviderNameMatches(command.response->provider, draft.provider);
}

std::optional<qint64> checkTime(const Command &command)
{
    if (!command.reconciliation)
        return std::nullopt;
    return command.reconciliation->checkedAt;
}

bool isFailedOrRejected(const Command &command)
{
    return command.status == u"failed" || command.status == u"rejected";
}

} // namespace

// Asks by the entry's own id first. If the cloud has no record of it, follows the attempt this
// draft retried to the one that replaced it, then asks by the own id once more. The first of the
// pair is this entry's command; the second belongs to another attempt and must not be read as this
// draft's result.
QCoro::Task<std::pair<std::optional<MailSendCommandResponse::Command>, std::optional<MailSendCommandResponse::Command>>>
EmailMailCommandsViewModel::resolveSendCommand(EmailMailCommandEntry entry, HalvicMailCloudClient client,
                                               EmailOverviewCacheSession session)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    if (!entry.draft)
        throw HalvicMailCloudError::invalidResponse();
    const EmailDraftWorkItem draft = *entry.draft;
    // C++ allows no co_await inside a catch handler, so the error is kept here and the fallback,
    // which awaits further requests, runs after the try block.
    std::exception_ptr lookupError;
    try {
        const MailSendCommandResponse found = co_await client.sendCommandByOperation(entry.id, draft.accountId);
        co_return std::pair{std::optional(found.command), std::optional<Command>()};
    } catch (...) {
        lookupError = std::current_exception();
    }
    // A missing record is the one answer that leads on to the fallback. Any other failure leaves
    // open whether the cloud has the send, so it goes to the caller unchanged.
    if (!isNoCloudRecord(lookupError))
        std::rethrow_exception(lookupError);
    if (!draft.sendRetryOf)
        throw HalvicMailCloudError::httpStatus(404, noReceiptText);
    // The owner may have changed while the request was out, so the session is asked again before
    // each further request of this lookup.
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();
    const Command retried = (co_await client.sendCommand(*draft.sendRetryOf, draft.accountId)).command;
    // The earlier attempt must have failed or been rejected and must also name its successor;
    // without both there is no replacement to report.
    if (!isFailedOrRejected(retried) || !retried.retriedBy)
        throw StorageError(noReplacementText);
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();
    const Command replacement = (co_await client.sendCommand(*retried.retriedBy, draft.accountId)).command;
    // The link must hold from both ends: if attempt A names B in retriedBy, B must name A in
    // retryOf.
    if (replacement.retryOf != retried.id)
        throw HalvicMailCloudError::invalidResponse();
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();
    // The cloud may have recorded this send during the requests since the first lookup. Asking
    // again keeps the entry's own command from being filed as another attempt's. A command found
    // now must be the replacement itself, since the retried attempt names one successor.
    try {
        const Command own = (co_await client.sendCommandByOperation(entry.id, draft.accountId)).command;
        if (own.id != replacement.id)
            throw HalvicMailCloudError::invalidResponse();
        co_return std::pair{std::optional(own), std::optional<Command>()};
    } catch (...) {
        lookupError = std::current_exception();
    }
    if (!isNoCloudRecord(lookupError))
        std::rethrow_exception(lookupError);
    co_return std::pair{std::optional<Command>(), std::optional(replacement)};
}

// Changes are made on the copy `next` and written once at the end, so an error or a lost session
// before that leaves the stored entry as it was.
QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::refreshSend(EmailMailCommandEntry entry,
                                                                           HalvicMailCloudClient client,
                                                                           EmailOverviewCacheSession session,
                                                                           bool reconcilingSend)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const EmailDraftWorkItem draft = *entry.draft;
    const auto [command, related] = co_await resolveSendCommand(entry, client, session);
    // The order matters: scopeHolds reads this model's members, and the model may be gone after a
    // suspension, so it runs only once the session is confirmed.
    const auto holds = [&]() -> QCoro::Task<bool> {
        co_return co_await sessionHolds(self, session) && scopeHolds(entry);
    };
    EmailMailCommandEntry next = entry;
    if (related) {
        if (const bool held = co_await holds(); !held)
            throw CancellationError();
        // `send` stays untouched here, and the other attempt's outcome is kept apart from it.
        next.relatedSend = related;
        next.error = relatedSendText;
        next.reconciliationRequestedAt.reset();
    } else {
        if (!command)
            throw HalvicMailCloudError::invalidResponse();
        const Command k = *command;
        // Parts not stored yet pass, so a first answer is accepted. Later answers must name the
        // same command: with a stored send or receipt for A, an answer for B is refused. A stored
        // receipt without an operation id matches nothing.
        const bool consistent = (!entry.send || entry.send->id == k.id)
            && (!entry.acceptedSendReceipt
                || (entry.acceptedSendReceipt->operationId && *entry.acceptedSendReceipt->operationId == k.id))
            && providerAgrees(k, draft);
        if (!consistent)
            throw HalvicMailCloudError::invalidResponse();

        // Stays empty when the command was replaced, since that branch fills `next` itself.
        std::optional<Command> recorded;
        bool unchanged = false;
        if (isFailedOrRejected(k) && k.retriedBy) {
            if (const bool held = co_await sessionHolds(self, session); !held)
                throw CancellationError();
            const Command replacement = (co_await client.sendCommand(*k.retriedBy, draft.accountId)).command;
            if (replacement.retryOf != k.id)
                throw HalvicMailCloudError::invalidResponse();
            if (const bool held = co_await holds(); !held)
                throw CancellationError();
            next.send = k;
            next.relatedSend = replacement;
            next.error = replacedSendText;
            next.reconciliationRequestedAt.reset();
        } else if (reconcilingSend && k.status == u"uncertain") {
            if (const bool held = co_await sessionHolds(self, session); !held)
                throw CancellationError();
            const Command q = (co_await client.reconcileSend(k.id, draft.accountId)).command;
            // True when asking brought nothing new. If the earlier check was at 100, an uncertain
            // answer checked at 100 gives true; one checked at 160, or one with another status,
            // gives false. Two missing check times count as equal.
            unchanged = q.status == u"uncertain" && checkTime(q) == checkTime(k);
            if (q.accountId != draft.accountId || !providerAgrees(q, draft))
                throw HalvicMailCloudError::invalidResponse();
            if (const bool held = co_await holds(); !held)
                throw CancellationError();
            recorded = q;
        } else {
            if (k.accountId != draft.accountId || !providerAgrees(k, draft))
                throw HalvicMailCloudError::invalidResponse();
            if (const bool held = co_await holds(); !held)
                throw CancellationError();
            recorded = k;
        }
        if (recorded) {
            next.send = recorded;
            next.error.reset();
            if (unchanged) {
                // The cloud has not looked again yet: remember when we asked and what it had seen,
                // so that later refreshes keep waiting for a newer check.
                next.reconciliationRequestedAt = Date::now();
                next.reconciliationBaseline = checkTime(k);
            } else if (!(recorded->status == u"uncertain" && checkTime(*recorded) == entry.reconciliationBaseline)) {
                // Waiting ends once the send is no longer uncertain or its check time differs from
                // the baseline. With a baseline of 100, an uncertain answer checked at 100 keeps
                // both fields, and one checked at 160 clears them.
                next.reconciliationRequestedAt.reset();
                next.reconciliationBaseline.reset();
            }
        }
    }
    next.revision = entry.revision + 1;
    next.updatedAt = Date::now();
    co_return co_await writeRevision(std::move(next), entry.revision, session);
}

QCoro::Task<std::optional<EmailMailCommandEntry>> EmailMailCommandsViewModel::loadSendEntry(QString draftID)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    if (!m_session)
        throw HalvicMailCloudError::notConfigured();
    // A copy, because reset() can empty m_session while this task is suspended; the later checks
    // compare against the session the work began under.
    const EmailOverviewCacheSession session = *m_session;
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw HalvicMailCloudError::notConfigured();
    const std::optional<EmailMailCommandEntry> latest = co_await journal->latestSendEntry(draftID, session);
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();
    if (!latest)
        co_return std::nullopt;
    if (!scopeHolds(*latest))
        throw HalvicMailCloudError::invalidResponse();
    // upsert leaves the draft's tracked send alone when that is a different attempt. The journal
    // has just named this entry the latest, so setSendEntry puts it in place regardless.
    upsert(*latest);
    setSendEntry(draftID, *latest);
    co_return latest;
}

// Puts the receipt on the entry and leaves `send` empty or as it was. A later refreshSend accepts
// only a command whose id equals the receipt's operation id, which is why a receipt without one is
// refused here.
QCoro::Task<> EmailMailCommandsViewModel::recordSendReceipt(MailSendReceipt receipt, QString id)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    if (!m_session)
        throw HalvicMailCloudError::invalidResponse();
    const EmailOverviewCacheSession session = *m_session;
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw HalvicMailCloudError::invalidResponse();
    const std::optional<EmailMailCommandEntry> stored = co_await journal->entry(id, session);
    if (!stored || !stored->draft)
        throw HalvicMailCloudError::invalidResponse();
    const EmailDraftWorkItem &draft = *stored->draft;
    // The same acceptance rule as the send endpoint's: a send the cloud accepted there is never
    // turned into an uncertain one here.
    if (!receipt.isAcceptedSend() || receipt.accountId != draft.accountId
        || !cloudProviderNameMatches(receipt.provider, draft.provider)
        || receipt.operationId.value_or(QString()).isEmpty())
        throw HalvicMailCloudError::invalidResponse();
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(*stored))
        throw CancellationError();
    EmailMailCommandEntry next = *stored;
    next.acceptedSendReceipt = receipt;
    next.error.reset();
    next.revision = stored->revision + 1;
    next.updatedAt = Date::now();
    co_await writeRevision(std::move(next), stored->revision, session);
}

QCoro::Task<> EmailMailCommandsViewModel::settleSupersededSend(QString id)
{
    co_await settleRefusedSend(std::move(id), supersededSendText);
}

QCoro::Task<> EmailMailCommandsViewModel::reopenUnansweredSend(QString id)
{
    co_await markUnansweredSend(std::move(id), std::nullopt);
}

QCoro::Task<> EmailMailCommandsViewModel::settleRefusedSend(QString id, QString text)
{
    co_await markUnansweredSend(std::move(id), std::move(text));
}

QCoro::Task<> EmailMailCommandsViewModel::markUnansweredSend(QString id, std::optional<QString> refusal)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    if (!m_session)
        throw HalvicMailCloudError::notConfigured();
    const EmailOverviewCacheSession session = *m_session;
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw HalvicMailCloudError::notConfigured();
    const std::optional<EmailMailCommandEntry> stored = co_await journal->entry(id, session);
    // Any trace of an answer or of a discard rules the entry out, so a known outcome cannot be
    // overwritten by a refusal or cleared by a reopening.
    if (!stored || stored->action != u"send" || stored->send || stored->acceptedSendReceipt || stored->relatedSend
        || stored->discardIntent)
        throw HalvicMailCloudError::invalidResponse();
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(*stored))
        throw CancellationError();
    // Reopening an entry that carries no error and no refusal changes nothing, so no revision is
    // spent on it.
    if (!refusal && !stored->error && !stored->refusedAt)
        co_return;
    EmailMailCommandEntry next = *stored;
    // Set before refusedAt, which copies it, so that both carry the same moment.
    next.updatedAt = Date::now();
    next.refusedAt = refusal ? std::optional(next.updatedAt) : std::nullopt;
    next.error = refusal;
    next.revision = stored->revision + 1;
    co_await writeRevision(std::move(next), stored->revision, session);
}

} // namespace halvic
