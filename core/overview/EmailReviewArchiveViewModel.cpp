/*
 * Keeps the review archives and their undos, loads them page by page, and sends archive, refresh
 * and undo requests to the cloud client. Requests run as coroutines that compare a generation
 * taken before the await with the current one, so a reply for a scope that reset() has left is
 * dropped. Accepted replies go through upsert() and storeUndo(), which refuse older revisions,
 * announce the change and call didChange. Failures become text in the error map or the history
 * error, and in-flight keys keep the same action from running twice at once.
 */
#include "EmailReviewArchiveViewModel.h"

#include "EmailZoomableInboxEquality.h"
#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/store/EmailOverviewCacheSnapshot.h"
#include "core/store/EmailStorageHelpers.h"
#include "foundation/Uuid.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

constexpr qint64 historyPageSize = 20;
// Bounds the status requests that follow one history page, since loadHistory() makes them one
// after another while the list still counts as loading.
constexpr qsizetype undoStatusReadsPerPage = 20;
constexpr qsizetype pendingReviewsPerPass = 20;

// An absent value equals only another absent value: a source with no account does not match one
// whose account is set but empty.
bool sameOptional(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a == b;
}

/// Two sources name the same message: same email, same account and provider message, or both absent.
template<typename A, typename B>
bool sameSource(const A &a, const B &b)
{
    return a.emailId == b.emailId && sameOptional(a.accountId, b.accountId)
        && sameOptional(a.providerMessageId, b.providerMessageId);
}

/// Every source of `candidate` matches one of `reference`, and both have as many.
template<typename A, typename B>
bool sameSources(const QList<A> &candidate, const QList<B> &reference)
{
    // Order does not matter: [A, B] matches [B, A], while [A] against [A, B] already fails on the
    // size.
    if (candidate.size() != reference.size())
        return false;
    return std::all_of(candidate.cbegin(), candidate.cend(), [&](const A &source) {
        return std::any_of(reference.cbegin(), reference.cend(),
                           [&](const B &known) { return sameSource(source, known); });
    });
}

/// Newest first; of two made at once, the smaller id first.
bool comesBefore(const ReviewArchiveRecord &a, const ReviewArchiveRecord &b)
{
    if (a.createdAt != b.createdAt)
        return a.createdAt > b.createdAt;
    return a.id < b.id;
}

// An undo carries the id of the review it reverses, which is why m_undos is keyed by undo id yet
// looked up by review id. Tenant, sources and a revision of at least 1 must agree as well before a
// reply is stored.
bool undoBelongsTo(const ReviewUndoRecord &undo, const ReviewArchiveRecord &review)
{
    return undo.id == review.id && undo.tenantId == review.tenantId && undo.revision > 0
        && sameSources(undo.sources, review.sources);
}

