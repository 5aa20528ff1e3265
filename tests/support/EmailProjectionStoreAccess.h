#pragma once

#include "core/store/EmailProjectionStore.h"

#include <functional>
#include <utility>

namespace halvic::test {

/// The projection store's seam for the tests that must act at a given point of a change.
struct EmailProjectionStoreAccess
{
    /// Runs `hook` each time a whole change has been made of the stored snapshot, before it is
    /// saved; an empty one ends that. Set it only while no change runs.
    static void onChangeMade(EmailProjectionStore &store, std::function<void()> hook)
    {
        store.m_changeMade = std::move(hook);
    }
};

} // namespace halvic::test
