// Replies that arrive late: each operation's reply held at the fake cloud while a reload, a
// sign-out, an owner change or the caller's cancellation comes between, then let through. A reply
// that belongs to what ended changes nothing; one that does not (a request action across a reload,
// a router change across a reload) is applied; every in-flight mark is released either way.
#include "OverviewFixture.h"

#include <QtCore/QScopeGuard>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::OverviewFixture;

namespace {

using Start = std::function<QCoro::Task<void>(OverviewFixture &, CancellationToken)>;
using Applied = std::function<bool(const OverviewFixture &)>;

// One row's subject: `start` sends the request, `applied` tells from the model alone whether its
// reply took effect. The same predicate judges an interrupted and an uninterrupted run, so it has
// to be false on a freshly loaded fixture and true once the reply has landed.
struct Operation
{
    Start start;
    Applied applied;
};

// The interrupting reload connects both accounts, while the load operation connects acct-1 alone;
// the connected list therefore tells which refresh the model took.
const QStringList kSelected{u"acct-1"_s};
const QStringList kConnected{u"acct-1"_s, u"acct-2"_s};

// Adapts a task with a result to the `Task<void>` that the table stores. The task is taken by
// value so that it lives in this coroutine's frame until it finishes.
QCoro::Task<void> discard(QCoro::Task<bool> task)
{
    co_await std::move(task);
}

// Builds the table afresh on each call. The lambdas capture nothing and get their fixture as an
// argument, so one entry can run on the control and on the interrupted fixture. Keys must match
// the operation names in the data slot: an unknown key yields empty functions, and calling one
// throws.
QMap<QString, Operation> operations()
{
    QMap<QString, Operation> table;
    table.insert(u"load"_s,
                 {[](OverviewFixture &f, CancellationToken token) {
                      return f.model->refreshOverview(kSelected, {u"acct-1"_s}, token);
                  },
                  [](const OverviewFixture &f) {
                      return f.model->connectedAccountIds() == QStringList{u"acct-1"_s}
                      && f.model->overview().checkpoint.has_value();
                  }});
    table.insert(
        u"capability"_s,
        {[](OverviewFixture &f, CancellationToken token) {
             // Changed at the fake before asking, so that the reply differs from what the fixture
             // loaded and its arrival can be seen.
             f.cloud.enabled = false;
             return f.model->refreshCapability(token);
         },
         [](const OverviewFixture &f) { return f.model->capability() == EmailInboxCapabilityState::disabled; }});
    table.insert(u"approve"_s,
                 {[](OverviewFixture &f, CancellationToken token) {
                      // `constFirst` needs a non-empty list, so the fixture must be loaded before
                      // `start` runs. The record is picked here, ahead of the interruption that
                      // may clear or replace the overview.
                      return f.model->performWorkAction(InboxWorkUserAction::approve,
                                                        f.model->overview().handledByZovo.constFirst(), token);
                  },
                  [](const OverviewFixture &f) {
                      return f.model->statusMessage() == u"Approved. Zovo can continue this work."_s;
                  }});
    table.insert(u"resolve"_s,
                 {[](OverviewFixture &f, CancellationToken token) {
                      return f.model->performObligationAction(f.model->overview().needsYou.constFirst(),
                                                              MailObligationStatus::resolved, std::nullopt, token);
                  },
                  [](const OverviewFixture &f) { return f.model->lastResolvedObligation().has_value(); }});
    table.insert(u"page"_s,
                 {[](OverviewFixture &f, CancellationToken token) {
                      // The second page brings the section to three entries; a dropped page leaves
                      // it short of that.
                      return f.model->loadMoreOverview(InboxOverviewSection::needsYou, token);
                  },
                  [](const OverviewFixture &f) { return f.model->overview().needsYou.size() == 3; }});
    table.insert(u"checkpoint"_s,
                 {[](OverviewFixture &f, CancellationToken token) { return f.model->startNextCheckpoint(token); },
                  [](const OverviewFixture &f) {
                      return f.model->statusMessage() == u"Showing mail through this new checkpoint."_s;
                  }});
    table.insert(u"router"_s,
                 {[](OverviewFixture &f, CancellationToken token) {
                      return discard(f.model->connectRouter(u"https://hooks.example.com/r"_s, u"key-1234"_s, token));
                  },
                  [](const OverviewFixture &f) {
                      return f.model->routerConnection() && f.model->routerConnection()->configured;
                  }});
    table.insert(u"pairing"_s,
                 {[](OverviewFixture &f, CancellationToken token) {
                      // Set directly at the fake rather than through `connectRouter`, which keeps
                      // a router change out of the requests this row holds.
                      f.cloud.router.configured = true;
                      return f.model->createRouterPairingCode(token);
                  },
                  [](const OverviewFixture &f) { return f.model->pairingCode().has_value(); }});
    table.insert(u"import"_s,
                 {[](OverviewFixture &f, CancellationToken token) {
                      return f.model->migrateLegacySavedFilters({test::legacyRule(u"abc"_s, u"R"_s, u"m"_s, u"s"_s)},
                                                                token);
                  },
                  [](const OverviewFixture &f) { return f.model->legacyRuleMigrationMessage().has_value(); }});
    table.insert(u"archive"_s,
                 {[](OverviewFixture &f, CancellationToken token) {
                      return f.model->reviews()->archive(f.model->overview().summaries.constFirst(), token);
                  },
                  [](const OverviewFixture &f) { return !f.model->reviews()->records().isEmpty(); }});
    return table;
}

} // namespace

