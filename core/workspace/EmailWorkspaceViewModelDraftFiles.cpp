/*
 * Stages attachment files onto a draft and moves local drafts out to, or back from, a backup, in
 * coroutines that may outlive the session they began in. Each flow notes the session generation
 * before it first suspends and, after waiting, compares it again through a weak pointer to the
 * model. Staged files go to the live draft or, once that session has ended, to the sign-out
 * recovery of the same owner. Export and restore both pass through settleDraftsForExport first,
 * which throws while any attachment staging is still pending.
 */
#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceActor.h"
#include "WorkspaceLogging.h"
#include "concurrency/PoolTask.h"
#include "core/commands/EmailDraftSendEligibility.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailStorageHelpers.h"

#include <QtCore/QThreadPool>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString attachFailedText = u"Could not attach one or more files."_s;
const QString exportSignInText = u"Sign in to the Halvic account that owns these local drafts before exporting."_s;
const QString restoreSignInText = u"Sign in to the Halvic account that owns the backup before restoring."_s;
const QString unsettledText = u"Some draft edits are not saved yet or changed during export. No file was created. "
                              u"Wait for attachments and draft saving to finish, then try again."_s;
const QString accountChangedText = u"The Halvic account changed. Restored work stays with its original account."_s;

} // namespace

// --- Attachment staging. ---

void EmailWorkspaceViewModel::attachFiles(const QString &draftID, const QList<QUrl> &urls)
{
    // Checked once at the start. The draft may be removed or locked while files are copied, so
    // adoptStagedAttachments looks it up again.
    if (!draft(draftID) || !m_cloudSessionIsAuthorized)
        return;
    const quint64 generation = m_cloudSessionGeneration;
    // Keys this run in m_pendingAttachmentStaging. The draft ID would not do, as one draft can
    // have several stagings under way at once.
    const QUuid stagingID = QUuid::createUuid();
    const std::optional<EmailOverviewCacheSession> owner = activeOwnerSession();
    // The recovery writer is the one of this moment's owner: staged files of a session that
    // ends meanwhile can only reach that owner's recovered drafts.
    std::function<void(const QList<EmailDraftWorkItem> &)> writer;
    // Failing to make the writer does not stop the staging: the live session never uses it, and
    // the error is rethrown only if a recovery made here is written.
    std::exception_ptr writerFailure;
    try {
        writer = m_store->makeDraftWriter();
    } catch (...) {
        writerFailure = std::current_exception();
    }
    AttachmentStager stage;
    std::exception_ptr stageFailure;
    try {
        // Fetched once, now, and captured by the stager, so each file of this staging is copied
        // with the same encryption object.
        std::shared_ptr<EmailLocalEncryption> encryption = m_contentStore->stagingEncryption();
        std::shared_ptr<EmailContentStore> contentStore = m_contentStore;
        stage = [contentStore, encryption](const QUrl &url) { return contentStore->stageAttachment(url, encryption); };
    } catch (...) {
        // Kept rather than reported here, so that runAttachmentStaging reports it the same way as
        // a failed copy.
        stageFailure = std::current_exception();
    }
    const QPointer<EmailWorkspaceViewModel> self(this);
    std::shared_ptr<WorkspaceTask<>> task = WorkspaceTask<>::start([self, draftID, urls, generation, owner, writer,
                                                                    writerFailure, stage, stageFailure,
                                                                    stagingID](CancellationToken) -> QCoro::Task<> {
        // The inner coroutine captures nothing and takes its state as parameters: parameters are
        // copied into the coroutine frame, while captures would live in a closure that may be gone
        // after a suspension.
        return [](QPointer<EmailWorkspaceViewModel> model, QString id, QList<QUrl> files, quint64 g,
                  std::optional<EmailOverviewCacheSession> o, std::function<void(const QList<EmailDraftWorkItem> &)> w,
                  std::exception_ptr wf, AttachmentStager st, std::exception_ptr sf, QUuid staging) -> QCoro::Task<> {
            co_await runAttachmentStaging(model, id, files, g, o, w, wf, st, sf);
            // If the work ends before start returns, the ID is not in the map yet, so remove gives
            // 0 and no signal is sent.
            if (model && model->m_pendingAttachmentStaging.remove(staging) > 0)
                Q_EMIT model->composeActivityChanged();
        }(self, draftID, urls, generation, owner, writer, writerFailure, stage, stageFailure, stagingID);
    });
    // A task that has already finished must not be inserted: its own removal has run, so the entry
    // would stay and block every later export and restore.
    if (!task->isFinished()) {
        m_pendingAttachmentStaging.insert(stagingID, task);
        Q_EMIT composeActivityChanged();
    }
}

