/*
 * Runs work on the mail workspace as closures on a one-thread pool, so a store change and the
 * matching change to the held snapshot finish before the next closure begins. An operation is
 * queued by submit, its result or exception comes back in a Carried, finished waits for it without
 * blocking the caller's thread, and unwrap returns the value or rethrows there. Closures work on
 * shared copies of the store pointer and the State, not on the actor itself. Failures take one of
 * two roads: some operations throw to the awaiting caller, others return an Outcome that pairs the
 * snapshot now held with the error.
 */
#include "EmailWorkspaceActor.h"

#include "WorkspaceLogging.h"
#include "app-core/identity/HalvicAppIdentity.h"
#include "core/model/EmailMessageLabelRules.h"
#include "core/store/EmailDraftBackup.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailProjectionStore.h"
#include "foundation/UserDefaults.h"
#include "keychain/SecretServiceKeychain.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QThreadPool>

#include <variant>

using namespace Qt::StringLiterals;

namespace halvic {

// Held through a shared pointer that each queued closure copies, so it stays alive for as long as
// a closure may still use it. There is no lock: the single worker thread is what keeps access to
// the snapshot in order.
struct EmailWorkspaceActor::State
{
    /// Read and written only on the actor's worker thread.
    EmailWorkspaceSnapshot snapshot;
    std::function<void()> before;
    std::function<void()> after;
};

namespace {

/// The result of one operation on the worker, carried back so the caller's thread rethrows it:
/// QtConcurrent would turn an ordinary exception into an unhandled-exception wrapper.
template<typename T>
struct Carried
{
    // Empty exactly when the work threw, in which case the error below is set. Being optional, it
    // also lets a result type without a default constructor be carried.
    std::optional<T> value;
    std::exception_ptr error;
};

// The state type is deduced because EmailWorkspaceActor::State is private and this free function
// could not name it. The work must return a value, since std::optional cannot hold void;
// operations with nothing to report therefore return true.
template<typename State, typename F, typename T = std::invoke_result_t<F>>
QFuture<Carried<T>> submit(QThreadPool *executor, const std::shared_ptr<State> &state, F work)
{
    return QtConcurrent::run(executor, [state, work = std::move(work)]() mutable {
        // Runs outside the try block, so an exception thrown by a hook is not put into the Carried
        // result.
        if (state->before)
            state->before();
        Carried<T> carried;
        try {
            carried.value.emplace(work());
        } catch (...) {
            carried.error = std::current_exception();
        }
        // Reached after failed work too, because the exception has already been caught; a before
        // hook is thus paired with its after hook whether or not the store succeeded.
        if (state->after)
            state->after();
        return carried;
    });
}

/// The worker's result, resumed on the caller's thread. Through the workspace's background work
/// when there is one: a model that goes while its coroutine waits here ends the wait with it
/// (the coroutine then finds the model gone), where QCoro's own wait would stay suspended for
/// good, since only the event loop resumes it.
template<typename T>
QCoro::Task<T> finished(QPointer<WorkspaceBackgroundWork> work, QFuture<T> future)
{
    if (work) {
        auto waiting = work->wait(future);
        co_return co_await waiting;
    }
    co_return co_await future;
}

/// Callers await the future as a named value: GCC 12 can destroy a temporary in a co_await operand twice.
template<typename T>
T unwrap(Carried<T> carried)
{
    // Tested first because a missing error is what proves that the value was filled in;
    // dereferencing the optional relies on it.
    if (carried.error)
        std::rethrow_exception(carried.error);
    return std::move(*carried.value);
}

} // namespace

EmailWorkspaceActor::EmailWorkspaceActor(EmailWorkspaceSnapshot initialSnapshot,
                                         std::shared_ptr<EmailProjectionStore> store)
    : m_store(std::move(store))
    , m_state(std::make_shared<State>())
    , m_executor(std::make_unique<QThreadPool>())
{
    // Written directly from the constructing thread, which is possible because no operation can
    // have been queued yet.
    m_state->snapshot = std::move(initialSnapshot);
    // One thread is what serializes the operations. With two, closures could change the unlocked
    // snapshot at the same time, and a later call could overtake an earlier one.
    m_executor->setMaxThreadCount(1);
    // The worker stays for the actor's life: operations come in bursts (hydration pages).
    m_executor->setExpiryTimeout(-1);
}

// Blocks the destroying thread without a time limit, and waits for operations still queued as well
// as the running one, so a draft save called just before destruction still reaches the store.
EmailWorkspaceActor::~EmailWorkspaceActor()
{
    // An operation still running writes into the store and the state it shares; let it finish.
    m_executor->waitForDone();
}

// The actor starts with an empty snapshot, so currentSnapshot returns an empty one until some
// operation has put another in its place.
std::unique_ptr<EmailWorkspaceActor> EmailWorkspaceActor::production(const HalvicAppIdentity &identity)
{
    auto keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<SecretServiceKeychain>());
    auto store = EmailProjectionStore::sharedWorkspace(identity, u"personal-inbox-zovo-v1"_s, &UserDefaults::standard(),
                                                       std::move(keys));
    return std::make_unique<EmailWorkspaceActor>(EmailProjectionStore::emptySnapshot(), std::move(store));
}

