/*
 * Changes the stored email snapshot: takes in pages of messages, removes, prunes or acts on them,
 * and updates drafts. Changes to messages are written as a function of the current snapshot, run
 * by saveChange, which builds a new list and derives the threads from it again; some of these
 * functions return nothing when there is nothing to do. Merges and message actions first try an
 * in-place save in the protected database and fall back to the full rewrite when that gives no
 * snapshot.
 */
#include "EmailProjectionBuilder.h"
#include "EmailProjectionStore.h"
#include "core/model/EmailMessageLabelRules.h"

#include <QtCore/QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

using MessageChange = EmailSQLiteStore::MessageChange;

namespace {

// The sort is stable, so messages received at the same time keep the order they had in the list.
// mergeMessages relies on this for a repeatable result.
void sortNewestFirst(ChunkedList<EmailMessageProjection> &messages)
{
    std::stable_sort(
        messages.begin(), messages.end(),
        [](const EmailMessageProjection &a, const EmailMessageProjection &b) { return a.receivedAt > b.receivedAt; });
}

// Removal matches the keys exactly as stored: a stored identifier that already carries the
// provider prefix is a different account from one without it.
QString storedAccountKey(MailProvider provider, const QString &accountId)
{
    return toRaw(provider) + u':' + accountId;
}

// A local change is stamped no earlier than the snapshot it replaces. With a clock set back, or a
// snapshot written on a machine whose clock runs ahead, `now` can lie before the stored time;
// newer-wins would then refuse the user's own change and keep the stored snapshot.
Date stampAfter(const EmailWorkspaceSnapshot &current, Date now)
{
    return std::max(now, current.updatedAt);
}

EmailWorkspaceSnapshot withMessages(EmailWorkspaceSnapshot snapshot, ChunkedList<EmailMessageProjection> messages,
                                    Date now)
{
    // Threads are built before the list is moved into the snapshot; after the move there would be
    // nothing dependable to build them from.
    snapshot.threads = EmailProjectionBuilder::threads(messages);
    snapshot.messages = std::move(messages);
    snapshot.updatedAt = now;
    return snapshot;
}

} // namespace

// Every mutation returns what was stored, not what it computed: when the database holds a newer
// snapshot the save keeps that one, and the caller must see it rather than a change that was
// never written. A whole change is made inside its save (saveChange), of what is stored then.

EmailWorkspaceSnapshot EmailProjectionStore::saveBackendPage(const ChunkedList<EmailMessageProjection> &messages,
                                                             Date now)
{
    // The page replaces every stored message, so its list and threads are made before the store
    // is held: only the rest of the snapshot and its time come from what is stored.
    ChunkedList<EmailMessageProjection> page = messages;
    sortNewestFirst(page);
    const EmailWorkspaceSnapshot paged = withMessages(EmailWorkspaceSnapshot(), std::move(page), now);
    return saveChange(
        [&](const EmailWorkspaceSnapshot &current) -> std::optional<EmailWorkspaceSnapshot> {
            // Starting from a copy of the stored snapshot keeps its drafts and sync runs, which a
            // page of messages says nothing about.
            EmailWorkspaceSnapshot next = current;
            next.messages = paged.messages;
            next.threads = paged.threads;
            next.updatedAt = stampAfter(current, now);
            next.schemaVersion = EmailWorkspaceSnapshot::currentSchemaVersion;
            return next;
        },
        true);
}

EmailWorkspaceSnapshot EmailProjectionStore::mergeMessages(const ChunkedList<EmailMessageProjection> &messages,
                                                           Date now)
{
    if (messages.isEmpty())
        return loadSnapshot(false);
    // A page that keeps the times of the stored messages it changes is merged in place: only
    // its messages and the threads they belong to are rebuilt and written.
    if (std::optional<EmailWorkspaceSnapshot> saved = saveMergeInPlace(messages, now))
        return *saved;

    return saveChange(
        [&](const EmailWorkspaceSnapshot &current) -> std::optional<EmailWorkspaceSnapshot> {
            // Stored order first, then new identifiers in arrival order, so the sort below only has to
            // break ties and the result does not depend on hash order.
            ChunkedList<EmailMessageProjection> merged = current.messages;
            // Maps each message identifier to its index in the merged list. The indexes hold
            // because the loop below only overwrites or appends; they are out of date once the
            // list is sorted.
            QHash<QString, qsizetype> positions;
            positions.reserve(merged.size() + messages.size());
            for (qsizetype index = 0; index < merged.size(); ++index)
                positions.insert(merged.at(index).id, index);
            for (const EmailMessageProjection &message : messages) {
                const auto found = positions.constFind(message.id);
                if (found != positions.cend()) {
                    merged[*found] = message;
                } else {
                    // The size is taken before the append, so it is the index the message is about
                    // to get. With three stored messages a new identifier maps to 3; if the page
                    // holds it again, the later copy overwrites index 3 instead of being added
                    // twice.
                    positions.insert(message.id, merged.size());
                    merged.append(message);
                }
            }
            // A replaced message keeps its old place but may carry another received time, so the
            // whole list is sorted, not just the new end.
            sortNewestFirst(merged);
            return withMessages(current, std::move(merged), stampAfter(current, now));
        },
        true);
}

