/*
 * Builds consistent records by deriving their ids from one short id, and puts them in a cloud
 * object that a local HTTP server answers from. The constructor then stacks the real client, store
 * and cache and hands client and cache to the model, so a test drives the same path as the
 * application. A test usually changes `cloud`, triggers a load and then checks either the model or
 * the server's request log. The members lean on each other through raw pointers and a captured
 * `this`, so their declaration order matters.
 */
#pragma once

// The Overview model over the fake inbox cloud on a loopback socket, with an owner's store for
// its saved copies, and the records the tests seed the cloud with.

#include "../inbox/InboxClientTesting.h"

#include "AwaitTask.h"
#include "FakeInboxCloud.h"
#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/model/EmailFeedGroupRule.h"
#include "core/overview/EmailZoomableInboxViewModel.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailOverviewCache.h"
#include "core/store/EmailProjectionStore.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

namespace halvic::test {

inline const QString overviewOwner = QStringLiteral("user-1:personal");
inline const QString nextOwner = QStringLiteral("user-2:personal");

/// An open request of "acct-1" with a choice form.
inline MailObligationRecord overviewObligation(const QString &id, qint64 revision = 1)
{
    MailObligationRecord record;
    record.schemaVersion = 1;
    record.id = id;
    // The related ids are all derived from `id`, so records with different ids never share a
    // message: "ob-1" gives "ext-ob-1", "em-ob-1", "pm-ob-1" and "an-ob-1".
    record.externalKey = QStringLiteral("ext-") + id;
    record.tenantId = QStringLiteral("tenant-1");
    record.accountId = QStringLiteral("acct-1");
    record.emailId = QStringLiteral("em-") + id;
    record.providerMessageId = QStringLiteral("pm-") + id;
    record.analysisId = QStringLiteral("an-") + id;
    record.kind = MailObligationKind::decision;
    record.title = QStringLiteral("Pick a venue");
    record.revision = revision;
    record.status = MailObligationStatus::open;
    record.sourceState = MailObligationSourceState::current;
    record.createdAt = 1'700'000'000;
    record.updatedAt = 1'700'000'000;
    ObligationResponseRequest form;
    form.schemaVersion = 1;
    form.kind = QStringLiteral("choice");
    form.prompt = QStringLiteral("Where?");
    form.options = QList<ObligationResponseRequest::Option>{{QStringLiteral("berlin"), QStringLiteral("Berlin"), {}},
                                                            {QStringLiteral("paris"), QStringLiteral("Paris"), {}}};
    record.responseRequest = form;
    return record;
}

/// A summary of the "travel" view over `messageIds`, archivable as it stands.
inline InboxDigestRecord
overviewSummary(const QString &id, const QStringList &messageIds = {QStringLiteral("em-1"), QStringLiteral("em-2")})
{
    InboxDigestRecord record;
    record.id = id;
    record.externalKey = id;
    record.viewExternalKey = QStringLiteral("travel");
    record.tenantId = QStringLiteral("tenant-1");
    record.synthesis = QStringLiteral("Trips");
    record.messageIds = messageIds;
    record.sourceMessageIds = messageIds;
    record.configurationRevision = 1;
    record.policyRevision = 1;
    record.viewRevision = 1;
    // Each message gets an entry of its own, so the map covers exactly the ids in `messageIds`:
    // "em-1" maps to analysis "an-em-1" with revisions "s1" and "p1". An empty list leaves the map
    // empty.
    for (const QString &message : messageIds)
        record.sourceAnalysisRevisions.insert(
            message,
            InboxDigestSourceRevision{QStringLiteral("an-") + message, QStringLiteral("s1"), QStringLiteral("p1")});
    // The screen test's completed reviews name "dg-1" at digest revision 2, so change the two
    // together.
    record.revision = 2;
    return record;
}

/// A work event of "acct-1": with `approvable`, one whose approval request describes it exactly
/// and whose proposal is open until `validUntil` (milliseconds since 1970).
inline InboxWorkEventRecord overviewWorkEvent(const QString &id, bool approvable, qint64 validUntil = 4'000'000'000'000)
{
    InboxWorkEventRecord event;
    event.eventId = id;
    event.hasStableEventId = true;
    event.revision = 2;
    event.type = QStringLiteral("send_reply");
    event.tenantId = QStringLiteral("tenant-1");
    event.accountId = QStringLiteral("acct-1");
    event.inputHash = QStringLiteral("in-") + id;
    event.status = approvable ? InboxWorkState::needsApproval : InboxWorkState::queued;
    event.availableActions = InboxWorkAvailableActions{approvable, true};
    // A queued event stops here, with neither proposal nor approval request set.
    if (!approvable)
        return event;
    WorkActionProposal proposal;
    proposal.schemaVersion = 1;
    proposal.kind = QStringLiteral("communication");
    proposal.title = QStringLiteral("Send the quote");
    proposal.summary = QStringLiteral("Reply with the quote");
    proposal.service = QStringLiteral("mail");
    proposal.operation = QStringLiteral("send");
    proposal.validUntil = validUntil;
    event.proposal = proposal;
    // The effect repeats the event's own identity, input hash and proposal. A test that edits the
    // proposal afterwards has to copy it in here again and take a new hash, or the request no
    // longer describes the event.
    WorkApprovalEffect effect;
    effect.accountId = event.accountId;
    effect.eventId = event.eventId;
    effect.inputHash = event.inputHash;
    effect.proposal = proposal;
    effect.tenantId = *event.tenantId;
    effect.type = event.type;
    WorkApprovalRequest request;
    request.schemaVersion = 1;
    request.proposalRevision = 1;
    request.effect = effect;
    // Computed from the effect, so it has to come after the last effect field is filled in.
    request.payloadHash = effect.canonicalPayloadHash();
    request.requestedAt = 1'700'000'000'000;
    event.approvalRequest = request;
    return event;
}

/// A user rule as the legacy saved filters hold them.
inline EmailFeedGroupRule legacyRule(const QString &id, const QString &name, const QString &matching,
                                     const QString &synthesis,
                                     EmailFeedGroupRuleSource source = EmailFeedGroupRuleSource::user)
{
    EmailFeedGroupRule rule;
    rule.id = id;
    rule.name = name;
    // `matching` and `synthesis` go into the two description fields. The first four parameters are
    // all strings, so swapped arguments would still compile.
    rule.matchDescription = matching;
    rule.treatmentDescription = synthesis;
    rule.source = source;
    return rule;
}

/// The model of one window over the fake cloud, with `overviewOwner`'s store open.
struct OverviewFixture
{
    // Without `withClient` or `withCache` the model receives a null pointer in that place, which
    // lets a test run it with no cloud or with no saved copies.
    explicit OverviewFixture(bool withClient = true, bool withCache = true)
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
    {
        cloud.seedConfiguration();
        // Three requests are one more than the fake cloud returns in a page, so the third stays
        // behind Load more.
        cloud.obligations = {overviewObligation(QStringLiteral("ob-1")), overviewObligation(QStringLiteral("ob-2")),
                             overviewObligation(QStringLiteral("ob-3"))};
        cloud.summaries = {overviewSummary(QStringLiteral("dg-1")), overviewSummary(QStringLiteral("dg-2")),
                           overviewSummary(QStringLiteral("dg-3"))};
        cloud.workEvents = {overviewWorkEvent(QStringLiteral("evt-1"), true),
                            overviewWorkEvent(QStringLiteral("evt-2"), false)};
        cloud.install(server);
        // The store keeps a raw pointer to `defaults` and writes below the temporary folder, while
        // its keys live in an in-memory keychain, so separate fixtures share no saved state.
        store = std::make_shared<EmailProjectionStore>(
            &defaults, EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
            QUrl::fromLocalFile(dir.filePath(QStringLiteral("tenants"))), overviewOwner,
            std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>()), std::nullopt);
        if (withCache)
            cache = std::make_shared<EmailOverviewCache>(store);
        if (withClient)
            client = std::make_shared<const HalvicInboxCloudClient>(inboxClient(server.baseUrl()));
        model = std::make_unique<EmailZoomableInboxViewModel>(client, cache);
        // The lambda reads the `clock` member at each call, so a test can move time by assigning
        // to it after construction.
        model->setClock([this] { return clock; });
    }

