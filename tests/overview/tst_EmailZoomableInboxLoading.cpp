// The Overview model's load over the fake inbox cloud: the first page with its checkpoint, the saved
// copy (written only when whole, read back equal, shown until the cloud answers, gone for the next
// owner), the failure path that still fetches the router link and the activity, scope against
// session changes, the capability check and the sign-out.
#include "OverviewFixture.h"

#include "core/overview/EmailZoomableInboxEquality.h"

#include <QtCore/QScopeGuard>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::OverviewFixture;

namespace {

// Both lists are sorted and free of duplicates, the form in which the model reports them after a
// load. The selected account is also a connected one.
const QStringList kSelected{u"acct-1"_s};
const QStringList kConnected{u"acct-1"_s, u"acct-2"_s};

EmailOverviewCacheScope scopeOf(const QStringList &selected, const QStringList &connected)
{
    return EmailOverviewCacheScope(selected, connected);
}

// Reads the cache directly under the session the store has open, without going through the model,
// so a test sees what was written and not what is shown. The session is dereferenced unchecked: an
// owner must be active in the store before this is called.
std::optional<EmailOverviewCacheSnapshot> savedCopy(OverviewFixture &fixture, const QStringList &selected = kSelected,
                                                    const QStringList &connected = kConnected)
{
    const std::optional<EmailOverviewCacheSession> session = fixture.store->currentSession();
    return fixture.cache->load(scopeOf(selected, connected), *session).snapshot;
}

} // namespace

// Qt Test runs the private slots in the order declared, and runs a slot once for each row of the
// _data slot with its name. Each test builds its own fixture as a local, so no cloud, store or
// model state passes from one test to the next.
class TstEmailZoomableInboxLoading : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aLoadShowsTheFirstPageOfTheSelectedAccounts();
    void aCurrentCheckpointIsReusedOnlyForTheSameAccounts_data();
    void aCurrentCheckpointIsReusedOnlyForTheSameAccounts();
    void processingCoverageSaysWhatZovoStillReads_data();
    void processingCoverageSaysWhatZovoStillReads();
    void theSavedCopyIsShownUntilTheCloudAnswers();
    void theSavedCopyIsWrittenOnlyOfAWholeOverview();
    void theSavedCopyIsGoneForTheNextOwner();
    void withoutAClientTheSavedCopyIsShownWithTheSignInText();
    void aFailedLoadStillFetchesTheRouterAndTheActivity_data();
    void aFailedLoadStillFetchesTheRouterAndTheActivity();
    void aScopeChangeEmptiesTheOverviewASessionChangeAlsoTheConfiguration();
    void identifiersCompareByCodeUnitTextsCanonically();
    void aReloadOfTheSameOverviewAnnouncesNothing();
    void theCapabilityFollowsTheConfigurationEndpoint_data();
    void theCapabilityFollowsTheConfigurationEndpoint();
    void aDisabledServiceEmptiesEverythingButTheWorkMaps();
    void signingOutForgetsTheUserButNotTheSavedCopies();
};

