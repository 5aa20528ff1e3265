// The user's actions on the shown Overview over the fake inbox cloud: checkpoints, paging one section
// at a time, answering, resolving and reopening requests (memoised keys and answers, conflicts), and
// approving or stopping the assistant's work (reply checks, key reuse, a stale card).
#include "OverviewFixture.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QScopeGuard>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::FakeInboxCloud;
using test::OverviewFixture;

namespace {

using Fault = FakeInboxCloud::Fault;

// Gives an empty string when the body is missing or has no key, as with a GET.
QString keyOf(const test::FakeHttpRequest &request)
{
    return QJsonDocument::fromJson(request.body).object().value(u"idempotencyKey"_s).toString();
}

/// The idempotency keys sent to `path`, in order.
QStringList keysSentTo(const OverviewFixture &fixture, const QByteArray &path)
{
    QStringList keys;
    for (const test::FakeHttpRequest &request : fixture.server.requests()) {
        if (request.path == path)
            keys.append(keyOf(request));
    }
    return keys;
}

// Keeps the order of the list, so a comparison checks places as well as membership.
QStringList idsOf(const QList<MailObligationRecord> &records)
{
    QStringList ids;
    for (const MailObligationRecord &record : records)
        ids.append(record.id);
    return ids;
}

// Looks the request up afresh, because each confirmed action gives it a new revision and a copy
// taken earlier would be out of date. An unknown id stops the whole test program, since a function
// that returns a value can't use QVERIFY.
MailObligationRecord shownRequest(const OverviewFixture &fixture, const QString &id)
{
    for (const MailObligationRecord &record : fixture.model->overview().needsYou) {
        if (record.id == id)
            return record;
    }
    qFatal("request not shown");
}

// Both parameters are references held across the suspension, so await the task in the same
// expression that creates it. A temporary request then lives until the action has finished.
QCoro::Task<void> resolve(OverviewFixture &fixture, const MailObligationRecord &request)
{
    co_await fixture.model->performObligationAction(request, MailObligationStatus::resolved, std::nullopt,
                                                    CancellationToken());
}

/// A fixture whose pages hold every request, with the Overview of "acct-1" loaded.
std::unique_ptr<OverviewFixture> loaded(qint64 pageSize = 10)
{
    auto fixture = std::make_unique<OverviewFixture>();
    // Set before the load, which already reads the first page. The tests that need a second page
    // build the fixture themselves and keep its pages of two.
    fixture->cloud.defaultPageSize = pageSize;
    fixture->load();
    return fixture;
}

} // namespace

// Each test or data row starts from a fixture of its own. Most load the Overview, send one action
// through the model and then compare three things: what the server received, what the model shows,
// and which keys, errors and in-flight marks are left.
class TstEmailZoomableInboxActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Checkpoints and paging.
    void startingTheNextCheckpoint_data();
    void startingTheNextCheckpoint();
    void completingTheCheckpointChangesOnlyItsRecord();
    void aSecondCheckpointOperationWhileOneRunsSendsNothing();
    void aSavedCopyShownTakesNoAction_data();
    void aSavedCopyShownTakesNoAction();
    void pagingAppendsEachNewRecordOnce_data();
    void pagingAppendsEachNewRecordOnce();
    void oneSectionPagesAtATime();
    // Requests.
    void resolvingAndReopeningKeepThePlace();
    void aRetrySendsTheSameKeyUntilConfirmed();
    void answers_data();
    void answers();
    void aConflictShowsTheCloudsRecord();
    void anUnconfirmedReplyCountsAsAConflict();
    void aReloadKeepsASettledStateUntilTheCloudCatchesUp();
    // Work.
    void approvingAndStopping_data();
    void approvingAndStopping();
    void aRetriedApprovalIsAppliedOnce();
    void aCardThatNoLongerShowsTheWorkIsRefused();
    void anExpiredProposalSaysSo();
    void aReplyForOtherWorkIsRefused();
};

// --- Checkpoints and paging. ---

void TstEmailZoomableInboxActions::startingTheNextCheckpoint_data()
{
    // An open checkpoint has to be completed before the next one is created, which makes three
    // requests. One that is completed already saves the first of them.
    QTest::addColumn<bool>("completeFirst");
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::newRow("open checkpoint") << false
                                     << QList<QByteArray>{"POST /api/inbox/checkpoints/cp-1/complete",
                                                          "POST /api/inbox/checkpoints", "GET /api/inbox/overview"};
    QTest::newRow("completed checkpoint")
        << true << QList<QByteArray>{"POST /api/inbox/checkpoints", "GET /api/inbox/overview"};
}

