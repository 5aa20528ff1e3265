#pragma once

#include "core/drafts/EmailDraftExportHost.h"

#include <QtCore/QPointer>

namespace halvic {

class EmailWorkspaceViewModel;

/// The workspace model as the draft recovery section of the settings sees it.
class EmailWorkspaceDraftExportHost : public EmailDraftExportHost
{
    Q_OBJECT

public:
    explicit EmailWorkspaceDraftExportHost(EmailWorkspaceViewModel *model, QObject *parent = nullptr);

    QUuid draftExportRevision() const override;
    QCoro::Task<EmailDraftExportDocument> prepareDraftExport(bool includesAttachments) override;
    /// `path` is a local file path or a file URL, as the open panel gives it.
    QCoro::Task<Restore> restoreDraftBackup(QString path) override;

private:
    QPointer<EmailWorkspaceViewModel> m_model;
};

} // namespace halvic
