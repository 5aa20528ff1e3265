#include "EmailSQLiteStore.h"

#include "EmailProjectionBuilder.h"
#include "core/commands/EmailMailCommandEntry.h"
#include "core/model/MailMessageAction.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

/// Applies the receipt to the requested messages; returns the positions of those it replaced.
QList<qsizetype> applyMailboxReceipt(EmailMailCommandEntry &entry, EmailWorkspaceSnapshot &snapshot,
                                     EmailReceiptObservations observations)
{
    QList<qsizetype> changed;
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
    for (qsizetype position : EmailProjectionBuilder::positionsOf(snapshot.messages, requestedIDs)) {
        EmailMessageProjection &message = snapshot.messages[position];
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
        if (auto outcome = receiptOutcome(message, *copy, *source, entry, observations, note)) {
            message = std::move(*outcome);
            changed.append(position);
        }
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
EmailSQLiteStore::applyMailCommandReceipt(const EmailMailCommandEntry &input)
{
    std::lock_guard guard(lock);
    return runImmediateTransaction([&] {
        EmailMailCommandEntry entry = input;
        const EmailWorkspaceSnapshot stored = loadSnapshot();
        EmailWorkspaceSnapshot snapshot = stored;
        QList<qsizetype> changed;
        const Date now = Date::now();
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
            changed = applyMailboxReceipt(entry, snapshot, observations);
        } else if (entry.draft) {
            applySendResult(entry, snapshot, now);
        }
        entry.revision += 1;
        entry.updatedAt = now;
        // Stamped no earlier than the stored snapshot: otherwise newer-wins would keep the stored
        // messages while the entry below records the outcome as applied.
        snapshot.updatedAt = std::max(now, snapshot.updatedAt);
        // Applying a receipt observes no provider state: a later receipt must still be able to
        // tell whether provider data arrived after its own request.
        EmailWorkspaceSnapshot saved;
        if (entry.mailbox) {
            // Only the threads of the messages the receipt changed are rebuilt and written,
            // unless the change regroups messages (a new provider identifier), which needs all.
            std::optional<EmailWorkspaceSnapshot> inPlace = writeMessagesInPlace(stored, snapshot, changed, false);
            if (!inPlace) {
                snapshot.threads = EmailProjectionBuilder::threads(snapshot.messages);
                inPlace = saveSnapshot(snapshot, false);
            }
            saved = std::move(*inPlace);
        } else {
            saved = saveSnapshot(snapshot, false);
        }
        saveMailCommand(entry, input.revision);
        return std::pair{entry, saved};
    });
}

} // namespace halvic
