#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceActor.h"
#include "WorkspaceLogging.h"
#include "core/commands/EmailDraftSendEligibility.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/store/EmailStorageHelpers.h"

#include <algorithm>

namespace halvic {

std::optional<QUrl> EmailWorkspaceViewModel::integrationsPageURL() const
{
    if (!m_cloudClient || !m_cloudClient->configuration.baseURL)
        return std::nullopt;
    QUrl base = *m_cloudClient->configuration.baseURL;
    // The address may come from the environment: only a web page of the cloud is opened, never
    // a local file or another scheme's handler.
    const bool local = base.host() == u"localhost" || base.host() == u"127.0.0.1";
    if (base.scheme() != u"https" && !(base.scheme() == u"http" && local))
        return std::nullopt;
    if (!base.path().endsWith(u'/'))
        base.setPath(base.path() + u'/');
    return base.resolved(QUrl(QStringLiteral("settings/integrations")));
}

void EmailWorkspaceViewModel::openBackendIntegrationsPage()
{
    const std::optional<QUrl> url = integrationsPageURL();
    if (!url) {
        setStatusMessage(QStringLiteral("Halvic Cloud is not configured for this build."));
        return;
    }
    m_attachmentFileOpener(*url);
}

QCoro::Task<> EmailWorkspaceViewModel::refreshMailCommandStatus(QString id, bool reconcilingSend)
{
    if (!m_cloudSessionIsAuthorized)
        co_return;
    const quint64 generation = m_cloudSessionGeneration;
    const QPointer<EmailWorkspaceViewModel> self(this);
    std::exception_ptr failure;
    try {
        EmailMailCommandsViewModel *commands = m_mailCommands;
        const EmailMailCommandEntry entry = co_await commands->refreshStatus(id, reconcilingSend);
        if (!self || !self->isCurrentSession(generation))
            co_return;
        co_await self->adoptCommandOutcome(entry, generation);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->isCurrentSession(generation))
        co_return;
    // A send of this device that the cloud has no record of never reached it: it goes out under
    // its own id now, as it would at the next start, instead of waiting for one.
    if (EmailMailCommandsViewModel::isNoCloudRecord(failure)) {
        // The draft whose own unanswered attempt this entry is, while no send of it runs, with
        // the connected account it goes out from.
        const auto unansweredSend = [this, &id]() -> std::optional<std::pair<EmailDraftWorkItem, EmailBackendAccount>> {
            const QList<EmailMailCommandEntry> &entries = m_mailCommands->entries();
            const auto entry = std::find_if(entries.cbegin(), entries.cend(),
                                            [&id](const EmailMailCommandEntry &e) { return e.id == id; });
            if (entry == entries.cend() || !entry->draft || !m_cloudClient || m_isOffline)
                return std::nullopt;
            const std::optional<EmailDraftWorkItem> found = draft(entry->draft->id);
            if (!found || (found->status != EmailDraftStatus::sending && found->status != EmailDraftStatus::uncertain)
                || isSendingDraft(found->id) || !EmailDraftSendEligibility::isUnansweredAttemptOf(*found, *entry))
                return std::nullopt;
            const auto account = std::find_if(m_cachedConnections.cbegin(), m_cachedConnections.cend(),
                                              [&](const EmailBackendAccount &connection) {
                                                  return EmailWorkspaceSending::isConnectedAccount(connection, *found);
                                              });
            if (account == m_cachedConnections.cend())
                return std::nullopt;
            return std::pair{*found, *account};
        };
        if (const std::optional<std::pair<EmailDraftWorkItem, EmailBackendAccount>> resend = unansweredSend()) {
            EmailDraftWorkItem given = resend->first;
            // The draft reached `sending` only through every check of Send, approval among them.
            given.status = EmailDraftStatus::approved;
            qCInfo(lcWorkspace) << "sending again a draft whose send the cloud has no record of";
            const HalvicMailCloudClient client = *self->m_cloudClient;
            const bool sent =
                co_await self->m_sending->runDraftSend(given.id, given, resend->second, client, generation);
            Q_UNUSED(sent)
            co_return;
        }
    }
    self->setLastErrorMessage(emailDisplayMessage(failure));
}

QCoro::Task<> EmailWorkspaceViewModel::undoArchiveCommand(QString id)
{
    if (!m_cloudSessionIsAuthorized)
        co_return;
    const quint64 generation = m_cloudSessionGeneration;
    const QPointer<EmailWorkspaceViewModel> self(this);
    std::exception_ptr failure;
    try {
        EmailMailCommandsViewModel *commands = m_mailCommands;
        const EmailMailCommandEntry entry = co_await commands->undoArchive(id);
        if (!self || !self->isCurrentSession(generation))
            co_return;
        co_await self->adoptCommandOutcome(entry, generation);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && self->isCurrentSession(generation))
        self->setLastErrorMessage(emailDisplayMessage(failure));
}

QCoro::Task<> EmailWorkspaceViewModel::adoptCommandOutcome(EmailMailCommandEntry entry, quint64 generation)
{
    const QPointer<EmailWorkspaceViewModel> self(this);
    EmailMailCommandsViewModel *commands = m_mailCommands;
    // Applied through the actor, which holds the result already.
    const EmailMailCommandsViewModel::AppliedReceipt outcome = co_await commands->applyReceipt(entry);
    if (!self || !self->isCurrentSession(generation))
        co_return;
    self->setSnapshot(outcome.snapshot, outcome.patch);
}

} // namespace halvic
