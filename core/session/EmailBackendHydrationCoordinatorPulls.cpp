// The passes that load mail: the coalesced pull, the cold start, change pulls, backfill and
// the full rehydrate. After every suspension a pass goes on only while the coordinator lives and
// its generation is current; otherwise it stops without writing or delivering anything.
#include "EmailBackendHydrationCoordinator.h"

#include "core/session/SyncLogging.h"
#include "foundation/UserDefaults.h"

#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Loads mail in pages from the cloud client, passes it to the workspace handlers and records in
// m_syncState how far it got. An iteration without a lastPulledAt goes through coldStart, any
// other through pullChanges, which itself falls back to coldStart when the cloud asks for a
// resync. A full rehydrate clears the position and so cold starts, while backfillPage continues
// from the cursor left when a cold start hits its limit. The active, pending and authoritative
// generation marks keep a pull and a rehydrate of one session from overlapping.
constexpr qint64 windowMs = EmailBackendHydrationCoordinator::coldStartWindowDays * 86'400'000;

// filterActive fills earliestReceivedAt and leaves inactiveIds empty; splitActive does the
// reverse.
struct ConvertedPage
{
    ChunkedList<EmailMessageProjection> projections;
    QStringList inactiveIds;
    /// The earliest receivedAt among the converted records, in milliseconds.
    std::optional<qint64> earliestReceivedAt;
};

/// Cold start and backfill keep only records whose state is exactly "active" and remove
/// nothing for the others.
ConvertedPage filterActive(const QList<MailMessageDto> &items)
{
    ConvertedPage page;
    page.projections.reserve(items.size());
    for (const MailMessageDto &record : items) {
        if (record.state != u"active"_s)
            continue;
        page.projections.append(EmailMessageProjection::fromCloudMessage(record));
        if (!page.earliestReceivedAt || record.receivedAt < *page.earliestReceivedAt)
            page.earliestReceivedAt = record.receivedAt;
    }
    return page;
}

/// Changes and realtime fetches take "active" in any letter case; every other record is removed.
ConvertedPage splitActive(const QList<MailMessageDto> &items)
{
    ConvertedPage page;
    page.projections.reserve(items.size());
    for (const MailMessageDto &record : items) {
        if (record.state.compare(u"active"_s, Qt::CaseInsensitive) == 0)
            page.projections.append(EmailMessageProjection::fromCloudMessage(record));
        else
            page.inactiveIds.append(record.id);
    }
    return page;
}

QString loadedMessage(qint64 count)
{
    return u"Loaded "_s + QString::number(count) + u" message"_s + (count == 1 ? QString() : u"s"_s) + u"…"_s;
}

} // namespace

void EmailBackendHydrationCoordinator::saveSyncState()
{
    m_syncState.save(*m_defaults);
}

void EmailBackendHydrationCoordinator::clearSyncState()
{
    m_syncState = {};
    EmailBackendSyncState::reset(*m_defaults);
}

std::optional<Date> EmailBackendHydrationCoordinator::lastPulledDate() const
{
    if (!m_syncState.lastPulledAt)
        return std::nullopt;
    return Date::fromEpochMilliseconds(*m_syncState.lastPulledAt);
}

bool EmailBackendHydrationCoordinator::isFullPassStale() const
{
    if (!m_syncState.lastPulledAt)
        return false;
    const qint64 nowSeconds = nowMs() / 1000;
    // A missing time counts as 0, so a position without a recorded full pass is stale. Both times
    // are cut to whole seconds: a last pass at 1,000,999 ms and a clock at 44,200,000 ms give
    // 44,200 - 1,000 = 43,200, which is stale, although only 43,199.001 s have gone by.
    const qint64 lastSeconds = m_syncState.lastFullHydrateAt.value_or(0) / 1000;
    return nowSeconds - lastSeconds >= fullRehydrateMaxAgeSeconds;
}

QCoro::Task<> EmailBackendHydrationCoordinator::pullNow()
{
    return pull(m_sessionGeneration);
}

