/*
 * Connects compose code to the workspace model without owning it. Calls go through a guarded
 * pointer, and once the model is gone they give an empty result, do nothing or, for the two
 * discard steps, throw CancellationError. In the other direction, the model's signals are gathered
 * into changed and draftExportRevisionChanged, which carry no data, so listeners read the state
 * again. The adapter also starts the recovery of interrupted sends as soon as the model has its
 * stored snapshot.
 */
#include "EmailWorkspaceComposeAdapter.h"

#include "core/commands/EmailDraftSendEligibility.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/workspace/EmailWorkspaceViewModel.h"

#include "concurrency/Cancellation.h"

namespace halvic {

// The model must not be null here, since it is dereferenced at once; only later may it disappear
// before the adapter does.
EmailWorkspaceComposeAdapter::EmailWorkspaceComposeAdapter(EmailWorkspaceViewModel *model, QObject *parent)
    : EmailComposeWorkspace(parent)
    , m_model(model)
{
    const auto change = [this] { Q_EMIT changed(); };
    connect(model, &EmailWorkspaceViewModel::snapshotChanged, this, change);
    connect(model, &EmailWorkspaceViewModel::cachedConnectionsChanged, this, change);
    connect(model, &EmailWorkspaceViewModel::contactSuggestionIndexChanged, this, change);
    connect(model, &EmailWorkspaceViewModel::composeActivityChanged, this, change);
    connect(model->mailCommands(), &EmailMailCommandsViewModel::sendsByDraftIDChanged, this, change);
    connect(model->mailCommands(), &EmailMailCommandsViewModel::busyIdsChanged, this, change);
    // A change of authorisation is passed on as draftExportRevisionChanged, not as changed.
    // Listeners may hear that signal more than once for one change, as the model's own revision
    // signal is forwarded too.
    connect(model, &EmailWorkspaceViewModel::cloudSessionAuthorizationChanged, this,
            [this] { Q_EMIT draftExportRevisionChanged(); });
    connect(model, &EmailWorkspaceViewModel::draftExportRevisionChanged, this,
            [this] { Q_EMIT draftExportRevisionChanged(); });
    // Compose starts over the loaded workspace: a send cut off by the end of an earlier process
    // is settled as uncertain before any window offers it again.
    const auto recover = [this] {
        // Both signals below can arrive while the snapshot is not loaded, so the state is checked
        // each time and recovery waits for a later signal.
        if (m_model && m_model->hasLoadedSnapshotFromStore())
            m_model->recoverInterruptedSends();
    };
    connect(model, &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged, this, recover);
    connect(model, &EmailWorkspaceViewModel::cloudSessionAuthorizationChanged, this, recover);
    // A model that was loaded before this adapter existed may not signal again, so its recovery is
    // started directly.
    if (model->hasLoadedSnapshotFromStore())
        model->recoverInterruptedSends();
}

std::optional<EmailDraftWorkItem> EmailWorkspaceComposeAdapter::draft(const QString &id) const
{
    return m_model ? m_model->draft(id) : std::nullopt;
}

bool EmailWorkspaceComposeAdapter::cloudSessionIsAuthorized() const
{
    return m_model && m_model->cloudSessionIsAuthorized();
}

// A default check is returned both when the model is gone and when the model has no answer, so
// callers cannot tell the two apart.
EmailComposeWorkspace::OwnershipCheck EmailWorkspaceComposeAdapter::draftEditorOwnership()
{
    if (!m_model)
        return {};
    return m_model->draftEditorOwnership().value_or(OwnershipCheck());
}

// A null id means that nothing was registered and the flush function will not be called.
QUuid EmailWorkspaceComposeAdapter::registerDraftEditor(std::function<void()> flush)
{
    return m_model ? m_model->registerDraftEditor(std::move(flush)) : QUuid();
}

void EmailWorkspaceComposeAdapter::unregisterDraftEditor(const QUuid &id)
{
    if (m_model)
        m_model->unregisterDraftEditor(id);
}

bool EmailWorkspaceComposeAdapter::isDraftEditorCurrent(const std::optional<QUuid> &id) const
{
    return m_model && m_model->isDraftEditorCurrent(id);
}

// Takes only the owner out of the active session; no value means either no session or no model.
std::optional<QString> EmailWorkspaceComposeAdapter::activeOwner() const
{
    if (!m_model)
        return std::nullopt;
    const std::optional<EmailOverviewCacheSession> session = m_model->activeOwnerSession();
    return session ? std::optional<QString>(session->owner) : std::nullopt;
}

void EmailWorkspaceComposeAdapter::upsertDraft(const EmailDraftWorkItem &draft)
{
    if (m_model)
        m_model->upsertDraft(draft);
}

// False covers both a missing model and a change the model did not make.
bool EmailWorkspaceComposeAdapter::updateDraftSendingAccount(const QString &id, const QString &accountId)
{
    return m_model && m_model->updateDraftSendingAccount(id, accountId);
}

void EmailWorkspaceComposeAdapter::approveDraft(const QString &id)
{
    if (m_model)
        m_model->approveDraft(id);
}

void EmailWorkspaceComposeAdapter::rejectDraft(const QString &id)
{
    if (m_model)
        m_model->rejectDraft(id);
}

void EmailWorkspaceComposeAdapter::removeAttachment(const QString &draftID, const QString &attachmentID)
{
    if (m_model)
        m_model->removeAttachment(draftID, attachmentID);
}

void EmailWorkspaceComposeAdapter::attachFiles(const QString &draftID, const QList<QUrl> &urls)
{
    if (m_model)
        m_model->attachFiles(draftID, urls);
}

QList<EmailBackendAccount>
EmailWorkspaceComposeAdapter::sendCapableCompositionAccounts(const std::optional<QString> &currentAccountID) const
{
    return m_model ? m_model->sendCapableCompositionAccounts(currentAccountID) : QList<EmailBackendAccount>();
}

// Needs no live model, because the model's function is static.
QString EmailWorkspaceComposeAdapter::displayName(const EmailBackendAccount &account) const
{
    return EmailWorkspaceViewModel::displayName(account);
}

EmailContactSuggestionIndex EmailWorkspaceComposeAdapter::contactSuggestionIndex() const
{
    return m_model ? m_model->contactSuggestionIndex() : EmailContactSuggestionIndex();
}

// Finds the draft's entry in the model's table and returns a copy, after checking that it belongs
// to the draft now stored under this id.
std::optional<EmailMailCommandEntry> EmailWorkspaceComposeAdapter::sendEntry(const QString &draftID) const
{
    if (!m_model)
        return std::nullopt;
    const QHash<QString, EmailMailCommandEntry> &sends = m_model->mailCommands()->sendsByDraftID();
    const auto entry = sends.constFind(draftID);
    if (entry == sends.cend())
        return std::nullopt;
    // The entry of an earlier, sent draft under the same id tells nothing about this one.
    const std::optional<EmailDraftWorkItem> current = m_model->draft(draftID);
    // An entry whose draft the model no longer knows cannot be compared, so it is returned as it
    // is.
    if (current && !EmailDraftSendEligibility::isSendEntryOfDraft(*current, *entry))
        return std::nullopt;
    return *entry;
}

// Expects the id of a send entry, not of a draft, because the busy set is keyed by entry.
bool EmailWorkspaceComposeAdapter::isMailCommandBusy(const QString &entryID) const
{
    return m_model && m_model->mailCommands()->busyIds().contains(entryID);
}

bool EmailWorkspaceComposeAdapter::isSendBlockedByLastAttempt(const EmailDraftWorkItem &draft) const
{
    // Without the model nothing can be sent: keep Send off rather than let it go nowhere.
    return !m_model || m_model->isSendBlockedByJournal(draft);
}

// The coroutine works on its own guarded copy of the pointer and touches no member of the adapter
// after it suspends. A QCoro task starts at the call, so the model is checked right then. The
// other coroutines below follow the same pattern.
QCoro::Task<> EmailWorkspaceComposeAdapter::loadSendEntry(QString draftID)
{
    QPointer<EmailWorkspaceViewModel> model = m_model;
    if (model)
        co_await model->loadSendEntry(draftID);
}

QCoro::Task<> EmailWorkspaceComposeAdapter::checkSendStatus(QString draftID)
{
    QPointer<EmailWorkspaceViewModel> model = m_model;
    if (model)
        co_await model->checkSendStatus(draftID);
}

QCoro::Task<> EmailWorkspaceComposeAdapter::prepareSendRetry(QString draftID)
{
    QPointer<EmailWorkspaceViewModel> model = m_model;
    if (model)
        co_await model->prepareSendRetry(draftID);
}

// There is no meaningful empty review to return, so a missing model reaches the awaiting caller as
// a cancellation.
QCoro::Task<EmailDraftDiscardReview> EmailWorkspaceComposeAdapter::prepareDiscardReview(QString draftID)
{
    QPointer<EmailWorkspaceViewModel> model = m_model;
    if (!model)
        throw CancellationError();
    co_return co_await model->prepareDiscardReview(draftID);
}

// A missing model counts as not sent and gives false instead of an exception.
QCoro::Task<bool> EmailWorkspaceComposeAdapter::sendDraft(QString draftID)
{
    QPointer<EmailWorkspaceViewModel> model = m_model;
    if (!model)
        co_return false;
    co_return co_await model->sendDraft(draftID);
}

// Throws when the model is gone, because a plain return would look to the caller like a discard
// that went through.
QCoro::Task<> EmailWorkspaceComposeAdapter::confirmDraftDiscard(EmailDraftDiscardReview review)
{
    QPointer<EmailWorkspaceViewModel> model = m_model;
    if (!model)
        throw CancellationError();
    co_await model->confirmDraftDiscard(review);
}

// Connected accounts come from the model's cache, and changed is emitted when that cache changes,
// so callers can read the list again.
QList<EmailBackendAccount> EmailWorkspaceComposeAdapter::cachedConnections() const
{
    return m_model ? m_model->cachedConnections() : QList<EmailBackendAccount>();
}

} // namespace halvic
