// Recording a mail operation before it is sent, its one dispatch, and applying its outcome.
#include "BusyClaim.h"
#include "EmailDraftService.h"
#include "EmailMailCommandJournal.h"
#include "EmailMailCommandsViewModel.h"
#include "core/store/EmailSQLiteStore.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>

namespace halvic {

namespace {

const QString sendAction = QStringLiteral("send");
const QString readStateAction = QStringLiteral("set_read_state");

// "send" and "unarchive" are turned away here, and a read change passes only when it carries its
// updates.
bool isDispatchable(const EmailMailCommandEntry &entry)
{
    if (entry.action == readStateAction)
        return entry.readUpdates.has_value();
    return entry.action == u"archive" || entry.action == u"trash" || entry.action == u"junk";
}

// A repeated id makes the set smaller than the list: ids a, b, a give 2 against 3.
bool distinctMessageIds(const ChunkedList<EmailMessageProjection> &messages)
{
    QSet<QString> ids;
    for (const EmailMessageProjection &m : messages)
        ids.insert(m.id);
    return ids.size() == messages.size();
}

/// A retry of a draft's send is allowed only as an explicit new attempt of a permitted retry.
bool allowsNewAttempt(const EmailMailCommandEntry &previous, const EmailDraftWorkItem &draft, const QString &id)
{
    // The cloud accepted the earlier send: its draft was sent, and a draft under the same id
    // that is no retry of it is a new message composed after it (a second reply to a thread).
    if (previous.id != id && previous.acceptedSendReceipt && !draft.sendRetryOf)
        return true;
    // An earlier attempt the cloud never took, settled for good, no longer holds the draft.
    if (previous.id != id && previous.refusedAt && !previous.send && !previous.acceptedSendReceipt
        && !previous.relatedSend && !previous.discardIntent)
        return true;
    // What remains is the explicit retry. The earlier send must permit it, and the draft must name
    // that send in `sendRetryOf` and still have the same account, provider and provider draft.
    // With an earlier send "s1", a draft that names "s1" passes, while one that names "s0" or
    // nothing is refused.
    return previous.id != id && !previous.relatedSend && !previous.discardIntent && previous.send
        && previous.send->permitsExplicitRetry() && draft.sendRetryOf && *draft.sendRetryOf == previous.send->id
        && previous.draft && previous.draft->accountId == draft.accountId && previous.draft->provider == draft.provider
        && previous.draft->providerDraftID == draft.providerDraftID;
}

// Makes the single cloud call that fits the entry's action and returns the record of the answer.
// Both parameters are references, so the caller must keep the client and the entry alive until the
// task ends; sendRecorded does so by awaiting it at once. An action without a branch throws before
// anything is sent.
QCoro::Task<MailboxCommandRecord> sendOnce(const HalvicMailCloudClient &client, const EmailMailCommandEntry &entry)
{
    if (entry.action == u"unarchive") {
        if (!entry.originalArchiveOperationId)
            throw HalvicMailCloudError::invalidResponse();
        // A restore is addressed by the id of the archive operation it reverses, not by this
        // entry's own id.
        co_return co_await client.undoArchive(*entry.originalArchiveOperationId);
    }
    QStringList ids;
    for (const EmailMessageProjection &m : entry.messages)
        ids.append(m.id);
    if (entry.action == readStateAction) {
        if (!entry.readUpdates)
            throw HalvicMailCloudError::invalidResponse();
        // Gives setRead the account of each message by message id, since that is looked up apart
        // from the updates themselves.
        QHash<QString, QString> accounts;
        for (const EmailMessageProjection &m : entry.messages)
            accounts.insert(m.id, m.accountId);
        co_return co_await client.setRead(*entry.readUpdates, accounts, entry.id);
    }
    MailBatchActionReceipt receipt;
    if (entry.action == u"archive") {
        auto awaited = co_await client.archive(ids, entry.id);
        receipt = std::move(awaited);
    } else if (entry.action == u"trash") {
        auto awaited = co_await client.trash(ids, entry.id);
        receipt = std::move(awaited);
    } else if (entry.action == u"junk") {
        auto awaited = co_await client.junk(ids, entry.id);
        receipt = std::move(awaited);
    } else
        throw HalvicMailCloudError::invalidResponse();
    // The receipt may come without a command. There is then no record to store, so the answer
    // counts as a failure.
    if (!receipt.command)
        throw HalvicMailCloudError::invalidResponse();
    co_return *receipt.command;
}

} // namespace

// Checks a new operation and writes it to the journal as revision 1. Nothing is sent here: a
// mailbox action goes out later through dispatch, which expects the entry as it was recorded. A
// refusal before the save leaves no trace in the journal.
QCoro::Task<EmailMailCommandEntry>
EmailMailCommandsViewModel::prepareCommand(QString action, ChunkedList<EmailMessageProjection> messages,
                                           std::optional<EmailDraftWorkItem> draft, QString id,
                                           std::optional<QList<MailReadUpdate>> readUpdates, QStringList follows)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    if (!m_session)
        throw HalvicMailCloudError::notConfigured();
    const EmailOverviewCacheSession session = *m_session;
    if (const bool held = co_await sessionHolds(self, session); !held || !m_client)
        throw HalvicMailCloudError::notConfigured();