QCoro::Task<> EmailBackendHydrationCoordinator::pull(quint64 generation)
{
    if (!isCurrent(generation))
        co_return;
    // An empty mark equals no generation and the mark of an earlier session does not match, so a
    // new session's pull is not held up by an old one still winding down.
    if (m_authoritativePullGeneration == generation || m_activePullGeneration == generation) {
        qCDebug(lcSync) << "pull coalesced into the running pass";
        m_pendingPullGeneration = generation;
        co_return;
    }
    QPointer<EmailBackendHydrationCoordinator> self(this);
    m_activePullGeneration = generation;
    for (;;) {
        // Cleared before the work, so that only requests arriving during this iteration cause
        // another; five of them still cause just one.
        m_pendingPullGeneration.reset();
        if (!isCurrent(generation))
            break;
        co_await publishActivity(true, u"Checking mail…"_s, generation);
        if (!self)
            co_return;
        if (!isCurrent(generation))
            break;
        co_await runPullIteration(generation);
        if (!self)
            co_return;
        // A waiting rehydrate has set the authoritative mark, so the loop stops here even with a
        // request pending; the rehydrate's own load covers that request.
        if (!isCurrent(generation) || m_authoritativePullGeneration == generation
            || m_pendingPullGeneration != generation)
            break;
    }
    // While this pull was suspended, a newer session may have put its own generation here; that
    // mark is not this pull's to clear.
    if (m_activePullGeneration == generation)
        m_activePullGeneration.reset();
}

QCoro::Task<> EmailBackendHydrationCoordinator::runPullIteration(quint64 generation)
{
    QPointer<EmailBackendHydrationCoordinator> self(this);
    bool finished = false;
    std::exception_ptr failure;
    try {
        if (!m_syncState.lastPulledAt) {
            qCInfo(lcSync) << "pull: cold start";
            auto awaited = co_await coldStart(generation);
            finished = std::move(awaited);
        } else {
            qCInfo(lcSync) << "pull: changes";
            auto awaited = co_await pullChanges(*m_syncState.lastPulledAt, generation);
            finished = std::move(awaited);
        }
    } catch (...) {
        // The failure is carried out of the handler because C++ allows no co_await inside a catch
        // block, and reporting it has to await.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        co_await reportFailure(failure, u"Mail refresh failed."_s, generation);
        co_return;
    }
    // False means that the session ended or that the account listing failed and was already
    // reported; a health message now would cover that report.
    if (finished)
        co_await publishAccountHealth(generation);
}

QCoro::Task<bool> EmailBackendHydrationCoordinator::rehydrateIfStale(quint64 generation)
{
    if (isCurrent(generation) && isFullPassStale()) {
        co_await rehydrateAuthoritatively(generation);
        co_return true;
    }
    co_return false;
}

QCoro::Task<> EmailBackendHydrationCoordinator::rehydrateAuthoritatively(quint64 generation)
{
    QPointer<EmailBackendHydrationCoordinator> self(this);
    qCInfo(lcSync) << "full rehydrate";
    // Set before waiting for a running pull: from here on pull() only records a request, and a
    // running pull ends after its current iteration.
    m_authoritativePullGeneration = generation;
    co_await fullRehydrate(generation);
    if (!self)
        co_return;
    if (m_authoritativePullGeneration == generation)
        m_authoritativePullGeneration.reset();
    if (isCurrent(generation) && m_pendingPullGeneration == generation)
        co_await pull(generation);
}

QCoro::Task<> EmailBackendHydrationCoordinator::fullRehydrate(quint64 generation)
{
    if (!isCurrent(generation))
        co_return;
    QPointer<EmailBackendHydrationCoordinator> self(this);
    // A running pull of this generation is let finish rather than cut off mid-page.
    while (m_activePullGeneration == generation) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (!self || !isCurrent(generation))
            co_return;
    }
    m_activePullGeneration = generation;
    // The coming load starts from nothing, so earlier requests are covered by it; later ones set
    // the mark again and are served by rehydrateAuthoritatively.
    m_pendingPullGeneration.reset();
    // With no lastPulledAt, runPullIteration takes the cold start branch. If that load fails, the
    // position stays empty and the next pull tries the cold start again.
    clearSyncState();
    co_await refresh(generation);
    if (!self)
        co_return;
    if (m_activePullGeneration == generation)
        m_activePullGeneration.reset();
}