void TstEmailZoomableInboxLoading::aLoadShowsTheFirstPageOfTheSelectedAccounts()
{
    OverviewFixture fixture;
    EmailZoomableInboxViewModel &model = *fixture.model;
    // The spy is attached before the load so that it catches both edges of the loading flag, on
    // and off.
    QSignalSpy loading(&model, &EmailZoomableInboxViewModel::isLoadingChanged);
    // Identifiers given twice and out of order are one scope.
    fixture.load({u"acct-1"_s, u"acct-1"_s}, {u"acct-2"_s, u"acct-1"_s, u"acct-2"_s});

    QCOMPARE(model.selectedAccountIds(), kSelected);
    QCOMPARE(model.connectedAccountIds(), kConnected);
    QCOMPARE(model.capability(), EmailInboxCapabilityState::enabled);
    QCOMPARE(model.configuration(), std::optional(fixture.cloud.configuration));
    QVERIFY(model.overview().checkpoint);
    QCOMPARE(model.overview().checkpoint->accountIds, kSelected);
    QCOMPARE(model.overview().needsYou.size(), 2);
    // The first page holds two entries, and its continuation is kept as the cloud gave it for
    // fetching the page after it.
    QCOMPARE(model.overview().continuation.needsYou, std::optional(u"needsYou:2"_s));
    QCOMPARE(model.routerConnection(), std::optional(fixture.cloud.router));
    QCOMPARE(model.activity(), fixture.cloud.activity);
    QCOMPARE(model.lastRefreshAt(), std::optional(fixture.clock));
    QVERIFY(!model.isLoading());
    QVERIFY(model.hasLoaded());
    QVERIFY(!model.isShowingCachedOverview());
    QCOMPARE(model.errorMessage(), std::nullopt);
    QCOMPARE(model.statusMessage(), std::nullopt);
    // Two changes mean the flag went up once and down once. A load that dropped it between its
    // steps would count more.
    QCOMPARE(loading.count(), 2);
    // The list is compared in order, so the steps must stay in sequence. The checkpoint lookup
    // finds nothing usable and is followed by a POST that creates one. The overview is asked for
    // only after that, and the router link and activity come last.
    QCOMPARE(
        fixture.paths(),
        (QList<QByteArray>{"GET /api/inbox/configuration", "GET /api/inbox/checkpoints", "POST /api/inbox/checkpoints",
                           "GET /api/inbox/overview", "GET /api/zovo/router", "GET /api/inbox/activity"}));
    // The first page is saved as shown, and reads back equal.
    const std::optional<EmailOverviewCacheSnapshot> copy = savedCopy(fixture);
    QVERIFY(copy);
    QCOMPARE(copy->overview, model.overview());
    QCOMPARE(copy->configuration, *model.configuration());
    QCOMPARE(copy->owner, test::overviewOwner);
    // The time of saving comes from the fixture's clock, the same one that gives the time of the
    // last refresh.
    QCOMPARE(copy->savedAt, fixture.clock);
}

void TstEmailZoomableInboxLoading::aCurrentCheckpointIsReusedOnlyForTheSameAccounts_data()
{
    QTest::addColumn<QStringList>("checkpointAccounts");
    QTest::addColumn<bool>("reused");
    QTest::newRow("same accounts in another order") << QStringList{u"acct-2"_s, u"acct-1"_s} << true;
    // The checkpoint covers acct-1 while acct-1 and acct-2 are selected. Covering a part of the
    // selection is not enough, so a new checkpoint is created.
    QTest::newRow("other accounts") << QStringList{u"acct-1"_s} << false;
}

void TstEmailZoomableInboxLoading::aCurrentCheckpointIsReusedOnlyForTheSameAccounts()
{
    QFETCH(QStringList, checkpointAccounts);
    QFETCH(bool, reused);
    OverviewFixture fixture;
    // Everything but the account list is the same in both rows, so only the accounts can decide
    // whether the checkpoint is reused.
    InboxCheckpointRecord current;
    current.id = u"cp-current"_s;
    current.tenantId = fixture.cloud.tenantId;
    current.accountIds = checkpointAccounts;
    current.membershipVersion = 1;
    fixture.cloud.checkpoints = {current};
    fixture.load({u"acct-2"_s, u"acct-1"_s}, kConnected);

    // Reuse shows as no POST at all; otherwise exactly one checkpoint is created.
    QCOMPARE(fixture.requestsTo("/api/inbox/checkpoints", "POST"), reused ? 0 : 1);
    // With reuse the shown checkpoint carries the id planted above, without it some other id.
    // Comparing the outcome with the flag covers both rows in one line.
    QCOMPARE(fixture.model->overview().checkpoint->id == u"cp-current"_s, reused);
}

