#pragma once

#include "WorkspaceTask.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "core/drafts/EmailDraftDiscardReview.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailDraftWorkItem.h"

#include <QtCore/QHash>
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
class EmailWorkspaceDraftFiles;
class EmailWorkspaceDrafts;

/// The sends of the mail window's drafts: the one send task of each draft with its steps, the
/// status checks and new attempts of a send, and the discard of a draft kept at the provider.
/// Made and owned by the workspace model; it reads the session and the journal through the
/// context and the drafts and their stagings through their rooms, and the model gives it the
/// status refresh of a journal entry and the readying of the pull after an accepted send. A step
/// that resumes after the session changed ends the send without writing anything.
///
/// Observation: `sendsChanged` when a draft's send task starts or ends. GUI thread only.
class EmailWorkspaceSending : public QObject
{
    Q_OBJECT

public:
    /// The steps of a send that a crash may come between, in the order they are reached.
    enum class SendStep {
        tokenPinned,
        journalReloaded,
        sendEntryLoaded,
        attachmentsUploaded,
        persistenceSettled,
        sendingStored,
        sendJournalled,
        requestAnswered,
        acceptanceRecorded,
        outcomeSaved,
    };
    static constexpr int statusPollLimit = 10;
    static constexpr int statusPollIntervalMs = 3000;

    /// Refreshes a journal entry's status from the cloud (`reconcilingSend` for a send's own check).
    using StatusRefresh = std::function<QCoro::Task<>(QString id, bool reconcilingSend)>;

    EmailWorkspaceSending(EmailWorkspaceContext &context, EmailWorkspaceDrafts &drafts,
                          const EmailWorkspaceDraftFiles &draftFiles);
    ~EmailWorkspaceSending() override;

    /// The status check waits for each refresh before it reads the journal again; nothing is
    /// refreshed without one.
    void setStatusRefresh(StatusRefresh refresh) { m_statusRefresh = std::move(refresh); }
    /// Readies the pull that follows an accepted send; awaited before it.
    void setPullPreparation(std::function<QCoro::Task<>()> prepare) { m_pullPreparation = std::move(prepare); }

    /// True only when the cloud accepted the send, the journal recorded it and the session stayed
    /// the same; a second call for a draft being sent waits for the first. Never throws.
    QCoro::Task<bool> sendDraft(QString id);
    /// Runs the send of `given` as the draft's one send task (a later Send joins it).
    QCoro::Task<bool> runDraftSend(QString id, EmailDraftWorkItem given, EmailBackendAccount account,
                                   HalvicMailCloudClient client, quint64 generation);
    /// Whether a send of this draft is running now.
    bool isSendingDraft(const QString &id) const { return m_draftSendTasksByDraftID.contains(id); }
    /// Brings the draft's send entry of the journal up to date.
    QCoro::Task<> loadSendEntry(QString draftID);
    QCoro::Task<bool> performNativeSend(EmailDraftWorkItem draft, EmailBackendAccount account,
                                        HalvicMailCloudClient client, quint64 cloudSessionGeneration);
    /// Drafts left `sending` by a process that ended mid-send become uncertain, or sent when the
    /// journal holds the cloud's acceptance: no send of them runs any more, and only an uncertain
    /// draft can have its outcome checked and retried.
    void recoverInterruptedSends();
    /// Called as a send passes each step: lets a test stop the process exactly there.
    void setSendStepObserver(std::function<void(SendStep)> observer) { m_sendStepObserver = std::move(observer); }
    /// The cloud's page where provider accounts are connected; none without a usable base URL.
    static std::optional<QUrl> backendIntegrationsURL();
    /// Whether `account` is the draft's own and connected.
    static bool isConnectedAccount(const EmailBackendAccount &account, const EmailDraftWorkItem &draft);

    QCoro::Task<> checkSendStatus(QString draftID);
    bool isSendBlockedByJournal(const EmailDraftWorkItem &draft) const;
    QCoro::Task<> prepareSendRetry(QString draftID);
    QCoro::Task<EmailDraftDiscardReview> prepareDiscardReview(QString draftID);
    bool isDiscardReviewCurrent(const EmailDraftDiscardReview &review) const;
    QCoro::Task<> confirmDraftDiscard(EmailDraftDiscardReview review);
    void setStatusPollInterval(int milliseconds) { m_statusPollIntervalMs = milliseconds; }

Q_SIGNALS:
    void sendsChanged();

private:
    class NativeSend;
    class SendRetry;
    using Self = QPointer<EmailWorkspaceSending>;

    void markDraftFailed(EmailDraftWorkItem draft, const QString &text);
    void finishDraftSend(const QString &draftID, const QUuid &operationID);
    /// The failure rule of a send: false, and the error on the draft while it is the same send.
    bool failNativeSend(std::exception_ptr error, const EmailDraftWorkItem &reference, quint64 generation,
                        bool cancelled);
    void noteSendStep(SendStep step) const;
    bool hasConnectedAccount(const EmailDraftWorkItem &draft) const;
    void reportCurrent(quint64 generation, std::exception_ptr error);
    QCoro::Task<> refreshStatus(QString entryID, bool reconcilingSend) const;

    EmailWorkspaceContext &m_context;
    EmailWorkspaceDrafts &m_drafts;
    const EmailWorkspaceDraftFiles &m_draftFiles;
    StatusRefresh m_statusRefresh;
    std::function<QCoro::Task<>()> m_pullPreparation;
    QHash<QString, std::shared_ptr<WorkspaceTask<bool>>> m_draftSendTasksByDraftID;
    QHash<QString, QUuid> m_draftSendOperationIDsByDraftID;
    std::function<void(SendStep)> m_sendStepObserver;
    int m_statusPollIntervalMs = statusPollIntervalMs;
};

} // namespace halvic
