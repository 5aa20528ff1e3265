// Status refresh of a journalled operation, and undo of an archive: both read the cloud's record
// of an operation and send nothing, except the one undo request, recorded before it is sent, and
// an operation the cloud has no record of, which goes out again under its own id. Also the walk
// at start that settles what an earlier process left in the journal.
#include "BusyClaim.h"
#include "EmailMailCommandJournal.h"
#include "EmailMailCommandsViewModel.h"
#include "core/model/EmailMessageLabelRules.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <algorithm>
#include <iterator>

namespace halvic {

bool EmailMailCommandsViewModel::isNoCloudRecord(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const HalvicMailCloudError &cloud) {
        return cloud.kind() == HalvicMailCloudError::Kind::httpStatus && cloud.status() == 404;
    } catch (...) {
        return false;
    }
}

EmailMailCommandsViewModel::Refusal EmailMailCommandsViewModel::refusalOf(std::exception_ptr error)
{
    if (!error)
        return Refusal::unknown;
    try {
        std::rethrow_exception(error);
    } catch (const HalvicMailCloudError &cloud) {
        switch (cloud.kind()) {
        case HalvicMailCloudError::Kind::rateLimited:
        case HalvicMailCloudError::Kind::offline: return Refusal::passing;
        case HalvicMailCloudError::Kind::httpStatus: {
            const qint64 status = cloud.status();
            if (status == 408 || status == 425 || (status >= 500 && status <= 599))
                return Refusal::passing;
            // The cloud is still busy with the same id: its answer is yet to come.
            if (status == 409 && cloud.text().contains(u"in_progress"))
                return Refusal::passing;
            if (status >= 400 && status <= 499 && status != 401)
                return Refusal::final;
            return Refusal::unknown;
        }
        default: return Refusal::unknown;
        }
    } catch (const MailTransportError &transport) {
        return transport.code() == MailTransportError::Code::cancelled ? Refusal::unknown : Refusal::passing;
    } catch (...) {
        return Refusal::unknown;
    }
}

std::optional<qint64> EmailMailCommandsViewModel::retryAfterSecondsOf(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const HalvicMailCloudError &cloud) {
        return cloud.kind() == HalvicMailCloudError::Kind::rateLimited ? cloud.retryAfterSeconds() : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

bool EmailMailCommandsViewModel::retriesAfter(const EmailMailCommandEntry &entry, std::exception_ptr error)
{
    // A mailbox operation the cloud holds no record of yet goes out again when the cloud answers.
    return !entry.discardIntent && entry.action != u"send" && !entry.mailbox && !entry.refusedAt && entry.dispatchedAt
        && refusalOf(error) == Refusal::passing;
}

QString EmailMailCommandsViewModel::refreshFailureMessage(const EmailMailCommandEntry &entry, std::exception_ptr error)
{
    if (entry.discardIntent)
        return discardUnconfirmedText;
    if (entry.action == u"send" && !entry.send && !entry.acceptedSendReceipt && !entry.relatedSend
        && isNoCloudRecord(error))
        return entry.refusedAt && entry.error ? *entry.error : notSentText;
    if (retriesAfter(entry, error))
        return retryingText;
    return emailDisplayMessage(error);
}

QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::refreshStatus(QString id, bool reconcilingSend)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    if (!m_session)
        throw HalvicMailCloudError::notConfigured();
    const EmailOverviewCacheSession session = *m_session;
    if (const bool held = co_await sessionHolds(self, session); !held || !m_client || m_busyIds.contains(id))
        throw HalvicMailCloudError::notConfigured();
    const std::optional<EmailMailCommandEntry> stored = co_await journal->entry(id, session);
    if (const bool held = co_await sessionHolds(self, session); !held || !stored || !scopeHolds(*stored))
        throw HalvicMailCloudError::notConfigured();
    // Another operation may have claimed the id while the store was read.
    if (m_busyIds.contains(id))
        throw HalvicMailCloudError::notConfigured();
    const EmailMailCommandEntry entry = *stored;
    upsert(entry);
    // Refused for good: the cloud keeps nothing of it to read, and it is never sent again. A
    // send is still looked up: the cloud may hold a record of it after all.
    if (entry.refusedAt && !entry.mailbox && entry.action != u"send")
        co_return entry;
    BusyClaim claim(this, id);
    const HalvicMailCloudClient pinned = co_await m_client->pinningCurrentToken();
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();

    std::exception_ptr failure;
    try {
        if (entry.action == u"send") {
            if (!entry.draft)
                throw HalvicMailCloudError::invalidResponse();
            if (!entry.discardIntent)
                co_return co_await refreshSend(entry, pinned, session, reconcilingSend);
            co_return co_await refreshDiscard(entry, pinned, session);
        }
        co_return co_await refreshMailbox(entry, pinned, session);
    } catch (...) {
        failure = std::current_exception();
    }
    EmailMailCommandEntry failed = entry;
    failed.error = refreshFailureMessage(entry, failure);
    failed.retriesByItself = retriesAfter(entry, failure);
    failed.revision = entry.revision + 1;
    failed.updatedAt = Date::now();
    if (self)
        co_await recordFailure(std::move(failed), entry.revision, session);
    std::rethrow_exception(failure);
}