// Leaves a resolved request behind before starting the next checkpoint, so the test can show that
// the state tied to the old one is cleared.
void TstEmailZoomableInboxActions::startingTheNextCheckpoint()
{
    QFETCH(bool, completeFirst);
    QFETCH(QList<QByteArray>, requests);
    auto fixture = loaded();
    EmailZoomableInboxViewModel &model = *fixture->model;
    if (completeFirst)
        test::awaitTask(model.completeCurrentCheckpoint(CancellationToken()));
    // Fills obligationProgress and lastResolvedObligation. If they were empty here, the checks for
    // emptiness at the end would prove nothing.
    test::awaitTask(resolve(*fixture, model.overview().needsYou.constFirst()));
    QVERIFY(!model.obligationProgress().isEmpty());
    const quint64 scope = model.scopeGeneration();
    // paths() is compared as a whole, so the requests of the load and the preparation have to go
    // first.
    fixture->server.clearRequests();

    test::awaitTask(model.startNextCheckpoint(CancellationToken()));
    QCOMPARE(fixture->paths(), requests);
    // With an open checkpoint these are the keys of completing and of creating, which must differ.
    // With a completed one the second request is the GET, whose key is empty, so there the
    // comparison holds trivially.
    const QStringList keys = {keyOf(fixture->server.requests().at(0)), keyOf(fixture->server.requests().at(1))};
    QCOMPARE(keys.at(0).size(), 36);
    QVERIFY(keys.at(0) != keys.at(1));
    QVERIFY(model.overview().checkpoint);
    QCOMPARE(model.overview().checkpoint->id, fixture->cloud.checkpoints.constLast().id);
    // The fixture's cp-1 and the new one: creating it didn't replace the old record.
    QCOMPARE(fixture->cloud.checkpoints.size(), 2);
    QCOMPARE(model.statusMessage(), std::optional(u"Showing mail through this new checkpoint."_s));
    QCOMPARE(model.errorMessage(), std::nullopt);
    // One step exactly, although up to three requests were made: the scope changes once per new
    // checkpoint.
    QCOMPARE(model.scopeGeneration(), scope + 1);
    QVERIFY(model.obligationProgress().isEmpty());
    QCOMPARE(model.lastResolvedObligation(), std::nullopt);
    QVERIFY(!model.isMutating());
}

// Compares the whole projection with a copy in which only the checkpoint was exchanged, so an
// unwanted change to a list or cursor fails the test too.
void TstEmailZoomableInboxActions::completingTheCheckpointChangesOnlyItsRecord()
{
    auto fixture = loaded();
    EmailZoomableInboxViewModel &model = *fixture->model;
    const InboxOverviewProjection before = model.overview();
    test::awaitTask(model.completeCurrentCheckpoint(CancellationToken()));
    InboxOverviewProjection expected = before;
    // Taken from the cloud after the call, so the model has to show the cloud's record and not one
    // it made up itself.
    expected.checkpoint = fixture->cloud.checkpoints.constFirst();
    QCOMPARE(expected.checkpoint->state, InboxCheckpointState::completed);
    QCOMPARE(model.overview(), expected);
    QCOMPARE(model.statusMessage(),
             std::optional(u"Checkpoint complete. New arrivals will wait until you start the next one."_s));
    // A completed checkpoint is sent again; the cloud's refusal is shown.
    test::awaitTask(model.completeCurrentCheckpoint(CancellationToken()));
    QCOMPARE(fixture->requestsTo("/api/inbox/checkpoints/cp-1/complete"), 2);
    QVERIFY(model.errorMessage()->startsWith(u"Halvic Inbox request failed with HTTP 409"_s));
    // The refusal sets the error text and leaves the Overview as it was.
    QCOMPARE(model.overview(), expected);
}

// Keeps the first operation waiting at the server while others are tried, then lets it finish and
// checks that the model is free again.
void TstEmailZoomableInboxActions::aSecondCheckpointOperationWhileOneRunsSendsNothing()
{
    auto fixture = loaded();
    EmailZoomableInboxViewModel &model = *fixture->model;
    fixture->server.clearRequests();
    fixture->server.setHolding(true);
    // A failing check returns early. The guard then still releases the held reply, so the first
    // task isn't left waiting.
    auto releaser = qScopeGuard([&] { fixture->server.releaseHeld(); });
    QCoro::Task<void> first = model.startNextCheckpoint(CancellationToken());
    // The request crosses a real connection and needs the event loop to arrive, hence the waiting
    // form of the check.
    QTRY_COMPARE(fixture->server.requests().size(), 1);
    QVERIFY(model.isMutating());
    // Completing and starting share one guard: while either runs, both return at once. awaitTask
    // would otherwise wait here for a reply that is being held.
    test::awaitTask(model.completeCurrentCheckpoint(CancellationToken()));
    test::awaitTask(model.startNextCheckpoint(CancellationToken()));
    // A page may still load meanwhile.
    QCoro::Task<void> page = model.loadMoreOverview(InboxOverviewSection::summaries, CancellationToken());
    Q_UNUSED(page);
    // Gives a request that was sent by mistake time to arrive, so that the count after it means
    // something.
    fixture->server.roundTrip();
    QCOMPARE(fixture->server.requests().size(), 1);
    fixture->server.releaseHeld();
    test::awaitTask(std::move(first));
    QVERIFY(!model.isMutating());
}

