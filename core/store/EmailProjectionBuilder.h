#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QList>

namespace halvic {

/// Derives a snapshot's conversations from its messages. Threads are always rebuilt whole from
/// the whole message list, never patched, so they cannot drift from the messages.
struct EmailProjectionBuilder
{
    /// The threads of `messages`, newest first. Pure: safe on any thread.
    static QList<EmailThreadProjection> threads(const QList<EmailMessageProjection> &messages);
};

} // namespace halvic