namespace {

bool isMailboxOperation(const EmailMailCommandEntry &entry)
{
    return entry.action == u"archive" || entry.action == u"trash" || entry.action == u"junk"
        || entry.action == u"set_read_state" || entry.action == u"unarchive";
}

/// A confirmed outcome on the entry that the local mailbox does not show yet.
bool hasUnappliedOutcome(const EmailMailCommandEntry &entry)
{
    if (!entry.mailbox)
        return false;
    const QStringList applied = entry.mailbox->appliedEmailIds();
    return std::any_of(applied.cbegin(), applied.cend(),
                       [&](const QString &id) { return !entry.localAppliedIds.contains(id); });
}

} // namespace

namespace {

/// `entries` in their order, except that an entry recorded to follow others of them comes after
/// them.
QList<EmailMailCommandEntry> followersAfterTheirOperations(QList<EmailMailCommandEntry> entries)
{
    QList<EmailMailCommandEntry> ordered;
    QSet<QString> placed;
    QSet<QString> present;
    for (const EmailMailCommandEntry &entry : std::as_const(entries))
        present.insert(entry.id);
    while (!entries.isEmpty()) {
        const qsizetype before = entries.size();
        for (auto it = entries.begin(); it != entries.end();) {
            const QStringList &follows = it->followsOperationIds;
            if (std::all_of(follows.cbegin(), follows.cend(),
                            [&](const QString &id) { return !present.contains(id) || placed.contains(id); })) {
                placed.insert(it->id);
                ordered.append(std::move(*it));
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
        // A loop in a damaged journal: what is left goes in its order.
        if (entries.size() == before) {
            ordered.append(entries);
            break;
        }
    }
    return ordered;
}

} // namespace

namespace {

/// The unresolved mailbox operations of the journal recorded before `before`, in its order; none
/// when a page cannot be read or the session ends during the walk. Unresolved entries stand first
/// in the journal's order, so the walk ends at the first page that holds a resolved one.
QCoro::Task<std::optional<QList<EmailMailCommandEntry>>>
unresolvedOperationsBefore(QPointer<EmailMailCommandsViewModel> self, std::shared_ptr<EmailMailCommandJournal> journal,
                           EmailOverviewCacheSession session, Date before)
{
    QList<EmailMailCommandEntry> pending;
    for (qint64 offset = 0;;) {
        bool reachedEnd = false;
        try {
            const QList<EmailMailCommandEntry> page = co_await journal->entries(offset, session);
            for (const EmailMailCommandEntry &entry : page) {
                if (!entry.isUnresolved()) {
                    reachedEnd = true;
                    continue;
                }
                // Entries recorded from now on are carried by the operation that recorded them.
                if (isMailboxOperation(entry) && entry.createdAt < before)
                    pending.append(entry);
            }
            offset += page.size();
            reachedEnd = reachedEnd || page.size() < EmailMailCommandsViewModel::pageSize;
        } catch (...) {
            co_return std::nullopt;
        }
        if (const bool held = co_await sessionHolds(self, session); !held)
            co_return std::nullopt;
        if (reachedEnd)
            co_return pending;
    }
}

} // namespace

QCoro::Task<QList<EmailMailCommandEntry>> EmailMailCommandsViewModel::resumeRecordedOperations(Date before)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    QList<EmailMailCommandEntry> outcomes;
    if (!m_session || !m_client)
        co_return outcomes;
    const EmailOverviewCacheSession session = *m_session;
    const std::optional<QList<EmailMailCommandEntry>> walked =
        co_await unresolvedOperationsBefore(self, m_journal, session, before);
    if (!walked)
        co_return outcomes;

    const QList<EmailMailCommandEntry> pending = followersAfterTheirOperations(*walked);
    // The operations of the walk the cloud has not answered yet: one recorded to follow any of
    // them waits until the last of them is answered, later in the session or at the next start,
    // so that the cloud takes them in the order asked.
    QSet<QString> unanswered;
    for (const EmailMailCommandEntry &entry : pending) {
        if (!self)
            co_return outcomes;
        if (const bool held = co_await sessionHolds(self, session); !held)
            co_return outcomes;
        if (m_busyIds.contains(entry.id)
            || std::any_of(entry.followsOperationIds.cbegin(), entry.followsOperationIds.cend(),
                           [&unanswered](const QString &id) { return unanswered.contains(id); })) {
            unanswered.insert(entry.id);
            continue;
        }
        if (entry.mailbox) {
            if (hasUnappliedOutcome(entry))
                outcomes.append(entry);
            continue;
        }
        if (!scopeHolds(entry)) {
            unanswered.insert(entry.id);
            continue;
        }
        const std::optional<EmailMailCommandEntry> settled = co_await settleRecordedOperation(entry);
        if (settled && hasUnappliedOutcome(*settled))
            outcomes.append(*settled);
        if (!settled || !(settled->mailbox || settled->refusedAt))
            unanswered.insert(entry.id);
    }
    co_return outcomes;
}

QCoro::Task<std::optional<EmailMailCommandEntry>>
EmailMailCommandsViewModel::settleRecordedOperation(EmailMailCommandEntry entry)
{
    try {
        if (!entry.dispatchedAt && entry.action != u"unarchive") {
            upsert(entry);
            const EmailMailCommandEntry settled = co_await dispatch(entry);
            co_return settled;
        }
        const EmailMailCommandEntry settled = co_await refreshStatus(entry.id, false);
        co_return settled;
    } catch (...) {
        // Left as stored, with its text: the user's status check takes it from here.
        co_return std::nullopt;
    }
}

namespace {

bool isTurnedAway(const EmailMailCommandEntry &entry)
{
    return isMailboxOperation(entry) && entry.action != u"unarchive" && entry.dispatchedAt && !entry.mailbox
        && !entry.refusedAt && entry.retriesByItself;
}

bool isAnswered(const EmailMailCommandEntry &entry)
{
    return entry.mailbox || entry.refusedAt;
}

/// Recorded to follow others and never sent: it goes out once the last of them is answered.
bool isWaitingFollower(const EmailMailCommandEntry &entry)
{
    return isMailboxOperation(entry) && entry.action != u"unarchive" && !entry.followsOperationIds.isEmpty()
        && !entry.dispatchedAt && !entry.mailbox && !entry.refusedAt;
}

} // namespace

QCoro::Task<bool> EmailMailCommandsViewModel::waitsForEarlier(EmailMailCommandEntry entry,
                                                              EmailOverviewCacheSession session)
{
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    // A followed operation the journal no longer holds was settled and forgotten.
    for (const QString &id : std::as_const(entry.followsOperationIds)) {
        const std::optional<EmailMailCommandEntry> followed = co_await journal->entry(id, session);
        if (followed && !isAnswered(*followed))
            co_return true;
    }
    co_return false;
}

bool EmailMailCommandsViewModel::isReleasedFollower(const EmailMailCommandEntry &entry) const
{
    if (!isWaitingFollower(entry) || m_busyIds.contains(entry.id))
        return false;
    return std::none_of(
        entry.followsOperationIds.cbegin(), entry.followsOperationIds.cend(), [this](const QString &id) {
            return std::any_of(m_entries.cbegin(), m_entries.cend(),
                               [&id](const EmailMailCommandEntry &e) { return e.id == id && !isAnswered(e); });
        });
}

bool EmailMailCommandsViewModel::hasTurnedAwayOperations() const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(), isTurnedAway)
        || std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [this](const EmailMailCommandEntry &entry) { return isReleasedFollower(entry); });
}

