#pragma once

#include "HalvicMailCloudError.h"
#include "MailHttp.h"
#include "MailRequest.h"
#include "cloud/context/HalvicCloudConfiguration.h"
#include "cloud/context/HalvicProductRequestContext.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

#include "cloud/mail-records/MailAccountDto.h"
#include "cloud/mail-records/MailAttachmentUpload.h"
#include "cloud/mail-records/MailBatchActionReceipt.h"
#include "cloud/mail-records/MailDraftDeleteCommand.h"
#include "cloud/mail-records/MailDraftItem.h"
#include "cloud/mail-records/MailMessageContent.h"
#include "cloud/mail-records/MailMessageListResponse.h"
#include "cloud/mail-records/MailReadUpdate.h"
#include "cloud/mail-records/MailSearchPage.h"
#include "cloud/mail-records/MailSendCommandResponse.h"
#include "cloud/mail-records/MailSendReceipt.h"
#include "cloud/mail-records/MailSendRequest.h"
#include "cloud/mail-records/MailSyncRunStatus.h"
#include "cloud/mail-records/MailThreadResponse.h"
#include "cloud/mail-records/MailboxCommandRecord.h"

#include <QtCore/QHash>

namespace halvic {

class MailRealtimeStream;
class HalvicCloudSessionBridge;

/// The client of the cloud's mail endpoints. A value with no mutable state: copies may be kept
/// by any caller. All requests run on the thread that owns the network transport (the GUI thread).
class HalvicMailCloudClient
{
public:
    using StringProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    /// Without a token provider the configuration's token is used, else the shared session
    /// bridge's. Without a channel provider there is never a realtime channel.
    HalvicMailCloudClient(HalvicCloudConfiguration configuration, MailFetch fetch, StringProvider tokenProvider = {},
                          StringProvider realtimeChannelProvider = {});

    HalvicCloudConfiguration configuration;
    MailFetch fetch;
    StringProvider tokenProvider;
    /// Asked once after the cloud refused a token (401): a provider that caches tokens must get a
    /// new one here. Absent: `tokenProvider` is asked again.
    StringProvider freshTokenProvider;
    StringProvider realtimeChannelProvider;
    quint64 retryDelayNanoseconds = 1'000'000'000;
    /// The transport of the realtime stream, which reads the body as it arrives.
    MailStreamTransport streamTransport;

    /// Transports over the process's network access manager (GUI thread).
    static MailFetch networkAccessFetch();
    static MailStreamTransport networkAccessStreamTransport();
    /// Ends every request still open over this thread's network access manager: each fails as
    /// cancelled, and what awaits it resumes inside this call. A later request gets a new manager.
    static void endNetworkRequests();

    /// A client for the configured cloud, or none when no token can be had at all.
    static std::optional<HalvicMailCloudClient> configuredFromEnvironment(StringProvider realtimeChannelProvider = {});

    /// Reads tokens from `bridge` (which must outlive the client): cached ones for requests, a
    /// fresh one after a refusal.
    void readTokensFrom(const HalvicCloudSessionBridge &bridge);

    /// A copy bound to the token current now, so that a multi-request operation keeps one identity.
    QCoro::Task<HalvicMailCloudClient> pinningCurrentToken() const;

    // The executor and its parts; endpoints and the realtime stream build on these.
    QCoro::Task<std::optional<QString>> currentToken() const;
    QCoro::Task<std::optional<QString>> currentRealtimeChannel() const;
    QCoro::Task<MailHttpRequest> makeRequest(MailRequest spec) const;
    /// Returns only replies with a 2xx status; everything else is thrown.
    QCoro::Task<MailHttpResponse> perform(MailRequest spec) const;
    /// The token asked for after the cloud refused one: `freshTokenProvider`'s, else the current.
    QCoro::Task<std::optional<QString>> freshToken() const;
    /// True for a 2xx reply; throws for a reply that no retry or new token can change (a send
    /// whose delivery is uncertain, a rate limit); false for the rest.
    static bool isAcceptedReply(const MailRequest &spec, const MailHttpResponse &response);
    static std::optional<qint64> parseRetryAfter(const MailHttpResponse &response);
    static QString errorBodyText(const QByteArray &body);
    /// Offline transport codes become HalvicMailCloudError::offline; anything else is unchanged.
    static std::exception_ptr mapTransportError(std::exception_ptr error);

    /// The URL of `path` under `base`, each "/"-separated piece kept as a segment.
    static QUrl appendingPath(const QUrl &base, const QString &path);
    /// `url` with one more, fully encoded, path segment.
    static std::optional<QUrl> appendingSegment(const QUrl &url, const QString &segment);
    static std::optional<QUrl> withQuery(const QUrl &url, const QList<MailQueryItem> &items);

