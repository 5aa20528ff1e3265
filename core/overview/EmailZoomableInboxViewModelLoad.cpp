/*
 * Loads the overview for a selection of accounts, first from the local cache, then from the cloud,
 * and finally adds the router connection and the activity list. refreshOverview runs these stages
 * in order, and the awaited stages that return a bool answer whether the load goes on; on false it
 * stops there. A request generation taken at the start lets a newer load overtake an older one at
 * the checks after an await. Progress on obligations kept in m_obligationProgress is merged into
 * cloud pages that lag behind it. saveOverviewCache writes the shown state back, with cache access
 * run on a pool executor.
 */
#include "EmailZoomableInboxEquality.h"
#include "EmailZoomableInboxViewModel.h"
#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/store/EmailOverviewCache.h"
#include "core/store/EmailStorageHelpers.h"
#include "foundation/Uuid.h"
#include "platform/concurrency/PoolTask.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Takes its list by value, so the sort leaves the caller's order alone.
QStringList sortedIds(QStringList ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

/// Whether a checkpoint covers exactly the selection; its own list is sorted, not deduplicated.
bool coversExactly(const InboxCheckpointRecord &checkpoint, const QStringList &selection)
{
    // Only the checkpoint's side is sorted here, so the selection must already be in ascending
    // order. A checkpoint list of b, a matches the selection a, b, while a, a, b does not, because
    // the lists differ in length.
    return sortedIds(checkpoint.accountIds) == selection;
}

std::optional<QString> checkpointIdOf(const InboxOverviewProjection &overview)
{
    return overview.checkpoint ? std::optional(overview.checkpoint->id) : std::nullopt;
}

} // namespace

// Entry point of a load. The lists are taken by value because the coroutine goes on after its
// caller has returned, and both are normalized first so that a different order of the same
// accounts does not count as a new scope.
QCoro::Task<void> EmailZoomableInboxViewModel::refreshOverview(QStringList selectedAccountIds,
                                                               QStringList connectedAccountIds,
                                                               CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    const QStringList selection = observed::normalizedIds(selectedAccountIds);
    const QStringList connected = observed::normalizedIds(connectedAccountIds);
    adoptAccountScope(selection, connected);
    countRequestGeneration();
    // Read after the count, so this load carries the generation that later checks compare with.
    const quint64 generation = m_requestGeneration;
    setLoading(true);

    if (m_cache) {
        // On false the stage has already ended the load, or the model is gone; either way nothing
        // more may be touched here.
        const bool goesOnToCloud = co_await loadSavedOverview(selection, connected, generation, cancel);
        if (!self || !goesOnToCloud)
            co_return;
    }
    // Tested only after the cache stage, so a saved overview can be shown even without a client;
    // the message then stands beside it.
    if (!m_client) {
        setErrorMessage(signInToLoadText);
        finishLoading(generation);
        co_return;
    }
    const bool goesOn = co_await loadCloudOverview(selection, generation, cancel);
    if (!self || !goesOn)
        co_return;
    co_await finishLoadWithRouterAndActivity(generation, cancel);
}

// The check made after an await during a load. It reaches the model only through `self`, which is
// null once the model is destroyed. An overtaken load is finished here under its own generation,
// so callers just return false.
bool EmailZoomableInboxViewModel::loadGoesOn(const QPointer<EmailZoomableInboxViewModel> &self, quint64 generation,
                                             const CancellationToken &cancel)
{
    if (!self)
        return false;
    if (!self->isCurrentRequest(generation, cancel)) {
        self->finishLoading(generation);
        return false;
    }
    return true;
}

// Clears what belongs to the previous scope, but only if the selection or the connected accounts
// differ. A refresh of the same accounts thus keeps the present overview on screen while it loads.
void EmailZoomableInboxViewModel::adoptAccountScope(const QStringList &selection, const QStringList &connected)
{
    if (selection != m_selectedAccountIds || connected != m_connectedAccountIds) {
        resetScopeState();
        m_reviews->reset();
        setOverview(InboxOverviewProjection());
        setStatusMessage(std::nullopt);
        setLoadingContinuation(std::nullopt);
        // A page still under way holds the old token, so with this emptied it can no longer clear
        // a mark set for the new scope.
        m_continuationToken = QUuid();
        setHasLoaded(false);
        setShowingCachedOverview(false);
    }
    setSelectedAccountIds(selection);
    setConnectedAccountIds(connected);
    m_reviews->updateAccountScope(selection);
}