void TstEmailZoomableInboxLoading::processingCoverageSaysWhatZovoStillReads_data()
{
    QTest::addColumn<qint64>("processing");
    QTest::addColumn<QString>("status");
    // The empty string stands for no status message, since the test turns an absent message into
    // an empty string before comparing.
    QTest::newRow("none") << qint64(0) << QString();
    // One message has its own singular wording, so the rows cover zero, one and many.
    QTest::newRow("one") << qint64(1) << u"Zovo is working through 1 message."_s;
    QTest::newRow("several") << qint64(7) << u"Zovo is working through 7 messages."_s;
}

void TstEmailZoomableInboxLoading::processingCoverageSaysWhatZovoStillReads()
{
    QFETCH(qint64, processing);
    QFETCH(QString, status);
    OverviewFixture fixture;
    // The planted checkpoint matches the selected account, so the load reuses it and its
    // processing count reaches the model unchanged.
    InboxCheckpointRecord current;
    current.id = u"cp-current"_s;
    current.tenantId = fixture.cloud.tenantId;
    current.accountIds = kSelected;
    current.membershipVersion = 1;
    current.coverage.processing = processing;
    fixture.cloud.checkpoints = {current};
    fixture.load();
    // An absent message and an empty one both pass here for the row without processing.
    QCOMPARE(fixture.model->statusMessage().value_or(QString()), status);
}

void TstEmailZoomableInboxLoading::theSavedCopyIsShownUntilTheCloudAnswers()
{
    OverviewFixture first;
    first.load();
    const InboxOverviewProjection saved = first.model->overview();

    // The next window over the same store, while the cloud holds every answer.
    EmailZoomableInboxViewModel model(first.client, first.cache);
    // The cloud now starts with another obligation than the saved copy does, so the checks can
    // tell which of the two is shown.
    first.cloud.obligations.removeFirst();
    // Holding has to begin before the load starts, or the cloud could answer before the saved copy
    // is looked at.
    first.server.setHolding(true);
    // A failed check returns from the test at once. The guard then still releases the held
    // answers, so the load is not left waiting on them.
    auto releaser = qScopeGuard([&] { first.server.releaseHeld(); });
    QCoro::Task<void> load = model.refreshOverview(kSelected, kConnected, CancellationToken());
    QTRY_VERIFY(model.isShowingCachedOverview());
    QCOMPARE(model.overview(), saved);
    // The cloud has not answered yet, so the capability can only have come with the saved copy.
    QCOMPARE(model.capability(), EmailInboxCapabilityState::enabled);
    QVERIFY(model.hasLoaded());
    QVERIFY(model.isLoading());
    // Reviews cannot be acted on while the page comes from the saved copy. This is lifted below
    // once the cloud's page has replaced it.
    QVERIFY(model.reviews()->isReadOnly());
    // The first load made six requests and the new one adds the configuration request: 6 + 1 = 7.
    // With that answer held the load goes no further, so the later steps wait for the
    // configuration.
    QTRY_COMPARE(first.server.requests().size(), 7);

    first.server.releaseHeld();
    // The task is moved into the wait, which runs the load to its end. The checks below must come
    // after it.
    test::awaitTask(std::move(load));
    QVERIFY(!model.isShowingCachedOverview());
    QVERIFY(!model.reviews()->isReadOnly());
    // The first obligation was removed from the cloud after the copy was saved, so ob-2 in front
    // proves that the fresh page replaced the copy.
    QCOMPARE(model.overview().needsYou.constFirst().id, u"ob-2"_s);
}

