#pragma once

#include "FakeCloudServer.h"

#include "cloud/inbox-records/HalvicRouterConnectionRecord.h"
#include "cloud/inbox-records/InboxAuditEventRecord.h"
#include "cloud/inbox-records/InboxCheckpointRecord.h"
#include "cloud/inbox-records/InboxConfigurationSnapshot.h"
#include "cloud/inbox-records/InboxDigestRecord.h"
#include "cloud/inbox-records/InboxWorkEventRecord.h"
#include "cloud/inbox-records/MailAnalysisRecord.h"
#include "cloud/inbox-records/MailObligationRecord.h"
#include "cloud/inbox-records/ReviewArchiveRecord.h"
#include "cloud/inbox-records/ReviewUndoRecord.h"

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace halvic::test {

/// A small in-memory inbox assistant behind the cloud's inbox and router endpoints: the
/// configuration with its revisions and activity (and undo of it), checkpoints and the Overview
/// page of the open one with its sections paged by cursor, obligations with their answers, work
/// events with approval and cancel, archives after review with their undo, and the router link
/// with its pairing.
///
/// Every change checks the revision the request expects and answers a stale one with 409 (an
/// obligation with the cloud's "obligation_revision_conflict" and its current state). Idempotency
/// keys are remembered per endpoint: the same request again is answered with the first reply and
/// "replayed": true and changes nothing; the same key with another request is refused with 409.
class FakeInboxCloud
{
public:
    /// The clock in milliseconds since 1970; every change advances it by one second.
    qint64 now = 1'700'000'000'000;
    QString tenantId = QStringLiteral("tenant-1");
    /// Who approves work, as the receipts name them.
    QString userId = QStringLiteral("user-1");
    /// When set, only this bearer token is accepted; any other gets 401.
    QByteArray acceptedToken;
    /// Whether the assistant is enabled: a disabled one answers the configuration with 404.
    bool enabled = true;
    /// Items per section of an Overview page, and per activity or review page, when a request names
    /// no limit.
    qint64 defaultPageSize = 2;

    /// A failure the next request to `path` (and `method`, when given) meets. `dropAfterApplying`
    /// carries the change out and then closes the connection without a reply; `status` answers
    /// `status` with `body` and changes nothing.
    struct Fault
    {
        enum class Kind { dropAfterApplying, status };
        QByteArray path;
        Kind kind;
        QByteArray method = {};
        int status = 500;
        QByteArray body = {};
    };
    QList<Fault> faults;

    // The state, open to the tests for seeding and inspection.
    InboxConfigurationSnapshot configuration;
    QList<InboxAuditEventRecord> activity; ///< newest first
    QList<InboxCheckpointRecord> checkpoints;
    QList<MailObligationRecord> obligations;
    QList<InboxDigestRecord> summaries;
    QList<InboxWorkEventRecord> workEvents;
    /// Messages the assistant could not route alone, and those it holds for a security risk: the
    /// Overview's two analysis sections, paged like the others.
    QList<MailAnalysisRecord> routingConflicts;
    QList<MailAnalysisRecord> security;
    QList<ReviewArchiveRecord> reviews; ///< newest first
    QHash<QString, ReviewUndoRecord> undos; ///< by review id
    HalvicRouterConnectionRecord router;
    /// The sender key as the cloud keeps it; replies show only its last four characters.
    QString routerSenderKey;
    QList<HalvicRouterPairingCode> pairingCodes;

    /// A seeded configuration: policy, one view "travel", one focus "offsite" and the bot.
    void seedConfiguration();

    /// How often a change under `idempotencyKey` was carried out: replays do not count.
    int applications(const QString &idempotencyKey) const { return m_applications.value(idempotencyKey); }

    /// Makes this cloud the server's handler for the inbox and router paths; other paths go to the
    /// handler installed before (a FakeMailbox, say). It must outlive the server's use of it.
    void install(FakeCloudServer &server);
    /// None for a path that is not the inbox's or the router's.
    std::optional<FakeHttpReply> handle(const FakeHttpRequest &request);

private:
    struct Remembered
    {
        QByteArray request; ///< method, path and body of the request that first used the key
        QJsonObject reply;
        int status = 200;
    };

    qint64 tick();
    QString nextId(const QString &prefix);
    FakeHttpReply route(const FakeHttpRequest &request, const QStringList &segments);
    /// Runs `apply` once per key: the same request again gets the first reply with "replayed".
    FakeHttpReply idempotent(const FakeHttpRequest &request, const QJsonObject &body,
                             const std::function<FakeHttpReply()> &apply);

    FakeHttpReply overview(const FakeHttpRequest &request);
    FakeHttpReply currentCheckpoint(const FakeHttpRequest &request);
    FakeHttpReply createCheckpoint(const QJsonObject &body);
    FakeHttpReply completeCheckpoint(const QString &id);
    FakeHttpReply routerRequest(const FakeHttpRequest &request, const QJsonObject &body);
    FakeHttpReply beginPairing();
    FakeHttpReply changeConfiguration(const QJsonObject &body);
    FakeHttpReply activityPage(const FakeHttpRequest &request);
    FakeHttpReply undoActivity(const QString &id, const QJsonObject &body);
    FakeHttpReply workAction(const QString &id, const QString &action, const QJsonObject &body);
    FakeHttpReply obligationAction(const FakeHttpRequest &request, const QString &id, const QString &action,
                                   const QJsonObject &body);
    FakeHttpReply reviewPage(const FakeHttpRequest &request);
    FakeHttpReply archive(const QJsonObject &body);
    FakeHttpReply undoStatus(const QString &id);
    FakeHttpReply undoReview(const QString &id, const QJsonObject &body);
    /// Records the change of one configuration resource and how to take it back.
    InboxAuditEventRecord audit(const QString &resourceType, const QString &resourceId,
                                std::optional<QString> externalKey, const QJsonObject &before, const QJsonObject &after,
                                qint64 revision, std::function<void()> restore);

    void restoreRecord(const InboxPolicyRecord &before);
    void restoreRecord(const BotConfigurationRecord &before);
    void restoreRecord(const InboxViewRecord &before);
    void restoreRecord(const FocusRecord &before);

    QHash<QString, Remembered> m_remembered; ///< by endpoint and idempotency key
    QHash<QString, int> m_applications;
    QHash<QString, std::function<void()>> m_restores; ///< by audit id
    int m_serial = 0;
};

} // namespace halvic::test
