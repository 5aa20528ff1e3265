/*
 * Copies attachment files into the content store on a thread pool and hands them to the drafts
 * object, and turns the drafts into a backup document or brings one back. Export and restore first
 * settle the drafts: editors flushed, open drafts saved, no attachment copy pending, the last
 * scheduled write finished. The long steps are coroutines, so session generation and owner are
 * read before a wait and compared after it, and the `QPointer` named `Self` is tested before the
 * object is used again.
 */
#include "EmailWorkspaceDraftFiles.h"

#include "EmailWorkspaceActor.h"
#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceDrafts.h"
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
const QString accountChangedText = u"The Halvic account changed. Restored work stays with its original account."_s;

} // namespace

EmailWorkspaceDraftFiles::EmailWorkspaceDraftFiles(EmailWorkspaceContext &context, EmailWorkspaceDrafts &drafts)
    : m_context(context)
    , m_drafts(drafts)
{
}

EmailWorkspaceDraftFiles::~EmailWorkspaceDraftFiles() = default;

void EmailWorkspaceDraftFiles::renewDraftExportRevision()
{
    // A new random UUID differs from the value a caller noted earlier, so comparing for equality
    // is enough to spot a change.
    m_draftExportRevision = QUuid::createUuid();
    Q_EMIT draftExportRevisionChanged();
}

// --- Attachment staging. ---

void EmailWorkspaceDraftFiles::attachFiles(const QString &draftID, const QList<QUrl> &urls)
{
    // An unknown draft or a session without authorisation ends the call silently, with no message
    // and no signal.
    if (!m_drafts.draft(draftID) || !m_context.cloudSessionIsAuthorized())
        return;
    const quint64 generation = m_context.cloudSessionGeneration();
    const QUuid stagingID = QUuid::createUuid();
    const std::optional<EmailOverviewCacheSession> owner = m_context.activeOwnerSession();
    // The recovery writer is the one of this moment's owner: staged files of a session that
    // ends meanwhile can only reach that owner's recovered drafts.
    DraftWriter writer;
    std::exception_ptr writerFailure;
    try {
        writer = m_context.store()->makeDraftWriter();
    } catch (...) {
        // Kept rather than thrown: the writer is needed just when the session ends before the
        // copies do, so a failure here must not stop an ordinary attach.
        writerFailure = std::current_exception();
    }
    AttachmentStager stage;
    std::exception_ptr stageFailure;
    try {
        // Store and encryption are taken once, now, and shared by the stager. The files of one
        // call are copied with the same encryption object, and both objects stay alive for a copy
        // that outlasts this one.
        std::shared_ptr<EmailContentStore> contentStore = m_context.contentStore();
        std::shared_ptr<EmailLocalEncryption> encryption = contentStore->stagingEncryption();
        stage = [contentStore, encryption](const QUrl &url) { return contentStore->stageAttachment(url, encryption); };
    } catch (...) {
        // Carried into the coroutine, which reports it at the first file in the same way as a
        // failed copy.
        stageFailure = std::current_exception();
    }
    const Self self(this);
    std::shared_ptr<WorkspaceTask<>> task =
        WorkspaceTask<>::start([self, draftID, urls, generation, owner, writer, writerFailure, stage, stageFailure,
                                stagingID](CancellationToken) -> QCoro::Task<> {
            // The inner lambda captures nothing and takes its values as parameters, which a
            // coroutine copies into its own frame. Captures would live in the closure, which may
            // be gone when the coroutine resumes.
            return [](Self files, QString id, QList<QUrl> urls, quint64 g, std::optional<EmailOverviewCacheSession> o,
                      DraftWriter w, std::exception_ptr wf, AttachmentStager st, std::exception_ptr sf,
                      QUuid staging) -> QCoro::Task<> {
                co_await runAttachmentStaging(files, id, urls, g, o, w, wf, st, sf);
                if (files && files->m_pendingAttachmentStaging.remove(staging) > 0)
                    Q_EMIT files->stagingChanged();
            }(self, draftID, urls, generation, owner, writer, writerFailure, stage, stageFailure, stagingID);
        });
    // A task already finished here has passed its own removal step. Inserting it would leave an
    // entry that nothing takes out, and `settleDraftsForExport` would throw from then on.
    if (!task->isFinished()) {
        m_pendingAttachmentStaging.insert(stagingID, task);
        Q_EMIT stagingChanged();
    }
}

QCoro::Task<> EmailWorkspaceDraftFiles::runAttachmentStaging(Self self, QString draftID, QList<QUrl> urls,
                                                             quint64 generation,
                                                             std::optional<EmailOverviewCacheSession> owner,
                                                             DraftWriter writer, std::exception_ptr writerFailure,
                                                             AttachmentStager stage, std::exception_ptr stageFailure)
{
    if (!self)
        co_return;
    // A failure that arrives after its session ended is dropped, so the next session sees no
    // message about files of the one before.
    const auto reportFailure = [&self, generation](std::exception_ptr error) {
        if (!self || !self->m_context.isCurrentSession(generation))
            return;
        self->m_context.setLastErrorMessage(emailDisplayMessage(error));
        self->m_context.report(attachFailedText);
    };
    // Files are awaited one at a time, so this list keeps the order of `urls`: for a.pdf and b.png
    // the draft gains a.pdf first.
    QList<EmailDraftAttachment> staged;
    for (const QUrl &url : std::as_const(urls)) {
        if (stageFailure) {
            reportFailure(stageFailure);
            co_return;
        }
        try {
            std::function<EmailDraftAttachment()> copy = [stage, url] { return stage(url); };
            staged.append(co_await runOnPool(QThreadPool::globalInstance(), copy));
        } catch (...) {
            // Files copied before this one are left unattached: a staging attaches all or nothing.
            reportFailure(std::current_exception());
            co_return;
        }
    }
    if (self)
        self->m_drafts.adoptStagedAttachments(draftID, staged, generation, owner, writer, writerFailure);
}

