/*
 * Passes calls on the model to the rooms that do the work, so screens and other rooms can deal
 * with the model alone. A forwarder adds no checks: arguments, results and tasks go through as
 * they are, and what happens for an unknown id or an empty value is settled in the room. The room
 * pointers are not tested either, so the rooms must exist before these methods are called.
 * connectDraftRooms differs: it ties the draft rooms' signals to the model's and hands out
 * callbacks through which rooms reach one another.
 */
#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceAccounts.h"
#include "EmailWorkspaceAdoption.h"
#include "EmailWorkspaceContactSuggestions.h"
#include "EmailWorkspaceDraftFiles.h"
#include "EmailWorkspaceDrafts.h"
#include "EmailWorkspaceLiveRefresh.h"
#include "EmailWorkspaceMessageBodies.h"
#include "EmailWorkspaceRecordedOperations.h"
#include "EmailWorkspaceSending.h"
#include "EmailWorkspaceSession.h"
#include "EmailWorkspaceSnapshotWrites.h"
#include "EmailWorkspaceStorage.h"

// The model's longer forwarders to the rooms that keep no state of theirs on the model: the
// snapshot writes, the storage, the message bodies, the suggestions, the mail actions, sending,
// the draft files, the drafts and the recorded operations. The others sit beside what the model keeps for them
// (EmailWorkspaceViewModel<Topic>.cpp).