// Finds out whose cache session is current before anything is read from it, then shows the saved
// copy if the model has nothing better. True means the load should go on to the cloud, whether or
// not a copy was found.
QCoro::Task<bool> EmailZoomableInboxViewModel::loadSavedOverview(QStringList selection, QStringList connected,
                                                                 quint64 generation, CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    const std::shared_ptr<EmailOverviewCache> cache = m_cache;
    // The lambda holds the cache itself and not the model, because the model may be destroyed
    // while the pool runs it.
    auto readSession = [cache] { return cache->currentSession(); };
    const std::optional<EmailOverviewCacheSession> session = co_await runOnPool(m_cacheExecutor.get(), readSession);
    if (!loadGoesOn(self, generation, cancel))
        co_return false;
    adoptCacheSession(session, selection);
    // With a checkpoint already shown, a saved copy could only put older content over it; without
    // a session there is no copy to ask for.
    if (m_overview.checkpoint || !session)
        co_return true;
    const bool goesOn = co_await readSavedCopy(cache, selection, connected, session, generation, cancel);
    co_return goesOn;
}

// Compares the session just read with the one the model holds and empties the model if they
// differ. Going from no session to A clears without counting a new sign-in; from A to B, or from A
// to none, it counts one as well. A to A changes nothing.
void EmailZoomableInboxViewModel::adoptCacheSession(const std::optional<EmailOverviewCacheSession> &session,
                                                    const QStringList &selection)
{
    if (session != m_cacheSession) {
        // Another owner's data (or another sign-in's): what the model shows belonged to the
        // session before, and so do the router changes and imports still under way.
        if (m_cacheSession)
            ++m_signInEpoch;
        resetScopeState();
        m_reviews->reset();
        // The account scope is handed over again because the reviews were reset a line earlier,
        // after adoptAccountScope had set it.
        m_reviews->updateAccountScope(selection);
        setOverview(InboxOverviewProjection());
        setConfiguration(std::nullopt);
        setCapability(EmailInboxCapabilityState::unknown);
        setShowingCachedOverview(false);
        setLastRefreshAt(std::nullopt);
    }
    setCacheSession(session);
}

// Requires a session, since it is dereferenced at once; loadSavedOverview returns earlier without
// one. The read runs on the pool, and its result or its error is looked at only after the model is
// known to be alive and the load current.
QCoro::Task<bool> EmailZoomableInboxViewModel::readSavedCopy(std::shared_ptr<EmailOverviewCache> cache,
                                                             QStringList selection, QStringList connected,
                                                             std::optional<EmailOverviewCacheSession> session,
                                                             quint64 generation, CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    const EmailOverviewCacheScope scope(selection, connected);
    const EmailOverviewCacheSession used = *session;
    auto readCopy = [cache, scope, used] { return cache->load(scope, used); };
    std::optional<EmailOverviewCache::LoadResult> loaded;
    std::exception_ptr failure;
    try {
        const EmailOverviewCache::LoadResult result = co_await runOnPool(m_cacheExecutor.get(), readCopy);
        loaded = result;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!loadGoesOn(self, generation, cancel))
        co_return false;
    // A cache that cannot be read is reported apart from load errors and does not stop the cloud
    // stage. Past this point `loaded` holds a value.
    if (failure) {
        setCacheErrorMessage(emailDisplayMessage(failure));
        co_return true;
    }
    if (loaded->session != session) {
        // The sign-in changed while the copy was read: neither it nor the cloud is asked for on
        // behalf of the session that ended.
        finishLoading(generation);
        co_return false;
    }
    if (loaded->snapshot)
        applySavedOverview(*loaded->snapshot);
    setCacheErrorMessage(std::nullopt);
    co_return true;
}

