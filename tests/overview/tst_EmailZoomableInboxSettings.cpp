// The settings' side of the Overview model over the fake inbox cloud: configuration writes with
// their revisions (a stale revision, a replay, one write at a time), activity undo, the lookups,
// the router link (connect, pair, disconnect), and the one-time import of legacy saved filters
// with its keys and its outcome table.
#include "OverviewFixture.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QScopeGuard>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::FakeInboxCloud;
using test::OverviewFixture;

namespace {

using Fault = FakeInboxCloud::Fault;
using Write = std::function<QCoro::Task<bool>(EmailZoomableInboxViewModel &, const InboxConfigurationSnapshot &)>;

// Needs at least one logged request, because constLast on an empty list is undefined. It also
// suits only operations whose own request is the newest one; where a reload follows the write,
// bodyTo is the right helper.
QJsonObject lastBody(const OverviewFixture &fixture)
{
    return QJsonDocument::fromJson(fixture.server.requests().constLast().body).object();
}

// Searches from the newest request backwards, so a write is found even when reads were logged
// after it, and a repeated method gives its latest body.
QJsonObject bodyTo(const OverviewFixture &fixture, const QByteArray &method)
{
    for (qsizetype i = fixture.server.requests().size() - 1; i >= 0; --i) {
        if (fixture.server.requests().at(i).method == method)
            return QJsonDocument::fromJson(fixture.server.requests().at(i).body).object();
    }
    // With no such request the object is empty, so a later value() is undefined and the caller's
    // comparison fails instead of crashing.
    return {};
}

test::FakeHttpReply jsonReply(int status, const QJsonObject &object)
{
    return test::FakeHttpReply::json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

/// A fixture whose model knows the configuration (and the service) without having loaded.
std::unique_ptr<OverviewFixture> configured()
{
    // Returned by pointer so that each test, and each data row, gets its own server, cloud and
    // model.
    auto fixture = std::make_unique<OverviewFixture>();
    // Must finish before a test dereferences model.configuration(), which holds no value until it
    // has been read.
    test::awaitTask(fixture->model->refreshCapability(CancellationToken()));
    // Forgets the setup traffic, so the request counts in the tests start at zero. The replay
    // test, for example, expects exactly two configuration reads, one per write.
    fixture->server.clearRequests();
    return fixture;
}

// The rule the import tests share. Its id "abc" hashes to e71fa2190541574b, which is the suffix of
// the view key and the idempotency key those tests expect.
const EmailFeedGroupRule kAbc =
    test::legacyRule(u"abc"_s, u"Receipts"_s, u"Receipts and invoices"_s, u"Keep them together"_s);

} // namespace

// QTest::addColumn accepts only types known to the meta-type system, so the function type must be
// declared here, at global scope and before its first use as a column.
Q_DECLARE_METATYPE(Write)

class TstEmailZoomableInboxSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs each private slot as a test and calls a slot of the same name ending in _data
    // first to fill its rows. Renaming one of a pair without the other leaves QFETCH with no data.
    void configurationWrites_data();
    void configurationWrites();
    void aStaleRevisionIsRefusedAndShown();
    void aReplayedWriteSaysSoAndStillReloads();
    void oneWriteAtATime();
    void anUndoneEntryIsNotUndoneAgain();
    void lookupsFollowTheConfiguration();
    void connectingTheRouter_data();
    void connectingTheRouter();
    void connectingWaitsForARunningWrite();
    void pairingAndDisconnecting();
    void aPairingCodeIsShownWhenTheLinkCannotBeRead();
    void legacyKeys_data();
    void legacyKeys();
    void legacyCandidates_data();
    void legacyCandidates();
    void legacyImportOutcomes_data();
    void legacyImportOutcomes();
    void aLegacyImportOfViewsTheCloudHoldsSendsNothing();
    void aLegacyImportWithoutConfigurationStaysOnTheDevice();
};

// --- Configuration. ---

