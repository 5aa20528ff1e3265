#pragma once

#include "HalvicInboxCloudError.h"
#include "cloud/context/HalvicCloudConfiguration.h"
#include "cloud/inbox-records/BotConfigurationRecord.h"
#include "cloud/inbox-records/FocusRecord.h"
#include "cloud/inbox-records/HalvicRouterConnectionRecord.h"
#include "cloud/inbox-records/InboxActivityPage.h"
#include "cloud/inbox-records/InboxCheckpointRecord.h"
#include "cloud/inbox-records/InboxConfigurationMutationResult.h"
#include "cloud/inbox-records/InboxConfigurationSnapshot.h"
#include "cloud/inbox-records/InboxLifecycleRecord.h"
#include "cloud/inbox-records/InboxOverviewProjection.h"
#include "cloud/inbox-records/InboxPolicyRecord.h"
#include "cloud/inbox-records/InboxViewRecord.h"
#include "cloud/inbox-records/InboxWorkEventRecord.h"
#include "cloud/inbox-records/MailObligationRecord.h"
#include "cloud/inbox-records/ObligationResponse.h"
#include "cloud/inbox-records/ReviewArchiveRecord.h"
#include "cloud/inbox-records/ReviewUndoRecord.h"
#include "cloud/mail-client/HalvicMailCloudError.h"
#include "cloud/mail-client/MailHttp.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QByteArray>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <functional>
#include <optional>

namespace halvic {

/// One query item, sent as name=value.
struct InboxQueryItem
{
    QString name;
    QString value;

    bool operator==(const InboxQueryItem &) const = default;
};

/// Whether the assistant is enabled for the user: the configuration, or the cloud's 404.
struct HalvicInboxConfigurationAvailability
{
    /// Present exactly when enabled.
    std::optional<InboxConfigurationSnapshot> snapshot;

    static HalvicInboxConfigurationAvailability enabled(InboxConfigurationSnapshot snapshot)
    {
        return {std::move(snapshot)};
    }
    static HalvicInboxConfigurationAvailability disabled() { return {}; }
    bool isEnabled() const { return snapshot.has_value(); }

    bool operator==(const HalvicInboxConfigurationAvailability &) const = default;
};

/// A work event as the cloud holds it after an approval or a cancel.
struct InboxWorkMutationResult
{
    InboxWorkEventRecord event;
    bool replayed = false;

    bool operator==(const InboxWorkMutationResult &) const = default;
};

/// The client of the cloud's inbox and router endpoints. A value with no mutable state, no cache
/// and no thread: each operation sends at most one request, in the caller's coroutine on the thread
/// that owns the transport (the GUI thread), and never retries. The token is asked for afresh before
/// every request, so the client follows sign-in and sign-out without being made again.
class HalvicInboxCloudClient
{
public:
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    /// Without a token source the configuration's token is used when it has one, else the shared
    /// session bridge is asked at each request.
    HalvicInboxCloudClient(HalvicCloudConfiguration configuration, MailFetch fetch, TokenProvider tokenProvider = {});

    HalvicCloudConfiguration configuration;
    /// The transport; the app's is the mail client's, shared by both clients.
    MailFetch fetch;
    TokenProvider tokenProvider;

    /// The client the app uses, or none while neither a developer token is configured nor a token
    /// provider is installed in the session bridge.
    static std::optional<HalvicInboxCloudClient> configuredFromEnvironment();
    /// The default transport: the process's network access manager, which never resends a request
    /// after a dropped connection and never follows a redirect.
    static QCoro::Task<MailHttpResponse> urlSessionFetch(MailHttpRequest request);

