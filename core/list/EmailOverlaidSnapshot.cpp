/*
 * Derives the snapshot on display from the stored one, by laying pending actions over it or by
 * archiving the messages of confirmed threads. Both paths first collect the message identifiers
 * concerned, then change copies of those messages, and finally rebuild the threads from the
 * changed messages, because a thread's unread, flagged, label and inbox fields are aggregates. The
 * input snapshot is never modified. A result that differs gets a fresh time stamp, and
 * `computeOverlaidSnapshot` also builds the index that belongs to it.
 */
#include "EmailOverlaidSnapshot.h"

#include "core/model/EmailMessageLabelRules.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Trash, archive and junk labels rule a message out even when it has an inbox label too. A message
// without a sent label then counts with no inbox label needed, while a sent one counts only if it
// is labelled inbox as well.
bool countsForInbox(const EmailMessageProjection &message)
{
    const QSet<QString> labels = EmailMessageProjection::normalizedLabelSet(message.labels);
    if (EmailMessageProjection::containsTrashLabel(labels) || EmailMessageProjection::containsArchiveLabel(labels)
        || EmailMessageProjection::containsJunkLabel(labels))
        return false;
    if (!EmailMessageProjection::containsSentLabel(labels))
        return true;
    return EmailMessageProjection::containsInboxLabel(labels);
}

void sortNewestFirst(ChunkedList<EmailThreadProjection> &threads)
{
    // The sort is stable, so threads with equal times keep their relative order and rows do not
    // swap places between derivations.
    threads.stableSort([](const EmailThreadProjection &a, const EmailThreadProjection &b) {
        return a.newestMessageAt > b.newestMessageAt;
    });
}

} // namespace

std::optional<EmailThreadProjection>
EmailOverlaidSnapshot::rebuildThread(const EmailThreadProjection &thread,
                                     const ChunkedList<EmailMessageProjection> &messages)
{
    if (messages.isEmpty())
        return std::nullopt;
    EmailThreadProjection rebuilt = thread;
    rebuilt.isUnread = std::any_of(messages.cbegin(), messages.cend(), [](const auto &m) { return m.isUnread; });
    rebuilt.isFlagged = std::any_of(messages.cbegin(), messages.cend(), [](const auto &m) { return m.isFlagged; });
    QStringList labels;
    for (const EmailMessageProjection &message : messages)
        labels.append(message.labels);
    // `std::unique` removes only adjacent repeats, so the labels must be sorted first. Sorting
    // also makes the result independent of message order.
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    rebuilt.labels = labels;
    // Counts messages that have attachments, not the attachments: three messages, two of them with
    // files, give 2.
    rebuilt.attachmentCount =
        std::count_if(messages.cbegin(), messages.cend(), [](const auto &m) { return m.hasAttachments; });
    // One message that counts for the inbox is enough to keep the whole thread there.
    rebuilt.isInboxThread = std::any_of(messages.cbegin(), messages.cend(), countsForInbox);
    return rebuilt;
}