QCoro::Task<> EmailBackendHydrationCoordinator::refresh(quint64 generation)
{
    QPointer<EmailBackendHydrationCoordinator> self(this);
    co_await publishActivity(true, u"Checking mail…"_s, generation);
    if (!self || !isCurrent(generation))
        co_return;
    co_await runPullIteration(generation);
}

// Lists the accounts, then pages until the cursor runs out, a page reaches past the window or the
// message limit is met. The sync position is written only at the end, so a load that throws or is
// abandoned midway leaves it as it was.
QCoro::Task<bool> EmailBackendHydrationCoordinator::coldStart(quint64 generation)
{
    QPointer<EmailBackendHydrationCoordinator> self(this);
    const bool listed = co_await reloadAccounts(generation);
    if (!self || !listed || !isCurrent(generation))
        co_return false;

    // Fixed once, 7,776,000,000 ms back, so a long load does not move the window between pages.
    const qint64 windowStart = nowMs() - windowMs;
    std::optional<QString> cursor;
    qint64 loaded = 0;
    bool firstPage = true;
    std::optional<qint64> capturedServerTime;
    // A copy in the coroutine's own frame stays usable if the coordinator is destroyed during a
    // call.
    const HalvicMailCloudClient client = m_client;
    for (;;) {
        const MailMessageListResponse page =
            co_await client.listEmails(cursor, coldStartPageSize, std::nullopt, u"active"_s, false);
        if (!self || !isCurrent(generation))
            co_return false;
        // A missing or zero time keeps the last known one, which publishAccountHealth judges
        // freshness by.
        if (page.indexFreshAsOf && *page.indexFreshAsOf > 0)
            m_latestIndexFreshAsOf = Date::fromEpochMilliseconds(*page.indexFreshAsOf);
        ConvertedPage converted = filterActive(page.items);
        const qsizetype count = converted.projections.size();
        if (firstPage) {
            // The first page goes to replaceMessages even when it is empty, so that an emptied
            // mailbox is delivered too; later pages are upserted, and skipped when empty.
            if (m_handlers && m_handlers->replaceMessages) {
                // The handler is copied because configure may exchange m_handlers while the call
                // is suspended.
                const auto replace = m_handlers->replaceMessages;
                co_await replace(std::move(converted.projections));
            }
        } else if (count > 0 && m_handlers && m_handlers->upsertMessages) {
            const auto upsert = m_handlers->upsertMessages;
            co_await upsert(std::move(converted.projections));
        }
        if (!self || !isCurrent(generation))
            co_return false;
        loaded += count;
        qCDebug(lcSync) << "cold start page:" << count << "messages," << loaded << "in all";
        co_await publishActivity(true, loadedMessage(loaded), generation);
        if (!self || !isCurrent(generation))
            co_return false;

        // Only active records count here, so a page without any never reaches the window. The page
        // that crosses it is kept whole, older messages included.
        const bool reachesWindow = converted.earliestReceivedAt && *converted.earliestReceivedAt < windowStart;
        if (page.nextCursor && !reachesWindow) {
            // With 200 active messages a page, the tenth page brings loaded to 2,000 and stops the
            // load. The window start is stored with the cursor so that backfill ends at this same
            // date.
            if (loaded >= coldStartMessageLimit) {
                qCInfo(lcSync) << "cold start stopped at its limit; the rest is left to backfill";
                m_syncState.backfillCursor = page.nextCursor;
                m_syncState.windowCutoff = windowStart;
            } else {
                if (!capturedServerTime && page.serverTime > 0)
                    capturedServerTime = page.serverTime;
                firstPage = false;
                cursor = page.nextCursor;
                continue;
            }
        } else {
            m_syncState.backfillCursor.reset();
            m_syncState.windowCutoff.reset();
        }
        // The first page's server time is where the changes of the next pull start: anything
        // that changed while later pages loaded is then pulled again rather than missed.
        const std::optional<qint64> position = capturedServerTime
            ? capturedServerTime
            : (page.serverTime > 0 ? std::optional<qint64>(page.serverTime) : std::nullopt);
        // Pages timed 1,000 and 1,400 give 1,000. When no page had a time above 0, lastPulledAt is
        // left untouched, so a position that was empty makes the next pull a cold start again.
        if (position) {
            m_syncState.lastPulledAt = position;
            saveSyncState();
        }
        m_syncState.lastFullHydrateAt = nowMs();
        saveSyncState();
        qCInfo(lcSync) << "cold start finished with" << loaded << "messages";
        co_return true;
    }
}