void TstEmailZoomableInboxLoading::theSavedCopyIsWrittenOnlyOfAWholeOverview()
{
    OverviewFixture fixture;
    // No owner database open: no session, so nothing is written for anyone.
    fixture.store->activateOwner(std::nullopt);
    // The load itself succeeds without a session; only the saving is left out.
    fixture.load();
    QCOMPARE(fixture.model->cacheSession(), std::nullopt);
    QVERIFY(fixture.model->overview().checkpoint);
    // The owner is opened again before the lookup because savedCopy needs a current session. The
    // load above must have left nothing behind for this owner.
    fixture.store->activateOwner(test::overviewOwner);
    QVERIFY(!savedCopy(fixture));

    // Offline with nothing shown: no checkpoint, so nothing is written.
    fixture.model = std::make_unique<EmailZoomableInboxViewModel>(fixture.client, fixture.cache);
    // The fault is never cleared, yet the load further down must succeed, so the test relies on
    // one request using it up.
    fixture.cloud.faults.append({"/api/inbox/configuration", test::FakeInboxCloud::Fault::Kind::status, "GET", 503});
    fixture.load();
    QVERIFY(fixture.model->errorMessage());
    QVERIFY(!savedCopy(fixture));

    fixture.load();
    // This copy is the reference for the rest of the test, including the time it was saved.
    const std::optional<EmailOverviewCacheSnapshot> written = savedCopy(fixture);
    QVERIFY(written);

    // A saved copy shown is written again only when asked to, and then with its own time.
    EmailZoomableInboxViewModel shown(nullptr, fixture.cache);
    // The reopened model gets a clock of its own, so that a copy stamped with the time of writing
    // could be told from one that keeps its first time.
    shown.setClock([] { return Date::fromEpochMilliseconds(1'800'000'000'000); });
    test::awaitTask(shown.refreshOverview(kSelected, kConnected, CancellationToken()));
    QVERIFY(shown.isShowingCachedOverview());
    EmailOverviewCacheSnapshot other = *written;
    // The value 99 marks a copy put into the store behind the model's back. If it is still there
    // after a save, the model did not write.
    other.lastResolvedPosition = 99;
    fixture.store->saveOverview(other, *fixture.store->currentSession());
    // With false, a model that shows a saved copy leaves the store alone, so the marker survives.
    test::awaitTask(shown.saveOverviewCache(false, CancellationToken()));
    QCOMPARE(savedCopy(fixture)->lastResolvedPosition, 99);
    // With true, the model writes what it holds, which it read before the marker was stored. The
    // marker disappears and the result equals the first copy, its saving time included.
    test::awaitTask(shown.saveOverviewCache(true, CancellationToken()));
    QCOMPARE(savedCopy(fixture), written);
}

void TstEmailZoomableInboxLoading::theSavedCopyIsGoneForTheNextOwner()
{
    OverviewFixture fixture;
    fixture.load();
    QVERIFY(savedCopy(fixture));

    // The store changes owner first and the model forgets the old user after it, so the next load
    // picks up the new owner's session.
    fixture.store->activateOwner(test::nextOwner);
    fixture.model->resetForSignOut();
    fixture.server.setHolding(true);
    auto releaser = qScopeGuard([&] { fixture.server.releaseHeld(); });
    QCoro::Task<void> load = fixture.model->refreshOverview(kSelected, kConnected, CancellationToken());
    // Six requests came from the first load, and the seventh is the configuration request now
    // held. Whatever the model shows at this point cannot come from the cloud, only from a saved
    // copy.
    QTRY_COMPARE(fixture.server.requests().size(), 7);
    QCOMPARE(fixture.model->cacheSession()->owner, test::nextOwner);
    QVERIFY(!fixture.model->isShowingCachedOverview());
    // The accounts are the same as before and only the owner differs, so the empty overview shows
    // that copies are kept apart by owner as well as by accounts.
    QCOMPARE(fixture.model->overview(), InboxOverviewProjection());
    fixture.server.releaseHeld();
    test::awaitTask(std::move(load));
    // The first owner's copy is still there for the first owner.
    fixture.store->activateOwner(test::overviewOwner);
    QVERIFY(savedCopy(fixture));
}

