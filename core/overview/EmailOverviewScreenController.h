#pragma once

#include "EmailOverviewRowsModel.h"
#include "InboxWhyTarget.h"

#include "core/reading/EmailProviderThreadSource.h"
#include "platform/concurrency/Cancellation.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace QCoro {
template<typename T>
class Task;
}

namespace halvic {

class EmailProviderThreadReaderModel;
class EmailWorkspaceViewModel;
class EmailZoomableInboxViewModel;

/// The Overview screen's own state and work: the account scope it shows, the load when it is
/// shown or the scope changes, the poll of pending review archives while the window is active,
/// reloads, the sheets and the prepared-draft review. It lives as long as the screen; the
/// Overview itself lives on in the model. Every action goes to the Overview model, its review
/// model or the workspace; the screen makes no cloud request of its own.
class EmailOverviewScreenController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(halvic::EmailWorkspaceViewModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged)
    Q_PROPERTY(halvic::EmailZoomableInboxViewModel *model READ model WRITE setModel NOTIFY modelChanged)
    /// The window is active (shown, not minimised, focused): only then are pending reviews polled.
    Q_PROPERTY(bool sceneActive READ sceneActive WRITE setSceneActive NOTIFY sceneActiveChanged)
    Q_PROPERTY(QString accountScopeKey READ accountScopeKey NOTIFY accountScopeKeyChanged)
    Q_PROPERTY(halvic::EmailOverviewRowsModel *rows READ rows CONSTANT)
    /// The routing-details sheet's item (an InboxWhyTarget); undefined while the sheet is down.
    Q_PROPERTY(QVariant whyTarget READ whyTargetValue NOTIFY whyTargetChanged)
    Q_PROPERTY(QString whyTargetId READ whyTargetId NOTIFY whyTargetChanged)
    /// The provider thread shown in its sheet; empty while the sheet is down.
    Q_PROPERTY(QString sourceThreadId READ sourceThreadId NOTIFY sourceThreadChanged)
    Q_PROPERTY(QString loadingDraftID READ loadingDraftIDText NOTIFY loadingDraftIDChanged)
    Q_PROPERTY(bool hasDraftReviewError READ hasDraftReviewError NOTIFY draftReviewErrorChanged)
    Q_PROPERTY(QString draftReviewError READ draftReviewErrorText NOTIFY draftReviewErrorChanged)
    /// The pending-review poll is running (its 3-second wait or a pass): only while the window is
    /// active and the Overview's service is enabled.
    Q_PROPERTY(bool isPolling READ isPolling NOTIFY isPollingChanged)

public:
    explicit EmailOverviewScreenController(QObject *parent = nullptr);
    ~EmailOverviewScreenController() override;

    EmailWorkspaceViewModel *workspace() const { return m_workspace; }
    void setWorkspace(EmailWorkspaceViewModel *workspace);
    EmailZoomableInboxViewModel *model() const { return m_model; }
    void setModel(EmailZoomableInboxViewModel *model);
    bool sceneActive() const { return m_sceneActive; }
    void setSceneActive(bool active);
    QString accountScopeKey() const;
    EmailOverviewRowsModel *rows() const { return m_rows; }

    const std::optional<InboxWhyTarget> &whyTarget() const { return m_whyTarget; }
    QVariant whyTargetValue() const;
    QString whyTargetId() const { return m_whyTarget ? m_whyTarget->id() : QString(); }
    const std::optional<EmailProviderThreadSource> &sourceThread() const { return m_sourceThread; }
    QString sourceThreadId() const { return m_sourceThread ? m_sourceThread->id() : QString(); }
    const std::optional<QString> &loadingDraftID() const { return m_loadingDraftID; }
    QString loadingDraftIDText() const { return m_loadingDraftID.value_or(QString()); }
    bool hasDraftReviewError() const { return m_draftReviewError.has_value(); }
    QString draftReviewErrorText() const { return m_draftReviewError.value_or(QString()); }
    bool isPolling() const { return m_pollTimer.isActive() || m_pollPassRunning; }

    /// Where a result link is opened: the desktop's handler unless set.
    void setUrlOpener(std::function<bool(const QUrl &)> opener) { m_urlOpener = std::move(opener); }
    /// Tests shorten the poll's wait.
    void setPollInterval(std::chrono::milliseconds interval) { m_pollTimer.setInterval(interval); }

