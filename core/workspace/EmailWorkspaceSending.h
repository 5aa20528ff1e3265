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
class EmailWorkspaceViewModel;

/// The sends of the mail window's drafts: the one send task of each draft with its steps, the
/// status checks and new attempts of a send, and the discard of a draft kept at the provider.
/// Made and owned by the workspace model, whose session, drafts and journal it reads and changes
/// through the model's public functions; a step that resumes after the session changed ends the
/// send without writing anything. GUI thread only.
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

    EmailWorkspaceSending(EmailWorkspaceContext &context, EmailWorkspaceViewModel &model);
    ~EmailWorkspaceSending() override;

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

    EmailWorkspaceContext &m_context;
    EmailWorkspaceViewModel &m_model;
    QHash<QString, std::shared_ptr<WorkspaceTask<bool>>> m_draftSendTasksByDraftID;
    QHash<QString, QUuid> m_draftSendOperationIDsByDraftID;
    std::function<void(SendStep)> m_sendStepObserver;
    int m_statusPollIntervalMs = statusPollIntervalMs;
};

} // namespace halvic