void TstEmailZoomableInboxLoading::withoutAClientTheSavedCopyIsShownWithTheSignInText()
{
    OverviewFixture fixture;
    fixture.load();
    // Without a client nothing can be fetched, but the cache still reads the copy that the
    // fixture's own model saved.
    EmailZoomableInboxViewModel model(nullptr, fixture.cache);
    test::awaitTask(model.refreshOverview(kSelected, kConnected, CancellationToken()));
    QCOMPARE(model.overview(), fixture.model->overview());
    QVERIFY(model.isShowingCachedOverview());
    QVERIFY(model.hasLoaded());
    QCOMPARE(model.capability(), EmailInboxCapabilityState::enabled);
    // The sign-in text is an error message that stands beside the shown copy; it does not replace
    // it.
    QCOMPARE(model.errorMessage(), std::optional(EmailZoomableInboxViewModel::signInToLoadText));
    // Without a client a saved copy keeps the capability; without one either it is unknown.
    test::awaitTask(model.refreshCapability(CancellationToken()));
    QCOMPARE(model.capability(), EmailInboxCapabilityState::enabled);
    // With neither client nor cache there is no session to take and no copy to show.
    EmailZoomableInboxViewModel bare(nullptr, nullptr);
    test::awaitTask(bare.refreshOverview(kSelected, kConnected, CancellationToken()));
    QCOMPARE(bare.cacheSession(), std::nullopt);
    QCOMPARE(bare.capability(), EmailInboxCapabilityState::unknown);
}

void TstEmailZoomableInboxLoading::aFailedLoadStillFetchesTheRouterAndTheActivity_data()
{
    QTest::addColumn<bool>("withSavedCopy");
    QTest::addColumn<QByteArray>("failingPath");
    QTest::newRow("nothing shown, checkpoint fails") << false << QByteArray("/api/inbox/checkpoints");
    // Here a checkpoint was created before the overview failed, yet the test expects none in the
    // model: it becomes visible only with its page.
    QTest::newRow("nothing shown, overview fails") << false << QByteArray("/api/inbox/overview");
    QTest::newRow("saved copy shown, configuration fails") << true << QByteArray("/api/inbox/configuration");
    QTest::newRow("saved copy shown, overview fails") << true << QByteArray("/api/inbox/overview");
}

void TstEmailZoomableInboxLoading::aFailedLoadStillFetchesTheRouterAndTheActivity()
{
    QFETCH(bool, withSavedCopy);
    QFETCH(QByteArray, failingPath);
    OverviewFixture fixture;
    // The first load fills the store. The model is then replaced by a new one that knows nothing,
    // so what it shows during the failing load must come from the saved copy.
    if (withSavedCopy) {
        fixture.load();
        fixture.model = std::make_unique<EmailZoomableInboxViewModel>(fixture.client, fixture.cache);
    }
    // The router link is changed after the first load, so finding these values in the model proves
    // that the failing load fetched it anew.
    fixture.cloud.router.configured = true;
    fixture.cloud.router.webhookHost = u"hooks.example.com"_s;
    // The fault applies to GET only, so in the checkpoint row it is the lookup that fails and not
    // the creation.
    fixture.cloud.faults.append({failingPath, test::FakeInboxCloud::Fault::Kind::status, "GET", 500});
    // Requests of the preparing load are dropped, so the activity count below belongs to the
    // failing load alone.
    fixture.server.clearRequests();
    fixture.load();
    // The reference is taken only now because the fixture's model may have been replaced above; an
    // earlier one would dangle.
    EmailZoomableInboxViewModel &model = *fixture.model;

    QCOMPARE(model.errorMessage(), std::optional(u"Halvic Inbox request failed with HTTP 500."_s));
    QCOMPARE(model.routerConnection(), std::optional(fixture.cloud.router));
    // After the failure the saved copy stays on screen and read-only, with its checkpoint. Without
    // a copy all three checks expect false.
    QCOMPARE(model.isShowingCachedOverview(), withSavedCopy);
    QCOMPARE(model.reviews()->isReadOnly(), withSavedCopy);
    QCOMPARE(model.overview().checkpoint.has_value(), withSavedCopy);
    // A failed load still counts as loaded, so the model does not remain in its first, waiting
    // state.
    QVERIFY(model.hasLoaded());
    QVERIFY(!model.isLoading());
    QCOMPARE(fixture.requestsTo("/api/inbox/activity"), 1);
}

