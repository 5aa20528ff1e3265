#include "EmailSQLiteStore.h"

#include "core/model/EmailMessageLabelRules.h"
#include "EmailProjectionBuilder.h"
#include "core/commands/EmailMailCommandEntry.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

void applyMailboxReceipt(EmailMailCommandEntry &entry, EmailWorkspaceSnapshot &snapshot, EmailReceiptObservations observations)
{
    const MailboxCommandRecord &record = *entry.mailbox;
    QHash<QString, const MailboxCommandRecord::Source *> sources;
    for (const MailboxCommandRecord::Source &source : record.sources)
        sources.insert(source.emailId, &source);
    QHash<QString, const EmailMessageProjection *> requested;
    for (const EmailMessageProjection &message : entry.messages)
        requested.insert(message.id, &message);
    const QSet<QString> alreadyApplied(entry.localAppliedIds.cbegin(), entry.localAppliedIds.cend());
    QStringList applied = entry.localAppliedIds;

    for (EmailMessageProjection &message : snapshot.messages) {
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
            message = std::move(*outcome);
        if (note)
            entry.error = note;
    }

    QSet<QString> appliedIds(applied.cbegin(), applied.cend());
    for (const QString &id : record.appliedEmailIds())
        appliedIds.insert(id);
    entry.localAppliedIds = QStringList(appliedIds.cbegin(), appliedIds.cend());
    std::sort(entry.localAppliedIds.begin(), entry.localAppliedIds.end());
    snapshot.threads = EmailProjectionBuilder::threads(snapshot.messages);
}

} // namespace

std::pair<EmailMailCommandEntry, EmailWorkspaceSnapshot>
EmailSQLiteStore::applyMailCommandReceipt(const EmailMailCommandEntry &input)
{
    std::lock_guard guard(lock);
    return runImmediateTransaction([&] {
        EmailMailCommandEntry entry = input;
        EmailWorkspaceSnapshot snapshot = loadSnapshot();
        const Date now = Date::now();
        if (entry.mailbox) {
            const bool hasLocalAction =
                entry.action == u"set_read_state"_s || fromRaw<MailMessageAction>(entry.action).has_value();
            if (!entry.accepts(*entry.mailbox) || !hasLocalAction)
                throw StorageError(u"The mail receipt does not match its saved request."_s);
            const EmailReceiptObservations observations{
                prepare(u"SELECT revision FROM mail_command_observations WHERE owner = ? AND command_id = ?"_s,
                        {m_owner, entry.id})
                    .singleInt64(0),
                prepare(u"SELECT revision FROM mail_provider_observations WHERE owner = ?"_s, {m_owner}).singleInt64(0)};
            applyMailboxReceipt(entry, snapshot, observations);
        } else if (entry.draft) {
            applySendResult(entry, snapshot, now);
        }
        entry.revision += 1;
        entry.updatedAt = now;
        snapshot.updatedAt = now;
        // Applying a receipt observes no provider state: a later receipt must still be able to
        // tell whether provider data arrived after its own request.
        EmailWorkspaceSnapshot saved = saveSnapshot(snapshot, false);
        saveMailCommand(entry, input.revision);
        return std::pair{entry, saved};
    });
}

} // namespace halvic
