// What an earlier process or session left in the journal: operations recorded but never sent,
// sent without an answer, or answered but not yet applied, and sends cut off before the cloud
// recorded them. A mailbox operation goes out at most once more, and only when the cloud has no
// record of it; a send is only looked up, and one the cloud has no record of is shown as not
// sent. And what the cloud turned away for a while goes out again in the same session.
#include "EmailWorkspaceRecordedOperations.h"

#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceSending.h"

#include "WorkspaceLogging.h"
#include "core/commands/EmailDraftSendEligibility.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/session/EmailBackendHydrationCoordinator.h"
#include "core/store/EmailStorageHelpers.h"

#include <algorithm>

namespace halvic {

EmailWorkspaceRecordedOperations::EmailWorkspaceRecordedOperations(EmailWorkspaceContext &context)
    : m_context(context)
{
}

EmailWorkspaceRecordedOperations::~EmailWorkspaceRecordedOperations() = default;

void EmailWorkspaceRecordedOperations::follow(bool storedWorkspaceLoaded)
{
    m_storedWorkspaceLoaded = storedWorkspaceLoaded;
    // What an earlier process or session left in the journal goes out once the session, the
    // stored workspace and the connections are there (at start, at sign-in, back online).
    const auto resume = [this] { scheduleResume(); };
    connect(&m_context, &EmailWorkspaceContext::cachedConnectionsChanged, this, resume);
    connect(&m_context, &EmailWorkspaceContext::isOfflineChanged, this, resume);
    // Back online, or the realtime stream open again: what the cloud turned away goes out again.
    connect(&m_context, &EmailWorkspaceContext::isOfflineChanged, this, [this] {
        if (!m_context.isOffline())
            retrySoon();
    });
    if (m_context.hydrationCoordinator())
        connect(m_context.hydrationCoordinator(), &EmailBackendHydrationCoordinator::realtimeStreamOpened, this,
                &EmailWorkspaceRecordedOperations::retrySoon);
    QMetaObject::invokeMethod(this, resume, Qt::QueuedConnection);
}

void EmailWorkspaceRecordedOperations::setStoredWorkspaceLoaded(bool loaded)
{
    m_storedWorkspaceLoaded = loaded;
    scheduleResume();
}

QSet<QString> EmailWorkspaceRecordedOperations::connectedAccountIDs() const
{
    QSet<QString> accountIds;
    for (const EmailBackendAccount &connection : m_context.cachedConnections())
        accountIds.insert(connection.id);
    return accountIds;
}

std::optional<EmailBackendAccount> EmailWorkspaceRecordedOperations::senderOf(const EmailDraftWorkItem &draft) const
{
    const QList<EmailBackendAccount> &connections = m_context.cachedConnections();
    const auto account = std::find_if(connections.cbegin(), connections.cend(), [&](const EmailBackendAccount &c) {
        return EmailWorkspaceSending::isConnectedAccount(c, draft);
    });
    if (account == connections.cend())
        return std::nullopt;
    return *account;
}

bool EmailWorkspaceRecordedOperations::isSendLeftUnsettled(const EmailDraftWorkItem &draft) const
{
    return (draft.status == EmailDraftStatus::sending || draft.status == EmailDraftStatus::uncertain)
        && !m_draftSends.isSending(draft.id);
}

// --- The settling of the journal. ---

void EmailWorkspaceRecordedOperations::scheduleResume()
{
    if (!m_context.cloudSessionIsAuthorized() || !m_context.cloudClient() || !m_storedWorkspaceLoaded
        || m_context.isOffline() || m_context.cachedConnections().isEmpty())
        return;
    const std::pair<quint64, QSet<QString>> scope{m_context.cloudSessionGeneration(), connectedAccountIDs()};
    if (m_resumeScope == scope)
        return;
    m_resumeScope = scope;
    const Self self(this);
    const std::shared_ptr<WorkspaceTask<>> previous = m_resumeTask;
    m_resumeTask =
        WorkspaceTask<>::start([self, previous](CancellationToken) { return runResumeAfter(self, previous); });
}

QCoro::Task<> EmailWorkspaceRecordedOperations::runResumeAfter(Self self, std::shared_ptr<WorkspaceTask<>> before)
{
    // One run at a time: a run for a wider scope starts when the earlier one ended.
    if (before)
        co_await before->waitQuietly();
    if (self)
        co_await resume(self);
}

QCoro::Task<> EmailWorkspaceRecordedOperations::resume(Self self)
{
    if (!self->m_context.cloudSessionIsAuthorized() || !self->m_context.cloudClient())
        co_return;
    const quint64 generation = self->m_context.cloudSessionGeneration();
    // Operations recorded from here on are carried by the action that records them.
    const Date startedAt = Date::now();
    const QSet<QString> accountIds = self->connectedAccountIDs();
    EmailMailCommandsViewModel *commands = self->m_context.mailCommands();
    // A load of its own only when the journal model has none for these accounts: a load drops
    // any other one still under way.
    if (!commands->session() || commands->accountIds() != accountIds) {
        co_await commands->loadEntries(accountIds, false);
        if (!self || !self->m_context.isCurrentSession(generation))
            co_return;
    }
    const QList<EmailMailCommandEntry> outcomes = co_await commands->resumeRecordedOperations(startedAt);
    co_await adoptOutcomes(self, outcomes, generation, "a recorded mail operation's outcome could not be applied:");
    if (!self || !self->m_context.isCurrentSession(generation))
        co_return;
    co_await resumeInterruptedSends(self, generation);
}

QCoro::Task<> EmailWorkspaceRecordedOperations::resumeInterruptedSends(Self self, quint64 generation)
{
    EmailMailCommandsViewModel *commands = self->m_context.mailCommands();
    const QList<EmailDraftWorkItem> drafts = self->m_context.snapshot().drafts;
    for (const EmailDraftWorkItem &stored : drafts) {
        if (!self || !self->m_context.isCurrentSession(generation) || self->m_context.isOffline()
            || !self->m_context.cloudClient())
            co_return;
        const std::optional<EmailDraftWorkItem> found = self->m_draftSends.draft(stored.id);
        if (!found || !found->sendOperationID || !self->isSendLeftUnsettled(*found))
            continue;
        if (!self->senderOf(*found))
            continue;

        // The journal is written before a request leaves: an operation id it does not hold never
        // reached the cloud, and the draft is shown as the unsent draft it is. One it holds
        // without any answer is looked up by that id, and what the cloud has of it becomes the
        // draft's state (sent, failed, still uncertain, or not sent when the cloud has no record
        // of it). Nothing is sent from here: the user's Send takes a draft that was not sent.
        bool neverLeft = false;
        std::optional<QString> unanswered;
        try {
            const std::optional<EmailMailCommandEntry> entry = co_await commands->loadSendEntry(found->id);
            if (!entry || entry->id != *found->sendOperationID)
                neverLeft = true;
            else if (EmailDraftSendEligibility::isUnansweredAttemptOf(*found, *entry))
                unanswered = entry->id;
        } catch (...) {
            neverLeft = false;
        }
        if (!self || !self->m_context.isCurrentSession(generation))
            co_return;
        if (unanswered)
            co_await runStatusRefresh(self, *unanswered, false);
        else if (neverLeft)
            self->showNotSent(*found, EmailMailCommandsViewModel::notSentText);
    }
}

void EmailWorkspaceRecordedOperations::showNotSent(EmailDraftWorkItem draft, const QString &text)
{
    // Not uncertain: nothing of it reached the cloud, so Send is offered again. A draft that was
    // approved before it went out keeps that approval: what it holds is what was approved.
    draft.status = draft.requiresApproval ? EmailDraftStatus::approved : EmailDraftStatus::failed;
    draft.errorMessage = text;
    draft.updatedAt = Date::now();
    qCInfo(lcWorkspace) << "a send the cloud has no record of is shown as not sent";
    m_draftSends.save(draft);
}

// --- Outcomes. ---

QCoro::Task<> EmailWorkspaceRecordedOperations::adoptOutcomes(Self self, QList<EmailMailCommandEntry> outcomes,
                                                              quint64 generation, const char *warning)
{
    for (const EmailMailCommandEntry &entry : std::as_const(outcomes)) {
        if (!self || !self->m_context.isCurrentSession(generation))
            co_return;
        try {
            co_await adoptOutcome(self, entry, generation);
        } catch (...) {
            // The entry keeps its unapplied outcome; the next start applies it.
            qCWarning(lcWorkspace) << warning << emailDisplayMessage(std::current_exception());
        }
    }
}

QCoro::Task<> EmailWorkspaceRecordedOperations::adoptOutcome(Self self, EmailMailCommandEntry entry, quint64 generation)
{
    EmailMailCommandsViewModel *commands = self->m_context.mailCommands();
    const EmailMailCommandsViewModel::AppliedReceipt outcome = co_await commands->applyReceipt(entry);
    if (!self || !self->m_context.isCurrentSession(generation))
        co_return;
    self->m_context.setSnapshot(outcome.snapshot, outcome.patch);
}

// --- Operations turned away for a while. ---

void EmailWorkspaceRecordedOperations::noteTurnedAwayOperation(std::exception_ptr error, quint64 generation)
{
    if (m_context.commitsOnlyRecord() || !m_context.isCurrentSession(generation)
        || EmailMailCommandsViewModel::refusalOf(error) != EmailMailCommandsViewModel::Refusal::passing)
        return;
    if (!m_retryTimer) {
        m_retryTimer = new QTimer(this);
        m_retryTimer->setSingleShot(true);
        // A coarse timer may fire up to a twentieth of its interval early: sooner than the cloud
        // asked, which turns the operation away again.
        m_retryTimer->setTimerType(Qt::PreciseTimer);
        connect(m_retryTimer, &QTimer::timeout, this, &EmailWorkspaceRecordedOperations::startRetry);
    }
    // Doubling from the base, up to a minute; never sooner than the cloud asked.
    constexpr std::chrono::milliseconds longest{60'000};
    std::chrono::milliseconds wait = m_retryBaseDelay;
    for (int i = 0; i < m_retryAttempt && wait < longest; ++i)
        wait *= 2;
    wait = std::min(wait, longest);
    m_retryAttempt = std::min(m_retryAttempt + 1, 16);
    m_retryNotBefore.reset();
    if (const std::optional<qint64> seconds = EmailMailCommandsViewModel::retryAfterSecondsOf(error)) {
        const std::chrono::milliseconds asked{std::max<qint64>(*seconds, 0) * 1000};
        m_retryNotBefore = Date::now().addingSeconds(double(*seconds));
        wait = std::max(wait, asked);
    }
    qCInfo(lcWorkspace) << "an operation the cloud turned away goes out again in" << wait.count() << "ms";
    m_retryTimer->start(wait);
}

void EmailWorkspaceRecordedOperations::retrySoon()
{
    if (m_context.commitsOnlyRecord() || !m_context.mailCommands()->hasTurnedAwayOperations())
        return;
    // The cloud's own time to wait holds, whatever came back.
    if (m_retryNotBefore && Date::now() < *m_retryNotBefore)
        return;
    startRetry();
}

void EmailWorkspaceRecordedOperations::startRetry()
{
    if (m_context.commitsOnlyRecord() || !m_context.cloudSessionIsAuthorized() || !m_context.cloudClient()
        || (m_retryTask && !m_retryTask->isFinished()))
        return;
    if (m_retryTimer)
        m_retryTimer->stop();
    const Self self(this);
    const quint64 generation = m_context.cloudSessionGeneration();
    m_retryTask = WorkspaceTask<>::start([self, generation](CancellationToken) { return retry(self, generation); });
}

QCoro::Task<> EmailWorkspaceRecordedOperations::retry(Self self, quint64 generation)
{
    EmailMailCommandsViewModel *commands = self->m_context.mailCommands();
    std::exception_ptr failure;
    QList<EmailMailCommandEntry> outcomes;
    try {
        QList<EmailMailCommandEntry> retried = co_await commands->retryTurnedAwayOperations();
        outcomes = std::move(retried);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await adoptOutcomes(self, outcomes, generation, "a mail operation's outcome could not be applied:");
    if (!self || !self->m_context.isCurrentSession(generation))
        co_return;
    if (failure) {
        self->noteTurnedAwayOperation(failure, generation);
        co_return;
    }
    // The cloud took them: the next refusal starts the waits afresh.
    self->m_retryAttempt = 0;
    self->m_retryNotBefore.reset();
    if (!outcomes.isEmpty())
        self->m_context.setIsOffline(false);
}

} // namespace halvic