EmailWorkspaceSnapshot EmailProjectionStore::removeMessages(const QSet<QString> &ids, Date now)
{
    return saveChange(
        [&](const EmailWorkspaceSnapshot &current) -> std::optional<EmailWorkspaceSnapshot> {
            ChunkedList<EmailMessageProjection> kept;
            kept.reserve(current.messages.size());
            for (const EmailMessageProjection &message : current.messages) {
                if (!ids.contains(message.id))
                    kept.append(message);
            }
            // Equal sizes mean that none of the identifiers is stored, so no threads are rebuilt
            // and no new time is stamped.
            if (kept.size() == current.messages.size())
                return std::nullopt;
            return withMessages(current, std::move(kept), stampAfter(current, now));
        },
        true);
}

// Adds or replaces drafts by identifier. With a protected database the work is left to the
// database; otherwise the snapshot is loaded, changed here and saved whole.
EmailWorkspaceSnapshot EmailProjectionStore::updateDrafts(const QList<EmailDraftWorkItem> &drafts)
{
    if (usesProtectedDatabase()) {
        const std::shared_ptr<EmailSQLiteStore> database = databaseForWrite();
        try {
            EmailWorkspaceSnapshot stored = database->updateDrafts(drafts);
            recordDatabaseError(std::nullopt);
            return stored;
        } catch (const std::exception &error) {
            recordDatabaseError(emailDisplayMessage(error));
            throw;
        }
    }
    EmailWorkspaceSnapshot next = loadSnapshot(false);
    if (drafts.isEmpty())
        return next;
    for (const EmailDraftWorkItem &draft : drafts) {
        // The search covers drafts appended earlier in this loop, so of two new drafts with one
        // identifier the later one stays.
        const auto stored = std::find_if(next.drafts.begin(), next.drafts.end(),
                                         [&](const EmailDraftWorkItem &candidate) { return candidate.id == draft.id; });
        if (stored != next.drafts.end())
            *stored = draft;
        else
            next.drafts.append(draft);
    }
    next.updatedAt = stampAfter(next, Date::now());
    return saveSnapshot(next, true, false);
}

EmailWorkspaceSnapshot EmailProjectionStore::applyMessageActions(const QList<MailMessageActionRequest> &requests,
                                                                 EmailWorkspaceSnapshot *handed,
                                                                 std::optional<EmailWorkspaceSnapshotPatch> *patch)
{
    if (requests.isEmpty())
        return loadSnapshot(false);
    // Keyed by message identifier: with two requests for the same message, the later action
    // replaces the earlier one and is the only one applied.
    QHash<QString, MailMessageAction> actions;
    actions.reserve(requests.size());
    for (const MailMessageActionRequest &request : requests)
        actions.insert(request.message.id, request.action);
    const auto inPlace = [&](const ChunkedList<EmailMessageProjection> &stored,
                             const EmailSQLiteStore::PositionsOf &positionsOf) -> std::optional<QList<MessageChange>> {
        QList<MessageChange> changes;
        for (qsizetype position : positionsOf(actions.keys()))
            changes.append({position, applying(stored.at(position), actions.value(stored.at(position).id))});
        return changes;
    };
    // The handed snapshot and the patch go to the in-place save alone; the full rewrite below does
    // not touch them.
    if (std::optional<EmailWorkspaceSnapshot> saved = saveInPlace(inPlace, Date::now(), false, handed, patch))
        return *saved;

    return saveChange(
        [&](const EmailWorkspaceSnapshot &current) -> std::optional<EmailWorkspaceSnapshot> {
            ChunkedList<EmailMessageProjection> messages = current.messages;
            // Each message is rewritten where it stands, so the list is not sorted again. Unlike a
            // removal, this returns a snapshot even when no request matches a stored message.
            for (EmailMessageProjection &message : messages) {
                const auto found = actions.constFind(message.id);
                if (found != actions.cend())
                    message = applying(message, *found);
            }
            return withMessages(current, std::move(messages), stampAfter(current, Date::now()));
        },
        false);
}