void TstEmailZoomableInboxActions::aSavedCopyShownTakesNoAction_data()
{
    // Each row holds a function and not a finished call, because the model it acts on exists only
    // once the test has built it.
    QTest::addColumn<std::function<QCoro::Task<void>(EmailZoomableInboxViewModel &)>>("action");
    using Action = std::function<QCoro::Task<void>(EmailZoomableInboxViewModel &)>;
    QTest::newRow("start checkpoint") << Action(
        [](EmailZoomableInboxViewModel &m) { return m.startNextCheckpoint(CancellationToken()); });
    QTest::newRow("complete checkpoint") << Action(
        [](EmailZoomableInboxViewModel &m) { return m.completeCurrentCheckpoint(CancellationToken()); });
    QTest::newRow("load more") << Action([](EmailZoomableInboxViewModel &m) {
        return m.loadMoreOverview(InboxOverviewSection::needsYou, CancellationToken());
    });
    QTest::newRow("resolve request") << Action([](EmailZoomableInboxViewModel &m) {
        // The request is picked when the action runs, so it comes from the saved copy. The copy
        // must therefore hold at least one request, as it must hold a work card and a summary for
        // the two rows below.
        return m.performObligationAction(m.overview().needsYou.constFirst(), MailObligationStatus::resolved,
                                         std::nullopt, CancellationToken());
    });
    QTest::newRow("approve work") << Action([](EmailZoomableInboxViewModel &m) {
        return m.performWorkAction(InboxWorkUserAction::approve, m.overview().handledByZovo.constFirst(),
                                   CancellationToken());
    });
    QTest::newRow("archive summary") << Action([](EmailZoomableInboxViewModel &m) {
        return m.reviews()->archive(m.overview().summaries.constFirst(), CancellationToken());
    });
}

void TstEmailZoomableInboxActions::aSavedCopyShownTakesNoAction()
{
    using Action = std::function<QCoro::Task<void>(EmailZoomableInboxViewModel &)>;
    QFETCH(Action, action);
    OverviewFixture fixture;
    // This load reaches the cloud and leaves the saved copy that the second model will fall back
    // on.
    fixture.load();
    // The next window finds the cloud out of reach and keeps the saved copy.
    fixture.model = std::make_unique<EmailZoomableInboxViewModel>(fixture.client, fixture.cache);
    fixture.cloud.faults.append({"/api/inbox/overview", Fault::Kind::status, "GET", 503});
    // The second model has the same cache and a failing cloud, so what it shows is the saved copy.
    fixture.load();
    QVERIFY(fixture.model->isShowingCachedOverview());
    const InboxOverviewProjection shown = fixture.model->overview();
    // The failed load may have left an error text, so it is kept for comparison instead of
    // expecting none.
    const std::optional<QString> error = fixture.model->errorMessage();
    fixture.server.clearRequests();

    test::awaitTask(action(*fixture.model));
    fixture.server.roundTrip();
    QVERIFY(fixture.server.requests().isEmpty());
    QCOMPARE(fixture.model->overview(), shown);
    QCOMPARE(fixture.model->errorMessage(), error);
    // The actions are refused silently: no card or request gets an error of its own.
    QVERIFY(fixture.model->workActionErrors().isEmpty());
    QVERIFY(fixture.model->obligationActionErrors().isEmpty());
}

void TstEmailZoomableInboxActions::pagingAppendsEachNewRecordOnce_data()
{
    // The first column is the cloud's list, the second what is shown after one further page. A
    // repeated id is dropped, whether it stands on the page before or twice on the same page.
    QTest::addColumn<QStringList>("cloudIds");
    QTest::addColumn<QStringList>("shownAfterPaging");
    // Pages of two: the second page holds the cloud's third and fourth entries.
    QTest::newRow("new records") << QStringList{u"ob-1"_s, u"ob-2"_s, u"ob-3"_s, u"ob-4"_s, u"ob-5"_s}
                                 << QStringList{u"ob-1"_s, u"ob-2"_s, u"ob-3"_s, u"ob-4"_s};
    QTest::newRow("one already shown") << QStringList{u"ob-1"_s, u"ob-2"_s, u"ob-1"_s, u"ob-3"_s}
                                       << QStringList{u"ob-1"_s, u"ob-2"_s, u"ob-3"_s};
    QTest::newRow("repeated within the page")
        << QStringList{u"ob-1"_s, u"ob-2"_s, u"ob-3"_s, u"ob-3"_s} << QStringList{u"ob-1"_s, u"ob-2"_s, u"ob-3"_s};
}

