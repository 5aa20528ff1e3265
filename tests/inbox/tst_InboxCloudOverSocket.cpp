// Every operation of the inbox client against the fake inbox cloud on a real loopback socket:
// what the cloud does with the requests, replays under the same idempotency key, stale
// revisions, a connection dropped before the reply of a change, and a sign-out between requests.
#include "InboxClientTesting.h"

#include "FakeInboxCloud.h"
#include "cloud/context/HalvicCloudSessionBridge.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QScopeGuard>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::FakeInboxCloud;

namespace {

// This one value is both seeded as the payload hash of an approval request and passed by the tests
// to approveWorkEvent, so the approval names the payload that was proposed. It is 64 hexadecimal
// digits, a 16-digit run written four times.
const QString kHash = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;
const QString kInvalid = u"Halvic Inbox returned an invalid response."_s;

// The other identifiers are derived from id, so "ob-1" gets "ext-ob-1", "em-ob-1", "pm-ob-1" and
// "an-ob-1" and no two seeded obligations share one. The tests rely on the starting state: open at
// revision 1, so a first change has to name revision 1 and leaves the record at 2.
MailObligationRecord obligation(const QString &id)
{
    MailObligationRecord record;
    record.schemaVersion = 1;
    record.id = id;
    record.externalKey = u"ext-"_s + id;
    record.tenantId = u"tenant-1"_s;
    record.accountId = u"acct-1"_s;
    record.emailId = u"em-"_s + id;
    record.providerMessageId = u"pm-"_s + id;
    record.analysisId = u"an-"_s + id;
    record.kind = MailObligationKind::decision;
    record.title = u"Pick a venue"_s;
    record.revision = 1;
    record.status = MailObligationStatus::open;
    record.sourceState = MailObligationSourceState::current;
    record.createdAt = 1'700'000'000;
    record.updatedAt = 1'700'000'000;
    // The form decides which answers make sense: the tests answer with "paris" or "berlin", the
    // identifiers of these two options and not their labels. Renaming an option here means
    // changing those answers as well.
    ObligationResponseRequest form;
    form.schemaVersion = 1;
    form.kind = u"choice"_s;
    form.prompt = u"Where?"_s;
    form.options = QList<ObligationResponseRequest::Option>{{u"berlin"_s, u"Berlin"_s, std::nullopt},
                                                            {u"paris"_s, u"Paris"_s, std::nullopt}};
    record.responseRequest = form;
    return record;
}

// Two values are relied on later. The tests pass revision 2 when they archive a summary, and the
// two source messages become the two sources of the resulting review.
InboxDigestRecord summary(const QString &id)
{
    InboxDigestRecord record;
    record.id = id;
    record.externalKey = id;
    record.viewExternalKey = u"travel"_s;
    record.synthesis = u"Trips"_s;
    record.sourceMessageIds = {u"em-1"_s, u"em-2"_s};
    record.revision = 2;
    return record;
}

// The approvable flag moves three things together: the status, the first available action and the
// presence of an approval request. An event that needs approval therefore always has a request to
// approve, and a queued one has none.
InboxWorkEventRecord workEvent(const QString &id, bool approvable)
{
    InboxWorkEventRecord event;
    event.eventId = id;
    event.hasStableEventId = true;
    event.revision = 2;
    event.type = u"send_reply"_s;
    event.accountId = u"acct-1"_s;
    event.status = approvable ? InboxWorkState::needsApproval : InboxWorkState::queued;
    event.availableActions = InboxWorkAvailableActions{approvable, true};
    // The proposal is at revision 1 while the event itself is at 2. The tests pass 2 when
    // approving, so it is the event's revision that the call expects.
    if (approvable) {
        WorkApprovalRequest request;
        request.schemaVersion = 1;
        request.proposalRevision = 1;
        request.payloadHash = kHash;
        event.approvalRequest = request;
    }
    return event;
}

/// A fake cloud with a configuration, three obligations, three summaries and two work events.
void seed(FakeInboxCloud &cloud)
{
    cloud.seedConfiguration();
    // Three obligations and three summaries against two work events are chosen for the paging
    // test. With two entries to a page, the first two lists need a second page and the work events
    // do not.
    cloud.obligations = {obligation(u"ob-1"_s), obligation(u"ob-2"_s), obligation(u"ob-3"_s)};
    cloud.summaries = {summary(u"dg-1"_s), summary(u"dg-2"_s), summary(u"dg-3"_s)};
    cloud.workEvents = {workEvent(u"evt-1"_s, true), workEvent(u"evt-2"_s, false)};
}

// Matches the path exactly and ignores the method, so a GET and a PUT to the same path both count.
// Callers that have already sent setup requests must subtract the count taken before the step they
// measure.
qsizetype requestsTo(const test::FakeCloudServer &server, const QByteArray &path)
{
    return std::count_if(server.requests().cbegin(), server.requests().cend(),
                         [&](const test::FakeHttpRequest &request) { return request.path == path; });
}

} // namespace

