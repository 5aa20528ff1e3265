#pragma once

#include "core/list/EmailLocalActionOverlayCoordinator.h"
#include "core/list/EmailMailboxInteractionIndex.h"
#include "core/model/EmailWorkspaceSnapshot.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <optional>
#include <utility>

namespace halvic {

/// A snapshot as the mail window shows it: pending optimistic actions laid over the stored mail,
/// and archives the cloud confirmed stripped of their inbox before the stored mail catches up.
/// Pure functions over values, so the whole-snapshot work can run off the GUI thread.
struct EmailOverlaidSnapshot
{
    /// A thread's aggregate fields recomputed from its messages (in thread order); none for no
    /// messages. Identity, subject, sender, participants, snippet, member ids, date and last
    /// action are kept.
    static std::optional<EmailThreadProjection> rebuildThread(const EmailThreadProjection &thread,
                                                              const ChunkedList<EmailMessageProjection> &messages);

    /// Every pending entry applied to `snapshot`, a later entry winning for a message; the
    /// affected threads rebuilt and the list ordered newest first. Unchanged (same stamp) and
    /// false when no message changes.
    static std::pair<EmailWorkspaceSnapshot, bool>
    applyLocalActionOverlay(const QList<EmailLocalActionOverlayEntry> &entries, const EmailWorkspaceSnapshot &snapshot);

    struct Computed
    {
        EmailWorkspaceSnapshot snapshot;
        bool changed = false;
        /// Present exactly when changed.
        std::optional<EmailMailboxInteractionIndex> index;
    };
    static Computed computeOverlaidSnapshot(const EmailWorkspaceSnapshot &snapshot,
                                            const QList<EmailLocalActionOverlayEntry> &entries);

    /// The entry's threads with its action applied, from the index's threads and messages.
    static QHash<QString, EmailThreadProjection> overlaidThreads(const EmailLocalActionOverlayEntry &entry,
                                                                 const EmailMailboxInteractionIndex &index);

    /// `snapshot` with the inbox removed from the inbox messages of `confirmed` threads, those
    /// threads rebuilt; unchanged and false when no message needs it.
    static std::pair<EmailWorkspaceSnapshot, bool> applyLocalArchiveState(const EmailWorkspaceSnapshot &snapshot,
                                                                          const QSet<QString> &confirmed);
    /// No thread under the identifier, or one that is no longer in the inbox.
    static bool threadLeftInbox(const QString &threadID, const QHash<QString, EmailThreadProjection> &threadsByID);
    /// "inbox", "folder inbox", "folder-name:inbox", "folder-role:inbox" or "folder:…:inbox",
    /// trimmed and lower-cased.
    static bool isInboxLabelForm(const QString &label);
};

} // namespace halvic