// --- Draft export and restore. ---

QCoro::Task<EmailOverviewCacheSession> EmailWorkspaceDraftFiles::settleDraftsForExport(bool isExport)
{
    const QString &signInText = isExport ? exportSignInText : restoreSignInText;
    if (!m_context.cloudSessionIsAuthorized())
        throw StorageError(signInText);
    const quint64 generation = m_context.cloudSessionGeneration();
    const std::optional<EmailOverviewCacheSession> session = m_context.activeOwnerSession();
    if (!session)
        throw StorageError(signInText);
    // Flushing and saving can schedule further writes, so both come before the wait below, which
    // covers the newest write at the time it begins.
    m_drafts.flushEditors();
    m_drafts.saveOpenDrafts();
    // A file still being copied is not yet in its draft, so the call fails at once instead of
    // producing a backup without it.
    if (!m_pendingAttachmentStaging.isEmpty())
        throw StorageError(EmailDraftExport::unsettledDraftsText);
    const Self self(this);
    co_await m_drafts.waitForPersistenceTail();
    // During the wait the user may have signed out, changed owner or added a file; any of these
    // makes the settled state untrue.
    if (!self || !self->m_context.isCurrentSession(generation) || self->m_context.activeOwnerSession() != session
        || !self->m_pendingAttachmentStaging.isEmpty())
        throw StorageError(EmailDraftExport::unsettledDraftsText);
    co_return *session;
}

QCoro::Task<EmailDraftExportDocument> EmailWorkspaceDraftFiles::prepareDraftExport(bool includesAttachments)
{
    // Store and export generation are read before the first wait, so the document's owner check
    // measures against the moment the export was requested.
    const std::shared_ptr<EmailProjectionStore> store = m_context.store();
    const QUuid exportGeneration = store->draftExportGeneration();
    const quint64 generation = m_context.cloudSessionGeneration();
    const Self self(this);
    const EmailOverviewCacheSession session = co_await settleDraftsForExport(true);
    if (!self)
        throw StorageError(EmailDraftExport::unsettledDraftsText);
    // A copy, since the live snapshot can change while the actor works. It is compared with the
    // snapshot afterwards: an edit made meanwhile makes the export throw rather than return a file
    // that lacks it.
    const QList<EmailDraftWorkItem> copy = m_context.snapshot().drafts;
    EmailWorkspaceActor *actor = m_context.workspaceActor();
    const EmailSQLiteStore::DraftFile file = co_await actor->exportDrafts(copy, session, includesAttachments);
    if (!self || !self->m_context.isCurrentSession(generation) || self->m_context.activeOwnerSession() != session
        || self->m_context.snapshot().drafts != copy || !self->m_pendingAttachmentStaging.isEmpty())
        throw StorageError(EmailDraftExport::unsettledDraftsText);
    EmailDraftExportDocument document;
    document.data = file.data;
    document.draftCount = file.draftCount;
    // Holds the store by shared pointer and nothing of this object, so the check can still be
    // asked after the workspace is gone.
    document.validatesOwner = [store, exportGeneration, session] {
        return store->isCurrentDraftExport(exportGeneration, session);
    };
    co_return document;
}

QCoro::Task<EmailWorkspaceDraftFiles::DraftRestoreResult> EmailWorkspaceDraftFiles::restoreDraftBackup(QUrl url)
{
    const quint64 generation = m_context.cloudSessionGeneration();
    const Self self(this);
    const EmailOverviewCacheSession session = co_await settleDraftsForExport(false);
    if (!self)
        throw StorageError(accountChangedText);
    EmailWorkspaceActor *actor = m_context.workspaceActor();
    const EmailSQLiteStore::DraftRestore restore = co_await actor->restoreDraftBackup(url, session);
    // The restore has already run for the original session here. Throwing keeps its drafts off
    // another session's screen but does not undo it.
    if (!self || !self->m_context.isCurrentSession(generation) || self->m_context.activeOwnerSession() != session)
        throw StorageError(accountChangedText);
    // A draft already in the snapshot keeps its current content. If A and B were restored and A is
    // in the snapshot, `added` holds B alone, while the result still lists both.
    QList<EmailDraftWorkItem> added;
    for (const EmailDraftWorkItem &restored : restore.restored) {
        if (!self->m_drafts.draft(restored.id))
            added.append(restored);
    }
    // The restore stored them already: they are shown, not written again.
    self->m_drafts.upsertDraftsInSnapshot(added);
    co_return DraftRestoreResult{restore.restored, restore.skipped};
}

} // namespace halvic