    // The start-up load, the reload road and one poll pass; each awaited by its caller.
    QCoro::Task<void> loadOverview(quint64 generation, CancellationToken cancel);
    QCoro::Task<void> reload();

    // Header and paging.
    Q_INVOKABLE void startReload();
    Q_INVOKABLE void startNextCheckpoint();
    Q_INVOKABLE void completeCurrentCheckpoint();
    /// `section` is "needsYou", "summaries", "handledByZovo", "routingConflicts" or "security".
    Q_INVOKABLE void loadMore(const QString &section);
    Q_INVOKABLE void loadMoreHistory();
    /// The unavailable panel's ways out.
    Q_INVOKABLE void openMail();
    Q_INVOKABLE void openSettings();

    // Card actions, by row of `rows`.
    Q_INVOKABLE void showWhy(int row);
    /// Opens the row's record's thread; a non-empty `providerMessageId` opens around that message.
    Q_INVOKABLE void openSource(int row, const QString &providerMessageId = QString());
    /// A summary's cited message: that email around that source message, no account.
    Q_INVOKABLE void openDigestSource(const QString &emailId, const QString &sourceMessageId);
    /// A review archive's source at `sourceIndex`.
    Q_INVOKABLE void openReviewSource(int row, int sourceIndex);
    Q_INVOKABLE void markDone(int row);
    Q_INVOKABLE void reopenLastResolved();
    Q_INVOKABLE void approveWork(int row);
    Q_INVOKABLE void requestWorkStop(int row);
    Q_INVOKABLE void reviewDraft(int row);
    Q_INVOKABLE void archiveDigest(int row);
    Q_INVOKABLE void refreshReview(int row);
    Q_INVOKABLE void requestUndo(int row);
    /// Opens a work result link the card listed; any other text is refused.
    Q_INVOKABLE bool openResultLink(int row, const QString &url);

    /// The prepared-draft review of the work event (steps of the draft review, awaited).
    QCoro::Task<void> reviewPreparedDraft(InboxWorkEventRecord event);

    // Sheets and the alert.
    void setWhyTarget(const std::optional<InboxWhyTarget> &target);
    void setSourceThread(const std::optional<EmailProviderThreadSource> &source);
    Q_INVOKABLE void dismissWhy() { setWhyTarget(std::nullopt); }
    Q_INVOKABLE void dismissSourceThread() { setSourceThread(std::nullopt); }
    Q_INVOKABLE void dismissDraftReviewError() { setDraftReviewError(std::nullopt); }
    /// The reader of the provider-thread sheet, owned by `parent`; null while no thread is up.
    Q_INVOKABLE halvic::EmailProviderThreadReaderModel *makeSourceThreadReader(QObject *parent) const;

Q_SIGNALS:
    void workspaceChanged();
    void modelChanged();
    void sceneActiveChanged();
    void accountScopeKeyChanged();
    void whyTargetChanged();
    void sourceThreadChanged();
    void loadingDraftIDChanged();
    void draftReviewErrorChanged();
    void isPollingChanged();

private:
    void observeWorkspace();
    void scopeMayHaveChanged();
    void restartStartupTask();
    void restartPoll();
    void pollOnce();
    void setLoadingDraftID(const std::optional<QString> &id);
    void setDraftReviewError(const std::optional<QString> &text);
    void openEmail(const QString &emailId, const std::optional<QString> &accountId,
                   const std::optional<QString> &providerMessageId);

    QPointer<EmailWorkspaceViewModel> m_workspace;
    QPointer<EmailZoomableInboxViewModel> m_model;
    EmailOverviewRowsModel *const m_rows;
    bool m_sceneActive = false;
    QString m_startedScopeKey;
    bool m_hasStarted = false;
    QList<QMetaObject::Connection> m_workspaceConnections;
    QMetaObject::Connection m_capabilityConnection;

    GenerationGuard m_startup;
    TaskHandle m_startupTask;
    GenerationGuard m_poll;
    TaskHandle m_pollTask;
    QTimer m_pollTimer;
    bool m_pollPassRunning = false;

    std::function<bool(const QUrl &)> m_urlOpener;
    std::optional<InboxWhyTarget> m_whyTarget;
    std::optional<EmailProviderThreadSource> m_sourceThread;
    std::optional<QString> m_loadingDraftID;
    std::optional<QString> m_draftReviewError;
};

} // namespace halvic