void TstEmailZoomableInboxSettings::configurationWrites_data()
{
    // Each row supplies the call to make, the top-level body fields that must match, and the keys
    // that must not appear inside the body's patch object. Fields not listed in "expected" are not
    // compared, so a row names only what matters to it.
    QTest::addColumn<Write>("write");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QStringList>("absentPatchKeys");

    // The call passes no policy record, so the revision in the body has to come from the
    // configuration the model already holds.
    QTest::newRow("policy") << Write([](EmailZoomableInboxViewModel &m, const InboxConfigurationSnapshot &) {
        return m.updatePolicy(u"Triage sharper"_s, u"Digest"_s, QStringList{u"acct-1"_s}, CancellationToken());
    }) << QJsonObject{{u"resource"_s, u"policy"_s}, {u"ifRevision"_s, 1}}
                            << QStringList{};
    // A change of texts must leave the lifecycle out of the patch, so that editing a view says
    // nothing about whether it is active or paused.
    QTest::newRow("view") << Write([](EmailZoomableInboxViewModel &m, const InboxConfigurationSnapshot &c) {
        return m.updateView(c.views.constFirst(), u"Trips"_s, u"travel mail"_s, u"summarise"_s, CancellationToken());
    }) << QJsonObject{{u"resource"_s, u"view"_s}, {u"externalKey"_s, u"travel"_s}, {u"ifRevision"_s, 1}}
                          << QStringList{u"lifecycle"_s};
    // Passing no action for a focus that has one must send the key with an explicit null. Leaving
    // the key out would not tell the cloud to remove it.
    QTest::newRow("focus losing its action")
        << Write([](EmailZoomableInboxViewModel &m, const InboxConfigurationSnapshot &c) {
               return m.updateFocus(c.focuses.constFirst(), u"Offsite"_s, u"Plan"_s, u"offsite"_s, std::nullopt,
                                    CancellationToken());
           })
        << QJsonObject{{u"resource"_s, u"focus"_s}, {u"externalKey"_s, u"offsite"_s}, {u"ifRevision"_s, 1}}
        << QStringList{u"lifecycle"_s};
    // The same call as the row above, but the record handed in has no action, so there is nothing
    // to remove and the key must be missing altogether. The two rows together fix the difference
    // between null and absent.
    QTest::newRow("focus that never had an action")
        << Write([](EmailZoomableInboxViewModel &m, const InboxConfigurationSnapshot &c) {
               // Changes a copy, which shows that the decision is made from the record passed in
               // and not from the model's configuration, which stays as it was.
               FocusRecord focus = c.focuses.constFirst();
               focus.action.reset();
               return m.updateFocus(focus, u"Offsite"_s, u"Plan"_s, u"offsite"_s, std::nullopt, CancellationToken());
           })
        << QJsonObject{{u"resource"_s, u"focus"_s}, {u"ifRevision"_s, 1}} << QStringList{u"action"_s, u"lifecycle"_s};
    // For a view the lifecycle is sent with its expiry. Pausing with only the state would not
    // carry the expiry along, so the value set on the copy must come back in the patch.
    QTest::newRow("pausing a view keeps its expiry")
        << Write([](EmailZoomableInboxViewModel &m, const InboxConfigurationSnapshot &c) {
               InboxViewRecord view = c.views.constFirst();
               view.lifecycle.expiresAt = 1'800'000'000;
               return m.setViewLifecycle(view, InboxLifecycleState::paused, CancellationToken());
           })
        << QJsonObject{{u"resource"_s, u"view"_s}, {u"ifRevision"_s, 1}} << QStringList{};
    // Differs from the view row on purpose: the focus has the same expiry set, yet its patch may
    // hold the state alone.
    QTest::newRow("pausing a focus sends no expiry")
        << Write([](EmailZoomableInboxViewModel &m, const InboxConfigurationSnapshot &c) {
               FocusRecord focus = c.focuses.constFirst();
               focus.lifecycle.expiresAt = 1'800'000'000;
               return m.setFocusLifecycle(focus, InboxLifecycleState::paused, CancellationToken());
           })
        << QJsonObject{{u"resource"_s, u"focus"_s}, {u"ifRevision"_s, 1}} << QStringList{};
    // Passes the bot record itself, so the revision sent can be that of the record being edited.
    QTest::newRow("bot") << Write([](EmailZoomableInboxViewModel &m, const InboxConfigurationSnapshot &c) {
        return m.updateBotConfiguration(c.bot, u"Route travel"_s,
                                        {InboxTargetBotRecord{u"travel-bot"_s, u"Books trips"_s, {u"book"_s}}},
                                        {u"mail"_s}, CancellationToken());
    }) << QJsonObject{{u"resource"_s, u"bot"_s}, {u"ifRevision"_s, 1}}
                         << QStringList{};
    // Handing a record back is a resource of its own, release_management, and targetType says what
    // is handed back.
    QTest::newRow("bot back to Zovo") << Write([](EmailZoomableInboxViewModel &m, const InboxConfigurationSnapshot &c) {
        return m.returnBotManagementToZovo(c.bot, CancellationToken());
    }) << QJsonObject{{u"resource"_s, u"release_management"_s}, {u"targetType"_s, u"bot"_s}, {u"ifRevision"_s, 1}}
                                      << QStringList{};
    QTest::newRow("policy back to Zovo") << Write(
        [](EmailZoomableInboxViewModel &m, const InboxConfigurationSnapshot &c) {
            return m.returnPolicyManagementToZovo(c.policy, CancellationToken());
        }) << QJsonObject{{u"resource"_s, u"release_management"_s}, {u"targetType"_s, u"policy"_s}}
                                         << QStringList{};
    // There can be several views, so the release also names the record by its externalKey. The
    // same holds for a focus, while the bot and policy rows expect only the target type.
    QTest::newRow("view back to Zovo") << Write(
        [](EmailZoomableInboxViewModel &m, const InboxConfigurationSnapshot &c) {
            return m.returnViewManagementToZovo(c.views.constFirst(), CancellationToken());
        }) << QJsonObject{{u"targetType"_s, u"view"_s}, {u"externalKey"_s, u"travel"_s}}
                                       << QStringList{};
    QTest::newRow("focus back to Zovo") << Write(
        [](EmailZoomableInboxViewModel &m, const InboxConfigurationSnapshot &c) {
            return m.returnFocusManagementToZovo(c.focuses.constFirst(), CancellationToken());
        }) << QJsonObject{{u"targetType"_s, u"focus"_s}, {u"externalKey"_s, u"offsite"_s}}
                                        << QStringList{};
}