    /// Loads the Overview of "acct-1" and waits for the whole load.
    void load(const QStringList &selected = {QStringLiteral("acct-1")},
              const QStringList &connected = {QStringLiteral("acct-1"), QStringLiteral("acct-2")})
    {
        awaitTask(model->refreshOverview(selected, connected, CancellationToken()));
    }

    /// How many requests reached `path` (and `method`, when given).
    qsizetype requestsTo(const QByteArray &path, const QByteArray &method = {}) const
    {
        // The path must match exactly: "/api/inbox/reviews" does not count a request for
        // "/api/inbox/reviews/rv-pending". An empty `method` counts every method. The count covers
        // what the server's log holds, so clearing the log restarts it.
        return std::count_if(server.requests().cbegin(), server.requests().cend(), [&](const FakeHttpRequest &r) {
            return r.path == path && (method.isEmpty() || r.method == method);
        });
    }

    /// The paths of every request, in order.
    QList<QByteArray> paths() const
    {
        QList<QByteArray> list;
        // Each entry starts with the method, as in "GET /api/inbox/overview".
        for (const FakeHttpRequest &request : server.requests())
            list.append(request.method + ' ' + request.path);
        return list;
    }

    // Declared before `defaults`, whose initializer asks it for a file path.
    QTemporaryDir dir;
    UserDefaults defaults;
    FakeInboxCloud cloud; ///< outlives the server that calls it
    FakeCloudServer server;
    std::shared_ptr<EmailProjectionStore> store;
    std::shared_ptr<EmailOverviewCache> cache;
    std::shared_ptr<const HalvicInboxCloudClient> client;
    // Lies between the approval request's 1'700'000'000'000 and the default `validUntil` of
    // 4'000'000'000'000, so the seeded proposal is still open. A `validUntil` below this value
    // gives an expired one.
    Date clock = Date::fromEpochMilliseconds(1'765'000'000'000);
    // Declared last and so destroyed first, while the clock, client and cache it uses still exist.
    std::unique_ptr<EmailZoomableInboxViewModel> model;
};

} // namespace halvic::test
