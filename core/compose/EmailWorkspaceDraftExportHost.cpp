/*
 * Gives the draft export and restore interface access to the workspace model. It forwards the
 * revision and its change signal, and runs export and restore as coroutines that throw
 * CancellationError if the model is already gone.
 */
#include "EmailWorkspaceDraftExportHost.h"

#include "concurrency/Cancellation.h"
#include "core/workspace/EmailWorkspaceViewModel.h"

#include <qcoro/qcorotask.h>

namespace halvic {

EmailWorkspaceDraftExportHost::EmailWorkspaceDraftExportHost(EmailWorkspaceViewModel *model, QObject *parent)
    : EmailDraftExportHost(parent)
    , m_model(model)
{
    // The revision is renewed whenever the session's authorisation or the storage owner changes.
    connect(model, &EmailWorkspaceViewModel::draftExportRevisionChanged, this,
            &EmailDraftExportHost::draftExportRevisionChanged);
}

// A null id stands for a model that no longer exists.
QUuid EmailWorkspaceDraftExportHost::draftExportRevision() const
{
    return m_model ? m_model->draftExportRevision() : QUuid();
}

QCoro::Task<EmailDraftExportDocument> EmailWorkspaceDraftExportHost::prepareDraftExport(bool includesAttachments)
{
    QPointer<EmailWorkspaceViewModel> model = m_model;
    if (!model)
        throw CancellationError();
    co_return co_await model->prepareDraftExport(includesAttachments);
}

QCoro::Task<EmailDraftExportHost::Restore> EmailWorkspaceDraftExportHost::restoreDraftBackup(QString path)
{
    QPointer<EmailWorkspaceViewModel> model = m_model;
    if (!model)
        throw CancellationError();
    const QUrl given(path);
    const QUrl url = given.isLocalFile() ? given : QUrl::fromLocalFile(path);
    const EmailWorkspaceViewModel::DraftRestoreResult result = co_await model->restoreDraftBackup(url);
    // Only the number of restored drafts is handed on, not the drafts themselves.
    co_return Restore{static_cast<qint64>(result.restored.size()), result.preservedCount};
}

} // namespace halvic