// Loads one further page of requests and checks the merged list, the cursors and the saved copy.
// Where the list ends there, it also checks that another call does nothing.
void TstEmailZoomableInboxActions::pagingAppendsEachNewRecordOnce()
{
    QFETCH(QStringList, cloudIds);
    QFETCH(QStringList, shownAfterPaging);
    OverviewFixture fixture;
    fixture.cloud.obligations.clear();
    for (const QString &id : cloudIds)
        fixture.cloud.obligations.append(test::overviewObligation(id));
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    const InboxOverviewContinuation before = model.overview().continuation;
    // A copy of a shown record in the next page does not replace what is shown.
    fixture.cloud.obligations[2].title = u"Changed"_s;

    test::awaitTask(model.loadMoreOverview(InboxOverviewSection::needsYou, CancellationToken()));
    QCOMPARE(idsOf(model.overview().needsYou), shownAfterPaging);
    // This matters in the row where the third entry is ob-1 again: the copy titled "Changed"
    // arrives and the title shown first stays. In the other rows the first entry was never
    // touched.
    QCOMPARE(model.overview().needsYou.constFirst().title, u"Pick a venue"_s);
    // Paging one section leaves the cursor of another where it was.
    QCOMPARE(model.overview().continuation.summaries, before.summaries);
    // Five entries leave one after the second page, so the cursor is needsYou:4. Four entries end
    // there and leave none.
    QCOMPARE(model.overview().continuation.needsYou,
             cloudIds.size() > 4 ? std::optional(u"needsYou:4"_s) : std::nullopt);
    QCOMPARE(model.loadingContinuation(), std::nullopt);

    // The saved copy follows the page.
    const EmailOverviewCacheScope scope({u"acct-1"_s}, {u"acct-1"_s, u"acct-2"_s});
    // Read without waiting, so the page has to be in the saved copy by the time the call has
    // finished.
    QCOMPARE(fixture.cache->load(scope, *fixture.store->currentSession()).snapshot->overview, model.overview());
    if (cloudIds.size() <= 4) {
        // The section is exhausted: a further call sends nothing.
        fixture.server.clearRequests();
        test::awaitTask(model.loadMoreOverview(InboxOverviewSection::needsYou, CancellationToken()));
        QVERIFY(fixture.server.requests().isEmpty());
    }
}

// Holds the reply for one section and tries both another section and the same one again. Neither
// sends anything until the first page is in.
void TstEmailZoomableInboxActions::oneSectionPagesAtATime()
{
    OverviewFixture fixture;
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    fixture.server.clearRequests();
    fixture.server.setHolding(true);
    // Releases the reply also when a check below fails and returns early.
    auto releaser = qScopeGuard([&] { fixture.server.releaseHeld(); });
    QCoro::Task<void> needs = model.loadMoreOverview(InboxOverviewSection::needsYou, CancellationToken());
    QTRY_COMPARE(fixture.server.requests().size(), 1);
    QCOMPARE(model.loadingContinuation(), std::optional(InboxOverviewSection::needsYou));
    // These calls are dropped, not queued: after the release, summaries has to be asked for again.
    test::awaitTask(model.loadMoreOverview(InboxOverviewSection::summaries, CancellationToken()));
    test::awaitTask(model.loadMoreOverview(InboxOverviewSection::needsYou, CancellationToken()));
    QCOMPARE(fixture.server.requests().size(), 1);
    // %3A is the encoded colon, so the cursor sent is needsYou:2, the end of the first page of
    // two.
    QVERIFY(fixture.server.requests().constFirst().query.contains("needsCursor=needsYou%3A2"));
    QVERIFY(!fixture.server.requests().constFirst().query.contains("summariesCursor"));
    // Holding ends here as well, so the later call for summaries gets its answer directly.
    fixture.server.releaseHeld();
    test::awaitTask(std::move(needs));
    QCOMPARE(model.loadingContinuation(), std::nullopt);
    test::awaitTask(model.loadMoreOverview(InboxOverviewSection::summaries, CancellationToken()));
    QCOMPARE(model.overview().summaries.size(), 3);
}

// --- Requests. ---

void TstEmailZoomableInboxActions::resolvingAndReopeningKeepThePlace()
{
    // Pages of ten put all three requests on screen, so the one resolved can stand at the end of
    // the list.
    auto fixture = loaded();
    EmailZoomableInboxViewModel &model = *fixture->model;
    // Index 2, which is the position the model has to remember for a reopening.
    const MailObligationRecord third = model.overview().needsYou.at(2);
    test::awaitTask(resolve(*fixture, third));
    QCOMPARE(idsOf(model.overview().needsYou), (QStringList{u"ob-1"_s, u"ob-2"_s}));
    QCOMPARE(model.lastResolvedPosition(), 2);
    QVERIFY(model.lastResolvedObligation());
    QCOMPARE(model.lastResolvedObligation()->status, MailObligationStatus::resolved);
    QVERIFY(model.obligationActionsInFlight().isEmpty());
    QVERIFY(model.obligationActionErrors().isEmpty());

    // Reopened at once: back at its index.
    test::awaitTask(model.performObligationAction(*model.lastResolvedObligation(), MailObligationStatus::open,
                                                  std::nullopt, CancellationToken()));
    QCOMPARE(idsOf(model.overview().needsYou), (QStringList{u"ob-1"_s, u"ob-2"_s, u"ob-3"_s}));
    // A reopened request is no longer the last one resolved, so there is nothing left to reopen.
    QCOMPARE(model.lastResolvedObligation(), std::nullopt);

    // Reopened after the list got shorter: at its end.
    test::awaitTask(resolve(*fixture, shownRequest(*fixture, u"ob-3"_s)));
    // Takes ob-2 out of the cloud. With ob-3 resolved, the reload shows ob-1 alone.
    fixture->cloud.obligations.removeAt(1);
    fixture->load();
    QCOMPARE(idsOf(model.overview().needsYou), QStringList{u"ob-1"_s});
    // The remembered position is still 2 but the list has one entry, so the request goes in at the
    // end, index 1.
    test::awaitTask(model.performObligationAction(*model.lastResolvedObligation(), MailObligationStatus::open,
                                                  std::nullopt, CancellationToken()));
    QCOMPARE(idsOf(model.overview().needsYou), (QStringList{u"ob-1"_s, u"ob-3"_s}));
}

