// Status refresh of a journalled operation, and undo of an archive: both only read the cloud's
// record of an operation, except the one undo request, which is recorded before it is sent.
#include "BusyClaim.h"
#include "EmailMailCommandJournal.h"
#include "EmailMailCommandsViewModel.h"
#include "core/model/EmailMessageLabelRules.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>

namespace halvic {

QString EmailMailCommandsViewModel::refreshFailureMessage(const EmailMailCommandEntry &entry, std::exception_ptr error)
{
    if (entry.discardIntent)
        return discardUnconfirmedText;
    return emailDisplayMessage(error);
}

QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::refreshStatus(QString id, bool reconcilingSend)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    if (!m_session)
        throw HalvicMailCloudError::notConfigured();
    const EmailOverviewCacheSession session = *m_session;
    if (const bool held = co_await sessionHolds(self, session); !held || !m_client || m_busyIds.contains(id))
        throw HalvicMailCloudError::notConfigured();
    const std::optional<EmailMailCommandEntry> stored = co_await journal->entry(id, session);
    if (const bool held = co_await sessionHolds(self, session); !held || !stored || !scopeHolds(*stored))
        throw HalvicMailCloudError::notConfigured();
    // Another operation may have claimed the id while the store was read.
    if (m_busyIds.contains(id))
        throw HalvicMailCloudError::notConfigured();
    const EmailMailCommandEntry entry = *stored;
    upsert(entry);
    BusyClaim claim(this, id);
    const HalvicMailCloudClient pinned = co_await m_client->pinningCurrentToken();
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();

    std::exception_ptr failure;
    try {
        if (entry.action == u"send") {
            if (!entry.draft)
                throw HalvicMailCloudError::invalidResponse();
            if (!entry.discardIntent)
                co_return co_await refreshSend(entry, pinned, session, reconcilingSend);
            co_return co_await refreshDiscard(entry, pinned, session);
        }
        co_return co_await refreshMailbox(entry, pinned, session);
    } catch (...) {
        failure = std::current_exception();
    }
    EmailMailCommandEntry failed = entry;
    failed.error = refreshFailureMessage(entry, failure);
    failed.revision = entry.revision + 1;
    failed.updatedAt = Date::now();
    if (self)
        co_await recordFailure(std::move(failed), entry.revision, session);
    std::rethrow_exception(failure);
}

QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::refreshMailbox(EmailMailCommandEntry entry,
                                                                              HalvicMailCloudClient client,
                                                                              EmailOverviewCacheSession session)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const MailboxCommandResponse response = co_await client.mailboxCommand(entry.id);
    const MailboxCommandRecord &record = response.command;
    // An older record never replaces a newer one; an equal one is stored again.
    const bool continuesStored =
        !entry.mailbox || (entry.mailbox->id == record.id && entry.mailbox->revision <= record.revision);
    if (!entry.accepts(record) || !continuesStored)
        throw HalvicMailCloudError::invalidResponse();
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(entry))
        throw CancellationError();
    EmailMailCommandEntry next = entry;
    next.mailbox = record;
    next.undoAvailability = response.undoAvailability;
    next.error.reset();
    next.revision = entry.revision + 1;
    next.updatedAt = Date::now();
    co_return co_await writeRevision(std::move(next), entry.revision, session);
}

QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::refreshDiscard(EmailMailCommandEntry entry,
                                                                              HalvicMailCloudClient client,
                                                                              EmailOverviewCacheSession session)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const EmailDraftDiscardIntent &intent = *entry.discardIntent;
    const MailDraftDeleteResponse response = co_await client.draftDeleteCommand(
        intent.operationId, entry.draft->id, entry.draft->accountId, intent.providerRevision, intent.discardOf);
    if (!entry.matchesDiscardCommand(response.command))
        throw HalvicMailCloudError::invalidResponse();
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(entry))
        throw CancellationError();
    EmailMailCommandEntry next = entry;
    next.discardReceipt = response.command;
    next.error.reset();
    next.revision = entry.revision + 1;
    next.updatedAt = Date::now();
    co_return co_await writeRevision(std::move(next), entry.revision, session);
}

QCoro::Task<EmailMailCommandEntry> EmailMailCommandsViewModel::undoArchive(QString archiveId)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    const EmailMailCommandEntry archive = co_await refreshStatus(archiveId, false);
    if (!self || !m_session)
        throw HalvicMailCloudError::invalidResponse();
    const EmailOverviewCacheSession session = *m_session;
    if (const bool held = co_await sessionHolds(self, session); !held || !m_client || archive.action != u"archive"
        || !archive.undoAvailability || !archive.undoAvailability->isCurrent(Date::now()) || !scopeHolds(archive))
        throw HalvicMailCloudError::invalidResponse();
    const QString undoId = QStringLiteral("undo:") + archiveId;
    if (hasEntry(undoId))
        throw HalvicMailCloudError::invalidResponse();

    // Every confirmed message is restored; where the provider gave a message a new id when it
    // archived it, the restore names that one.
    QHash<QString, MailboxCommandRecord::Source> confirmed;
    if (archive.mailbox) {
        for (const MailboxCommandRecord::Source &source : archive.mailbox->sources) {
            if (source.status == u"confirmed")
                confirmed.insert(source.emailId, source);
        }
    }
    QList<EmailMessageProjection> restorable;
    for (const EmailMessageProjection &message : archive.messages) {
        const auto source = confirmed.constFind(message.id);
        if (source == confirmed.cend())
            continue;
        EmailMessageProjection archived = applying(message, MailMessageAction::archive);
        if (source->newProviderMessageId)
            archived = replacingProviderMessageId(archived, *source->newProviderMessageId);
        restorable.append(archived);
    }
    if (restorable.isEmpty())
        throw HalvicMailCloudError::invalidResponse();

    // The token is pinned before anything is recorded: a failure here leaves no entry behind that
    // would refuse a later attempt of the same undo.
    const HalvicMailCloudClient pinned = co_await m_client->pinningCurrentToken();
    if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(archive))
        throw CancellationError();

    EmailMailCommandEntry undo;
    undo.schemaVersion = EmailMailCommandEntry::currentSchemaVersion;
    undo.id = undoId;
    undo.owner = session.owner;
    undo.action = QStringLiteral("unarchive");
    undo.createdAt = Date::now();
    undo.updatedAt = undo.createdAt;
    undo.messages = restorable;
    undo.originalArchiveOperationId = archiveId;
    undo.revision = 1;
    co_await journal->save(undo, 0, session);
    if (const bool held = co_await sessionHolds(self, session); !held)
        throw CancellationError();
    upsert(undo);
    BusyClaim claim(this, undo.id);

    std::exception_ptr failure;
    try {
        if (!scopeHolds(undo))
            throw CancellationError();
        const MailboxCommandRecord record = co_await pinned.undoArchive(archiveId);
        if (!undo.accepts(record))
            throw HalvicMailCloudError::invalidResponse();
        if (const bool held = co_await sessionHolds(self, session); !held || !scopeHolds(undo))
            throw CancellationError();
        EmailMailCommandEntry answered = undo;
        answered.mailbox = record;
        answered.revision = 2;
        answered.updatedAt = Date::now();
        co_return co_await writeRevision(std::move(answered), 1, session);
    } catch (...) {
        failure = std::current_exception();
    }
    EmailMailCommandEntry failed = undo;
    failed.error = undoUnconfirmedText;
    failed.revision = 2;
    failed.updatedAt = Date::now();
    if (self)
        co_await recordFailure(std::move(failed), 1, session);
    std::rethrow_exception(failure);
}

} // namespace halvic
