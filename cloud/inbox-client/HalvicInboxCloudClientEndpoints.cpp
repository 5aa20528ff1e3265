// The reading endpoints and the checkpoint, router, activity, work, obligation and review
// mutations of the inbox client.
#include "HalvicInboxCloudClient.h"

#include "InboxReplyDecoding.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonObject>

#include <algorithm>
#include <coroutine>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Paths travel as lists of separate segments, not as joined text. Both roots are shared constants,
// so the helpers below copy them before appending.
const QStringList kInbox{u"api"_s, u"inbox"_s};
const QStringList kRouter{u"api"_s, u"zovo"_s, u"router"_s};

QStringList routerPairingPath()
{
    QStringList path = kRouter;
    path.append(u"pairing"_s);
    return path;
}

// Paths are built by these rather than from braced lists: GCC cannot keep a braced list's array
// in a coroutine's frame.
template<typename... Segments>
QStringList inboxPath(const Segments &...rest)
{
    // The copy keeps kInbox unchanged between calls. The fold appends the arguments from left to
    // right, so inboxPath(reviews, id, undo) gives api, inbox, reviews, id, undo, with the
    // identifier as a segment of its own.
    QStringList path = kInbox;
    (path.append(rest), ...);
    return path;
}

/// The envelope's one required member.
template<typename F>
auto member(const QString &key, F fromJson)
{
    // The key and the decoder are captured by value because the returned lambda outlives the
    // arguments of this call. It is meant to be run by decodeInboxReply, which turns a
    // JsonDecodingError raised in here into invalidResponse.
    return [key, fromJson](const QJsonValue &value) { return json::ObjectReader(value).required(key, fromJson); };
}

/// The checkpoint member, absent when missing or null.
std::optional<InboxCheckpointRecord> checkpointOf(const QJsonValue &value)
{
    // Absence is a valid result here, so this decoder alone doesn't guarantee a record.
    // fetchCurrentCheckpoint passes the empty optional on, while the two checkpoint mutations
    // reject it themselves.
    return json::ObjectReader(value).optional(u"checkpoint"_s, &InboxCheckpointRecord::fromJson);
}

/// The mutations' own refusal: nothing is sent for an empty identifier, a revision below 1 or an
/// empty key.
void requireMutationArguments(const QString &id, qint64 expectedRevision, const QString &idempotencyKey)
{
    // The callers are coroutines, so the exception is held by their task and reaches whoever
    // awaits it. They call this before building the request, which is what keeps anything from
    // being sent.
    if (id.isEmpty() || expectedRevision <= 0 || idempotencyKey.isEmpty())
        throw HalvicInboxCloudError::invalidResponse();
}