EmailProjectionStore::AccountRemoval EmailProjectionStore::removeAccountData(const QSet<QString> &accountKeys, Date now)
{
    QStringList removed;
    EmailWorkspaceSnapshot stored = saveChange(
        [&](const EmailWorkspaceSnapshot &current) -> std::optional<EmailWorkspaceSnapshot> {
            ChunkedList<EmailMessageProjection> kept;
            for (const EmailMessageProjection &message : current.messages) {
                if (accountKeys.contains(storedAccountKey(message.provider, message.accountId)))
                    removed.append(message.id);
                else
                    kept.append(message);
            }
            QList<EmailSyncRun> keptRuns;
            for (const EmailSyncRun &run : current.syncRuns) {
                if (!accountKeys.contains(storedAccountKey(run.provider, run.accountId)))
                    keptRuns.append(run);
            }
            // Both lists have to be checked: an account with two sync runs and no messages leaves
            // the removed list empty but still has runs to take out.
            if (removed.isEmpty() && keptRuns.size() == current.syncRuns.size())
                return std::nullopt;
            EmailWorkspaceSnapshot next = withMessages(current, std::move(kept), stampAfter(current, now));
            next.syncRuns = std::move(keptRuns);
            return next;
        },
        true);
    return {std::move(stored), removed};
}

// Drops what is older than the cut-off; a message received exactly at it is kept. A snapshot with
// a new time is returned even when nothing was old enough to drop.
EmailWorkspaceSnapshot EmailProjectionStore::prune(Date olderThan, Date now)
{
    return saveChange(
        [&](const EmailWorkspaceSnapshot &current) -> std::optional<EmailWorkspaceSnapshot> {
            ChunkedList<EmailMessageProjection> messages;
            for (const EmailMessageProjection &message : current.messages) {
                if (message.receivedAt >= olderThan)
                    messages.append(message);
            }
            EmailWorkspaceSnapshot next = withMessages(current, std::move(messages), stampAfter(current, now));
            next.drafts.clear();
            for (const EmailDraftWorkItem &draft : current.drafts) {
                // Only a sent draft can expire, by the time it was last updated; a draft in any
                // other status is kept whatever its age.
                if (!(draft.status == EmailDraftStatus::sent && draft.updatedAt < olderThan))
                    next.drafts.append(draft);
            }
            next.syncRuns.clear();
            for (const EmailSyncRun &run : current.syncRuns) {
                // A run stays if it started or finished at or after the cut-off: with a cut-off of
                // 12:00, one running from 11:50 to 12:05 is kept. A run without an end time counts
                // as finished in the distant past, so its start alone decides.
                if (run.startedAt >= olderThan || run.completedAt.value_or(Date::distantPast()) >= olderThan)
                    next.syncRuns.append(run);
            }
            return next;
        },
        false);
}

// Returns nothing when there is no protected database or when the database gives back no snapshot,
// and the caller then takes the full path. An exception is not such a case: it is recorded and
// thrown on, so no second save is tried.
std::optional<EmailWorkspaceSnapshot>
EmailProjectionStore::saveInPlace(const EmailSQLiteStore::MessageChanges &changes, Date now, bool observesProviderState,
                                  EmailWorkspaceSnapshot *handed, std::optional<EmailWorkspaceSnapshotPatch> *patch)
{
    if (!usesProtectedDatabase())
        return std::nullopt;
    const std::shared_ptr<EmailSQLiteStore> database = databaseForWrite();
    try {
        std::optional<EmailWorkspaceSnapshot> saved =
            database->saveMessagesInPlace(changes, now, observesProviderState, handed, patch);
        if (saved)
            recordDatabaseError(std::nullopt);
        return saved;
    } catch (const std::exception &error) {
        recordDatabaseError(emailDisplayMessage(error));
        throw;
    }
}

// Preparation only: without a protected database or an owned store it does nothing, and an
// exception from the preparation is logged, neither recorded as a database error nor passed to the
// caller.
void EmailProjectionStore::readyForChanges()
{
    if (!usesProtectedDatabase())
        return;
    const std::shared_ptr<EmailSQLiteStore> database = ownedDatabase();
    if (!database)
        return;
    try {
        database->readyForChanges();
    } catch (const std::exception &) {
        qCInfo(lcStore) << "could not ready the store for changes; the first change finds its messages itself";
    }
}

std::optional<EmailWorkspaceSnapshot>
EmailProjectionStore::saveMergeInPlace(const ChunkedList<EmailMessageProjection> &messages, Date now)
{
    if (!usesProtectedDatabase())
        return std::nullopt;
    const std::shared_ptr<EmailSQLiteStore> database = databaseForWrite();
    try {
        std::optional<EmailWorkspaceSnapshot> saved = database->mergeMessagesInPlace(messages, now, true);
        if (saved)
            recordDatabaseError(std::nullopt);
        return saved;
    } catch (const std::exception &error) {
        recordDatabaseError(emailDisplayMessage(error));
        throw;
    }
}

QString EmailProjectionStore::accountKey(MailProvider provider, const QString &accountId)
{
    const QString prefix = toRaw(provider) + u':';
    QStringView rest(accountId);
    // A loop, because the prefix may be there more than once: with a prefix of "p:", both "7" and
    // "p:p:7" give "p:7". The prefix holds at least the colon, so each round shortens the rest and
    // the loop ends.
    while (rest.startsWith(prefix))
        rest = rest.mid(prefix.size());
    return prefix + rest.toString();
}

} // namespace halvic