// Makes one write per row against a fresh fixture, checks the body that was sent, and then checks
// the state that a successful write leaves in the model.
void TstEmailZoomableInboxSettings::configurationWrites()
{
    QFETCH(Write, write);
    QFETCH(QJsonObject, expected);
    QFETCH(QStringList, absentPatchKeys);
    auto fixture = configured();
    EmailZoomableInboxViewModel &model = *fixture->model;
    QVERIFY(test::awaitTask(write(model, *model.configuration())));

    // The settings are read again after a write, so the newest request is a read and the write has
    // to be found by its method.
    const QJsonObject body = bodyTo(*fixture, "PATCH");
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QCOMPARE(body.value(it.key()), it.value());
    for (const QString &key : absentPatchKeys)
        QVERIFY2(!body.value(u"patch"_s).toObject().contains(key), qPrintable(key));
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    const QJsonObject patch = body.value(u"patch"_s).toObject();
    // value() gives undefined for a missing key, and isNull() is false for undefined, so this
    // passes only when the patch holds an explicit null.
    if (tag == u"focus losing its action")
        QVERIFY(patch.value(u"action"_s).isNull() && patch.contains(u"action"_s));
    // The whole lifecycle object is compared, here and for the focus below, so an extra or missing
    // expiresAt fails the row.
    if (tag == u"pausing a view keeps its expiry")
        QCOMPARE(patch.value(u"lifecycle"_s).toObject(),
                 (QJsonObject{{u"state"_s, u"paused"_s}, {u"expiresAt"_s, 1'800'000'000}}));
    if (tag == u"pausing a focus sends no expiry")
        QCOMPARE(patch.value(u"lifecycle"_s).toObject(), (QJsonObject{{u"state"_s, u"paused"_s}}));
    // Every write needs a well-formed UUID as its idempotency key. The length pins the spelling:
    // 36 characters is the form with hyphens and without braces, while the form with braces has 38
    // and would parse as well.
    QCOMPARE(QUuid::fromString(body.value(u"idempotencyKey"_s).toString()).isNull(), false);
    QCOMPARE(body.value(u"idempotencyKey"_s).toString().size(), 36);

    QCOMPARE(model.statusMessage(), std::optional(u"Saved. Zovo will use the new revision."_s));
    QCOMPARE(model.errorMessage(), std::nullopt);
    QVERIFY(!model.isMutating());
    // The settings were read again after the write.
    QCOMPARE(model.configuration(), std::optional(fixture->cloud.configuration));
    // The model keeps the first 40 activity entries; mid() returns the whole list when there are
    // fewer.
    QCOMPARE(model.activity(), fixture->cloud.activity.mid(0, 40));
}

// Edits the same view twice from one old record. The first edit raises the revision in the cloud,
// so the second is sent with an outdated one and must be refused without changing anything.
void TstEmailZoomableInboxSettings::aStaleRevisionIsRefusedAndShown()
{
    auto fixture = configured();
    EmailZoomableInboxViewModel &model = *fixture->model;
    // A copy is needed: the first write reloads the configuration, and a record taken after that
    // would carry the new revision and cause no conflict.
    InboxViewRecord old = model.configuration()->views.constFirst();
    QVERIFY(test::awaitTask(model.updateView(old, u"Trips"_s, u"m"_s, u"s"_s, CancellationToken())));
    // The editor still holds the view at its first revision.
    const std::optional<InboxConfigurationSnapshot> before = model.configuration();
    QVERIFY(!test::awaitTask(model.updateView(old, u"Journeys"_s, u"m"_s, u"s"_s, CancellationToken())));
    // The error shown includes the reply's body, so the conflict code is visible to the user.
    QCOMPARE(
        model.errorMessage(),
        std::optional(u"Halvic Inbox request failed with HTTP 409: {\"code\":\"configuration_revision_conflict\"}"_s));
    // A failure does not clear the earlier success message, so both a status and an error can be
    // set at the same time.
    QCOMPARE(model.statusMessage(), std::optional(u"Saved. Zovo will use the new revision."_s));
    QCOMPARE(model.configuration(), before);
    QCOMPARE(fixture->cloud.configuration.views.constFirst().name, u"Trips"_s);
}

// Sends one identical write twice. The second has both a used idempotency key and an outdated
// revision, and it still counts as a success, so the replay is recognised before the revision can
// be refused.
void TstEmailZoomableInboxSettings::aReplayedWriteSaysSoAndStillReloads()
{
    auto fixture = configured();
    EmailZoomableInboxViewModel &model = *fixture->model;
    const std::shared_ptr<const HalvicInboxCloudClient> client = fixture->client;
    const InboxPolicyRecord policy = model.configuration()->policy;
    // Goes to the client directly, because the key has to be the same both times while the model's
    // own edits send a UUID. The lambda captures the client and the policy by value, so running it
    // again sends the same revision.
    EmailZoomableInboxViewModel::ConfigurationMutation write = [client, policy] {
        return client->updatePolicy(policy, u"T"_s, u"D"_s, std::nullopt, u"fixed-key"_s);
    };
    QVERIFY(test::awaitTask(model.runConfigurationMutation(write, CancellationToken())));
    QVERIFY(test::awaitTask(model.runConfigurationMutation(write, CancellationToken())));
    QCOMPARE(model.statusMessage(), std::optional(u"That change was already applied."_s));
    // The change took effect once, yet the configuration was read after both runs: a replayed
    // write reloads like a fresh one.
    QCOMPARE(fixture->cloud.applications(u"fixed-key"_s), 1);
    QCOMPARE(fixture->requestsTo("/api/inbox/configuration", "GET"), 2);
}

// While one write waits for its reply, every other kind of change tried here must be turned away
// at once, without a request and without being queued.
void TstEmailZoomableInboxSettings::oneWriteAtATime()
{
    auto fixture = configured();
    EmailZoomableInboxViewModel &model = *fixture->model;
    // The server receives requests but keeps back its replies, which holds the first write in
    // flight for as long as the test needs.
    fixture->server.setHolding(true);
    // A failed check returns from the function early. The guard still lets the held replies go,
    // and it does so before the fixture is destroyed, because it was declared later.
    auto releaser = qScopeGuard([&] { fixture->server.releaseHeld(); });
    // The task starts running when the function is called, not when it is awaited, so the write is
    // already under way during the checks below.
    QCoro::Task<bool> first = model.updatePolicy(u"A"_s, u"B"_s, std::nullopt, CancellationToken());
    QTRY_COMPARE(fixture->server.requests().size(), 1);
    QVERIFY(!test::awaitTask(
        model.updateView(model.configuration()->views.constFirst(), u"n"_s, u"m"_s, u"s"_s, CancellationToken())));
    // Pairing and connecting the router wait too.
    test::awaitTask(model.createRouterPairingCode(CancellationToken()));
    QVERIFY(
        !test::awaitTask(model.connectRouter(u"https://hooks.example.com/r"_s, u"key-1234"_s, CancellationToken())));
    // Gives a request sent by mistake the time to arrive; counting at once could miss it.
    fixture->server.roundTrip();
    QCOMPARE(fixture->server.requests().size(), 1);
    fixture->server.releaseHeld();
    // A task can be moved but not copied, so ownership passes to awaitTask here and "first" must
    // not be used again.
    QVERIFY(test::awaitTask(std::move(first)));
    QVERIFY(!model.isMutating());
}

void TstEmailZoomableInboxSettings::anUndoneEntryIsNotUndoneAgain()
{
    auto fixture = configured();
    EmailZoomableInboxViewModel &model = *fixture->model;
    QVERIFY(test::awaitTask(model.updatePolicy(u"A"_s, u"B"_s, std::nullopt, CancellationToken())));
    // Activity is ordered newest first, so the first entry is the policy write just made. It is
    // copied because the undo reloads the list.
    const InboxAuditEventRecord entry = model.activity().constFirst();
    QVERIFY(test::awaitTask(model.undoActivity(entry, CancellationToken())));
    // The undo is guarded by the revision recorded in the entry, not by a number the caller
    // supplies.
    QCOMPARE(bodyTo(*fixture, "POST").value(u"ifRevision"_s).toInteger(), entry.revision);
    QCOMPARE(fixture->cloud.configuration.policy.triagePrompt, u"Triage"_s);
    // The undo adds an entry of its own at the front, which moves the original to index 1. That
    // original now carries the id of the entry that undid it.
    const InboxAuditEventRecord undone = model.activity().at(1);
    QVERIFY(undone.undoneByAuditId);
    // Clears the log so that the check below sees only the second attempt, which must be refused
    // on the device without asking the cloud.
    fixture->server.clearRequests();
    QVERIFY(!test::awaitTask(model.undoActivity(undone, CancellationToken())));
    fixture->server.roundTrip();
    QVERIFY(fixture->server.requests().isEmpty());
}

// Finds the focus or view that a mail analysis, a work event or a digest refers to by external
// key. A lookup that finds nothing gives no value and is not an error.
void TstEmailZoomableInboxSettings::lookupsFollowTheConfiguration()
{
    auto fixture = configured();
    EmailZoomableInboxViewModel &model = *fixture->model;
    MailAnalysisRecord analysis;
    // The second key does name a focus, so an empty result shows that the lookup stops at the
    // first key and does not go on to one that would match.
    analysis.matchedFocusExternalKeys = {u"elsewhere"_s, u"offsite"_s};
    // Only the first matched key counts.
    QCOMPARE(model.focus(analysis), std::nullopt);
    analysis.matchedFocusExternalKeys = {u"offsite"_s};
    QCOMPARE(model.focus(analysis)->externalKey, u"offsite"_s);
    // A new event has no focus key, which must give no focus.
    InboxWorkEventRecord event;
    QCOMPARE(model.focus(event), std::nullopt);
    event.focusExternalKey = u"offsite"_s;
    QCOMPARE(model.focus(event)->id, u"focus-1"_s);
    InboxDigestRecord digest = test::overviewSummary(u"dg-1"_s);
    QCOMPARE(model.view(digest)->id, u"view-1"_s);
    // Keys are compared by exact case, so "Travel" does not find the view whose key is "travel".
    digest.viewExternalKey = u"Travel"_s;
    QCOMPARE(model.view(digest), std::nullopt);
    model.resetForSignOut();
    // Puts the matching key back first, so the empty result can only come from the sign-out having
    // dropped the configuration.
    digest.viewExternalKey = u"travel"_s;
    QCOMPARE(model.view(digest), std::nullopt);
}

// --- The router link. ---

void TstEmailZoomableInboxSettings::connectingTheRouter_data()
{
    // "sent" says whether the input is good enough to reach the server. Refused rows must fail on
    // the device.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("sent");
    // Spaces, tabs and line breaks around both values are removed before the check and before
    // sending; the body compared later holds the bare values.
    QTest::newRow("trimmed") << u"  https://hooks.example.com/r1 \n"_s << u"\tkey-1234  "_s << true;
    QTest::newRow("http") << u"http://hooks.example.com/r1"_s << u"key-1234"_s << false;
    // The scheme must be written in lower case. This address is refused although URL schemes do
    // not normally depend on case.
    QTest::newRow("capital scheme") << u"HTTPS://hooks.example.com/r1"_s << u"key-1234"_s << false;
    QTest::newRow("not a URL") << u"hooks example"_s << u"key-1234"_s << false;
    // The key is blank once trimmed, so a valid address alone is not enough.
    QTest::newRow("blank key") << u"https://hooks.example.com/r1"_s << u"   "_s << false;
}

void TstEmailZoomableInboxSettings::connectingTheRouter()
{
    QFETCH(QString, url);
    QFETCH(QString, key);
    QFETCH(bool, sent);
    auto fixture = configured();
    EmailZoomableInboxViewModel &model = *fixture->model;
    QCOMPARE(test::awaitTask(model.connectRouter(url, key, CancellationToken())), sent);
    QCOMPARE(fixture->requestsTo("/api/zovo/router", "PUT"), sent ? 1 : 0);
    if (!sent) {
        // Every kind of bad input gives the same message, whichever of the two values was at
        // fault.
        QCOMPARE(model.errorMessage(),
                 std::optional(u"Enter the HTTPS Routine webhook URL and sender key from Zovo desktop."_s));
        return;
    }
    // The newest request can be read directly here because connecting sends nothing after its PUT.
    // The whole object is compared, so an additional field would fail too.
    QCOMPARE(lastBody(*fixture),
             (QJsonObject{{u"routineWebhookUrl"_s, u"https://hooks.example.com/r1"_s},
                          {u"routineSenderKey"_s, u"key-1234"_s}}));
    // The model shows only the end of the key: "key-1234" is reported as "1234".
    QCOMPARE(model.routerConnection()->senderKeyLastFour, u"1234"_s);
    QCOMPARE(model.statusMessage(),
             std::optional(u"Router credentials saved securely. Create a pairing code to finish."_s));
    QVERIFY(!model.isMutating());
}

// A connect that is refused because a write is running must not release that write's lock, must
// not show an error and must not be sent later.
void TstEmailZoomableInboxSettings::connectingWaitsForARunningWrite()
{
    auto fixture = configured();
    EmailZoomableInboxViewModel &model = *fixture->model;
    fixture->server.setHolding(true);
    auto releaser = qScopeGuard([&] { fixture->server.releaseHeld(); });
    QCoro::Task<bool> write = model.updatePolicy(u"A"_s, u"B"_s, std::nullopt, CancellationToken());
    QTRY_VERIFY(model.isMutating());
    QVERIFY(
        !test::awaitTask(model.connectRouter(u"https://hooks.example.com/r"_s, u"key-1234"_s, CancellationToken())));
    // The write's lock is still held: a second write is still refused.
    QVERIFY(model.isMutating());
    // Being busy is refused silently: the call returns false but sets no error, unlike bad input,
    // which explains itself.
    QCOMPARE(model.errorMessage(), std::nullopt);
    fixture->server.releaseHeld();
    QVERIFY(test::awaitTask(std::move(write)));
    // Checked after the write has finished, which shows that the refused connect was dropped and
    // not kept waiting for its turn.
    QCOMPARE(fixture->requestsTo("/api/zovo/router", "PUT"), 0);
}

// Follows one link through its life: connect, get a code, connect again, fail to disconnect, then
// disconnect. The steps build on each other, so their order matters.
void TstEmailZoomableInboxSettings::pairingAndDisconnecting()
{
    auto fixture = configured();
    EmailZoomableInboxViewModel &model = *fixture->model;
    // The link has to exist before a code is asked for, since the code is meant to complete it.
    QVERIFY(test::awaitTask(model.connectRouter(u"https://hooks.example.com/r"_s, u"key-1234"_s, CancellationToken())));
    test::awaitTask(model.createRouterPairingCode(CancellationToken()));
    QCOMPARE(model.pairingCode(), std::optional(fixture->cloud.pairingCodes.constLast()));
    QCOMPARE(model.routerConnection()->pairingState, HalvicRouterPairingState::pending);
    QCOMPARE(model.statusMessage(), std::optional(u"Give this one-time code to your Halvic Router Bot."_s));
    // A new link voids the code.
    QVERIFY(
        test::awaitTask(model.connectRouter(u"https://hooks.example.com/r2"_s, u"key-5678"_s, CancellationToken())));
    QCOMPARE(model.pairingCode(), std::nullopt);
    // Asks for a new code, because reconnecting cleared the old one and the failed disconnect
    // needs a code it could wrongly drop.
    test::awaitTask(model.createRouterPairingCode(CancellationToken()));
    QVERIFY(model.pairingCode());

    // A failed disconnect keeps the link and the code.
    fixture->cloud.faults.append({"/api/zovo/router", Fault::Kind::status, "DELETE", 500});
    // The fault answers this one request only. The same call further down then succeeds, and its
    // success also clears the error left here.
    test::awaitTask(model.disconnectRouter(CancellationToken()));
    QCOMPARE(model.errorMessage(), std::optional(u"Halvic Inbox request failed with HTTP 500."_s));
    QVERIFY(model.pairingCode());
    QVERIFY(model.routerConnection()->configured);
    test::awaitTask(model.disconnectRouter(CancellationToken()));
    QCOMPARE(model.pairingCode(), std::nullopt);
    QVERIFY(!model.routerConnection()->configured);
    QCOMPARE(model.statusMessage(),
             std::optional(u"Zovo Router disconnected. Mail and Calendar continue to work normally."_s));
    QCOMPARE(model.errorMessage(), std::nullopt);
}

// Creating a code is followed by reading the link again. When only that read fails, the code must
// still be shown, because it is the result the user asked for.
void TstEmailZoomableInboxSettings::aPairingCodeIsShownWhenTheLinkCannotBeRead()
{
    auto fixture = configured();
    EmailZoomableInboxViewModel &model = *fixture->model;
    QVERIFY(test::awaitTask(model.connectRouter(u"https://hooks.example.com/r"_s, u"key-1234"_s, CancellationToken())));
    // The fault matches GET alone, so the code itself is still created.
    fixture->cloud.faults.append({"/api/zovo/router", Fault::Kind::status, "GET", 502});
    test::awaitTask(model.createRouterPairingCode(CancellationToken()));
    QVERIFY(model.pairingCode());
    // The connection becomes unknown instead of keeping its state from before the pairing, and the
    // failed read is not reported as an error.
    QCOMPARE(model.routerConnection(), std::nullopt);
    QCOMPARE(model.statusMessage(), std::optional(u"Give this one-time code to your Halvic Router Bot."_s));
    QCOMPARE(model.errorMessage(), std::nullopt);
}

// --- Legacy saved filters. ---

void TstEmailZoomableInboxSettings::legacyKeys_data()
{
    // Fixes the hash that names imported views. Changing its results would give a rule already
    // imported a different key, and the import would no longer recognise its view in the cloud.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hash");
    QTest::newRow("abc") << u"abc"_s << u"e71fa2190541574b"_s;
    // The result is always padded to 16 digits; without padding this one would lose its leading
    // zero and have 15.
    QTest::newRow("leading zero") << u"aa"_s << u"089c4307b54596b7"_s;
    // This is the text hashed for a rule without an id: name, match and synthesis texts joined by
    // U+001F. The same hash appears in the candidates below.
    QTest::newRow("unit separators") << u"a\u001fb\u001fc"_s << u"c9ddc9381a0939ab"_s;
    // The text is hashed as UTF-8, where this letter is the two bytes C3 A9. Hashing its single
    // UTF-16 unit would give another result.
    QTest::newRow("two UTF-8 bytes") << u"\u00e9"_s << u"0ac21707b7181e01"_s;
}

void TstEmailZoomableInboxSettings::legacyKeys()
{
    QFETCH(QString, text);
    QFETCH(QString, hash);
    QCOMPARE(fnv1a64Hex(text), hash);
}

void TstEmailZoomableInboxSettings::legacyCandidates_data()
{
    // The placeholder texts are taken from a blank rule instead of being written out, so these
    // rows stay correct when the wording changes.
    const EmailFeedGroupRule blank = EmailFeedGroupRule::blank(Date());
    QTest::addColumn<QList<EmailFeedGroupRule>>("rules");
    QTest::addColumn<QList<EmailLegacyRuleMigrationCandidate>>("candidates");
    // Both keys come from the same hash, so a retry repeats the same idempotency key. The last
    // number is 2000 plus the rule's position after sorting: with "abc", "abc" and "zz" the first
    // gets 2000, the dropped repeat uses 2001 and "zz" gets 2002.
    const EmailLegacyRuleMigrationCandidate abc{u"native-filter-e71fa2190541574b"_s,
                                                u"native-filter-migration-v1-e71fa2190541574b"_s,
                                                u"Receipts"_s,
                                                u"Receipts and invoices"_s,
                                                u"Keep them together"_s,
                                                2000};
    // Only rules the user wrote are moved; a generated one is skipped even when all its texts are
    // filled in.
    QTest::newRow("generated rules stay") << QList<EmailFeedGroupRule>{test::legacyRule(
        u"abc"_s, u"Receipts"_s, u"m"_s, u"s"_s, EmailFeedGroupRuleSource::generated)}
                                          << QList<EmailLegacyRuleMigrationCandidate>{};
    // One untouched placeholder is enough to leave a rule out, even when the other text was
    // edited.
    QTest::newRow("matching placeholder")
        << QList<EmailFeedGroupRule>{test::legacyRule(u"abc"_s, u"R"_s, blank.matchDescription, u"Edited"_s)}
        << QList<EmailLegacyRuleMigrationCandidate>{};
    // The texts are trimmed before they are compared, so added blanks do not turn a placeholder
    // into an edited text.
    QTest::newRow("synthesis placeholder") << QList<EmailFeedGroupRule>{test::legacyRule(
        u"abc"_s, u"R"_s, u"Edited"_s, u"  "_s + blank.treatmentDescription + u"\n"_s)}
                                           << QList<EmailLegacyRuleMigrationCandidate>{};
    // A name of blanks alone is empty after trimming, and a rule without a name is not imported.
    QTest::newRow("blank name") << QList<EmailFeedGroupRule>{test::legacyRule(u"abc"_s, u" \n"_s, u"m"_s, u"s"_s)}
                                << QList<EmailLegacyRuleMigrationCandidate>{};
    // Trimming covers every kind of white space, including the paragraph separator U+2029 at the
    // end of the last text.
    QTest::newRow("trimmed texts, the id as given") << QList<EmailFeedGroupRule>{test::legacyRule(
        u"abc"_s, u"  Receipts\n"_s, u"\tReceipts and invoices "_s, u"Keep them together\u2029"_s)}
                                                    << QList<EmailLegacyRuleMigrationCandidate>{abc};
    // Only the two descriptions are compared with their placeholders. A user who wrote both but
    // kept the default name still has a rule worth importing.
    QTest::newRow("the new group's name is fine")
        << QList<EmailFeedGroupRule>{test::legacyRule(u"aa"_s, blank.name, u"Edited"_s, u"Edited too"_s)}
        << QList<EmailLegacyRuleMigrationCandidate>{{u"native-filter-089c4307b54596b7"_s,
                                                     u"native-filter-migration-v1-089c4307b54596b7"_s, blank.name,
                                                     u"Edited"_s, u"Edited too"_s, 2000}};
    // An empty id would give all such rules the same key, so the hash is made from the three texts
    // instead.
    QTest::newRow("no id: the texts name it")
        << QList<EmailFeedGroupRule>{test::legacyRule(QString(), u"a"_s, u"b"_s, u"c"_s)}
        << QList<EmailLegacyRuleMigrationCandidate>{{u"native-filter-c9ddc9381a0939ab"_s,
                                                     u"native-filter-migration-v1-c9ddc9381a0939ab"_s, u"a"_s, u"b"_s,
                                                     u"c"_s, 2000}};
    // Sorted by id; the second "abc" is dropped but uses up its position.
    QTest::newRow("a repeated id keeps the first")
        << QList<EmailFeedGroupRule>{test::legacyRule(u"zz"_s, u"Z"_s, u"zm"_s, u"zs"_s), kAbc,
                                     test::legacyRule(u"abc"_s, u"Other"_s, u"om"_s, u"os"_s)}
        << QList<EmailLegacyRuleMigrationCandidate>{abc,
                                                    {u"native-filter-"_s + fnv1a64Hex(u"zz"_s),
                                                     u"native-filter-migration-v1-"_s + fnv1a64Hex(u"zz"_s), u"Z"_s,
                                                     u"zm"_s, u"zs"_s, 2002}};
}

void TstEmailZoomableInboxSettings::legacyCandidates()
{
    QFETCH(QList<EmailFeedGroupRule>, rules);
    QFETCH(QList<EmailLegacyRuleMigrationCandidate>, candidates);
    QCOMPARE(EmailZoomableInboxViewModel::legacyRuleMigrationCandidates(rules), candidates);
    // Rows with candidates end here. The others go on to show that an import with nothing to move
    // sends no request.
    if (!candidates.isEmpty())
        return;
    // Nothing to import: nothing is asked and the message stays.
    auto fixture = configured();
    test::awaitTask(fixture->model->migrateLegacySavedFilters(rules, CancellationToken()));
    fixture->server.roundTrip();
    QVERIFY(fixture->server.requests().isEmpty());
    QVERIFY(!fixture->model->isMigratingLegacyRules());
}

void TstEmailZoomableInboxSettings::legacyImportOutcomes_data()
{
    // "creation" chooses how the write is answered and "readBack" how the configuration read after
    // it is answered. The last two columns say whether the model ends up holding the view and
    // whether it reads the activity.
    QTest::addColumn<QString>("creation");
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("viewKept");
    QTest::addColumn<bool>("activityRead");
    const QString failed = u"1 saved filter stayed on this device and will retry after Halvic reconnects."_s;
    QTest::newRow("created, user-managed")
        << u"ok"_s << u"ok"_s << u"Imported 1 saved filter as user-managed zoomable views."_s << true << true;
    // A view that Zovo manages does not count as imported, and the configuration that was read
    // back is not taken over.
    QTest::newRow("created, Zovo manages it") << u"ok"_s << u"zovo"_s << failed << false << false;
    // A successful reply is not believed by itself: the view is missing when read back, so the
    // rule stays on the device.
    QTest::newRow("created, absent") << u"scripted"_s << u"ok"_s << failed << false << false;
    QTest::newRow("created, read-back fails") << u"ok"_s << u"fails"_s << failed << false << false;
    // The write took effect but its reply was lost. Reading back finds the view, so it is kept,
    // yet nothing is announced and the activity is not read.
    QTest::newRow("creation failed, present") << u"dropped"_s << u"ok"_s << QString() << true << false;
    QTest::newRow("creation failed, absent") << u"fails"_s << u"ok"_s << failed << false << false;
    QTest::newRow("both fail") << u"fails"_s << u"fails"_s << failed << false << false;
}

// Imports one rule with the write and the read-back made to succeed or fail separately. What is
// read back decides the outcome, not the reply to the write.
void TstEmailZoomableInboxSettings::legacyImportOutcomes()
{
    QFETCH(QString, creation);
    QFETCH(QString, readBack);
    QFETCH(QString, message);
    QFETCH(bool, viewKept);
    QFETCH(bool, activityRead);
    auto fixture = configured();
    EmailZoomableInboxViewModel &model = *fixture->model;
    const QString externalKey = u"native-filter-e71fa2190541574b"_s;
    const QJsonObject audit{{u"audit"_s, InboxAuditEventRecord().toJson()}, {u"replayed"_s, false}};
    // Queued replies are used in order and in place of the cloud's own: the first answers the
    // write, so the cloud never applies it, and the second, if there is one, answers the
    // read-back.
    if (creation == u"scripted" || readBack == u"zovo") {
        // The cloud says it created the view without holding it, or hands it to Zovo at once.
        fixture->server.enqueue(jsonReply(200, audit));
        if (readBack == u"zovo") {
            // The view is added to a copy, so it exists only in the scripted reply and the fake
            // cloud itself stays unchanged.
            InboxConfigurationSnapshot held = fixture->cloud.configuration;
            InboxViewRecord view;
            view.externalKey = externalKey;
            view.managedBy = InboxManagedBy::zovo;
            held.views.append(view);
            fixture->server.enqueue(jsonReply(200, QJsonObject{{u"configuration"_s, held.toJson()}}));
        }
    } else if (creation == u"dropped") {
        fixture->cloud.faults.append({"/api/inbox/configuration", Fault::Kind::dropAfterApplying, "PATCH"});
    } else if (creation == u"fails") {
        fixture->cloud.faults.append({"/api/inbox/configuration", Fault::Kind::status, "PATCH", 500});
    }
    // Set only after configured() has done its own read, so the fault is left for the read-back.
    if (readBack == u"fails")
        fixture->cloud.faults.append({"/api/inbox/configuration", Fault::Kind::status, "GET", 500});

    QSignalSpy running(&model, &EmailZoomableInboxViewModel::isMigratingLegacyRulesChanged);
    test::awaitTask(model.migrateLegacySavedFilters({kAbc}, CancellationToken()));
    // Two changes, on and off, in every row: a failure must not leave the model marked as
    // importing.
    QCOMPARE(running.count(), 2);
    QVERIFY(!model.isMigratingLegacyRules());
    // No message and an empty message are treated alike here; the row with the lost reply expects
    // neither.
    QCOMPARE(model.legacyRuleMigrationMessage().value_or(QString()), message);
    const QJsonObject created = bodyTo(*fixture, "PATCH");
    QCOMPARE(created.value(u"externalKey"_s).toString(), externalKey);
    // The key is derived from the rule and is not a random UUID, so repeating the import after a
    // lost reply cannot create the view twice.
    QCOMPARE(created.value(u"idempotencyKey"_s).toString(), u"native-filter-migration-v1-e71fa2190541574b"_s);
    // Revision 0 means that no such view exists yet, whereas edits send the revision of the record
    // they change.
    QCOMPARE(created.value(u"ifRevision"_s).toInteger(), 0);
    QCOMPARE(created.value(u"patch"_s).toObject().value(u"displayOrder"_s).toInteger(), 2000);
    QCOMPARE(created.value(u"patch"_s).toObject().value(u"lifecycle"_s).toObject(),
             (QJsonObject{{u"state"_s, u"active"_s}}));
    const QList<InboxViewRecord> &views = model.configuration()->views;
    const bool kept = std::any_of(views.cbegin(), views.cend(),
                                  [&](const InboxViewRecord &view) { return view.externalKey == externalKey; });
    QCOMPARE(kept, viewKept);
    // The activity is read only after a confirmed creation. The other outcomes leave it alone.
    QCOMPARE(fixture->requestsTo("/api/inbox/activity"), activityRead ? 1 : 0);
}

// The import can be called on every load, so it must stay quiet once its views exist.
void TstEmailZoomableInboxSettings::aLegacyImportOfViewsTheCloudHoldsSendsNothing()
{
    auto fixture = configured();
    EmailZoomableInboxViewModel &model = *fixture->model;
    test::awaitTask(model.migrateLegacySavedFilters({kAbc}, CancellationToken()));
    QVERIFY(model.legacyRuleMigrationMessage());
    fixture->server.clearRequests();
    QSignalSpy configuration(&model, &EmailZoomableInboxViewModel::configurationChanged);
    // The next screen's load asks again: the cloud holds the view, so nothing is created.
    test::awaitTask(model.migrateLegacySavedFilters({kAbc}, CancellationToken()));
    fixture->server.roundTrip();
    QVERIFY(fixture->server.requests().isEmpty());
    // The message from the first import is cleared, so it is not shown again for a call that did
    // nothing.
    QCOMPARE(model.legacyRuleMigrationMessage(), std::nullopt);
    QCOMPARE(configuration.count(), 0);
    // A disabled service imports nothing either.
    fixture->cloud.enabled = false;
    // The model learns that the service is off only by asking. The traffic this causes is then
    // cleared before the import is tried.
    test::awaitTask(model.refreshCapability(CancellationToken()));
    fixture->server.clearRequests();
    // Uses a rule the cloud does not hold; with the one already imported, the test would pass
    // whether or not the service was enabled.
    test::awaitTask(
        model.migrateLegacySavedFilters({test::legacyRule(u"new"_s, u"N"_s, u"m"_s, u"s"_s)}, CancellationToken()));
    fixture->server.roundTrip();
    QVERIFY(fixture->server.requests().isEmpty());
}

void TstEmailZoomableInboxSettings::aLegacyImportWithoutConfigurationStaysOnTheDevice()
{
    // Built without configured(), so the model knows no configuration and the import has to read
    // it first. That read is the one that fails.
    OverviewFixture fixture;
    fixture.cloud.faults.append({"/api/inbox/configuration", Fault::Kind::status, "GET", 503});
    test::awaitTask(fixture.model->migrateLegacySavedFilters({kAbc}, CancellationToken()));
    // This message gives no number, unlike the one for a rule whose creation failed, because the
    // import stopped before it reached any rule.
    QCOMPARE(fixture.model->legacyRuleMigrationMessage(),
             std::optional(u"Saved filters stayed on this device and will retry after Halvic reconnects."_s));
    QCOMPARE(fixture.model->configuration(), std::nullopt);
    // Without a configuration it cannot be known which views already exist, so nothing may be
    // created.
    QCOMPARE(fixture.requestsTo("/api/inbox/configuration", "PATCH"), 0);
    // The next call starts over and imports.
    test::awaitTask(fixture.model->migrateLegacySavedFilters({kAbc}, CancellationToken()));
    // The fault was used up by the first read, so the second call succeeds, which shows that a
    // failed attempt leaves nothing behind that blocks a retry.
    QCOMPARE(fixture.model->legacyRuleMigrationMessage(),
             std::optional(u"Imported 1 saved filter as user-managed zoomable views."_s));
}

// Provides the application object whose event loop the awaited tasks need. The class with Q_OBJECT
// is defined in a source file, so the generated moc file has to be included after it.
QTEST_MAIN(TstEmailZoomableInboxSettings)
#include "tst_EmailZoomableInboxSettings.moc"
