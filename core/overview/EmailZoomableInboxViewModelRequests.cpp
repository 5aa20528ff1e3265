/*
 * Carries a user's answer, completion or reopening of a listed request to the cloud and brings the
 * list in line with the reply. submitObligationResponse checks an answer and hands it to
 * performObligationAction, which sends it, tests the reply with confirms, then installs the
 * confirmed record or shows the failure. Answers and idempotency keys are stored by memo, while
 * errors, in-flight marks and tokens are stored by request id. The order matters: an action is
 * remembered, marked as started, sent, and then ended by finishObligationAction if the view model
 * outlived the wait.
 */
#include "EmailZoomableInboxViewModel.h"
#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/store/EmailStorageHelpers.h"
#include "foundation/Uuid.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// An answer also has resolved as its target, so it needs a word of its own. Otherwise answering
// and plainly resolving the same revision would share one memo, and with it one idempotency key.
QString actionWord(MailObligationStatus status, bool answered)
{
    if (answered)
        return u"respond"_s;
    return toRaw(status);
}

/// Whether the cloud's reply proves the asked-for change of this very request revision.
bool confirms(const MailObligationMutationResult &reply, const MailObligationRecord &asked, MailObligationStatus target,
              const std::optional<ObligationResponse> &answer)
{
    // The record must have moved on from what was asked: for a request sent at revision 4, a reply
    // still at 4 proves nothing, while one at 5 can.
    const MailObligationRecord &changed = reply.obligation;
    if (!sameRequest(changed, asked) || changed.status != target || !changed.allowsCompletionChange()
        || changed.revision <= asked.revision)
        return false;
    if (!answer)
        return true;
    // A resolved status alone does not confirm an answer, as the request may have been resolved
    // some other way. The event id ties the recorded answer to this call.
    if (!reply.eventId || reply.eventId->isEmpty() || !changed.latestResponse)
        return false;
    // The recorded answer names the revision it was given against, not the one it produced. Asked
    // at 4 and now at 5, latest.obligationRevision must be 4.
    const MailObligationResponse &latest = *changed.latestResponse;
    return latest.eventId && *latest.eventId == *reply.eventId && latest.obligationId == asked.id
        && latest.obligationRevision == asked.revision && asked.responseRequest
        && *asked.responseRequest == latest.request && latest.response == *answer;
}

} // namespace

// Drops an answer without a message when the request's source is no longer current or its response
// request does not accept it. The arguments are taken by value because the coroutine can outlive
// the caller's own objects.
QCoro::Task<void> EmailZoomableInboxViewModel::submitObligationResponse(MailObligationRecord obligation,
                                                                        ObligationResponse response,
                                                                        CancellationToken cancel)
{
    if (obligation.sourceState != MailObligationSourceState::current || !obligation.responseRequest
        || !obligation.responseRequest->accepts(response))
        co_return;
    co_await performObligationAction(obligation, MailObligationStatus::resolved, response, cancel);
}