void TstEmailZoomableInboxActions::aRetrySendsTheSameKeyUntilConfirmed()
{
    // Loses the reply of a resolve that the cloud did carry out, retries it, and then resolves
    // once more after a reopening. The key belongs to one revision of the request and lasts until
    // the cloud confirms.
    auto fixture = loaded();
    EmailZoomableInboxViewModel &model = *fixture->model;
    const MailObligationRecord first = model.overview().needsYou.constFirst();
    const QByteArray resolvePath = "/api/inbox/obligations/ob-1/resolve";
    fixture->cloud.faults.append({resolvePath, Fault::Kind::dropAfterApplying, "POST"});
    test::awaitTask(resolve(*fixture, first));
    QVERIFY(model.obligationActionErrors().contains(u"ob-1"_s));
    // Without a confirmation the request stays in the list, unchanged and still at its old
    // revision, which is why the retry finds the same key.
    QCOMPARE(model.overview().needsYou.constFirst(), first);

    // The retry of the same revision repeats the key; the cloud answers it as a replay.
    test::awaitTask(resolve(*fixture, first));
    const QStringList keys = keysSentTo(*fixture, resolvePath);
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys.at(0), keys.at(1));
    QVERIFY(keys.at(0).startsWith(u"native-request-"_s));
    // The cloud applied the change at the first POST and recognised the second by its key.
    QCOMPARE(fixture->cloud.applications(keys.at(0)), 1);
    QVERIFY(!model.obligationActionErrors().contains(u"ob-1"_s));
    // The confirmation ends the key's use. If it were kept, a later action could be taken for a
    // repeat of this one.
    QVERIFY(model.obligationActionKeys().isEmpty());

    // After a confirmed resolve and a reopen, resolving again is a new revision and a new key.
    test::awaitTask(model.performObligationAction(*model.lastResolvedObligation(), MailObligationStatus::open,
                                                  std::nullopt, CancellationToken()));
    // The request is looked up again because resolving and reopening both moved its revision on.
    // With the copy from the start the cloud would see an outdated revision.
    test::awaitTask(resolve(*fixture, shownRequest(*fixture, u"ob-1"_s)));
    const QStringList later = keysSentTo(*fixture, resolvePath);
    QCOMPARE(later.size(), 3);
    QVERIFY(later.at(2) != keys.at(0));
}

void TstEmailZoomableInboxActions::answers_data()
{
    // An answer goes out only when the form offers the choice and the mail behind the request is
    // current. Each of the last three rows fails one of these.
    QTest::addColumn<MailObligationSourceState>("sourceState");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("answerSent");
    QTest::newRow("accepted answer") << MailObligationSourceState::current << u"paris"_s << true;
    QTest::newRow("choice the form lacks") << MailObligationSourceState::current << u"rome"_s << false;
    QTest::newRow("stale source") << MailObligationSourceState::stale << u"paris"_s << false;
    QTest::newRow("unavailable source") << MailObligationSourceState::unavailable << u"paris"_s << false;
}

// Submits one answer per row. Where it is sent, the request leaves the list and the answer is
// recorded; where the source is the obstacle, resolving without an answer must still work.
void TstEmailZoomableInboxActions::answers()
{
    QFETCH(MailObligationSourceState, sourceState);
    QFETCH(QString, choice);
    QFETCH(bool, answerSent);
    OverviewFixture fixture;
    // Changed before the load, so the model's own copy carries the state and can refuse without
    // asking the cloud.
    fixture.cloud.obligations[0].sourceState = sourceState;
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    const MailObligationRecord request = model.overview().needsYou.constFirst();
    test::awaitTask(model.submitObligationResponse(request, ObligationResponse::choice(choice), CancellationToken()));
    const QByteArray respondPath = "/api/inbox/obligations/ob-1/respond";
    QCOMPARE(fixture.requestsTo(respondPath), answerSent ? 1 : 0);
    if (answerSent) {
        // The answer names the tenant it belongs to in a header. It is the last request here,
        // because no reload follows an accepted answer.
        QCOMPARE(fixture.server.requests().constLast().header("x-halvic-owner"), std::optional("tenant-1"_ba));
        QVERIFY(!idsOf(model.overview().needsYou).contains(u"ob-1"_s));
        QCOMPARE(model.lastResolvedObligation()->latestResponse->response, ObligationResponse::choice(choice));
        // A confirmed answer is no longer held for a retry.
        QVERIFY(model.obligationResponseInputs().isEmpty());
    } else if (sourceState != MailObligationSourceState::current) {
        // "Mark done" is still sent for a request whose mail changed.
        test::awaitTask(resolve(fixture, request));
        // The row with the unknown choice doesn't come here, as its source is current.
        QCOMPARE(fixture.requestsTo("/api/inbox/obligations/ob-1/resolve"), 1);
    }
}