    // A mailbox action takes 1 to 500 messages, each once. A send is exempt, as it is described by
    // its draft.
    if (action != sendAction && (messages.isEmpty() || messages.size() > 500 || !distinctMessageIds(messages)))
        throw StorageError(messageCountText);
    // Updates and messages must match one to one. The count alone would not show it: for messages
    // a, b, c the updates a, a, b also number three, but their ids form {a, b} and are refused. A
    // read change is further limited to 100 messages.
    if (action == readStateAction) {
        QSet<QString> messageIds;
        for (const EmailMessageProjection &m : std::as_const(messages))
            messageIds.insert(m.id);
        QSet<QString> updateIds;
        for (const MailReadUpdate &u : readUpdates.value_or(QList<MailReadUpdate>()))
            updateIds.insert(u.emailId);
        if (!readUpdates || readUpdates->size() != messages.size() || readUpdates->size() > 100
            || updateIds != messageIds)
            throw HalvicMailCloudError::invalidResponse();
    } else if (readUpdates) {
        // Updates on any other action are refused rather than dropped, so a caller's mistake does
        // not get recorded as a different operation.
        throw HalvicMailCloudError::invalidResponse();
    }

    EmailMailCommandEntry entry;
    entry.schemaVersion = EmailMailCommandEntry::currentSchemaVersion;
    entry.id = id;
    entry.owner = session.owner;
    entry.action = action;
    entry.createdAt = Date::now();
    entry.updatedAt = entry.createdAt;
    entry.messages = std::move(messages);
    entry.draft = draft;
    entry.readUpdates = action == readStateAction ? readUpdates : std::nullopt;
    if (action != sendAction)
        entry.followsOperationIds = std::move(follows);
    entry.revision = 1;
    // An entry needs at least one account, must lie within the current scope, and may not reuse
    // the id of an entry already known here.
    if (entry.accountIds().isEmpty() || !scopeHolds(entry) || hasEntry(id))
        throw HalvicMailCloudError::invalidResponse();

    // A draft may have been sent before. The earlier attempt is looked up first, and
    // allowsNewAttempt decides whether it still holds the draft, which guards against sending the
    // same mail twice.
    if (draft) {
        const std::optional<EmailMailCommandEntry> previous = co_await loadSendEntry(draft->id);
        if (!self)
            throw CancellationError();
        if (previous && !allowsNewAttempt(*previous, *draft, id))
            throw StorageError(previousSendText);
    }

    // The previous revision 0 marks a first save, with no stored revision to follow.
    co_await journal->save(entry, 0, session);
    if (self)
        self->noteStep(Step::recorded, entry.id);
    // When the session has changed, the entry is already in the journal, but it must not appear
    // among the entries of another session. The caller sees a cancellation although the record
    // exists.
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();
    upsert(entry);
    if (entry.draft)
        setSendEntry(entry.draft->id, entry);
    co_return entry;
}

// Lists the loaded operations that still wait for a result on at least one of the given messages,
// oldest first. With one entry on message a from 10:05 and one on a and b from 10:01, both
// unsettled, asking for a returns the 10:01 id first. If no message is given, the list is empty.
QStringList EmailMailCommandsViewModel::holdingOperations(const ChunkedList<EmailMessageProjection> &messages) const
{
    // The pointers lead into `m_entries`. They hold because this function neither suspends nor
    // changes that list.
    QList<const EmailMailCommandEntry *> holding;
    for (const EmailMailCommandEntry &entry : m_entries) {
        if (entry.action == sendAction)
            continue;
        const bool holds = std::any_of(messages.cbegin(), messages.cend(), [&entry](const EmailMessageProjection &m) {
            // An operation can be settled for one message and open for another, so both tests look
            // at the same message.
            return entry.isUnsettled(m.id)
                && std::any_of(entry.messages.cbegin(), entry.messages.cend(),
                               [&m](const EmailMessageProjection &held) { return held.id == m.id; });
        });
        if (holds)
            holding.append(&entry);
    }
    // The stable sort keeps entries with equal creation times in the order of `m_entries`.
    std::stable_sort(
        holding.begin(), holding.end(),
        [](const EmailMailCommandEntry *a, const EmailMailCommandEntry *b) { return a->createdAt < b->createdAt; });
    QStringList ids;
    for (const EmailMailCommandEntry *entry : std::as_const(holding))
        ids.append(entry->id);
    return ids;
}

