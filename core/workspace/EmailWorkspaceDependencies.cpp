/*
 * Keeps the constructor, moves and destructor out of the header: deleting the hydration
 * coordinator held by `unique_ptr` needs its complete type, included here. The caller's defaults
 * are kept by pointer and must outlive the bundle.
 */
#include "EmailWorkspaceDependencies.h"

#include "core/drafts/EmailDraftPersistenceQueue.h"
#include "core/session/EmailBackendHydrationCoordinator.h"
#include "foundation/UserDefaults.h"

namespace halvic {

EmailWorkspaceDependencies::EmailWorkspaceDependencies(UserDefaults &defaults)
    : defaults(&defaults)
    , accountStore(defaults)
    , accountColorStore(defaults)
{
}

EmailWorkspaceDependencies::EmailWorkspaceDependencies(EmailWorkspaceDependencies &&) noexcept = default;
EmailWorkspaceDependencies &EmailWorkspaceDependencies::operator=(EmailWorkspaceDependencies &&) noexcept = default;
EmailWorkspaceDependencies::~EmailWorkspaceDependencies() = default;

} // namespace halvic