class TstEmailZoomableInboxStaleReplies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aLateReplyChangesOnlyWhatItStillOwns_data();
    void aLateReplyChangesOnlyWhatItStillOwns();
    void aCheckpointFailureOutlivesAReloadButNotASignOut();
};

// Crosses ten operations with the interruptions. Eight get a reload row and all ten get the other
// three, which makes 38 rows. Only a reload can expect `applied` to be true: "resolve, reload"
// expects the change, while "resolve, sign-out" expects none.
void TstEmailZoomableInboxStaleReplies::aLateReplyChangesOnlyWhatItStillOwns_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("interruption");
    QTest::addColumn<bool>("applied");
    // Loads, paging, checkpoints and work belong to one load; requests and reviews to one scope;
    // router changes and the import to one sign-in.
    const QList<std::tuple<QString, bool>> survivesReload = {
        {u"load"_s, false},  {u"capability"_s, false}, {u"approve"_s, false}, {u"resolve"_s, true},
        {u"page"_s, false},  {u"checkpoint"_s, false}, {u"router"_s, true},   {u"pairing"_s, true},
        {u"import"_s, true}, {u"archive"_s, true},
    };
    for (const auto &[operation, afterReload] : survivesReload) {
        // A reload's own answer would decide these two.
        if (operation != u"load" && operation != u"capability")
            QTest::addRow("%s, reload", qPrintable(operation)) << operation << u"reload"_s << afterReload;
        QTest::addRow("%s, sign-out", qPrintable(operation)) << operation << u"sign-out"_s << false;
        QTest::addRow("%s, owner change", qPrintable(operation)) << operation << u"owner change"_s << false;
        QTest::addRow("%s, cancelled", qPrintable(operation)) << operation << u"cancelled"_s << false;
    }
}

