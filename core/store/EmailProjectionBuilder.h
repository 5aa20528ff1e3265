#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <optional>
#include <utility>

namespace halvic {

class EmailSnapshotPositions;

/// Derives a snapshot's conversations from its messages. Threads are always rebuilt whole from
/// the whole message list, never patched, so they cannot drift from the messages.
struct EmailProjectionBuilder
{
    /// The threads of `messages`, newest first. Pure: safe on any thread.
    static ChunkedList<EmailThreadProjection> threads(const ChunkedList<EmailMessageProjection> &messages);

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
    static std::optional<QList<qsizetype>> rebuildChanged(ChunkedList<EmailThreadProjection> &threads,
                                                          const ChunkedList<EmailMessageProjection> &before,
                                                          const ChunkedList<EmailMessageProjection> &after,
                                                          const QList<qsizetype> &changed);

    /// A message's new value at its position in the message list.
    using MessageChange = std::pair<qsizetype, EmailMessageProjection>;
    /// The threads rebuildChanged replaces, as (position in `threads`, rebuilt thread), for
    /// `messages` with `changes` applied. Neither list is touched, so a caller can write the rows
    /// first and change its own lists after; a change that copies nothing stays cheap however
    /// large the mailbox. None under the same conditions as rebuildChanged. With `positions` (of
    /// these very lists, and usable) the members are looked up instead of walked for, and the threads
    /// listing the changed messages too when it knows them.
    static std::optional<QList<std::pair<qsizetype, EmailThreadProjection>>>
    rebuiltThreads(const ChunkedList<EmailThreadProjection> &threads,
                   const ChunkedList<EmailMessageProjection> &messages, const QList<MessageChange> &changes,
                   const EmailSnapshotPositions *positions = nullptr);

    /// Brings `threads`, built by threads() from `before`, up to date with `after`: `before` with
    /// the messages at `changed` replaced (pairs of positions in `before` and in `after`; each
    /// keeps what rebuildChanged requires) and new messages inserted at `added` (positions in
    /// `after`, ascending), the messages of `before` keeping their relative order. Only the
    /// threads that hold a changed or added message are rebuilt, each whole, and put where a
    /// whole rebuild would list them; `written` gets those that differ from what was stored.
    ///
    /// Returns none, leaving `threads` as it was, when only a whole rebuild gives the right
    /// threads: an added message that a stored one replies to or shares a provider identifier
    /// with (it would regroup stored messages), or a thread that cannot be rebuilt on its own.
    static std::optional<ChunkedList<EmailThreadProjection>>
    rebuildMerged(const ChunkedList<EmailThreadProjection> &threads, const ChunkedList<EmailMessageProjection> &before,
                  const ChunkedList<EmailMessageProjection> &after,
                  const QList<std::pair<qsizetype, qsizetype>> &changed, const QList<qsizetype> &added,
                  ChunkedList<EmailThreadProjection> *written);

    /// Positions in `messages` of the messages whose identifier is one of `ids`, ascending.
    static QList<qsizetype> positionsOf(const ChunkedList<EmailMessageProjection> &messages, const QStringList &ids);
};

} // namespace halvic
