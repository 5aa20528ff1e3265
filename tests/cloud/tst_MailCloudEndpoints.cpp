// The mail endpoints against the fake cloud: the exact request each one puts on the wire, the
// local refusals that send nothing, and the replies that are refused because they do not answer
// the request.
#include "cloud/mail-client/HalvicMailCloudClient.h"

#include "AwaitTask.h"
#include "FakeCloudServer.h"
#include "Thrown.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::FakeHttpReply;

namespace {

using Call = std::function<void(const HalvicMailCloudClient &)>;
using Kind = HalvicMailCloudError::Kind;

QByteArray encoded(const QJsonObject &object)
{
    return json::encode(object);
}

/// Answers every endpoint with an empty but well-formed record of its kind.
FakeHttpReply cannedReply(const test::FakeHttpRequest &request)
{
    // The path comes without the query string, which is why exact comparisons also match requests
    // with filters. Tests that check the query look at the target instead.
    const QByteArray path = request.path;
    if (path == "/api/mail/accounts")
        return FakeHttpReply::json(200, R"({"items":[]})");
    if (path == "/api/mail/messages" || path == "/api/mail/messages/delta")
        return FakeHttpReply::json(
            200, encoded(path.endsWith("delta") ? MailDeltaResponse{}.toJson() : MailMessageListResponse{}.toJson()));
    if (path == "/api/mail/messages/batch-get")
        return FakeHttpReply::json(200, encoded(MailBatchGetResponse{}.toJson()));
    // The reply names a different message on purpose; shapesReplies relies on it to show which id
    // the client hands out.
    if (path.endsWith("/content"))
        return FakeHttpReply::json(200, encoded(MailMessageContent{u"someone-else"_s, {}, {}, {}, 0}.toJson()));
    // The provider path ends in "-thread", not "/thread", so the suffix test misses it and it
    // needs its own comparison.
    if (path.endsWith("/thread") || path == "/api/mail/provider-thread")
        return FakeHttpReply::json(200, encoded(MailThreadResponse{}.toJson()));
    if (path == "/api/mail/search")
        return FakeHttpReply::json(200, encoded(MailSearchPage{}.toJson()));
    // One path serves two record types: GET reads the status of a run, while any other method
    // starts one.
    if (path == "/api/mail/sync")
        return FakeHttpReply::json(
            200, request.method == "GET" ? encoded(MailSyncRunStatus{}.toJson()) : encoded(MailSyncTrigger{}.toJson()));
    return FakeHttpReply::text(200, {}); // attachments and deletions: any bytes
}

// Both arguments are pasted into the JSON as they are. `sources` has to be the text of a complete
// array, and the operation id must not need escaping.
QByteArray readCommand(const QByteArray &operationId, const QByteArray &sources)
{
    return R"({"command":{"schemaVersion":2,"id":"c","operationId":")" + operationId
        + R"(","action":"set_read_state","revision":1,"status":"pending","createdAt":1,"updatedAt":2,"sources":)"
        + sources + R"(},"undoAvailability":{"available":false}})";
}

} // namespace

// The macro specialises a Qt template, so it has to stand outside any namespace, and before the
// first use of Call as a test column.
Q_DECLARE_METATYPE(Call)

class TstMailCloudEndpoints : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FakeCloudServer> m_server;

    // Returns a new client for every call. In `awaitTask(client().x())` the temporary lives until
    // the end of the whole expression, so it outlasts the task that is awaited inside it.
    HalvicMailCloudClient client() const
    {
        // Here the token comes from the configuration, and it must show up on the wire as "Bearer
        // tok".
        HalvicMailCloudClient c(HalvicCloudConfiguration(m_server->baseUrl(), u"tok"_s, 50),
                                HalvicMailCloudClient::networkAccessFetch());
        // One millisecond, so that the retry test hardly waits.
        c.retryDelayNanoseconds = 1'000'000;
        return c;
    }