QCoro::Task<> EmailBackendHydrationCoordinator::backfillPage(quint64 generation)
{
    if (!isCurrent(generation) || !m_syncState.backfillCursor)
        co_return;
    QPointer<EmailBackendHydrationCoordinator> self(this);
    MailMessageListResponse page;
    try {
        auto awaited = co_await m_client.listEmails(m_syncState.backfillCursor, coldStartPageSize, std::nullopt,
                                                    u"active"_s, false);
        page = std::move(awaited);
    } catch (const std::exception &error) {
        // The cursor stays: the next tick asks for the same page again.
        qCInfo(lcSync) << "backfill page failed, retrying at the next tick:" << error.what();
        co_return;
    }
    if (!self || !isCurrent(generation))
        co_return;
    ConvertedPage converted = filterActive(page.items);
    qCDebug(lcSync) << "backfill page:" << converted.projections.size() << "messages";
    if (!converted.projections.isEmpty() && m_handlers && m_handlers->upsertMessages) {
        const auto upsert = m_handlers->upsertMessages;
        co_await upsert(std::move(converted.projections));
        if (!self || !isCurrent(generation))
            co_return;
    }
    // Without a stored cutoff the backfill runs until the cloud gives no further cursor.
    const bool reachesWindow = m_syncState.windowCutoff && converted.earliestReceivedAt
        && *converted.earliestReceivedAt < *m_syncState.windowCutoff;
    if (page.nextCursor && !reachesWindow) {
        m_syncState.backfillCursor = page.nextCursor;
    } else {
        m_syncState.backfillCursor.reset();
        m_syncState.windowCutoff.reset();
    }
    saveSyncState();
}

// Walks the pages with the same since and a moving cursor. lastPulledAt advances only after the
// last page, so after a failure midway the next pull starts from since again and the handlers can
// see the same records twice.
QCoro::Task<bool> EmailBackendHydrationCoordinator::pullChanges(qint64 since, quint64 generation)
{
    QPointer<EmailBackendHydrationCoordinator> self(this);
    const HalvicMailCloudClient client = m_client;
    std::optional<QString> cursor;
    for (;;) {
        const MailDeltaResponse page = co_await client.changedSince(since, std::nullopt, cursor);
        if (!self || !isCurrent(generation))
            co_return false;
        if (page.indexFreshAsOf && *page.indexFreshAsOf > 0)
            m_latestIndexFreshAsOf = Date::fromEpochMilliseconds(*page.indexFreshAsOf);
        if (page.resyncRequired) {
            qCInfo(lcSync) << "the cloud asked for a resync: cold start";
            clearSyncState();
            co_return co_await coldStart(generation);
        }
        ConvertedPage converted = splitActive(page.items);
        if (!converted.projections.isEmpty() && m_handlers && m_handlers->upsertMessages) {
            const auto upsert = m_handlers->upsertMessages;
            co_await upsert(std::move(converted.projections));
            if (!self || !isCurrent(generation))
                co_return false;
        }
        // Removal follows the upsert, so an id found in both lists of a page is handed over last
        // as a removal.
        const QStringList removed = page.removedIds + converted.inactiveIds;
        if (!removed.isEmpty() && m_handlers && m_handlers->removeMessages) {
            const auto remove = m_handlers->removeMessages;
            co_await remove(removed);
        }
        if (!self || !isCurrent(generation))
            co_return false;
        if (page.nextCursor) {
            cursor = page.nextCursor;
            continue;
        }
        // nextSince wins, then a serverTime above 0, then since itself. With since at 500 and no
        // nextSince, a serverTime of 620 gives 620, 0 gives 500, and 480 is raised to 500 below.
        const qint64 position = page.nextSince ? *page.nextSince : (page.serverTime > 0 ? page.serverTime : since);
        // Never back: a cloud answer with an older time would make the next pull repeat work
        // already delivered at best, and lose its place at worst.
        m_syncState.lastPulledAt = std::max(position, since);
        saveSyncState();
        qCDebug(lcSync) << "changes pulled";
        co_return true;
    }
}

} // namespace halvic