    // Product bootstrap.
    QCoro::Task<HalvicProductBootstrap> productBootstrap(QString ownerId, HalvicProductRequestContext context) const;

    // Reading.
    QCoro::Task<QList<MailAccountDto>> listAccounts() const;
    QCoro::Task<> disconnectAccount(QString id) const;
    QCoro::Task<MailMessageListResponse> listEmails(std::optional<QString> cursor, std::optional<qint64> limit,
                                                    std::optional<QString> accountId, std::optional<QString> state,
                                                    bool unreadOnly) const;
    QCoro::Task<MailDeltaResponse> changedSince(qint64 since, std::optional<qint64> limit,
                                                std::optional<QString> cursor) const;
    QCoro::Task<MailBatchGetResponse> emails(QStringList ids) const;
    QCoro::Task<MailMessageContent> emailContent(QString emailId) const;
    QCoro::Task<QByteArray> attachmentData(QString emailId, QString attachmentId) const;
    QCoro::Task<MailThreadResponse> thread(QString emailId) const;
    QCoro::Task<QByteArray> threadAttachmentData(QString emailId, QString providerMessageId,
                                                 QString attachmentId) const;
    QCoro::Task<MailThreadResponse> providerThread(QString accountId, QString providerMessageId,
                                                   std::optional<QString> subject,
                                                   std::optional<QString> threadId) const;
    QCoro::Task<QByteArray> providerAttachmentData(QString accountId, QString providerMessageId,
                                                   QString attachmentId) const;
    QCoro::Task<MailSearchPage> search(QString term, std::optional<qint64> limit, std::optional<QString> cursor,
                                       QStringList accountIds, std::optional<qint64> after,
                                       std::optional<qint64> before) const;

    // Mailbox commands.
    QCoro::Task<MailBatchActionReceipt> archive(QStringList emailIds, QString operationId) const;
    QCoro::Task<MailBatchActionReceipt> trash(QStringList emailIds, QString operationId) const;
    QCoro::Task<MailBatchActionReceipt> junk(QStringList emailIds, QString operationId) const;
    QCoro::Task<MailboxCommandResponse> mailboxCommand(QString operationId) const;
    QCoro::Task<MailboxCommandRecord> undoArchive(QString operationId) const;
    QCoro::Task<MailboxCommandRecord> setRead(QList<MailReadUpdate> updates, QHash<QString, QString> expectedAccountIds,
                                              QString operationId) const;

    // Send, attachment upload and drafts.
    QCoro::Task<MailSendReceipt> send(MailSendRequest request, QString idempotencyKey) const;
    QCoro::Task<MailSendCommandResponse> sendCommandByOperation(QString operationId, QString accountId) const;
    QCoro::Task<MailSendCommandResponse> sendCommand(QString id, QString accountId) const;
    QCoro::Task<MailSendCommandResponse> reconcileSend(QString commandId, QString accountId) const;
    QCoro::Task<MailAttachmentUpload> uploadAttachment(QByteArray data, QString fileName, QString contentType) const;
    QCoro::Task<QList<MailDraftItem>> listDrafts() const;
    QCoro::Task<MailDraftItem> getDraft(QString id) const;
    QCoro::Task<MailDraftItem> putDraft(MailDraftItem draft, QString idempotencyKey) const;
    QCoro::Task<MailDraftDeleteResponse> deleteDraft(QString id, QString accountId, QString providerRevision,
                                                     QString idempotencyKey, std::optional<QString> discardOf) const;
    QCoro::Task<MailDraftDeleteResponse> draftDeleteCommand(QString operationId, QString draftId, QString accountId,
                                                            QString providerRevision, QString discardOf) const;
    /// One "form-data" part. In the file name '"' becomes "'" and CR and LF become spaces, which
    /// keeps it inside its quotes; the content type is written as given, so callers refuse one
    /// that holds a control character (uploadAttachment does).
    static QByteArray makeMultipartBody(const QByteArray &boundary, const QString &name, const QString &fileName,
                                        const QString &contentType, const QByteArray &data);

    // Sync triggers.
    QCoro::Task<MailSyncTrigger> triggerSync() const;
    QCoro::Task<MailSyncTrigger> triggerSelfHealSync() const;
    QCoro::Task<MailSyncRunStatus> syncStatus(QString runId) const;

    /// Opens the realtime event stream at once; the caller owns the stream, and deleting it
    /// closes the connection.
    std::unique_ptr<MailRealtimeStream> realtimeEvents(QObject *parent = nullptr) const;
};

} // namespace halvic
