#include "EmailWorkspaceDrafts.h"

#include "EmailSelectionCoordinator.h"
#include "EmailWorkspaceAccounts.h"
#include "EmailWorkspaceContext.h"
#include "core/drafts/EmailDraftCoordinator.h"
#include "core/drafts/EmailDraftService.h"
#include "core/drafts/EmailDraftServiceError.h"
#include "core/store/EmailContentStore.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString composeSignInText = u"Sign in to Halvic Cloud before writing mail."_s;

} // namespace

// --- Compose entry points. ---

QCoro::Task<MailDraftItem> EmailWorkspaceDrafts::fetchPreparedDraft(QString id)
{
    if (!m_context.cloudSessionIsAuthorized() || !m_context.cloudClient())
        throw HalvicMailCloudError::notConfigured();
    const quint64 generation = m_context.cloudSessionGeneration();
    const Self self(this);
    const HalvicMailCloudClient client = *m_context.cloudClient();
    std::optional<MailDraftItem> item;
    std::exception_ptr failure;
    try {
        auto awaited = co_await client.getDraft(id);
        item = std::move(awaited);
    } catch (...) {
        failure = std::current_exception();
    }
    // A draft of an earlier sign-in never reaches this one, nor does its failure.
    if (!self || !self->m_context.isCurrentSession(generation))
        throw CancellationError();
    if (failure)
        std::rethrow_exception(failure);
    co_return *item;
}

void EmailWorkspaceDrafts::composeNewMessage()
{
    // Drafts are kept only for a signed-in owner. Signed out, or in the trial mailbox, a window
    // would have nothing to keep its draft in or to send it through: the user is told why, as a
    // list action is, instead of nothing happening.
    if (!m_context.cloudSessionIsAuthorized()) {
        m_context.report(composeSignInText);
        return;
    }
    const std::optional<EmailBackendAccount> account = EmailWorkspaceAccounts::defaultCompositionAccount(m_context);
    if (!account) {
        m_context.report(u"Connect Gmail or Outlook before composing."_s);
        EmailSelectionCoordinator *selection = m_context.selection();
        if (selection->destination() != EmailDestination::settings)
            selection->setDestination(EmailDestination::settings);
        return;
    }
    const EmailDraftWorkItem created =
        m_context.draftCoordinator().service().newComposition(account->provider, account->id, Date::now());
    setSelectedDraftID(created.id);
    upsertDraft(created);
}

void EmailWorkspaceDrafts::compose(EmailCompositionKind kind, const EmailThreadProjection &thread)
{
    // As for a new message.
    if (!m_context.cloudSessionIsAuthorized()) {
        m_context.report(composeSignInText);
        return;
    }
    const EmailWorkspaceSnapshot &snapshot = m_context.snapshot();
    // An unsent draft of this kind for the thread is opened, never replaced: composing again
    // must not overwrite unsent text or the open outcome of an uncertain send.
    if (const std::optional<EmailDraftWorkItem> existing =
            EmailDraftService::reopenableComposition(kind, thread.id, snapshot.drafts)) {
        setSelectedDraftID(existing->id);
        return;
    }
    QHash<QString, const EmailMessageProjection *> byID;
    for (const EmailMessageProjection &message : std::as_const(snapshot.messages))
        byID.insert(message.id, &message);
    ChunkedList<EmailMessageProjection> messages;
    for (const QString &id : thread.messageIDs) {
        if (const EmailMessageProjection *message = byID.value(id))
            messages.append(*message);
    }
    QHash<QString, EmailMessageContent> contents;
    const std::shared_ptr<EmailContentStore> &contentStore = m_context.contentStore();
    if (contentStore && !messages.isEmpty()) {
        QStringList ids;
        for (const EmailMessageProjection &message : std::as_const(messages))
            ids.append(message.id);
        contents = contentStore->messageContents(ids);
    }
    std::optional<QString> address;
    for (const EmailBackendAccount &account : std::as_const(m_context.cachedConnections())) {
        if (account.provider == thread.provider && account.id == thread.accountId) {
            address = EmailWorkspaceAccounts::accountLabel(account);
            break;
        }
    }
    const EmailDraftWorkItem created =
        m_context.draftCoordinator().service().composition(kind, thread, messages, contents, address, Date::now());
    setSelectedDraftID(created.id);
    upsertDraft(created);
}

void EmailWorkspaceDrafts::openPreparedDraft(const MailDraftItem &item)
{
    std::optional<EmailBackendAccount> account;
    if (item.accountId) {
        for (const EmailBackendAccount &candidate : std::as_const(m_context.cachedConnections())) {
            if (candidate.id == *item.accountId) {
                account = candidate;
                break;
            }
        }
    }
    if (!account)
        throw EmailDraftServiceError(EmailDraftServiceError::Kind::sourceAccountRequired);
    if (!draft(item.id)) {
        const EmailDraftWorkItem prepared =
            m_context.draftCoordinator().service().preparedDraft(item, account->provider);
        upsertDraft(prepared);
    }
    setSelectedDraftID(item.id);
}

} // namespace halvic