std::pair<EmailWorkspaceSnapshot, bool>
EmailOverlaidSnapshot::applyLocalActionOverlay(const QList<EmailLocalActionOverlayEntry> &entries,
                                               const EmailWorkspaceSnapshot &snapshot)
{
    if (entries.isEmpty())
        return {snapshot, false};
    QHash<QString, MailMessageAction> actions;
    QSet<QString> affectedThreads;
    for (const EmailLocalActionOverlayEntry &entry : entries) {
        // Entries come oldest first and `insert` overwrites, so each message ends with one action:
        // if the first and third entries both name it, the third entry's action is applied alone.
        for (const QString &id : entry.messageIDs())
            actions.insert(id, entry.action);
        affectedThreads.unite(entry.threadIDs());
    }
    if (actions.isEmpty() || snapshot.messages.isEmpty())
        return {snapshot, false};

    QSet<QString> affectedMessages;
    for (const EmailThreadProjection &thread : snapshot.threads) {
        if (affectedThreads.contains(thread.id)) {
            for (const QString &id : thread.messageIDs)
                affectedMessages.insert(id);
        }
    }
    // Holds the stored state of the affected threads' messages only, so the thread rebuild below
    // can look them up without copying the whole mailbox into a hash.
    QHash<QString, EmailMessageProjection> oldMessages;
    for (const EmailMessageProjection &message : snapshot.messages) {
        if (affectedMessages.contains(message.id))
            oldMessages.insert(message.id, message);
    }

    ChunkedList<EmailMessageProjection> messages = snapshot.messages;
    bool changed = false;
    for (EmailMessageProjection &message : messages) {
        const auto action = actions.constFind(message.id);
        if (action == actions.cend())
            continue;
        EmailMessageProjection next = applying(message, *action);
        // A stored message that already equals the result of the action is not a change, so an
        // overlay the stored mail has caught up with returns the snapshot untouched.
        if (next != message) {
            message = std::move(next);
            changed = true;
        }
    }
    if (!changed)
        return {snapshot, false};

    ChunkedList<EmailThreadProjection> threads = snapshot.threads;
    for (EmailThreadProjection &thread : threads) {
        if (!affectedThreads.contains(thread.id))
            continue;
        ChunkedList<EmailMessageProjection> members;
        for (const QString &id : std::as_const(thread.messageIDs)) {
            const auto old = oldMessages.constFind(id);
            if (old == oldMessages.cend())
                continue;
            // A member that no entry names, such as mail that reached the thread after the action
            // began, joins the rebuild in its stored state. The thread can therefore stay unread
            // although its older messages were marked read.
            const auto action = actions.constFind(id);
            members.append(action == actions.cend() ? *old : applying(*old, *action));
        }
        // With none of its messages in the snapshot the thread has no members, `rebuildThread`
        // returns nothing, and the stored thread stays as it is.
        if (auto rebuilt = rebuildThread(thread, members))
            thread = std::move(*rebuilt);
    }
    // `rebuildThread` keeps `newestMessageAt`, so an action by itself moves no thread; the sort
    // guarantees the order whatever order the snapshot came in.
    sortNewestFirst(threads);

    EmailWorkspaceSnapshot result = snapshot;
    result.messages = std::move(messages);
    result.threads = std::move(threads);
    // An overlay leaves the message and thread counts alone, so the new time is what tells this
    // snapshot's index key from the stored one's.
    result.updatedAt = Date::now();
    return {result, true};
}

EmailOverlaidSnapshot::Computed
EmailOverlaidSnapshot::computeOverlaidSnapshot(const EmailWorkspaceSnapshot &snapshot,
                                               const QList<EmailLocalActionOverlayEntry> &entries)
{
    auto [overlaid, changed] = applyLocalActionOverlay(entries, snapshot);
    Computed computed{std::move(overlaid), changed, std::nullopt};
    if (changed) {
        // The key must be read from the overlaid snapshot, whose time differs from the input's.
        // The index is built over that snapshot's own lists, so `holds` recognises them.
        const EmailMailboxInteractionIndexKey key{computed.snapshot.updatedAt, computed.snapshot.messages.size(),
                                                  computed.snapshot.threads.size()};
        computed.index = EmailMailboxInteractionIndex::make(key, computed.snapshot.threads, computed.snapshot.messages);
    }
    return computed;
}

QHash<QString, EmailThreadProjection> EmailOverlaidSnapshot::overlaidThreads(const EmailLocalActionOverlayEntry &entry,
                                                                             const EmailMailboxInteractionIndex &index)
{
    QHash<QString, EmailMessageProjection> changedMessages;
    for (const EmailLocalActionTarget &target : entry.targets) {
        for (const EmailMessageProjection &message : target.messages)
            changedMessages.insert(message.id, applying(message, entry.action));
    }
    QHash<QString, EmailThreadProjection> result;
    if (changedMessages.isEmpty())
        return result;
    for (const EmailLocalActionTarget &target : entry.targets) {
        const EmailThreadProjection *thread = index.threadByID(target.threadID);
        if (!thread)
            continue;
        ChunkedList<EmailMessageProjection> members;
        for (const QString &id : thread->messageIDs) {
            // The entry's own copy, with the action applied, takes precedence over the index's
            // message, and is used even if the index lacks that message. Identifiers found in
            // neither place are skipped.
            if (const auto changed = changedMessages.constFind(id); changed != changedMessages.cend())
                members.append(*changed);
            else if (const EmailMessageProjection *stored = index.messageByID(id))
                members.append(*stored);
        }
        if (auto rebuilt = rebuildThread(*thread, members))
            result.insert(target.threadID, std::move(*rebuilt));
    }
    return result;
}