// Sends a recorded mailbox operation for the first time. It checks that the entry may go out,
// claims it and leaves the marking, the call and the outcome to sendRecorded. A failed check
// throws before the entry is marked, so it can still be dispatched later.
QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::dispatch(EmailMailCommandEntry entry)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    if (!m_session)
        throw HalvicMailCloudError::notConfigured();
    const EmailOverviewCacheSession session = *m_session;
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw HalvicMailCloudError::notConfigured();
    // A send is carried by the send pipeline, and a read change needs its updates: neither can be
    // sent from here, so neither may be marked dispatched (which would block it for good).
    if (!isDispatchable(entry))
        throw HalvicMailCloudError::invalidResponse();
    // The caller must hand over the loaded revision exactly. A copy at revision 1 is refused once
    // revision 2 is loaded, since sending from it would build on outdated facts.
    const bool loadedAsGiven = std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const EmailMailCommandEntry &e) {
        return e.id == entry.id && e.revision == entry.revision;
    });
    // `dispatchedAt` is what limits an entry to one dispatch: once set, this path refuses it,
    // whatever became of the call.
    if (!m_client || entry.owner != session.owner || !scopeHolds(entry) || m_busyIds.contains(entry.id)
        || entry.dispatchedAt || !loadedAsGiven)
        throw HalvicMailCloudError::notConfigured();

    // No suspension lies between the busy test above and this claim, so two dispatches of the same
    // entry cannot both get past it.
    BusyClaim claim(this, entry.id);
    const HalvicMailCloudClient pinned = co_await m_client->pinningCurrentToken();
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(entry))
        throw CancellationError();
    // Awaiting here, instead of handing the task on, keeps `claim` in scope until the outcome has
    // been recorded.
    co_return co_await sendRecorded(entry, pinned, session);
}

// Takes an entry through its dispatch in two saves. An entry at revision 1 is marked as dispatched
// in revision 2, and revision 3 holds either the cloud's record or the failure. It makes no busy
// test of its own; dispatch claims the entry before calling it.
QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::sendRecorded(EmailMailCommandEntry entry,
                                                                            HalvicMailCloudClient pinned,
                                                                            EmailOverviewCacheSession session)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    EmailMailCommandEntry dispatched = entry;
    dispatched.dispatchedAt = Date::now();
    dispatched.revision = entry.revision + 1;
    dispatched.updatedAt = *dispatched.dispatchedAt;
    // The mark is stored before the call. If the app stops after the cloud has acted, the journal
    // shows a dispatched operation without a result, not one that looks unsent. If the save
    // throws, the cloud is not called.
    co_await journal->save(dispatched, entry.revision, session);
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();
    upsert(dispatched);
    noteStep(Step::dispatchMarked, dispatched.id);

    std::exception_ptr failure;
    try {
        const MailboxCommandRecord record = co_await sendOnce(pinned, dispatched);
        if (self)
            self->noteStep(Step::answered, dispatched.id);
        // The record must belong to this entry before it is stored as its result.
        if (!dispatched.accepts(record))
            throw HalvicMailCloudError::invalidResponse();
        // The answer arrived, but the session or scope may have changed meanwhile. Storing it then
        // would write into a workspace it does not belong to.
        if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(dispatched))
            throw CancellationError();
        EmailMailCommandEntry accepted = dispatched;
        accepted.mailbox = record;
        accepted.error.reset();
        accepted.retriesByItself = false;
        accepted.revision = dispatched.revision + 1;
        accepted.updatedAt = Date::now();
        // A save that throws here is handled like a failed call, so the entry goes through the
        // failure path below.
        co_await journal->save(accepted, dispatched.revision, session);
        if (const bool held = co_await sessionHolds(self, session); !held)
            throw CancellationError();
        upsert(accepted);
        noteStep(Step::answerStored, accepted.id);
        co_return accepted;
    } catch (...) {
        // Only kept here, since a catch block may not contain co_await; the recording follows
        // after it.
        failure = std::current_exception();
    }
    EmailMailCommandEntry unconfirmed = dispatched;
    unconfirmed.retriesByItself = false;
    // The kind of refusal decides what the entry promises. A passing one sets `retriesByItself`,
    // and the card reads "Retrying". A final one sets `refusedAt`, and the card reads "Refused"
    // with its messages "Not changed". An unknown one sets neither, because the operation may have
    // taken effect. In each case `dispatchedAt` stays set.
    switch (refusalOf(failure)) {
    case Refusal::passing:
        unconfirmed.error = retryingText;
        unconfirmed.retriesByItself = true;
        break;
    case Refusal::final:
        unconfirmed.error = refusalText(failure);
        unconfirmed.refusedAt = Date::now();
        break;
    case Refusal::unknown: unconfirmed.error = unconfirmedText; break;
    }
    unconfirmed.revision = dispatched.revision + 1;
    unconfirmed.updatedAt = Date::now();
    // Without the object there is nothing to record through, and the stored revision stays the
    // dispatched one.
    if (self)
        co_await recordFailure(std::move(unconfirmed), dispatched.revision, session);
    std::rethrow_exception(failure);
}