// Copies the files one after another and hands them over together, in the order of the URLs. Of
// three files where the second fails, the first is copied, the third is never tried and the draft
// stays unchanged.
QCoro::Task<> EmailWorkspaceViewModel::runAttachmentStaging(
    QPointer<EmailWorkspaceViewModel> self, QString draftID, QList<QUrl> urls, quint64 generation,
    std::optional<EmailOverviewCacheSession> owner, std::function<void(const QList<EmailDraftWorkItem> &)> writer,
    std::exception_ptr writerFailure, AttachmentStager stage, std::exception_ptr stageFailure)
{
    if (!self)
        co_return;
    // An error from an ended session is dropped, so it does not appear under the account that is
    // signed in by then.
    const auto reportFailure = [&self, generation](std::exception_ptr error) {
        if (!self || !self->isCurrentSession(generation))
            return;
        self->setLastErrorMessage(emailDisplayMessage(error));
        self->report(attachFailedText);
    };
    QList<EmailDraftAttachment> staged;
    for (const QUrl &url : std::as_const(urls)) {
        if (stageFailure) {
            reportFailure(stageFailure);
            co_return;
        }
        try {
            // The closure owns copies of the stager and the URL, so the pool thread needs neither
            // the model nor this frame.
            std::function<EmailDraftAttachment()> copy = [stage, url] { return stage(url); };
            staged.append(co_await runOnPool(QThreadPool::globalInstance(), copy));
        } catch (...) {
            // Files copied before this one are left unattached: a staging attaches all or nothing.
            reportFailure(std::current_exception());
            co_return;
        }
    }
    if (self)
        self->adoptStagedAttachments(draftID, staged, generation, owner, writer, writerFailure);
}

void EmailWorkspaceViewModel::adoptStagedAttachments(
    const QString &draftID, const QList<EmailDraftAttachment> &staged, quint64 generation,
    const std::optional<EmailOverviewCacheSession> &owner,
    const std::function<void(const QList<EmailDraftWorkItem> &)> &writer, std::exception_ptr writerFailure)
{
    // While the session is still current, the files join the live draft, provided it still exists
    // and is not locked.
    if (isCurrentSession(generation)) {
        std::optional<EmailDraftWorkItem> found = draft(draftID);
        if (!found || EmailDraftSendEligibility::isLocked(found->status))
            return;
        found->attachments.append(staged);
        // Added files change what would be sent, so an unlocked draft goes back to prepared
        // whatever its status was.
        found->status = EmailDraftStatus::prepared;
        found->updatedAt = Date::now();
        if (m_cloudSessionIsAuthorized) {
            const QList<EmailDraftWorkItem> drafts{*found};
            upsertDraftsInSnapshot(drafts);
            persistDrafts(drafts, m_cloudSessionGeneration);
        }
        return;
    }
    // A reference into the session object: a recovery stored here is found by later stagings,
    // which add their files to the same record.
    std::optional<SignOutDraftRecovery> &kept = m_session->signOutDraftRecovery();
    if (!kept) {
        // The snapshot may be recorded as this owner's recovery only while that owner is still the
        // active one and the draft is still in it. Otherwise another account's drafts could be
        // filed under the wrong owner.
        if (activeOwnerSession() != owner || !draft(draftID))
            return;
        SignOutDraftRecovery recovery;
        recovery.owner = owner;
        recovery.drafts = m_snapshot.drafts;
        recovery.write = [writer, writerFailure](const QList<EmailDraftWorkItem> &drafts) {
            // After a failure the writer is an empty function, so the stored error has to be
            // thrown before it is reached.
            if (writerFailure)
                std::rethrow_exception(writerFailure);
            writer(drafts);
        };
        kept = std::move(recovery);
    }
    // A recovery that already exists may belong to another owner, whose drafts must not receive
    // these files.
    if (kept->owner != owner)
        return;
    for (EmailDraftWorkItem &recovered : kept->drafts) {
        if (recovered.id == draftID) {
            recovered.attachments.append(staged);
            return;
        }
    }
}

// --- Draft export and restore. ---