void TstEmailZoomableInboxLoading::aScopeChangeEmptiesTheOverviewASessionChangeAlsoTheConfiguration()
{
    OverviewFixture fixture;
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    const qsizetype checkpointRequests = fixture.requestsTo("/api/inbox/checkpoints");

    // The same accounts in another order are no change: the shown checkpoint is reused.
    fixture.load({u"acct-1"_s, u"acct-1"_s}, {u"acct-2"_s, u"acct-1"_s});
    QCOMPARE(fixture.requestsTo("/api/inbox/checkpoints"), checkpointRequests);

    // Another set of connected accounts is: the Overview empties at once, the configuration stays.
    fixture.server.clearRequests();
    fixture.server.setHolding(true);
    auto releaser = qScopeGuard([&] { fixture.server.releaseHeld(); });
    // The selection stays the same and only the connected accounts shrink from two to one, which
    // is enough to make another scope.
    QCoro::Task<void> scoped = model.refreshOverview(kSelected, {u"acct-1"_s}, CancellationToken());
    // The requests were cleared before, so any request means the load has passed its own
    // preparations and now waits for the cloud. The emptying must have happened by then.
    QTRY_VERIFY(fixture.server.requests().size() > 0);
    QCOMPARE(model.overview(), InboxOverviewProjection());
    QVERIFY(!model.hasLoaded());
    QVERIFY(model.configuration());
    QCOMPARE(model.capability(), EmailInboxCapabilityState::enabled);
    fixture.server.releaseHeld();
    test::awaitTask(std::move(scoped));

    // Another owner's data open in the store: the configuration and capability go too.
    fixture.store->activateOwner(test::nextOwner);
    fixture.server.clearRequests();
    // Releasing also ended the holding, since the load before could run through its remaining
    // requests. It is switched on again here, and the guard above covers this load too.
    fixture.server.setHolding(true);
    // The accounts are those of the load before, so the owner is the only thing that changed.
    QCoro::Task<void> session = model.refreshOverview(kSelected, {u"acct-1"_s}, CancellationToken());
    QTRY_VERIFY(fixture.server.requests().size() > 0);
    QCOMPARE(model.configuration(), std::nullopt);
    QCOMPARE(model.capability(), EmailInboxCapabilityState::unknown);
    QCOMPARE(model.overview(), InboxOverviewProjection());
    // The refresh time goes as well when the session changes under the model, whereas signing out
    // keeps it.
    QCOMPARE(model.lastRefreshAt(), std::nullopt);
    fixture.server.releaseHeld();
    test::awaitTask(std::move(session));
}

void TstEmailZoomableInboxLoading::identifiersCompareByCodeUnitTextsCanonically()
{
    // The two spellings look alike but differ in code units: the first has four, the second five,
    // with the accent as a unit of its own.
    const QString composed = u"caf\u00e9"_s;
    const QString decomposed = u"cafe\u0301"_s;
    QVERIFY(observed::sameText(composed, decomposed));
    // An absent text and a present but empty one are different.
    QVERIFY(!observed::sameText(std::optional<QString>(), std::optional(QString())));
    // The values are compared as texts, so the two spellings match under one key.
    QVERIFY(observed::sameTexts({{u"e1"_s, composed}}, {{u"e1"_s, decomposed}}));
    // Two spellings of one word are two keys.
    QVERIFY(!observed::sameTexts({{composed, u"x"_s}}, {{decomposed, u"x"_s}}));

    OverviewFixture fixture;
    fixture.load({composed}, {composed});
    // The spy is attached after the first load, so the one change it counts is the switch from one
    // spelling to the other.
    QSignalSpy selected(fixture.model.get(), &EmailZoomableInboxViewModel::selectedAccountIdsChanged);
    fixture.load({decomposed}, {decomposed});
    QCOMPARE(selected.count(), 1);
    // QString's own comparison goes by code units, so this shows that the second spelling replaced
    // the first.
    QCOMPARE(fixture.model->selectedAccountIds(), QStringList{decomposed});
}