void EmailWorkspaceActor::setBackgroundWork(WorkspaceBackgroundWork *work)
{
    // Read anew by each operation when it is called, so a wait that has already begun keeps the
    // object it started with.
    m_backgroundWork = work;
}

// The worker reads both hooks without a lock, which is why they have to be in place before
// anything is queued.
void EmailWorkspaceActor::setOperationHooks(std::function<void()> before, std::function<void()> after)
{
    m_state->before = std::move(before);
    m_state->after = std::move(after);
}

// Goes through the queue instead of reading the state directly, so the copy includes the effect of
// each operation called earlier. A QCoro task starts running at the call, so the work is queued
// then, not when the caller awaits it. After the wait the coroutine uses its own result and no
// member of the actor; the other operations follow the same pattern.
QCoro::Task<EmailWorkspaceSnapshot> EmailWorkspaceActor::currentSnapshot()
{
    auto future = submit(m_executor.get(), m_state, [state = m_state] { return state->snapshot; });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

QCoro::Task<EmailSQLiteStore::DraftFile> EmailWorkspaceActor::exportDrafts(QList<EmailDraftWorkItem> drafts,
                                                                           EmailOverviewCacheSession session,
                                                                           bool includesAttachments)
{
    auto future = submit(m_executor.get(), m_state, [store = m_store, drafts, session, includesAttachments] {
        return store->exportDrafts(drafts, includesAttachments, session);
    });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

QCoro::Task<EmailSQLiteStore::DraftRestore> EmailWorkspaceActor::restoreDraftBackup(QUrl url,
                                                                                    EmailOverviewCacheSession session)
{
    auto future = submit(m_executor.get(), m_state, [store = m_store, state = m_state, url, session] {
        // The file is read whole before any database work; the store's gate then checks the session.
        const QByteArray bytes = EmailDraftBackup::readFile(url.toLocalFile(), draftBackupByteLimit);
        // If reading or restoring throws, the snapshot has not been touched yet, and the exception
        // travels to the caller.
        EmailSQLiteStore::DraftRestore restore = store->restoreDraftBackup(bytes, session);
        // Ids already held win: the draft in the snapshot may carry newer edits, so a restored
        // draft with the same id does not replace it. With a and b held and b, c, c restored, the
        // loop appends c once and leaves a, b, c. The id set also saves a search of the list for
        // each restored draft.
        QSet<QString> present;
        for (const EmailDraftWorkItem &draft : std::as_const(state->snapshot.drafts))
            present.insert(draft.id);
        for (const EmailDraftWorkItem &draft : std::as_const(restore.restored)) {
            if (!present.contains(draft.id)) {
                present.insert(draft.id);
                state->snapshot.drafts.append(draft);
            }
        }
        return restore;
    });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

QCoro::Task<EmailWorkspaceSnapshot> EmailWorkspaceActor::saveBackendPage(ChunkedList<EmailMessageProjection> messages)
{
    auto future = submit(m_executor.get(), m_state, [store = m_store, state = m_state, messages] {
        // The assignment happens after the store has returned, so a throw leaves the held snapshot
        // as it was. The time is taken when the worker gets to the operation, which can be later
        // than the call.
        state->snapshot = store->saveBackendPage(messages, Date::now());
        return state->snapshot;
    });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

// Makes the same store call as mergeMessages, but a failure is thrown to the caller instead of
// being returned in an Outcome.
QCoro::Task<EmailWorkspaceSnapshot>
EmailWorkspaceActor::restoreMessageMembership(ChunkedList<EmailMessageProjection> messages)
{
    auto future = submit(m_executor.get(), m_state, [store = m_store, state = m_state, messages] {
        state->snapshot = store->mergeMessages(messages, Date::now());
        return state->snapshot;
    });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

namespace {

/// A change whose failure leaves the held snapshot as it was and is handed back with it.
template<typename Change>
EmailWorkspaceActor::Outcome keepOnFailure(EmailWorkspaceSnapshot &held, const char *name, Change change)
{
    try {
        // The change runs to its end before anything is assigned, so an exception skips the
        // assignment.
        held = change();
        return {held, nullptr};
    } catch (...) {
        qCWarning(lcWorkspaceActor, "%s failed in the store; the workspace keeps its snapshot", name);
        // The error becomes part of an ordinary result, so the awaiting caller sees no exception
        // and has to check failed() itself.
        return {held, std::current_exception()};
    }
}

} // namespace

QCoro::Task<EmailWorkspaceActor::Outcome> EmailWorkspaceActor::removeMessages(QSet<QString> ids)
{
    auto future = submit(m_executor.get(), m_state, [store = m_store, state = m_state, ids] {
        // Capturing by reference is enough here, because keepOnFailure calls the change before it
        // returns.
        return keepOnFailure(state->snapshot, "removing messages",
                             [&] { return store->removeMessages(ids, Date::now()); });
    });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

QCoro::Task<EmailWorkspaceActor::Outcome>
EmailWorkspaceActor::applyMessageActions(QList<MailMessageActionRequest> requests)
{
    auto future = submit(m_executor.get(), m_state, [store = m_store, state = m_state, requests] {
        // The held snapshot is handed to the store for the change, so lists that only the
        // store and the actor share are changed where they are instead of copied; a failed
        // change gives it back as it was.
        std::optional<EmailWorkspaceSnapshotPatch> patch;
        Outcome outcome = keepOnFailure(state->snapshot, "applying message actions",
                                        [&] { return store->applyMessageActions(requests, &state->snapshot, &patch); });
        // After a failure the snapshot is back as it was, so a patch filled in before the throw
        // would describe a change that did not last.
        if (!outcome.failed())
            outcome.patch = std::move(patch);
        return outcome;
    });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

namespace {

/// Applies `requests` to `snapshot` where it is and returns what changed, or none when the
/// threads had to be rebuilt whole.
std::optional<EmailWorkspaceSnapshotPatch> applyInPlace(EmailWorkspaceSnapshot &snapshot,
                                                        const QList<MailMessageActionRequest> &requests)
{
    // Keyed by message id, so when two requests name the same message the later one replaces the
    // earlier: of two different actions on one message, the second alone is applied.
    QHash<QString, MailMessageAction> actions;
    for (const MailMessageActionRequest &request : requests)
        actions.insert(request.message.id, request.action);
    QList<EmailProjectionBuilder::MessageChange> changes;
    for (qsizetype position : EmailProjectionBuilder::positionsOf(snapshot.messages, actions.keys())) {
        const EmailMessageProjection &before = snapshot.messages.at(position);
        changes.append({position, applying(before, actions.value(before.id))});
    }
    EmailWorkspaceSnapshotPatch patch;
    // The old stamp has to be recorded here, before the snapshot's own is overwritten below.
    patch.previousUpdatedAt = snapshot.updatedAt;
    patch.messageCount = snapshot.messages.size();
    patch.threadCount = snapshot.threads.size();
    // Has to come before the loop that follows: it is given the messages as they stood and the
    // changes separately.
    const auto rebuilt = EmailProjectionBuilder::rebuiltThreads(snapshot.threads, snapshot.messages, changes);
    for (const auto &[position, after] : std::as_const(changes)) {
        // Must precede the assignment, or the patch would receive the new message as both the old
        // and the new one.
        patch.replaceMessage(position, snapshot.messages.at(position), after);
        snapshot.messages[position] = after;
    }
    // Keeps the stamp from going backwards when the clock does: a snapshot stamped 12:00:05 and
    // changed at 12:00:03 stays at 12:00:05.
    snapshot.updatedAt = std::max(Date::now(), snapshot.updatedAt);
    patch.updatedAt = snapshot.updatedAt;
    // The messages are already changed at this point, so the threads are derived again from the
    // new list. The patch is dropped because it holds the message changes but not this rebuild;
    // the caller has to take the whole snapshot.
    if (!rebuilt) {
        snapshot.threads = EmailProjectionBuilder::threads(snapshot.messages);
        return std::nullopt;
    }
    for (const auto &[position, thread] : *rebuilt) {
        patch.replaceThread(position, snapshot.threads.at(position), thread);
        snapshot.threads[position] = thread;
    }
    return patch;
}

} // namespace

QCoro::Task<EmailWorkspaceActor::Outcome>
EmailWorkspaceActor::applyMessageActionsInMemory(QList<MailMessageActionRequest> requests)
{
    auto future = submit(m_executor.get(), m_state, [state = m_state, requests] {
        // Kept as its own statement because the braces below are evaluated left to right: written
        // inline, the snapshot would be copied into the Outcome before the change was made.
        std::optional<EmailWorkspaceSnapshotPatch> patch = applyInPlace(state->snapshot, requests);
        return Outcome{state->snapshot, nullptr, std::move(patch)};
    });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

QCoro::Task<EmailWorkspaceActor::ReceiptOutcome>
EmailWorkspaceActor::applyMailCommandReceipt(EmailMailCommandEntry entry, EmailOverviewCacheSession session)
{
    auto future = submit(m_executor.get(), m_state, [store = m_store, state = m_state, entry, session] {
        // Handed over like a message action: a receipt applied beside the actor would find the
        // store's lists shared with the actor's copy and have to copy the whole mailbox.
        ReceiptOutcome outcome;
        auto [applied, snapshot] = store->applyMailCommandReceipt(entry, session, &state->snapshot, &outcome.patch);
        // Copied before the move two lines down, which leaves the local snapshot unusable.
        state->snapshot = snapshot;
        outcome.entry = std::move(applied);
        outcome.snapshot = std::move(snapshot);
        return outcome;
    });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

// Unlike the changes that go through keepOnFailure, a failure here still alters the held snapshot,
// so what the user wrote stays in the workspace. A returned snapshot that contains the drafts is
// therefore no proof that they were stored; the error tells.
QCoro::Task<EmailWorkspaceActor::Outcome> EmailWorkspaceActor::updateDrafts(QList<EmailDraftWorkItem> drafts)
{
    auto future = submit(m_executor.get(), m_state, [store = m_store, state = m_state, drafts] {
        try {
            state->snapshot = store->updateDrafts(drafts);
            return Outcome{state->snapshot, nullptr};
        } catch (...) {
            qCWarning(lcWorkspaceActor, "saving drafts failed in the store; they are kept in memory only");
            state->snapshot.drafts = upsertingDrafts(state->snapshot.drafts, drafts);
            return Outcome{state->snapshot, std::current_exception()};
        }
    });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

QCoro::Task<EmailWorkspaceActor::Outcome> EmailWorkspaceActor::adoptAndPersist(EmailWorkspaceSnapshot snapshot)
{
    auto future = submit(m_executor.get(), m_state, [store = m_store, state = m_state, snapshot] {
        // Stamped before the try block so that the fallback holds the very snapshot that was
        // offered to the store. On success the store's returned version is held instead.
        const EmailWorkspaceSnapshot candidate = stamped(snapshot, Date::now());
        try {
            state->snapshot = store->saveSnapshot(candidate, true, false);
            return Outcome{state->snapshot, nullptr};
        } catch (...) {
            qCWarning(lcWorkspaceActor, "saving the adopted snapshot failed; it is held in memory");
            state->snapshot = candidate;
            return Outcome{candidate, std::current_exception()};
        }
    });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

// Queued like the rest, so it replaces the results of operations called earlier, and those called
// later build on it.
QCoro::Task<> EmailWorkspaceActor::adoptSnapshot(EmailWorkspaceSnapshot snapshot)
{
    auto future = submit(m_executor.get(), m_state, [state = m_state, snapshot] {
        state->snapshot = snapshot;
        return true;
    });
    auto result = finished(m_backgroundWork, std::move(future));
    // The value is dropped, but the call is still needed to rethrow an exception from the worker.
    unwrap(co_await result);
}

void EmailWorkspaceActor::readyForChanges()
{
    // The future is let go: the worker runs the work all the same, before anything queued later.
    submit(m_executor.get(), m_state, [store = m_store] {
        store->readyForChanges();
        return true;
    });
}

// Takes its turn in the queue, so operations called earlier have already run, and handed their
// shared writes to the store, when the flush begins.
QCoro::Task<> EmailWorkspaceActor::flushPendingWrites()
{
    auto future = submit(m_executor.get(), m_state, [store = m_store] {
        store->flushPendingSharedWrites();
        return true;
    });
    auto result = finished(m_backgroundWork, std::move(future));
    unwrap(co_await result);
}

// On failure the snapshot from before the merge comes back together with the error.
QCoro::Task<EmailWorkspaceActor::Outcome>
EmailWorkspaceActor::mergeMessages(ChunkedList<EmailMessageProjection> messages)
{
    auto future = submit(m_executor.get(), m_state, [store = m_store, state = m_state, messages] {
        return keepOnFailure(state->snapshot, "merging messages",
                             [&] { return store->mergeMessages(messages, Date::now()); });
    });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

QCoro::Task<EmailWorkspaceActor::Outcome> EmailWorkspaceActor::prune(Date olderThan)
{
    auto future = submit(m_executor.get(), m_state, [store = m_store, state = m_state, olderThan] {
        // The cutoff comes from the caller, while the current time is read on the worker when the
        // pruning runs.
        return keepOnFailure(state->snapshot, "pruning", [&] { return store->prune(olderThan, Date::now()); });
    });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

QCoro::Task<EmailWorkspaceActor::AccountRemovalOutcome> EmailWorkspaceActor::removeAccounts(QSet<QString> accountKeys)
{
    auto future = submit(m_executor.get(), m_state, [store = m_store, state = m_state, accountKeys] {
        // Written out instead of using keepOnFailure because the result also carries the ids of
        // the removed messages. On failure that list is empty and the snapshot unchanged, so a
        // caller clearing up by id has nothing to clear.
        try {
            EmailProjectionStore::AccountRemoval removal = store->removeAccountData(accountKeys, Date::now());
            state->snapshot = removal.snapshot;
            return AccountRemovalOutcome{state->snapshot, removal.removedMessageIDs, nullptr};
        } catch (...) {
            qCWarning(lcWorkspaceActor, "removing account data failed in the store");
            return AccountRemovalOutcome{state->snapshot, {}, std::current_exception()};
        }
    });
    auto result = finished(m_backgroundWork, std::move(future));
    co_return unwrap(co_await result);
}

EmailWorkspaceSnapshot EmailWorkspaceActor::stamped(EmailWorkspaceSnapshot snapshot, Date now)
{
    // The comparison is strict and looks backwards only. With the time at 100 s and a tolerance of
    // 1 s, a stamp of 98.5 becomes 100, while 99 and 105 are kept.
    if (snapshot.updatedAt < now.addingSeconds(-adoptionStampToleranceSeconds))
        snapshot.updatedAt = now;
    return snapshot;
}

// Works on its own copy of the list, so the caller's stays as it was. Drafts a, b with changes b,
// c give a, the new b, c: replaced drafts keep their place. If the changes hold the same id twice,
// the later one wins, since it finds the entry the earlier one left.
QList<EmailDraftWorkItem> EmailWorkspaceActor::upsertingDrafts(QList<EmailDraftWorkItem> drafts,
                                                               const QList<EmailDraftWorkItem> &changes)
{
    for (const EmailDraftWorkItem &change : changes) {
        const auto existing = std::find_if(drafts.begin(), drafts.end(),
                                           [&](const EmailDraftWorkItem &draft) { return draft.id == change.id; });
        if (existing != drafts.end())
            *existing = change;
        else
            drafts.append(change);
    }
    return drafts;
}

} // namespace halvic