// Runs one action from guard to finish. A second action on the same request is ignored while the
// first is in flight, but different requests can run side by side.
QCoro::Task<void> EmailZoomableInboxViewModel::performObligationAction(MailObligationRecord obligation,
                                                                       MailObligationStatus status,
                                                                       std::optional<ObligationResponse> response,
                                                                       CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    if (!m_client || m_isShowingCachedOverview || !obligation.allowsCompletionChange() || obligation.status == status
        || m_obligationActionsInFlight.contains(obligation.id))
        co_return;
    // Compared again after the wait, so a reply that belongs to an earlier scope is not installed
    // in the present one.
    const quint64 scope = m_scopeGeneration;
    const QUuid token = QUuid::createUuid();
    // Request r1 at revision 4, when answered, gives the memo "r1:4:respond". A newer revision
    // gives a new memo, so it starts with no stored key or answer.
    const QString memo =
        obligation.id + u':' + QString::number(obligation.revision) + u':' + actionWord(status, response.has_value());
    if (!rememberObligationAnswer(obligation.id, memo, response))
        co_return;
    // A key left by an earlier attempt under this memo is used again, so the cloud can recognise
    // the repeat; a fresh one is made only when none is stored.
    const QString idempotencyKey = m_obligationActionKeys.value(memo, u"native-request-"_s + newUuidString());
    const auto listed = std::find_if(m_overview.needsYou.cbegin(), m_overview.needsYou.cend(),
                                     [&](const MailObligationRecord &shown) { return shown.id == obligation.id; });
    // A request that is not in the list, such as one just resolved and now being reopened, takes
    // the position remembered from the last resolve.
    const qint64 position =
        listed != m_overview.needsYou.cend() ? qint64(listed - m_overview.needsYou.cbegin()) : m_lastResolvedPosition;
    markObligationActionStarted(obligation.id, status, memo, idempotencyKey, token);

    std::optional<MailObligationMutationResult> result;
    std::exception_ptr failure;
    try {
        const MailObligationMutationResult reply =
            co_await sendObligationAction(obligation, status, response, idempotencyKey);
        result = reply;
    } catch (...) {
        failure = std::current_exception();
    }
    // The view model may have been destroyed during the wait, so no member may be touched before
    // this test.
    if (!self)
        co_return;
    // The stored key and answer are left alone here, since the cloud may have applied the action
    // even though its reply is not used.
    if (scope != m_scopeGeneration || cancel.isCancelled()) {
        finishObligationAction(obligation.id, token);
        co_return;
    }
    // A reply that arrived but does not prove the change is treated as a conflict, so its record
    // goes through the same path as a refusal by the cloud.
    if (!failure && !confirms(*result, obligation, status, response))
        failure = std::make_exception_ptr(HalvicInboxCloudError::obligationConflict(result->obligation));
    if (failure) {
        showObligationActionFailure(obligation, memo, position, failure);
        finishObligationAction(obligation.id, token);
        co_return;
    }
    if (installConfirmedObligation(obligation, result->obligation, memo, position)) {
        // The request stays marked in flight until the save returns, and the save is another wait
        // after which the view model may be gone.
        co_await saveOverviewCache(true, cancel);
        if (!self)
            co_return;
    }
    finishObligationAction(obligation.id, token);
}

// Stores the answer under its memo before anything is sent. It returns false, with an error set
// for the request, when a different answer is already stored there.
bool EmailZoomableInboxViewModel::rememberObligationAnswer(const QString &requestId, const QString &memo,
                                                           const std::optional<ObligationResponse> &response)
{
    const auto earlierAnswer = m_obligationResponseInputs.constFind(memo);
    if (earlierAnswer != m_obligationResponseInputs.cend() && (!response || !(*response == earlierAnswer.value()))) {
        // A retry must repeat what the first attempt sent under its key, or the cloud could
        // apply two different answers.
        m_obligationActionErrors.insert(requestId, u"Retry the original answer or refresh to check its status."_s);
        Q_EMIT obligationActionErrorsChanged();
        return false;
    }
    if (response)
        m_obligationResponseInputs.insert(memo, *response);
    else
        m_obligationResponseInputs.remove(memo);
    Q_EMIT obligationResponseInputsChanged();
    return true;
}

void EmailZoomableInboxViewModel::markObligationActionStarted(const QString &requestId, MailObligationStatus status,
                                                              const QString &memo, const QString &idempotencyKey,
                                                              const QUuid &token)
{
    // The key is stored before the request goes out, so an attempt that fails leaves it behind for
    // the retry to find.
    m_obligationActionKeys.insert(memo, idempotencyKey);
    Q_EMIT obligationActionKeysChanged();
    m_obligationActionTokens.insert(requestId, token);
    Q_EMIT obligationActionTokensChanged();
    m_obligationActionsInFlight.insert(requestId, status);
    Q_EMIT obligationActionsInFlightChanged();
    m_obligationActionErrors.remove(requestId);
    Q_EMIT obligationActionErrorsChanged();
}

QCoro::Task<MailObligationMutationResult>
EmailZoomableInboxViewModel::sendObligationAction(MailObligationRecord obligation, MailObligationStatus status,
                                                  std::optional<ObligationResponse> response, QString idempotencyKey)
{
    // Holding its own share keeps the client alive through the wait, even if m_client is replaced
    // or the view model goes away.
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    if (response) {
        const MailObligationMutationResult reply = co_await client->respondToObligation(
            obligation.id, obligation.tenantId, obligation.revision, idempotencyKey, *response);
        co_return reply;
    }
    if (status == MailObligationStatus::resolved) {
        const MailObligationMutationResult reply =
            co_await client->resolveObligation(obligation.id, obligation.revision, idempotencyKey);
        co_return reply;
    }
    const MailObligationMutationResult reply =
        co_await client->reopenObligation(obligation.id, obligation.revision, idempotencyKey);
    co_return reply;
}

