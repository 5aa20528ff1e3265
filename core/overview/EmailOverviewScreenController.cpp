/*
 * Drives the overview screen: it loads the overview for the current account scope, polls for
 * pending reviews, and turns presses on a row into requests to the model. The workspace and model
 * setters both lead to scopeMayHaveChanged, which starts the load and the poll once both objects
 * are present and the scope is new. Load and poll each carry a generation number and a
 * cancellation token, so a run that has been replaced gives way to the newer one. Presses look
 * their row up in m_rows when they arrive, and what the screen shows beside the rows goes out
 * through setters that signal only on a real change.
 */
#include "EmailOverviewScreenController.h"

#include "EmailOverviewScreenRules.h"
#include "EmailReviewArchiveViewModel.h"
#include "EmailZoomableInboxViewModel.h"
#include "InboxObligationResponseFormState.h"
#include "InboxWorkCardActionAvailability.h"
#include "InboxWorkCardRules.h"

#include "core/reading/EmailProviderThreadReaderModel.h"
#include "core/store/EmailStorageHelpers.h"
#include "core/workspace/EmailSelectionCoordinator.h"
#include "core/workspace/EmailWorkspaceLiveRefresh.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/NotificationCenter.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <qcoro/qcorotask.h>

namespace halvic {

using namespace Qt::StringLiterals;

namespace {

// Counted from the end of one pass to the start of the next, because the timer is single shot and
// is restarted only when a pass has finished: a pass of 2 seconds makes a cycle of about 5.
constexpr std::chrono::seconds pendingReviewPollInterval{3};

// A fetch's outcome as a value, so that the review can test it after the suspension.
struct DraftFetch
{
    // One of the two is set, not both: a null error means that item holds the draft, so testing
    // error is enough before item is dereferenced.
    std::optional<MailDraftItem> item;
    std::exception_ptr error;
};

// Every exception is caught here, cancellation included; the caller sorts them out with
// isCancellation. The id is taken by value so that it lives in the coroutine's frame across the
// suspension.
QCoro::Task<DraftFetch> fetchDraft(QPointer<EmailWorkspaceViewModel> workspace, QString id)
{
    try {
        // QCoro tasks begin running at the call, so the caller's test for a null workspace still
        // holds at this point.
        const MailDraftItem item = co_await workspace->fetchPreparedDraft(id);
        co_return DraftFetch{item, nullptr};
    } catch (...) {
        co_return DraftFetch{std::nullopt, std::current_exception()};
    }
}

// A model that is gone ends the task at once, without an error.
QCoro::Task<void> refreshPending(QPointer<EmailZoomableInboxViewModel> model, CancellationToken cancel)
{
    if (model)
        co_await model->reviews()->refreshPendingReviews(cancel);
}

// An exception_ptr does not reveal its type, so it is rethrown and caught again. The pointer must
// not be null, as rethrowing a null one is undefined; the caller tests that first.
bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The match is exact, and an unknown name yields nullopt, on which loadMore does nothing. A
// section added to the enum must be added to this list too, or its name will not be found.
std::optional<InboxOverviewSection> sectionNamed(const QString &name)
{
    for (InboxOverviewSection section :
         {InboxOverviewSection::needsYou, InboxOverviewSection::summaries, InboxOverviewSection::handledByZovo,
          InboxOverviewSection::routingConflicts, InboxOverviewSection::security}) {
        if (toRaw(section) == name)
            return section;
    }
    return std::nullopt;
}

// Returns a copy of the id, so callers can hold it across a suspension while the overview is
// replaced.
std::optional<QString> checkpointTenant(const EmailZoomableInboxViewModel &model)
{
    const std::optional<InboxCheckpointRecord> &checkpoint = model.overview().checkpoint;
    return checkpoint ? std::optional(checkpoint->tenantId) : std::nullopt;
}

} // namespace

EmailOverviewScreenController::EmailOverviewScreenController(QObject *parent)
    : QObject(parent)
    , m_rows(new EmailOverviewRowsModel(this))
{
    m_pollTimer.setSingleShot(true);
    m_pollTimer.setInterval(pendingReviewPollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &EmailOverviewScreenController::pollOnce);
    // The rows only report an answer; it is sent to whichever model is set at that moment, and
    // dropped when there is none.
    connect(m_rows, &EmailOverviewRowsModel::responseSubmitted, this,
            [this](const MailObligationRecord &obligation, const ObligationResponse &response) {
                if (m_model)
                    QCoro::connect(m_model->submitObligationResponse(obligation, response, CancellationToken()),
                                   m_model.data(), [] {});
            });
    // Every notification reloads, whoever sent it; the reloads are neither kept nor coalesced.
    NotificationCenter::defaultCenter().observe(EmailWorkspaceLiveRefresh::inboxProjectionShouldRefreshNotification,
                                                this, [this](const Notification &) { startReload(); });
}

// Cancels only the two tasks that serve the screen itself. Requests started by a press carry
// tokens of their own and are not touched.
EmailOverviewScreenController::~EmailOverviewScreenController()
{
    m_startupTask.cancel();
    m_pollTask.cancel();
}

void EmailOverviewScreenController::setWorkspace(EmailWorkspaceViewModel *workspace)
{
    if (m_workspace == workspace)
        return;
    m_workspace = workspace;
    // Moves the signal connections over to the new workspace before anyone is told of it; the rows
    // get their new sources before the signal too, so a listener finds both already switched.
    observeWorkspace();
    m_rows->setSources(m_model, m_workspace);
    Q_EMIT workspaceChanged();
    scopeMayHaveChanged();
}

void EmailOverviewScreenController::setModel(EmailZoomableInboxViewModel *model)
{
    if (m_model == model)
        return;
    // Without this, the previous model's capability changes would go on restarting the poll of the
    // new one.
    disconnect(m_capabilityConnection);
    m_model = model;
    // The poll asks only a service that is there: it stops and starts with the capability.
    if (m_model)
        m_capabilityConnection = connect(m_model, &EmailZoomableInboxViewModel::capabilityChanged, this,
                                         &EmailOverviewScreenController::restartPoll);
    m_rows->setSources(m_model, m_workspace);
    Q_EMIT modelChanged();
    // A new model has not been loaded by this screen, so the load must run even when the account
    // scope is the same as before.
    m_hasStarted = false;
    scopeMayHaveChanged();
}

void EmailOverviewScreenController::setSceneActive(bool active)
{
    if (m_sceneActive == active)
        return;
    m_sceneActive = active;
    Q_EMIT sceneActiveChanged();
    // Coming back to the window starts a full interval: the first poll follows 3 seconds later,
    // not at once.
    restartPoll();
}

// The key is built from the selected filters and the connected accounts together, so a change in
// either can count as a new scope.
QString EmailOverviewScreenController::accountScopeKey() const
{
    if (!m_workspace)
        return u"|"_s;
    return EmailZoomableInboxView::accountScopeKey(m_workspace->selection()->selectedAccountFilterIDs(),
                                                   m_workspace->cachedConnections());
}

void EmailOverviewScreenController::observeWorkspace()
{
    // The handles are kept in a list because the old workspace may live on; its signals, and those
    // of its selection, must no longer reach this screen.
    for (const QMetaObject::Connection &connection : std::as_const(m_workspaceConnections))
        disconnect(connection);
    m_workspaceConnections.clear();
    if (!m_workspace)
        return;
    m_workspaceConnections.append(connect(m_workspace->selection(),
                                          &EmailSelectionCoordinator::selectedAccountFilterIDsChanged, this,
                                          &EmailOverviewScreenController::scopeMayHaveChanged));
    m_workspaceConnections.append(connect(m_workspace, &EmailWorkspaceViewModel::cachedConnectionsChanged, this,
                                          &EmailOverviewScreenController::scopeMayHaveChanged));
}

// The start-up load and the poll are keyed on the account scope: the same accounts in another
// order, or the same selection set again, restart nothing.
void EmailOverviewScreenController::scopeMayHaveChanged()
{
    // The two setters may be called in either order: the first call returns here, and the second
    // one starts the work.
    if (!m_model || !m_workspace)
        return;
    const QString key = accountScopeKey();
    if (m_hasStarted && key == m_startedScopeKey)
        return;
    // Differs from the test above when a new model arrives with the same accounts: the load and
    // the poll restart, but the key has not changed and no signal is sent.
    const bool changed = m_startedScopeKey != key;
    m_hasStarted = true;
    m_startedScopeKey = key;
    if (changed)
        Q_EMIT accountScopeKeyChanged();
    restartStartupTask();
    restartPoll();
}

// The new generation makes an earlier load stale at its isCurrent test, even if that load has not
// noticed its token.
void EmailOverviewScreenController::restartStartupTask()
{
    const quint64 generation = m_startup.begin();
    const CancellationToken cancel = m_startupTask.restart();
    QCoro::connect(loadOverview(generation, cancel), this, [] {});
}

// The screen, the model and the workspace can each be destroyed while this is suspended, so they
// are held as weak pointers and tested again after a co_await before they are used.
QCoro::Task<void> EmailOverviewScreenController::loadOverview(quint64 generation, CancellationToken cancel)
{
    const QPointer<EmailOverviewScreenController> self(this);
    const QPointer<EmailZoomableInboxViewModel> model = m_model;
    const QPointer<EmailWorkspaceViewModel> workspace = m_workspace;
    if (!model || !workspace)
        co_return;
    // Both lists are copied out before the first suspension, so the whole refresh works on one
    // selection even if the user changes it meanwhile.
    const QStringList selected =
        EmailZoomableInboxView::currentSelectedAccountIds(workspace->selection()->selectedAccountFilterIDs());
    const QStringList connected = EmailZoomableInboxView::currentConnectedAccountIds(workspace->cachedConnections());
    co_await model->refreshOverview(selected, connected, cancel);
    if (!model || !workspace)
        co_return;
    const QList<EmailFeedGroupRule> rules = workspace->customFeedRules();
    co_await model->migrateLegacySavedFilters(rules, cancel);
    // The one place the load looks back: a newer scope or a screen that went owns the page now.
    if (!self || !model || cancel.isCancelled() || !self->m_startup.isCurrent(generation))
        co_return;
    // History is loaded only with the service enabled; otherwise the load ends with the overview
    // and the migrated filters.
    if (model->capability() != EmailInboxCapabilityState::enabled)
        co_return;
    // Read after the refresh, not before it, so that the tenant is that of the checkpoint the
    // overview now holds.
    const std::optional<QString> tenant = checkpointTenant(*model);
    co_await model->reviews()->loadHistory(tenant, false, cancel);
}

QCoro::Task<void> EmailOverviewScreenController::reload()
{
    // Members are read only before the first co_await; from then on the coroutine uses nothing but
    // its locals. That is what lets it run on after the screen is destroyed, so any later use of a
    // member here would break it.
    const QPointer<EmailZoomableInboxViewModel> model = m_model;
    const QPointer<EmailWorkspaceViewModel> workspace = m_workspace;
    if (!model)
        co_return;
    // The lists of the model's last load, not the workspace's: a reload refreshes what is shown.
    const QStringList selected = model->selectedAccountIds();
    const QStringList connected = model->connectedAccountIds();
    // A token that no code here cancels, unlike the one given to loadOverview.
    const CancellationToken cancel;
    co_await model->refreshOverview(selected, connected, cancel);
    if (!model)
        co_return;
    // A workspace that is missing or gone does not stop the reload; the migration then gets an
    // empty list of rules.
    const QList<EmailFeedGroupRule> rules = workspace ? workspace->customFeedRules() : QList<EmailFeedGroupRule>{};
    co_await model->migrateLegacySavedFilters(rules, cancel);
    if (!model)
        co_return;
    const std::optional<QString> tenant = checkpointTenant(*model);
    co_await model->reviews()->loadHistory(tenant, false, cancel);
}

void EmailOverviewScreenController::startReload()
{
    // Held by the model, not the screen: a reload runs to its end even when the screen goes.
    if (m_model)
        QCoro::connect(reload(), m_model.data(), [] {});
}

// A new run on every change of scope, of the window's activity or of the capability; it polls only
// while the window is active and the service is enabled.
void EmailOverviewScreenController::restartPoll()
{
    // Compared with the value at the end so that only a net change is signalled: a scope change
    // during polling stops and restarts the timer without a signal.
    const bool wasPolling = isPolling();
    // Makes the callback of a pass still under way stale. Otherwise it could start the timer again
    // after this method had decided to leave it stopped.
    m_poll.begin();
    m_pollTask.cancel();
    m_pollTimer.stop();
    // Has to be cleared here, because the callback of a stale pass returns before it reaches its
    // own reset.
    m_pollPassRunning = false;
    if (m_sceneActive && m_model && m_hasStarted && m_model->capability() == EmailInboxCapabilityState::enabled)
        m_pollTimer.start();
    if (wasPolling != isPolling())
        Q_EMIT isPollingChanged();
}

void EmailOverviewScreenController::pollOnce()
{
    if (!m_model)
        return;
    // Asked again because time has passed since restartPoll started the timer. Returning leaves
    // the timer stopped; a later capability change starts it through restartPoll.
    if (m_model->capability() != EmailInboxCapabilityState::enabled)
        return;
    // Takes the current number and does not begin a new one: the pass belongs to the run that
    // restartPoll opened, and only restartPoll may end that run.
    const quint64 generation = m_poll.current();
    const CancellationToken cancel = m_pollTask.restart();
    // Marks the stretch in which the single-shot timer has fired and is not yet running again.
    m_pollPassRunning = true;
    const QPointer<EmailOverviewScreenController> self(this);
    QCoro::connect(refreshPending(m_model, cancel), this, [self, generation, cancel] {
        // A pass that was cancelled or overtaken must touch neither the flag nor the timer, since
        // both now belong to a newer run.
        if (!self || cancel.isCancelled() || !self->m_poll.isCurrent(generation))
            return;
        self->m_pollPassRunning = false;
        self->m_pollTimer.start();
    });
}

// The token is a fresh one and the model is the context, so the request does not depend on the
// screen; completeCurrentCheckpoint, markDone and approveWork are sent the same way.
void EmailOverviewScreenController::startNextCheckpoint()
{
    if (m_model)
        QCoro::connect(m_model->startNextCheckpoint(CancellationToken()), m_model.data(), [] {});
}

void EmailOverviewScreenController::completeCurrentCheckpoint()
{
    if (m_model)
        QCoro::connect(m_model->completeCurrentCheckpoint(CancellationToken()), m_model.data(), [] {});
}

void EmailOverviewScreenController::loadMore(const QString &section)
{
    const std::optional<InboxOverviewSection> named = sectionNamed(section);
    if (m_model && named)
        QCoro::connect(m_model->loadMoreOverview(*named, CancellationToken()), m_model.data(), [] {});
}

// Passes true where the start-up load and the reload pass false, with the tenant of the checkpoint
// as it is at the press.
void EmailOverviewScreenController::loadMoreHistory()
{
    if (m_model)
        QCoro::connect(m_model->reviews()->loadHistory(checkpointTenant(*m_model), true, CancellationToken()),
                       m_model.data(), [] {});
}

void EmailOverviewScreenController::openMail()
{
    if (m_workspace && m_workspace->selection()->destination() != EmailDestination::allMail)
        m_workspace->selection()->setDestination(EmailDestination::allMail);
}

void EmailOverviewScreenController::openSettings()
{
    if (m_workspace && m_workspace->selection()->destination() != EmailDestination::settings)
        m_workspace->selection()->setDestination(EmailDestination::settings);
}

// The kinds are tried in turn and the first that has a record at this row wins. A row that is none
// of the four leaves the current target as it was.
void EmailOverviewScreenController::showWhy(int row)
{
    if (const MailAnalysisRecord *analysis = m_rows->analysisAt(row))
        setWhyTarget(InboxWhyTarget::analysis(*analysis));
    else if (const MailObligationRecord *obligation = m_rows->obligationAt(row))
        setWhyTarget(InboxWhyTarget::obligation(*obligation));
    else if (const InboxDigestRecord *digest = m_rows->digestAt(row))
        setWhyTarget(InboxWhyTarget::digest(*digest));
    else if (const InboxWorkEventRecord *event = m_rows->workAt(row))
        setWhyTarget(InboxWhyTarget::work(*event));
}

void EmailOverviewScreenController::openEmail(const QString &emailId, const std::optional<QString> &accountId,
                                              const std::optional<QString> &providerMessageId)
{
    setSourceThread(EmailProviderThreadSource::email(emailId, accountId, providerMessageId));
}

// The message id passed in counts only for an analysis row, where an empty one falls back to the
// record's own id. Obligation and work rows ignore it and use what their records hold.
void EmailOverviewScreenController::openSource(int row, const QString &providerMessageId)
{
    if (const MailAnalysisRecord *analysis = m_rows->analysisAt(row)) {
        openEmail(analysis->emailId, analysis->accountId,
                  providerMessageId.isEmpty() ? analysis->providerMessageId : providerMessageId);
    } else if (const MailObligationRecord *obligation = m_rows->obligationAt(row)) {
        openEmail(obligation->emailId, obligation->accountId, obligation->providerMessageId);
    } else if (const InboxWorkEventRecord *event = m_rows->workAt(row)) {
        // The thread id is not passed: the sheet opens from the message and account alone.
        if (const std::optional<InboxWorkSourceNavigation> source = InboxWorkSourceNavigation::forEvent(*event))
            openEmail(source->emailID, source->accountID, source->providerMessageID);
    }
}

// No account is passed on, so the thread is looked for by email id and message id alone.
void EmailOverviewScreenController::openDigestSource(const QString &emailId, const QString &sourceMessageId)
{
    openEmail(emailId, std::nullopt, sourceMessageId);
}

void EmailOverviewScreenController::openReviewSource(int row, int sourceIndex)
{
    const ReviewArchiveRecord *review = m_rows->reviewAt(row);
    // The index comes from outside and is checked against the list as it is now: with two sources,
    // only 0 and 1 pass.
    if (!review || sourceIndex < 0 || sourceIndex >= review->sources.size())
        return;
    const ReviewArchiveSource &source = review->sources.at(sourceIndex);
    // openEmail would accept either value missing, but a review source opens only when it has
    // both.
    if (!source.accountId || !source.providerMessageId)
        return;
    openEmail(source.emailId, source.accountId, source.providerMessageId);
}

void EmailOverviewScreenController::markDone(int row)
{
    // The request as its card showed it: the cloud refuses a revision it has moved past.
    const std::optional<MailObligationRecord> obligation = m_rows->drawnObligationAt(row);
    if (m_model && obligation)
        QCoro::connect(m_model->performObligationAction(*obligation, MailObligationStatus::resolved, std::nullopt,
                                                        CancellationToken()),
                       m_model.data(), [] {});
}

void EmailOverviewScreenController::reopenLastResolved()
{
    // Read when the press is handled: a request reopened meanwhile is not reopened again.
    if (m_model && m_model->lastResolvedObligation())
        QCoro::connect(m_model->performObligationAction(*m_model->lastResolvedObligation(), MailObligationStatus::open,
                                                        std::nullopt, CancellationToken()),
                       m_model.data(), [] {});
}

void EmailOverviewScreenController::approveWork(int row)
{
    // The event as its card showed it: the model refuses one that has changed since.
    const std::optional<InboxWorkEventRecord> event = m_rows->drawnWorkAt(row);
    // The permission is asked of the drawn event itself, because this can be called with any row,
    // including one whose card offers no approval.
    if (m_model && event && event->allowsUserApproval())
        QCoro::connect(m_model->performWorkAction(InboxWorkUserAction::approve, *event, CancellationToken()),
                       m_model.data(), [] {});
}

void EmailOverviewScreenController::requestWorkStop(int row)
{
    const std::optional<InboxWorkEventRecord> event = m_rows->drawnWorkAt(row);
    if (m_model && event && event->allowsUserCancellation())
        QCoro::connect(m_model->performWorkAction(InboxWorkUserAction::cancel, *event, CancellationToken()),
                       m_model.data(), [] {});
}

// The event is copied into the coroutine, since the pointer into the rows may not outlive a
// suspension. The context is the screen, not the model, because the outcome is shown here.
void EmailOverviewScreenController::reviewDraft(int row)
{
    if (const InboxWorkEventRecord *event = m_rows->workAt(row))
        QCoro::connect(reviewPreparedDraft(*event), this, [] {});
}

void EmailOverviewScreenController::archiveDigest(int row)
{
    if (const InboxDigestRecord *digest = m_rows->digestAt(row); m_model && digest)
        QCoro::connect(m_model->reviews()->archive(*digest, CancellationToken()), m_model.data(), [] {});
}

void EmailOverviewScreenController::refreshReview(int row)
{
    if (const ReviewArchiveRecord *review = m_rows->reviewAt(row); m_model && review)
        QCoro::connect(m_model->reviews()->refreshReview(*review, CancellationToken()), m_model.data(), [] {});
}

void EmailOverviewScreenController::requestUndo(int row)
{
    if (const ReviewArchiveRecord *review = m_rows->reviewAt(row); m_model && review)
        QCoro::connect(m_model->reviews()->requestUndo(*review, CancellationToken()), m_model.data(), [] {});
}

// The text passed in serves only to pick one of the event's own links, and the link's QUrl is what
// gets opened. A text that matches none of them opens nothing and returns false.
bool EmailOverviewScreenController::openResultLink(int row, const QString &url)
{
    const InboxWorkEventRecord *event = m_rows->workAt(row);
    if (!event)
        return false;
    for (const InboxWorkCard::ResultLink &link : InboxWorkCard::resultLinks(*event)) {
        if (link.url.toString() != url)
            continue;
        // An opener that has been set takes the place of the desktop's handler, and its answer is
        // returned as it is.
        return m_urlOpener ? m_urlOpener(link.url) : QDesktopServices::openUrl(link.url);
    }
    return false;
}

QCoro::Task<void> EmailOverviewScreenController::reviewPreparedDraft(InboxWorkEventRecord event)
{
    const std::optional<QString> draftID = event.draftId ? trimmedNonEmpty(*event.draftId) : std::nullopt;
    // One draft loads at a time for the whole screen: a press on another card is ignored without a
    // message until the first has ended.
    if (!draftID || m_loadingDraftID || !m_workspace)
        co_return;
    if (!m_workspace->cloudClient()) {
        setDraftReviewError(u"Sign in to Halvic to review this prepared draft."_s);
        co_return;
    }
    // Set before the suspension so that a second press is turned away. From here on, each way out
    // that still has a screen must clear it, or no further draft could be opened.
    setLoadingDraftID(draftID);
    // Remembered so that the result can be matched with the accounts it was asked for. If the user
    // switches accounts during the fetch, the draft is not opened and a fetch error is not shown.
    const QString scope = accountScopeKey();
    const QPointer<EmailOverviewScreenController> self(this);
    const QPointer<EmailWorkspaceViewModel> workspace = m_workspace;
    const DraftFetch fetched = co_await fetchDraft(workspace, *draftID);
    // Must come before any other step after the suspension, because the members may be gone; the
    // rest goes through self for that reason.
    if (!self)
        co_return;
    const bool scopeChanged = self->accountScopeKey() != scope;
    if (fetched.error) {
        // Neither a cancelled fetch nor one for accounts the user has left is worth a message; the
        // loading mark is cleared in both cases.
        if (!isCancellation(fetched.error) && !scopeChanged)
            self->setDraftReviewError(emailDisplayMessage(fetched.error));
        self->setLoadingDraftID(std::nullopt);
        co_return;
    }
    if (scopeChanged || !workspace) {
        self->setLoadingDraftID(std::nullopt);
        co_return;
    }
    // The item is present here because the error was null. A draft whose body was not fetched is
    // not opened; the user is asked to try again.
    if (!fetched.item->contentFetched) {
        self->setDraftReviewError(
            u"Halvic could not fetch the current draft body from its mail provider. Try again before reviewing it."_s);
        self->setLoadingDraftID(std::nullopt);
        co_return;
    }
    try {
        workspace->openPreparedDraft(*fetched.item);
        // An earlier message stays up during the fetch and goes only when a draft has opened.
        self->setDraftReviewError(std::nullopt);
    } catch (const CancellationError &) {
    } catch (...) {
        // Compared afresh instead of reusing scopeChanged, since that was worked out before
        // openPreparedDraft ran.
        if (self->accountScopeKey() == scope)
            self->setDraftReviewError(emailDisplayMessage(std::current_exception()));
    }
    self->setLoadingDraftID(std::nullopt);
}

// Passing nullopt clears the target; setting an equal one sends no signal.
void EmailOverviewScreenController::setWhyTarget(const std::optional<InboxWhyTarget> &target)
{
    if (m_whyTarget == target)
        return;
    m_whyTarget = target;
    Q_EMIT whyTargetChanged();
}

QVariant EmailOverviewScreenController::whyTargetValue() const
{
    return m_whyTarget ? QVariant::fromValue(*m_whyTarget) : QVariant();
}

void EmailOverviewScreenController::setSourceThread(const std::optional<EmailProviderThreadSource> &source)
{
    if (m_sourceThread == source)
        return;
    m_sourceThread = source;
    Q_EMIT sourceThreadChanged();
}

// The caller gets a new reader on each call, owned by the given parent, or null when there is no
// source thread or no workspace.
EmailProviderThreadReaderModel *EmailOverviewScreenController::makeSourceThreadReader(QObject *parent) const
{
    if (!m_sourceThread || !m_workspace)
        return nullptr;
    // The labels follow the accounts as they are when the reader asks.
    const QPointer<EmailWorkspaceViewModel> workspace = m_workspace;
    // The callbacks hold a weak pointer to the workspace and not the screen, as the reader belongs
    // to another parent and may outlive both. Once the workspace is gone, the label falls back to
    // the raw account id and the colour to "blue".
    return new EmailProviderThreadReaderModel(
        *m_sourceThread, m_workspace->cloudClient(),
        [workspace](const QString &accountID) { return workspace ? workspace->accountLabel(accountID) : accountID; },
        [workspace](const QString &accountID) {
            return workspace ? workspace->accountColorCode(accountID) : u"blue"_s;
        },
        parent);
}

void EmailOverviewScreenController::setLoadingDraftID(const std::optional<QString> &id)
{
    if (m_loadingDraftID == id)
        return;
    m_loadingDraftID = id;
    // The rows are told before the signal goes out, so a listener finds the card's "Loading
    // draft…" state already in step.
    m_rows->setLoadingDraftID(id);
    Q_EMIT loadingDraftIDChanged();
}

void EmailOverviewScreenController::setDraftReviewError(const std::optional<QString> &text)
{
    if (m_draftReviewError == text)
        return;
    m_draftReviewError = text;
    Q_EMIT draftReviewErrorChanged();
}

} // namespace halvic