QCoro::Task<QList<EmailMailCommandEntry>> EmailMailCommandsViewModel::sendReleasedFollowers()
{
    QPointer<EmailMailCommandsViewModel> self(this);
    QList<EmailMailCommandEntry> outcomes;
    // One sent may release another that follows it: the walk starts over until none is left.
    for (bool sentAny = true; sentAny;) {
        sentAny = false;
        if (!self || !m_session || !m_client)
            co_return outcomes;
        const EmailOverviewCacheSession session = *m_session;
        QList<EmailMailCommandEntry> released;
        std::copy_if(m_entries.cbegin(), m_entries.cend(), std::back_inserter(released),
                     [this](const EmailMailCommandEntry &entry) { return isReleasedFollower(entry); });
        std::stable_sort(
            released.begin(), released.end(),
            [](const EmailMailCommandEntry &a, const EmailMailCommandEntry &b) { return a.createdAt < b.createdAt; });
        for (const EmailMailCommandEntry &entry : std::as_const(released)) {
            // What the journal holds decides: an earlier operation may be on no loaded page.
            const bool waits = co_await waitsForEarlier(entry, session);
            if (!self)
                co_return outcomes;
            // Taken as loaded now: the wait may have let a newer revision in.
            const auto current = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                              [&entry](const EmailMailCommandEntry &e) { return e.id == entry.id; });
            if (waits || current == m_entries.cend() || !isReleasedFollower(*current))
                continue;
            const EmailMailCommandEntry settled = co_await dispatch(*current);
            sentAny = true;
            if (hasUnappliedOutcome(settled))
                outcomes.append(settled);
        }
    }
    co_return outcomes;
}

