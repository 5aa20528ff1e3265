#pragma once

#include "WorkspaceTask.h"
#include "core/commands/EmailMailCommandEntry.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailDraftWorkItem.h"
#include "foundation/Date.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace halvic {

class EmailWorkspaceContext;
class HalvicMailCloudClient;

/// The mail window's journal operations after they were recorded: what an earlier process or
/// session left unsent, unanswered or unapplied, the operations the cloud turned away for a
/// while, and the operations history's own actions (its reload, a status check, the undo of an
/// archive). Made and owned by the workspace model, which tells it when the session or the stored
/// load changed; it reads the session, connections and journal through the context, and the drafts
/// and the sends, rooms made after it, through the hooks the model hands it (a draft goes out
/// again through the sends' own task). An outcome of an
/// earlier sign-in is never applied. GUI thread only.
class EmailWorkspaceRecordedOperations : public QObject
{
    Q_OBJECT

public:
    static inline const QString cloudNotConfiguredText =
        QStringLiteral("Halvic Cloud is not configured for this build.");

    /// What it asks of the drafts and the sends: the draft stored under an id, whether a send of
    /// a draft runs now, and the save of a draft's new state.
    struct DraftSends
    {
        std::function<std::optional<EmailDraftWorkItem>(const QString &)> draft;
        std::function<bool(const QString &)> isSending;
        std::function<void(EmailDraftWorkItem)> save;
    };

    explicit EmailWorkspaceRecordedOperations(EmailWorkspaceContext &context);
    ~EmailWorkspaceRecordedOperations() override;

    /// Starts following the connections and the network, and asks for a first run on a later
    /// turn of the event loop; a step of the model's construction. `storedWorkspaceLoaded` is
    /// whether the stored workspace is on screen by then.
    void follow(bool storedWorkspaceLoaded);
    /// The session's authorisation changed: a run may start.
    void sessionChanged() { scheduleResume(); }
    /// The stored workspace came on screen, or went: a run waits for it.
    void setStoredWorkspaceLoaded(bool loaded);
    /// Set once by the model, before the first run.
    void setDraftSends(DraftSends sends) { m_draftSends = std::move(sends); }

    // --- What an earlier process or session left in the journal. ---
    /// The run started last of the journal's settling: once the session is authorised over the
    /// loaded store, mailbox operations recorded and never dispatched go out, those dispatched
    /// without an answer are looked up (and sent again under their id only when the cloud has no
    /// record of them), outcomes not yet applied are applied, and a draft whose send was cut off
    /// is looked up by its operation id and never sent: one the cloud has no record of is shown
    /// as not sent, for the user's Send. Started by itself at start,
    /// at sign-in and when the connections change; never throws. None before the first.
    std::shared_ptr<WorkspaceTask<>> resumeTask() const { return m_resumeTask; }

    // --- Operations the cloud turned away for a while. ---
    /// An operation was turned away for a passing reason: it goes out again when the wait ends,
    /// or sooner when the cloud or the network is back, never before the time the cloud asked for.
    void noteTurnedAwayOperation(std::exception_ptr error, quint64 generation);
    /// The network, the cloud or the realtime stream is back: an operation the cloud turned away
    /// for a passing reason goes out again now, but never before the time the cloud asked for.
    void retrySoon();
    /// The first wait after an operation was turned away without a time to wait; each further
    /// one doubles it, up to a minute.
    void setRetryBaseDelay(std::chrono::milliseconds delay) { m_retryBaseDelay = delay; }
    /// The run of the retry started last; none before the first.
    std::shared_ptr<WorkspaceTask<>> retryTask() const { return m_retryTask; }

    // --- The operations history's actions. ---
    /// Opens the cloud's page where provider accounts are connected; without one, says so.
    void openIntegrationsPage();
    /// Reloads the history for the connected accounts while authorised; `resettingPaging` is the
    /// journal load's `appending`, as it is.
    QCoro::Task<> reload(bool resettingPaging);
    /// Asks the cloud for one operation's status (reconciling a send against the provider's Sent
    /// evidence when asked) and applies the outcome; a failure shows as the last error, and a send
    /// of this device that the cloud has no record of is shown as not sent. Never throws.
    QCoro::Task<> refreshStatus(QString id, bool reconcilingSend);
    /// Records and sends the undo of an archive and applies its outcome. Never throws.
    QCoro::Task<> undoArchive(QString id);

private:
    using Self = QPointer<EmailWorkspaceRecordedOperations>;

    QSet<QString> connectedAccountIDs() const;
    /// The connected account the draft goes out from; none when it has none.
    std::optional<EmailBackendAccount> senderOf(const EmailDraftWorkItem &draft) const;
    /// Whether a send of the draft was left `sending` or uncertain and no send of it runs now.
    bool isSendLeftUnsettled(const EmailDraftWorkItem &draft) const;

    /// Starts a run of the settling when the session, the store and the connections allow it and
    /// none began for them yet; a run for a wider scope starts when the earlier one ended.
    void scheduleResume();
    static QCoro::Task<> runResumeAfter(Self self, std::shared_ptr<WorkspaceTask<>> before);
    static QCoro::Task<> resume(Self self);
    /// Looks up the drafts whose send was cut off, and shows those that never left as not sent.
    static QCoro::Task<> resumeInterruptedSends(Self self, quint64 generation);
    /// Shows the draft as failed with `text`: its send never reached the cloud.
    void showNotSent(EmailDraftWorkItem draft, const QString &text);

    void startRetry();
    static QCoro::Task<> retry(Self self, quint64 generation);

    static QCoro::Task<> runStatusRefresh(Self self, QString id, bool reconcilingSend);
    static QCoro::Task<> runArchiveUndo(Self self, QString id);
    /// What became of an answer of the journal: its failure or that of its outcome, if any.
    struct Adoption
    {
        std::exception_ptr failure;
    };
    /// Awaits the journal's `answer` and applies its outcome while the session lasts.
    static QCoro::Task<Adoption> adoptAnswer(Self self, QCoro::Task<EmailMailCommandEntry> answer, quint64 generation);
    /// Applies each outcome while the session lasts; one that fails keeps its unapplied outcome
    /// for the next start, and `warning` is logged.
    static QCoro::Task<> adoptOutcomes(Self self, QList<EmailMailCommandEntry> outcomes, quint64 generation,
                                       const char *warning);
    /// Applied through the actor, which holds the result already.
    static QCoro::Task<> adoptOutcome(Self self, EmailMailCommandEntry entry, quint64 generation);
    /// The draft of the unanswered send attempt `entryID` of the journal while it is left sending
    /// or uncertain and no send of it runs; none otherwise.
    std::optional<EmailDraftWorkItem> unansweredSend(const QString &entryID) const;

    EmailWorkspaceContext &m_context;
    DraftSends m_draftSends;
    bool m_storedWorkspaceLoaded = false;
    std::shared_ptr<WorkspaceTask<>> m_resumeTask;
    /// The session generation and connections the last run of the settling began for.
    std::optional<std::pair<quint64, QSet<QString>>> m_resumeScope;
    QTimer *m_retryTimer = nullptr;
    int m_retryAttempt = 0;
    std::optional<Date> m_retryNotBefore;
    std::chrono::milliseconds m_retryBaseDelay{1000};
    std::shared_ptr<WorkspaceTask<>> m_retryTask;
};

} // namespace halvic
