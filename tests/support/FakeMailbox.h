#pragma once

#include "FakeCloudServer.h"

#include "cloud/mail-records/MailAccountDto.h"
#include "cloud/mail-records/MailDraftDeleteCommand.h"
#include "cloud/mail-records/MailDraftItem.h"
#include "cloud/mail-records/MailMessageContent.h"
#include "cloud/mail-records/MailMessageDto.h"
#include "cloud/mail-records/MailSendCommandResponse.h"
#include "cloud/mail-records/MailSendRequest.h"
#include "cloud/mail-records/MailboxCommandRecord.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace halvic::test {

/// A small in-memory mailbox behind the cloud's mail endpoints: accounts and messages that the
/// reading endpoints list, page, fetch and search, and that the mailbox commands and the send
/// endpoint change. Operation ids and idempotency keys are remembered, so that a repeated
/// request is answered with the first reply and changes nothing a second time; the same id or
/// key with a different request is refused with 409.
///
/// Message order everywhere is newest first (`receivedAt` descending, then `id`). Cursors name
/// the last message of a page, so a page boundary survives changes between pages.
///
/// Every send leaves a send command that the status lookups, the reconcile and a later explicit
/// retry read and link, as the cloud keeps them; provider drafts can be read, written and deleted,
/// and a deletion leaves a draft-delete command of its own.
class FakeMailbox
{
public:
    /// The clock in milliseconds since 1970; every change advances it by one second.
    qint64 now = 1'700'000'000'000;
    /// When set, archives offer an undo until this instant (milliseconds since 1970).
    std::optional<qint64> undoExpiresAt;

    /// A failure the next request to `path` meets. `dropAfterApplying` carries the change out and
    /// then closes the connection without a reply, `silentAfterApplying` carries it out and never
    /// answers (a cloud slower than any wait); the others refuse before changing anything, and
    /// `dropBeforeApplying` closes the connection without a reply.
    struct Fault
    {
        enum class Kind {
            dropAfterApplying,
            silentAfterApplying,
            dropBeforeApplying,
            serverError,
            /// 503, with "Retry-After" when `retryAfterSeconds` is set.
            unavailable,
            inProgress,
            unauthorized,
            rateLimited,
            badRequest,
        };
        QByteArray path;
        Kind kind;
        /// Only requests of this method meet the fault; any method when empty ("api/mail/send"
        /// is both the send and its status lookup).
        QByteArray method = {};
        /// `rateLimited`, `unavailable`: the "Retry-After" seconds sent with the reply, none when absent.
        std::optional<int> retryAfterSeconds = std::nullopt;
    };
    QList<Fault> faults;
    /// Page size when a request names no limit.
    qint64 defaultPageSize = 50;
    /// When set, only this bearer token is accepted; any other gets 401.
    QByteArray acceptedToken;
    /// How fresh the cloud says its index is, sent with every listing and change page; absent when
    /// unset (milliseconds since 1970).
    std::optional<qint64> indexFreshAsOf;
    /// The states a sync run reports, one per status request; the last one repeats.
    QStringList syncRunStatuses{QStringLiteral("complete")};
    /// The owner the cloud knows this mailbox by: a draft-delete command's id is derived from it
    /// and the operation id, as the client checks.
    QString tenantId = QStringLiteral("user_1");

    /// What the provider makes of a send, one entry per new send in order; once the list is empty
    /// every send is accepted.
    enum class SendFate {
        accepted, ///< delivered and accepted at once
        refused, ///< refused by the provider: not delivered, the cloud allows an explicit retry
        uncertain, ///< the provider did not answer in time and did not deliver it; a reconcile finds
                   ///< nothing in Sent, and the cloud then allows an explicit retry
        acceptedLate, ///< delivered, but the provider answered too late: uncertain until a reconcile
                      ///< finds it in Sent
    };
    QList<SendFate> sendFates;
    int syncTriggers = 0;
    int selfHealTriggers = 0;
    int unauthorizedReplies = 0;

    /// Adds the account, or replaces the one with its id.
    void addAccount(MailAccountDto account);
    /// Adds or replaces a message; `content` is what the content endpoint serves for it.
    void addMessage(MailMessageDto message, std::optional<MailMessageContent> content = std::nullopt);

    /// Replaces a message as a change: it is stamped with the next time and shows in the changes.
    void changeMessage(MailMessageDto message);
    /// Removes a message; the changes since an earlier time list its id as removed.
    void removeMessage(const QString &id);
    qsizetype messageCount() const { return m_messages.size(); }
    const QList<MailMessageDto> &messages() const { return m_messages; }