void TstEmailZoomableInboxActions::aConflictShowsTheCloudsRecord()
{
    OverviewFixture fixture;
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    // This copy keeps the old revision through the whole test, as a card would that was opened
    // before the change.
    const MailObligationRecord shown = model.overview().needsYou.constFirst();
    // A first answer fails in transit, so the answer is memoised under its key.
    const QByteArray respondPath = "/api/inbox/obligations/ob-1/respond";
    fixture.cloud.faults.append({respondPath, Fault::Kind::status, "POST", 500});
    // The failure leaves open whether the cloud took the answer, so from now on this revision
    // accepts no other answer than paris.
    test::awaitTask(model.submitObligationResponse(shown, ObligationResponse::choice(u"paris"_s), CancellationToken()));
    // Another answer for the same revision is refused without a request.
    test::awaitTask(
        model.submitObligationResponse(shown, ObligationResponse::choice(u"berlin"_s), CancellationToken()));
    QCOMPARE(model.obligationActionErrors().value(u"ob-1"_s),
             u"Retry the original answer or refresh to check its status."_s);
    // Still the single request of the first attempt, so berlin was refused by the model and not by
    // the cloud.
    QCOMPARE(fixture.requestsTo(respondPath), 1);

    // Changed on another device: the cloud's record is shown, the key forgotten, the answer kept.
    fixture.cloud.obligations[0].revision = 5;
    fixture.cloud.obligations[0].title = u"Pick a venue for Friday"_s;
    // The same answer as before, so the model lets it through. It still expects the old revision
    // while the cloud is at 5, and that makes it a conflict.
    test::awaitTask(model.submitObligationResponse(shown, ObligationResponse::choice(u"paris"_s), CancellationToken()));
    QCOMPARE(fixture.requestsTo(respondPath), 2);
    QCOMPARE(model.obligationActionErrors().value(u"ob-1"_s),
             u"This request changed on another device. Review its updated state and try again."_s);
    // The whole record is compared, so the new title and revision have both arrived and the
    // request keeps its place at the top.
    QCOMPARE(model.overview().needsYou.constFirst(), fixture.cloud.obligations.constFirst());
    // The key belonged to the old revision. An answer to revision 5 is a new operation and needs a
    // new one.
    QVERIFY(model.obligationActionKeys().isEmpty());
    QCOMPARE(model.obligationResponseInputs().size(), 1);
    QVERIFY(model.obligationActionsInFlight().isEmpty());
}

void TstEmailZoomableInboxActions::anUnconfirmedReplyCountsAsAConflict()
{
    // Queues a reply of the right shape that says resolved without having moved the revision. The
    // model reports a conflict and still takes over the state the reply describes.
    OverviewFixture fixture;
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    const MailObligationRecord shown = model.overview().needsYou.constFirst();
    // The cloud answers with the request still at the expected revision: not a proof of the change.
    MailObligationRecord unchanged = shown;
    // Only the status changes. A change that really took place would have raised the revision as
    // well.
    unchanged.status = MailObligationStatus::resolved;
    // A queued reply is used instead of the fake cloud's own, so the cloud's record isn't changed
    // by this call.
    fixture.server.enqueue(test::FakeHttpReply::json(
        200, QJsonDocument(MailObligationMutationResult{unchanged, false, std::nullopt}.toJson()).toJson()));
    test::awaitTask(resolve(fixture, shown));
    QCOMPARE(model.obligationActionErrors().value(u"ob-1"_s),
             u"This request changed on another device. Review its updated state and try again."_s);
    // The error doesn't bring the request back: the record in the reply is resolved, so it leaves
    // the list.
    QVERIFY(!idsOf(model.overview().needsYou).contains(u"ob-1"_s));
    QCOMPARE(model.obligationProgress().value(u"ob-1"_s).record, unchanged);
}