// The tests drive the real client over HTTP and then look straight into the fake cloud's fields.
// That way a reply that merely looks right is not enough: the change must also have arrived, and
// arrived once.
class TstInboxCloudOverSocket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and before each row of a data-driven one. Every
    // row thus starts with a new server without recorded requests and a new cloud whose numbering
    // starts over, which is what lets the tests write identifiers such as "cp-1" literally.
    void init()
    {
        m_server = std::make_unique<test::FakeCloudServer>();
        m_cloud = std::make_unique<FakeInboxCloud>();
        seed(*m_cloud);
        m_cloud->install(*m_server);
    }

    // The server goes first because the cloud was installed on it. In the opposite order the
    // server would for a moment still be listening with its cloud already destroyed.
    void cleanup()
    {
        m_server.reset();
        m_cloud.reset();
    }

    // Follows one checkpoint through its life: none exists, one is created, it is the current one,
    // it is completed, and then none is current again. The steps build on each other and cannot be
    // reordered.
    void checkpointsAndOverviewPages()
    {
        const HalvicInboxCloudClient client = test::inboxClient(m_server->baseUrl());
        const QStringList accounts{u"acct-1"_s};
        // Having no open checkpoint is a normal answer, an empty optional, and not an error.
        QCOMPARE(test::awaitTask(client.fetchCurrentCheckpoint(accounts, std::nullopt)), std::nullopt);
        const InboxCheckpointRecord created =
            test::awaitTask(client.createCheckpoint(accounts, std::nullopt, u"k-cp"_s));
        QCOMPARE(created.state, InboxCheckpointState::open);
        QCOMPARE(created.accountIds, accounts);
        // The same key again creates nothing new.
        QCOMPARE(test::awaitTask(client.createCheckpoint(accounts, std::nullopt, u"k-cp"_s)), created);
        QCOMPARE(m_cloud->checkpoints.size(), 1);
        QCOMPARE(test::awaitTask(client.fetchCurrentCheckpoint(accounts, std::nullopt)), std::optional(created));

        // Fixes the checkpoint and the accounts so that the calls below differ only in the two
        // cursors. An empty cursor asks for the first page of its list.
        const auto page = [&](std::optional<QString> needs, std::optional<QString> summaries) {
            return test::awaitTask(client.fetchOverview(created.id, std::nullopt, accounts, needs, summaries,
                                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        };
        const InboxOverviewProjection first = page(std::nullopt, std::nullopt);
        QCOMPARE(first.checkpoint, std::optional(created));
        QCOMPARE(first.needsYou.size(), 2);
        QCOMPARE(first.needsYou.at(0).id, u"ob-1"_s);
        QCOMPARE(first.summaries.size(), 2);
        QCOMPARE(first.handledByZovo.size(), 2);
        // Each list has a cursor of its own. Of three obligations and three summaries two were
        // delivered, so both have a continuation; the two work events fitted on the page, so
        // theirs is absent.
        QVERIFY(first.continuation.needsYou);
        QVERIFY(first.continuation.summaries);
        QVERIFY(!first.continuation.handledByZovo);
        // Passing both cursors moves both lists on in one request. Two of three entries are
        // already delivered, so the second page holds just "ob-3" and "dg-3", and the obligations
        // have no further cursor.
        const InboxOverviewProjection second = page(first.continuation.needsYou, first.continuation.summaries);
        QCOMPARE(second.needsYou.size(), 1);
        QCOMPARE(second.needsYou.at(0).id, u"ob-3"_s);
        QCOMPARE(second.summaries.at(0).id, u"dg-3"_s);
        QVERIFY(!second.continuation.needsYou);

        const InboxCheckpointRecord completed = test::awaitTask(client.completeCheckpoint(created.id, u"k-done"_s));
        QCOMPARE(completed.id, created.id);
        QCOMPARE(completed.state, InboxCheckpointState::completed);
        // A new key makes this a second change and not a replay, so it is judged by the
        // checkpoint's state, which is no longer open. The cloud's reply body is part of the error
        // text, and the comparison includes it.
        QCOMPARE(test::outcomeOf([&] { test::awaitTask(client.completeCheckpoint(created.id, u"k-again"_s)); }),
                 u"Halvic Inbox request failed with HTTP 409: {\"code\":\"checkpoint_not_open\"}"_s);
        QCOMPARE(test::awaitTask(client.fetchCurrentCheckpoint(accounts, std::nullopt)), std::nullopt);
        // A completed checkpoint stops being the current one but can still be read by its
        // identifier. Only an identifier the cloud does not know ends in a 404, as the next check
        // shows.
        QCOMPARE(test::outcomeOf([&] { page(std::nullopt, std::nullopt); }), u"ok"_s);
        QCOMPARE(test::outcomeOf([&] {
                     test::awaitTask(client.fetchOverview(u"cp-unknown"_s, std::nullopt, {}, {}, {}, {}, {}, {}, {}));
                 }),
                 u"Halvic Inbox request failed with HTTP 404: {\"code\":\"checkpoint_not_found\"}"_s);
    }

    // Walks through the pairing states in the order the cloud demands: pairing is refused until
    // credentials are saved, saving makes the router ready, and asking for a code makes it
    // pending.
    void routerConnectionAndPairing()
    {
        const HalvicInboxCloudClient client = test::inboxClient(m_server->baseUrl());
        QCOMPARE(test::awaitTask(client.fetchRouterConnection()).configured, false);
        QCOMPARE(test::outcomeOf([&] { test::awaitTask(client.beginRouterPairing()); }),
                 u"Halvic Inbox request failed with HTTP 409: {\"code\":\"router_not_configured\"}"_s);
        const HalvicRouterConnectionRecord saved =
            test::awaitTask(client.saveRouterCredentials(u"https://hooks.example/routine"_s, u"sk-secret-9876"_s));
        QVERIFY(saved.configured);
        QCOMPARE(saved.pairingState, HalvicRouterPairingState::ready);
        QCOMPARE(saved.webhookHost, std::optional(u"hooks.example"_s));
        QCOMPARE(saved.senderKeyLastFour, std::optional(u"9876"_s));
        QCOMPARE(m_cloud->routerSenderKey, u"sk-secret-9876"_s);
        const HalvicRouterPairingCode code = test::awaitTask(client.beginRouterPairing());
        QCOMPARE(code.state, HalvicRouterPairingState::pending);
        QCOMPARE(code, m_cloud->pairingCodes.constLast());
        // The pending state is read with a separate request, which shows that the cloud stored it
        // and did not just mention it in the reply to the pairing request.
        QCOMPARE(test::awaitTask(client.fetchRouterConnection()).pairingState, HalvicRouterPairingState::pending);
        const HalvicRouterConnectionRecord disconnected = test::awaitTask(client.disconnectRouter());
        QVERIFY(!disconnected.configured);
        // Disconnecting must also remove the stored key. The reply alone could not show that, so
        // the cloud's own field is checked.
        QVERIFY(m_cloud->routerSenderKey.isEmpty());
    }

    // The audit trail checked at the end counts the changes made on the way, so a change added to
    // or removed from the first half also alters the expected total of seven.
    void configurationChangesAndActivity()
    {
        const HalvicInboxCloudClient client = test::inboxClient(m_server->baseUrl());
        QVERIFY(test::awaitTask(client.fetchConfigurationAvailability()).isEnabled());
        // This copy is deliberately kept while the policy changes. It serves the replay, which has
        // to repeat the first request with the same policy, and afterwards the update that must be
        // refused as stale.
        InboxConfigurationSnapshot config = test::awaitTask(client.fetchConfiguration());
        QCOMPARE(config, m_cloud->configuration);

        const InboxConfigurationMutationResult policy = test::awaitTask(client.updatePolicy(
            config.policy, u"Triage v2"_s, u"Digest v2"_s, QStringList{u"acct-1"_s}, u"k-policy"_s));
        QVERIFY(!policy.replayed);
        QCOMPARE(policy.audit.resourceType, u"policy"_s);
        QCOMPARE(m_cloud->configuration.policy.triagePrompt, u"Triage v2"_s);
        QCOMPARE(m_cloud->configuration.policy.accountIds, QStringList{u"acct-1"_s});
        // A replay answers the first outcome; a stale revision under a new key is refused.
        const InboxConfigurationMutationResult replay = test::awaitTask(client.updatePolicy(
            config.policy, u"Triage v2"_s, u"Digest v2"_s, QStringList{u"acct-1"_s}, u"k-policy"_s));
        QVERIFY(replay.replayed);
        QCOMPARE(replay.audit, policy.audit);
        // Two requests arrived under "k-policy" but the change was carried out once. A cloud that
        // applied it again and merely flagged the reply as replayed would fail here.
        QCOMPARE(m_cloud->applications(u"k-policy"_s), 1);
        // The policy in config still has the revision from before "k-policy" was applied. Under a
        // new key no stored outcome answers for it, so the outdated revision comes to light.
        QCOMPARE(test::outcomeOf([&] {
                     test::awaitTask(client.updatePolicy(config.policy, u"x"_s, u"y"_s, std::nullopt, u"k-stale"_s));
                 }),
                 u"Halvic Inbox request failed with HTTP 409: {\"code\":\"configuration_revision_conflict\"}"_s);

        // The view comes from the copy fetched before the policy change and is still accepted:
        // changing the policy does not make a view stale.
        test::awaitTask(client.updateView(config.views.at(0), u"Trips"_s, u"travel"_s, u"sum"_s,
                                          InboxLifecycleRecord{InboxLifecycleState::paused, std::nullopt},
                                          u"k-view"_s));
        test::awaitTask(client.createView(u"legacy-1"_s, u"Legacy"_s, u"m"_s, u"s"_s, 2000, {}, u"k-create"_s));
        // With these arguments the update takes the action off the focus, as the next check shows.
        // The result is kept because its audit identifier is needed later to find this change and
        // undo it.
        const InboxConfigurationMutationResult cleared =
            test::awaitTask(client.updateFocus(config.focuses.at(0), u"Offsite"_s, u"Plan"_s, u"offsite"_s,
                                               std::nullopt, true, std::nullopt, u"k-focus"_s));
        QCOMPARE(m_cloud->configuration.focuses.at(0).action, std::nullopt);
        // A new fetch is needed here. The focus and the first view have both changed since config
        // was read, and the pause and the return of management below must name their present
        // revisions.
        config = test::awaitTask(client.fetchConfiguration());
        test::awaitTask(
            client.setFocusLifecycle(config.focuses.at(0), InboxLifecycleState::paused, std::nullopt, u"k-pause"_s));
        test::awaitTask(client.updateBotConfiguration(
            config.bot, u"Route"_s, {InboxTargetBotRecord{u"travel-bot"_s, std::nullopt, {u"book"_s}}}, {u"wake"_s},
            u"k-bot"_s));
        test::awaitTask(client.returnManagementToZovo(u"view"_s, u"travel"_s, config.views.at(0).revision, u"k-rel"_s));

        config = test::awaitTask(client.fetchConfiguration());
        QCOMPARE(config.views.size(), 2);
        // Handing the view back changes who manages it and leaves its content alone: the pause set
        // under "k-view" is still there.
        QCOMPARE(config.views.at(0).managedBy, InboxManagedBy::zovo);
        QCOMPARE(config.views.at(0).lifecycle.state, InboxLifecycleState::paused);
        QCOMPARE(config.views.at(1).externalKey, u"legacy-1"_s);
        QCOMPARE(config.views.at(1).displayOrder, 2000);
        QCOMPARE(config.focuses.at(0).lifecycle.state, InboxLifecycleState::paused);
        QCOMPARE(config.focuses.at(0).name, u"Offsite"_s);
        QCOMPARE(config.bot.targetBots.at(0).label, u"travel-bot"_s);

        // Seven changes, newest first, two to a page.
        const InboxActivityPage first = test::awaitTask(client.fetchActivity(2, std::nullopt));
        QCOMPARE(first.items.size(), 2);
        QCOMPARE(first.items.at(0).resourceType, u"view"_s);
        QVERIFY(first.nextCursor);
        InboxActivityPage page = first;
        QList<InboxAuditEventRecord> all = first.items;
        // Each reply's cursor goes into the next request until a reply comes without one. An entry
        // lost or delivered twice at a page boundary would change the total checked below.
        while (page.nextCursor) {
            page = test::awaitTask(client.fetchActivity(2, page.nextCursor));
            all += page.items;
        }
        // Policy, view update, view creation, focus update, focus pause, bot and the return of
        // management make seven, in pages of 2 + 2 + 2 + 1. Neither the replay nor the refused
        // stale update leaves an entry.
        QCOMPARE(all.size(), 7);
        // The entry is found by its identifier and not by its place, so the search does not depend
        // on how many changes came after it.
        const auto focusChange = std::find_if(
            all.cbegin(), all.cend(), [&](const InboxAuditEventRecord &entry) { return entry.id == cleared.audit.id; });
        QVERIFY(focusChange != all.cend());
        const InboxConfigurationMutationResult undone =
            test::awaitTask(client.undoActivity(focusChange->id, focusChange->revision, u"k-undo"_s));
        QVERIFY(!undone.replayed);
        // The undo brings back the action that the seeded focus started with. It is accepted
        // although the focus was paused after the change being undone.
        QCOMPARE(m_cloud->configuration.focuses.at(0).action->instruction, u"Book rooms"_s);
        // An undo is recorded as a change of its own and so becomes the newest entry. The entry it
        // undoes is not removed to make up for it.
        QCOMPARE(test::awaitTask(client.fetchActivity(1, std::nullopt)).items.at(0).id, undone.audit.id);
        QVERIFY(test::awaitTask(client.undoActivity(focusChange->id, focusChange->revision, u"k-undo"_s)).replayed);

        // A switched-off configuration is reported as an ordinary answer, so the client can ask
        // about it without catching an error.
        m_cloud->enabled = false;
        QVERIFY(!test::awaitTask(client.fetchConfigurationAvailability()).isEnabled());
    }

    void workAndObligations()
    {
        const HalvicInboxCloudClient client = test::inboxClient(m_server->baseUrl());
        // An approval names the event's revision and the hash of the payload. Applying it raises
        // the revision from 2 to 3 and leaves a receipt with the user who approved.
        const InboxWorkMutationResult approved =
            test::awaitTask(client.approveWorkEvent(u"evt-1"_s, 2, kHash, u"k-approve"_s));
        QVERIFY(!approved.replayed);
        QCOMPARE(approved.event.revision, 3);
        QCOMPARE(approved.event.approvalReceipt->approvedBy, u"user-1"_s);
        const InboxWorkMutationResult replayed =
            test::awaitTask(client.approveWorkEvent(u"evt-1"_s, 2, kHash, u"k-approve"_s));
        QVERIFY(replayed.replayed);
        // The replay must return the whole event as it stood after the first approval. A second
        // application would show up as a higher revision here, or as a count of 2 in the next
        // check.
        QCOMPARE(replayed.event, approved.event);
        QCOMPARE(m_cloud->applications(u"k-approve"_s), 1);
        // Cancelling a queued event records the wish and does not claim that the work has stopped,
        // hence cancelRequested as the result.
        QCOMPARE(test::awaitTask(client.cancelWorkEvent(u"evt-2"_s, 2, u"k-cancel"_s)).event.status,
                 InboxWorkState::cancelRequested);
        // "evt-1" stands at revision 3 since its approval, so a change based on 2 is refused even
        // though its key is new.
        QCOMPARE(test::outcomeOf([&] { test::awaitTask(client.cancelWorkEvent(u"evt-1"_s, 2, u"k-stale"_s)); }),
                 u"Halvic Inbox request failed with HTTP 409: {\"code\":\"work_revision_conflict\"}"_s);

        // Comparing with the cloud's own record covers the whole journey through JSON and back,
        // including the nested response form.
        QCOMPARE(test::awaitTask(client.fetchObligation(u"ob-1"_s)), m_cloud->obligations.at(0));
        const MailObligationMutationResult resolved =
            test::awaitTask(client.resolveObligation(u"ob-1"_s, 1, u"k-resolve"_s));
        QCOMPARE(resolved.obligation.status, MailObligationStatus::resolved);
        QCOMPARE(resolved.obligation.revision, 2);
        // A change against the revision before: the cloud's current state comes with the refusal.
        const auto conflict = test::thrown<HalvicInboxCloudError>(
            [&] { test::awaitTask(client.reopenObligation(u"ob-1"_s, 1, u"k-reopen-stale"_s)); });
        QVERIFY(conflict);
        // This conflict has a kind of its own and carries the current record. A caller can take
        // the revision from it and try again without another fetch; here that is 2, which the
        // reopening below uses.
        QCOMPARE(conflict->kind(), HalvicInboxCloudError::Kind::obligationConflict);
        QCOMPARE(*conflict->current(), resolved.obligation);
        QCOMPARE(test::awaitTask(client.reopenObligation(u"ob-1"_s, 2, u"k-reopen"_s)).obligation.status,
                 MailObligationStatus::open);

        const MailObligationMutationResult answered = test::awaitTask(client.respondToObligation(
            u"ob-2"_s, u"tenant-1"_s, 1, u"k-respond"_s, ObligationResponse::choice(u"paris"_s)));
        QVERIFY(answered.eventId);
        QCOMPARE(answered.obligation.latestResponse->response, ObligationResponse::choice(u"paris"_s));
        // The tenant given to the call travels as a header. This has to be read before another
        // request is sent, because it looks at the last one the server received.
        QCOMPARE(m_server->requests().constLast().header("x-halvic-owner"), "tenant-1"_ba);
        // "ob-3" belongs to "tenant-1" and is still at revision 1, so the owner is the only thing
        // wrong with this request and the 403 can have no other cause.
        QCOMPARE(test::outcomeOf([&] {
                     test::awaitTask(client.respondToObligation(u"ob-3"_s, u"tenant-2"_s, 1, u"k-other"_s,
                                                                ObligationResponse::choice(u"paris"_s)));
                 }),
                 u"Halvic Inbox request failed with HTTP 403: {\"code\":\"owner_mismatch\"}"_s);
    }

    // Archives the three summaries one after another, pages through the reviews and undoes the
    // first. The first review is kept throughout as the value that later reads are compared with.
    void archiveAfterReviewAndUndo()
    {
        const HalvicInboxCloudClient client = test::inboxClient(m_server->baseUrl());
        QCOMPARE(test::awaitTask(client.fetchReviewArchives(std::nullopt, 20)).items.size(), 0);
        const ReviewArchiveMutationResult archived =
            test::awaitTask(client.archiveSummary(u"dg-1"_s, 2, u"native-review-1"_s));
        QVERIFY(!archived.replayed);
        QCOMPARE(archived.review.digestId, u"dg-1"_s);
        QCOMPARE(archived.review.sources.size(), 2);
        // The same key and summary again give the first outcome, and the cloud still holds one
        // review. Without that, a repeated request would archive the summary twice.
        QVERIFY(test::awaitTask(client.archiveSummary(u"dg-1"_s, 2, u"native-review-1"_s)).replayed);
        QCOMPARE(m_cloud->reviews.size(), 1);
        test::awaitTask(client.archiveSummary(u"dg-2"_s, 2, u"native-review-2"_s));
        test::awaitTask(client.archiveSummary(u"dg-3"_s, 2, u"native-review-3"_s));

        const ReviewArchivePage first = test::awaitTask(client.fetchReviewArchives(std::nullopt, 2));
        QCOMPARE(first.items.size(), 2);
        // Reviews come newest first. With two to a page the first holds "dg-3" and "dg-2", and the
        // second holds only "dg-1", the one archived first, with no cursor after it.
        QCOMPARE(first.items.at(0).digestId, u"dg-3"_s);
        const ReviewArchivePage last = test::awaitTask(client.fetchReviewArchives(first.cursor, 2));
        QCOMPARE(last.items.size(), 1);
        QCOMPARE(last.items.at(0), archived.review);
        QCOMPARE(last.cursor, std::nullopt);
        QCOMPARE(test::awaitTask(client.fetchReviewArchive(archived.review.id)), archived.review);

        const std::optional<ReviewUndoStatus> before =
            test::awaitTask(client.fetchReviewUndoStatus(archived.review.id));
        // Three things are checked in turn, since each may be missing: a status for the review, an
        // availability in it, and its answer. Before the undo the status says that one is possible
        // and contains none.
        QVERIFY(before && before->availability && before->availability->available);
        QCOMPARE(before->undo, std::nullopt);
        const ReviewUndoMutationResult undone =
            test::awaitTask(client.undoReviewArchive(archived.review.id, 1, u"native-review-undo-1"_s));
        QCOMPARE(undone.undo.id, archived.review.id);
        QCOMPARE(test::awaitTask(client.fetchReviewUndo(archived.review.id)), std::optional(undone.undo));
        // The first undo moved the review past revision 1, so a second one that names 1 again is a
        // conflict. The new key matters: under the old one this would have been a replay.
        QCOMPARE(test::outcomeOf([&] {
                     test::awaitTask(client.undoReviewArchive(archived.review.id, 1, u"native-review-undo-2"_s));
                 }),
                 u"Halvic Inbox request failed with HTTP 409: {\"code\":\"review_revision_conflict\"}"_s);
        // Asking about an unknown review gives an empty optional, unlike the overview of an
        // unknown checkpoint, which fails with a 404.
        QCOMPARE(test::awaitTask(client.fetchReviewUndoStatus(u"rv-unknown"_s)), std::nullopt);
    }

    // The connection drops after the cloud carried the change out and before its reply: the
    // caller learns of a failure, and the change reached the cloud once.
    void droppedBeforeTheReplyIsNeverResent_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("path");
        // The path alone does not identify a request: the router is read, saved and disconnected
        // at the same address. The fault therefore names the method too.
        QTest::addColumn<QByteArray>("method");
        const QByteArray inbox = "/api/inbox/"_ba;
        QTest::newRow("create checkpoint") << u"create checkpoint"_s << inbox + "checkpoints"
                                           << "POST"_ba;
        // The identifier in the path is the first one that a new cloud hands out, and the setup
        // step creates exactly that record. The same goes for "audit-1" and "rv-1" in the rows
        // below.
        QTest::newRow("complete checkpoint") << u"complete checkpoint"_s << inbox + "checkpoints/cp-1/complete"
                                             << "POST"_ba;
        QTest::newRow("save router") << u"save router"_s << "/api/zovo/router"_ba
                                     << "PUT"_ba;
        QTest::newRow("disconnect router") << u"disconnect router"_s << "/api/zovo/router"_ba
                                           << "DELETE"_ba;
        QTest::newRow("pairing") << u"pairing"_s << "/api/zovo/router/pairing"_ba
                                 << "POST"_ba;
        QTest::newRow("policy") << u"policy"_s << inbox + "configuration"
                                << "PATCH"_ba;
        QTest::newRow("undo activity") << u"undo activity"_s << inbox + "activity/audit-1/undo"
                                       << "POST"_ba;
        QTest::newRow("approve") << u"approve"_s << inbox + "work/evt-1/approve"
                                 << "POST"_ba;
        QTest::newRow("cancel") << u"cancel"_s << inbox + "work/evt-2/cancel"
                                << "POST"_ba;
        QTest::newRow("resolve") << u"resolve"_s << inbox + "obligations/ob-1/resolve"
                                 << "POST"_ba;
        QTest::newRow("respond") << u"respond"_s << inbox + "obligations/ob-1/respond"
                                 << "POST"_ba;
        QTest::newRow("archive") << u"archive"_s << inbox + "reviews"
                                 << "POST"_ba;
        QTest::newRow("undo review") << u"undo review"_s << inbox + "reviews/rv-1/undo"
                                     << "POST"_ba;
    }

    void droppedBeforeTheReplyIsNeverResent()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, method);
        FakeInboxCloud &cloud = *m_cloud;
        const HalvicInboxCloudClient client = test::inboxClient(m_server->baseUrl());
        // What the change needs to exist first.
        if (call == u"complete checkpoint")
            test::awaitTask(client.createCheckpoint({}, std::nullopt, u"k-setup"_s));
        // Pairing is refused with a 409 while no credentials are saved, and that refusal would
        // hide the dropped connection this row is about.
        if (call == u"disconnect router" || call == u"pairing")
            test::awaitTask(client.saveRouterCredentials(u"https://hooks.example/r"_s, u"sk-1234"_s));
        // This update exists only to leave the audit entry "audit-1", which the row then undoes.
        if (call == u"undo activity")
            test::awaitTask(
                client.updatePolicy(cloud.configuration.policy, u"t"_s, u"d"_s, std::nullopt, u"k-setup"_s));
        if (call == u"undo review")
            test::awaitTask(client.archiveSummary(u"dg-1"_s, 2, u"k-setup"_s));
        // Taken after the setup, because that may already have used the path. For "disconnect
        // router" the saved credentials count as 1, the disconnect makes it 2, and the difference
        // is the 1 expected below.
        const qsizetype before = requestsTo(*m_server, path);
        // Added only after the setup has finished, so that no setup request can use the fault up.
        // It strikes after the change has been applied, which is the case where sending again
        // would do harm.
        cloud.faults.append({path, FakeInboxCloud::Fault::Kind::dropAfterApplying, method});

        // Different from "k-setup", so the number of applications under this key counts the
        // dropped change alone.
        const QString key = u"k-once"_s;
        const QString outcome = test::outcomeOf([&] {
            if (call == u"create checkpoint")
                test::awaitTask(client.createCheckpoint({u"acct-1"_s}, std::nullopt, key));
            else if (call == u"complete checkpoint")
                test::awaitTask(client.completeCheckpoint(u"cp-1"_s, key));
            else if (call == u"save router")
                test::awaitTask(client.saveRouterCredentials(u"https://hooks.example/r"_s, u"sk-1234"_s));
            else if (call == u"disconnect router")
                test::awaitTask(client.disconnectRouter());
            else if (call == u"pairing")
                test::awaitTask(client.beginRouterPairing());
            else if (call == u"policy")
                test::awaitTask(client.updatePolicy(cloud.configuration.policy, u"t"_s, u"d"_s, std::nullopt, key));
            else if (call == u"undo activity")
                test::awaitTask(client.undoActivity(u"audit-1"_s, std::nullopt, key));
            else if (call == u"approve")
                test::awaitTask(client.approveWorkEvent(u"evt-1"_s, 2, kHash, key));
            else if (call == u"cancel")
                test::awaitTask(client.cancelWorkEvent(u"evt-2"_s, 2, key));
            else if (call == u"resolve")
                test::awaitTask(client.resolveObligation(u"ob-1"_s, 1, key));
            else if (call == u"respond")
                test::awaitTask(client.respondToObligation(u"ob-1"_s, u"tenant-1"_s, 1, key,
                                                           ObligationResponse::choice(u"berlin"_s)));
            else if (call == u"archive")
                test::awaitTask(client.archiveSummary(u"dg-1"_s, 2, key));
            else if (call == u"undo review")
                test::awaitTask(client.undoReviewArchive(u"rv-1"_s, 1, key));
            else
                QFAIL("unknown call");
        });
        // No reply means no HTTP status, so the failure has to be the transport one and not a
        // message quoting the cloud.
        QCOMPARE(outcome, u"transport failure"_s);
        // An empty list shows that the fault was used, so the failure came from the dropped
        // connection and from nothing else.
        QVERIFY(cloud.faults.isEmpty());
        // A resend would have come before the failure reached us, on a new connection; the next
        // request of this client arriving is the sign that nothing else is on its way.
        const bool routerPath = path.startsWith("/api/zovo/");
        // The follow-up must go to another path than the one being counted. For a router row,
        // fetching the router connection could add a request to the same path and spoil the
        // difference.
        if (routerPath)
            test::awaitTask(client.fetchConfiguration());
        else
            test::awaitTask(client.fetchRouterConnection());
        QCOMPARE(m_server->requests().constLast().path,
                 routerPath ? "/api/inbox/configuration"_ba : "/api/zovo/router"_ba);
        QCOMPARE(requestsTo(*m_server, path) - before, 1);
        // The router calls take no idempotency key, so their applications cannot be counted by
        // key. The resulting state stands in: configured after saving and pairing, not configured
        // after disconnecting.
        if (call == u"save router" || call == u"disconnect router" || call == u"pairing")
            QCOMPARE(cloud.router.configured, call != u"disconnect router");
        else
            QCOMPARE(cloud.applications(key), 1);
    }

    // The default token source asks the session bridge at every request: after a sign-out the next
    // request is refused before it reaches the socket.
    void signOutBetweenTwoRequests()
    {
        // Shared between the test and the lambda installed below, so that resetting the value here
        // changes what the next token request gets.
        auto session = std::make_shared<std::optional<QString>>(u"session-token"_s);
        HalvicCloudSessionBridge::shared().install(
            [session]() -> QCoro::Task<std::optional<QString>> { co_return *session; });
        // The bridge is shared by the whole process. A failed comparison returns from the test at
        // once, and without this guard the token source would stay installed for the tests that
        // follow.
        const auto uninstall = qScopeGuard([] { HalvicCloudSessionBridge::shared().uninstall(); });
        m_cloud->acceptedToken = "session-token";
        // Built directly, without a token source argument, so that the client falls back to the
        // session bridge, which is the behaviour under test.
        const HalvicInboxCloudClient client(HalvicCloudConfiguration(m_server->baseUrl(), std::nullopt, 50),
                                            &HalvicInboxCloudClient::urlSessionFetch);
        QVERIFY(!test::awaitTask(client.fetchRouterConnection()).configured);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().constFirst().header("Authorization"), "Bearer session-token"_ba);

        // Two ways of being signed out are tried: here the source is still installed but has no
        // token, and further down no source is installed at all. Both must end in the same
        // message.
        session->reset();
        QCOMPARE(test::outcomeOf([&] { test::awaitTask(client.fetchRouterConnection()); }),
                 u"Halvic Inbox is not configured."_s);
        HalvicCloudSessionBridge::shared().uninstall();
        QCOMPARE(test::outcomeOf([&] { test::awaitTask(client.resolveObligation(u"ob-1"_s, 1, u"k"_s)); }),
                 u"Halvic Inbox is not configured."_s);
        // Still the one request from before the sign-out: neither refused call got as far as the
        // server.
        QCOMPARE(m_server->requests().size(), 1);

        // Signing in again needs no new client.
        HalvicCloudSessionBridge::shared().install(
            []() -> QCoro::Task<std::optional<QString>> { co_return u"session-token"_s; });
        QCOMPARE(test::outcomeOf([&] { test::awaitTask(client.fetchRouterConnection()); }), u"ok"_s);
        QCOMPARE(m_server->requests().size(), 2);
    }

    // The sender key leaves only in the body of its request: no log line and no error carries it.
    void senderKeyStaysOutOfLogsAndErrors()
    {
        // A message handler is a plain function pointer, so the lambda cannot capture a local
        // list. The list is static for that reason and is emptied before use.
        static QStringList lines;
        lines.clear();
        // Debug output is switched on for every category, so that lines normally filtered out are
        // searched for the key as well.
        QLoggingCategory::setFilterRules(u"*.debug=true"_s);
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) { lines.append(message); });
        const HalvicInboxCloudClient client = test::inboxClient(m_server->baseUrl());
        const QString key = u"sk-very-secret-5150"_s;
        test::awaitTask(client.saveRouterCredentials(u"https://hooks.example/r"_s, key));
        // The first save succeeds and this fault makes the second fail, so the captured lines
        // cover both the normal path and the error path.
        m_cloud->faults.append({"/api/zovo/router"_ba, FakeInboxCloud::Fault::Kind::status, "PUT"_ba, 422,
                                R"({"code":"invalid_credentials"})"_ba});
        const QString failure =
            test::outcomeOf([&] { test::awaitTask(client.saveRouterCredentials(u"https://hooks.example/r"_s, key)); });
        // The handler and the filter rules are restored before the first comparison. A failing
        // comparison leaves the function early and would otherwise leave the capture in place for
        // later tests.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(failure, u"Halvic Inbox request failed with HTTP 422: {\"code\":\"invalid_credentials\"}"_s);
        // Shows that the capture works: the refused request did leave a line. Without this check,
        // the absence of the key below would also hold if nothing had been logged.
        QVERIFY(lines.join(u'\n').contains(u"422"_s));
        QVERIFY(!lines.join(u'\n').contains(u"very-secret"_s));
        QCOMPARE(m_server->requests().size(), 2);
        // The key must really have been sent, or its absence from the logs would prove nothing.
        QVERIFY(m_server->requests().at(0).body.contains(key.toUtf8()));
    }

private:
    // Members are destroyed in reverse order of declaration, which would take the cloud before the
    // server. cleanup() therefore resets both itself, in the order that is needed.
    std::unique_ptr<test::FakeCloudServer> m_server;
    std::unique_ptr<FakeInboxCloud> m_cloud;
};

QTEST_GUILESS_MAIN(TstInboxCloudOverSocket)
#include "tst_InboxCloudOverSocket.moc"
