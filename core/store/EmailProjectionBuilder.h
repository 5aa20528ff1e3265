#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// Derives a snapshot's conversations from its messages. Threads are always rebuilt whole from
/// the whole message list, never patched, so they cannot drift from the messages.
struct EmailProjectionBuilder
{
    /// The threads of `messages`, newest first. Pure: safe on any thread.
    static QList<EmailThreadProjection> threads(const QList<EmailMessageProjection> &messages);

    /// Brings `threads`, built by threads() from `before`, up to date with `after`, which differs
    /// from `before` only at `changed` (positions in both). Each thread holding a changed message
    /// is rebuilt whole, by threads() over its members; no other thread can differ, because the
    /// change keeps everything grouping and ordering depend on: the same identifiers at the same
    /// positions, and for each changed message the same provider, account, provider identifiers,
    /// reply target, sent marker and receipt time.
    ///
    /// Returns the positions in `threads` that were replaced, or none, leaving `threads` as it
    /// was, when the change does not keep all that or a thread cannot be rebuilt on its own
    /// (for instance after a reply cycle): then only a whole rebuild gives the right threads.
    static std::optional<QList<qsizetype>> rebuildChanged(QList<EmailThreadProjection> &threads,
                                                          const QList<EmailMessageProjection> &before,
                                                          const QList<EmailMessageProjection> &after,
                                                          const QList<qsizetype> &changed);

    /// Positions in `messages` of the messages whose identifier is one of `ids`, ascending.
    static QList<qsizetype> positionsOf(const QList<EmailMessageProjection> &messages, const QStringList &ids);
};

} // namespace halvic
