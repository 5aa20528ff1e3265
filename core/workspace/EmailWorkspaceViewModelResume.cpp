// What an earlier process or session left in the journal: operations recorded but never sent,
// sent without an answer, or answered but not yet applied, and sends cut off before the cloud
// recorded them. Each goes out at most once more, and only when the cloud has no record of it.
#include "EmailWorkspaceViewModel.h"

#include "WorkspaceLogging.h"
#include "core/commands/EmailDraftSendEligibility.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/store/EmailStorageHelpers.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

void EmailWorkspaceViewModel::scheduleRecordedOperations()
{
    if (!m_cloudSessionIsAuthorized || !m_cloudClient || !m_hasLoadedSnapshotFromStore || m_isOffline
        || m_cachedConnections.isEmpty())
        return;
    QSet<QString> accountIds;
    for (const EmailBackendAccount &connection : std::as_const(m_cachedConnections))
        accountIds.insert(connection.id);
    const std::pair<quint64, QSet<QString>> scope{m_cloudSessionGeneration, accountIds};
    if (m_recordedOperationsScope == scope)
        return;
    m_recordedOperationsScope = scope;
    const QPointer<EmailWorkspaceViewModel> self(this);
    const std::shared_ptr<WorkspaceTask<>> previous = m_recordedOperationsTask;
    m_recordedOperationsTask = WorkspaceTask<>::start([self, previous](CancellationToken) -> QCoro::Task<> {
        return [](QPointer<EmailWorkspaceViewModel> model, std::shared_ptr<WorkspaceTask<>> before) -> QCoro::Task<> {
            // One run at a time: a run for a wider scope starts when the earlier one ended.
            if (before)
                co_await before->waitQuietly();
            if (model)
                co_await model->resumeRecordedOperations();
        }(self, previous);
    });
}

QCoro::Task<> EmailWorkspaceViewModel::resumeRecordedOperations()
{
    if (!m_cloudSessionIsAuthorized || !m_cloudClient)
        co_return;
    const QPointer<EmailWorkspaceViewModel> self(this);
    const quint64 generation = m_cloudSessionGeneration;
    // Operations recorded from here on are carried by the action that records them.
    const Date startedAt = Date::now();
    QSet<QString> accountIds;
    for (const EmailBackendAccount &connection : std::as_const(m_cachedConnections))
        accountIds.insert(connection.id);
    EmailMailCommandsViewModel *commands = m_mailCommands;
    // A load of its own only when the journal model has none for these accounts: a load drops
    // any other one still under way.
    if (!commands->session() || commands->accountIds() != accountIds) {
        co_await commands->loadEntries(accountIds, false);
        if (!self || !self->isCurrentSession(generation))
            co_return;
    }
    const QList<EmailMailCommandEntry> outcomes = co_await commands->resumeRecordedOperations(startedAt);
    for (const EmailMailCommandEntry &entry : outcomes) {
        if (!self || !self->isCurrentSession(generation))
            co_return;
        try {
            co_await self->adoptCommandOutcome(entry, generation);
        } catch (...) {
            // The entry keeps its unapplied outcome; the next start applies it.
            qCWarning(lcWorkspace) << "a recorded mail operation's outcome could not be applied:"
                                   << emailDisplayMessage(std::current_exception());
        }
    }
    if (!self || !self->isCurrentSession(generation))
        co_return;
    co_await self->resumeInterruptedSends(generation);
}