// Holds one reply, interrupts, lets the reply through and then inspects the model. The order
// matters: the request must be out before the interruption, and the interruption must happen
// before the release, or the reply would not be late.
void TstEmailZoomableInboxStaleReplies::aLateReplyChangesOnlyWhatItStillOwns()
{
    QFETCH(QString, operation);
    QFETCH(QString, interruption);
    QFETCH(bool, applied);
    OverviewFixture fixture;
    fixture.load();
    const Operation chosen = operations().value(operation);
    // Without interruption the operation does change the model.
    {
        // Runs on a fixture of its own, because some operations alter the fake cloud as well as
        // the model. Without this check, a predicate that can never turn true would pass every row
        // that expects no change.
        OverviewFixture control;
        control.load();
        test::awaitTask(chosen.start(control, CancellationToken()));
        QVERIFY(chosen.applied(control));
    }

    // Clearing and holding come after the load: the load's requests would otherwise satisfy the
    // wait below, and a held load would not finish.
    fixture.server.clearRequests();
    fixture.server.setHolding(true);
    // A failing check macro returns from the slot at once; the guard then still lets the held
    // replies go.
    auto releaser = qScopeGuard([&] { fixture.server.releaseHeld(); });
    CancellationToken token;
    QCoro::Task<void> running = chosen.start(fixture, token);
    // Waits until the operation's request has reached the server, so the interruption falls
    // between request and reply and not before sending.
    QTRY_VERIFY(!fixture.server.requests().isEmpty());
    // Kept outside the branch so that the reload's task outlives it. Its requests are held as
    // well, and both tasks can finish only after the release.
    std::optional<QCoro::Task<void>> reload;
    if (interruption == u"reload") {
        reload.emplace(fixture.model->refreshOverview(kSelected, kConnected, CancellationToken()));
    } else if (interruption == u"sign-out") {
        fixture.model->resetForSignOut();
    } else if (interruption == u"owner change") {
        // The store changes owner before the model is reset, so the reset already runs under the
        // next owner.
        fixture.store->activateOwner(test::nextOwner);
        fixture.model->resetForSignOut();
    } else {
        token.cancel();
    }
    // Must precede the awaits, which would otherwise wait for replies that are still held.
    fixture.server.releaseHeld();
    test::awaitTask(std::move(running));
    if (reload)
        test::awaitTask(std::move(*reload));

    // Checked after the reload has finished too, so a change that survives has to be present in
    // the reloaded state as well.
    QCOMPARE(chosen.applied(fixture), applied);
    // Whatever happened, the marks the operation set are its own to release.
    QVERIFY(fixture.model->workActionsInFlight().isEmpty());
    QVERIFY(fixture.model->obligationActionsInFlight().isEmpty());
    QCOMPARE(fixture.model->loadingContinuation(), std::nullopt);
    QVERIFY(!fixture.model->isMutating());
    QVERIFY(!fixture.model->isMigratingLegacyRules());
    QVERIFY(fixture.model->reviews()->inFlight().isEmpty());
    // Reload rows are left out because an operation that is still applied there may report its
    // outcome. In the other three cases nothing is applied, so neither a status nor an error may
    // appear.
    if (interruption != u"reload") {
        QCOMPARE(fixture.model->statusMessage(), std::nullopt);
        QCOMPARE(fixture.model->errorMessage(), std::nullopt);
        QVERIFY(fixture.model->workActionErrors().isEmpty());
    }
    // Cancelling one call leaves the session and its loaded data in place, so these fields are
    // expected to be empty only when the session itself ended.
    if (interruption == u"sign-out" || interruption == u"owner change") {
        // Nothing of the ended session reached the next one.
        QCOMPARE(fixture.model->routerConnection(), std::nullopt);
        QCOMPARE(fixture.model->pairingCode(), std::nullopt);
        QCOMPARE(fixture.model->configuration(), std::nullopt);
        QCOMPARE(fixture.model->overview(), InboxOverviewProjection());
    }
    if (operation == u"import" && !applied) {
        // It stopped before its next request: nothing was read back for the ended session.
        QCOMPARE(fixture.requestsTo("/api/inbox/configuration", "GET"), interruption == u"reload" ? 1 : 0);
    }
    if (operation == u"approve" && interruption == u"reload") {
        // The event is not locked: the next decision on it goes out.
        fixture.server.clearRequests();
        test::awaitTask(fixture.model->performWorkAction(
            InboxWorkUserAction::cancel, fixture.model->overview().handledByZovo.constFirst(), CancellationToken()));
        QCOMPARE(fixture.requestsTo("/api/inbox/work/evt-1/cancel"), 1);
    }
    // The page dropped by the reload must not use up the continuation: asking again on the
    // reloaded overview still reaches three entries.
    if (operation == u"page" && interruption == u"reload") {
        test::awaitTask(fixture.model->loadMoreOverview(InboxOverviewSection::needsYou, CancellationToken()));
        QCOMPARE(fixture.model->overview().needsYou.size(), 3);
    }
}

// Fails the completion of a checkpoint with HTTP 500 while a reload or a sign-out comes between.
// The error must appear after the reload and stay unseen after the sign-out.
void TstEmailZoomableInboxStaleReplies::aCheckpointFailureOutlivesAReloadButNotASignOut()
{
    for (const bool signOut : {false, true}) {
        OverviewFixture fixture;
        fixture.load();
        // Added after the load and limited to POST on this path, so that it hits the completion
        // and not the loading.
        fixture.cloud.faults.append(
            {"/api/inbox/checkpoints/cp-1/complete", test::FakeInboxCloud::Fault::Kind::status, "POST", 500});
        // Collects every error text as it is shown. Reading the final text alone could miss an
        // error that the reload's own result had since replaced.
        QStringList shown;
        QObject::connect(fixture.model.get(), &EmailZoomableInboxViewModel::errorMessageChanged, fixture.model.get(),
                         [&] { shown.append(fixture.model->errorMessageText()); });
        fixture.server.setHolding(true);
        QCoro::Task<void> completing = fixture.model->completeCurrentCheckpoint(CancellationToken());
        QTRY_VERIFY(fixture.model->isMutating());
        // The list was not cleared after the load, so this total includes the load's requests.
        // Reaching it means the completion is held at the server, whereas the mutating mark alone
        // does not prove that.
        QTRY_COMPARE(fixture.server.requests().size(), 7);
        std::optional<QCoro::Task<void>> reload;
        if (signOut)
            fixture.model->resetForSignOut();
        else
            reload.emplace(fixture.model->refreshOverview(kSelected, kConnected, CancellationToken()));
        fixture.server.releaseHeld();
        test::awaitTask(std::move(completing));
        if (reload)
            test::awaitTask(std::move(*reload));
        // The checkpoint may still be open: the user is told, but only the user who asked.
        QCOMPARE(shown.contains(u"Halvic Inbox request failed with HTTP 500."_s), !signOut);
        QVERIFY(!fixture.model->isMutating());
    }
}

QTEST_MAIN(TstEmailZoomableInboxStaleReplies)
#include "tst_EmailZoomableInboxStaleReplies.moc"
