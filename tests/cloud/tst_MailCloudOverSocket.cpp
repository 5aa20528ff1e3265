// The mail client against the fake cloud over a real loopback socket: what reaches the wire,
// and how the network transport reports statuses, failures and time-outs.
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "cloud/mail-client/MailRealtimeStream.h"

#include "AwaitTask.h"
#include "FakeCloudServer.h"
#include "Thrown.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::FakeHttpReply;

namespace {

// Builds a client on the real network transport with a scripted token source. Calls of the source
// take the values in order and the last one stays for good: {old, new} gives "old", then "new",
// then "new" again. An empty list gives no token.
HalvicMailCloudClient clientFor(const test::FakeCloudServer &server, QStringList tokenValues = {u"token-1"_s})
{
    // The list is shared through a pointer so that copies of the callable use up one queue, and so
    // that the lambda, whose captures are const, can still take values from it.
    auto queue = std::make_shared<QStringList>(std::move(tokenValues));
    HalvicMailCloudClient client(HalvicCloudConfiguration(server.baseUrl(), std::nullopt, 50),
                                 HalvicMailCloudClient::networkAccessFetch(),
                                 [queue]() -> QCoro::Task<std::optional<QString>> {
                                     // Tested first because first() and takeFirst() need a list
                                     // that is not empty.
                                     if (queue->isEmpty())
                                         co_return std::nullopt;
                                     // The last value is read with first() and left in place, so a
                                     // later call still gets a token.
                                     co_return queue->size() == 1 ? queue->first() : queue->takeFirst();
                                 });
    // 5 ms, so the cases that go through a retry pause stay quick.
    client.retryDelayNanoseconds = 5'000'000;
    return client;
}

/// The child process: leaves a request and a realtime stream of the network transport in flight
/// on a server that never answers, and returns, so the application goes with them open. Under the
/// address sanitizer a leak found at exit makes the exit code non-zero.
int runExitWithRequestsInFlight()
{
    QTcpServer silent;
    // Port 0 lets the system choose a free port, read back below through serverPort(). The two
    // early returns have their own non-zero codes, 2 for a failed listen and 3 for requests that
    // did not arrive, and the parent test takes both as failures.
    if (!silent.listen(QHostAddress::LocalHost, 0))
        return 2;
    QList<QTcpSocket *> peers;
    int requestsSeen = 0;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        // One newConnection signal can stand for several waiting connections, so the loop runs
        // until the server hands out null.
        while (QTcpSocket *peer = silent.nextPendingConnection()) {
            peers.append(peer);
            QObject::connect(peer, &QTcpSocket::readyRead, [&requestsSeen, peer] {
                // The blank line ends the head of an HTTP request, so this counts requests rather
                // than connections. Nothing is written back, which keeps both requests open.
                if (peer->readAll().contains("\r\n\r\n"))
                    ++requestsSeen;
            });
        }
    });
    const QUrl base(u"http://127.0.0.1:%1/"_s.arg(silent.serverPort()));
    MailHttpRequest request;
    request.url = base.resolved(QUrl(u"api/slow"_s));
    const MailFetch fetch = HalvicMailCloudClient::networkAccessFetch();
    // The task is not awaited. A QCoro task starts on the call, and the request goes out while
    // qWaitFor() below runs the event loop.
    const QCoro::Task<MailHttpResponse> inFlight = fetch(request);
    const HalvicMailCloudClient client(HalvicCloudConfiguration(base, std::nullopt, 50), fetch,
                                       []() -> QCoro::Task<std::optional<QString>> { co_return u"tok"_s; });
    // The stream opens the second request. It gets the application as parent, and the unique_ptr
    // has to let go of it before this function returns, or the stream would be deleted here and
    // would no longer be open at exit.
    std::unique_ptr<MailRealtimeStream> stream = client.realtimeEvents(QCoreApplication::instance());
    // Two heads are expected, one from the plain fetch and one from the stream. Returning earlier
    // could end the application before both were on the wire, and the exit check would then prove
    // nothing.
    if (!QTest::qWaitFor([&requestsSeen] { return requestsSeen == 2; }, 30'000))
        return 3;
    // The stream stays open too: it belongs to the application, as the app's own streams do.
    static_cast<void>(stream.release());
    return 0;
}

} // namespace

