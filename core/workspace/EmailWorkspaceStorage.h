#pragma once

#include "WorkspaceTask.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailStorageUsage.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "core/store/EmailLocalStorageReport.h"
#include "core/store/EmailOverviewCacheSession.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <memory>
#include <optional>

namespace halvic {

class EmailContentStore;
class EmailProjectionStore;
class EmailWorkspaceContext;

/// The local storage of the mail window: the storage figures and the local storage report,
/// measured in the background one reload at a time, and the prune of old cached files and mail.
/// Made and owned by the workspace model; it keeps both figures, reads the stores, the snapshot and
/// the connections of the workspace's context, and a result of an earlier owner or session never
/// reaches the screen. GUI thread only.
///
/// Observation: each figure notifies on its own signal; assigning an equal value is silent.
class EmailWorkspaceStorage : public QObject
{
    Q_OBJECT

public:
    static inline const QString pruneFailedText = QStringLiteral("Storage prune failed.");

    explicit EmailWorkspaceStorage(EmailWorkspaceContext &context);
    ~EmailWorkspaceStorage() override;

    const EmailStorageUsage &storageUsage() const { return m_storageUsage; }
    void setStorageUsage(const EmailStorageUsage &usage);
    const EmailLocalStorageReport &localStorageReport() const { return m_localStorageReport; }
    void setLocalStorageReport(const EmailLocalStorageReport &report);

    /// The report from the figures at hand.
    EmailLocalStorageReport buildReport() const;
    /// Rebuilds the report from the figures at hand and shows the store's last write failure.
    void refreshStatus();
    /// Measures the stores in the background and replaces both figures; one reload at a time.
    void scheduleUsageReload();
    const std::shared_ptr<WorkspaceTask<>> &usageReloadTask() const { return m_usageReloadTask; }
    /// Cancels the reload of the ending session and gives it, for the sign-out cleanup to wait for.
    QList<std::shared_ptr<WorkspaceTaskBase>> takeUsageReloadForSignOut();
    /// Removes cached files older than `olderThanMonths` (1 to 60) except attachments unsent
    /// drafts need, then old mail from the snapshot; the outcome shows on the status line.
    std::shared_ptr<WorkspaceTask<>> prune(int olderThanMonths);

Q_SIGNALS:
    void storageUsageChanged();
    void localStorageReportChanged();

private:
    using Self = QPointer<EmailWorkspaceStorage>;

    static QCoro::Task<> reloadUsage(Self self, EmailWorkspaceSnapshot snapshot, QList<EmailBackendAccount> connections,
                                     std::shared_ptr<EmailProjectionStore> store,
                                     std::shared_ptr<EmailContentStore> contentStore,
                                     std::optional<EmailOverviewCacheSession> owner, CancellationToken token);
    static QCoro::Task<> runPrune(Self self, Date cutoff, int months);

    EmailWorkspaceContext &m_context;
    EmailStorageUsage m_storageUsage;
    EmailLocalStorageReport m_localStorageReport;
    std::shared_ptr<WorkspaceTask<>> m_usageReloadTask;
};

} // namespace halvic