// Reads a record from a QML map. A map that fromJson rejects with a standard exception gives
// nullopt, so the QML entry points do nothing or return an empty answer instead of letting the
// exception escape into the engine.
template<typename Record>
std::optional<Record> decoded(const QVariantMap &map)
{
    try {
        return Record::fromJson(QJsonObject::fromVariantMap(map));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

// The client may be null: the coroutines that would use it then return before they change any
// state.
EmailReviewArchiveViewModel::EmailReviewArchiveViewModel(std::shared_ptr<const HalvicInboxCloudClient> client,
                                                         QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
{
}

// A coroutine still waiting for a reply finds its QPointer null after this and returns without
// touching members.
EmailReviewArchiveViewModel::~EmailReviewArchiveViewModel() = default;

// --- Keys. ---

QString EmailReviewArchiveViewModel::archiveKey(const InboxDigestRecord &digest)
{
    // Digest d1 at revision 3 gives "archive:d1:3". With the revision in the key, a newer digest
    // starts with its own in-flight mark, idempotency key and error, untouched by what happened to
    // the previous one.
    return u"archive:"_s + digest.id + u':' + QString::number(digest.revision);
}

QString EmailReviewArchiveViewModel::undoKey(const ReviewArchiveRecord &review)
{
    // The review's revision is part of the key, so a request against a later revision does not
    // reuse the idempotency key of an earlier one.
    return u"undo:"_s + review.id + u':' + QString::number(review.revision);
}

QString EmailReviewArchiveViewModel::refreshKey(const ReviewArchiveRecord &review)
{
    // No revision here: a refresh may itself bring a newer revision, and one review should have a
    // single refresh running whichever revision the caller holds.
    return u"refresh:"_s + review.id;
}

// --- Writes: a value equal to the stored one announces nothing. ---

void EmailReviewArchiveViewModel::setReadOnly(bool readOnly)
{
    if (observed::assign(m_isReadOnly, readOnly))
        Q_EMIT isReadOnlyChanged();
}

void EmailReviewArchiveViewModel::setGeneration(int generation)
{
    if (observed::assign(m_generation, generation))
        Q_EMIT generationChanged();
}

void EmailReviewArchiveViewModel::setAccountIds(const QStringList &accountIds)
{
    if (observed::assign(m_accountIds, accountIds))
        Q_EMIT accountIdsChanged();
}

void EmailReviewArchiveViewModel::setTenantId(const std::optional<QString> &tenantId)
{
    if (observed::assign(m_tenantId, tenantId))
        Q_EMIT tenantIdChanged();
}

void EmailReviewArchiveViewModel::setMutationKeys(const QMap<QString, QString> &keys)
{
    if (observed::assign(m_mutationKeys, keys))
        Q_EMIT mutationKeysChanged();
}

void EmailReviewArchiveViewModel::setInFlight(const QSet<QString> &keys)
{
    if (observed::assign(m_inFlight, keys))
        Q_EMIT inFlightChanged();
}

void EmailReviewArchiveViewModel::setRecords(const QList<ReviewArchiveRecord> &records)
{
    if (observed::assign(m_records, records))
        Q_EMIT recordsChanged();
}

void EmailReviewArchiveViewModel::setUndoAvailability(const QMap<QString, ReviewUndoAvailability> &availability)
{
    if (observed::assign(m_undoAvailability, availability))
        Q_EMIT undoAvailabilityChanged();
}

void EmailReviewArchiveViewModel::setUndos(const QMap<QString, ReviewUndoRecord> &undos)
{
    if (observed::assign(m_undos, undos))
        Q_EMIT undosChanged();
}

void EmailReviewArchiveViewModel::setErrors(const QMap<QString, QString> &errors)
{
    if (observed::assignTexts(m_errors, errors))
        Q_EMIT errorsChanged();
}

void EmailReviewArchiveViewModel::setHistoryError(const std::optional<QString> &error)
{
    if (observed::assignText(m_historyError, error))
        Q_EMIT historyErrorChanged();
}

void EmailReviewArchiveViewModel::setNextCursor(const std::optional<qint64> &cursor)
{
    if (observed::assign(m_nextCursor, cursor))
        Q_EMIT nextCursorChanged();
}

void EmailReviewArchiveViewModel::setLoading(bool loading)
{
    if (observed::assign(m_isLoading, loading))
        Q_EMIT isLoadingChanged();
}

// --- Scope. ---

bool EmailReviewArchiveViewModel::isCurrent(int generation, const CancellationToken &cancel) const
{
    // True while the run that took this generation may still write its results. Checked after an
    // await, because the scope can change or the token be cancelled while the coroutine is
    // suspended.
    return generation == m_generation && !cancel.isCancelled();
}

void EmailReviewArchiveViewModel::reset()
{
    // Counting up is an in-place change: it always announces.
    ++m_generation;
    // With the number raised before anything is cleared, runs started earlier are already stale.
    // Their clean-up skips a foreign generation, so the loading flag and the in-flight keys have
    // to be cleared here or they would stay set.
    Q_EMIT generationChanged();
    setAccountIds({});
    setTenantId(std::nullopt);
    setRecords({});
    setUndos({});
    setUndoAvailability({});
    setErrors({});
    setMutationKeys({});
    setInFlight({});
    setNextCursor(std::nullopt);
    setHistoryError(std::nullopt);
    setLoading(false);
    setReadOnly(false);
}

void EmailReviewArchiveViewModel::updateAccountScope(const QStringList &accountIds)
{
    // The comparison uses the normalised ids, the same form that is stored, so a scope that
    // normalises to the current one keeps the loaded records and the running requests.
    const QStringList scope = observed::normalizedIds(accountIds);
    if (scope == m_accountIds)
        return;
    reset();
    // Must follow reset(), which empties the account ids.
    setAccountIds(scope);
}

void EmailReviewArchiveViewModel::restoreSavedOverview(const EmailOverviewCacheSnapshot &snapshot)
{
    // Fills the model from a saved copy without going through upsert(), so didChange is not called
    // and the copy is not written straight back.
    setTenantId(snapshot.overview.checkpoint ? std::optional(snapshot.overview.checkpoint->tenantId) : std::nullopt);
    setRecords(snapshot.reviews);
    setUndos(snapshot.undos);
    setNextCursor(snapshot.reviewCursor);
    // Undo windows are not taken from the snapshot; a review needs a fresh status reply before
    // canUndo() can allow it again.
    setUndoAvailability({});
    // Read-only blocks archiving and undoing, but not history loads or refreshes. reset() lifts
    // it.
    setReadOnly(true);
}

bool EmailReviewArchiveViewModel::isInScope(const ReviewArchiveRecord &review) const
{
    // A review without a tenant is refused even when no tenant has been set yet, since it could
    // not be checked against a later one.
    if (review.tenantId.isEmpty())
        return false;
    if (m_tenantId && *m_tenantId != review.tenantId)
        return false;
    // No account ids means no account filter. Otherwise one matching source is enough: with scope
    // [a1], a review with sources in a1 and a2 is in scope.
    if (m_accountIds.isEmpty())
        return true;
    return std::any_of(review.sources.cbegin(), review.sources.cend(), [&](const ReviewArchiveSource &source) {
        return m_accountIds.contains(source.accountId.value_or(QString()));
    });
}

void EmailReviewArchiveViewModel::upsert(const ReviewArchiveRecord &record)
{
    // Reviews are matched by id, so the list holds one entry per id however often pages and polls
    // bring it. With revision 4 held, a reply at revision 3 is dropped, while another reply at
    // revision 4 may still replace it, for instance with a new provider status.
    const auto stored = std::find_if(m_records.cbegin(), m_records.cend(),
                                     [&](const ReviewArchiveRecord &held) { return held.id == record.id; });
    if (stored != m_records.cend()) {
        // Only a newer (or equally new) view of the same batch replaces what is held: a late
        // reply must not take an archive back to an earlier state.
        if (stored->tenantId != record.tenantId || record.revision < stored->revision
            || !sameSources(record.sources, stored->sources))
            return;
        // A poll that finds a review as it was changes nothing, so the saved copy is not written.
        if (*stored == record)
            return;
        // A replacement keeps its place in the list; sorting is done when a new record is added.
        m_records[stored - m_records.cbegin()] = record;
    } else {
        m_records.append(record);
        std::stable_sort(m_records.begin(), m_records.end(), comesBefore);
    }
    Q_EMIT recordsChanged();
    // The callback is optional and runs after the signal, and the early returns above keep it from
    // running when nothing was stored.
    if (didChange)
        didChange();
}

void EmailReviewArchiveViewModel::storeUndo(const ReviewUndoRecord &undo)
{
    const auto stored = m_undos.constFind(undo.id);
    // An older revision or an identical undo is ignored. One with the same revision but other
    // content is stored, so a status change without a new revision still gets through.
    if (stored != m_undos.cend() && (stored->revision > undo.revision || *stored == undo))
        return;
    m_undos.insert(undo.id, undo);
    Q_EMIT undosChanged();
    if (didChange)
        didChange();
}

std::optional<ReviewArchiveRecord> EmailReviewArchiveViewModel::review(const InboxDigestRecord &digest) const
{
    if (!digest.tenantId)
        return std::nullopt;
    for (const ReviewArchiveRecord &record : m_records) {
        // Id and revision must both match: an archive of revision 2 does not count as the archive
        // of the digest at revision 3, which may then be archived itself.
        if (record.digestId == digest.id && record.digestRevision == digest.revision) {
            if (record.tenantId == *digest.tenantId)
                return record;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool EmailReviewArchiveViewModel::canArchive(const InboxDigestRecord &digest) const
{
    // Checked again by archive() itself, so a stale button in QML cannot start a request that
    // these rules forbid.
    if (m_isReadOnly || digest.revision < 1)
        return false;
    if (!digest.tenantId || digest.tenantId->isEmpty())
        return false;
    if (m_tenantId && *m_tenantId != *digest.tenantId)
        return false;
    // From 1 to 500 messages: a digest with exactly 500 passes, one with 501 does not.
    if (digest.messageIds.isEmpty() || digest.messageIds.size() > 500)
        return false;
    if (review(digest))
        return false;
    // The digest must name the configuration, policy and view revisions it was made under, and
    // below an analysis revision for each message. One message id absent from
    // sourceAnalysisRevisions is enough to refuse.
    if (!digest.configurationRevision || !digest.policyRevision || !digest.viewRevision)
        return false;
    return std::all_of(digest.messageIds.cbegin(), digest.messageIds.cend(),
                       [&](const QString &id) { return digest.sourceAnalysisRevisions.contains(id); });
}

bool EmailReviewArchiveViewModel::canUndo(const ReviewArchiveRecord &review) const
{
    // A stored undo blocks a second request whatever its status, including one that is still
    // pending.
    if (m_isReadOnly || !review.allowsUndoRequest() || m_undos.contains(review.id))
        return false;
    // No entry means the server has not yet reported a window, which counts as not available
    // rather than as open.
    const auto window = m_undoAvailability.constFind(review.id);
    return window != m_undoAvailability.cend() && window->available;
}

QStringList EmailReviewArchiveViewModel::pendingReviewIds() const
{
    QStringList ids;
    for (const ReviewArchiveRecord &record : m_records) {
        // The cap counts pending reviews, not records looked at. With 25 pending, the first 20 in
        // list order are taken, and the others come up as earlier ones settle.
        if (ids.size() == pendingReviewsPerPass)
            break;
        const auto undo = m_undos.constFind(record.id);
        // A review whose archive has settled is still pending while its undo is, so the poll keeps
        // following the undo to its end.
        if (isPending(record.providerStatus) || (undo != m_undos.cend() && isPending(undo->status)))
            ids.append(record.id);
    }
    return ids;
}

QString EmailReviewArchiveViewModel::reviewErrorMessage(std::exception_ptr error)
{
    // Rethrowing is how the stored exception is sorted by type; the pointer must not be null. For
    // an HTTP failure the message is read as JSON, so {"error":"Too late"} shows as "Too late". A
    // body that is not an object, or whose error is not a string, falls back to the general
    // description.
    try {
        std::rethrow_exception(error);
    } catch (const HalvicInboxCloudError &failure) {
        if (failure.kind() == HalvicInboxCloudError::Kind::httpStatus) {
            const QJsonDocument body = QJsonDocument::fromJson(failure.message().toUtf8());
            const QJsonValue text = body.isObject() ? body.object().value(u"error"_s) : QJsonValue();
            if (text.isString())
                return text.toString();
        }
        return failure.errorDescription();
    } catch (...) {
        return emailDisplayMessage(std::current_exception());
    }
}

// --- History. ---

void EmailReviewArchiveViewModel::finishHistoryLoad(int generation)
{
    // After a reset the flag may belong to a newer load, so a stale run must leave it alone. A run
    // that was merely cancelled still has the current generation and does lower it.
    if (generation == m_generation)
        setLoading(false);
}

void EmailReviewArchiveViewModel::finishMutation(const QString &key, int generation)
{
    // A reset empties the in-flight set, and the same key may since have been added by a new run;
    // the generation check keeps an old run from removing that mark.
    if (generation != m_generation || !m_inFlight.contains(key))
        return;
    m_inFlight.remove(key);
    Q_EMIT inFlightChanged();
}

QCoro::Task<void> EmailReviewArchiveViewModel::loadHistory(std::optional<QString> tenantId, bool loadMore,
                                                           CancellationToken cancel)
{
    // The model can be destroyed while the coroutine is suspended, so self is tested after an
    // await before members are used.
    QPointer<EmailReviewArchiveViewModel> self(this);
    if (!m_client)
        co_return;
    if (tenantId) {
        // Another tenant's records must not mix with the held ones, so everything is reset except
        // the account scope, which is saved and put back. An absent tenantId keeps the current
        // tenant.
        if (m_tenantId && *m_tenantId != *tenantId) {
            const QStringList scope = m_accountIds;
            reset();
            setAccountIds(scope);
        }
        setTenantId(tenantId);
    }
    // Placed after the tenant switch on purpose: the reset clears the loading flag, so a load
    // running for the previous tenant does not block the first one for the new tenant.
    if (m_isLoading || (loadMore && !m_nextCursor))
        co_return;
    // Taken after the possible reset; taken earlier, it would make this run stale at its own first
    // check.
    const int generation = m_generation;
    setLoading(true);
    const std::optional<qint64> cursor = loadMore ? m_nextCursor : std::nullopt;
    // The local copy shares ownership, so the client outlives the request even if the model is
    // destroyed in the meantime.
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    std::optional<ReviewArchivePage> fetched;
    std::exception_ptr failure;
    try {
        const ReviewArchivePage page = co_await client->fetchReviewArchives(cursor, historyPageSize);
        fetched = page;
    } catch (...) {
        // The exception is carried out of the handler so that the self and generation checks come
        // first; an error from an abandoned scope is then never shown.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!isCurrent(generation, cancel)) {
        finishHistoryLoad(generation);
        co_return;
    }
    if (failure) {
        setHistoryError(reviewErrorMessage(failure));
        finishHistoryLoad(generation);
        co_return;
    }
    for (const ReviewArchiveRecord &item : fetched->items) {
        // The page is merged into what is held, not put in its place, and reviews outside the
        // tenant or account scope are left out.
        if (isInScope(item))
            upsert(item);
    }
    // Replaced even by a first-page load, so paging continues from the page just read; an absent
    // cursor makes further loadMore calls return early.
    setNextCursor(fetched->cursor);
    setHistoryError(std::nullopt);
    const QList<ReviewArchiveRecord> firstItems = fetched->items.mid(0, undoStatusReadsPerPage);
    for (const ReviewArchiveRecord &item : firstItems) {
        // refreshUndoStatus() would refuse a pending review anyway. Its undo window is asked for
        // once a refresh finds it settled.
        if (!isInScope(item) || isPending(item.providerStatus))
            continue;
        co_await refreshUndoStatus(item, generation, cancel);
        if (!self)
            co_return;
        // Leaves the loop rather than the function, so that a cancelled run still lowers the
        // loading flag below.
        if (!isCurrent(generation, cancel))
            break;
    }
    finishHistoryLoad(generation);
}

QCoro::Task<void> EmailReviewArchiveViewModel::refreshUndoStatus(ReviewArchiveRecord review, int generation,
                                                                 CancellationToken cancel)
{
    QPointer<EmailReviewArchiveViewModel> self(this);
    // The generation comes from the calling run, not from the model, so a status read started on
    // behalf of a stale run ends here without a request.
    if (!m_client || !isCurrent(generation, cancel) || isPending(review.providerStatus))
        co_return;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    std::optional<ReviewUndoStatus> status;
    std::exception_ptr failure;
    try {
        const std::optional<ReviewUndoStatus> reply = co_await client->fetchReviewUndoStatus(review.id);
        status = reply;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrent(generation, cancel))
        co_return;
    if (!failure && status) {
        // Availability and undo are handled separately: a reply whose undo does not fit the review
        // still updates the window, and the mismatch is reported as an error.
        if (status->availability) {
            m_undoAvailability.insert(review.id, *status->availability);
            Q_EMIT undoAvailabilityChanged();
        }
        if (status->undo) {
            if (undoBelongsTo(*status->undo, review))
                storeUndo(*status->undo);
            else
                failure = std::make_exception_ptr(HalvicInboxCloudError::invalidResponse());
        }
    }
    if (failure) {
        // Stored under the review's id, where refresh and undo errors also go; failed archives use
        // the archive key, as they may have no review yet.
        m_errors.insert(review.id, reviewErrorMessage(failure));
        Q_EMIT errorsChanged();
    }
}

// --- Archive, refresh and undo. ---

QCoro::Task<void> EmailReviewArchiveViewModel::archive(InboxDigestRecord digest, CancellationToken cancel)
{
    QPointer<EmailReviewArchiveViewModel> self(this);
    if (!m_client || !canArchive(digest))
        co_return;
    const QString key = archiveKey(digest);
    // A second call for the same digest revision is dropped while the first is running.
    if (m_inFlight.contains(key))
        co_return;
    const int generation = m_generation;
    // A key kept from an earlier failed attempt is sent again, so the server can recognise a retry
    // of the same request. The new UUID takes effect only when no key is held.
    const QString idempotencyKey = m_mutationKeys.value(key, u"native-review-"_s + newUuidString());
    m_mutationKeys.insert(key, idempotencyKey);
    Q_EMIT mutationKeysChanged();
    m_inFlight.insert(key);
    Q_EMIT inFlightChanged();
    m_errors.remove(key);
    Q_EMIT errorsChanged();

    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    std::optional<ReviewArchiveRecord> archived;
    std::exception_ptr failure;
    try {
        const ReviewArchiveMutationResult reply =
            co_await client->archiveSummary(digest.id, digest.revision, idempotencyKey);
        archived = reply.review;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (isCurrent(generation, cancel) && !failure) {
        // The reply must prove that exactly this digest was archived. For messages m1 and m2 it
        // has to list those two and nothing else: sources m1, m2, m2 give the same set, but their
        // count of 3 differs from 2, so they are refused.
        const QSet<QString> asked(digest.messageIds.cbegin(), digest.messageIds.cend());
        QSet<QString> named;
        for (const ReviewArchiveSource &source : archived->sources)
            named.insert(source.emailId);
        const bool proves = archived->digestId == digest.id && archived->digestRevision == digest.revision
            && digest.tenantId && *digest.tenantId == archived->tenantId && named == asked
            && archived->sources.size() == asked.size() && archived->reviewStatus == u"completed"
            && archived->revision > 0;
        if (proves) {
            // The idempotency key is dropped only once success is proven. After a failure, a
            // mismatch or a cancelled run it stays for the next attempt, unless a reset has
            // cleared it.
            m_mutationKeys.remove(key);
            Q_EMIT mutationKeysChanged();
            upsert(*archived);
            // The archive stays in flight until its undo window has been asked for.
            co_await refreshUndoStatus(*archived, generation, cancel);
            if (!self)
                co_return;
        } else {
            failure = std::make_exception_ptr(HalvicInboxCloudError::invalidResponse());
        }
    }
    if (failure && isCurrent(generation, cancel)) {
        m_errors.insert(key, reviewErrorMessage(failure));
        Q_EMIT errorsChanged();
    }
    // Also reached when the run was cancelled, since otherwise the digest would stay marked as in
    // flight and could not be tried again.
    finishMutation(key, generation);
}

QCoro::Task<void> EmailReviewArchiveViewModel::refreshReview(ReviewArchiveRecord review, CancellationToken cancel)
{
    QPointer<EmailReviewArchiveViewModel> self(this);
    // Read-only is not checked here: restored reviews can be refreshed, though not archived or
    // undone.
    if (!m_client || !isInScope(review))
        co_return;
    const QString key = refreshKey(review);
    if (m_inFlight.contains(key))
        co_return;
    const int generation = m_generation;
    m_inFlight.insert(key);
    Q_EMIT inFlightChanged();

    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    std::optional<ReviewArchiveRecord> fetched;
    std::exception_ptr failure;
    try {
        const ReviewArchiveRecord reply = co_await client->fetchReviewArchive(review.id);
        fetched = reply;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (isCurrent(generation, cancel) && !failure) {
        // Identity, digest and sources must be unchanged; revision and provider status may differ,
        // as those are what a refresh is meant to pick up.
        const bool same = fetched->id == review.id && fetched->tenantId == review.tenantId
            && fetched->digestId == review.digestId && fetched->digestRevision == review.digestRevision
            && sameSources(fetched->sources, review.sources);
        if (same) {
            upsert(*fetched);
            // The old error is cleared before the undo status is read, so an error from that read
            // survives. remove() returns how many entries it took out, which avoids a signal when
            // there were none.
            if (m_errors.remove(review.id) > 0)
                Q_EMIT errorsChanged();
            co_await refreshUndoStatus(*fetched, generation, cancel);
            if (!self)
                co_return;
        } else {
            failure = std::make_exception_ptr(HalvicInboxCloudError::invalidResponse());
        }
    }
    if (failure && isCurrent(generation, cancel)) {
        m_errors.insert(review.id, reviewErrorMessage(failure));
        Q_EMIT errorsChanged();
    }
    finishMutation(key, generation);
}

QCoro::Task<void> EmailReviewArchiveViewModel::refreshPendingReviews(CancellationToken cancel)
{
    QPointer<EmailReviewArchiveViewModel> self(this);
    const int generation = m_generation;
    const QStringList pending = pendingReviewIds();
    // refreshReview() may change m_records during an await, so the loop walks its own copy, which
    // costs little because QList shares its data until written.
    const QList<ReviewArchiveRecord> records = m_records;
    for (const ReviewArchiveRecord &record : records) {
        if (!pending.contains(record.id))
            continue;
        // Reviews are refreshed one at a time. A failed request is recorded by refreshReview() and
        // does not throw, so the pass goes on to the next review.
        co_await refreshReview(record, cancel);
        if (!self || !isCurrent(generation, cancel))
            co_return;
    }
}

QCoro::Task<void> EmailReviewArchiveViewModel::requestUndo(ReviewArchiveRecord review, CancellationToken cancel)
{
    QPointer<EmailReviewArchiveViewModel> self(this);
    // Scope and undo window are checked at the moment of the request, since either may have
    // changed after the button was drawn.
    if (!m_client || !isInScope(review) || !canUndo(review))
        co_return;
    const QString key = undoKey(review);
    if (m_inFlight.contains(key))
        co_return;
    const int generation = m_generation;
    // Works as in archive(): a retry after a failure reuses the key, and it is given up when a
    // matching undo arrives.
    const QString idempotencyKey = m_mutationKeys.value(key, u"native-review-undo-"_s + newUuidString());
    m_mutationKeys.insert(key, idempotencyKey);
    Q_EMIT mutationKeysChanged();
    m_inFlight.insert(key);
    Q_EMIT inFlightChanged();
    m_errors.remove(review.id);
    Q_EMIT errorsChanged();

    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    std::optional<ReviewUndoRecord> undone;
    std::exception_ptr failure;
    try {
        const ReviewUndoMutationResult reply =
            co_await client->undoReviewArchive(review.id, review.revision, idempotencyKey);
        undone = reply.undo;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (isCurrent(generation, cancel) && !failure) {
        // The undo must also name the revision it was requested for: asked for revision 2, a reply
        // about revision 1 is refused and shown as an invalid response.
        if (undoBelongsTo(*undone, review) && undone->originalReviewRevision == review.revision) {
            m_mutationKeys.remove(key);
            Q_EMIT mutationKeysChanged();
            // From here canUndo() refuses the review, and pendingReviewIds() lists it for as long
            // as the undo is pending.
            storeUndo(*undone);
        } else {
            failure = std::make_exception_ptr(HalvicInboxCloudError::invalidResponse());
        }
    }
    if (failure && isCurrent(generation, cancel)) {
        m_errors.insert(review.id, reviewErrorMessage(failure));
        Q_EMIT errorsChanged();
    }
    finishMutation(key, generation);
}

// --- QML. ---

void EmailReviewArchiveViewModel::loadHistory(const QVariant &tenantId, bool loadMore)
{
    // Null or undefined from QML means "keep the current tenant"; without this test it would turn
    // into an empty tenant id and trigger a reset.
    const std::optional<QString> tenant =
        tenantId.isValid() && !tenantId.isNull() ? std::optional(tenantId.toString()) : std::nullopt;
    // Starts the coroutine and returns at once. QML learns the outcome from the property signals,
    // so the completion callback has nothing to do.
    QCoro::connect(loadHistory(tenant, loadMore, CancellationToken()), this, [] {});
}

void EmailReviewArchiveViewModel::refreshPendingReviews()
{
    QCoro::connect(refreshPendingReviews(CancellationToken()), this, [] {});
}

void EmailReviewArchiveViewModel::archive(const QVariantMap &digest)
{
    // The record is copied into the coroutine, so it stays valid after this function returns. A
    // map that cannot be decoded starts nothing and sets no error.
    if (const auto record = decoded<InboxDigestRecord>(digest))
        QCoro::connect(archive(*record, CancellationToken()), this, [] {});
}

void EmailReviewArchiveViewModel::refreshReview(const QVariantMap &review)
{
    if (const auto record = decoded<ReviewArchiveRecord>(review))
        QCoro::connect(refreshReview(*record, CancellationToken()), this, [] {});
}

void EmailReviewArchiveViewModel::requestUndo(const QVariantMap &review)
{
    if (const auto record = decoded<ReviewArchiveRecord>(review))
        QCoro::connect(requestUndo(*record, CancellationToken()), this, [] {});
}

QVariant EmailReviewArchiveViewModel::reviewFor(const QVariantMap &digest) const
{
    const auto record = decoded<InboxDigestRecord>(digest);
    const auto found = record ? review(*record) : std::nullopt;
    // An invalid QVariant reaches QML as undefined, which tells "no archive" apart from an empty
    // record.
    return found ? QVariant(found->toJson().toVariantMap()) : QVariant();
}

bool EmailReviewArchiveViewModel::canArchive(const QVariantMap &digest) const
{
    const auto record = decoded<InboxDigestRecord>(digest);
    return record && canArchive(*record);
}

bool EmailReviewArchiveViewModel::canUndo(const QVariantMap &review) const
{
    const auto record = decoded<ReviewArchiveRecord>(review);
    return record && canUndo(*record);
}

QString EmailReviewArchiveViewModel::archiveKeyFor(const QVariantMap &digest)
{
    // Lets QML look up its digest in the in-flight list and the error map without building the key
    // format itself.
    const auto record = decoded<InboxDigestRecord>(digest);
    return record ? archiveKey(*record) : QString();
}

QString EmailReviewArchiveViewModel::undoKeyFor(const QVariantMap &review)
{
    const auto record = decoded<ReviewArchiveRecord>(review);
    return record ? undoKey(*record) : QString();
}

QString EmailReviewArchiveViewModel::refreshKeyFor(const QVariantMap &review)
{
    // Reads just the id, so it works on a map that would not decode as a full record. The prefix
    // must stay the same as in refreshKey(), or lookups in the in-flight list would miss.
    return u"refresh:"_s + review.value(u"id"_s).toString();
}

QVariantMap EmailReviewArchiveViewModel::mutationKeysVariant() const
{
    return observed::textMap(m_mutationKeys);
}

QStringList EmailReviewArchiveViewModel::inFlightVariant() const
{
    // QSet has no fixed order; sorting gives QML the same list for the same keys.
    QStringList keys(m_inFlight.cbegin(), m_inFlight.cend());
    keys.sort();
    return keys;
}

QVariantList EmailReviewArchiveViewModel::recordsVariant() const
{
    return observed::recordList(m_records);
}

QVariantMap EmailReviewArchiveViewModel::undoAvailabilityVariant() const
{
    return observed::recordMap(m_undoAvailability);
}

QVariantMap EmailReviewArchiveViewModel::undosVariant() const
{
    return observed::recordMap(m_undos);
}

QVariantMap EmailReviewArchiveViewModel::errorsVariant() const
{
    return observed::textMap(m_errors);
}

} // namespace halvic