void TstEmailZoomableInboxLoading::aReloadOfTheSameOverviewAnnouncesNothing()
{
    OverviewFixture fixture;
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    // The spies are attached after the first load. The second load fetches everything again, and
    // an announcement would mean that an equal value was treated as a change.
    QSignalSpy overview(&model, &EmailZoomableInboxViewModel::overviewChanged);
    QSignalSpy configuration(&model, &EmailZoomableInboxViewModel::configurationChanged);
    QSignalSpy router(&model, &EmailZoomableInboxViewModel::routerConnectionChanged);
    QSignalSpy error(&model, &EmailZoomableInboxViewModel::errorMessageChanged);
    QSignalSpy generation(&model, &EmailZoomableInboxViewModel::requestGenerationChanged);
    QSignalSpy progress(&model, &EmailZoomableInboxViewModel::obligationProgressChanged);
    fixture.load();
    QCOMPARE(overview.count(), 0);
    QCOMPARE(configuration.count(), 0);
    QCOMPARE(router.count(), 0);
    QCOMPARE(error.count(), 0);
    // The generation moves once with each load, even when nothing that is shown differs.
    QCOMPARE(generation.count(), 1);
    QCOMPARE(progress.count(), 0);

    // One field of the router link differs: it is announced.
    fixture.cloud.router.lastWakeAt = 1'700'000'000;
    fixture.load();
    // The counts run on from the load before: the router goes from 0 to 1 while the overview stays
    // at 0.
    QCOMPARE(router.count(), 1);
    QCOMPARE(overview.count(), 0);
}

void TstEmailZoomableInboxLoading::theCapabilityFollowsTheConfigurationEndpoint_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<EmailInboxCapabilityState>("capability");
    QTest::addColumn<bool>("keepsConfiguration");
    QTest::newRow("configuration") << 200 << EmailInboxCapabilityState::enabled << true;
    // A 404 is an answer: the service is off, so the configuration is dropped. A 500 says nothing
    // about that, so the capability becomes unknown and the configuration is kept.
    QTest::newRow("not enabled") << 404 << EmailInboxCapabilityState::disabled << false;
    QTest::newRow("failure") << 500 << EmailInboxCapabilityState::unknown << true;
}

void TstEmailZoomableInboxLoading::theCapabilityFollowsTheConfigurationEndpoint()
{
    QFETCH(int, status);
    QFETCH(EmailInboxCapabilityState, capability);
    QFETCH(bool, keepsConfiguration);
    OverviewFixture fixture;
    // The first check succeeds and leaves a configuration in place; without it there would be
    // nothing to keep or drop in the second.
    test::awaitTask(fixture.model->refreshCapability(CancellationToken()));
    QCOMPARE(fixture.model->capability(), EmailInboxCapabilityState::enabled);
    if (status != 200)
        fixture.cloud.faults.append(
            {"/api/inbox/configuration", test::FakeInboxCloud::Fault::Kind::status, "GET", status});
    test::awaitTask(fixture.model->refreshCapability(CancellationToken()));
    QCOMPARE(fixture.model->capability(), capability);
    QCOMPARE(fixture.model->configuration().has_value(), keepsConfiguration);
    // A failed capability check sets no error message, unlike a failed load.
    QCOMPARE(fixture.model->errorMessage(), std::nullopt);
    // Nothing but the configuration was asked for.
    QCOMPARE(fixture.server.requests().size(), 2);
}

