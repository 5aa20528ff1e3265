/*
 * Drives the mail cloud client against a scripted transport and checks what it sends and which
 * error comes out. A test queues Steps in a ScriptedFetch, builds a client around it with
 * makeClient and awaits one call; each request takes the next Step and is recorded in the sent
 * list. Tokens come from a queue or from a session bridge, so the Authorization header of a
 * recorded request shows which token read it used. The script and the record are shared with the
 * client, so a test can queue more answers later, and the sent count keeps growing across its
 * calls.
 */
#include "cloud/context/HalvicCloudSessionBridge.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"

#include "AwaitTask.h"
#include "TestSupport.h"
#include "Thrown.h"

#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>

#include <deque>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

using Code = MailTransportError::Code;
using Kind = HalvicMailCloudError::Kind;

/// One scripted answer of the fake transport: a status (with body) or a transport failure.
struct Step
{
    // Used only when failure is empty; the fake transport looks at failure first and then throws
    // instead of answering.
    int status = 200;
    QByteArray body;
    std::optional<Code> failure;
    HalvicHeaderList headers;
};

// Leaves the headers empty; a test that needs some sets them on the returned Step, as retryAfter
// does.
Step reply(int status, QByteArray body = {})
{
    return {status, std::move(body), std::nullopt, {}};
}
Step failure(Code code)
{
    // Status 0 keeps a transport failure from being taken for a 401 when executor works out which
    // token each request should carry.
    return {0, {}, code, {}};
}

// Both members are shared pointers, so the function made by fetch() works on the same queue and
// list as the test, even after the client has copied or moved it.
struct ScriptedFetch
{
    std::shared_ptr<std::deque<Step>> steps = std::make_shared<std::deque<Step>>();
    std::shared_ptr<QList<MailHttpRequest>> sent = std::make_shared<QList<MailHttpRequest>>();

    MailFetch fetch() const
    {
        return [steps = steps, sent = sent](MailHttpRequest request) -> QCoro::Task<MailHttpResponse> {
            // Recorded before the script is looked at, so a request that ends in a failure, or
            // that has no answer left, is still counted.
            sent->append(request);
            // An extra request throws std::logic_error, a different type from MailTransportError,
            // so it does not pass for a network failure.
            if (steps->empty())
                throw std::logic_error("unscripted request");
            // Copied, not referenced, because pop_front destroys the element and the answer is
            // still needed afterwards.
            const Step step = steps->front();
            steps->pop_front();
            if (step.failure)
                throw MailTransportError(*step.failure);
            co_return MailHttpResponse{step.status, step.headers, step.body};
        };
    }
};

// Hands out the values in order and then repeats the last one without end. With token-1 and
// token-2 the first read gives token-1 and each later read token-2; an empty list gives nullopt.
HalvicMailCloudClient::StringProvider tokens(QStringList values)
{
    auto queue = std::make_shared<QStringList>(std::move(values));
    return [queue]() -> QCoro::Task<std::optional<QString>> {
        if (queue->isEmpty())
            co_return std::nullopt;
        // Keeping the last value in the queue lets a test with a single token read it any number
        // of times.
        co_return queue->size() == 1 ? queue->first() : queue->takeFirst();
    };
}

HalvicMailCloudClient makeClient(const ScriptedFetch &transport, QStringList tokenValues = {u"token-1"_s},
                                 QUrl base = QUrl(u"https://cloud.example/root"_s))
{
    // The configuration holds no token of its own, so the tokens seen in the requests come from
    // the queue.
    HalvicMailCloudClient client(HalvicCloudConfiguration(base, std::nullopt, 50), transport.fetch(),
                                 tokens(std::move(tokenValues)));
    client.retryDelayNanoseconds = 1'000'000; // 1 ms keeps the table fast; one test checks the real pause
    return client;
}

} // namespace

// Has to stand at global scope because the macro specialises a Qt template. It lets QList<Step>
// serve as a test data column.
Q_DECLARE_METATYPE(Step)

class TstHalvicMailCloudClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // No test in this class announces a warning, so one logged by the client in any of them is a
    // failure.
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    void buildsRequest()
    {
        ScriptedFetch transport;
        // The blanks around the token are there to show that it is trimmed before it goes into the
        // header.
        const auto client = makeClient(transport, {u" token-1\n"_s});
        MailRequest spec(u"api/mail/messages"_s, u"POST"_s);
        // The suffix is a single path segment, so its own slash must become %2F, and ?, #, % and
        // the blank are escaped as well. Left as they are, they would split the path or start a
        // query or fragment.
        spec.pathSuffix = u"a/b?c#d%e f"_s;
        // An item without a value is written as the bare key, here cursor with no equals sign. The
        // plus signs become %2B because many servers read a plain plus in a query as a blank.
        spec.queryItems = {{u"limit"_s, u"50"_s}, {u"cursor"_s, std::nullopt}, {u"q"_s, u"c++ & x=1"_s}};
        spec.body = "{}"_ba;
        const MailHttpRequest request = test::awaitTask(client.makeRequest(spec));
        // Compared in encoded form, since a decoded URL would hide the difference between %2F and
        // a real slash. The path of the base URL, /root, stays in front.
        QCOMPARE(
            request.url.toEncoded(),
            "https://cloud.example/root/api/mail/messages/a%2Fb%3Fc%23d%25e%20f?limit=50&cursor&q=c%2B%2B%20%26%20x%3D1"_ba);
        QCOMPARE(request.method, "POST"_ba);
        QCOMPARE(request.timeoutSeconds, 60);
        QCOMPARE(request.header("Authorization"), "Bearer token-1"_ba);
        QCOMPARE(request.header("accept"), "application/json"_ba);
        // Sent for this api/mail path; the api/product/bootstrap path in the next test goes
        // without it.
        QCOMPARE(request.header("x-halvic-data-generation"), "zovo-v1"_ba);
        QCOMPARE(request.header("Content-Type"), "application/json"_ba);
        QCOMPARE(request.body, "{}"_ba);
    }

    void specHeadersReplaceDefaults()
    {
        ScriptedFetch transport;
        const auto client = makeClient(transport);
        MailRequest spec(u"api/product/bootstrap"_s, u"GET"_s);
        spec.headers = {{"accept"_ba, "text/plain"_ba}, {"Content-Type"_ba, "multipart/form-data"_ba}};
        spec.body = "x"_ba;
        const MailHttpRequest request = test::awaitTask(client.makeRequest(spec));
        QCOMPARE(request.url.toEncoded(), "https://cloud.example/root/api/product/bootstrap"_ba);
        QVERIFY(!request.header("x-halvic-data-generation"));
        // Names are matched without regard to case: the spec wrote accept, the lookup asks for
        // Accept, and the value from the spec wins over the default.
        QCOMPARE(request.header("Accept"), "text/plain"_ba);
        QCOMPARE(request.header("content-type"), "multipart/form-data"_ba);
        int contentTypes = 0;
        // Looking up a header by name would not reveal a duplicate, so the entries are counted to
        // prove that the default was replaced and not sent as well.
        for (const auto &h : request.headers)
            contentTypes += h.first.compare("content-type", Qt::CaseInsensitive) == 0;
        QCOMPARE(contentTypes, 1);
    }

    void refusesBeforeSending_data()
    {
        QTest::addColumn<QUrl>("base");
        QTest::addColumn<QStringList>("tokenValues");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("headerValue");
        // Holds the enum as an int, which QtTest can store and print without further help.
        QTest::addColumn<int>("kind");
        const QUrl base(u"https://cloud.example"_s);
        // Two kinds of refusal follow: a missing or unusable token or base URL gives
        // notConfigured, while a bad path segment or header value gives invalidResponse.
        QTest::newRow("blank token") << base << QStringList{u"  \n"_s} << u"x"_s << "v"_ba << int(Kind::notConfigured);
        QTest::newRow("no token") << base << QStringList{} << u"x"_s << "v"_ba << int(Kind::notConfigured);
        QTest::newRow("no base URL") << QUrl() << QStringList{u"t"_s} << u"x"_s << "v"_ba << int(Kind::notConfigured);
        QTest::newRow("http to a remote host")
            << QUrl(u"http://cloud.example"_s) << QStringList{u"t"_s} << u"x"_s << "v"_ba << int(Kind::notConfigured);
        // A .. segment would climb out of the endpoint's path when the URL is resolved, so it is
        // refused instead of escaped.
        QTest::newRow("dot-dot segment") << base << QStringList{u"t"_s} << u".."_s << "v"_ba
                                         << int(Kind::invalidResponse);
        QTest::newRow("empty segment") << base << QStringList{u"t"_s} << QString() << "v"_ba
                                       << int(Kind::invalidResponse);
        // A line break inside a value would end the header and let the rest be read as a second
        // one.
        QTest::newRow("CR LF in a header")
            << base << QStringList{u"t"_s} << u"x"_s << "v\r\nX-Evil: 1"_ba << int(Kind::invalidResponse);
        // The explicit length of 2 keeps the NUL in the array; without it the text would end after
        // the v.
        QTest::newRow("NUL in a header") << base << QStringList{u"t"_s} << u"x"_s << QByteArray("v\0", 2)
                                         << int(Kind::invalidResponse);
    }

    void refusesBeforeSending()
    {
        QFETCH(QUrl, base);
        QFETCH(QStringList, tokenValues);
        QFETCH(QString, suffix);
        QFETCH(QByteArray, headerValue);
        QFETCH(int, kind);
        ScriptedFetch transport;
        const auto client = makeClient(transport, tokenValues, base);
        MailRequest spec(u"api/mail/drafts"_s, u"PUT"_s);
        spec.pathSuffix = suffix;
        spec.headers = {{"idempotency-key"_ba, headerValue}};
        // Calls perform, not makeRequest, so that the empty sent list afterwards proves the
        // refusal happened before the transport was reached.
        const auto error = test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client.perform(spec)); }).value();
        QCOMPARE(int(error.kind()), kind);
        QVERIFY(transport.sent->isEmpty());
    }

    void tokenProviderErrorPassesThrough()
    {
        ScriptedFetch transport;
        // Built by hand because the token queue behind makeClient has no way to fail.
        HalvicMailCloudClient client(HalvicCloudConfiguration(QUrl(u"https://c.example"_s), std::nullopt, 50),
                                     transport.fetch(),
                                     []() -> QCoro::Task<std::optional<QString>> { throw std::runtime_error("x"); });
        // The provider's exception keeps its own type; it is not turned into a
        // HalvicMailCloudError.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 test::awaitTask(client.perform(MailRequest(u"api/x"_s, u"GET"_s))));
        QVERIFY(transport.sent->isEmpty());
    }

    // The rows show two separate allowances per call: one repeat after a 503 or timeout if the
    // request permits it, and one resend with a new token after a 401. Using one does not spend
    // the other, so a call can reach three requests.
    void executor_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("retries");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<int>("expectedRequests");
        QTest::addColumn<QString>("expectedError"); // empty: success

        const QString get = u"GET"_s, post = u"POST"_s, path = u"api/mail/accounts"_s, send = u"api/mail/send"_s;
        QTest::newRow("200") << get << path << true << QList<Step>{reply(200, "{}")} << 1 << QString();
        QTest::newRow("503 then 200") << get << path << true << QList<Step>{reply(503), reply(200)} << 2 << QString();
        // The response body follows the status after a colon; with no body the message ends in a
        // full stop, as in the next row.
        QTest::newRow("503 twice") << get << path << true << QList<Step>{reply(503, "busy"), reply(503, "busy")} << 2
                                   << u"Mail request failed with HTTP 503: busy"_s;
        QTest::newRow("POST 503") << post << path << false << QList<Step>{reply(503)} << 1
                                  << u"Mail request failed with HTTP 503."_s;
        QTest::newRow("GET with retry off 503")
            << get << path << false << QList<Step>{reply(503)} << 1 << u"Mail request failed with HTTP 503."_s;
        QTest::newRow("timed out twice") << get << path << true
                                         << QList<Step>{failure(Code::timedOut), failure(Code::timedOut)} << 2
                                         << u"You appear to be offline."_s;
        QTest::newRow("timed out then 200")
            << get << path << true << QList<Step>{failure(Code::timedOut), reply(200)} << 2 << QString();
        QTest::newRow("POST timed out") << post << path << false << QList<Step>{failure(Code::timedOut)} << 1
                                        << u"You appear to be offline."_s;
        // A POST with retries turned off is still resent after a 401, because that resend does not
        // depend on the retry setting.
        QTest::newRow("401 then 200") << post << path << false << QList<Step>{reply(401), reply(200)} << 2 << QString();
        QTest::newRow("401 twice") << get << path << true << QList<Step>{reply(401), reply(401)} << 2
                                   << u"Cloud request was rejected. Sign in again."_s;
        QTest::newRow("401, 503, 200") << get << path << true << QList<Step>{reply(401), reply(503), reply(200)} << 3
                                       << QString();
        QTest::newRow("503, 401, 200") << get << path << true << QList<Step>{reply(503), reply(401), reply(200)} << 3
                                       << QString();
        // The 401 resend leaves the one retry for the first 503 intact; the second 503 then ends
        // the call as an error.
        QTest::newRow("401, 503, 503") << get << path << true << QList<Step>{reply(401), reply(503), reply(503)} << 3
                                       << u"Mail request failed with HTTP 503."_s;
        // On the send path a 409 with this reason, or with delivery_uncertain, means the outcome
        // is unknown, so the user is told to check before sending again. Another reason, or the
        // same reason on another path, is reported as a plain HTTP error.
        QTest::newRow("409 in progress on send")
            << post << send << false << QList<Step>{reply(409, R"({"reason":"in_progress"})")} << 1
            << u"The provider may have accepted this send. Check Sent mail before retrying."_s;
        QTest::newRow("409 delivery uncertain on send")
            << post << send << false << QList<Step>{reply(409, R"({"reason":"delivery_uncertain"})")} << 1
            << u"The provider may have accepted this send. Check Sent mail before retrying."_s;
        QTest::newRow("409 other reason on send")
            << post << send << false << QList<Step>{reply(409, R"({"reason":"duplicate"})")} << 1
            << u"Mail request failed with HTTP 409: {\"reason\":\"duplicate\"}"_s;
        QTest::newRow("409 in progress elsewhere")
            << post << path << false << QList<Step>{reply(409, R"({"reason":"in_progress"})")} << 1
            << u"Mail request failed with HTTP 409: {\"reason\":\"in_progress\"}"_s;
        // The body is trimmed before it goes into the message, so "  gone \n" shows as gone.
        QTest::newRow("404 plain") << get << path << true << QList<Step>{reply(404, "  gone \n")} << 1
                                   << u"Mail request failed with HTTP 404: gone"_s;
        // A redirect is neither followed nor counted as success; it is reported like any other
        // failing status.
        QTest::newRow("302 is a status") << get << path << true << QList<Step>{reply(302)} << 1
                                         << u"Mail request failed with HTTP 302."_s;
    }

    void executor()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(bool, retries);
        QFETCH(QList<Step>, steps);
        QFETCH(int, expectedRequests);
        QFETCH(QString, expectedError);
        ScriptedFetch transport;
        transport.steps->assign(steps.begin(), steps.end());
        // Two different tokens make a refresh visible: the first read gives token-1 and the read
        // after a 401 gives token-2.
        const auto client = makeClient(transport, {u"token-1"_s, u"token-2"_s});
        MailRequest spec(path, method);
        spec.retriesOnTransientFailure = retries;
        QString error;
        try {
            test::awaitTask(client.perform(spec));
        } catch (const HalvicMailCloudError &e) {
            // An empty error stands for success. Exceptions of other types are not caught here and
            // escape from the slot, so they cannot pass for an expected result.
            error = e.errorDescription();
        }
        QCOMPARE(error, expectedError);
        QCOMPARE(transport.sent->size(), expectedRequests);
        // A resend after a 401 carries the fresh token, and every later one keeps it.
        bool refreshed = false;
        // Request i received step i, so the script tells when the token must change. For 503, 401,
        // 200 the requests carry token-1, token-1 and token-2; for 401, 503, 200 they carry
        // token-1 and then token-2 twice.
        for (int i = 0; i < transport.sent->size(); ++i) {
            QCOMPARE(transport.sent->at(i).header("Authorization"),
                     refreshed ? "Bearer token-2"_ba : "Bearer token-1"_ba);
            refreshed = refreshed || steps.at(i).status == 401;
        }
    }

    void transportErrorsMapped()
    {
        ScriptedFetch transport;
        *transport.steps = {failure(Code::cancelled)};
        const auto client = makeClient(transport);
        try {
            test::awaitTask(client.perform(MailRequest(u"api/x"_s, u"GET"_s)));
            QFAIL("expected the cancel to be thrown");
        } catch (const MailTransportError &error) {
            // A cancel keeps its transport error type and code, unlike a timeout, which executor
            // expects as the offline message.
            QCOMPARE(error.code(), Code::cancelled);
        }
        QCOMPARE(transport.sent->size(), 1); // a cancel is never retried

        *transport.steps = {failure(Code::other), failure(Code::other)};
        // Other transport failures also keep their type, but only after one retry. The spec does
        // not set the retry flag, so this relies on a GET permitting retries by default.
        QVERIFY_THROWS_EXCEPTION(MailTransportError,
                                 test::awaitTask(client.perform(MailRequest(u"api/x"_s, u"GET"_s))));
        // The list still holds the cancelled request, so one earlier request plus two now makes
        // three.
        QCOMPARE(transport.sent->size(), 3);
    }

    void retryWaitsTheDelay()
    {
        ScriptedFetch transport;
        *transport.steps = {reply(503), reply(200)};
        auto client = makeClient(transport);
        // Replaces the 1 ms from makeClient with 200 ms, long enough to stand out from the time
        // the call itself takes.
        client.retryDelayNanoseconds = 200'000'000;
        QElapsedTimer timer;
        timer.start();
        test::awaitTask(client.perform(MailRequest(u"api/x"_s, u"GET"_s)));
        // The bound of 190 leaves 10 ms for a timer that fires slightly early. There is no upper
        // bound, so a slow machine cannot fail the test.
        QVERIFY2(timer.elapsed() >= 190, qPrintable(QString::number(timer.elapsed())));
    }

    void retryAfter_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("text");
        // Blanks and tabs around the number are ignored.
        QTest::newRow("blanks around 30") << " \t30 "_ba << u"Rate limited. Retry in 30s."_s;
        QTest::newRow("zero") << "0"_ba << u"Rate limited. Retry in 0s."_s;
        // A negative number is passed on to the message as it stands, without being clamped to
        // zero.
        QTest::newRow("negative") << "-5"_ba << u"Rate limited. Retry in -5s."_s;
        // Only a whole number of seconds is understood. A date, like a number too large to parse,
        // gives the message without a time.
        QTest::newRow("HTTP date") << "Wed, 21 Oct 2026 07:28:00 GMT"_ba << u"Rate limited. Retry shortly."_s;
        QTest::newRow("overflow") << "99999999999999999999"_ba << u"Rate limited. Retry shortly."_s;
        QTest::newRow("absent") << QByteArray() << u"Rate limited. Retry shortly."_s;
    }

    void retryAfter()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, text);
        ScriptedFetch transport;
        Step limited = reply(429);
        // A null array marks the row in which the header must be missing altogether.
        if (!header.isNull())
            limited.headers = {{"retry-after"_ba, header}};
        *transport.steps = {limited};
        const auto error = test::thrown<HalvicMailCloudError>([&] {
                               // The temporary client lives until the end of the full expression,
                               // and awaitTask has finished the task by then.
                               test::awaitTask(makeClient(transport).perform(MailRequest(u"api/x"_s, u"GET"_s)));
                           }).value();
        QCOMPARE(error.errorDescription(), text);
        // A 429 is not repeated, even on a GET that would be retried after a 503.
        QCOMPARE(transport.sent->size(), 1);
    }

    void errorBodyTextIsBounded()
    {
        // The limit is 500 bytes of the body, so 2000 bytes of x come out as 500 characters.
        QCOMPARE(HalvicMailCloudClient::errorBodyText(QByteArray(2000, 'x')), QString(500, u'x'));
        // A multi-byte character cut at byte 500 becomes one replacement character.
        const QByteArray cut = QByteArray(499, 'a') + "\xC3\xA9"_ba;
        // The input is 499 + 2 = 501 bytes long, so the cut at 500 keeps the first byte of the
        // two-byte character and drops the second.
        QCOMPARE(HalvicMailCloudClient::errorBodyText(cut), QString(499, u'a') + QChar(0xFFFD));
        QCOMPARE(HalvicMailCloudClient::errorBodyText({}), QString());
    }

    void errorsCompareByPayload()
    {
        QCOMPARE(HalvicMailCloudError::rateLimited(30), HalvicMailCloudError::rateLimited(30));
        // Both errors are of the same kind; a known delay and an absent one still make them
        // unequal.
        QVERIFY(!(HalvicMailCloudError::rateLimited(30) == HalvicMailCloudError::rateLimited(std::nullopt)));
        QVERIFY(!(HalvicMailCloudError::httpStatus(500, u"a"_s) == HalvicMailCloudError::httpStatus(500, u"b"_s)));
        QCOMPARE(HalvicMailCloudError::httpStatus(500, {}).errorDescription(), u"Mail request failed with HTTP 500."_s);
    }

    // The session's provider keeps tokens; after a refusal only a new one from the sign-in
    // service can succeed, and a pinned client never swaps its identity.
    void refusalAsksTheSessionForAFreshToken()
    {
        HalvicCloudSessionBridge bridge;
        QList<bool> reads;
        // The provider takes a flag that says whether it must go past its cache, and notes each
        // value it is given. The list therefore holds both the number of token reads and their
        // kind.
        bridge.install([&reads](bool skipCache) -> QCoro::Task<std::optional<QString>> {
            reads.append(skipCache);
            co_return skipCache ? u"fresh"_s : u"cached"_s;
        });
        ScriptedFetch transport;
        *transport.steps = {reply(401), reply(200)};
        HalvicMailCloudClient client = makeClient(transport);
        // From here on the tokens come from the bridge instead of the queue that makeClient set
        // up, which is why the first request carries the cached one.
        client.readTokensFrom(bridge);
        test::awaitTask(client.perform(MailRequest(u"api/x"_s, u"GET"_s)));
        // The first read may use the cache; the one after the 401 must skip it, or the refused
        // token would come back.
        QCOMPARE(reads, (QList<bool>{false, true}));
        QCOMPARE(transport.sent->at(0).header("Authorization"), "Bearer cached"_ba);
        QCOMPARE(transport.sent->at(1).header("Authorization"), "Bearer fresh"_ba);

        reads.clear();
        *transport.steps = {reply(401), reply(401)};
        // Pinning reads the token once, here and now, with the cache allowed.
        const HalvicMailCloudClient pinned = test::awaitTask(client.pinningCurrentToken());
        const auto error = test::thrown<HalvicMailCloudError>(
            [&] { test::awaitTask(pinned.perform(MailRequest(u"api/x"_s, u"GET"_s))); });
        QCOMPARE(error.value().kind(), Kind::unauthorized);
        // The two refused requests caused no further read, so the single entry is the one made by
        // pinning.
        QCOMPARE(reads, QList<bool>{false});
    }

    void pinningKeepsOneToken()
    {
        ScriptedFetch transport;
        *transport.steps = {reply(401), reply(401)};
        // A client that read again after the 401 would get second from the queue, so the header of
        // the resend tells whether the pin holds.
        const auto client = makeClient(transport, {u"\nfirst\n"_s, u"second"_s});
        const HalvicMailCloudClient pinned = test::awaitTask(client.pinningCurrentToken());
        const auto error = test::thrown<HalvicMailCloudError>([&] {
                               test::awaitTask(pinned.perform(MailRequest(u"api/x"_s, u"POST"_s)));
                           }).value();
        QCOMPARE(error.kind(), Kind::unauthorized);
        // A pinned client still resends once after a 401, with the same trimmed token, before it
        // gives up as unauthorized.
        QCOMPARE(transport.sent->size(), 2);
        QCOMPARE(transport.sent->at(1).header("Authorization"), "Bearer first"_ba);

        // Pinning itself fails when there is no token, so no pinned client comes into being
        // without one.
        const auto empty = makeClient(transport, {});
        QCOMPARE(
            test::thrown<HalvicMailCloudError>([&] { test::awaitTask(empty.pinningCurrentToken()); }).value().kind(),
            Kind::notConfigured);
    }

    void productBootstrapEndpoint()
    {
        ScriptedFetch transport;
        const HalvicProductRequestContext context{3, std::nullopt, u"permanent-v1"_s};
        // The owner is a single blank on purpose: it must come through the response and the header
        // untrimmed. A refused currentRead with a status and code is a valid answer and decodes
        // without an error.
        const QByteArray valid = R"({"schemaVersion":1,"ownerId":" ","supportedClientProtocol":3,
            "currentRead":{"allowed":false,"status":503,"code":"product_setup_required"}})"_ba;
        *transport.steps = {reply(200, valid)};
        const auto client = makeClient(transport);
        const auto bootstrap = test::awaitTask(client.productBootstrap(u" "_s, context));
        QCOMPARE(bootstrap.ownerId, u" "_s);
        // A reference into the recorded list, to be used only before the next request, since
        // appending to the list may move its elements.
        const MailHttpRequest &sent = transport.sent->at(0);
        QCOMPARE(sent.url.toEncoded(), "https://cloud.example/root/api/product/bootstrap"_ba);
        QCOMPARE(sent.header("x-halvic-owner"), " "_ba);
        QCOMPARE(sent.header("x-halvic-client-protocol"), "3"_ba);
        QVERIFY(!sent.header("x-halvic-data-generation"));

        // Well-formed JSON, yet refused: an answer that allows the read has to carry more than the
        // flag.
        const QByteArray allowsWithoutContract = R"({"schemaVersion":1,"ownerId":"o","supportedClientProtocol":3,
            "currentRead":{"allowed":true}})"_ba;
        *transport.steps = {reply(200, allowsWithoutContract), reply(200, "not json")};
        QCOMPARE(test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client.productBootstrap(u"o"_s, context)); })
                     .value()
                     .kind(),
                 Kind::invalidResponse);
        // Takes the second queued answer, which is not JSON at all and ends in the same kind of
        // error as the incomplete record.
        QCOMPARE(test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client.productBootstrap(u"o"_s, context)); })
                     .value()
                     .kind(),
                 Kind::invalidResponse);
        // The count is noted first because the list already holds the earlier requests. An empty
        // owner must leave it unchanged, which shows that the call is refused before sending.
        const qsizetype before = transport.sent->size();
        QCOMPARE(
            test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client.productBootstrap(QString(), context)); })
                .value()
                .kind(),
            Kind::invalidResponse);
        QCOMPARE(transport.sent->size(), before);
    }
};

QTEST_GUILESS_MAIN(TstHalvicMailCloudClient)
#include "tst_HalvicMailCloudClient.moc"