// The tests make their own fake servers as locals, so queued replies and recorded requests do not
// carry over from one test or row to the next. Most calls go through clientFor() and end in
// HalvicMailCloudError; those that use networkAccessFetch() directly see the MailTransportError
// beneath it.
class TstMailCloudOverSocket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sendsExactRequest()
    {
        test::FakeCloudServer server;
        server.enqueue(FakeHttpReply::json(200, R"({"ok":true})"_ba));
        MailRequest spec(u"api/mail/messages"_s, u"POST"_s);
        // The suffix holds characters that have a meaning in a URL. They must arrive escaped, '/'
        // as %2F, '?' as %3F, '#' as %23 and '%' as %25, or the id would split the path, start a
        // query or be cut off.
        spec.pathSuffix = u"id/with?odd#chars%"_s;
        // An item without a value must go out as the bare name "cursor", with no equals sign. The
        // plus signs must become %2B, since form decoding reads a plain '+' as a space.
        spec.queryItems = {{u"q"_s, u"c++"_s}, {u"cursor"_s, std::nullopt}};
        spec.headers = {{"idempotency-key"_ba, "key-1"_ba}};
        spec.body = R"({"a":1})"_ba;
        const MailHttpResponse response = test::awaitTask(clientFor(server).perform(spec));
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.body, R"({"ok":true})"_ba);
        QCOMPARE(response.header("content-type"), "application/json"_ba);

        QCOMPARE(server.requests().size(), 1);
        const auto &request = server.requests().at(0);
        QCOMPARE(request.method, "POST"_ba);
        QCOMPARE(request.target, "/api/mail/messages/id%2Fwith%3Fodd%23chars%25?q=c%2B%2B&cursor"_ba);
        // The spec sets none of the next four headers: the client adds them. Of the headers
        // checked here, idempotency-key alone comes from the caller.
        QCOMPARE(request.header("Authorization"), "Bearer token-1"_ba);
        QCOMPARE(request.header("Accept"), "application/json"_ba);
        QCOMPARE(request.header("Content-Type"), "application/json"_ba);
        QCOMPARE(request.header("x-halvic-data-generation"), "zovo-v1"_ba);
        QCOMPARE(request.header("idempotency-key"), "key-1"_ba);
        QCOMPARE(request.body, R"({"a":1})"_ba);
    }

    // One call goes through both kinds of recovery: the 401 leads to a fresh token and a second
    // request, the 503 to a third. Neither uses up the other's chance.
    void retriesAndRefreshesOverTheWire()
    {
        test::FakeCloudServer server;
        server.enqueue(FakeHttpReply::text(401, "expired"_ba));
        server.enqueue(FakeHttpReply::text(503, "busy"_ba));
        FakeHttpReply chunked;
        chunked.framing = FakeHttpReply::Framing::chunked;
        // The split falls inside the JSON text, so the body is right only when the chunks are
        // joined without their framing: "[1," and "2,3]" give "[1,2,3]".
        chunked.chunks = {"[1,", "2,3]"};
        server.enqueue(chunked);
        const auto response = test::awaitTask(
            clientFor(server, {u"old"_s, u"new"_s}).perform(MailRequest(u"api/mail/accounts"_s, u"GET"_s)));
        QCOMPARE(response.body, "[1,2,3]"_ba);
        QCOMPARE(server.requests().size(), 3);
        QCOMPARE(server.requests().at(0).header("Authorization"), "Bearer old"_ba);
        QCOMPARE(server.requests().at(1).header("Authorization"), "Bearer new"_ba);
        // The request after the 503 must carry the new token and not fall back to the expired one.
        QCOMPARE(server.requests().at(2).header("Authorization"), "Bearer new"_ba);
    }

    void statusesOverTheWire_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QList<FakeHttpReply>>("replies");
        QTest::addColumn<int>("requests");
        // The text of the expected error; an empty string means the call must succeed.
        QTest::addColumn<QString>("error");
        FakeHttpReply limited = FakeHttpReply::text(429, {});
        // The blanks around 30 must not show up in the message, which reads "30s". The expected
        // count of 1 also says that a 429 is handed to the caller and not retried.
        limited.headers.append({"Retry-After"_ba, " 30 "_ba});
        const QString accounts = u"api/mail/accounts"_s;
        QTest::newRow("429 with Retry-After")
            << accounts << u"GET"_s << QList<FakeHttpReply>{limited} << 1 << u"Rate limited. Retry in 30s."_s;
        // A GET gets one more try after a 503. The two bodies differ to show that the error quotes
        // the last reply, "b", and not the first.
        QTest::newRow("503 twice") << accounts << u"GET"_s
                                   << QList<FakeHttpReply>{FakeHttpReply::text(503, "a"), FakeHttpReply::text(503, "b")}
                                   << 2 << u"Mail request failed with HTTP 503: b"_s;
        // The server may have acted on a POST before it failed, so it goes out once. With an empty
        // body the message ends in a full stop and has no colon part.
        QTest::newRow("POST 500 not retried")
            << accounts << u"POST"_s << QList<FakeHttpReply>{FakeHttpReply::text(500, {})} << 1
            << u"Mail request failed with HTTP 500."_s;
        QTest::newRow("409 send uncertain")
            << u"api/mail/send"_s << u"POST"_s
            << QList<FakeHttpReply>{FakeHttpReply::json(409, R"({"reason":"delivery_uncertain"})")} << 1
            << u"The provider may have accepted this send. Check Sent mail before retrying."_s;
        // The error text quotes at most 500 characters of the body, so 2000 of them come out as
        // 500.
        QTest::newRow("404 long body cut")
            << accounts << u"GET"_s << QList<FakeHttpReply>{FakeHttpReply::text(404, QByteArray(2000, 'z'))} << 1
            << u"Mail request failed with HTTP 404: "_s + QString(500, u'z');
        // A lost connection on this GET is retried like a 503, and the second reply makes the call
        // succeed.
        QTest::newRow("dropped once then 200")
            << accounts << u"GET"_s << QList<FakeHttpReply>{FakeHttpReply::dropped(), FakeHttpReply::json(200, "{}")}
            << 2 << QString();
    }

    void statusesOverTheWire()
    {
        QFETCH(QString, path);
        QFETCH(QString, method);
        QFETCH(QList<FakeHttpReply>, replies);
        QFETCH(int, requests);
        QFETCH(QString, error);
        test::FakeCloudServer server;
        for (const auto &reply : replies)
            server.enqueue(reply);
        // thrown() gives the caught error, or an empty optional when the call returns normally,
        // which the comparison below turns into an empty string.
        const auto failure = test::thrown<HalvicMailCloudError>(
            [&] { test::awaitTask(clientFor(server).perform(MailRequest(path, method))); });
        QCOMPARE(failure ? failure->errorDescription() : QString(), error);
        QCOMPARE(server.requests().size(), requests);
    }

    // A connection that drops before any reply byte may or may not have carried the request to
    // the cloud: a change goes out once and reports offline, and only a retrying read is sent a
    // second time (by the executor, after its pause).
    void droppedConnectionsAreNeverResentByTheTransport_data()
    {
        // Names the client method to call; the test body maps it to a call with fixed arguments.
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("archive") << u"archive"_s << 1 << "POST"_ba;
        QTest::newRow("send") << u"send"_s << 1 << "POST"_ba;
        QTest::newRow("draft write") << u"putDraft"_s << 1 << "PUT"_ba;
        QTest::newRow("draft delete") << u"deleteDraft"_s << 1 << "DELETE"_ba;
        QTest::newRow("account delete") << u"disconnectAccount"_s << 1 << "DELETE"_ba;
        QTest::newRow("attachment upload") << u"uploadAttachment"_s << 1 << "POST"_ba;
        // A GET too, yet sent once: the retry depends on the call, not on the HTTP method alone.
        QTest::newRow("status read") << u"sendCommandByOperation"_s << 1 << "GET"_ba;
        QTest::newRow("retrying read") << u"listAccounts"_s << 2 << "GET"_ba;
    }

    void droppedConnectionsAreNeverResentByTheTransport()
    {
        QFETCH(QString, call);
        QFETCH(int, requests);
        QFETCH(QByteArray, method);
        test::FakeCloudServer server;
        // A handler drops whatever arrives, however often, so an unexpected resend is met the same
        // way and shows up in the count instead of running into an empty reply queue.
        server.setHandler([](const test::FakeHttpRequest &) { return FakeHttpReply::dropped(); });
        const HalvicMailCloudClient client = clientFor(server);
        const auto failure = test::thrown<HalvicMailCloudError>([&] {
            if (call == u"archive"_s) {
                test::awaitTask(client.archive({u"m1"_s}, u"op-1"_s));
            } else if (call == u"send"_s) {
                MailSendRequest request;
                request.accountId = u"a1"_s;
                request.mode = u"new"_s;
                request.subject = u"s"_s;
                test::awaitTask(client.send(request, u"key-1"_s));
            } else if (call == u"putDraft"_s) {
                MailDraftItem draft;
                draft.id = u"d1"_s;
                test::awaitTask(client.putDraft(draft, u"key-1"_s));
            } else if (call == u"deleteDraft"_s) {
                test::awaitTask(client.deleteDraft(u"d1"_s, u"a1"_s, u"r1"_s, u"key-1"_s, std::nullopt));
            } else if (call == u"disconnectAccount"_s) {
                test::awaitTask(client.disconnectAccount(u"a1"_s));
            } else if (call == u"uploadAttachment"_s) {
                test::awaitTask(client.uploadAttachment("abc"_ba, u"a.txt"_s, u"text/plain"_s));
            } else if (call == u"sendCommandByOperation"_s) {
                test::awaitTask(client.sendCommandByOperation(u"op-1"_s, u"a1"_s));
            } else {
                // The last branch stands for listAccounts, but it also takes a misspelt name, so a
                // new row needs a branch of its own above.
                test::awaitTask(client.listAccounts());
            }
        });
        QVERIFY(failure);
        QCOMPARE(failure->kind(), HalvicMailCloudError::Kind::offline);
        // A late resend would go out on a fresh connection before a later request of the same
        // transport arrives.
        server.roundTrip();
        QCOMPARE(server.requests().size(), requests);
        for (const auto &request : server.requests())
            QCOMPARE(request.method, method);
    }

    void redirectsAreNotFollowed()
    {
        // A second server as the redirect target: its request list would show a client that
        // followed the Location header.
        test::FakeCloudServer elsewhere;
        test::FakeCloudServer server;
        FakeHttpReply redirect = FakeHttpReply::text(302, {});
        redirect.headers.append({"Location"_ba, elsewhere.baseUrl().toEncoded() + "steal"});
        server.enqueue(redirect);
        const auto failure = test::thrown<HalvicMailCloudError>(
            [&] { test::awaitTask(clientFor(server).perform(MailRequest(u"api/mail/accounts"_s, u"GET"_s))); });
        QVERIFY(failure);
        QCOMPARE(failure->kind(), HalvicMailCloudError::Kind::httpStatus);
        // The 302 comes back as an ordinary HTTP status error, with the number kept for the
        // caller.
        QCOMPARE(failure->status(), 302);
        QVERIFY(elsewhere.requests().isEmpty());
    }

    void timeoutIsToldFromCancel()
    {
        test::FakeCloudServer server;
        FakeHttpReply silent;
        // The server takes the request and sends nothing, so the client's own limit of one second
        // has to end the wait.
        silent.silent = true;
        server.enqueue(silent);
        MailHttpRequest request;
        request.url = server.baseUrl().resolved(QUrl(u"api/slow"_s));
        request.timeoutSeconds = 1;
        QElapsedTimer timer;
        timer.start();
        try {
            test::awaitTask(HalvicMailCloudClient::networkAccessFetch()(request));
            QFAIL("expected a time-out");
        } catch (const MailTransportError &error) {
            QCOMPARE(error.code(), MailTransportError::Code::timedOut);
        }
        // The lower bound shows that the wait really ran and did not fail at once. It is 900 ms
        // rather than 1000 because coarse timers may fire a little early.
        QVERIFY(timer.elapsed() >= 900);
    }

    // At exit the network manager goes with the application and deletes its replies without a
    // `finished`; a request still waiting must end then, not stay suspended for good.
    void requestEndsWhenItsNetworkGoes()
    {
        test::FakeCloudServer server;
        FakeHttpReply silent;
        silent.silent = true;
        server.enqueue(silent);
        MailHttpRequest request;
        request.url = server.baseUrl().resolved(QUrl(u"api/slow"_s));
        std::optional<MailTransportError::Code> failure;
        bool ended = false;
        // What the coroutine needs comes in as arguments, which are copied into its frame, while
        // captures would stay in the lambda object. The two pointers refer to locals of the test,
        // which must outlive the coroutine.
        auto run = [](MailHttpRequest r, std::optional<MailTransportError::Code> *code, bool *done) -> QCoro::Task<> {
            try {
                co_await HalvicMailCloudClient::networkAccessFetch()(std::move(r));
            } catch (const MailTransportError &error) {
                *code = error.code();
            }
            *done = true;
        };
        // The returned task is dropped; the coroutine has already started and goes on by itself
        // until its request ends.
        run(request, &failure, &ended);
        // Runs the event loop until the request has reached the server, so that there is an open
        // reply to delete.
        QTRY_COMPARE(server.requests().size(), 1);
        // What the manager does to each reply as it goes.
        QNetworkAccessManager *network = QCoreApplication::instance()->findChild<QNetworkAccessManager *>();
        // The lookup relies on the transport making its manager a child of the application. The
        // manager in turn is the parent of its replies, which is how the next search finds the one
        // in flight.
        QVERIFY(network);
        QNetworkReply *reply = network->findChild<QNetworkReply *>();
        QVERIFY(reply);
        delete reply;
        // No event loop runs between the delete and this check, so the waiting coroutine must be
        // resumed and finish within the delete itself.
        QVERIFY(ended);
        QCOMPARE(failure, std::make_optional(MailTransportError::Code::cancelled));
    }

    // Requests still open when the application goes end with it: nothing of the transport (its
    // network manager, its replies, Qt's HTTP layer below them) is left behind at exit.
    void requestsInFlightEndWithTheApplication()
    {
        // Starts this same program again with the option that main() looks for. A separate process
        // is needed because the end of the application, and what is left after it, can only be
        // judged from outside.
        QProcess child;
        // The child's standard output goes straight through, while its standard error stays
        // readable here for the checks below.
        child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        child.start(QCoreApplication::applicationFilePath(), {u"--exit-with-requests-in-flight"_s});
        QVERIFY(child.waitForStarted());
        // Well above the 30 s the child may spend waiting, so a slow child reports its own exit
        // code instead of being cut off here.
        QVERIFY(child.waitForFinished(120'000));
        const QByteArray said = child.readAllStandardError();
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, said.constData());
        // Looks for a leak report in the text as well, so that one is noticed even when the exit
        // code is zero.
        QVERIFY2(!said.contains("LeakSanitizer"), said.constData());
    }

    void refusedConnectionIsNotOffline()
    {
        quint16 port = 0;
        {
            // The probe finds a free port and gives it up at the end of this block. Nothing
            // listens there afterwards, so the connection is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        MailHttpRequest request;
        request.url = QUrl(u"http://127.0.0.1:%1/api/x"_s.arg(port));
        try {
            test::awaitTask(HalvicMailCloudClient::networkAccessFetch()(request));
            QFAIL("expected a transport error");
        } catch (const MailTransportError &error) {
            // A refusal has a code of its own kind, "other", whereas the dropped connections above
            // reach the caller of the client as offline.
            QCOMPARE(error.code(), MailTransportError::Code::other);
        }
    }
};

int main(int argc, char **argv)
{
    // Created before the branch because both paths need it. In the child it is destroyed after
    // runExitWithRequestsInFlight() has returned, and that is the moment the exit test is about.
    QCoreApplication app(argc, argv);
    // Handled before qExec(), which would not know the option. value(1) gives an empty string when
    // there is no argument, so a plain run goes on to the tests.
    if (app.arguments().value(1) == u"--exit-with-requests-in-flight"_s)
        return runExitWithRequestsInFlight();
    TstMailCloudOverSocket test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_MailCloudOverSocket.moc"
