#pragma once

#include "EmailOverviewCacheScope.h"
#include "EmailOverviewCacheSession.h"
#include "EmailOverviewCacheSnapshot.h"

#include <memory>
#include <mutex>
#include <optional>

namespace halvic {

class EmailProjectionStore;

/// The Overview model's door to its saved copies: every load and save goes through the
/// projection store's saved-Overview gates, so a copy of a previous sign-in is never read or
/// written. Calls run one at a time; the cache keeps no copy of any snapshot.
class EmailOverviewCache
{
public:
    struct LoadResult
    {
        std::optional<EmailOverviewCacheSnapshot> snapshot;
        /// The store's session right after the load; a caller whose session differs knows the
        /// sign-in changed while it waited.
        std::optional<EmailOverviewCacheSession> session;
    };

    explicit EmailOverviewCache(std::shared_ptr<EmailProjectionStore> store);

    /// The owner and generation of the open database; none while no database is open.
    std::optional<EmailOverviewCacheSession> currentSession();
    /// Throws the store's refusal or storage error unchanged.
    LoadResult load(const EmailOverviewCacheScope &scope, const EmailOverviewCacheSession &session);
    /// Throws the store's refusal or storage error unchanged; a failed save keeps the earlier copy.
    void save(const EmailOverviewCacheSnapshot &snapshot, const EmailOverviewCacheSession &session);

private:
    const std::shared_ptr<EmailProjectionStore> m_store;
    std::mutex m_serial;
};

} // namespace halvic