    std::optional<MailMessageDto> message(const QString &id) const;
    /// How many attachment uploads were received.
    int uploadCount() const { return m_uploads; }
    /// Every send that reached a provider, in order; a replayed send is not listed twice.
    const QList<MailSendRequest> &deliveries() const { return m_deliveries; }
    /// The send command recorded under an idempotency key, as the status lookup serves it.
    std::optional<MailSendCommandResponse::Command> sendCommand(const QString &idempotencyKey) const;
    /// How many reconcile requests reached the cloud.
    int reconcileCount() const { return m_reconciles; }
    /// Messages in Sent (a replayed send adds none).
    qsizetype sentMessageCount() const;

    /// Adds or replaces a provider draft, as the assistant or another client saved it.
    void addDraft(MailDraftItem draft);
    std::optional<MailDraftItem> draft(const QString &id) const;
    /// The draft-delete reply recorded under an idempotency key.
    std::optional<MailDraftDeleteResponse> draftDeletion(const QString &idempotencyKey) const;
    /// How many provider drafts were deleted: replays do not count.
    int deletedDraftCount() const { return m_deletedDrafts; }

    /// Every command recorded under an operation id (archive, trash, junk, read state).
    std::optional<MailboxCommandRecord> command(const QString &operationId) const;
    /// How often a change was carried out under this operation id: replays do not count.
    int applications(const QString &operationId) const { return m_applications.value(operationId); }

    /// Makes this mailbox the server's handler. The mailbox must outlive the server's use of it.
    void install(FakeCloudServer &server);
    FakeHttpReply handle(const FakeHttpRequest &request);

private:
    struct Recorded
    {
        QByteArray fingerprint; ///< the request that first used the id or key
        FakeHttpReply reply;
        std::optional<MailboxCommandRecord> command;
        std::optional<MailboxUndoAvailability> undo;
    };

    QList<MailMessageDto> ordered(const std::function<bool(const MailMessageDto &)> &keep) const;
    qint64 tick();

    FakeHttpReply listMessages(const FakeHttpRequest &request);
    FakeHttpReply changes(const FakeHttpRequest &request);
    FakeHttpReply sync(const FakeHttpRequest &request);
    FakeHttpReply batchGet(const FakeHttpRequest &request);
    FakeHttpReply content(const QString &id);
    /// The live thread of message `id` as its provider holds it: every message of its thread.
    FakeHttpReply thread(const QString &id) const;
    FakeHttpReply search(const FakeHttpRequest &request);
    FakeHttpReply batchAction(const FakeHttpRequest &request, const QString &action);
    FakeHttpReply setRead(const FakeHttpRequest &request);
    FakeHttpReply commandStatus(const FakeHttpRequest &request);
    FakeHttpReply send(const FakeHttpRequest &request);
    FakeHttpReply sendStatus(const FakeHttpRequest &request, const QStringList &segments);
    FakeHttpReply reconcile(const QString &commandId);
    FakeHttpReply drafts(const FakeHttpRequest &request, const QStringList &segments);
    FakeHttpReply putDraft(const FakeHttpRequest &request, const QString &id);
    FakeHttpReply deleteDraft(const FakeHttpRequest &request, const QString &id);
    FakeHttpReply draftCommand(const FakeHttpRequest &request);
    FakeHttpReply upload(const FakeHttpRequest &request);
    FakeHttpReply undoArchive(const FakeHttpRequest &request);
    FakeHttpReply route(const FakeHttpRequest &request);

    QList<MailAccountDto> m_accounts;
    QList<MailMessageDto> m_messages;
    QList<QPair<QString, qint64>> m_removals;
    QStringList m_pendingRunStatuses;
    QHash<QString, MailMessageContent> m_contents;
    QHash<QString, Recorded> m_operations;
    QHash<QString, Recorded> m_sends;
    QList<MailSendRequest> m_deliveries;
    struct SendRecord
    {
        MailSendCommandResponse::Command command;
        SendFate fate = SendFate::accepted;
        /// The receipt the provider gave, kept back while the cloud does not know it yet.
        std::optional<MailSendReceipt> receipt;
    };
    QHash<QString, SendRecord> m_sendCommands; ///< by command id
    QHash<QString, QString> m_sendCommandIds; ///< command id by idempotency key
    QList<MailDraftItem> m_drafts;
    QHash<QString, Recorded> m_draftWrites; ///< by idempotency key
    QHash<QString, MailDraftDeleteResponse> m_draftDeletions; ///< by idempotency key
    QHash<QString, QByteArray> m_draftDeletionRequests; ///< the request that first used the key
    int m_reconciles = 0;
    int m_deletedDrafts = 0;
    QHash<QString, int> m_applications;
    int m_serial = 0;
    int m_uploads = 0;
};

/// A connected gmail account of the fake cloud; its address is "<id>@example.com" unless given.
MailAccountDto cloudAccount(const QString &id, const QString &email = QString());

/// An active gmail message in the inbox, alone in its thread "t-<id>", from sender@example.com,
/// received (and last changed) at `receivedAt` milliseconds since 1970.
MailMessageDto inboxMessage(const QString &id, const QString &accountId, qint64 receivedAt, const QString &subject,
                            bool isRead = false);

} // namespace halvic::test