void EmailWorkspaceViewModel::noteTurnedAwayOperation(std::exception_ptr error, quint64 generation)
{
    if (commitsOnlyRecord() || !isCurrentSession(generation)
        || EmailMailCommandsViewModel::refusalOf(error) != EmailMailCommandsViewModel::Refusal::passing)
        return;
    if (!m_operationRetryTimer) {
        m_operationRetryTimer = new QTimer(this);
        m_operationRetryTimer->setSingleShot(true);
        connect(m_operationRetryTimer, &QTimer::timeout, this, &EmailWorkspaceViewModel::startOperationRetry);
    }
    // Doubling from the base, up to a minute; never sooner than the cloud asked.
    constexpr std::chrono::milliseconds longest{60'000};
    std::chrono::milliseconds wait = m_operationRetryBaseDelay;
    for (int i = 0; i < m_operationRetryAttempt && wait < longest; ++i)
        wait *= 2;
    wait = std::min(wait, longest);
    m_operationRetryAttempt = std::min(m_operationRetryAttempt + 1, 16);
    m_operationRetryNotBefore.reset();
    if (const std::optional<qint64> seconds = EmailMailCommandsViewModel::retryAfterSecondsOf(error)) {
        const std::chrono::milliseconds asked{std::max<qint64>(*seconds, 0) * 1000};
        m_operationRetryNotBefore = Date::now().addingSeconds(double(*seconds));
        wait = std::max(wait, asked);
    }
    qCInfo(lcWorkspace) << "an operation the cloud turned away goes out again in" << wait.count() << "ms";
    m_operationRetryTimer->start(wait);
}

void EmailWorkspaceViewModel::retryTurnedAwayOperationsSoon()
{
    if (commitsOnlyRecord() || !m_mailCommands->hasTurnedAwayOperations())
        return;
    // The cloud's own time to wait holds, whatever came back.
    if (m_operationRetryNotBefore && Date::now() < *m_operationRetryNotBefore)
        return;
    startOperationRetry();
}

void EmailWorkspaceViewModel::startOperationRetry()
{
    if (commitsOnlyRecord() || !m_cloudSessionIsAuthorized || !m_cloudClient
        || (m_operationRetryTask && !m_operationRetryTask->isFinished()))
        return;
    if (m_operationRetryTimer)
        m_operationRetryTimer->stop();
    const QPointer<EmailWorkspaceViewModel> self(this);
    const quint64 generation = m_cloudSessionGeneration;
    m_operationRetryTask = WorkspaceTask<>::start([self, generation](CancellationToken) -> QCoro::Task<> {
        return [](QPointer<EmailWorkspaceViewModel> model, quint64 session) -> QCoro::Task<> {
            if (model)
                co_await model->retryTurnedAwayOperations(session);
        }(self, generation);
    });
}

QCoro::Task<> EmailWorkspaceViewModel::retryTurnedAwayOperations(quint64 generation)
{
    const QPointer<EmailWorkspaceViewModel> self(this);
    EmailMailCommandsViewModel *commands = m_mailCommands;
    QList<EmailMailCommandEntry> outcomes;
    std::exception_ptr failure;
    try {
        auto awaited = co_await commands->retryTurnedAwayOperations();
        outcomes = std::move(awaited);
    } catch (...) {
        failure = std::current_exception();
    }
    for (const EmailMailCommandEntry &entry : std::as_const(outcomes)) {
        if (!self || !self->isCurrentSession(generation))
            co_return;
        try {
            co_await self->adoptCommandOutcome(entry, generation);
        } catch (...) {
            // The entry keeps its unapplied outcome; the next start applies it.
            qCWarning(lcWorkspace) << "a mail operation's outcome could not be applied:"
                                   << emailDisplayMessage(std::current_exception());
        }
    }
    if (!self || !self->isCurrentSession(generation))
        co_return;
    if (failure) {
        self->noteTurnedAwayOperation(failure, generation);
        co_return;
    }
    // The cloud took them: the next refusal starts the waits afresh.
    self->m_operationRetryAttempt = 0;
    self->m_operationRetryNotBefore.reset();
    if (!outcomes.isEmpty())
        self->setIsOffline(false);
}

QCoro::Task<> EmailWorkspaceViewModel::resumeInterruptedSends(quint64 generation)
{
    const QPointer<EmailWorkspaceViewModel> self(this);
    EmailMailCommandsViewModel *commands = m_mailCommands;
    const QList<EmailDraftWorkItem> drafts = m_snapshot.drafts;
    for (const EmailDraftWorkItem &stored : drafts) {
        if (!self || !self->isCurrentSession(generation) || self->m_isOffline || !self->m_cloudClient)
            co_return;
        const std::optional<EmailDraftWorkItem> found = self->draft(stored.id);
        if (!found || !found->sendOperationID
            || (found->status != EmailDraftStatus::sending && found->status != EmailDraftStatus::uncertain)
            || self->isSendingDraft(found->id))
            continue;
        const auto account = std::find_if(self->m_cachedConnections.cbegin(), self->m_cachedConnections.cend(),
                                          [&](const EmailBackendAccount &connection) {
                                              return EmailWorkspaceSending::isConnectedAccount(connection, *found);
                                          });
        if (account == self->m_cachedConnections.cend())
            continue;
        const EmailBackendAccount sender = *account;

        // The journal is written before a request leaves: an operation id it does not hold never
        // reached the cloud. One it holds without any answer is looked up by that id, and what the
        // cloud has of it becomes the draft's state (sent, failed, still uncertain); the lookup
        // sends it under that id when the cloud has no record of it.
        bool goesOut = false;
        std::optional<QString> unanswered;
        try {
            const std::optional<EmailMailCommandEntry> entry = co_await commands->loadSendEntry(found->id);
            if (!entry || entry->id != *found->sendOperationID)
                goesOut = true;
            else if (EmailDraftSendEligibility::isUnansweredAttemptOf(*found, *entry))
                unanswered = entry->id;
        } catch (...) {
            goesOut = false;
        }
        if (!self || !self->isCurrentSession(generation))
            co_return;
        if (unanswered) {
            co_await self->refreshMailCommandStatus(*unanswered, false);
            continue;
        }
        if (!goesOut)
            continue;
        // The draft reached `sending` only through every check of Send, approval among them.
        EmailDraftWorkItem given = *found;
        given.status = EmailDraftStatus::approved;
        qCInfo(lcWorkspace) << "sending again a draft whose send the cloud has no record of";
        const HalvicMailCloudClient client = *self->m_cloudClient;
        const bool sent = co_await self->m_sending->runDraftSend(given.id, given, sender, client, generation);
        Q_UNUSED(sent)
    }
}

} // namespace halvic
