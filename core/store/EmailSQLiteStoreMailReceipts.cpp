#include "EmailSQLiteStore.h"

#include "EmailProjectionBuilder.h"
#include "core/commands/EmailMailCommandEntry.h"
#include "core/model/MailMessageAction.h"

#include <QtCore/QHash>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

/// What the receipt makes of the requested messages: each changed message at its position. The
/// snapshot itself is left as it is, so the caller can change it without copying the lists.
QList<EmailSQLiteStore::MessageChange> applyMailboxReceipt(EmailMailCommandEntry &entry,
                                                           const EmailWorkspaceSnapshot &snapshot,
                                                           EmailReceiptObservations observations,
                                                           const EmailSQLiteStore::PositionsOf &positionsOf)
{
    QList<EmailSQLiteStore::MessageChange> changed;
    const MailboxCommandRecord &record = *entry.mailbox;
    QHash<QString, const MailboxCommandRecord::Source *> sources;
    for (const MailboxCommandRecord::Source &source : record.sources)
        sources.insert(source.emailId, &source);
    QHash<QString, const EmailMessageProjection *> requested;
    for (const EmailMessageProjection &message : entry.messages)
        requested.insert(message.id, &message);
    const QSet<QString> alreadyApplied(entry.localAppliedIds.cbegin(), entry.localAppliedIds.cend());
    QStringList applied = entry.localAppliedIds;

    QStringList requestedIDs;
    requestedIDs.reserve(entry.messages.size());
    for (const EmailMessageProjection &message : entry.messages)
        requestedIDs.append(message.id);
    // Only requested messages can change, so only they are visited, in stored order.
    for (qsizetype position : positionsOf(requestedIDs)) {
        const EmailMessageProjection &message = snapshot.messages.at(position);
        // Once applied, a message is never changed again by any receipt of this entry.
        if (alreadyApplied.contains(message.id))
            continue;
        const MailboxCommandRecord::Source *source = sources.value(message.id);
        const EmailMessageProjection *copy = requested.value(message.id);
        if (!source || source->status != u"confirmed"_s || source->projection != u"applied"_s || !copy
            || copy->accountId != message.accountId)
            continue;
        applied.append(message.id);
        std::optional<QString> note;
        if (auto outcome = receiptOutcome(message, *copy, *source, entry, observations, note))
            changed.append({position, std::move(*outcome)});
        if (note)
            entry.error = note;
    }

    QSet<QString> appliedIds(applied.cbegin(), applied.cend());
    for (const QString &id : record.appliedEmailIds())
        appliedIds.insert(id);
    entry.localAppliedIds = QStringList(appliedIds.cbegin(), appliedIds.cend());
    std::sort(entry.localAppliedIds.begin(), entry.localAppliedIds.end());
    return changed;
}

} // namespace

std::pair<EmailMailCommandEntry, EmailWorkspaceSnapshot>
EmailSQLiteStore::applyMailCommandReceipt(const EmailMailCommandEntry &input, EmailWorkspaceSnapshot *handed,
                                          std::optional<EmailWorkspaceSnapshotPatch> *patch)
{
    std::lock_guard guard(m_lock);
    beginHandOver(handed);
    const auto ended = qScopeGuard([this] { m_handed.reset(); });
    return runImmediateTransaction([&] {
        EmailMailCommandEntry entry = input;
        const Date now = Date::now();
        EmailWorkspaceSnapshot saved;
        if (entry.mailbox) {
            const bool hasLocalAction = entry.action == u"set_read_state"_s || entry.action == u"junk"_s
                || fromRaw<MailMessageAction>(entry.action).has_value();
            if (!entry.accepts(*entry.mailbox) || !hasLocalAction)
                throw StorageError(u"The mail receipt does not match its saved request."_s);
            const EmailReceiptObservations observations{
                prepare(u"SELECT revision FROM mail_command_observations WHERE owner = ? AND command_id = ?"_s,
                        {m_owner, entry.id})
                    .singleInt64(0),
                prepare(u"SELECT revision FROM mail_provider_observations WHERE owner = ?"_s, {m_owner})
                    .singleInt64(0)};
            const EmailWorkspaceSnapshot &stored = cachedSnapshot();
            QList<MessageChange> changed = applyMailboxReceipt(
                entry, stored, observations, [this](const QStringList &ids) { return cachedPositionsOf(ids); });
            // Stamped no earlier than the stored snapshot: otherwise newer-wins would keep the
            // stored messages while the entry below records the outcome as applied.
            const Date updatedAt = std::max(now, stored.updatedAt);
            // Applying a receipt observes no provider state: a later receipt must still be able to
            // tell whether provider data arrived after its own request. Only the threads of the
            // messages the receipt changed are rebuilt and written, unless the change regroups
            // messages (a new provider identifier), which needs all.
            std::optional<EmailWorkspaceSnapshot> inPlace = writeMessagesInPlace(changed, updatedAt, false, patch);
            if (!inPlace) {
                EmailWorkspaceSnapshot snapshot = cachedSnapshot();
                for (auto &[position, message] : changed)
                    snapshot.messages[position] = std::move(message);
                snapshot.threads = EmailProjectionBuilder::threads(snapshot.messages);
                snapshot.updatedAt = updatedAt;
                inPlace = saveSnapshot(snapshot, false);
            }
            saved = std::move(*inPlace);
        } else {
            EmailWorkspaceSnapshot snapshot = loadSnapshot();
            if (entry.draft)
                applySendResult(entry, snapshot, now);
            snapshot.updatedAt = std::max(now, snapshot.updatedAt);
            saved = saveSnapshot(snapshot, false);
        }
        entry.revision += 1;
        entry.updatedAt = now;
        saveMailCommand(entry, input.revision);
        return std::pair{entry, saved};
    });
}

} // namespace halvic