void TstEmailZoomableInboxLoading::aDisabledServiceEmptiesEverythingButTheWorkMaps()
{
    OverviewFixture fixture;
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    // A failed approve leaves a work error and a memoised key behind.
    fixture.cloud.faults.append(
        {"/api/inbox/work/evt-1/approve", test::FakeInboxCloud::Fault::Kind::status, "POST", 500});
    // The approve fails on purpose. It fills the work maps, which are expected to survive when the
    // rest is emptied.
    test::awaitTask(model.performWorkAction(InboxWorkUserAction::approve, model.overview().handledByZovo.constFirst(),
                                            CancellationToken()));
    QVERIFY(!model.workActionErrors().isEmpty());
    // Resolving an obligation leaves a progress entry in the model.
    test::awaitTask(model.performObligationAction(model.overview().needsYou.constFirst(),
                                                  MailObligationStatus::resolved, std::nullopt, CancellationToken()));
    QVERIFY(!model.obligationProgress().isEmpty());

    // Reopened with its saved copy, then told the service is gone.
    EmailZoomableInboxViewModel reopened(fixture.client, fixture.cache);
    fixture.cloud.enabled = false;
    test::awaitTask(reopened.refreshOverview(kSelected, kConnected, CancellationToken()));
    QCOMPARE(reopened.capability(), EmailInboxCapabilityState::disabled);
    QCOMPARE(reopened.overview(), InboxOverviewProjection());
    QVERIFY(!reopened.isShowingCachedOverview());
    QCOMPARE(reopened.configuration(), std::nullopt);
    QVERIFY(reopened.obligationProgress().isEmpty());
    QCOMPARE(reopened.lastResolvedObligation(), std::nullopt);
    QVERIFY(reopened.reviews()->records().isEmpty());
    // Neither the router link nor the activity was asked for.
    QCOMPARE(fixture.server.requests().constLast().path, QByteArray("/api/inbox/configuration"));

    // The first model is checked too, because it is the one with filled work maps; the reopened
    // model never ran a work action.
    test::awaitTask(model.refreshCapability(CancellationToken()));
    QCOMPARE(model.capability(), EmailInboxCapabilityState::disabled);
    QVERIFY(!model.workActionErrors().isEmpty());
    QVERIFY(!model.workActionIdempotencyKeys().isEmpty());
    QCOMPARE(model.activity(), QList<InboxAuditEventRecord>());
    QCOMPARE(model.routerConnection(), std::nullopt);
}

void TstEmailZoomableInboxLoading::signingOutForgetsTheUserButNotTheSavedCopies()
{
    OverviewFixture fixture;
    fixture.load();
    EmailZoomableInboxViewModel &model = *fixture.model;
    // The second entry is resolved, not the first, so the remembered position is 1. It can then be
    // told from a position set back to 0.
    test::awaitTask(model.performObligationAction(model.overview().needsYou.at(1), MailObligationStatus::resolved,
                                                  std::nullopt, CancellationToken()));
    QCOMPARE(model.lastResolvedPosition(), 1);
    const std::optional<Date> refreshed = model.lastRefreshAt();

    model.resetForSignOut();
    QCOMPARE(model.overview(), InboxOverviewProjection());
    QCOMPARE(model.configuration(), std::nullopt);
    QCOMPARE(model.capability(), EmailInboxCapabilityState::unknown);
    // The model lets go of its session, but the store keeps its owner open. That is why savedCopy
    // can still be used at the end.
    QCOMPARE(model.cacheSession(), std::nullopt);
    QVERIFY(model.selectedAccountIds().isEmpty());
    QCOMPARE(model.routerConnection(), std::nullopt);
    QVERIFY(!model.hasLoaded());
    QCOMPARE(model.lastResolvedObligation(), std::nullopt);
    // What the next load needs of the past stays.
    QCOMPARE(model.lastRefreshAt(), refreshed);
    QCOMPARE(model.lastResolvedPosition(), 1);
    QVERIFY(savedCopy(fixture));
}

// The macro supplies main. The class with Q_OBJECT is defined in this source file, so the moc
// output has to be included after it, as below.
QTEST_MAIN(TstEmailZoomableInboxLoading)
#include "tst_EmailZoomableInboxLoading.moc"
