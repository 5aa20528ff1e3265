/*
 * Applies edits to the drafts and gets them to the store in order. An edit passes through
 * `upsertDraft`, which changes the snapshot at once and then submits a write to the persistence
 * queue; `m_draftsAheadOfStore` remembers the edited version until a snapshot from the store has
 * caught up. Editors register a flush callback tied to the session of that moment, so that export
 * and exit can collect their text first. At sign-out the drafts are set aside with a writer bound
 * to their owner, for the cleanup to write. Session generation and owner tell late results of an
 * ended session from current ones.
 */
#include "EmailWorkspaceDrafts.h"

#include "EmailWorkspaceAccounts.h"
#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceStorage.h"
#include "WorkspaceBackgroundWork.h"
#include "WorkspaceLogging.h"
#include "core/commands/EmailDraftSendEligibility.h"
#include "core/drafts/EmailDraftCoordinator.h"
#include "core/drafts/EmailDraftPersistenceQueue.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailStorageHelpers.h"

#include <algorithm>

namespace halvic {

// Both references are kept, so the context and the storage must outlive this object.
EmailWorkspaceDrafts::EmailWorkspaceDrafts(EmailWorkspaceContext &context, EmailWorkspaceStorage &storage)
    : m_context(context)
    , m_storage(storage)
{
}

EmailWorkspaceDrafts::~EmailWorkspaceDrafts() = default;

// --- The draft whose compose window is to open. ---

void EmailWorkspaceDrafts::setSelectedDraftID(const std::optional<QString> &id)
{
    if (m_selectedDraftID == id)
        return;
    m_selectedDraftID = id;
    Q_EMIT selectedDraftIDChanged();
}

void EmailWorkspaceDrafts::setSelectedDraftIDText(const QString &id)
{
    // An empty text stands for no selection, for callers that cannot pass an optional.
    setSelectedDraftID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

// --- Drafts of the snapshot and their persistence. ---

std::optional<EmailDraftWorkItem> EmailWorkspaceDrafts::draft(const QString &id) const
{
    const QList<EmailDraftWorkItem> &drafts = m_context.snapshot().drafts;
    const auto found =
        std::find_if(drafts.cbegin(), drafts.cend(), [&id](const EmailDraftWorkItem &draft) { return draft.id == id; });
    if (found == drafts.cend())
        return std::nullopt;
    return *found;
}

// Looks the draft up afresh on each call, so a selected ID that is not in the snapshot gives
// `nullopt` and not an old copy.
std::optional<EmailDraftWorkItem> EmailWorkspaceDrafts::selectedDraft() const
{
    const std::optional<QString> &selected = m_selectedDraftID;
    if (!selected)
        return std::nullopt;
    return draft(*selected);
}

// Shows the draft first and schedules its write second, so the screen does not wait for the disk.
// Without authorisation the change is dropped altogether.
void EmailWorkspaceDrafts::upsertDraft(const EmailDraftWorkItem &draft)
{
    if (!m_context.cloudSessionIsAuthorized())
        return;
    const QList<EmailDraftWorkItem> drafts{draft};
    upsertDraftsInSnapshot(drafts);
    persistDrafts(drafts, m_context.cloudSessionGeneration());
}

// Changes memory only. Callers that need the drafts stored call `persistDrafts` as well; the
// restore of a backup does not, as its drafts are stored already.
void EmailWorkspaceDrafts::upsertDraftsInSnapshot(const QList<EmailDraftWorkItem> &drafts)
{
    const std::optional<EmailOverviewCacheSession> session = m_context.activeOwnerSession();
    for (const EmailDraftWorkItem &draft : drafts) {
        // Keyed by draft ID, so a later edit takes the place of an earlier one. The session is
        // noted beside it to stop the draft from being merged into another sign-in's snapshot.
        m_draftsAheadOfStore.insert(draft.id, {draft, session});
        // Each change is told on its own; the derived list restarts on every write and the
        // restarts fold into one derivation.
        m_context.modifySnapshot([&draft](EmailWorkspaceSnapshot &snapshot) {
            auto &stored = snapshot.drafts;
            const auto found = std::find_if(stored.begin(), stored.end(),
                                            [&draft](const EmailDraftWorkItem &d) { return d.id == draft.id; });
            if (found != stored.end())
                *found = draft;
            else
                stored.append(draft);
        });
    }
    m_context.modifySnapshot([](EmailWorkspaceSnapshot &snapshot) { snapshot.updatedAt = Date::now(); });
    m_storage.scheduleUsageReload();
}

// Binds a writer to the current owner, submits the write and starts a task that waits for its
// outcome. The generation plays no part in the write itself: it decides whether a failure is
// shown.
void EmailWorkspaceDrafts::persistDrafts(const QList<EmailDraftWorkItem> &drafts, quint64 cloudSessionGeneration)
{
    // The writer is bound now: a write scheduled for one owner never lands in another's database.
    std::function<void()> write;
    try {
        EmailProjectionStore::DraftWriter writer = m_context.store()->makeDraftWriter();
        write = [writer = std::move(writer), drafts] { writer(drafts); };
    } catch (...) {
        // Reported in its turn, behind the writes handed over before it.
        write = [failure = std::current_exception()] { std::rethrow_exception(failure); };
    }
    // Handed to the queue at once (it keeps their order), so that a model or a process on its way
    // out can still carry out every write that was scheduled.
    QFuture<std::exception_ptr> written = m_context.draftCoordinator().persistenceQueue()->submit(std::move(write));
    const Self self(this);
    // Replaces the previous tail. Since the queue runs writes in the order they were handed over,
    // waiting for the newest one also covers those before it.
    m_persistenceTail =
        WorkspaceTask<>::start([self, written, cloudSessionGeneration](CancellationToken) -> QCoro::Task<> {
            // The chain makes no cancellation checks: a write that was scheduled is carried out.
            return runDraftPersistence(self, written, cloudSessionGeneration);
        });
}

QCoro::Task<> EmailWorkspaceDrafts::runDraftPersistence(Self self, QFuture<std::exception_ptr> written,
                                                        quint64 generation)
{
    // One write at a time in hand-over order: the end of this one stands for every earlier one.
    auto writing = self->m_context.backgroundWork()->wait(written);
    // The queue delivers an exception as a value, and a null pointer means the write succeeded.
    const std::exception_ptr failure = co_await writing;
    if (!failure)
        co_return;
    // The failed write may belong to someone who has signed out since, so it is logged and not
    // shown in the current session.
    if (!self || !self->m_context.isCurrentSession(generation)) {
        qCDebug(lcWorkspace, "a draft write of an earlier session failed; nothing is shown");
        co_return;
    }
    self->m_context.setLastErrorMessage(emailDisplayMessage(failure));
}

// For callers that want the outcome themselves: the failure is thrown to them, no error message is
// set and `m_persistenceTail` stays as it was. The write still takes its turn behind those already
// queued.
QCoro::Task<> EmailWorkspaceDrafts::writeOnQueue(std::function<void()> write)
{
    QFuture<std::exception_ptr> written = m_context.draftCoordinator().persistenceQueue()->submit(std::move(write));
    auto writing = m_context.backgroundWork()->wait(written);
    const std::exception_ptr failure = co_await writing;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> EmailWorkspaceDrafts::waitForPersistenceTail()
{
    // The local pointer keeps this task alive while a new write replaces the member. Writes
    // scheduled during the wait are not waited for.
    std::shared_ptr<WorkspaceTask<>> tail = m_persistenceTail;
    if (tail)
        co_await tail->waitQuietly();
}

// Merges edits the store has not caught up with into a snapshot, and forgets those it has.
// `nullopt` means the given snapshot can be used as it is. Say a draft was edited on screen at
// 10:05: a stored version of 10:03 is replaced by the edit, one of 10:06 wins and ends the
// tracking, and a different one of exactly 10:05 is replaced too.
std::optional<EmailWorkspaceSnapshot>
EmailWorkspaceDrafts::keepingDraftsAheadOfStore(const EmailWorkspaceSnapshot &snapshot)
{
    if (m_draftsAheadOfStore.isEmpty())
        return std::nullopt;
    const std::optional<EmailOverviewCacheSession> session = m_context.activeOwnerSession();
    std::optional<EmailWorkspaceSnapshot> kept;
    for (auto it = m_draftsAheadOfStore.begin(); it != m_draftsAheadOfStore.end();) {
        const auto &[changed, changedIn] = it.value();
        // A draft of another sign-in never reaches this one's screen.
        if (changedIn != session) {
            it = m_draftsAheadOfStore.erase(it);
            continue;
        }
        // Once a merged copy exists, the search runs on it, so changes put in earlier in this loop
        // are kept.
        const QList<EmailDraftWorkItem> &drafts = kept ? kept->drafts : snapshot.drafts;
        const auto found = std::find_if(drafts.cbegin(), drafts.cend(),
                                        [&changed](const EmailDraftWorkItem &draft) { return draft.id == changed.id; });
        // The store has caught up: its version is this one or came after it. At the same time
        // the screen's stays, as the store's own rule lets the later write of that time win.
        if (found != drafts.cend() && (found->updatedAt > changed.updatedAt || *found == changed)) {
            it = m_draftsAheadOfStore.erase(it);
            continue;
        }
        // The copy is made at the first draft that differs; when none does, the function returns
        // `nullopt`.
        if (!kept)
            kept = snapshot;
        // An index is needed because `found` may point into the given snapshot, while the write
        // goes to the copy. The value -1 marks a draft the snapshot lacks, which is appended.
        const qsizetype position = found == drafts.cend() ? -1 : qsizetype(found - drafts.cbegin());
        if (position < 0)
            kept->drafts.append(changed);
        else
            kept->drafts[position] = changed;
        ++it;
    }
    return kept;
}

// --- Editors and edits. ---

QUuid EmailWorkspaceDrafts::registerEditor(std::function<void()> flush)
{
    const QUuid id = QUuid::createUuid();
    // Owner and generation are noted at registration. An editor that stays open across a change of
    // session therefore stops being current and is no longer flushed.
    m_editors.insert(
        id, EditorRegistration{m_context.activeOwnerSession(), m_context.cloudSessionGeneration(), std::move(flush)});
    return id;
}

void EmailWorkspaceDrafts::unregisterEditor(const QUuid &id)
{
    m_editors.remove(id);
}

// Both parts must match: the generation, and the owner session. An ID that was never registered or
// has been removed is not current.
bool EmailWorkspaceDrafts::isEditorCurrent(const QUuid &id) const
{
    const auto registration = m_editors.constFind(id);
    if (registration == m_editors.cend())
        return false;
    if (!m_context.isCurrentSession(registration->generation))
        return false;
    return registration->owner == m_context.activeOwnerSession();
}

bool EmailWorkspaceDrafts::isEditorCurrent(const std::optional<QUuid> &id) const
{
    return id && isEditorCurrent(*id);
}

void EmailWorkspaceDrafts::flushEditors()
{
    // A copy of the keys, so the loop holds no iterator into a table that the callbacks may
    // change.
    const QList<QUuid> ids = m_editors.keys();
    for (const QUuid &id : ids) {
        if (!isEditorCurrent(id))
            continue;
        // A flush may register or unregister composers; read the registration again each time.
        const auto registration = m_editors.constFind(id);
        if (registration != m_editors.cend() && registration->flush) {
            // Called through a copy: a callback that unregisters its own editor would otherwise
            // destroy the function while it is running.
            const std::function<void()> flush = registration->flush;
            flush();
        }
    }
}

// Saving and flushing can both submit writes, so the wait on the queue comes last. The result is
// the queue's own answer for the given timeout; on false, the caller cannot count on the writes
// being done.
bool EmailWorkspaceDrafts::flushForExit(std::chrono::milliseconds timeout)
{
    saveOpenDrafts();
    flushEditors();
    return m_context.draftCoordinator().persistenceQueue()->waitForDone(timeout);
}

void EmailWorkspaceDrafts::saveOpenDrafts() const
{
    if (m_openDraftsSaver)
        m_openDraftsSaver();
}

// Gives an editor a check it can keep and call later to learn whether the session it was opened in
// still holds. Without authorisation there is no ownership to hand out, hence `nullopt`.
std::optional<std::function<bool()>> EmailWorkspaceDrafts::editorOwnership() const
{
    if (!m_context.cloudSessionIsAuthorized())
        return std::nullopt;
    const quint64 generation = m_context.cloudSessionGeneration();
    const std::optional<EmailOverviewCacheSession> session = m_context.activeOwnerSession();
    // The check holds the context, not this room: it answers for as long as the model that owns
    // the context lives.
    const QPointer<const EmailWorkspaceContext> context(&m_context);
    return std::function<bool()>(
        [context, generation, session] { return isEditorOwnershipCurrent(context, generation, session); });
}

bool EmailWorkspaceDrafts::isEditorOwnershipCurrent(const QPointer<const EmailWorkspaceContext> &context,
                                                    quint64 generation,
                                                    const std::optional<EmailOverviewCacheSession> &session)
{
    // The pointer is tested first, as the check may be called after the model and its context are
    // gone; the answer is then false.
    if (!context)
        return false;
    if (!context->isCurrentSession(generation))
        return false;
    return context->activeOwnerSession() == session;
}

// Takes over the full content of a compose window. Unknown drafts and those whose status counts as
// locked are left untouched, so a late save from an editor cannot alter a draft on its way out.
void EmailWorkspaceDrafts::updateDraft(const QString &id, const QStringList &to, const QStringList &cc,
                                       const QStringList &bcc, const QString &subject, const QString &plainText,
                                       const std::optional<QString> &htmlBody)
{
    std::optional<EmailDraftWorkItem> found = draft(id);
    if (!found || EmailDraftSendEligibility::isLocked(found->status))
        return;
    EmailDraftWorkItem changed = *found;
    // Compared before the fields are assigned, as afterwards no difference would be left to find.
    // Saving an approved draft with the same content keeps it approved, while one changed letter
    // in the subject sets it back to prepared.
    if (changed.to != to || changed.cc != cc || changed.bcc != bcc || changed.subject != subject
        || changed.plainText != plainText || changed.htmlBody != htmlBody) {
        // What was approved, failed or rejected is not what the user now holds.
        changed.status = EmailDraftStatus::prepared;
        changed.errorMessage.reset();
    }
    changed.to = to;
    changed.cc = cc;
    changed.bcc = bcc;
    changed.subject = subject;
    changed.plainText = plainText;
    changed.htmlBody = htmlBody;
    // The time moves on even when the content is equal; `keepingDraftsAheadOfStore` uses it to
    // decide which version is newer.
    changed.updatedAt = Date::now();
    upsertDraft(changed);
}

void EmailWorkspaceDrafts::approveDraft(const QString &id)
{
    std::optional<EmailDraftWorkItem> found = draft(id);
    if (!found || EmailDraftSendEligibility::isLocked(found->status))
        return;
    found->status = EmailDraftStatus::approved;
    // Approving clears the error of an earlier attempt; rejecting, below, leaves the error text in
    // place.
    found->errorMessage.reset();
    found->updatedAt = Date::now();
    upsertDraft(*found);
}

void EmailWorkspaceDrafts::rejectDraft(const QString &id)
{
    std::optional<EmailDraftWorkItem> found = draft(id);
    if (!found || EmailDraftSendEligibility::isLocked(found->status))
        return;
    found->status = EmailDraftStatus::rejected;
    found->updatedAt = Date::now();
    upsertDraft(*found);
}

void EmailWorkspaceDrafts::removeAttachment(const QString &draftID, const QString &attachmentID)
{
    std::optional<EmailDraftWorkItem> found = draft(draftID);
    if (!found || EmailDraftSendEligibility::isLocked(found->status))
        return;
    found->attachments.removeIf([&attachmentID](const EmailDraftAttachment &a) { return a.id == attachmentID; });
    // Back to prepared, so an approval given with the old set of attachments no longer stands.
    found->status = EmailDraftStatus::prepared;
    found->updatedAt = Date::now();
    upsertDraft(*found);
}

// Returns whether the draft ends up on the requested account. An account missing from the
// send-capable ones gives false, and so does a draft that may no longer move.
bool EmailWorkspaceDrafts::updateSendingAccount(const QString &id, const QString &accountId)
{
    std::optional<EmailDraftWorkItem> found = draft(id);
    if (!found)
        return false;
    const QList<EmailBackendAccount> accounts =
        EmailWorkspaceAccounts::sendCapableCompositionAccounts(m_context, found->accountId);
    const auto account = std::find_if(accounts.cbegin(), accounts.cend(),
                                      [&accountId](const EmailBackendAccount &a) { return a.id == accountId; });
    if (account == accounts.cend())
        return false;
    // Tested before the refusals below, so asking for the account a draft already has succeeds
    // even when the draft is locked.
    if (found->accountId == account->id && found->provider == account->provider)
        return true;
    // A draft that exists at the provider or has entered the send pipeline keeps its account.
    if (found->providerDraftID || found->sendOperationID || EmailDraftSendEligibility::isLocked(found->status))
        return false;
    found->status = EmailDraftStatus::prepared;
    // Provider and account ID change together, since the test above treats the pair as the draft's
    // sending account.
    found->provider = account->provider;
    found->accountId = account->id;
    found->updatedAt = Date::now();
    upsertDraft(*found);
    return true;
}

// --- The drafts kept at sign-out. ---

void EmailWorkspaceDrafts::keepForSignOut()
{
    const EmailWorkspaceSnapshot &snapshot = m_context.snapshot();
    if (snapshot.drafts.isEmpty() || m_signOutRecovery)
        return;
    std::function<void(const QList<EmailDraftWorkItem> &)> write;
    try {
        write = m_context.store()->makeDraftWriter();
    } catch (...) {
        // The failure is decided now and reported when the cleanup writes.
        write = [failure = std::current_exception()](const QList<EmailDraftWorkItem> &) {
            std::rethrow_exception(failure);
        };
    }
    m_signOutRecovery = SignOutRecovery{m_context.activeOwnerSession(), snapshot.drafts, std::move(write)};
}

QCoro::Task<std::optional<QList<EmailDraftWorkItem>>> EmailWorkspaceDrafts::writeSignOutRecovery()
{
    return writeRecovery(Self(this));
}

// Has three outcomes: an empty list when nothing was kept, the written drafts on success, and
// `nullopt` when the write failed or this object went away during it.
QCoro::Task<std::optional<QList<EmailDraftWorkItem>>> EmailWorkspaceDrafts::writeRecovery(Self self)
{
    if (!self->m_signOutRecovery)
        co_return QList<EmailDraftWorkItem>();
    // A copy, so the queued write owns its drafts and writer and does not depend on this object
    // still existing.
    const SignOutRecovery recovery = *self->m_signOutRecovery;
    const std::function<void()> write = [recovery] { recovery.write(recovery.drafts); };
    EmailWorkspaceContext &context = self->m_context;
    QFuture<std::exception_ptr> written = context.draftCoordinator().persistenceQueue()->submit(write);
    auto writing = context.backgroundWork()->wait(written);
    const std::exception_ptr failure = co_await writing;
    if (!self)
        co_return std::nullopt;
    // The recovery is left in place on this path, so a later call can try the same drafts again.
    if (failure) {
        qCWarning(lcWorkspace, "the sign-out draft recovery could not be written; sign-in stays paused");
        self->m_context.setLastErrorMessage(unsavedEditsText);
        self->m_context.setStatusMessage(unsavedEditsText);
        co_return std::nullopt;
    }
    // Cleared only after a successful write, which lets the next sign-out keep its own drafts.
    self->m_signOutRecovery.reset();
    co_return recovery.drafts;
}

// Receives the finished copies of one staging. In the session that began it they join the draft
// and are saved as an ordinary edit; after that session has ended they can only join the drafts
// kept for the same owner.
void EmailWorkspaceDrafts::adoptStagedAttachments(const QString &draftID, const QList<EmailDraftAttachment> &staged,
                                                  quint64 generation,
                                                  const std::optional<EmailOverviewCacheSession> &owner,
                                                  const std::function<void(const QList<EmailDraftWorkItem> &)> &writer,
                                                  std::exception_ptr writerFailure)
{
    if (m_context.isCurrentSession(generation)) {
        std::optional<EmailDraftWorkItem> found = draft(draftID);
        // The draft was checked before copying began, but it may have been removed or locked
        // since.
        if (!found || EmailDraftSendEligibility::isLocked(found->status))
            return;
        found->attachments.append(staged);
        found->status = EmailDraftStatus::prepared;
        found->updatedAt = Date::now();
        if (m_context.cloudSessionIsAuthorized()) {
            const QList<EmailDraftWorkItem> drafts{*found};
            upsertDraftsInSnapshot(drafts);
            persistDrafts(drafts, m_context.cloudSessionGeneration());
        }
        return;
    }
    std::optional<SignOutRecovery> &kept = m_signOutRecovery;
    if (!kept) {
        // No recovery exists yet, although the generation has moved on. One is built from the
        // snapshot only while the same owner is active and the draft is still there.
        if (m_context.activeOwnerSession() != owner || !draft(draftID))
            return;
        SignOutRecovery recovery;
        recovery.owner = owner;
        recovery.drafts = m_context.snapshot().drafts;
        recovery.write = [writer, writerFailure](const QList<EmailDraftWorkItem> &drafts) {
            // A writer that could not be made when the staging began fails here, when the recovery
            // is written, so the error reaches the handling in `writeRecovery`.
            if (writerFailure)
                std::rethrow_exception(writerFailure);
            writer(drafts);
        };
        kept = std::move(recovery);
    }
    // The kept drafts may belong to a different owner than the files, which are then dropped.
    if (kept->owner != owner)
        return;
    for (EmailDraftWorkItem &recovered : kept->drafts) {
        if (recovered.id == draftID) {
            // Changes the kept copy in memory; it reaches the store when `writeSignOutRecovery`
            // runs.
            recovered.attachments.append(staged);
            return;
        }
    }
}

} // namespace halvic