bool EmailZoomableInboxViewModel::installConfirmedObligation(const MailObligationRecord &asked,
                                                             const MailObligationRecord &changed, const QString &memo,
                                                             qint64 position)
{
    // The action is confirmed by now, so its key and answer have served their purpose even if the
    // record turns out to be too old to show.
    m_obligationActionKeys.remove(memo);
    Q_EMIT obligationActionKeysChanged();
    m_obligationResponseInputs.remove(memo);
    Q_EMIT obligationResponseInputsChanged();
    // Takes the highest revision known from the list and from the stored progress. If a refresh
    // brought revision 7 during the wait, a reply at 5 is not installed; a reply equal to the
    // known revision is.
    qint64 known = 0;
    const auto shown = std::find_if(m_overview.needsYou.cbegin(), m_overview.needsYou.cend(),
                                    [&](const MailObligationRecord &listed) { return sameRequest(listed, asked); });
    if (shown != m_overview.needsYou.cend())
        known = shown->revision;
    const auto progress = m_obligationProgress.constFind(asked.id);
    if (progress != m_obligationProgress.cend())
        known = std::max(known, progress->record.revision);
    if (changed.revision < known) {
        m_obligationActionErrors.insert(asked.id,
                                        u"This request changed after that action. Its latest state is shown."_s);
        Q_EMIT obligationActionErrorsChanged();
        return false;
    }
    installObligation(changed, position, asked.id);
    return true;
}

void EmailZoomableInboxViewModel::showObligationActionFailure(const MailObligationRecord &obligation,
                                                              const QString &memo, qint64 position,
                                                              std::exception_ptr failure)
{
    // Rethrowing is how the stored exception's type is read. Errors of other types fall through to
    // the message below with nothing installed.
    try {
        std::rethrow_exception(failure);
    } catch (const HalvicInboxCloudError &error) {
        if (error.kind() == HalvicInboxCloudError::Kind::obligationConflict && error.current()
            && sameRequest(*error.current(), obligation)) {
            // The cloud's state is shown; the answer stays memoised for the user to send again.
            m_obligationActionKeys.remove(memo);
            Q_EMIT obligationActionKeysChanged();
            installObligation(*error.current(), position, obligation.id);
        }
    } catch (...) {
    }
    m_obligationActionErrors.insert(obligation.id, emailDisplayMessage(failure));
    Q_EMIT obligationActionErrorsChanged();
}

void EmailZoomableInboxViewModel::installObligation(const MailObligationRecord &record, qint64 position,
                                                    const QString &requestId)
{
    // The progress is stored with the id of the checkpoint now shown, if there is one, next to the
    // position.
    m_obligationProgress.insert(
        record.id,
        ObligationProgress{record, m_overview.checkpoint ? std::optional(m_overview.checkpoint->id) : std::nullopt,
                           position});
    Q_EMIT obligationProgressChanged();
    applyObligationToNeedsYou(record, position);
    if (record.status == MailObligationStatus::resolved) {
        setLastResolvedObligation(record);
        // Kept so that a later reopen can put the row back where it was.
        setLastResolvedPosition(position);
    } else if (m_lastResolvedObligation && m_lastResolvedObligation->id == requestId) {
        setLastResolvedObligation(std::nullopt);
    }
}

void EmailZoomableInboxViewModel::applyObligationToNeedsYou(const MailObligationRecord &record, qint64 position)
{
    QList<MailObligationRecord> needsYou = m_overview.needsYou;
    const auto found = std::find_if(needsYou.begin(), needsYou.end(),
                                    [&](const MailObligationRecord &shown) { return shown.id == record.id; });
    const bool resolved = record.status == MailObligationStatus::resolved;
    if (found != needsYou.end()) {
        if (resolved)
            needsYou.erase(found);
        else
            *found = record;
    } else if (!resolved) {
        // The list may have shrunk since the position was taken: position 5 in a list of 3 inserts
        // at 3, the end.
        needsYou.insert(std::min<qsizetype>(position, needsYou.size()), record);
    }
    InboxOverviewProjection updated = m_overview;
    updated.needsYou = needsYou;
    setOverview(updated);
}

void EmailZoomableInboxViewModel::finishObligationAction(const QString &requestId, const QUuid &token)
{
    // Only the action whose token is stored may clear the marks, so a late ending cannot release a
    // request that another action now holds.
    const auto owner = m_obligationActionTokens.constFind(requestId);
    if (owner == m_obligationActionTokens.cend() || owner.value() != token)
        return;
    m_obligationActionsInFlight.remove(requestId);
    Q_EMIT obligationActionsInFlightChanged();
    m_obligationActionTokens.remove(requestId);
    Q_EMIT obligationActionTokensChanged();
}

} // namespace halvic