    // The request core.
    /// The base URL with `path` appended, each "/"-separated piece one encoded segment.
    QUrl resolveURL(const QString &path) const;
    /// Every segment is percent-encoded on its own (only RFC 3986's unreserved characters stay), so
    /// an identifier always stays one segment; an empty, "." or ".." segment is refused.
    /// `secretValues`: what the body sends in secret fields, never shown in an error text (the
    /// token is always one).
    QCoro::Task<QByteArray> performRequest(QStringList pathSegments, QString method,
                                           QList<InboxQueryItem> queryItems = {}, std::optional<QJsonValue> body = {},
                                           std::optional<QString> owner = {}, QStringList secretValues = {}) const;
    /// Gives the body of a 2xx reply; every other reply is thrown as a HalvicInboxCloudError.
    QCoro::Task<QByteArray> performRequest(QUrl url, QString method, QList<InboxQueryItem> queryItems,
                                           std::optional<QJsonValue> body, std::optional<QString> owner,
                                           QStringList secretValues = {}) const;
    /// The reply's failure by its status: none for 2xx. The text it carries comes only from the
    /// cloud's error envelope (errorText()).
    static std::optional<HalvicInboxCloudError> failureFor(int status, const QByteArray &body,
                                                           const QStringList &secretValues = {});
    /// What a failed reply may show: for the cloud's error envelope (a JSON object whose "code",
    /// "error" or "message" is text) the envelope with every one of `secretValues` removed from
    /// its names and texts, bounded to 500 bytes; nothing for any other body, whatever it echoes.
    static QString errorText(const QByteArray &body, const QStringList &secretValues);
    /// `url` with the query items in order; every byte but the unreserved characters and "," is
    /// percent-encoded. Without items the URL is unchanged (no "?").
    static std::optional<QUrl> withQuery(const QUrl &url, const QList<InboxQueryItem> &items);

    // Overview and checkpoints.
    QCoro::Task<InboxOverviewProjection>
    fetchOverview(std::optional<QString> checkpointId, std::optional<qint64> since, QStringList accountIds,
                  std::optional<QString> needsCursor, std::optional<QString> summariesCursor,
                  std::optional<QString> handledCursor, std::optional<QString> conflictsCursor,
                  std::optional<QString> securityCursor, std::optional<qint64> limit) const;
    QCoro::Task<std::optional<InboxCheckpointRecord>> fetchCurrentCheckpoint(QStringList accountIds,
                                                                             std::optional<qint64> since) const;
    QCoro::Task<InboxCheckpointRecord> createCheckpoint(QStringList accountIds, std::optional<qint64> since,
                                                        QString idempotencyKey) const;
    QCoro::Task<InboxCheckpointRecord> completeCheckpoint(QString id, QString idempotencyKey) const;

    // Router.
    QCoro::Task<HalvicRouterConnectionRecord> fetchRouterConnection() const;
    /// The sender key leaves the client only in this request's body; it is never logged or kept.
    QCoro::Task<HalvicRouterConnectionRecord> saveRouterCredentials(QString routineWebhookUrl,
                                                                    QString routineSenderKey) const;
    QCoro::Task<HalvicRouterConnectionRecord> disconnectRouter() const;
    QCoro::Task<HalvicRouterPairingCode> beginRouterPairing() const;

    // Configuration and activity.
    QCoro::Task<InboxConfigurationSnapshot> fetchConfiguration() const;
    /// A 404 of the configuration means the assistant is not enabled for the user.
    QCoro::Task<HalvicInboxConfigurationAvailability> fetchConfigurationAvailability() const;
    QCoro::Task<InboxActivityPage> fetchActivity(qint64 limit, std::optional<QString> cursor) const;
    QCoro::Task<InboxConfigurationMutationResult> undoActivity(QString id, std::optional<qint64> ifRevision,
                                                               QString idempotencyKey) const;