// Adds a full stop only where the reason lacks an ending, so that `refusedText` starts a new
// sentence: "Mailbox is locked" becomes "The cloud refused this operation: Mailbox is locked." and
// the fixed text follows.
QString EmailMailCommandsViewModel::refusalText(std::exception_ptr error)
{
    QString reason = EmailDraftService::sendFailureMessage(error);
    if (!reason.endsWith(u'.') && !reason.endsWith(u'!') && !reason.endsWith(u'?'))
        reason += u'.';
    return QStringLiteral("The cloud refused this operation: ") + reason + u' ' + refusedText;
}

QString EmailMailCommandsViewModel::sendRefusalText(const QString &reason)
{
    // Trimmed first, so that a trailing space does not hide the reason's own full stop: "Quota
    // reached. " keeps one stop, not two.
    QString text = reason.trimmed();
    if (!text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?'))
        text += u'.';
    return QStringLiteral("The cloud refused this send: ") + text
        + QStringLiteral(" It was not sent; edit its draft and send it again when ready.");
}

// Applies an entry's result to the local mail and returns what came of it for the caller to use.
// The entry that comes back replaces the loaded one, so the caller should not go on with the copy
// it passed in.
QCoro::Task<EmailMailCommandsViewModel::AppliedReceipt>
EmailMailCommandsViewModel::applyReceipt(EmailMailCommandEntry entry)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    if (!m_session)
        throw CancellationError();
    const EmailOverviewCacheSession session = *m_session;
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(entry))
        throw CancellationError();
    std::pair<EmailMailCommandEntry, AppliedReceipt> outcome;
    // An applier, when set, takes the place of the journal's own operation. Its result has the
    // same shape, so the steps after this block are shared.
    if (self->m_receiptApplier) {
        QCoro::Task<std::pair<EmailMailCommandEntry, AppliedReceipt>> applying = self->m_receiptApplier(entry, session);
        auto awaited = co_await std::move(applying);
        outcome = std::move(awaited);
    } else {
        auto [applied, snapshot] = co_await journal->applyReceipt(entry, session);
        outcome = {std::move(applied), AppliedReceipt{std::move(snapshot), std::nullopt}};
    }
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();
    upsert(outcome.first);
    co_return std::move(outcome.second);
}

// Stores a finished revision and then shows it, in that order, so the loaded entries do not run
// ahead of the journal. The caller sets the new revision number itself; discardDraft passes an
// entry at `previousRevision` + 1.
QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::writeRevision(EmailMailCommandEntry entry,
                                                                             qint64 previousRevision,
                                                                             EmailOverviewCacheSession session)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    co_await journal->save(entry, previousRevision, session);
    // A cancellation thrown here comes after the save, so it does not mean that the entry was not
    // written.
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();
    upsert(entry);
    co_return entry;
}

// Stores the failed state of an operation as a best effort. If the session or scope has changed it
// returns quietly, which is why callers can rethrow their own error afterwards.
QCoro::Task<> EmailMailCommandsViewModel::recordFailure(EmailMailCommandEntry failed, qint64 previousRevision,
                                                        EmailOverviewCacheSession session)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(failed))
        co_return;
    try {
        co_await journal->save(failed, previousRevision, session);
    } catch (...) {
        // The caller reports the error that led here; a refused bookkeeping save leaves the
        // stored revision as it was, which still shows an unsettled operation.
        co_return;
    }
    // Reached only after a successful save, so a failure that was not stored is not shown either.
    if (const bool held = co_await sessionHolds(self, session); held)
        upsert(failed);
}

} // namespace halvic
