// The inbox client's request core over a real loopback socket: the bytes of every request, the
// refusals that send nothing, the one mapping of reply statuses and the reply checks of the work
// mutations.
#include "InboxClientTesting.h"

#include "cloud/context/HalvicCloudSessionBridge.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QThread>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::dropped;
using test::FakeHttpReply;
using test::InboxCall;

namespace {

const QString kHash = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;

InboxPolicyRecord policy()
{
    InboxPolicyRecord record;
    record.revision = 3;
    return record;
}

InboxViewRecord view()
{
    InboxViewRecord record;
    record.externalKey = u"travel"_s;
    record.revision = 4;
    return record;
}

FocusRecord focus(InboxFocusKind kind = InboxFocusKind::project)
{
    FocusRecord record;
    record.externalKey = u"offsite"_s;
    record.kind = kind;
    record.revision = 5;
    record.name = u"Offsite"_s;
    record.intent = u"Plan"_s;
    record.matchingPrompt = u"offsite"_s;
    record.action = InboxFocusActionRecord{u"Old"_s, u"never"_s, u"old-bot"_s};
    return record;
}

BotConfigurationRecord bot()
{
    BotConfigurationRecord record;
    record.revision = 6;
    return record;
}

/// Every operation under a name, with the arguments of its row in the request table.
const QHash<QString, InboxCall> &calls()
{
    static const QHash<QString, InboxCall> table = [] {
        QHash<QString, InboxCall> t;
        using C = const HalvicInboxCloudClient &;
        const auto none = std::optional<QString>();
        t[u"overview bare"_s] = [=](C c) {
            return dropped(c.fetchOverview(none, std::nullopt, {}, none, none, none, none, none, std::nullopt));
        };
        t[u"overview full"_s] = [](C c) {
            return dropped(c.fetchOverview(u"cp 1/a"_s, -5, {u"a"_s, u"b"_s}, u"n+1&x=2#"_s, u"s"_s, u"h"_s, u"c"_s,
                                           u"sec"_s, 500));
        };
        t[u"overview handled only"_s] = [=](C c) {
            return dropped(c.fetchOverview(u""_s, std::nullopt, {}, none, none, u"h"_s, none, none, 0));
        };
        t[u"overview limit -3"_s] = [=](C c) {
            return dropped(c.fetchOverview(none, std::nullopt, {u"a"_s, u"a"_s}, none, none, none, none, none, -3));
        };
        t[u"current checkpoint"_s] = [](C c) { return dropped(c.fetchCurrentCheckpoint({u"a"_s, u"b"_s}, 7)); };
        t[u"current checkpoint bare"_s] = [](C c) { return dropped(c.fetchCurrentCheckpoint({}, std::nullopt)); };
        t[u"create checkpoint bare"_s] = [](C c) { return dropped(c.createCheckpoint({}, std::nullopt, u"k1"_s)); };
        t[u"create checkpoint full"_s] = [](C c) { return dropped(c.createCheckpoint({u"a"_s, u"b"_s}, 9, u"k"_s)); };
        t[u"complete checkpoint"_s] = [](C c) { return dropped(c.completeCheckpoint(u"cp/../x"_s, u""_s)); };
        t[u"router"_s] = [](C c) { return dropped(c.fetchRouterConnection()); };
        t[u"save router"_s] = [](C c) {
            return dropped(c.saveRouterCredentials(u"https://hooks.example/r"_s, u"sk-secret-1234"_s));
        };
        t[u"save router empty"_s] = [](C c) { return dropped(c.saveRouterCredentials(u""_s, u""_s)); };
        t[u"disconnect router"_s] = [](C c) { return dropped(c.disconnectRouter()); };
        t[u"pairing"_s] = [](C c) { return dropped(c.beginRouterPairing()); };
        t[u"configuration"_s] = [](C c) { return dropped(c.fetchConfiguration()); };
        t[u"availability"_s] = [](C c) { return dropped(c.fetchConfigurationAvailability()); };
        t[u"activity 250"_s] = [](C c) { return dropped(c.fetchActivity(250, std::nullopt)); };
        t[u"activity 0 empty cursor"_s] = [](C c) { return dropped(c.fetchActivity(0, u""_s)); };
        t[u"activity 40 cursor"_s] = [](C c) { return dropped(c.fetchActivity(40, u"abc"_s)); };
        t[u"undo activity"_s] = [](C c) { return dropped(c.undoActivity(u"a b?"_s, std::nullopt, u"k"_s)); };
        t[u"undo activity revision"_s] = [](C c) { return dropped(c.undoActivity(u"audit-1"_s, 7, u"k"_s)); };
        t[u"policy"_s] = [](C c) { return dropped(c.updatePolicy(policy(), u"t"_s, u"d"_s, std::nullopt, u"k"_s)); };
        t[u"policy empty accounts"_s] = [](C c) {
            return dropped(c.updatePolicy(policy(), u"t"_s, u"d"_s, QStringList(), u"k"_s));
        };
        t[u"view"_s] = [](C c) { return dropped(c.updateView(view(), u"N"_s, u"M"_s, u"S"_s, std::nullopt, u"k"_s)); };
        t[u"view lifecycle"_s] = [](C c) {
            return dropped(c.updateView(view(), u"N"_s, u"M"_s, u"S"_s,
                                        InboxLifecycleRecord{InboxLifecycleState::paused, 99}, u"k"_s));
        };
        t[u"create view"_s] = [](C c) {
            return dropped(c.createView(u"new/key"_s, u"N"_s, u"M"_s, u"S"_s, std::nullopt, {}, u"k"_s));
        };
        t[u"create view ordered"_s] = [](C c) {
            return dropped(c.createView(u"k2"_s, u"N"_s, u"M"_s, u"S"_s, 2001, {}, u"k"_s));
        };
        t[u"focus action and clear"_s] = [](C c) {
            return dropped(c.updateFocus(focus(), u"N"_s, u"I"_s, u"M"_s,
                                         InboxFocusActionRecord{u"Book"_s, u"safe_only"_s, std::nullopt}, true,
                                         std::nullopt, u"k"_s));
        };
        t[u"focus clear"_s] = [](C c) {
            return dropped(c.updateFocus(focus(), u"N"_s, u"I"_s, u"M"_s, std::nullopt, true, std::nullopt, u"k"_s));
        };
        t[u"focus keep"_s] = [](C c) {
            return dropped(c.updateFocus(focus(), u"N"_s, u"I"_s, u"M"_s, std::nullopt, false,
                                         InboxLifecycleRecord{InboxLifecycleState::completed, std::nullopt}, u"k"_s));
        };
        t[u"focus lifecycle"_s] = [](C c) {
            return dropped(
                c.setFocusLifecycle(focus(InboxFocusKind::unknown), InboxLifecycleState::paused, std::nullopt, u"k"_s));
        };
        t[u"focus lifecycle expiry"_s] = [](C c) {
            return dropped(c.setFocusLifecycle(focus(), InboxLifecycleState::active, 1700000000, u"k"_s));
        };
        t[u"bot empty"_s] = [](C c) { return dropped(c.updateBotConfiguration(bot(), u"R"_s, {}, {}, u"k"_s)); };
        t[u"bot targets"_s] = [](C c) {
            return dropped(c.updateBotConfiguration(bot(), u"R"_s,
                                                    {InboxTargetBotRecord{u"travel-bot"_s, std::nullopt, {u"book"_s}}},
                                                    {u"wake"_s}, u"k"_s));
        };
        t[u"release policy"_s] = [](C c) {
            return dropped(c.returnManagementToZovo(u"policy"_s, std::nullopt, 3, u"k"_s));
        };
        t[u"release focus"_s] = [](C c) {
            return dropped(c.returnManagementToZovo(u"focus"_s, u"offsite"_s, 5, u"k"_s));
        };
        t[u"approve"_s] = [](C c) { return dropped(c.approveWorkEvent(u"evt/1"_s, 2, kHash, u"k"_s)); };
        t[u"cancel"_s] = [](C c) { return dropped(c.cancelWorkEvent(u"evt-1"_s, 2, u" "_s)); };
        t[u"obligation"_s] = [](C c) { return dropped(c.fetchObligation(u"ob?1"_s)); };
        t[u"obligation escapes"_s] = [](C c) { return dropped(c.fetchObligation(u"café!*'()~_.-z"_s)); };
        t[u"resolve"_s] = [](C c) { return dropped(c.resolveObligation(u"ob-1"_s, 4, u"k"_s)); };
        t[u"reopen"_s] = [](C c) { return dropped(c.reopenObligation(u"ob-1"_s, 1, u"k"_s)); };
        t[u"respond"_s] = [](C c) {
            return dropped(
                c.respondToObligation(u"ob-1"_s, u"tenant-1"_s, 4, u"k"_s, ObligationResponse::choice(u"paris"_s)));
        };
        t[u"respond empty owner"_s] = [](C c) {
            return dropped(c.respondToObligation(u"ob-1"_s, u""_s, 4, u"k"_s,
                                                 ObligationResponse::information({{u"f"_s, u"a/b"_s}})));
        };
        t[u"reviews"_s] = [](C c) { return dropped(c.fetchReviewArchives(std::nullopt, 0)); };
        t[u"reviews cursor 0"_s] = [](C c) { return dropped(c.fetchReviewArchives(0, 1000)); };
        t[u"reviews cursor -3"_s] = [](C c) { return dropped(c.fetchReviewArchives(-3, 20)); };
        t[u"review"_s] = [](C c) { return dropped(c.fetchReviewArchive(u"rv 1"_s)); };
        t[u"archive"_s] = [](C c) { return dropped(c.archiveSummary(u"dg-1"_s, 3, u"k"_s)); };
        t[u"undo status"_s] = [](C c) { return dropped(c.fetchReviewUndoStatus(u"rv-1"_s)); };
        t[u"undo record"_s] = [](C c) { return dropped(c.fetchReviewUndo(u"rv-1"_s)); };
        t[u"undo review"_s] = [](C c) { return dropped(c.undoReviewArchive(u"rv-1"_s, 2, u"k"_s)); };
        // The refusals.
        t[u"approve upper-case hash"_s] = [](C c) {
            return dropped(c.approveWorkEvent(u"evt-1"_s, 2, kHash.toUpper(), u"k"_s));
        };
        t[u"approve short hash"_s] = [](C c) {
            return dropped(c.approveWorkEvent(u"evt-1"_s, 2, kHash.chopped(1), u"k"_s));
        };
        t[u"approve long hash"_s] = [](C c) {
            return dropped(c.approveWorkEvent(u"evt-1"_s, 2, kHash + u'0', u"k"_s));
        };
        t[u"approve hash with space"_s] = [](C c) {
            return dropped(c.approveWorkEvent(u"evt-1"_s, 2, kHash.chopped(1) + u' ', u"k"_s));
        };
        t[u"approve revision 0"_s] = [](C c) { return dropped(c.approveWorkEvent(u"evt-1"_s, 0, kHash, u"k"_s)); };
        t[u"cancel empty id"_s] = [](C c) { return dropped(c.cancelWorkEvent(u""_s, 2, u"k"_s)); };
        t[u"cancel dot dot"_s] = [](C c) { return dropped(c.cancelWorkEvent(u".."_s, 2, u"k"_s)); };
        t[u"resolve empty key"_s] = [](C c) { return dropped(c.resolveObligation(u"ob-1"_s, 4, u""_s)); };
        t[u"reopen revision -1"_s] = [](C c) { return dropped(c.reopenObligation(u"ob-1"_s, -1, u"k"_s)); };
        t[u"respond owner CRLF"_s] = [](C c) {
            return dropped(c.respondToObligation(u"ob-1"_s, u"tenant\r\nx-evil: 1"_s, 4, u"k"_s,
                                                 ObligationResponse::choice(u"a"_s)));
        };
        t[u"respond owner LF"_s] = [](C c) {
            return dropped(
                c.respondToObligation(u"ob-1"_s, u"tenant\n"_s, 4, u"k"_s, ObligationResponse::choice(u"a"_s)));
        };
        t[u"respond owner tab"_s] = [](C c) {
            return dropped(
                c.respondToObligation(u"ob-1"_s, u"ten\tant"_s, 4, u"k"_s, ObligationResponse::choice(u"a"_s)));
        };
        t[u"respond owner DEL"_s] = [](C c) {
            return dropped(
                c.respondToObligation(u"ob-1"_s, u"tenant\x7f"_s, 4, u"k"_s, ObligationResponse::choice(u"a"_s)));
        };
        t[u"complete empty checkpoint"_s] = [](C c) { return dropped(c.completeCheckpoint(u""_s, u"k"_s)); };
        t[u"complete dot checkpoint"_s] = [](C c) { return dropped(c.completeCheckpoint(u"."_s, u"k"_s)); };
        t[u"undo dot dot activity"_s] = [](C c) { return dropped(c.undoActivity(u".."_s, 1, u"k"_s)); };
        t[u"obligation empty id"_s] = [](C c) { return dropped(c.fetchObligation(u""_s)); };
        t[u"review dot"_s] = [](C c) { return dropped(c.fetchReviewArchive(u"."_s)); };
        t[u"undo status dot dot"_s] = [](C c) { return dropped(c.fetchReviewUndoStatus(u".."_s)); };
        t[u"archive empty digest"_s] = [](C c) { return dropped(c.archiveSummary(u""_s, 3, u"k"_s)); };
        t[u"undo review revision 0"_s] = [](C c) { return dropped(c.undoReviewArchive(u"rv-1"_s, 0, u"k"_s)); };
        return t;
    }();
    return table;
}

void run(const QString &name, const HalvicInboxCloudClient &client)
{
    QVERIFY2(calls().contains(name), qPrintable(name));
    test::awaitTask(calls().value(name)(client));
}

const QByteArray kNoBody = "(none)"_ba;

} // namespace

class TstHalvicInboxCloudClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void requestBytes_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("owner");
        const auto row = [](const char *call, const QByteArray &method, const QByteArray &target,
                            const QByteArray &body = kNoBody, const QByteArray &owner = kNoBody) {
            QTest::newRow(call) << QString::fromUtf8(call) << method << target << body << owner;
        };
        const QByteArray inbox = "/v1/api/inbox/"_ba;
        row("overview bare", "GET", inbox + "overview");
        row("overview full", "GET",
            inbox
                + "overview?checkpointId=cp%201%2Fa&since=-5&accountIds=a,b&needsCursor=n%2B1%26x%3D2%23"
                  "&summariesCursor=s&handledCursor=h&conflictsCursor=c&securityCursor=sec&limit=200");
        row("overview handled only", "GET", inbox + "overview?checkpointId=&handledCursor=h&limit=1");
        row("overview limit -3", "GET", inbox + "overview?accountIds=a,a&limit=1");
        row("current checkpoint", "GET", inbox + "checkpoints?accountIds=a,b&since=7");
        row("current checkpoint bare", "GET", inbox + "checkpoints");
        row("create checkpoint bare", "POST", inbox + "checkpoints", R"({"idempotencyKey":"k1"})");
        row("create checkpoint full", "POST", inbox + "checkpoints",
            R"({"accountIds":["a","b"],"idempotencyKey":"k","since":9})");
        // An identifier from the cloud stays one segment: its "/" never reaches another resource.
        row("complete checkpoint", "POST", inbox + "checkpoints/cp%2F..%2Fx/complete", R"({"idempotencyKey":""})");
        row("router", "GET", "/v1/api/zovo/router");
        row("save router", "PUT", "/v1/api/zovo/router",
            R"({"routineSenderKey":"sk-secret-1234","routineWebhookUrl":"https:\/\/hooks.example\/r"})");
        row("save router empty", "PUT", "/v1/api/zovo/router", R"({"routineSenderKey":"","routineWebhookUrl":""})");
        row("disconnect router", "DELETE", "/v1/api/zovo/router");
        row("pairing", "POST", "/v1/api/zovo/router/pairing", "{}");
        row("configuration", "GET", inbox + "configuration");
        row("availability", "GET", inbox + "configuration");
        row("activity 250", "GET", inbox + "activity?limit=100");
        row("activity 0 empty cursor", "GET", inbox + "activity?limit=1&cursor=");
        row("activity 40 cursor", "GET", inbox + "activity?limit=40&cursor=abc");
        row("undo activity", "POST", inbox + "activity/a%20b%3F/undo", R"({"idempotencyKey":"k"})");
        row("undo activity revision", "POST", inbox + "activity/audit-1/undo",
            R"({"idempotencyKey":"k","ifRevision":7})");
        row("policy", "PATCH", inbox + "configuration",
            R"({"idempotencyKey":"k","ifRevision":3,"patch":{"digestPrompt":"d","triagePrompt":"t"},"resource":"policy"})");
        row("policy empty accounts", "PATCH", inbox + "configuration",
            R"({"idempotencyKey":"k","ifRevision":3,"patch":{"accountIds":[],"digestPrompt":"d","triagePrompt":"t"},"resource":"policy"})");
        row("view", "PATCH", inbox + "configuration",
            R"({"externalKey":"travel","idempotencyKey":"k","ifRevision":4,"patch":{"matchingPrompt":"M","name":"N","synthesisPrompt":"S"},"resource":"view"})");
        row("view lifecycle", "PATCH", inbox + "configuration",
            R"({"externalKey":"travel","idempotencyKey":"k","ifRevision":4,"patch":{"lifecycle":{"expiresAt":99,"state":"paused"},"matchingPrompt":"M","name":"N","synthesisPrompt":"S"},"resource":"view"})");
        row("create view", "PATCH", inbox + "configuration",
            R"({"externalKey":"new\/key","idempotencyKey":"k","ifRevision":0,"patch":{"lifecycle":{"state":"active"},"matchingPrompt":"M","name":"N","synthesisPrompt":"S"},"resource":"view"})");
        row("create view ordered", "PATCH", inbox + "configuration",
            R"({"externalKey":"k2","idempotencyKey":"k","ifRevision":0,"patch":{"displayOrder":2001,"lifecycle":{"state":"active"},"matchingPrompt":"M","name":"N","synthesisPrompt":"S"},"resource":"view"})");
        row("focus action and clear", "PATCH", inbox + "configuration",
            R"({"externalKey":"offsite","idempotencyKey":"k","ifRevision":5,"kind":"project","patch":{"action":{"approval":"safe_only","instruction":"Book","targetBotLabel":""},"intent":"I","matchingPrompt":"M","name":"N"},"resource":"focus"})");
        row("focus clear", "PATCH", inbox + "configuration",
            R"({"externalKey":"offsite","idempotencyKey":"k","ifRevision":5,"kind":"project","patch":{"action":null,"intent":"I","matchingPrompt":"M","name":"N"},"resource":"focus"})");
        row("focus keep", "PATCH", inbox + "configuration",
            R"({"externalKey":"offsite","idempotencyKey":"k","ifRevision":5,"kind":"project","patch":{"intent":"I","lifecycle":{"state":"completed"},"matchingPrompt":"M","name":"N"},"resource":"focus"})");
        row("focus lifecycle", "PATCH", inbox + "configuration",
            R"({"externalKey":"offsite","idempotencyKey":"k","ifRevision":5,"kind":"unknown","patch":{"intent":"Plan","lifecycle":{"state":"paused"},"matchingPrompt":"offsite","name":"Offsite"},"resource":"focus"})");
        row("focus lifecycle expiry", "PATCH", inbox + "configuration",
            R"({"externalKey":"offsite","idempotencyKey":"k","ifRevision":5,"kind":"project","patch":{"intent":"Plan","lifecycle":{"expiresAt":1700000000,"state":"active"},"matchingPrompt":"offsite","name":"Offsite"},"resource":"focus"})");
        row("bot empty", "PATCH", inbox + "configuration",
            R"({"idempotencyKey":"k","ifRevision":6,"patch":{"capabilities":[],"routerInstructions":"R","targetBots":[]},"resource":"bot"})");
        row("bot targets", "PATCH", inbox + "configuration",
            R"({"idempotencyKey":"k","ifRevision":6,"patch":{"capabilities":["wake"],"routerInstructions":"R","targetBots":[{"capabilities":["book"],"label":"travel-bot"}]},"resource":"bot"})");
        row("release policy", "PATCH", inbox + "configuration",
            R"({"idempotencyKey":"k","ifRevision":3,"resource":"release_management","targetType":"policy"})");
        row("release focus", "PATCH", inbox + "configuration",
            R"({"externalKey":"offsite","idempotencyKey":"k","ifRevision":5,"resource":"release_management","targetType":"focus"})");
        row("approve", "POST", inbox + "work/evt%2F1/approve",
            R"({"expectedApprovalHash":")" + kHash.toLatin1() + R"(","expectedRevision":2,"idempotencyKey":"k"})");
        row("cancel", "POST", inbox + "work/evt-1/cancel", R"({"expectedRevision":2,"idempotencyKey":" "})");
        row("obligation", "GET", inbox + "obligations/ob%3F1");
        row("obligation escapes", "GET", inbox + "obligations/caf%C3%A9%21%2A%27%28%29~_.-z");
        row("resolve", "POST", inbox + "obligations/ob-1/resolve", R"({"expectedRevision":4,"idempotencyKey":"k"})");
        row("reopen", "POST", inbox + "obligations/ob-1/reopen", R"({"expectedRevision":1,"idempotencyKey":"k"})");
        row("respond", "POST", inbox + "obligations/ob-1/respond",
            R"({"expectedRevision":4,"idempotencyKey":"k","response":{"choiceId":"paris","kind":"choice"}})",
            "tenant-1");
        row("respond empty owner", "POST", inbox + "obligations/ob-1/respond",
            R"({"expectedRevision":4,"idempotencyKey":"k","response":{"kind":"information","values":[{"id":"f","value":"a\/b"}]}})",
            "");
        row("reviews", "GET", inbox + "reviews?limit=1");
        row("reviews cursor 0", "GET", inbox + "reviews?limit=50&cursor=0");
        row("reviews cursor -3", "GET", inbox + "reviews?limit=20&cursor=-3");
        row("review", "GET", inbox + "reviews/rv%201");
        row("archive", "POST", inbox + "reviews", R"({"digestId":"dg-1","expectedRevision":3,"idempotencyKey":"k"})");
        row("undo status", "GET", inbox + "reviews/rv-1/undo");
        row("undo record", "GET", inbox + "reviews/rv-1/undo");
        row("undo review", "POST", inbox + "reviews/rv-1/undo", R"({"expectedRevision":2,"idempotencyKey":"k"})");
    }

    void requestBytes()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, owner);
        test::FakeCloudServer server;
        server.respond(500, {});
        // A base path without its final "/": the core adds exactly one.
        const QString failure =
            test::outcomeOf([&] { run(call, test::inboxClient(server.url(u"/v1"_s), u" tok\n"_s)); });
        QCOMPARE(failure, u"Halvic Inbox request failed with HTTP 500."_s);
        QCOMPARE(server.requests().size(), 1);
        const test::FakeHttpRequest &request = server.requests().constFirst();
        QCOMPARE(request.method, method);
        QCOMPARE(request.target, target);
        QCOMPARE(request.header("x-halvic-data-generation"), "zovo-v1"_ba);
        QCOMPARE(request.header("Accept"), "application/json"_ba);
        QCOMPARE(request.header("Authorization"), "Bearer tok"_ba);
        if (body == kNoBody) {
            QVERIFY(request.body.isEmpty());
            QCOMPARE(request.header("Content-Type"), std::nullopt);
        } else {
            QCOMPARE(request.body, body);
            QCOMPARE(request.header("Content-Type"), "application/json"_ba);
        }
        QCOMPARE(request.header("x-halvic-owner"), owner == kNoBody ? std::nullopt : std::optional(owner));
    }

    void basePathGetsOneSlash()
    {
        test::FakeCloudServer server;
        server.respond(500, {});
        for (const QString &base : {u"/v1"_s, u"/v1/"_s, u"/"_s}) {
            test::outcomeOf([&] { run(u"configuration"_s, test::inboxClient(server.url(base))); });
        }
        QCOMPARE(server.requests().size(), 3);
        QCOMPARE(server.requests().at(0).target, "/v1/api/inbox/configuration"_ba);
        QCOMPARE(server.requests().at(1).target, "/v1/api/inbox/configuration"_ba);
        QCOMPARE(server.requests().at(2).target, "/api/inbox/configuration"_ba);
        QCOMPARE(test::inboxClient(QUrl(u"https://inbox.example/v1"_s)).resolveURL(u"api/inbox/overview"_s),
                 QUrl(u"https://inbox.example/v1/api/inbox/overview"_s));
    }

    // Without a developer token the app's client exists once a token provider is installed,
    // whatever the signed-in flag says.
    void configuredFromEnvironmentFollowsTheBridge()
    {
        HalvicCloudSessionBridge &bridge = HalvicCloudSessionBridge::shared();
        bridge.uninstall();
        QVERIFY(!HalvicInboxCloudClient::configuredFromEnvironment());
        bridge.install([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        bridge.setSignedIn(false);
        const std::optional<HalvicInboxCloudClient> client = HalvicInboxCloudClient::configuredFromEnvironment();
        bridge.uninstall();
        QVERIFY(client);
        QVERIFY(client->configuration.baseURL);
        QCOMPARE(client->configuration.bearerToken, std::nullopt);
    }

    void refusalsSendNothing_data()
    {
        QTest::addColumn<QString>("call");
        const char *rows[] = {"approve upper-case hash", "approve short hash",        "approve long hash",
                              "approve hash with space", "approve revision 0",        "cancel empty id",
                              "cancel dot dot",          "resolve empty key",         "reopen revision -1",
                              "respond owner CRLF",      "respond owner LF",          "respond owner tab",
                              "respond owner DEL",       "complete empty checkpoint", "complete dot checkpoint",
                              "undo dot dot activity",   "obligation empty id",       "review dot",
                              "undo status dot dot",     "archive empty digest",      "undo review revision 0"};
        for (const char *row : rows)
            QTest::newRow(row) << QString::fromUtf8(row);
    }

    void refusalsSendNothing()
    {
        QFETCH(QString, call);
        test::FakeCloudServer server;
        server.respond(200, "{}");
        int tokenReads = 0;
        const HalvicInboxCloudClient client(HalvicCloudConfiguration(server.baseUrl(), std::nullopt, 50),
                                            &HalvicInboxCloudClient::urlSessionFetch,
                                            [&tokenReads]() -> QCoro::Task<std::optional<QString>> {
                                                ++tokenReads;
                                                co_return u"token"_s;
                                            });
        QCOMPARE(test::outcomeOf([&] { run(call, client); }), u"Halvic Inbox returned an invalid response."_s);
        QCOMPARE(tokenReads, 0);
        QVERIFY(server.requests().isEmpty());
    }

    // Where the token may not go, or there is none to send, nothing is sent.
    void tokenAndBaseURL_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<int>("tokenReads");
        QTest::addColumn<QString>("outcome");
        const QString notConfigured = u"Halvic Inbox is not configured."_s;
        QTest::newRow("no base URL") << QString() << std::optional(u"t"_s) << 0 << notConfigured;
        QTest::newRow("plain http to another host")
            << u"http://inbox.example/"_s << std::optional(u"t"_s) << 0 << notConfigured;
        QTest::newRow("no token") << u"server"_s << std::optional<QString>() << 1 << notConfigured;
        QTest::newRow("blank token") << u"server"_s << std::optional(u" \n "_s) << 1 << notConfigured;
        QTest::newRow("token with a line break") << u"server"_s << std::optional(u"a\r\nx: y"_s) << 1 << notConfigured;
    }

    void tokenAndBaseURL()
    {
        QFETCH(QString, base);
        QFETCH(std::optional<QString>, token);
        QFETCH(int, tokenReads);
        QFETCH(QString, outcome);
        test::FakeCloudServer server;
        server.respond(200, "{}");
        int reads = 0;
        std::optional<QUrl> url;
        if (base == u"server")
            url = server.baseUrl();
        else if (!base.isEmpty())
            url = QUrl(base);
        const HalvicInboxCloudClient client(HalvicCloudConfiguration(url, std::nullopt, 50),
                                            &HalvicInboxCloudClient::urlSessionFetch,
                                            [&reads, token]() -> QCoro::Task<std::optional<QString>> {
                                                ++reads;
                                                co_return token;
                                            });
        QCOMPARE(test::outcomeOf([&] { run(u"router"_s, client); }), outcome);
        QCOMPARE(reads, tokenReads);
        QVERIFY(server.requests().isEmpty());
    }

    // One table for what every reply status becomes, through the operations that read a status
    // of their own.
    void replyStatuses_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        const QString failed = u"Halvic Inbox request failed with HTTP "_s;
        const QString invalid = u"Halvic Inbox returned an invalid response."_s;
        const QByteArray obligation = obligationJson();
        QTest::newRow("401 with a body") << u"resolve"_s << 401 << "{\"code\":\"x\"}"_ba
                                         << u"Halvic Inbox could not authorize this account. Sign in again."_s;
        QTest::newRow("200") << u"resolve"_s << 200 << R"({"replayed":false,"obligation":)" + obligation + "}"
                             << u"ok"_s;
        QTest::newRow("201 with extra members")
            << u"resolve"_s << 201 << R"({"x":1,"replayed":true,"obligation":)" + obligation + "}" << u"ok"_s;
        QTest::newRow("204 empty") << u"resolve"_s << 204 << QByteArray() << invalid;
        QTest::newRow("200 without its member") << u"resolve"_s << 200 << "{}"_ba << invalid;
        QTest::newRow("409 conflict") << u"resolve"_s << 409
                                      << R"({"code":"obligation_revision_conflict","current":)" + obligation
                + "}" << u"This request changed on another device. Review its updated state and try again."_s;
        QTest::newRow("409 conflict without current")
            << u"resolve"_s << 409 << " {\"code\":\"obligation_revision_conflict\"}\n"_ba
            << failed + u"409: {\"code\":\"obligation_revision_conflict\"}"_s;
        const QByteArray otherCode = R"({"code":"checkpoint_not_open","current":)" + obligation + "}";
        QVERIFY(otherCode.size() > 500);
        QTest::newRow("409 another code") << u"complete checkpoint"_s << 409 << otherCode
                                          << failed + u"409: "_s
                + QString::fromUtf8(json::encode(json::parse(otherCode), json::JsonStyle::Canonical).left(500));
        // Only the cloud's error envelope is shown; any other body, of any length, gives the status.
        QTest::newRow("500 long body") << u"router"_s << 500 << QByteArray(2000, 'z') << failed + u"500."_s;
        QTest::newRow("500 envelope cut inside a character")
            << u"router"_s << 500 << "{\"error\":\"" + QByteArray(489, 'a') + "\xc3\xa9" + QByteArray(10, 'b') + "\"}"
            << failed + u"500: {\"error\":\""_s + QString(489, u'a') + QChar(0xfffd);
        QTest::newRow("500 blanks") << u"router"_s << 500 << " \n\t "_ba << failed + u"500."_s;
        QTest::newRow("503 message") << u"router"_s << 503 << "  upstream timeout\n"_ba << failed + u"503."_s;
        QTest::newRow("502 a proxy's page")
            << u"router"_s << 502 << "<html><body>Bad gateway</body></html>"_ba << failed + u"502."_s;
        QTest::newRow("500 an object that is no envelope")
            << u"router"_s << 500 << R"({"error":5})"_ba << failed + u"500."_s;
        QTest::newRow("422 envelope quoting the request")
            << u"save router"_s << 422
            << R"({"error":"bad key sk-secret-1234 for https:\/\/hooks.example\/r","request":{"routineSenderKey":"sk-secret-1234"}})"_ba
            << failed
                + u"422: {\"error\":\"bad key [removed] for [removed]\",\"request\":{\"routineSenderKey\":\"[removed]\"}}"_s;
        QTest::newRow("422 the key escaped in the envelope")
            << u"save router"_s << 422 << R"({"message":"sk-secret-\u0031234"})"_ba
            << failed + u"422: {\"message\":\"[removed]\"}"_s;
        QTest::newRow("422 the key as a member name")
            << u"save router"_s << 422 << R"({"code":"bad","sk-secret-1234":true})"_ba
            << failed + u"422: {\"[removed]\":true,\"code\":\"bad\"}"_s;
        QTest::newRow("422 the key where the text is cut")
            << u"save router"_s << 422 << "{\"error\":\"" + QByteArray(480, 'a') + "sk-secret-1234\"}"
            << failed + u"422: {\"error\":\""_s + QString(480, u'a') + u"[removed]\""_s;
        QTest::newRow("400 plain text quoting the key")
            << u"save router"_s << 400 << "routineSenderKey=sk-secret-1234 rejected"_ba << failed + u"400."_s;
        QTest::newRow("403 envelope quoting the token")
            << u"router"_s << 403 << R"({"error":"Bearer token-1 is not allowed here"})"_ba
            << failed + u"403: {\"error\":\"Bearer [removed] is not allowed here\"}"_s;
        QTest::newRow("302 not followed") << u"router"_s << 302 << QByteArray() << failed + u"302."_s;
        QTest::newRow("configuration 404") << u"configuration"_s << 404 << "missing"_ba << failed + u"404."_s;
        QTest::newRow("availability 404") << u"availability"_s << 404 << QByteArray() << u"disabled"_s;
        QTest::newRow("availability 403")
            << u"availability"_s << 403 << R"({"code":"no"})"_ba << failed + u"403: {\"code\":\"no\"}"_s;
        QTest::newRow("availability 401") << u"availability"_s << 401 << QByteArray()
                                          << u"Halvic Inbox could not authorize this account. Sign in again."_s;
        QTest::newRow("availability 200 without configuration") << u"availability"_s << 200 << "{}"_ba << invalid;
        QTest::newRow("undo status 404") << u"undo status"_s << 404 << "gone"_ba << u"none"_s;
        QTest::newRow("undo status 410") << u"undo status"_s << 410 << "gone"_ba << failed + u"410."_s;
        QTest::newRow("undo status 200 empty") << u"undo status"_s << 200 << QByteArray() << invalid;
        QTest::newRow("undo record 404") << u"undo record"_s << 404 << QByteArray() << u"none"_s;
        QTest::newRow("undo record without undo")
            << u"undo record"_s << 200 << R"({"availability":{"available":true}})"_ba << u"none"_s;
        QTest::newRow("review 404") << u"review"_s << 404 << QByteArray() << failed + u"404."_s;
        QTest::newRow("current checkpoint null")
            << u"current checkpoint"_s << 200 << R"({"checkpoint":null})"_ba << u"none"_s;
        QTest::newRow("current checkpoint empty") << u"current checkpoint"_s << 200 << "{}"_ba << u"none"_s;
        QTest::newRow("create checkpoint empty") << u"create checkpoint bare"_s << 200 << "{}"_ba << invalid;
        QTest::newRow("complete checkpoint null")
            << u"complete checkpoint"_s << 200 << R"({"checkpoint":null})"_ba << invalid;
        QTest::newRow("router null") << u"router"_s << 200 << R"({"router":null})"_ba << invalid;
        QTest::newRow("pairing missing") << u"pairing"_s << 200 << R"({"router":{}})"_ba << invalid;
        QTest::newRow("activity items missing") << u"activity 250"_s << 200 << R"({"nextCursor":"n"})"_ba << invalid;
        QTest::newRow("activity cursor a number")
            << u"activity 250"_s << 200 << R"({"items":[],"nextCursor":5})"_ba << invalid;
        QTest::newRow("undo replayed not a Boolean")
            << u"undo activity"_s << 200 << R"({"audit":)" + auditJson() + R"(,"replayed":"yes"})" << invalid;
        QTest::newRow("undo without audit") << u"undo activity"_s << 200 << R"({"replayed":true})"_ba << invalid;
    }

    void replyStatuses()
    {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        test::FakeCloudServer server;
        server.enqueue(FakeHttpReply::json(status, body));
        const HalvicInboxCloudClient client = test::inboxClient(server.baseUrl());
        QString result;
        if (call == u"availability") {
            bool enabled = false;
            result = test::outcomeOf(
                [&] { enabled = test::awaitTask(client.fetchConfigurationAvailability()).isEnabled(); });
            if (result == u"ok" && !enabled)
                result = u"disabled"_s;
        } else if (call == u"undo status" || call == u"undo record" || call == u"current checkpoint") {
            bool present = false;
            result = test::outcomeOf([&] {
                if (call == u"undo status")
                    present = test::awaitTask(client.fetchReviewUndoStatus(u"rv-1"_s)).has_value();
                else if (call == u"undo record")
                    present = test::awaitTask(client.fetchReviewUndo(u"rv-1"_s)).has_value();
                else
                    present = test::awaitTask(client.fetchCurrentCheckpoint({}, std::nullopt)).has_value();
            });
            if (result == u"ok" && !present)
                result = u"none"_s;
        } else {
            result = test::outcomeOf([&] { run(call, client); });
        }
        QCOMPARE(result, outcome);
        QCOMPARE(server.requests().size(), 1);
    }

    // Where one secret holds another (a webhook address carrying the sender key) or two overlap,
    // every character of either goes: none is left beside a removed part.
    void secretsGoWhole_data()
    {
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        const QString key = u"sk-secret-1234"_s;
        const QString hook = u"https://hooks.example/r?key=sk-secret-1234&v=2"_s;
        QTest::newRow("the address holding the key, key first")
            << QStringList{key, hook} << R"({"error":"bad hook https://hooks.example/r?key=sk-secret-1234&v=2"})"_ba
            << u"{\"error\":\"bad hook [removed]\"}"_s;
        QTest::newRow("the address holding the key, address first")
            << QStringList{hook, key} << R"({"error":"bad hook https://hooks.example/r?key=sk-secret-1234&v=2"})"_ba
            << u"{\"error\":\"bad hook [removed]\"}"_s;
        QTest::newRow("the key alone beside the address")
            << QStringList{key, hook}
            << R"({"error":"sk-secret-1234 for https://hooks.example/r?key=sk-secret-1234&v=2"})"_ba
            << u"{\"error\":\"[removed] for [removed]\"}"_s;
        QTest::newRow("two secrets overlapping")
            << QStringList{u"abc-123"_s, u"123-xyz"_s} << R"({"error":"id abc-123-xyz refused"})"_ba
            << u"{\"error\":\"id [removed] refused\"}"_s;
        QTest::newRow("a secret repeated in itself")
            << QStringList{u"aa"_s} << R"({"error":"xaaay"})"_ba << u"{\"error\":\"x[removed]y\"}"_s;
    }

    void secretsGoWhole()
    {
        QFETCH(QStringList, secrets);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QCOMPARE(HalvicInboxCloudClient::errorText(body, secrets), text);
    }

    void conflictCarriesTheCurrentObligation()
    {
        test::FakeCloudServer server;
        server.enqueue(
            FakeHttpReply::json(409, R"({"code":"obligation_revision_conflict","current":)" + obligationJson() + "}"));
        const auto error = test::thrown<HalvicInboxCloudError>(
            [&] { test::awaitTask(test::inboxClient(server.baseUrl()).resolveObligation(u"ob-1"_s, 4, u"k"_s)); });
        QVERIFY(error);
        QCOMPARE(error->kind(), HalvicInboxCloudError::Kind::obligationConflict);
        QCOMPARE(error->current()->revision, 5);
        QCOMPARE(*error, HalvicInboxCloudError::obligationConflict(*error->current()));
        MailObligationRecord other = *error->current();
        other.revision = 6;
        QVERIFY(!(*error == HalvicInboxCloudError::obligationConflict(other)));
        QCOMPARE(HalvicInboxCloudError::httpStatus(500, u"a"_s), HalvicInboxCloudError::httpStatus(500, u"a"_s));
        QVERIFY(!(HalvicInboxCloudError::httpStatus(500, u"a"_s) == HalvicInboxCloudError::httpStatus(500, u"b"_s)));
        QVERIFY(!(HalvicInboxCloudError::notConfigured() == HalvicInboxCloudError::invalidResponse()));
    }

    // A redirect is never followed, so the token never reaches another origin. A 307 or 308 would
    // have to send the body again, which the one-shot request body refuses: the transport fails.
    void redirectIsNotFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("302") << 302 << u"Halvic Inbox request failed with HTTP 302."_s;
        QTest::newRow("303") << 303 << u"Halvic Inbox request failed with HTTP 303."_s;
        QTest::newRow("307") << 307 << u"transport failure"_s;
    }

    void redirectIsNotFollowed()
    {
        QFETCH(int, status);
        QFETCH(QString, outcome);
        test::FakeCloudServer elsewhere;
        test::FakeCloudServer server;
        FakeHttpReply redirect = FakeHttpReply::json(status, {});
        redirect.headers.append({"Location"_ba, elsewhere.baseUrl().toEncoded() + "api/zovo/router"});
        server.enqueue(redirect);
        QCOMPARE(test::outcomeOf([&] { run(u"router"_s, test::inboxClient(server.baseUrl())); }), outcome);
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(elsewhere.requests().isEmpty());
    }

    void workReplyChecks_data()
    {
        QTest::addColumn<bool>("approve");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("outcome");
        const QString invalid = u"Halvic Inbox returned an invalid response."_s;
        const auto receipt = [](qint64 schema, const QString &hash, const QString &approvedBy) {
            return QJsonObject{{u"schemaVersion"_s, schema},
                               {u"proposalRevision"_s, 1},
                               {u"payloadHash"_s, hash},
                               {u"approvedAt"_s, 1700000000},
                               {u"approvedBy"_s, approvedBy}};
        };
        const auto event = [](std::optional<QString> eventId, qint64 revision,
                              std::optional<QJsonObject> approvalReceipt = std::nullopt) {
            QJsonObject event{{u"type"_s, u"send_reply"_s}, {u"status"_s, u"queued"_s}, {u"revision"_s, revision}};
            if (eventId)
                event.insert(u"eventId"_s, *eventId);
            if (approvalReceipt)
                event.insert(u"approvalReceipt"_s, *approvalReceipt);
            return event;
        };
        const auto reply = [](const QJsonObject &event, std::optional<bool> replayed = false) {
            QJsonObject object{{u"event"_s, event}};
            if (replayed)
                object.insert(u"replayed"_s, *replayed);
            return json::encode(object);
        };
        const QJsonObject good = receipt(1, kHash, u"user-1"_s);
        QTest::newRow("approve accepted") << true << reply(event(u"evt-1"_s, 3, good)) << u"ok"_s;
        QTest::newRow("approve replayed accepted") << true << reply(event(u"evt-1"_s, 3, good), true) << u"ok"_s;
        QTest::newRow("cancel accepted") << false << reply(event(u"evt-1"_s, 3)) << u"ok"_s;
        QTest::newRow("no stable id") << false << reply(event(std::nullopt, 3)) << invalid;
        QTest::newRow("another event") << false << reply(event(u"evt-2"_s, 3)) << invalid;
        QTest::newRow("same revision") << false << reply(event(u"evt-1"_s, 2)) << invalid;
        QTest::newRow("without replayed") << false << reply(event(u"evt-1"_s, 3), std::nullopt) << invalid;
        QTest::newRow("approve without receipt") << true << reply(event(u"evt-1"_s, 3)) << invalid;
        QTest::newRow("receipt schema 2")
            << true << reply(event(u"evt-1"_s, 3, receipt(2, kHash, u"user-1"_s))) << invalid;
        QTest::newRow("receipt of another hash")
            << true << reply(event(u"evt-1"_s, 3, receipt(1, QString(kHash).replace(u'0', u'9'), u"user-1"_s)))
            << invalid;
        QTest::newRow("receipt without approver")
            << true << reply(event(u"evt-1"_s, 3, receipt(1, kHash, u""_s))) << invalid;
    }

    void workReplyChecks()
    {
        QFETCH(bool, approve);
        QFETCH(QByteArray, reply);
        QFETCH(QString, outcome);
        test::FakeCloudServer server;
        server.enqueue(FakeHttpReply::json(200, reply));
        const HalvicInboxCloudClient client = test::inboxClient(server.baseUrl());
        std::optional<InboxWorkMutationResult> result;
        QCOMPARE(test::outcomeOf([&] {
                     result = approve ? test::awaitTask(client.approveWorkEvent(u"evt-1"_s, 2, kHash, u"k"_s))
                                      : test::awaitTask(client.cancelWorkEvent(u"evt-1"_s, 2, u"k"_s));
                 }),
                 outcome);
        if (result) {
            QCOMPARE(result->event.eventId, u"evt-1"_s);
            QCOMPARE(result->replayed, reply.contains(R"("replayed":true)"));
        }
    }

    // The default token source reads the configured developer token, never the session bridge.
    void developerTokenBypassesTheBridge()
    {
        test::FakeCloudServer server;
        server.respond(200, R"({"router":{"configured":false,"pairingState":"unconfigured"}})");
        int bridgeReads = 0;
        HalvicCloudSessionBridge::shared().install([&bridgeReads]() -> QCoro::Task<std::optional<QString>> {
            ++bridgeReads;
            co_return u"session"_s;
        });
        const HalvicInboxCloudClient client(HalvicCloudConfiguration(server.baseUrl(), u"dev-token"_s, 50),
                                            &HalvicInboxCloudClient::urlSessionFetch);
        test::awaitTask(client.fetchRouterConnection());
        HalvicCloudSessionBridge::shared().uninstall();
        QCOMPARE(bridgeReads, 0);
        QCOMPARE(server.requests().constFirst().header("Authorization"), "Bearer dev-token"_ba);
    }

    // The transport is called in the caller's coroutine, on the caller's thread; the client has
    // nothing of its own to run on.
    void runsOnTheCallersThread()
    {
        QThread *seen = nullptr;
        const HalvicInboxCloudClient client(
            HalvicCloudConfiguration(QUrl(u"https://inbox.example/"_s), std::nullopt, 50),
            [&seen](MailHttpRequest) -> QCoro::Task<MailHttpResponse> {
                seen = QThread::currentThread();
                co_return MailHttpResponse{200, {}, R"({"router":{"configured":true,"pairingState":"ready"}})"_ba};
            },
            []() -> QCoro::Task<std::optional<QString>> { co_return u"t"_s; });
        const HalvicRouterConnectionRecord router = test::awaitTask(client.fetchRouterConnection());
        QVERIFY(router.configured);
        QCOMPARE(seen, QThread::currentThread());
    }

private:
    static QByteArray obligationJson()
    {
        return R"({"schemaVersion":1,"id":"ob-1","externalKey":"ext-1","tenantId":"tenant-1","accountId":"acct-1",)"
               R"("emailId":"em-1","providerMessageId":"pm-1","analysisId":"an-1","kind":"decision","title":"Pick",)"
               R"("detail":"d","explanation":"e","matchedFocusExternalKeys":[],"focusRevisions":{},)"
               R"("configurationRevision":7,"policyRevision":2,"providerMetadataRevision":"pmr-1",)"
               R"("sourceMessageIds":["em-1"],"sourceRevision":"sr-1","threadRevision":"tr-1","revision":5,)"
               R"("status":"open","sourceState":"current","createdAt":1700000000,"updatedAt":1700000100})"_ba;
    }

    static QByteArray auditJson()
    {
        return R"({"id":"audit-2","resourceType":"policy","resourceId":"policy-1","actor":"user-1","revision":4,"createdAt":1700000000})"_ba;
    }
};

QTEST_GUILESS_MAIN(TstHalvicInboxCloudClient)
#include "tst_HalvicInboxCloudClient.moc"