// Accepts exactly 64 characters, each 0-9 or a-f; uppercase hex is refused. The length test is
// needed as well because all_of is true for an empty string.
bool isApprovalHash(const QString &hash)
{
    return hash.size() == 64 && std::all_of(hash.cbegin(), hash.cend(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// The body shared by the mutations that name a revision. Callers insert their extra members, such
// as expectedApprovalHash, response or digestId, into the returned object.
QJsonObject expectedRevisionBody(qint64 expectedRevision, const QString &idempotencyKey)
{
    return QJsonObject{{u"expectedRevision"_s, expectedRevision}, {u"idempotencyKey"_s, idempotencyKey}};
}

} // namespace

// Overview and checkpoints.

QCoro::Task<InboxOverviewProjection> HalvicInboxCloudClient::fetchOverview(
    std::optional<QString> checkpointId, std::optional<qint64> since, QStringList accountIds,
    std::optional<QString> needsCursor, std::optional<QString> summariesCursor, std::optional<QString> handledCursor,
    std::optional<QString> conflictsCursor, std::optional<QString> securityCursor, std::optional<qint64> limit) const
{
    // The coroutine frame holds only the this pointer, not the client, so a client destroyed while
    // the request is pending would leave it dangling. The copy lives in the frame and must be
    // taken before the first co_await; everything after it goes through self. The parameters are
    // taken by value for the same reason. The other coroutines here follow this pattern.
    const HalvicInboxCloudClient self = *this;
    QList<InboxQueryItem> query;
    // Each optional adds its item only when set, so an unset argument leaves its key out of the
    // query altogether. A cursor that is set but empty is still added.
    if (checkpointId)
        query.append({u"checkpointId"_s, *checkpointId});
    if (since)
        query.append({u"since"_s, QString::number(*since)});
    // The ids become one item joined by commas, such as a,b, rather than one item per account. An
    // empty list adds no accountIds item.
    if (!accountIds.isEmpty())
        query.append({u"accountIds"_s, accountIds.join(u',')});
    if (needsCursor)
        query.append({u"needsCursor"_s, *needsCursor});
    if (summariesCursor)
        query.append({u"summariesCursor"_s, *summariesCursor});
    if (handledCursor)
        query.append({u"handledCursor"_s, *handledCursor});
    if (conflictsCursor)
        query.append({u"conflictsCursor"_s, *conflictsCursor});
    if (securityCursor)
        query.append({u"securityCursor"_s, *securityCursor});
    // A given limit is forced into 1 to 200: 0 is sent as 1 and 500 as 200. Without a limit no
    // item is added.
    if (limit)
        query.append({u"limit"_s, QString::number(std::clamp<qint64>(*limit, 1, 200))});
    const QByteArray body = co_await self.performRequest(inboxPath(u"overview"_s), u"GET"_s, query);
    // Only the decoding is translated to invalidResponse; whatever performRequest throws passes
    // through unchanged.
    co_return decodeInboxReply(body, member(u"overview"_s, &InboxOverviewProjection::fromJson));
}

QCoro::Task<std::optional<InboxCheckpointRecord>>
HalvicInboxCloudClient::fetchCurrentCheckpoint(QStringList accountIds, std::optional<qint64> since) const
{
    const HalvicInboxCloudClient self = *this;
    QList<InboxQueryItem> query;
    if (!accountIds.isEmpty())
        query.append({u"accountIds"_s, accountIds.join(u',')});
    if (since)
        query.append({u"since"_s, QString::number(*since)});
    const QByteArray body = co_await self.performRequest(inboxPath(u"checkpoints"_s), u"GET"_s, query);
    // A reply whose checkpoint is missing or null is a normal answer here and gives an empty
    // optional, not an error.
    co_return decodeInboxReply(body, checkpointOf);
}

QCoro::Task<InboxCheckpointRecord> HalvicInboxCloudClient::createCheckpoint(QStringList accountIds,
                                                                            std::optional<qint64> since,
                                                                            QString idempotencyKey) const
{
    const HalvicInboxCloudClient self = *this;
    // Only the idempotency key is always present; accountIds and since join it when given. Here
    // they go as a JSON array and a number, whereas fetchCurrentCheckpoint sends them as query
    // text.
    QJsonObject request{{u"idempotencyKey"_s, idempotencyKey}};
    if (!accountIds.isEmpty())
        request.insert(u"accountIds"_s, json::fromStringList(accountIds));
    if (since)
        request.insert(u"since"_s, *since);
    const QByteArray body = co_await self.performRequest(inboxPath(u"checkpoints"_s), u"POST"_s, {}, request);
    const std::optional<InboxCheckpointRecord> checkpoint = decodeInboxReply(body, checkpointOf);
    // checkpointOf accepts a reply without a checkpoint, so the promise of a record has to be
    // enforced here. Without this test the dereference below would read an empty optional.
    if (!checkpoint)
        throw HalvicInboxCloudError::invalidResponse();
    co_return *checkpoint;
}

QCoro::Task<InboxCheckpointRecord> HalvicInboxCloudClient::completeCheckpoint(QString id, QString idempotencyKey) const
{
    const HalvicInboxCloudClient self = *this;
    const QJsonObject request{{u"idempotencyKey"_s, idempotencyKey}};
    const QByteArray body =
        co_await self.performRequest(inboxPath(u"checkpoints"_s, id, u"complete"_s), u"POST"_s, {}, request);
    // Uses the same lenient decoder as createCheckpoint, so the same test for an empty result must
    // follow before the record is returned.
    const std::optional<InboxCheckpointRecord> checkpoint = decodeInboxReply(body, checkpointOf);
    if (!checkpoint)
        throw HalvicInboxCloudError::invalidResponse();
    co_return *checkpoint;
}

// Router.

QCoro::Task<HalvicRouterConnectionRecord> HalvicInboxCloudClient::fetchRouterConnection() const
{
    const HalvicInboxCloudClient self = *this;
    const QByteArray body = co_await self.performRequest(kRouter, u"GET"_s);
    co_return decodeInboxReply(body, member(u"router"_s, &HalvicRouterConnectionRecord::fromJson));
}

QCoro::Task<HalvicRouterConnectionRecord> HalvicInboxCloudClient::saveRouterCredentials(QString routineWebhookUrl,
                                                                                        QString routineSenderKey) const
{
    const HalvicInboxCloudClient self = *this;
    const QJsonObject request{{u"routineSenderKey"_s, routineSenderKey}, {u"routineWebhookUrl"_s, routineWebhookUrl}};
    // Both are stored encrypted: a refusal that quotes either shows neither.
    const QStringList secrets{routineSenderKey, routineWebhookUrl};
    // The arguments after the method are the query, the body, the owner and the secrets. The query
    // and the owner stay empty, and the secrets list must hold both values in the same form as the
    // body sends them.
    const QByteArray body = co_await self.performRequest(kRouter, u"PUT"_s, {}, request, {}, secrets);
    co_return decodeInboxReply(body, member(u"router"_s, &HalvicRouterConnectionRecord::fromJson));
}

QCoro::Task<HalvicRouterConnectionRecord> HalvicInboxCloudClient::disconnectRouter() const
{
    const HalvicInboxCloudClient self = *this;
    // The reply to the deletion is decoded like that of a fetch: it has to carry a router member
    // describing the connection as it now stands, or the call fails with invalidResponse.
    const QByteArray body = co_await self.performRequest(kRouter, u"DELETE"_s);
    co_return decodeInboxReply(body, member(u"router"_s, &HalvicRouterConnectionRecord::fromJson));
}

QCoro::Task<HalvicRouterPairingCode> HalvicInboxCloudClient::beginRouterPairing() const
{
    const HalvicInboxCloudClient self = *this;
    // This POST has no parameters but still passes an explicit empty JSON object as its body.
    const QByteArray body = co_await self.performRequest(routerPairingPath(), u"POST"_s, {}, QJsonObject());
    co_return decodeInboxReply(body, member(u"pairing"_s, &HalvicRouterPairingCode::fromJson));
}

// Configuration and activity.

QCoro::Task<InboxConfigurationSnapshot> HalvicInboxCloudClient::fetchConfiguration() const
{
    const HalvicInboxCloudClient self = *this;
    const QByteArray body = co_await self.performRequest(inboxPath(u"configuration"_s), u"GET"_s);
    co_return decodeInboxReply(body, member(u"configuration"_s, &InboxConfigurationSnapshot::fromJson));
}

// Wraps fetchConfiguration and turns one particular failure, HTTP 404, into the answer that the
// feature is disabled. Other failures still reach the caller, so disabled doesn't stand for a
// network error or an unusable reply.
QCoro::Task<HalvicInboxConfigurationAvailability> HalvicInboxCloudClient::fetchConfigurationAvailability() const
{
    const HalvicInboxCloudClient self = *this;
    std::optional<InboxConfigurationSnapshot> snapshot;
    try {
        auto fetched = co_await self.fetchConfiguration();
        snapshot = std::move(fetched);
    } catch (const HalvicInboxCloudError &error) {
        // The kind is tested along with the status because status() has meaning only for
        // httpStatus. The bare throw passes on the original exception.
        if (error.kind() != HalvicInboxCloudError::Kind::httpStatus || error.status() != 404)
            throw;
    }
    // The snapshot can be empty here only after a swallowed 404, since each other failure has
    // already left the function.
    if (!snapshot)
        co_return HalvicInboxConfigurationAvailability::disabled();
    co_return HalvicInboxConfigurationAvailability::enabled(std::move(*snapshot));
}

QCoro::Task<InboxActivityPage> HalvicInboxCloudClient::fetchActivity(qint64 limit, std::optional<QString> cursor) const
{
    const HalvicInboxCloudClient self = *this;
    // The limit is not optional here, so it is always sent, forced into 1 to 100: 0 becomes 1 and
    // 250 becomes 100.
    QList<InboxQueryItem> query{{u"limit"_s, QString::number(std::clamp<qint64>(limit, 1, 100))}};
    if (cursor)
        query.append({u"cursor"_s, *cursor});
    const QByteArray body = co_await self.performRequest(inboxPath(u"activity"_s), u"GET"_s, query);
    // The page is decoded from the whole reply, not from a named member, so member() isn't used.
    co_return decodeInboxReply(body, &InboxActivityPage::fromJson);
}

QCoro::Task<InboxConfigurationMutationResult>
HalvicInboxCloudClient::undoActivity(QString id, std::optional<qint64> ifRevision, QString idempotencyKey) const
{
    const HalvicInboxCloudClient self = *this;
    QJsonObject request{{u"idempotencyKey"_s, idempotencyKey}};
    // Without a revision the key is left out, so the undo is sent with no revision condition. The
    // argument check of the other mutations isn't used because it demands a revision.
    if (ifRevision)
        request.insert(u"ifRevision"_s, *ifRevision);
    const QByteArray body =
        co_await self.performRequest(inboxPath(u"activity"_s, id, u"undo"_s), u"POST"_s, {}, request);
    // This takes two steps: decodeInboxReply produces the MutationEnvelope, and fromEnvelope then
    // builds the result outside its exception translation.
    co_return InboxConfigurationMutationResult::fromEnvelope(decodeInboxReply(body, &MutationEnvelope::fromJson));
}

// Work and obligations.

QCoro::Task<InboxWorkMutationResult> HalvicInboxCloudClient::approveWorkEvent(QString eventId, qint64 expectedRevision,
                                                                              QString expectedApprovalHash,
                                                                              QString idempotencyKey) const
{
    const HalvicInboxCloudClient self = *this;
    // A malformed hash ends the call before mutateWork runs, so no request is sent. The strict
    // lowercase form matters later too, because mutateWork compares the receipt's hash with this
    // text exactly.
    if (!isApprovalHash(expectedApprovalHash))
        throw HalvicInboxCloudError::invalidResponse();
    co_return co_await self.mutateWork(std::move(eventId), u"approve"_s, expectedRevision,
                                       std::move(expectedApprovalHash), std::move(idempotencyKey));
}

QCoro::Task<InboxWorkMutationResult> HalvicInboxCloudClient::cancelWorkEvent(QString eventId, qint64 expectedRevision,
                                                                             QString idempotencyKey) const
{
    // This is a plain function that hands on the task of mutateWork, which takes its own copy of
    // the client. Passing nullopt for the hash means that none is sent and that no receipt is
    // demanded from the reply.
    return mutateWork(std::move(eventId), u"cancel"_s, expectedRevision, std::nullopt, std::move(idempotencyKey));
}

// The common path of approve and cancel: check the arguments, post to the event's action, decode,
// then verify that the reply fits the request. The presence of expectedApprovalHash, not the
// action text, decides whether the approval rules apply, so an approval must always pass it.
QCoro::Task<InboxWorkMutationResult> HalvicInboxCloudClient::mutateWork(QString eventId, QString action,
                                                                        qint64 expectedRevision,
                                                                        std::optional<QString> expectedApprovalHash,
                                                                        QString idempotencyKey) const
{
    const HalvicInboxCloudClient self = *this;
    // eventId, expectedRevision and the hash are needed again after the reply arrives, so they
    // must not be moved into the request.
    requireMutationArguments(eventId, expectedRevision, idempotencyKey);
    QJsonObject request = expectedRevisionBody(expectedRevision, idempotencyKey);
    if (expectedApprovalHash)
        request.insert(u"expectedApprovalHash"_s, *expectedApprovalHash);
    const QByteArray body = co_await self.performRequest(inboxPath(u"work"_s, eventId, action), u"POST"_s, {}, request);
    const InboxWorkMutationResult result = decodeInboxReply(body, [](const QJsonValue &value) {
        const json::ObjectReader reader(value);
        return InboxWorkMutationResult{reader.required(u"event"_s, &InboxWorkEventRecord::fromJson),
                                       reader.boolean(u"replayed"_s)};
    });
    // The reply must be about this event, newer than what the user saw, and for an approval carry
    // the receipt of exactly the approved payload.
    const InboxWorkEventRecord &event = result.event;
    // With expectedRevision 4, a reply at revision 5 passes and one at 4 is refused, even if it is
    // marked as replayed. The request has been answered by now, so this throw reports an unusable
    // reply and doesn't mean that the event is unchanged.
    if (!event.hasStableEventId || event.eventId != eventId || event.revision <= expectedRevision)
        throw HalvicInboxCloudError::invalidResponse();
    if (expectedApprovalHash) {
        const std::optional<WorkApprovalReceipt> &receipt = event.approvalReceipt;
        // The test for a missing receipt must come first, since the others dereference it. The
        // receipt also has to have schema version 1 and name an approver.
        if (!receipt || receipt->schemaVersion != 1 || receipt->payloadHash != *expectedApprovalHash
            || receipt->approvedBy.isEmpty())
            throw HalvicInboxCloudError::invalidResponse();
    }
    co_return result;
}

QCoro::Task<MailObligationRecord> HalvicInboxCloudClient::fetchObligation(QString id) const
{
    const HalvicInboxCloudClient self = *this;
    const QByteArray body = co_await self.performRequest(inboxPath(u"obligations"_s, id), u"GET"_s);
    co_return decodeInboxReply(body, member(u"obligation"_s, &MailObligationRecord::fromJson));
}

QCoro::Task<MailObligationMutationResult> HalvicInboxCloudClient::resolveObligation(QString id, qint64 expectedRevision,
                                                                                    QString idempotencyKey) const
{
    // Resolving and reopening differ only in the action segment. Neither has a response or an
    // owner, so both pass nullopt for the two.
    return mutateObligation(std::move(id), u"resolve"_s, expectedRevision, std::move(idempotencyKey), std::nullopt,
                            std::nullopt);
}

QCoro::Task<MailObligationMutationResult> HalvicInboxCloudClient::reopenObligation(QString id, qint64 expectedRevision,
                                                                                   QString idempotencyKey) const
{
    return mutateObligation(std::move(id), u"reopen"_s, expectedRevision, std::move(idempotencyKey), std::nullopt,
                            std::nullopt);
}

QCoro::Task<MailObligationMutationResult> HalvicInboxCloudClient::respondToObligation(QString id, QString tenantId,
                                                                                      qint64 expectedRevision,
                                                                                      QString idempotencyKey,
                                                                                      ObligationResponse response) const
{
    // The tenant id becomes the owner argument of the request and is not written into the JSON
    // body; only the response is.
    return mutateObligation(std::move(id), u"respond"_s, expectedRevision, std::move(idempotencyKey),
                            std::move(response), std::move(tenantId));
}

// The common path of resolve, reopen and respond. The action becomes the last path segment, so
// (id, resolve) posts to api, inbox, obligations, id, resolve. The owner reaches performRequest as
// given, and an unset one stays unset.
QCoro::Task<MailObligationMutationResult>
HalvicInboxCloudClient::mutateObligation(QString id, QString action, qint64 expectedRevision, QString idempotencyKey,
                                         std::optional<ObligationResponse> response, std::optional<QString> owner) const
{
    const HalvicInboxCloudClient self = *this;
    requireMutationArguments(id, expectedRevision, idempotencyKey);
    QJsonObject request = expectedRevisionBody(expectedRevision, idempotencyKey);
    if (response)
        request.insert(u"response"_s, response->toJson());
    const QByteArray body =
        co_await self.performRequest(inboxPath(u"obligations"_s, id, action), u"POST"_s, {}, request, std::move(owner));
    co_return decodeInboxReply(body, &MailObligationMutationResult::fromJson);
}

// Archive after review.

QCoro::Task<ReviewArchivePage> HalvicInboxCloudClient::fetchReviewArchives(std::optional<qint64> cursor,
                                                                           qint64 limit) const
{
    const HalvicInboxCloudClient self = *this;
    // The limit is always sent, forced into 1 to 50, so 0 becomes 1 and 80 becomes 50. The cursor
    // is a number in this listing, unlike the text cursor of fetchActivity.
    QList<InboxQueryItem> query{{u"limit"_s, QString::number(std::clamp<qint64>(limit, 1, 50))}};
    if (cursor)
        query.append({u"cursor"_s, QString::number(*cursor)});
    const QByteArray body = co_await self.performRequest(inboxPath(u"reviews"_s), u"GET"_s, query);
    co_return decodeInboxReply(body, &ReviewArchivePage::fromJson);
}

QCoro::Task<ReviewArchiveRecord> HalvicInboxCloudClient::fetchReviewArchive(QString id) const
{
    const HalvicInboxCloudClient self = *this;
    const QByteArray body = co_await self.performRequest(inboxPath(u"reviews"_s, id), u"GET"_s);
    co_return decodeInboxReply(body, member(u"review"_s, &ReviewArchiveRecord::fromJson));
}

QCoro::Task<ReviewArchiveMutationResult>
HalvicInboxCloudClient::archiveSummary(QString digestId, qint64 expectedRevision, QString idempotencyKey) const
{
    const HalvicInboxCloudClient self = *this;
    requireMutationArguments(digestId, expectedRevision, idempotencyKey);
    QJsonObject request = expectedRevisionBody(expectedRevision, idempotencyKey);
    // The digest id travels in the body because the POST goes to the reviews collection itself,
    // the same path that fetchReviewArchives reads.
    request.insert(u"digestId"_s, digestId);
    const QByteArray body = co_await self.performRequest(inboxPath(u"reviews"_s), u"POST"_s, {}, request);
    co_return decodeInboxReply(body, &ReviewArchiveMutationResult::fromJson);
}

// An HTTP 404 is reported as an empty optional; other errors are rethrown. An empty result
// therefore means that the cloud answered with 404, not that the request failed in some other way.
QCoro::Task<std::optional<ReviewUndoStatus>> HalvicInboxCloudClient::fetchReviewUndoStatus(QString id) const
{
    const HalvicInboxCloudClient self = *this;
    std::optional<QByteArray> body;
    try {
        auto fetched = co_await self.performRequest(inboxPath(u"reviews"_s, id, u"undo"_s), u"GET"_s);
        body = std::move(fetched);
    } catch (const HalvicInboxCloudError &error) {
        if (error.kind() != HalvicInboxCloudError::Kind::httpStatus || error.status() != 404)
            throw;
    }
    // Only the swallowed 404 leaves the body empty. Decoding stays outside the try block, so a
    // malformed reply surfaces as invalidResponse.
    if (!body)
        co_return std::nullopt;
    co_return decodeInboxReply(*body, &ReviewUndoStatus::fromJson);
}

QCoro::Task<std::optional<ReviewUndoRecord>> HalvicInboxCloudClient::fetchReviewUndo(QString id) const
{
    const HalvicInboxCloudClient self = *this;
    // Two cases end up as the same empty result: a 404 for the status, and a status that holds no
    // undo record. Callers that must tell them apart need fetchReviewUndoStatus.
    const std::optional<ReviewUndoStatus> status = co_await self.fetchReviewUndoStatus(std::move(id));
    if (!status)
        co_return std::nullopt;
    std::optional<ReviewUndoRecord> undo = status->undo;
    co_return undo;
}

QCoro::Task<ReviewUndoMutationResult> HalvicInboxCloudClient::undoReviewArchive(QString id, qint64 expectedRevision,
                                                                                QString idempotencyKey) const
{
    const HalvicInboxCloudClient self = *this;
    requireMutationArguments(id, expectedRevision, idempotencyKey);
    // Posts to the same path that fetchReviewUndoStatus reads; only the method and the body make
    // it a mutation. The revision is the caller's last known one and must be at least 1.
    const QByteArray body = co_await self.performRequest(inboxPath(u"reviews"_s, id, u"undo"_s), u"POST"_s, {},
                                                         expectedRevisionBody(expectedRevision, idempotencyKey));
    co_return decodeInboxReply(body, &ReviewUndoMutationResult::fromJson);
}

} // namespace halvic
