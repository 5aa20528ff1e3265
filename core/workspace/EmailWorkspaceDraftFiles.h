#pragma once

#include "EmailDraftRestoreResult.h"
#include "WorkspaceTask.h"
#include "core/model/EmailDraftWorkItem.h"
#include "core/store/EmailDraftExport.h"
#include "core/store/EmailOverviewCacheSession.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace halvic {

class EmailWorkspaceContext;
class EmailWorkspaceDrafts;

/// The files of the mail window's drafts: attachments copied into the content store in the
/// background and appended to their draft, and the export and restore of the drafts as a backup
/// file with the revision that tells an export or restore begun earlier that the session or the
/// storage owner changed since. Made and owned by the workspace model; it reads the session and
/// the stores through the context and changes the drafts through their room.
///
/// Observation: `stagingChanged` when a staging starts or ends, `draftExportRevisionChanged` on
/// each renewal. GUI thread only.
class EmailWorkspaceDraftFiles : public QObject
{
    Q_OBJECT

public:
    using DraftRestoreResult = EmailDraftRestoreResult;

    EmailWorkspaceDraftFiles(EmailWorkspaceContext &context, EmailWorkspaceDrafts &drafts);
    ~EmailWorkspaceDraftFiles() override;

    /// Copies the files into the content store in the background and appends them to the draft.
    void attachFiles(const QString &draftID, const QList<QUrl> &urls);
    bool hasPendingAttachmentStaging() const { return !m_pendingAttachmentStaging.isEmpty(); }

    QCoro::Task<EmailDraftExportDocument> prepareDraftExport(bool includesAttachments);
    QCoro::Task<DraftRestoreResult> restoreDraftBackup(QUrl url);
    const QUuid &draftExportRevision() const { return m_draftExportRevision; }
    /// The authorisation or the storage owner changed: an export or restore begun before is stale.
    void renewDraftExportRevision();

Q_SIGNALS:
    void stagingChanged();
    void draftExportRevisionChanged();

private:
    using Self = QPointer<EmailWorkspaceDraftFiles>;
    using AttachmentStager = std::function<EmailDraftAttachment(const QUrl &)>;
    using DraftWriter = std::function<void(const QList<EmailDraftWorkItem> &)>;

    /// Copies the files one after the other off the GUI thread, then hands them all to the drafts.
    static QCoro::Task<> runAttachmentStaging(Self self, QString draftID, QList<QUrl> urls, quint64 generation,
                                              std::optional<EmailOverviewCacheSession> owner, DraftWriter writer,
                                              std::exception_ptr writerFailure, AttachmentStager stage,
                                              std::exception_ptr stageFailure);
    /// Export and restore share the settling before their store work.
    QCoro::Task<EmailOverviewCacheSession> settleDraftsForExport(bool isExport);

    EmailWorkspaceContext &m_context;
    EmailWorkspaceDrafts &m_drafts;
    QHash<QUuid, std::shared_ptr<WorkspaceTask<>>> m_pendingAttachmentStaging;
    QUuid m_draftExportRevision = QUuid::createUuid();
};

} // namespace halvic