void TstEmailZoomableInboxActions::aReloadKeepsASettledStateUntilTheCloudCatchesUp()
{
    // Reloads twice after a resolve, first with a cloud that lags behind and then with one that
    // has moved on. The revisions decide whether the settled state or the listed record is shown.
    OverviewFixture fixture;
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    test::awaitTask(resolve(fixture, model.overview().needsYou.constFirst()));
    // Copied because its revision is needed after the reloads.
    const MailObligationRecord resolved = *model.lastResolvedObligation();

    // The cloud still lists the request open at its old revision.
    MailObligationRecord lagging = test::overviewObligation(u"ob-1"_s);
    fixture.cloud.obligations[0] = lagging;
    fixture.load();
    // The listed record is older than the settled one, so the request doesn't come back to the
    // list.
    QVERIFY(!idsOf(model.overview().needsYou).contains(u"ob-1"_s));
    QVERIFY(model.obligationProgress().contains(u"ob-1"_s));

    // Once it lists the request at the settled revision or later, its own record is shown.
    lagging.revision = resolved.revision + 1;
    // Sets the cloud's newer record apart, so the comparison below can't be met by a copy the
    // model already had.
    lagging.title = u"Reopened elsewhere"_s;
    fixture.cloud.obligations[0] = lagging;
    fixture.load();
    QCOMPARE(model.overview().needsYou.constFirst(), lagging);
    // The cloud has caught up, so the settled state has done its work and is dropped.
    QVERIFY(!model.obligationProgress().contains(u"ob-1"_s));
}

// --- Work. ---

void TstEmailZoomableInboxActions::approvingAndStopping_data()
{
    // Each row names a card that permits its action, the text shown afterwards and the path the
    // action is posted to.
    QTest::addColumn<InboxWorkUserAction>("action");
    QTest::addColumn<QString>("eventId");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("approve") << InboxWorkUserAction::approve << u"evt-1"_s
                             << u"Approved. Zovo can continue this work."_s
                             << QByteArray("/api/inbox/work/evt-1/approve");
    QTest::newRow("stop") << InboxWorkUserAction::cancel << u"evt-2"_s
                          << u"Stop requested. Zovo will report when the work has stopped."_s
                          << QByteArray("/api/inbox/work/evt-2/cancel");
}

// Presses twice, checks what was sent, and then follows the cloud's reply into the card, the
// status line and the saved copy.
void TstEmailZoomableInboxActions::approvingAndStopping()
{
    QFETCH(InboxWorkUserAction, action);
    QFETCH(QString, eventId);
    QFETCH(QString, status);
    QFETCH(QByteArray, path);
    OverviewFixture fixture;
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    const auto card = std::find_if(model.overview().handledByZovo.cbegin(), model.overview().handledByZovo.cend(),
                                   [&](const InboxWorkEventRecord &event) { return event.eventId == eventId; });
    // A copy, because the list behind the iterator changes when the reply comes in. Its old
    // revision is needed for the checks below.
    const InboxWorkEventRecord event = *card;
    // A second press while the first is under way sends nothing.
    QCoro::Task<void> first = model.performWorkAction(action, event, CancellationToken());
    // Set before the first suspension, so the second press already finds it.
    QCOMPARE(model.workActionsInFlight().value(eventId), action);
    test::awaitTask(model.performWorkAction(action, event, CancellationToken()));
    test::awaitTask(std::move(first));

    QCOMPARE(fixture.requestsTo(path), 1);
    // No reload follows a work action, so the last request is the action itself.
    const QJsonObject body = QJsonDocument::fromJson(fixture.server.requests().constLast().body).object();
    // The prefix carries the raw name of the action, so the keys of an approval and of a stop
    // can't be confused.
    QVERIFY(body.value(u"idempotencyKey"_s).toString().startsWith(u"native-work-"_s + toRaw(action) + u'-'));
    QCOMPARE(body.value(u"expectedRevision"_s).toInteger(), event.revision);
    // An approval also sends the hash of the proposed effect, which ties it to exactly what the
    // card showed. Stopping needs no such proof.
    if (action == InboxWorkUserAction::approve)
        QCOMPARE(body.value(u"expectedApprovalHash"_s).toString(),
                 event.approvalRequest->effect.canonicalPayloadHash());
    QCOMPARE(model.statusMessage(), std::optional(status));
    const auto shown = std::find_if(model.overview().handledByZovo.cbegin(), model.overview().handledByZovo.cend(),
                                    [&](const InboxWorkEventRecord &e) { return e.eventId == eventId; });
    // The card now shows the record from the reply, one revision on.
    QCOMPARE(shown->revision, event.revision + 1);
    QVERIFY(model.workActionsInFlight().isEmpty());
    QVERIFY(model.workActionIdempotencyKeys().isEmpty());
    QVERIFY(model.workActionErrors().isEmpty());
    const EmailOverviewCacheScope scope({u"acct-1"_s}, {u"acct-1"_s, u"acct-2"_s});
    // Read without waiting, so the new card must be saved by the time the action has finished.
    QCOMPARE(fixture.cache->load(scope, *fixture.store->currentSession()).snapshot->overview, model.overview());
}