// Turns the outcome of the cloud stage into a yes or no. An error still gives true if the load is
// current, so router and activity are tried even when the overview could not be fetched.
QCoro::Task<bool> EmailZoomableInboxViewModel::loadCloudOverview(QStringList selection, quint64 generation,
                                                                 CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    std::exception_ptr failure;
    try {
        const bool shown = co_await fetchAndShowOverview(selection, generation, cancel);
        if (!shown)
            co_return false;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!loadGoesOn(self, generation, cancel))
            co_return false;
        applyLoadFailure(failure);
    }
    co_return true;
}

// Asks for the configuration, secures a checkpoint for the selection, then fetches its overview.
// Currency is checked after each of these replies, so an overtaken load sends no further request
// and shows nothing. Errors are left to loadCloudOverview.
QCoro::Task<bool> EmailZoomableInboxViewModel::fetchAndShowOverview(QStringList selection, quint64 generation,
                                                                    CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    const HalvicInboxConfigurationAvailability availability = co_await client->fetchConfigurationAvailability();
    if (!loadGoesOn(self, generation, cancel))
        co_return false;
    // With the inbox disabled the whole load ends here, so no checkpoint is created and neither
    // router nor activity is asked for.
    if (!availability.isEnabled()) {
        applyDisabledCapability();
        finishLoading(generation);
        co_return false;
    }
    setCapability(EmailInboxCapabilityState::enabled);
    setConfiguration(availability.snapshot);

    const InboxCheckpointRecord checkpoint = co_await ensureCheckpoint(selection);
    if (!loadGoesOn(self, generation, cancel))
        co_return false;
    const std::optional<QString> checkpointId = checkpoint.id;
    const InboxOverviewProjection page =
        co_await client->fetchOverview(checkpointId, std::nullopt, selection, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt);
    if (!loadGoesOn(self, generation, cancel))
        co_return false;
    showCloudOverview(page);
    co_await saveOverviewCache(false, cancel);
    // Saving awaits too, so the model may have gone meanwhile; the caller learns that from the
    // result.
    const bool alive = !self.isNull();
    co_return alive;
}

// Shows a fresh page with the local progress of the same checkpoint laid over it, and lifts the
// marks that kept a saved or stale overview from being acted on.
void EmailZoomableInboxViewModel::showCloudOverview(const InboxOverviewProjection &page)
{
    InboxOverviewProjection shown = page;
    shown.needsYou = mergeObligationProgress(page.needsYou, checkpointIdOf(page));
    setOverview(shown);
    setShowingCachedOverview(false);
    m_reviews->setReadOnly(false);
    setLastRefreshAt(now());
    setErrorMessage(std::nullopt);
    const qint64 processing = m_overview.coverage.processing;
    // The status follows the count of messages in processing: 1 gives "1 message.", 3 gives "3
    // messages.", and 0 clears the text.
    if (processing >= 1) {
        setStatusMessage(u"Zovo is working through "_s + QString::number(processing) + u" message"_s
                         + (processing == 1 ? QString() : u"s"_s) + u'.');
    } else {
        setStatusMessage(std::nullopt);
    }
}

void EmailZoomableInboxViewModel::applyLoadFailure(std::exception_ptr error)
{
    // What is shown stays, flagged as not fresh, so nothing is acted on from it.
    if (m_overview.checkpoint) {
        // This flag makes the checkpoint and paging methods return at once and keeps
        // saveOverviewCache(false) from writing the stale state as a new copy.
        setShowingCachedOverview(true);
        m_reviews->setReadOnly(true);
    }
    setErrorMessage(emailDisplayMessage(error));
}

