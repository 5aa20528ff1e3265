/*
 * Passes Overview loads and saves to the projection store while holding one mutex, so calls
 * through the same cache object never overlap. Errors from the store leave unchanged, and the lock
 * is released as they pass.
 */
#include "EmailOverviewCache.h"

#include "EmailProjectionStore.h"

namespace halvic {

EmailOverviewCache::EmailOverviewCache(std::shared_ptr<EmailProjectionStore> store)
    : m_store(std::move(store))
{
}

std::optional<EmailOverviewCacheSession> EmailOverviewCache::currentSession()
{
    std::lock_guard serial(m_serial);
    return m_store->currentSession();
}

EmailOverviewCache::LoadResult EmailOverviewCache::load(const EmailOverviewCacheScope &scope,
                                                        const EmailOverviewCacheSession &session)
{
    // Held over both reads, so no save through this cache can fall between the snapshot and the
    // session returned with it.
    std::lock_guard serial(m_serial);
    LoadResult result;
    result.snapshot = m_store->loadSavedOverview(scope, session);
    // A separate read on purpose: a sign-in change between the two shows as a different session.
    result.session = m_store->currentSession();
    return result;
}

void EmailOverviewCache::save(const EmailOverviewCacheSnapshot &snapshot, const EmailOverviewCacheSession &session)
{
    std::lock_guard serial(m_serial);
    m_store->saveOverview(snapshot, session);
}

} // namespace halvic
