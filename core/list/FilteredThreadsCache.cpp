#include "FilteredThreadsCache.h"

namespace halvic {

FilteredThreadsCache FilteredThreadsCache::make(FilteredThreadsCacheKey key, QList<EmailThreadProjection> threads)
{
    FilteredThreadsCache cache;
    cache.key = std::move(key);
    cache.threads = std::move(threads);
    cache.threadIDs.reserve(cache.threads.size());
    cache.threadIDSet.reserve(cache.threads.size());
    cache.threadsByID.reserve(cache.threads.size());
    cache.indexByThreadID.reserve(cache.threads.size());
    for (qsizetype i = 0; i < cache.threads.size(); ++i) {
        const EmailThreadProjection &thread = cache.threads.at(i);
        cache.threadIDs.append(thread.id);
        cache.threadIDSet.insert(thread.id);
        cache.threadsByID.insert(thread.id, thread);
        cache.indexByThreadID.insert(thread.id, i);
    }
    return cache;
}

} // namespace halvic