QCoro::Task<EmailOverviewCacheSession> EmailWorkspaceViewModel::settleDraftsForExport(bool isExport)
{
    // The flag only chooses the sign-in message; the steps and the unsettled message are the same
    // for export and restore.
    const QString &signInText = isExport ? exportSignInText : restoreSignInText;
    if (!m_cloudSessionIsAuthorized)
        throw StorageError(signInText);
    const quint64 generation = m_cloudSessionGeneration;
    const std::optional<EmailOverviewCacheSession> session = activeOwnerSession();
    if (!session)
        throw StorageError(signInText);
    // Editors and the saver run before the wait below, since edits handed over after it would not
    // be waited for.
    flushDraftEditors();
    if (m_openDraftsSaver)
        m_openDraftsSaver();
    if (!m_pendingAttachmentStaging.isEmpty())
        throw StorageError(unsettledText);
    const QPointer<EmailWorkspaceViewModel> self(this);
    co_await waitForDraftPersistenceTail();
    // A sign-out, an account change or a new staging can happen during the wait, so all of them
    // are checked again before the session is returned.
    if (!self || !self->isCurrentSession(generation) || self->activeOwnerSession() != session
        || !self->m_pendingAttachmentStaging.isEmpty())
        throw StorageError(unsettledText);
    co_return *session;
}

QCoro::Task<EmailDraftExportDocument> EmailWorkspaceViewModel::prepareDraftExport(bool includesAttachments)
{
    // Taken before the first suspension, so that validatesOwner later compares against the state
    // at the moment the export was asked for.
    const QUuid exportGeneration = m_store->draftExportGeneration();
    const quint64 generation = m_cloudSessionGeneration;
    const QPointer<EmailWorkspaceViewModel> self(this);
    const EmailOverviewCacheSession session = co_await settleDraftsForExport(true);
    if (!self)
        throw StorageError(unsettledText);
    // This copy is both what the actor exports and what the snapshot is compared with afterwards.
    // If a draft is edited while the actor works, the two differ and the export throws instead of
    // returning outdated data.
    const QList<EmailDraftWorkItem> copy = m_snapshot.drafts;
    EmailWorkspaceActor *actor = m_workspaceActor.get();
    const EmailSQLiteStore::DraftFile file = co_await actor->exportDrafts(copy, session, includesAttachments);
    if (!self || !self->isCurrentSession(generation) || self->activeOwnerSession() != session
        || self->m_snapshot.drafts != copy || !self->m_pendingAttachmentStaging.isEmpty())
        throw StorageError(unsettledText);
    EmailDraftExportDocument document;
    document.data = file.data;
    document.draftCount = file.draftCount;
    const std::shared_ptr<EmailProjectionStore> store = m_store;
    // Lets the holder of the document ask later whether the export still belongs to the current
    // owner. It captures the store and not the model, so it works after the model is gone.
    document.validatesOwner = [store, exportGeneration, session] {
        return store->isCurrentDraftExport(exportGeneration, session);
    };
    co_return document;
}

QCoro::Task<EmailWorkspaceViewModel::DraftRestoreResult> EmailWorkspaceViewModel::restoreDraftBackup(QUrl url)
{
    const quint64 generation = m_cloudSessionGeneration;
    const QPointer<EmailWorkspaceViewModel> self(this);
    const EmailOverviewCacheSession session = co_await settleDraftsForExport(false);
    if (!self)
        throw StorageError(accountChangedText);
    EmailWorkspaceActor *actor = m_workspaceActor.get();
    const EmailSQLiteStore::DraftRestore restore = co_await actor->restoreDraftBackup(url, session);
    // The actor has stored the drafts under the original session by now. Throwing here only keeps
    // them out of another account's snapshot.
    if (!self || !self->isCurrentSession(generation) || self->activeOwnerSession() != session)
        throw StorageError(accountChangedText);
    QList<EmailDraftWorkItem> added;
    // Drafts already in the snapshot keep their shown version. If A and B were restored and A is
    // present, only B is added, yet the result still lists both.
    for (const EmailDraftWorkItem &restored : restore.restored) {
        if (!self->draft(restored.id))
            added.append(restored);
    }
    // The restore stored them already: they are shown, not written again.
    self->upsertDraftsInSnapshot(added);
    co_return DraftRestoreResult{restore.restored, restore.skipped};
}

} // namespace halvic