private Q_SLOTS:
    // QTest runs this before every test function and every data row. The new server starts with no
    // recorded requests and drops any handler or queued reply that the previous test left behind.
    void init()
    {
        m_server = std::make_unique<test::FakeCloudServer>();
        m_server->setHandler(cannedReply);
    }

    // Each row holds a call and the exact method, target and body it must produce. Targets are
    // compared byte for byte, so the order of query items and their escaping are part of the
    // expectation.
    void sendsExactRequests_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        // Waits for any kind of task and drops its result, so that calls with different return
        // types fit the one Call signature.
        const auto run = [](auto task) { test::awaitTask(std::move(task)); };
        QTest::newRow("accounts") << Call([=](auto &c) { run(c.listAccounts()); }) << "GET"_ba
                                  << "/api/mail/accounts"_ba << QByteArray();
        // The slash in the id has to become %2F, or the server would see two path segments.
        QTest::newRow("disconnect, id is one segment")
            << Call([=](auto &c) { run(c.disconnectAccount(u"a/b"_s)); }) << "DELETE"_ba
            << "/api/mail/accounts/a%2Fb"_ba << QByteArray();
        // Unset filters are left out entirely, and so is a false unread flag; there is no
        // "unread=false" and no bare question mark.
        QTest::newRow("messages, nothing optional")
            << Call([=](auto &c) { run(c.listEmails({}, {}, {}, {}, false)); }) << "GET"_ba
            << "/api/mail/messages"_ba << QByteArray();
        // The query has an order of its own, state, accountId, unread, limit, cursor, which is not
        // the order of the arguments.
        QTest::newRow("messages, every item in order")
            << Call([=](auto &c) { run(c.listEmails(u"c1"_s, 50, u"a1"_s, u"active"_s, true)); }) << "GET"_ba
            << "/api/mail/messages?state=active&accountId=a1&unread=true&limit=50&cursor=c1"_ba << QByteArray();
        // A negative time is passed on as it is, neither clamped to zero nor dropped.
        QTest::newRow("delta, negative since")
            << Call([=](auto &c) { run(c.changedSince(-1700000000000, {}, {})); }) << "GET"_ba
            << "/api/mail/messages/delta?since=-1700000000000"_ba << QByteArray();
        // Reading allows the same id twice and sends both, whereas the batch actions refuse
        // duplicates.
        QTest::newRow("batch get keeps duplicates") << Call([=](auto &c) {
            run(c.emails({u"m1"_s, u"m1"_s}));
        }) << "POST"_ba
                                                    << "/api/mail/messages/batch-get"_ba
                                                    << R"({"ids":["m1","m1"]})"_ba;
        // Both ids are escaped. A raw question mark would start the query and cut the attachment
        // id short.
        QTest::newRow("attachment") << Call([=](auto &c) { run(c.attachmentData(u"m 1"_s, u"x?y"_s)); }) << "GET"_ba
                                    << "/api/mail/messages/m%201/attachments/x%3Fy"_ba << QByteArray();
        // A raw # would begin a fragment, which is not sent to a server, so it has to become %23.
        // The account id travels as the last path segment here, not as a query item.
        QTest::newRow("thread attachment")
            << Call([=](auto &c) { run(c.threadAttachmentData(u"m1"_s, u"p#1"_s, u"a1"_s)); }) << "GET"_ba
            << "/api/mail/messages/m1/thread/attachments/p%231/a1"_ba << QByteArray();
        // An empty subject is omitted, while the thread id after it is still sent.
        QTest::newRow("provider thread without subject")
            << Call([=](auto &c) { run(c.providerThread(u"a1"_s, u"p1"_s, {}, u"t1"_s)); }) << "GET"_ba
            << "/api/mail/provider-thread?accountId=a1&messageId=p1&threadId=t1"_ba << QByteArray();
        QTest::newRow("provider attachment")
            << Call([=](auto &c) { run(c.providerAttachmentData(u"a1"_s, u"p1"_s, u"x1"_s)); }) << "GET"_ba
            << "/api/actions/email-attachment?accountId=a1&messageId=p1&attachmentId=x1"_ba << QByteArray();
        // The search term is the one item that stays when empty: "q=" is sent even with nothing to
        // look for.
        QTest::newRow("search, empty term")
            << Call([=](auto &c) { run(c.search(QString(), {}, {}, {}, {}, {})); }) << "GET"_ba
            << "/api/mail/search?q="_ba << QByteArray();
        // Plus signs are escaped as %2B because servers commonly read a bare plus in a query as a
        // space. The comma between account ids is a separator and stays literal.
        QTest::newRow("search, c++ in every account")
            << Call([=](auto &c) {
                   run(c.search(u"c++"_s, 20, u"k"_s, {u"a"_s, u"b"_s}, 1, 2));
               })
            << "GET"_ba
            << "/api/mail/search?q=c%2B%2B&limit=20&cursor=k&accountIds=a,b&after=1&before=2"_ba << QByteArray();
        QTest::newRow("sync") << Call([=](auto &c) { run(c.triggerSync()); }) << "POST"_ba
                              << "/api/mail/sync"_ba << QByteArray();
        // Differs from the plain sync only in its query item; the reason does not travel in a
        // body.
        QTest::newRow("self-heal sync") << Call([=](auto &c) { run(c.triggerSelfHealSync()); }) << "POST"_ba
                                        << "/api/mail/sync?reason=self_heal"_ba << QByteArray();
        QTest::newRow("sync status") << Call([=](auto &c) { run(c.syncStatus(u"r1"_s)); }) << "GET"_ba
                                     << "/api/mail/sync?runId=r1"_ba << QByteArray();
    }

    void sendsExactRequests()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        call(client());
        // Exactly one request also means that no call was repeated after a successful answer.
        QCOMPARE(m_server->requests().size(), 1);
        const auto &request = m_server->requests().at(0);
        QCOMPARE(request.method, method);
        QCOMPARE(request.target, target);
        QCOMPARE(request.body, body);
        // The header has to be present with a body and absent without one, which covers the POST
        // to sync that carries no body.
        QCOMPARE(request.header("Content-Type").has_value(), !body.isEmpty());
        QCOMPARE(request.header("Authorization"), "Bearer tok"_ba);
    }

    void shapesReplies()
    {
        const auto content = test::awaitTask(client().emailContent(u"m1"_s));
        // The canned reply says "someone-else", so the id in the result comes from the request and
        // not from the answer.
        QCOMPARE(content.messageId, u"m1"_s);
        // An empty attachment is a valid result, not an error.
        QCOMPARE(test::awaitTask(client().attachmentData(u"m1"_s, u"x"_s)), QByteArray());
        QVERIFY(test::awaitTask(client().emails({})).items.isEmpty());
        QCOMPARE(m_server->requests().size(), 2); // the empty batch sent nothing

        // The status is 200 and the JSON is well formed, but the list is called "accounts" where
        // the client expects "items". It must be refused rather than read as an empty list.
        m_server->setHandler(
            [](const test::FakeHttpRequest &) { return FakeHttpReply::json(200, R"({"accounts":[]})"); });
        QCOMPARE(test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client().listAccounts()); })->kind(),
                 Kind::invalidResponse);
    }

    // A queued reply is served once, ahead of the handler. Each 503 below is therefore followed by
    // ordinary canned answers, and a retry shows up as an additional request.
    void retriesOnlyWhereAllowed()
    {
        m_server->enqueue(FakeHttpReply::text(503, {}));
        test::awaitTask(client().syncStatus(u"r"_s));
        // The 503 and the successful repeat make two requests.
        QCOMPARE(m_server->requests().size(), 2);

        m_server->clearRequests();
        m_server->enqueue(FakeHttpReply::text(503, {}));
        // Starting a sync is not repeated, so the 503 reaches the caller.
        QCOMPARE(test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client().triggerSync()); })->status(), 503);
        m_server->enqueue(FakeHttpReply::text(503, {}));
        QCOMPARE(
            test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client().mailboxCommand(u"op"_s)); })->status(),
            503);
        // One request from triggerSync and one from mailboxCommand. If either had retried, there
        // would be three.
        QCOMPARE(m_server->requests().size(), 2);
    }

    // An empty id leaves an empty path segment, and "." and ".." are removed when a URL is
    // normalised, so the request could end up at a different endpoint. Escaping does not help,
    // since dots are not escaped characters.
    void refusesUnsafeIdentifiers_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << u"."_s;
        QTest::newRow("dot-dot") << u".."_s;
    }

    // Tries one endpoint below messages and one below accounts, and both must refuse before
    // anything is sent.
    void refusesUnsafeIdentifiers()
    {
        QFETCH(QString, id);
        QCOMPARE(test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client().thread(id)); })->kind(),
                 Kind::invalidResponse);
        QCOMPARE(test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client().disconnectAccount(id)); })->kind(),
                 Kind::invalidResponse);
        QVERIFY(m_server->requests().isEmpty());
    }

    void batchActions()
    {
        // An empty selection is answered locally with the caller's operation id. The list that
        // belongs to the action is present but empty, and the one for archiving stays unset.
        const auto empty = test::awaitTask(client().trash({}, u"op"_s));
        QCOMPARE(empty.operationId, u"op"_s);
        QCOMPARE(empty.details.deleted, QStringList());
        QVERIFY(!empty.details.archived);

        QStringList many;
        // Ids m0 to m500 make 501, one more than a single operation may hold.
        for (int i = 0; i < 501; ++i)
            many.append(u"m%1"_s.arg(i));
        const auto tooMany =
            test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client().archive(many, u"op"_s)); });
        // The refusal is made locally, yet it reads like an HTTP 400, so callers handle it the
        // same way as a refusal from the server.
        QCOMPARE(tooMany->errorDescription(),
                 u"Mail request failed with HTTP 400: Select at most 500 distinct messages for one mail operation."_s);
        // Duplicates are refused, not merged, as the limit speaks of distinct messages.
        QCOMPARE(test::thrown<HalvicMailCloudError>([&] {
                     test::awaitTask(client().junk({u"a"_s, u"a"_s}, u"op"_s));
                 })->status(),
                 400);
        QVERIFY(m_server->requests().isEmpty());

        // Leaves exactly 500, the largest selection accepted.
        many.removeLast();
        m_server->setHandler([](const test::FakeHttpRequest &request) {
            const QJsonObject sent = QJsonDocument::fromJson(request.body).object();
            QJsonObject details{{u"failed"_s, QJsonArray()}, {u"skipped"_s, QJsonArray()}};
            // Returns the requested ids under the list name that fits the path, as the client
            // checks that the receipt matches its action.
            details.insert(request.path == "/api/archive" ? u"archived"_s : u"deleted"_s, sent.value(u"emailIds"_s));
            return FakeHttpReply::json(
                200, encoded({{u"operationId"_s, sent.value(u"operationId"_s)}, {u"details"_s, details}}));
        });
        QCOMPARE(test::awaitTask(client().archive(many, u"op"_s)).details.archived->size(), 500);
        QCOMPARE(m_server->requests().at(0).target, "/api/archive"_ba);
        QCOMPARE(QJsonDocument::fromJson(m_server->requests().at(0).body).object().value(u"operationId"_s), u"op"_s);

        // A trash receipt whose list is the archive one does not answer the request.
        m_server->setHandler([](const test::FakeHttpRequest &) {
            // The operation id and the message id are both right, so the name of the list is the
            // only reason left to refuse this.
            return FakeHttpReply::json(200,
                                       R"({"operationId":"op","details":{"archived":["a"],"failed":[],"skipped":[]}})");
        });
        QCOMPARE(
            test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client().trash({u"a"_s}, u"op"_s)); })->kind(),
            Kind::invalidResponse);
    }

    void readStateChecks()
    {
        const QList<MailReadUpdate> two{{u"e1"_s, true}, {u"e2"_s, false}};
        const QHash<QString, QString> accounts{{u"e1"_s, u"a1"_s}, {u"e2"_s, u"a2"_s}};
        // Runs setRead, which is expected to throw, and gives back the kind of error. The first
        // group of calls must fail before sending; the loop at the end uses it for replies that
        // are refused.
        const auto refused = [&](QList<MailReadUpdate> updates, QHash<QString, QString> expected, QString op) {
            return test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client().setRead(updates, expected, op)); })
                ->kind();
        };
        QCOMPARE(refused({}, {}, u"op"_s), Kind::invalidResponse);
        QCOMPARE(refused(two, accounts, QString()), Kind::invalidResponse);
        // The accounts must match the updates exactly: an entry for e3, which is not being
        // updated, is refused just like the blank account for e2 on the next check.
        QCOMPARE(refused(two, {{u"e1"_s, u"a1"_s}, {u"e2"_s, u"a2"_s}, {u"e3"_s, u"a3"_s}}, u"op"_s),
                 Kind::invalidResponse);
        QCOMPARE(refused(two, {{u"e1"_s, u"a1"_s}, {u"e2"_s, QString()}}, u"op"_s), Kind::invalidResponse);
        // Builds 101 updates with an account for each, so that their number is the only thing
        // wrong.
        QList<MailReadUpdate> tooMany;
        QHash<QString, QString> tooManyAccounts;
        for (int i = 0; i < 101; ++i) {
            tooMany.append({u"m%1"_s.arg(i), true});
            tooManyAccounts.insert(u"m%1"_s.arg(i), u"a"_s);
        }
        QCOMPARE(refused(tooMany, tooManyAccounts, u"op"_s), Kind::invalidResponse);
        QVERIFY(m_server->requests().isEmpty());

        // The first source has no accountId and the second one does. Both are accepted, so the
        // reply may leave the account out.
        const QByteArray bothSources =
            R"([{"emailId":"e1","requestedIsRead":true,"status":"pending","projection":"pending"},
            {"emailId":"e2","accountId":"a2","requestedIsRead":false,"status":"pending","projection":"pending"}])";
        m_server->enqueue(FakeHttpReply::json(200, readCommand("op", bothSources)));
        const auto command = test::awaitTask(client().setRead(two, accounts, u"op"_s));
        QCOMPARE(command.sources.size(), 2);
        const QJsonObject sent = QJsonDocument::fromJson(m_server->requests().at(0).body).object();
        // The account comes from the separate map and is merged into each update on the wire.
        // Comparing JSON objects ignores the order of their keys.
        QCOMPARE(sent.value(u"updates"_s).toArray().at(1).toObject(),
                 (QJsonObject{{u"emailId"_s, u"e2"_s}, {u"isRead"_s, false}, {u"accountId"_s, u"a2"_s}}));

        // Leaves out e2, so the reply covers only half of the request.
        const QByteArray oneSource =
            R"([{"emailId":"e1","requestedIsRead":true,"status":"pending","projection":"pending"}])";
        // Reports e1 as requested unread although it was sent as read; e2 is correct.
        const QByteArray flipped =
            R"([{"emailId":"e1","requestedIsRead":false,"status":"pending","projection":"pending"},
            {"emailId":"e2","requestedIsRead":false,"status":"pending","projection":"pending"}])";
        // The third reply has the right sources but belongs to another operation. Each reply
        // breaks a single rule, so each check is tested by itself.
        for (const QByteArray &reply :
             {readCommand("op", oneSource), readCommand("op", flipped), readCommand("other", bothSources)}) {
            m_server->enqueue(FakeHttpReply::json(200, reply));
            QCOMPARE(refused(two, accounts, u"op"_s), Kind::invalidResponse);
        }
    }

    void undoArchiveChecks()
    {
        // The operation id appears twice in an undo reply: outside as the id of the archive being
        // undone, and inside the command as the id of the undo itself.
        const auto undoReply = [](const QByteArray &echo, const QByteArray &commandOperation,
                                  const QByteArray &action) {
            return FakeHttpReply::json(200,
                                       R"({"operationId":")" + echo + R"(","command":{"schemaVersion":1,"id":"c",
                "operationId":")" + commandOperation
                                           + R"(","action":")" + action + R"(","revision":1,"status":"pending",
                "createdAt":1,"updatedAt":2,"sources":[{"emailId":"e1","status":"pending","projection":"pending"}]}})");
        };
        // Undoing op1 is an operation of its own named "undo:op1", with the action unarchive. That
        // derived id is what the client returns, while the request body still sends plain "op1".
        m_server->enqueue(undoReply("op1", "undo:op1", "unarchive"));
        QCOMPARE(test::awaitTask(client().undoArchive(u"op1"_s)).operationId, u"undo:op1"_s);
        QCOMPARE(m_server->requests().at(0).body, R"({"operationId":"op1"})"_ba);
        // One value is wrong in each: the command lacks the "undo:" prefix, the action is archive,
        // or the outer id names op2.
        for (const auto &bad : {undoReply("op1", "op1", "unarchive"), undoReply("op1", "undo:op1", "archive"),
                                undoReply("op2", "undo:op1", "unarchive")}) {
            m_server->enqueue(bad);
            QCOMPARE(
                test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client().undoArchive(u"op1"_s)); })->kind(),
                Kind::invalidResponse);
        }
    }
};

// The tests block on real network replies, so they need the application object this macro creates,
// but no GUI.
QTEST_GUILESS_MAIN(TstMailCloudEndpoints)
#include "tst_MailCloudEndpoints.moc"