void TstEmailZoomableInboxActions::aRetriedApprovalIsAppliedOnce()
{
    // The cloud approves but its reply is lost. The retry repeats the key, is answered as a
    // replay, and brings the card up to date after all.
    OverviewFixture fixture;
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    const InboxWorkEventRecord event = model.overview().handledByZovo.constFirst();
    const QByteArray path = "/api/inbox/work/evt-1/approve";
    fixture.cloud.faults.append({path, Fault::Kind::dropAfterApplying, "POST"});
    test::awaitTask(model.performWorkAction(InboxWorkUserAction::approve, event, CancellationToken()));
    QVERIFY(model.workActionErrors().contains(u"evt-1"_s));
    // The outcome is unknown, so the key is kept for the same action on the same work.
    QCOMPARE(model.workActionIdempotencyKeys().size(), 1);

    test::awaitTask(model.performWorkAction(InboxWorkUserAction::approve, event, CancellationToken()));
    const QStringList keys = keysSentTo(fixture, path);
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys.at(0), keys.at(1));
    QCOMPARE(fixture.cloud.applications(keys.at(0)), 1);
    // A replay gets a text of its own, so the user learns that the first press had counted.
    QCOMPARE(model.statusMessage(), std::optional(u"That work action was already applied."_s));
    // The card began at revision 2, so two POSTs moved it on by a single step.
    QCOMPARE(model.overview().handledByZovo.constFirst().revision, 3);
    QVERIFY(model.workActionErrors().isEmpty());
}

void TstEmailZoomableInboxActions::aCardThatNoLongerShowsTheWorkIsRefused()
{
    // Approves from an outdated card. The model compares the card with the work it holds and
    // refuses before it makes a key or a request.
    OverviewFixture fixture;
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    // Same id and revision, but the card shows an earlier approval request.
    InboxWorkEventRecord card = model.overview().handledByZovo.constFirst();
    // card is a copy, so the model's own work keeps the current request. One unit of time is
    // enough to tell the two apart, where id and revision are not.
    card.approvalRequest->requestedAt += 1;
    fixture.server.clearRequests();
    test::awaitTask(model.performWorkAction(InboxWorkUserAction::approve, card, CancellationToken()));
    QCOMPARE(model.workActionErrors().value(u"evt-1"_s),
             u"This work changed. Review its current proposal before acting."_s);
    // Nothing was sent, so there is nothing to retry under a key.
    QVERIFY(model.workActionIdempotencyKeys().isEmpty());
    fixture.server.roundTrip();
    QVERIFY(fixture.server.requests().isEmpty());
}

void TstEmailZoomableInboxActions::anExpiredProposalSaysSo()
{
    // The approval window is checked again at the press, because a card that could be approved
    // when it was shown may have run out since.
    OverviewFixture fixture;
    // The last argument is the end of the window. It lies ahead of the fixture's clock at first
    // and behind it once the clock has moved on by 120 seconds.
    fixture.cloud.workEvents[0] = test::overviewWorkEvent(u"evt-1"_s, true, 1'765'000'060'000);
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    // Confirms that the proposal was open at first, so the refusal below comes from the clock
    // alone.
    QVERIFY(model.overview().handledByZovo.constFirst().allowsUserApproval(fixture.clock));
    // The card stayed open past the proposal's window.
    fixture.clock = fixture.clock.addingSeconds(120);
    fixture.server.clearRequests();
    test::awaitTask(model.performWorkAction(InboxWorkUserAction::approve, model.overview().handledByZovo.constFirst(),
                                            CancellationToken()));
    QCOMPARE(model.workActionErrors().value(u"evt-1"_s),
             u"This proposal expired. Refresh to review the current action."_s);
    // A refusal leaves no in-flight mark, which would otherwise block further actions on this
    // card.
    QVERIFY(model.workActionsInFlight().isEmpty());
    fixture.server.roundTrip();
    QVERIFY(fixture.server.requests().isEmpty());
}

void TstEmailZoomableInboxActions::aReplyForOtherWorkIsRefused()
{
    // Answers an approval of evt-1 with an event that agrees in id, revision step and payload hash
    // but belongs to another account.
    OverviewFixture fixture;
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    const InboxWorkEventRecord event = model.overview().handledByZovo.constFirst();
    InboxWorkEventRecord other = event;
    // The one mismatch. With acct-1 here, the reply would pass for a proper approval.
    other.accountId = u"acct-9"_s;
    other.revision = 3;
    // The receipt repeats the hash of the real request, so the reply can't be refused for a
    // missing or foreign receipt.
    other.approvalReceipt = WorkApprovalReceipt{1, 1, event.approvalRequest->payloadHash, 1, u"user-1"_s};
    fixture.server.enqueue(test::FakeHttpReply::json(
        200, QJsonDocument(QJsonObject{{u"event"_s, other.toJson()}, {u"replayed"_s, false}}).toJson()));
    test::awaitTask(model.performWorkAction(InboxWorkUserAction::approve, event, CancellationToken()));
    QCOMPARE(model.workActionErrors().value(u"evt-1"_s), u"Halvic Inbox returned an invalid response."_s);
    // Nothing of the refused event gets into the Overview, not even its higher revision.
    QCOMPARE(model.overview().handledByZovo.constFirst(), event);
    // The approval may have taken effect in spite of the reply, so the key is kept and a retry
    // can't apply it twice.
    QCOMPARE(model.workActionIdempotencyKeys().size(), 1);
    QCOMPARE(model.statusMessage(), std::nullopt);
}

QTEST_MAIN(TstEmailZoomableInboxActions)
#include "tst_EmailZoomableInboxActions.moc"
