/*
 * Carries a user's decision to approve or stop a work event to the inbox cloud client and folds
 * the reply into the overview. performWorkAction leads: it compares the event with the one on
 * display, marks it in flight, awaits sendWorkAction, tests the reply with workResultBelongs, and
 * then shows the result or records an error. Idempotency keys, in-flight marks, tokens and errors
 * are members shared between attempts. The view model can be reloaded or destroyed during an
 * await, so that is checked again before members are used.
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

/// A proposal that is no longer current at `now` (its approval window passed, or its format is
/// one this client does not know): the user is told to look again rather than that the cloud failed.
class ExpiredProposal : public UserFacingError
{
public:
    // Thrown by sendWorkAction and caught in performWorkAction, which passes it to
    // emailDisplayMessage for the event's error text.
    QString displayMessage() const override
    {
        return u"This proposal expired. Refresh to review the current action."_s;
    }
};

} // namespace

QCoro::Task<void> EmailZoomableInboxViewModel::performWorkAction(InboxWorkUserAction action, InboxWorkEventRecord event,
                                                                 CancellationToken cancel)
{
    // The coroutine can outlast the view model. This pointer becomes null when the object is
    // destroyed, so it must be tested after each co_await before a member is touched.
    QPointer<EmailZoomableInboxViewModel> self(this);
    // The in-flight test makes a second press on the same event a silent no-op until the first
    // attempt releases its mark.
    if (!m_client || m_isShowingCachedOverview || !event.hasStableEventId
        || m_workActionsInFlight.contains(event.eventId))
        co_return;
    if (!isWorkAsShown(event))
        co_return;
    // Taken before the await so that the reply can be tested against the request it started under.
    const quint64 generation = m_requestGeneration;
    // Identifies one exact decision: event "e1" at revision 3 gives "e1:3:", then the action and
    // the payload hash. A new revision or payload therefore gets a key of its own.
    const QString memo = event.eventId + u':' + QString::number(event.revision) + u':' + toRaw(action) + u':'
        + (event.approvalRequest ? event.approvalRequest->payloadHash : QString());
    // A failed attempt leaves its key in the map, so repeating the same decision sends the same
    // key again. Only showWorkActionResult removes it.
    const QString idempotencyKey =
        m_workActionIdempotencyKeys.value(memo, u"native-work-"_s + toRaw(action) + u'-' + newUuidString());
    m_workActionIdempotencyKeys.insert(memo, idempotencyKey);
    Q_EMIT workActionIdempotencyKeysChanged();
    // The attempt owns the in-flight mark by this token: it releases the mark whatever happened
    // meanwhile (a reload after every sync must not lock the event for the rest of the session).
    const QUuid token = QUuid::createUuid();
    m_workActionTokens.insert(event.eventId, token);
    m_workActionsInFlight.insert(event.eventId, action);
    Q_EMIT workActionsInFlightChanged();
    m_workActionErrors.remove(event.eventId);
    Q_EMIT workActionErrorsChanged();

    std::optional<InboxWorkMutationResult> result;
    std::exception_ptr failure;
    // The exception is stored rather than handled here, so a failed call passes through the same
    // checks as a reply and still reaches the release at the end.
    try {
        const InboxWorkMutationResult reply = co_await sendWorkAction(action, event, idempotencyKey);
        result = reply;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const bool current = isCurrentRequest(generation, cancel);
    // The order of the tests matters: `result` is empty after a failure, so it may be dereferenced
    // only once `failure` is known to be null.
    if (current && !failure && !workResultBelongs(action, event, result->event))
        failure = std::make_exception_ptr(HalvicInboxCloudError::invalidResponse());
    // An outdated attempt shows neither its result nor its error; it only gives up its mark.
    if (current && !failure) {
        showWorkActionResult(action, *result, memo);
        co_await saveOverviewCache(true, cancel);
        if (!self)
            co_return;
    } else if (current) {
        m_workActionErrors.insert(event.eventId, emailDisplayMessage(failure));
        Q_EMIT workActionErrorsChanged();
    }
    releaseWorkAction(event.eventId, token);
}

// Refuses, with an error stored for the event, unless the overview holds the same event id with
// equal revision, tenant, account and approval request. An event passed in at revision 3 is
// refused once the list holds revision 4, and so is one that has left the list.
bool EmailZoomableInboxViewModel::isWorkAsShown(const InboxWorkEventRecord &event)
{
    const auto held = std::find_if(m_overview.handledByZovo.cbegin(), m_overview.handledByZovo.cend(),
                                   [&](const InboxWorkEventRecord &shown) { return shown.eventId == event.eventId; });
    if (held != m_overview.handledByZovo.cend() && held->revision == event.revision && held->tenantId == event.tenantId
        && held->accountId == event.accountId && held->approvalRequest == event.approvalRequest)
        return true;
    m_workActionErrors.insert(event.eventId, u"This work changed. Review its current proposal before acting."_s);
    Q_EMIT workActionErrorsChanged();
    return false;
}

// Event and key are taken by value so that they live in the coroutine's own frame across the
// await.
QCoro::Task<InboxWorkMutationResult> EmailZoomableInboxViewModel::sendWorkAction(InboxWorkUserAction action,
                                                                                 InboxWorkEventRecord event,
                                                                                 QString idempotencyKey)
{
    // The local shared pointer keeps the client alive during the call even if the view model goes
    // away or takes another client.
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    // Stopping needs no approval request and no open approval window, so it is handled before
    // those checks.
    if (action == InboxWorkUserAction::cancel) {
        const InboxWorkMutationResult reply =
            co_await client->cancelWorkEvent(event.eventId, event.revision, idempotencyKey);
        co_return reply;
    }
    // Two refusals are told apart: a proposal that is present but no longer current asks the user
    // to refresh, while anything else that bars approval counts as an invalid response.
    if (!event.approvalRequest || !event.allowsUserApproval(now())) {
        if (event.approvalRequest && event.proposal && !event.proposal->isCurrent(now()))
            throw ExpiredProposal();
        throw HalvicInboxCloudError::invalidResponse();
    }
    const QString expectedHash = event.approvalRequest->payloadHash;
    const InboxWorkMutationResult reply =
        co_await client->approveWorkEvent(event.eventId, event.revision, expectedHash, idempotencyKey);
    co_return reply;
}

// Tenant and account must match for either action. An approval must also carry a receipt for the
// proposal revision that was asked for: a request for revision 2 rejects a receipt for revision 1,
// and a reply with no receipt.
bool EmailZoomableInboxViewModel::workResultBelongs(InboxWorkUserAction action, const InboxWorkEventRecord &asked,
                                                    const InboxWorkEventRecord &returned)
{
    if (returned.tenantId != asked.tenantId || returned.accountId != asked.accountId)
        return false;
    if (action != InboxWorkUserAction::approve)
        return true;
    const std::optional<qint64> approved =
        returned.approvalReceipt ? std::optional(returned.approvalReceipt->proposalRevision) : std::nullopt;
    const std::optional<qint64> requested =
        asked.approvalRequest ? std::optional(asked.approvalRequest->proposalRevision) : std::nullopt;
    return approved == requested;
}

void EmailZoomableInboxViewModel::showWorkActionResult(InboxWorkUserAction action,
                                                       const InboxWorkMutationResult &result, const QString &memo)
{
    // A replayed reply takes precedence over the action, so a repeated approval is reported as
    // already applied.
    const QString message = result.replayed      ? u"That work action was already applied."_s
        : action == InboxWorkUserAction::approve ? u"Approved. Zovo can continue this work."_s
                                                 : u"Stop requested. Zovo will report when the work has stopped."_s;
    m_workActionIdempotencyKeys.remove(memo);
    Q_EMIT workActionIdempotencyKeysChanged();
    const InboxWorkEventRecord &returned = result.event;
    const auto shown =
        std::find_if(m_overview.handledByZovo.cbegin(), m_overview.handledByZovo.cend(),
                     [&](const InboxWorkEventRecord &listed) { return listed.eventId == returned.eventId; });
    // If the event has left the list, the overview stays as it is, but the status message is still
    // set.
    if (shown != m_overview.handledByZovo.cend()) {
        // The change is made on a copy, so `shown` still points into the unchanged list when its
        // index is computed; setOverview comes after that.
        InboxOverviewProjection updated = m_overview;
        updated.handledByZovo[shown - m_overview.handledByZovo.cbegin()] = returned;
        setOverview(updated);
    }
    setStatusMessage(message);
}

// Removes the mark only if this attempt still owns it. When a later attempt has stored its own
// token for the event, an earlier one finishing late leaves that mark alone.
void EmailZoomableInboxViewModel::releaseWorkAction(const QString &eventId, const QUuid &token)
{
    const auto owner = m_workActionTokens.constFind(eventId);
    if (owner == m_workActionTokens.cend() || owner.value() != token)
        return;
    m_workActionTokens.remove(eventId);
    m_workActionsInFlight.remove(eventId);
    Q_EMIT workActionsInFlightChanged();
}

} // namespace halvic
