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
            || self->m_draftSendTasksByDraftID.contains(found->id))
            continue;
        const auto account = std::find_if(
            self->m_cachedConnections.cbegin(), self->m_cachedConnections.cend(),
            [&](const EmailBackendAccount &connection) { return self->isConnectedAccount(connection, *found); });
        if (account == self->m_cachedConnections.cend())
            continue;
        const EmailBackendAccount sender = *account;
        const HalvicMailCloudClient client = *self->m_cloudClient;

        // The journal is written before a request leaves: an operation id it does not hold never
        // reached the cloud. One it holds without any answer is looked up by that id.
        bool goesOut = false;
        try {
            const std::optional<EmailMailCommandEntry> entry = co_await commands->loadSendEntry(found->id);
            if (!entry || entry->id != *found->sendOperationID) {
                goesOut = true;
            } else if (EmailDraftSendEligibility::isUnansweredAttemptOf(*found, *entry)) {
                const MailSendCommandResponse recorded =
                    co_await client.sendCommandByOperation(entry->id, found->accountId);
                Q_UNUSED(recorded)
            }
        } catch (...) {
            goesOut = EmailMailCommandsViewModel::isNoCloudRecord(std::current_exception());
        }
        if (!goesOut || !self || !self->isCurrentSession(generation))
            continue;
        // The draft reached `sending` only through every check of Send, approval among them.
        EmailDraftWorkItem given = *found;
        given.status = EmailDraftStatus::approved;
        qCInfo(lcWorkspace) << "sending again a draft whose send the cloud has no record of";
        const bool sent = co_await self->runDraftSend(given.id, given, sender, client, generation);
        Q_UNUSED(sent)
    }
}

} // namespace halvic