    // Configuration changes.
    QCoro::Task<InboxConfigurationMutationResult> updatePolicy(InboxPolicyRecord policy, QString triagePrompt,
                                                               QString digestPrompt,
                                                               std::optional<QStringList> accountIds,
                                                               QString idempotencyKey) const;
    QCoro::Task<InboxConfigurationMutationResult> updateView(InboxViewRecord view, QString name, QString matchingPrompt,
                                                             QString synthesisPrompt,
                                                             std::optional<InboxLifecycleRecord> lifecycle,
                                                             QString idempotencyKey) const;
    QCoro::Task<InboxConfigurationMutationResult>
    createView(QString externalKey, QString name, QString matchingPrompt, QString synthesisPrompt,
               std::optional<qint64> displayOrder, InboxLifecycleRecord lifecycle, QString idempotencyKey) const;
    /// A present `action` is sent and `clearAction` ignored; without one, `clearAction` sends a
    /// JSON null (the cloud removes the action) and otherwise the action is left out (kept).
    QCoro::Task<InboxConfigurationMutationResult>
    updateFocus(FocusRecord focus, QString name, QString intent, QString matchingPrompt,
                std::optional<InboxFocusActionRecord> action, bool clearAction,
                std::optional<InboxLifecycleRecord> lifecycle, QString idempotencyKey) const;
    /// Repeats the focus's name, intent and matching prompt beside the new lifecycle.
    QCoro::Task<InboxConfigurationMutationResult> setFocusLifecycle(FocusRecord focus, InboxLifecycleState state,
                                                                    std::optional<qint64> expiresAt,
                                                                    QString idempotencyKey) const;
    QCoro::Task<InboxConfigurationMutationResult> updateBotConfiguration(BotConfigurationRecord bot,
                                                                         QString routerInstructions,
                                                                         QList<InboxTargetBotRecord> targetBots,
                                                                         QStringList capabilities,
                                                                         QString idempotencyKey) const;
    QCoro::Task<InboxConfigurationMutationResult> returnManagementToZovo(QString targetType,
                                                                         std::optional<QString> externalKey,
                                                                         qint64 ifRevision,
                                                                         QString idempotencyKey) const;

    // Work and obligations. The mutations refuse, before sending, an empty identifier, a revision
    // below 1 and an empty key (and, to approve, a hash that is not 64 lower-case hex digits).
    /// The reply must carry the cloud's own event id, the same id, a newer revision and a receipt
    /// of this approval.
    QCoro::Task<InboxWorkMutationResult> approveWorkEvent(QString eventId, qint64 expectedRevision,
                                                          QString expectedApprovalHash, QString idempotencyKey) const;
    QCoro::Task<InboxWorkMutationResult> cancelWorkEvent(QString eventId, qint64 expectedRevision,
                                                         QString idempotencyKey) const;
    QCoro::Task<MailObligationRecord> fetchObligation(QString id) const;
    QCoro::Task<MailObligationMutationResult> resolveObligation(QString id, qint64 expectedRevision,
                                                                QString idempotencyKey) const;
    QCoro::Task<MailObligationMutationResult> reopenObligation(QString id, qint64 expectedRevision,
                                                               QString idempotencyKey) const;
    /// `tenantId` is sent as the owner header; one holding a control character is refused.
    QCoro::Task<MailObligationMutationResult> respondToObligation(QString id, QString tenantId, qint64 expectedRevision,
                                                                  QString idempotencyKey,
                                                                  ObligationResponse response) const;

    // Archive after review.
    QCoro::Task<ReviewArchivePage> fetchReviewArchives(std::optional<qint64> cursor, qint64 limit) const;
    QCoro::Task<ReviewArchiveRecord> fetchReviewArchive(QString id) const;
    QCoro::Task<ReviewArchiveMutationResult> archiveSummary(QString digestId, qint64 expectedRevision,
                                                            QString idempotencyKey) const;
    /// None when the cloud knows no undo for the archive (404).
    QCoro::Task<std::optional<ReviewUndoStatus>> fetchReviewUndoStatus(QString id) const;
    QCoro::Task<std::optional<ReviewUndoRecord>> fetchReviewUndo(QString id) const;
    QCoro::Task<ReviewUndoMutationResult> undoReviewArchive(QString id, qint64 expectedRevision,
                                                            QString idempotencyKey) const;

private:
    QCoro::Task<InboxConfigurationMutationResult> mutateConfiguration(QJsonValue body) const;
    QCoro::Task<MailObligationMutationResult> mutateObligation(QString id, QString action, qint64 expectedRevision,
                                                               QString idempotencyKey,
                                                               std::optional<ObligationResponse> response,
                                                               std::optional<QString> owner) const;
    QCoro::Task<InboxWorkMutationResult> mutateWork(QString eventId, QString action, qint64 expectedRevision,
                                                    std::optional<QString> expectedApprovalHash,
                                                    QString idempotencyKey) const;
};

} // namespace halvic
