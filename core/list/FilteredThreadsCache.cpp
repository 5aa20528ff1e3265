/*
 * Builds the lookups over a filtered thread list in one pass, so that finding a thread by its
 * identifier costs a hash lookup and not a scan.
 */
#include "FilteredThreadsCache.h"

namespace halvic {

const EmailThreadProjection *FilteredThreadsCache::threadByID(const QString &id) const
{
    const auto found = indexByThreadID.constFind(id);
    return found == indexByThreadID.cend() ? nullptr : &threads.at(*found);
}

FilteredThreadsCache FilteredThreadsCache::make(FilteredThreadsCacheKey key, EmailSharedThreadList threads)
{
    FilteredThreadsCache cache;
    cache.key = std::move(key);
    cache.threads = std::move(threads);
    cache.threadIDs.reserve(cache.threads.size());
    cache.threadIDSet.reserve(cache.threads.size());
    cache.indexByThreadID.reserve(cache.threads.size());
    for (qsizetype i = 0; i < cache.threads.size(); ++i) {
        const EmailThreadProjection &thread = cache.threads.at(i);
        cache.threadIDs.append(thread.id);
        cache.threadIDSet.insert(thread.id);
        // Should an identifier occur twice, the later position replaces the earlier one here,
        // while threadIDs keeps both.
        cache.indexByThreadID.insert(thread.id, i);
    }
    return cache;
}

} // namespace halvic