// Last stage, for data the overview can do without: an error in either request is swallowed and
// the next step goes on. Every way out on which the model still exists finishes the loading state.
QCoro::Task<void> EmailZoomableInboxViewModel::finishLoadWithRouterAndActivity(quint64 generation,
                                                                               CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    std::optional<HalvicRouterConnectionRecord> router;
    try {
        const HalvicRouterConnectionRecord record = co_await client->fetchRouterConnection();
        router = record;
    } catch (...) {
    }
    if (!self)
        co_return;
    if (!isCurrentRequest(generation, cancel)) {
        finishLoading(generation);
        co_return;
    }
    // Set even when the request failed, in which case the router connection becomes empty.
    // Activity below differs: after a failure the items already shown stay.
    setRouterConnection(router);

    std::optional<InboxActivityPage> activity;
    try {
        const InboxActivityPage page = co_await client->fetchActivity(40, std::nullopt);
        activity = page;
    } catch (...) {
    }
    if (!self)
        co_return;
    if (!isCurrentRequest(generation, cancel)) {
        finishLoading(generation);
        co_return;
    }
    if (activity)
        setActivity(activity->items);
    finishLoading(generation);
}

// Looks for a checkpoint covering exactly these accounts, from the cheapest source on: the one
// shown, then the cloud's current one, and only then a newly created one. No member is used after
// the first await, so no QPointer is needed here.
QCoro::Task<InboxCheckpointRecord> EmailZoomableInboxViewModel::ensureCheckpoint(QStringList accountIds)
{
    if (m_overview.checkpoint && coversExactly(*m_overview.checkpoint, accountIds)) {
        const InboxCheckpointRecord shown = *m_overview.checkpoint;
        co_return shown;
    }
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    const std::optional<InboxCheckpointRecord> current =
        co_await client->fetchCurrentCheckpoint(accountIds, std::nullopt);
    if (current && coversExactly(*current, accountIds)) {
        const InboxCheckpointRecord reused = *current;
        co_return reused;
    }
    const QString key = newUuidString();
    const InboxCheckpointRecord created = co_await client->createCheckpoint(accountIds, std::nullopt, key);
    co_return created;
}

// Puts a saved copy on screen with the time it was saved, not the present one, and marks it as
// cached so that it is not acted on until a cloud page replaces it.
void EmailZoomableInboxViewModel::applySavedOverview(const EmailOverviewCacheSnapshot &snapshot)
{
    setOverview(snapshot.overview);
    setConfiguration(snapshot.configuration);
    setCapability(EmailInboxCapabilityState::enabled);
    setLastRefreshAt(snapshot.savedAt);
    setLastResolvedObligation(snapshot.lastResolvedObligation);
    setLastResolvedPosition(snapshot.lastResolvedPosition);
    // The progress entry is tied to the saved checkpoint, so mergeObligationProgress applies it
    // only to a page of that same checkpoint.
    if (snapshot.lastResolvedObligation) {
        // A reopen offered after a restart finds its place again.
        m_obligationProgress.insert(snapshot.lastResolvedObligation->id,
                                    ObligationProgress{*snapshot.lastResolvedObligation,
                                                       checkpointIdOf(snapshot.overview),
                                                       snapshot.lastResolvedPosition});
        Q_EMIT obligationProgressChanged();
    }
    m_reviews->restoreSavedOverview(snapshot);
    setShowingCachedOverview(true);
    setHasLoaded(true);
}