namespace halvic {

// Gives a reference into the storage room, not a copy. A caller that needs the figures to stay the
// same across a wait has to copy them.
const EmailStorageUsage &EmailWorkspaceViewModel::storageUsage() const
{
    return m_storage->storageUsage();
}

// applyInitialLoad puts the usage read with the stored load here and may then schedule a reload,
// so this value can be replaced soon afterwards.
void EmailWorkspaceViewModel::setStorageUsage(const EmailStorageUsage &usage)
{
    m_storage->setStorageUsage(usage);
}

const EmailLocalStorageReport &EmailWorkspaceViewModel::localStorageReport() const
{
    return m_storage->localStorageReport();
}

void EmailWorkspaceViewModel::setLocalStorageReport(const EmailLocalStorageReport &report)
{
    m_storage->setLocalStorageReport(report);
}

// pruneStorage asks for this after setting the pruned snapshot, because the figures from before
// the prune no longer fit the files.
void EmailWorkspaceViewModel::scheduleStorageUsageReload()
{
    m_storage->scheduleUsageReload();
}

const QSet<QString> &EmailWorkspaceViewModel::loadingContentMessageIDs() const
{
    return m_messageBodies->loadingContentMessageIDs();
}

// The hash belongs to the message bodies room. Copy it before a wait if its entries are needed
// afterwards; implicit sharing makes the copy cheap.
const QHash<QString, EmailMessageContent> &EmailWorkspaceViewModel::messageContents() const
{
    return m_messageBodies->messageContents();
}

int EmailWorkspaceViewModel::messageContentRevision() const
{
    return m_messageBodies->messageContentRevision();
}

// Hands out the room's own coordinator for changing, which is why this getter is not const.
EmailContentPreloadCoordinator &EmailWorkspaceViewModel::preloadCoordinator()
{
    return m_messageBodies->preloadCoordinator();
}

const QHash<QString, EmailContentCacheStatus> &EmailWorkspaceViewModel::contentCacheStatuses() const
{
    return m_messageBodies->contentCacheStatuses();
}

void EmailWorkspaceViewModel::applyMessageContent(const EmailMessageContent &content,
                                                  const EmailContentCacheStatus &status)
{
    m_messageBodies->applyMessageContent(content, status);
}

bool EmailWorkspaceViewModel::messageNeedsContent(const EmailMessageProjection &message)
{
    return m_messageBodies->messageNeedsContent(message);
}

// The request, the list and the token are taken by value and moved on, so the work does not depend
// on the caller's objects while it is suspended.
QCoro::Task<> EmailWorkspaceViewModel::loadStoredMessageContents(EmailContentPreloadRequest request,
                                                                 ChunkedList<EmailMessageProjection> candidates,
                                                                 CancellationToken token)
{
    return m_messageBodies->loadStoredMessageContents(std::move(request), std::move(candidates), std::move(token));
}

// The task's result is itself optional: a fetch can finish without bringing content, so a caller
// tests the value as well as the end of the task.
std::shared_ptr<WorkspaceTask<std::optional<EmailMessageContent>>>
EmailWorkspaceViewModel::contentFetchTask(const EmailMessageProjection &message, bool userInitiated)
{
    return m_messageBodies->contentFetchTask(message, userInitiated);
}

void EmailWorkspaceViewModel::refreshMessageContents(const ChunkedList<EmailMessageProjection> &messages)
{
    m_messageBodies->refreshMessageContents(messages);
}

// The two flags stand side by side and both are bool, so swapping them compiles without a word:
// provider fetching comes first, error reporting second.
void EmailWorkspaceViewModel::startContentWarmup(EmailContentPreloadRequest::Source source,
                                                 const ChunkedList<EmailMessageProjection> &messages,
                                                 bool allowProviderFetch, bool reportsErrors)
{
    m_messageBodies->startContentWarmup(source, messages, allowProviderFetch, reportsErrors);
}

// Queries the index as it stands and starts no rebuild; the limit goes through unchecked.
QList<EmailContactSuggestion> EmailWorkspaceViewModel::contactSuggestions(const QString &text, qsizetype limit) const
{
    return m_contactSuggestions->index().suggestions(text, limit);
}

// --- The stored load, the drafts, their files and their sends, for the screens and the compose windows. ---

std::shared_ptr<WorkspaceTask<>> EmailWorkspaceViewModel::startStoredLoad()
{
    // The task is shared, so loadForInitialDisplay can hold it and wait quietly for its end while
    // the session keeps a share of its own.
    return m_session->startStoredLoad();
}

// Returns a copy, so editing it changes nothing until it goes back through upsertDraft.
// resumeInterruptedSends reads the draft anew on each turn, since it may have changed or gone
// during the wait before.
std::optional<EmailDraftWorkItem> EmailWorkspaceViewModel::draft(const QString &id) const
{
    return m_drafts->draft(id);
}

std::optional<EmailDraftWorkItem> EmailWorkspaceViewModel::selectedDraft() const
{
    return m_drafts->selectedDraft();
}

const std::optional<QString> &EmailWorkspaceViewModel::selectedDraftID() const
{
    return m_drafts->selectedDraftID();
}

void EmailWorkspaceViewModel::setSelectedDraftID(const std::optional<QString> &id)
{
    m_drafts->setSelectedDraftID(id);
}

// The same selection as selectedDraftID, in plain text. A QString has no separate state for "no
// value", so the drafts room settles how a missing selection is written and read.
QString EmailWorkspaceViewModel::selectedDraftIDText() const
{
    return m_drafts->selectedDraftIDText();
}

void EmailWorkspaceViewModel::setSelectedDraftIDText(const QString &id)
{
    m_drafts->setSelectedDraftIDText(id);
}

void EmailWorkspaceViewModel::upsertDraft(const EmailDraftWorkItem &draft)
{
    m_drafts->upsertDraft(draft);
}

// The returned id is what unregisterDraftEditor and isDraftEditorCurrent take, so the editor has
// to keep it. The flush callback is moved into the drafts room, and whatever it captures must stay
// valid until the editor is unregistered.
QUuid EmailWorkspaceViewModel::registerDraftEditor(std::function<void()> flush)
{
    return m_drafts->registerEditor(std::move(flush));
}

void EmailWorkspaceViewModel::unregisterDraftEditor(const QUuid &id)
{
    m_drafts->unregisterEditor(id);
}

bool EmailWorkspaceViewModel::isDraftEditorCurrent(const QUuid &id) const
{
    return m_drafts->isEditorCurrent(id);
}

// For callers that may hold no id. A plain QUuid picks the other overload, and the answer for an
// empty optional comes from the drafts room.
bool EmailWorkspaceViewModel::isDraftEditorCurrent(const std::optional<QUuid> &id) const
{
    return m_drafts->isEditorCurrent(id);
}

// Uses the drafts room's standard exit timeout; the overload that takes a timeout does the work
// for both.
bool EmailWorkspaceViewModel::flushDraftsForExit()
{
    return flushDraftsForExit(EmailWorkspaceDrafts::exitWriteTimeout);
}

// There are two things to test here: the optional may be empty, and the function inside gives its
// answer when it is called, not when it is handed out.
std::optional<std::function<bool()>> EmailWorkspaceViewModel::draftEditorOwnership() const
{
    return m_drafts->editorOwnership();
}

void EmailWorkspaceViewModel::approveDraft(const QString &id)
{
    m_drafts->approveDraft(id);
}

void EmailWorkspaceViewModel::rejectDraft(const QString &id)
{
    m_drafts->rejectDraft(id);
}

QCoro::Task<MailDraftItem> EmailWorkspaceViewModel::fetchPreparedDraft(QString id)
{
    return m_drafts->fetchPreparedDraft(std::move(id));
}

void EmailWorkspaceViewModel::composeNewMessage()
{
    m_drafts->composeNewMessage();
}

void EmailWorkspaceViewModel::compose(EmailCompositionKind kind, const EmailThreadProjection &thread)
{
    m_drafts->compose(kind, thread);
}

void EmailWorkspaceViewModel::openPreparedDraft(const MailDraftItem &item)
{
    m_drafts->openPreparedDraft(item);
}

void EmailWorkspaceViewModel::setOpenDraftsSaver(std::function<void()> saver)
{
    m_drafts->setOpenDraftsSaver(std::move(saver));
}

void EmailWorkspaceViewModel::attachFiles(const QString &draftID, const QList<QUrl> &urls)
{
    m_draftFiles->attachFiles(draftID, urls);
}

const QUuid &EmailWorkspaceViewModel::draftExportRevision() const
{
    return m_draftFiles->draftExportRevision();
}

// Sends cut off earlier do not come this way: resumeInterruptedSends calls runDraftSend on the
// same room, with the draft, sender and client it has picked itself.
QCoro::Task<bool> EmailWorkspaceViewModel::sendDraft(QString id)
{
    return m_sending->sendDraft(std::move(id));
}

QCoro::Task<> EmailWorkspaceViewModel::loadSendEntry(QString draftID)
{
    return m_sending->loadSendEntry(std::move(draftID));
}

void EmailWorkspaceViewModel::recoverInterruptedSends()
{
    m_sending->recoverInterruptedSends();
}

QCoro::Task<> EmailWorkspaceViewModel::checkSendStatus(QString draftID)
{
    return m_sending->checkSendStatus(std::move(draftID));
}

QCoro::Task<> EmailWorkspaceViewModel::prepareSendRetry(QString draftID)
{
    return m_sending->prepareSendRetry(std::move(draftID));
}

bool EmailWorkspaceViewModel::isSendBlockedByJournal(const EmailDraftWorkItem &draft) const
{
    return m_sending->isSendBlockedByJournal(draft);
}

// First step of a discard. The review made here is what isDiscardReviewCurrent tests and
// confirmDraftDiscard takes, so the three calls have to be given the same one.
QCoro::Task<EmailDraftDiscardReview> EmailWorkspaceViewModel::prepareDiscardReview(QString draftID)
{
    return m_sending->prepareDiscardReview(std::move(draftID));
}

bool EmailWorkspaceViewModel::isDiscardReviewCurrent(const EmailDraftDiscardReview &review) const
{
    return m_sending->isDiscardReviewCurrent(review);
}

// Takes the review rather than a draft id, so the room knows what the user was shown when agreeing
// to the discard.
QCoro::Task<> EmailWorkspaceViewModel::confirmDraftDiscard(EmailDraftDiscardReview review)
{
    return m_sending->confirmDraftDiscard(std::move(review));
}

QCoro::Task<EmailDraftExportDocument> EmailWorkspaceViewModel::prepareDraftExport(bool includesAttachments)
{
    return m_draftFiles->prepareDraftExport(includesAttachments);
}

QCoro::Task<EmailWorkspaceViewModel::DraftRestoreResult> EmailWorkspaceViewModel::restoreDraftBackup(QUrl url)
{
    return m_draftFiles->restoreDraftBackup(std::move(url));
}

// resumeInterruptedSends uses this for a send the journal holds without an answer. The sending
// room reaches the same refresh through the callback set in connectDraftRooms.
QCoro::Task<> EmailWorkspaceViewModel::refreshMailCommandStatus(QString id, bool reconcilingSend)
{
    return m_recordedOperations->refreshStatus(std::move(id), reconcilingSend);
}

QCoro::Task<> EmailWorkspaceViewModel::refreshMailCommands(bool resettingPaging)
{
    return m_recordedOperations->reload(resettingPaging);
}

QCoro::Task<> EmailWorkspaceViewModel::undoArchiveCommand(QString id)
{
    return m_recordedOperations->undoArchive(std::move(id));
}

void EmailWorkspaceViewModel::retryTurnedAwayOperationsSoon()
{
    m_recordedOperations->retrySoon();
}

void EmailWorkspaceViewModel::adoptActorSnapshot(const EmailWorkspaceSnapshot &snapshot,
                                                 const QList<EmailWorkspaceSnapshotPatch> &patches)
{
    m_adoption->adoptActorSnapshot(snapshot, patches);
}

// The generation travels with the accounts, so the room can tell which session they were fetched
// for. The list is moved in because the caller's own may be gone before the task ends.
QCoro::Task<> EmailWorkspaceViewModel::applyHydratedAccounts(QList<EmailBackendAccount> accounts, quint64 generation)
{
    return m_adoption->applyHydratedAccounts(std::move(accounts), generation);
}

QCoro::Task<> EmailWorkspaceViewModel::replaceHydratedMessages(ChunkedList<EmailMessageProjection> messages,
                                                               quint64 generation)
{
    return m_adoption->replaceHydratedMessages(std::move(messages), generation);
}

QCoro::Task<> EmailWorkspaceViewModel::upsertHydratedMessages(ChunkedList<EmailMessageProjection> messages,
                                                              quint64 generation)
{
    return m_adoption->upsertHydratedMessages(std::move(messages), generation);
}

QCoro::Task<> EmailWorkspaceViewModel::removeMessages(QStringList ids, quint64 generation)
{
    return m_adoption->removeMessages(std::move(ids), generation);
}

QCoro::Task<> EmailWorkspaceViewModel::applySyncActivity(EmailBackendSyncActivity activity, quint64 generation)
{
    return m_adoption->applySyncActivity(std::move(activity), generation);
}

EmailBackendHydrationHandlers EmailWorkspaceViewModel::makeHydrationHandlers(quint64 generation)
{
    return m_adoption->makeHydrationHandlers(generation);
}

// An empty generation is not the same as generation 0: it says that the caller names no session at
// all.
QCoro::Task<bool> EmailWorkspaceViewModel::purgeDataForDisconnectedAccounts(bool allowPurgeToEmpty,
                                                                            std::optional<quint64> generation)
{
    return m_adoption->purgeDataForDisconnectedAccounts(allowPurgeToEmpty, generation);
}

// Meant to run once, after the rooms it uses have been created. A second run would add the signal
// connections again, and one change would then be announced twice.
void EmailWorkspaceViewModel::connectDraftRooms()
{
    // Signals are joined to signals, so a listener connects to the model and needs no knowledge of
    // the room behind it.
    connect(m_drafts.get(), &EmailWorkspaceDrafts::selectedDraftIDChanged, this,
            &EmailWorkspaceViewModel::selectedDraftIDChanged);
    connect(m_draftFiles.get(), &EmailWorkspaceDraftFiles::draftExportRevisionChanged, this,
            &EmailWorkspaceViewModel::draftExportRevisionChanged);
    // File staging and sends share one signal. A listener cannot tell which of them changed and
    // has to read both states again.
    connect(m_draftFiles.get(), &EmailWorkspaceDraftFiles::stagingChanged, this,
            &EmailWorkspaceViewModel::composeActivityChanged);
    connect(m_sending.get(), &EmailWorkspaceSending::sendsChanged, this,
            &EmailWorkspaceViewModel::composeActivityChanged);
    // The recorded operations and live refresh come after the sends: the model hands these over.
    m_sending->setStatusRefresh([this](QString id, bool reconcilingSend) {
        return m_recordedOperations->refreshStatus(std::move(id), reconcilingSend);
    });
    // The lambda looks up the live refresh when it is called, not now, so that room may be created
    // after this wiring. The lambdas hold a bare pointer to the model and must not be called once
    // it is destroyed.
    m_sending->setPullPreparation([this] { return m_liveRefresh->installHydrationHandlers(); });
    // These give the recorded operations a way to read a draft, see whether it is being sent, and
    // store it again. The draft comes out as a copy, so a change made to it is lost unless it is
    // saved.
    m_recordedOperations->setDraftSends({
        .draft = [this](const QString &id) { return m_drafts->draft(id); },
        .isSending = [this](const QString &id) { return m_sending->isSendingDraft(id); },
        .save = [this](EmailDraftWorkItem draft) { m_drafts->upsertDraft(draft); },
    });
}

bool EmailWorkspaceViewModel::flushDraftsForExit(std::chrono::milliseconds timeout)
{
    return m_drafts->flushForExit(timeout);
}

// The three address lists have the same type, so their order (to, cc, bcc) is not checked by the
// compiler. A missing HTML body and an empty one are different values and go through as such.
void EmailWorkspaceViewModel::updateDraft(const QString &id, const QStringList &to, const QStringList &cc,
                                          const QStringList &bcc, const QString &subject, const QString &plainText,
                                          const std::optional<QString> &htmlBody)
{
    m_drafts->updateDraft(id, to, cc, bcc, subject, plainText, htmlBody);
}

void EmailWorkspaceViewModel::removeAttachment(const QString &draftID, const QString &attachmentID)
{
    m_drafts->removeAttachment(draftID, attachmentID);
}

// The result is the drafts room's answer to the change; a caller that ignores it cannot tell a
// refused account from an accepted one.
bool EmailWorkspaceViewModel::updateDraftSendingAccount(const QString &id, const QString &accountId)
{
    return m_drafts->updateSendingAccount(id, accountId);
}

// The accounts, the suggestions, the adoption and the live refresh: their short forwarders.

void EmailWorkspaceViewModel::startLiveRefresh(const HalvicAppIdentity &identity)
{
    m_liveRefresh->start(identity);
}

void EmailWorkspaceViewModel::resumeLiveRefresh(const HalvicAppIdentity &identity)
{
    m_liveRefresh->resume(identity);
}

// A changed connection becomes an account refresh; live refresh is neither started nor resumed
// from here.
void EmailWorkspaceViewModel::handleLiveConnectionChange(const HalvicAppIdentity &identity)
{
    m_liveRefresh->refreshAccounts(identity);
}

// The sending room gets this same step as its pull preparation in connectDraftRooms, so a change
// to the installation affects sends as well.
QCoro::Task<> EmailWorkspaceViewModel::installHydrationHandlers()
{
    return m_liveRefresh->installHydrationHandlers();
}

// An empty result compares unequal to every number, 0 included, so it can be compared with a
// session generation without a test beforehand.
std::optional<quint64> EmailWorkspaceViewModel::hydrationHandlersGeneration() const
{
    return m_liveRefresh->hydrationHandlersGeneration();
}

// Takes the identity by value, unlike the start and resume calls, because the task may still run
// after the caller's object is gone.
QCoro::Task<> EmailWorkspaceViewModel::syncNow(HalvicAppIdentity identity)
{
    return m_liveRefresh->syncNow(std::move(identity));
}

void EmailWorkspaceViewModel::flushPendingSnapshotWrites()
{
    m_liveRefresh->flushPendingSnapshotWrites();
}

void EmailWorkspaceViewModel::flushPendingSnapshotWritesAndWait()
{
    m_liveRefresh->flushPendingSnapshotWritesAndWait();
}

bool EmailWorkspaceViewModel::isSyncing() const
{
    return m_liveRefresh->isSyncing();
}

void EmailWorkspaceViewModel::setIsSyncing(bool syncing)
{
    m_liveRefresh->setIsSyncing(syncing);
}

const EmailLiveSyncStatus &EmailWorkspaceViewModel::liveSyncStatus() const
{
    return m_liveRefresh->liveSyncStatus();
}

// load calls this at once and schedules a later refresh too, while applyInitialLoad leaves it to
// the scheduled refresh and so adds no rebuild to showing the stored mail.
void EmailWorkspaceViewModel::rebuildContactSuggestions()
{
    m_contactSuggestions->rebuild();
}

void EmailWorkspaceViewModel::scheduleContactSuggestionRefresh(int delayMilliseconds)
{
    m_contactSuggestions->scheduleRefresh(delayMilliseconds);
}

bool EmailWorkspaceViewModel::isContactSuggestionRefreshPending() const
{
    return m_contactSuggestions->isRefreshPending();
}

// Calls a static function of the live refresh class, so it does not use this model's own live
// refresh room.
void EmailWorkspaceViewModel::postInboxProjectionShouldRefresh()
{
    EmailWorkspaceLiveRefresh::postInboxProjectionShouldRefresh();
}

void EmailWorkspaceViewModel::dropConfirmedArchives(const EmailWorkspaceSnapshot &adopted)
{
    m_adoption->dropConfirmedArchives(adopted);
}

// A reference to the room's pointer, which may point to another task later. Copy the pointer
// before waiting on it, so that the task being waited for stays alive.
const std::shared_ptr<WorkspaceTask<>> &EmailWorkspaceViewModel::actorAdoptionTask() const
{
    return m_adoption->actorAdoptionTask();
}

void EmailWorkspaceViewModel::repairAccountFilter(const QSet<QString> &connected)
{
    m_adoption->repairAccountFilter(connected);
}

bool EmailWorkspaceViewModel::hasProviderSyncIssues() const
{
    return m_accounts->hasProviderSyncIssues();
}

QString EmailWorkspaceViewModel::providerSyncBadgeText() const
{
    return m_accounts->providerSyncBadgeText();
}

QString EmailWorkspaceViewModel::syncSummary() const
{
    return m_accounts->syncSummary();
}

QCoro::Task<> EmailWorkspaceViewModel::openIntegrationsSettings()
{
    return m_accounts->openIntegrationsSettings();
}

int EmailWorkspaceViewModel::unreadInboxCount(const QSet<QString> &scope) const
{
    return m_accounts->unreadInboxCount(scope);
}

int EmailWorkspaceViewModel::unreadMailBadgeCount() const
{
    return m_accounts->unreadMailBadgeCount();
}

int EmailWorkspaceViewModel::navigationBadgeCount(EmailDestination to) const
{
    return m_accounts->navigationBadgeCount(to);
}

bool EmailWorkspaceViewModel::isAccountInInboxScope(const QString &id) const
{
    return m_accounts->isAccountInInboxScope(id);
}

QString EmailWorkspaceViewModel::inboxScopeTitle() const
{
    return m_accounts->inboxScopeTitle();
}

// Gives the room a whole set of accounts, where toggleInboxAccountScope passes a single id and
// leaves the room to work out the new set.
void EmailWorkspaceViewModel::setInboxAccountScope(const QSet<QString> &ids)
{
    m_accounts->setInboxAccountScope(ids);
}

void EmailWorkspaceViewModel::toggleInboxAccountScope(const QString &id)
{
    m_accounts->toggleInboxAccountScope(id);
}

void EmailWorkspaceViewModel::selectMailbox(EmailMailboxFilter filter)
{
    m_accounts->selectMailbox(filter);
}

QString EmailWorkspaceViewModel::accountLabel(const QString &accountID) const
{
    return m_accounts->accountLabel(accountID);
}

QString EmailWorkspaceViewModel::accountColorCode(const QString &accountID) const
{
    return m_accounts->accountColorCode(accountID);
}

// The same index that contactSuggestions queries, given by reference and not as a snapshot of it.
const EmailContactSuggestionIndex &EmailWorkspaceViewModel::contactSuggestionIndex() const
{
    return m_contactSuggestions->index();
}

void EmailWorkspaceViewModel::cancelContactSuggestionRefresh()
{
    m_contactSuggestions->cancelRefresh();
}

// The change is made inside the callback, on the status the room passes in. The room thus knows
// when an edit begins and ends, which it could not if liveSyncStatus gave out a reference open to
// changes.
void EmailWorkspaceViewModel::modifyLiveSyncStatus(const std::function<void(EmailLiveSyncStatus &)> &change)
{
    m_liveRefresh->modifyLiveSyncStatus(change);
}

} // namespace halvic
