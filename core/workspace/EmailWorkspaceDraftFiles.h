#pragma once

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
class EmailWorkspaceViewModel;

/// The files of the mail window's drafts: attachments copied into the content store in the
/// background and appended to their draft, and the export and restore of the drafts as a backup
/// file. Made and owned by the workspace model, whose session, drafts and stores it reads and
/// changes through the model's public functions. GUI thread only.
class EmailWorkspaceDraftFiles : public QObject
{
    Q_OBJECT

public:
    /// What a backup restore gave back: every restored draft and how many stored drafts it kept.
    struct DraftRestoreResult
    {
        QList<EmailDraftWorkItem> restored;
        qint64 preservedCount = 0;
    };

    EmailWorkspaceDraftFiles(EmailWorkspaceContext &context, EmailWorkspaceViewModel &model);
    ~EmailWorkspaceDraftFiles() override;

    /// Copies the files into the content store in the background and appends them to the draft.
    void attachFiles(const QString &draftID, const QList<QUrl> &urls);
    bool hasPendingAttachmentStaging() const { return !m_pendingAttachmentStaging.isEmpty(); }

    QCoro::Task<EmailDraftExportDocument> prepareDraftExport(bool includesAttachments);
    QCoro::Task<DraftRestoreResult> restoreDraftBackup(QUrl url);
    /// Asked before an export or restore so that open compose windows hand over their edits.
    void setOpenDraftsSaver(std::function<void()> saver) { m_openDraftsSaver = std::move(saver); }
    /// Asks the open compose windows to hand over their edits; nothing without a saver.
    void saveOpenDrafts() const;

private:
    using Self = QPointer<EmailWorkspaceDraftFiles>;
    using AttachmentStager = std::function<EmailDraftAttachment(const QUrl &)>;
    using DraftWriter = std::function<void(const QList<EmailDraftWorkItem> &)>;

    /// Copies the files one after the other off the GUI thread, then hands them all to the model.
    static QCoro::Task<> runAttachmentStaging(Self self, QString draftID, QList<QUrl> urls, quint64 generation,
                                              std::optional<EmailOverviewCacheSession> owner, DraftWriter writer,
                                              std::exception_ptr writerFailure, AttachmentStager stage,
                                              std::exception_ptr stageFailure);
    /// Export and restore share the settling before their store work.
    QCoro::Task<EmailOverviewCacheSession> settleDraftsForExport(bool isExport);

    EmailWorkspaceContext &m_context;
    EmailWorkspaceViewModel &m_model;
    QHash<QUuid, std::shared_ptr<WorkspaceTask<>>> m_pendingAttachmentStaging;
    std::function<void()> m_openDraftsSaver;
};

} // namespace halvic