// Joins a list of requests with the progress kept in the model, in three passes: drop entries the
// list has caught up with, lay the remaining ones over it, insert reopened ones it lacks. For a
// page A, B, C with B resolved here and D reopened at position 1, the result is A, D, C. Entries
// of another checkpoint are left alone.
QList<MailObligationRecord>
EmailZoomableInboxViewModel::mergeObligationProgress(const QList<MailObligationRecord> &needsYou,
                                                     const std::optional<QString> &checkpointId)
{
    const auto belongs = [&](const ObligationProgress &progress) { return progress.checkpointId == checkpointId; };

    // Prune what the cloud has caught up with.
    for (const MailObligationRecord &fetched : needsYou) {
        const auto entry = m_obligationProgress.constFind(fetched.id);
        // An entry at revision 5 is dropped once the list brings revision 5 or later of the same
        // request; at revision 4 it stays and overrides the fetched record below.
        if (entry != m_obligationProgress.cend() && belongs(*entry) && sameRequest(entry->record, fetched)
            && fetched.revision >= entry->record.revision) {
            m_obligationProgress.remove(fetched.id);
            Q_EMIT obligationProgressChanged();
        }
    }

    // Lay the settled states over the page, then leave out what is done.
    QList<MailObligationRecord> merged;
    merged.reserve(needsYou.size());
    for (const MailObligationRecord &fetched : needsYou) {
        const auto entry = m_obligationProgress.constFind(fetched.id);
        const MailObligationRecord &shown =
            entry != m_obligationProgress.cend() && belongs(*entry) && sameRequest(entry->record, fetched)
            ? entry->record
            : fetched;
        if (shown.status != MailObligationStatus::resolved)
            merged.append(shown);
    }

    // Reopened requests the page does not list yet come back at their place.
    QList<ObligationProgress> pending = m_obligationProgress.values();
    // Ascending order lets earlier insertions shift the list before later positions are used. With
    // A, C listed, Y at 0 and X at 2 give Y, A, X, C; inserting X first would push it to the end.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const ObligationProgress &a, const ObligationProgress &b) { return a.position < b.position; });
    QSet<QString> listed;
    for (const MailObligationRecord &record : merged)
        listed.insert(record.id);
    for (const ObligationProgress &progress : pending) {
        if (!belongs(progress) || progress.record.status != MailObligationStatus::open
            || listed.contains(progress.record.id))
            continue;
        // The list may be shorter than when the position was noted, so position 7 in a list of 2
        // is capped to 2 and the record goes last.
        const qsizetype at = std::min<qsizetype>(progress.position, merged.size());
        merged.insert(at, progress.record);
        listed.insert(progress.record.id);
    }
    return merged;
}

// Builds a full copy of the shown state before the first await, then writes it on the pool.
// Failures end up in the cache error message and are not thrown, so a failed write does not turn a
// successful load or checkpoint change into an error for the callers. With `evenIfShowingSaved`
// false, a cached overview is not written back.
QCoro::Task<void> EmailZoomableInboxViewModel::saveOverviewCache(bool evenIfShowingSaved, CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    if (m_isShowingCachedOverview && !evenIfShowingSaved)
        co_return;
    // A copy is written only of an Overview that is whole: known configuration, and a checkpoint
    // of exactly the selected accounts (not one left from another scope).
    if (!m_cache || !m_cacheSession || !m_configuration || !m_overview.checkpoint
        || sortedIds(m_overview.checkpoint->accountIds) != m_selectedAccountIds)
        co_return;
    const quint64 generation = m_requestGeneration;
    const EmailOverviewCacheScope scope(m_selectedAccountIds, m_connectedAccountIds);
    EmailOverviewCacheSnapshot snapshot;
    try {
        snapshot.id = scope.storageKey();
    } catch (...) {
        setCacheErrorMessage(emailDisplayMessage(std::current_exception()));
        co_return;
    }
    snapshot.schemaVersion = 1;
    snapshot.owner = m_cacheSession->owner;
    snapshot.scope = scope;
    // Keeps the time of the last refresh, so writing a copy again does not make old content look
    // newer.
    snapshot.savedAt = m_lastRefreshAt.value_or(now());
    snapshot.overview = m_overview;
    snapshot.configuration = *m_configuration;
    snapshot.reviews = m_reviews->records();
    snapshot.undos = m_reviews->undos();
    snapshot.reviewCursor = m_reviews->nextCursor();
    snapshot.lastResolvedObligation = m_lastResolvedObligation;
    snapshot.lastResolvedPosition = m_lastResolvedPosition;

    const std::shared_ptr<EmailOverviewCache> cache = m_cache;
    const EmailOverviewCacheSession session = *m_cacheSession;
    // The lambda owns its snapshot and session, so later changes to the model cannot reach a write
    // under way.
    auto write = [cache, snapshot = std::move(snapshot), session] { cache->save(snapshot, session); };
    std::exception_ptr failure;
    try {
        co_await runOnPool(m_cacheExecutor.get(), write);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the report depends on the request still being current; the write itself has run by
    // then.
    if (!self || !isCurrentRequest(generation, cancel))
        co_return;
    setCacheErrorMessage(failure ? std::optional(emailDisplayMessage(failure)) : std::nullopt);
}

} // namespace halvic