QCoro::Task<QList<EmailMailCommandEntry>> EmailMailCommandsViewModel::retryTurnedAwayOperations()
{
    QPointer<EmailMailCommandsViewModel> self(this);
    QList<EmailMailCommandEntry> outcomes;
    if (!m_session || !m_client)
        co_return outcomes;
    QList<EmailMailCommandEntry> waiting;
    std::copy_if(m_entries.cbegin(), m_entries.cend(), std::back_inserter(waiting), isTurnedAway);
    // In the order they were asked for: a later one never overtakes an earlier one.
    std::stable_sort(
        waiting.begin(), waiting.end(),
        [](const EmailMailCommandEntry &a, const EmailMailCommandEntry &b) { return a.createdAt < b.createdAt; });
    for (const EmailMailCommandEntry &entry : std::as_const(waiting)) {
        if (!self)
            co_return outcomes;
        if (m_busyIds.contains(entry.id))
            continue;
        std::exception_ptr failure;
        try {
            const EmailMailCommandEntry settled = co_await refreshStatus(entry.id, false);
            if (hasUnappliedOutcome(settled))
                outcomes.append(settled);
        } catch (...) {
            failure = std::current_exception();
        }
        // Refused for good, it is settled and shown with its reason; the next one goes on.
        if (failure && refusalOf(failure) != Refusal::final)
            std::rethrow_exception(failure);
    }
    // What followed the operations now answered goes out after them, within the session.
    const QList<EmailMailCommandEntry> released = co_await sendReleasedFollowers();
    outcomes += released;
    co_return outcomes;
}

QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::refreshMailbox(EmailMailCommandEntry entry,
                                                                              HalvicMailCloudClient client,
                                                                              EmailOverviewCacheSession session)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    std::exception_ptr lookupError;
    try {
        const MailboxCommandResponse response = co_await client.mailboxCommand(entry.id);
        co_return co_await storeMailboxRecord(entry, response, session);
    } catch (...) {
        lookupError = std::current_exception();
    }
    // The cloud has no record of this operation id, so it never took the request (or never got
    // it): sent again under the same id, which the cloud keys its idempotency on. An entry that
    // already holds a record of the cloud is never sent again.
    // One the cloud refused for good is not sent again either.
    if (entry.mailbox || entry.refusedAt || !isNoCloudRecord(lookupError))
        std::rethrow_exception(lookupError);
    // Recorded to follow operations the cloud has not answered yet, it waits for their answers:
    // the cloud takes them in the order they were asked for.
    if (const bool waits = co_await waitsForEarlier(entry, session); waits)
        std::rethrow_exception(lookupError);
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(entry))
        throw CancellationError();
    co_return co_await sendRecorded(entry, client, session);
}

QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::storeMailboxRecord(EmailMailCommandEntry entry,
                                                                                  MailboxCommandResponse response,
                                                                                  EmailOverviewCacheSession session)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const MailboxCommandRecord &record = response.command;
    // An older record never replaces a newer one; an equal one is stored again.
    const bool continuesStored =
        !entry.mailbox || (entry.mailbox->id == record.id && entry.mailbox->revision <= record.revision);
    if (!entry.accepts(record) || !continuesStored)
        throw HalvicMailCloudError::invalidResponse();
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(entry))
        throw CancellationError();
    EmailMailCommandEntry next = entry;
    next.mailbox = record;
    next.undoAvailability = response.undoAvailability;
    next.error.reset();
    next.retriesByItself = false;
    next.revision = entry.revision + 1;
    next.updatedAt = Date::now();
    co_return co_await writeRevision(std::move(next), entry.revision, session);
}

QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::refreshDiscard(EmailMailCommandEntry entry,
                                                                              HalvicMailCloudClient client,
                                                                              EmailOverviewCacheSession session)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const EmailDraftDiscardIntent &intent = *entry.discardIntent;
    const MailDraftDeleteResponse response = co_await client.draftDeleteCommand(
        intent.operationId, entry.draft->id, entry.draft->accountId, intent.providerRevision, intent.discardOf);
    if (!entry.matchesDiscardCommand(response.command))
        throw HalvicMailCloudError::invalidResponse();
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(entry))
        throw CancellationError();
    EmailMailCommandEntry next = entry;
    next.discardReceipt = response.command;
    next.error.reset();
    next.revision = entry.revision + 1;
    next.updatedAt = Date::now();
    co_return co_await writeRevision(std::move(next), entry.revision, session);
}

QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::undoArchive(QString archiveId)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    const EmailMailCommandEntry archive = co_await refreshStatus(archiveId, false);
    if (!self || !m_session)
        throw HalvicMailCloudError::invalidResponse();
    const EmailOverviewCacheSession session = *m_session;
    if (const bool held = co_await sessionHolds(self, session); !held || !m_client || archive.action != u"archive"
        || !archive.undoAvailability || !archive.undoAvailability->isCurrent(Date::now()) || !scopeHolds(archive))
        throw HalvicMailCloudError::invalidResponse();
    const QString undoId = QStringLiteral("undo:") + archiveId;
    if (hasEntry(undoId))
        throw HalvicMailCloudError::invalidResponse();
    const ChunkedList<EmailMessageProjection> restorable = restorableMessages(archive);
    if (restorable.isEmpty())
        throw HalvicMailCloudError::invalidResponse();

    // The token is pinned before anything is recorded: a failure here leaves no entry behind that
    // would refuse a later attempt of the same undo.
    const HalvicMailCloudClient pinned = co_await m_client->pinningCurrentToken();
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(archive))
        throw CancellationError();

    const EmailMailCommandEntry undo = newUndoEntry(undoId, archiveId, session, restorable);
    co_await journal->save(undo, 0, session);
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();
    upsert(undo);
    BusyClaim claim(this, undo.id);
    const EmailMailCommandEntry answered = co_await sendUndo(undo, pinned, archiveId, session);
    co_return answered;
}

ChunkedList<EmailMessageProjection> EmailMailCommandsViewModel::restorableMessages(const EmailMailCommandEntry &archive)
{
    // Every confirmed message is restored; where the provider gave a message a new id when it
    // archived it, the restore names that one.
    QHash<QString, MailboxCommandRecord::Source> confirmed;
    if (archive.mailbox) {
        for (const MailboxCommandRecord::Source &source : archive.mailbox->sources) {
            if (source.status == u"confirmed")
                confirmed.insert(source.emailId, source);
        }
    }
    ChunkedList<EmailMessageProjection> restorable;
    for (const EmailMessageProjection &message : archive.messages) {
        const auto source = confirmed.constFind(message.id);
        if (source == confirmed.cend())
            continue;
        EmailMessageProjection archived = applying(message, MailMessageAction::archive);
        if (source->newProviderMessageId)
            archived = replacingProviderMessageId(archived, *source->newProviderMessageId);
        restorable.append(archived);
    }
    return restorable;
}

EmailMailCommandEntry EmailMailCommandsViewModel::newUndoEntry(const QString &undoId, const QString &archiveId,
                                                               const EmailOverviewCacheSession &session,
                                                               const ChunkedList<EmailMessageProjection> &restorable)
{
    EmailMailCommandEntry undo;
    undo.schemaVersion = EmailMailCommandEntry::currentSchemaVersion;
    undo.id = undoId;
    undo.owner = session.owner;
    undo.action = QStringLiteral("unarchive");
    undo.createdAt = Date::now();
    undo.updatedAt = undo.createdAt;
    undo.messages = restorable;
    undo.originalArchiveOperationId = archiveId;
    undo.revision = 1;
    return undo;
}

QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::sendUndo(EmailMailCommandEntry undo,
                                                                        HalvicMailCloudClient pinned, QString archiveId,
                                                                        EmailOverviewCacheSession session)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    std::exception_ptr failure;
    try {
        if (!scopeHolds(undo))
            throw CancellationError();
        const MailboxCommandRecord record = co_await pinned.undoArchive(archiveId);
        if (!undo.accepts(record))
            throw HalvicMailCloudError::invalidResponse();
        if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(undo))
            throw CancellationError();
        EmailMailCommandEntry answered = undo;
        answered.mailbox = record;
        answered.revision = 2;
        answered.updatedAt = Date::now();
        co_return co_await writeRevision(std::move(answered), 1, session);
    } catch (...) {
        failure = std::current_exception();
    }
    EmailMailCommandEntry failed = undo;
    failed.error = undoUnconfirmedText;
    failed.revision = 2;
    failed.updatedAt = Date::now();
    if (self)
        co_await recordFailure(std::move(failed), 1, session);
    std::rethrow_exception(failure);
}

} // namespace halvic
