// The operations history's actions: its reload, a status check of one operation, the undo of an
// archive, and the cloud's page where provider accounts are connected.
#include "EmailWorkspaceRecordedOperations.h"

#include "EmailWorkspaceContext.h"

#include "WorkspaceLogging.h"
#include "core/commands/EmailDraftSendEligibility.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/store/EmailStorageHelpers.h"

#include <algorithm>

namespace halvic {

namespace {

/// The cloud's page where provider accounts are connected; none without a usable base URL.
std::optional<QUrl> cloudIntegrationsPageURL(const std::optional<HalvicMailCloudClient> &client)
{
    if (!client || !client->configuration.baseURL)
        return std::nullopt;
    QUrl base = *client->configuration.baseURL;
    // The address may come from the environment: only a web page of the cloud is opened, never
    // a local file or another scheme's handler.
    const bool local = base.host() == u"localhost" || base.host() == u"127.0.0.1";
    if (base.scheme() != u"https" && !(base.scheme() == u"http" && local))
        return std::nullopt;
    if (!base.path().endsWith(u'/'))
        base.setPath(base.path() + u'/');
    return base.resolved(QUrl(QStringLiteral("settings/integrations")));
}

} // namespace

void EmailWorkspaceRecordedOperations::openIntegrationsPage()
{
    const std::optional<QUrl> url = cloudIntegrationsPageURL(m_context.cloudClient());
    if (!url) {
        m_context.setStatusMessage(cloudNotConfiguredText);
        return;
    }
    m_context.openAttachmentFile(*url);
}

QCoro::Task<> EmailWorkspaceRecordedOperations::reload(bool resettingPaging)
{
    if (!m_context.cloudSessionIsAuthorized())
        co_return;
    const QSet<QString> accountIDs = connectedAccountIDs();
    co_await m_context.mailCommands()->loadEntries(accountIDs, resettingPaging);
}

QCoro::Task<> EmailWorkspaceRecordedOperations::refreshStatus(QString id, bool reconcilingSend)
{
    return runStatusRefresh(Self(this), std::move(id), reconcilingSend);
}

QCoro::Task<> EmailWorkspaceRecordedOperations::undoArchive(QString id)
{
    return runArchiveUndo(Self(this), std::move(id));
}

QCoro::Task<> EmailWorkspaceRecordedOperations::runStatusRefresh(Self self, QString id, bool reconcilingSend)
{
    if (!self->m_context.cloudSessionIsAuthorized())
        co_return;
    const quint64 generation = self->m_context.cloudSessionGeneration();
    QCoro::Task<EmailMailCommandEntry> answer = self->m_context.mailCommands()->refreshStatus(id, reconcilingSend);
    const Adoption adopted = co_await adoptAnswer(self, std::move(answer), generation);
    const std::exception_ptr failure = adopted.failure;
    if (!failure && self && self->m_context.isCurrentSession(generation) && !self->m_context.commitsOnlyRecord()) {
        // An answer found may release an operation recorded to follow it: it goes out now.
        QList<EmailMailCommandEntry> released;
        std::exception_ptr turnedAway;
        try {
            auto awaited = co_await self->m_context.mailCommands()->sendReleasedFollowers();
            released = std::move(awaited);
        } catch (...) {
            turnedAway = std::current_exception();
        }
        co_await adoptOutcomes(self, released, generation, "a mail operation's outcome could not be applied:");
        if (turnedAway && self && self->m_context.isCurrentSession(generation))
            self->noteTurnedAwayOperation(turnedAway, generation);
    }
    if (!failure || !self || !self->m_context.isCurrentSession(generation))
        co_return;
    // A send of this device that the cloud has no record of never reached it: its draft is shown
    // as not sent, and the user's Send takes it from there; nothing is sent by itself.
    if (EmailMailCommandsViewModel::isNoCloudRecord(failure)) {
        if (const std::optional<EmailDraftWorkItem> unsent = self->unansweredSend(id)) {
            self->showNotSent(*unsent, EmailMailCommandsViewModel::notSentText);
            co_return;
        }
    }
    self->m_context.setLastErrorMessage(emailDisplayMessage(failure));
}

QCoro::Task<> EmailWorkspaceRecordedOperations::runArchiveUndo(Self self, QString id)
{
    if (!self->m_context.cloudSessionIsAuthorized())
        co_return;
    const quint64 generation = self->m_context.cloudSessionGeneration();
    QCoro::Task<EmailMailCommandEntry> answer = self->m_context.mailCommands()->undoArchive(id);
    const Adoption adopted = co_await adoptAnswer(self, std::move(answer), generation);
    if (adopted.failure && self && self->m_context.isCurrentSession(generation))
        self->m_context.setLastErrorMessage(emailDisplayMessage(adopted.failure));
}

QCoro::Task<EmailWorkspaceRecordedOperations::Adoption>
EmailWorkspaceRecordedOperations::adoptAnswer(Self self, QCoro::Task<EmailMailCommandEntry> answer, quint64 generation)
{
    Adoption adopted;
    try {
        const EmailMailCommandEntry entry = co_await std::move(answer);
        if (self && self->m_context.isCurrentSession(generation))
            co_await adoptOutcome(self, entry, generation);
    } catch (...) {
        adopted.failure = std::current_exception();
    }
    co_return adopted;
}

std::optional<EmailDraftWorkItem> EmailWorkspaceRecordedOperations::unansweredSend(const QString &entryID) const
{
    const QList<EmailMailCommandEntry> &entries = m_context.mailCommands()->entries();
    const auto entry = std::find_if(entries.cbegin(), entries.cend(),
                                    [&entryID](const EmailMailCommandEntry &e) { return e.id == entryID; });
    if (entry == entries.cend() || !entry->draft)
        return std::nullopt;
    const std::optional<EmailDraftWorkItem> found = m_draftSends.draft(entry->draft->id);
    if (!found || !isSendLeftUnsettled(*found) || !EmailDraftSendEligibility::isUnansweredAttemptOf(*found, *entry))
        return std::nullopt;
    return found;
}

} // namespace halvic