bool EmailOverlaidSnapshot::isInboxLabelForm(const QString &label)
{
    const QString normalized = label.trimmed().toLower();
    // In the last form the prefix and suffix may share one colon, so "folder:inbox" passes as well
    // as "folder:work:inbox", but "folder:inbox:work" does not.
    return normalized == u"inbox"_s || normalized == u"folder inbox"_s || normalized == u"folder-name:inbox"_s
        || normalized == u"folder-role:inbox"_s
        || (normalized.startsWith(u"folder:"_s) && normalized.endsWith(u":inbox"_s));
}

std::pair<EmailWorkspaceSnapshot, bool>
EmailOverlaidSnapshot::applyLocalArchiveState(const EmailWorkspaceSnapshot &snapshot, const QSet<QString> &confirmed)
{
    if (confirmed.isEmpty())
        return {snapshot, false};
    QHash<QString, qsizetype> positionByID;
    positionByID.reserve(snapshot.messages.size());
    for (qsizetype i = 0; i < snapshot.messages.size(); ++i)
        positionByID.insert(snapshot.messages.at(i).id, i);

    QSet<QString> archiving;
    for (const EmailThreadProjection &thread : snapshot.threads) {
        if (!confirmed.contains(thread.id) || !thread.isInboxThread)
            continue;
        for (const QString &id : thread.messageIDs) {
            const auto position = positionByID.constFind(id);
            if (position == positionByID.cend())
                continue;
            const EmailMessageProjection &message = snapshot.messages.at(*position);
            const QSet<QString> labels = EmailMessageProjection::normalizedLabelSet(message.labels);
            // Only a message with an inbox label of its own is archived. Sent, trashed and junk
            // messages keep their labels even if they have one.
            if (std::any_of(message.labels.cbegin(), message.labels.cend(), isInboxLabelForm)
                && !EmailMessageProjection::containsSentLabel(labels)
                && !EmailMessageProjection::containsTrashLabel(labels)
                && !EmailMessageProjection::containsJunkLabel(labels))
                archiving.insert(id);
        }
    }
    if (archiving.isEmpty())
        return {snapshot, false};

    EmailWorkspaceSnapshot result = snapshot;
    // Messages are replaced in place, so `positionByID`, built from the input snapshot, is still
    // right for `result.messages`. This loop must finish before the threads are rebuilt, or they
    // would be computed from labels that still say inbox.
    for (EmailMessageProjection &message : result.messages) {
        if (archiving.contains(message.id))
            message = applying(message, MailMessageAction::archive);
    }
    for (EmailThreadProjection &thread : result.threads) {
        if (!confirmed.contains(thread.id))
            continue;
        ChunkedList<EmailMessageProjection> members;
        for (const QString &id : std::as_const(thread.messageIDs)) {
            if (const auto position = positionByID.constFind(id); position != positionByID.cend())
                members.append(result.messages.at(*position));
        }
        if (auto rebuilt = rebuildThread(thread, members))
            thread = std::move(*rebuilt);
    }
    sortNewestFirst(result.threads);
    result.updatedAt = Date::now();
    return {result, true};
}

bool EmailOverlaidSnapshot::threadLeftInbox(const QString &threadID,
                                            const QHash<QString, EmailThreadProjection> &threadsByID)
{
    const auto thread = threadsByID.constFind(threadID);
    // The end test comes first because an end iterator must not be dereferenced.
    return thread == threadsByID.cend() || !thread->isInboxThread;
}

} // namespace halvic
