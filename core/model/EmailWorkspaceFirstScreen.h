#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"
#include "foundation/Date.h"

#include <QtCore/QList>

namespace halvic {

/// The newest threads of the stored workspace and their messages, read before the whole
/// snapshot so the list can show its first screen at once.
///
/// Display only: a first screen is never saved, counted into badges or acted on, and it is a
/// type of its own so that no code path can save it as a snapshot. The whole snapshot replaces
/// it when it has loaded.
struct EmailWorkspaceFirstScreen
{
    /// Newest first, in the order the whole snapshot lists them.
    ChunkedList<EmailThreadProjection> threads;
    /// The messages of `threads`, in the order the whole snapshot lists them.
    ChunkedList<EmailMessageProjection> messages;
    /// The stored snapshot's time.
    Date updatedAt;

    bool operator==(const EmailWorkspaceFirstScreen &) const = default;
};

} // namespace halvic
