/*
 * Tests the server-sent event parser on its own, then the realtime stream built on it, first
 * through a hand-driven transport and then over a local socket. Parser cases feed byte chunks and
 * compare the events collected. Stream cases build a client, open a stream with realtimeEvents()
 * and pull from next() until it yields nothing or throws. With the manual transport the test plays
 * the server through a raw sink pointer, which is null until the stream connects, so it has to
 * wait for the pointer before it calls the sink.
 */
#include "cloud/mail-client/MailRealtimeStream.h"

#include "AwaitTask.h"
#include "FakeCloudServer.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <coroutine>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

using Events = QList<MailRealtimeEvent>;

// Fills the members by position: type, kind, email ids, account ids, update time. A member added
// in the middle of the event type would shift these values.
MailRealtimeEvent notice(const QString &type, std::optional<QStringList> emailIds = std::nullopt)
{
    return {type, std::nullopt, std::move(emailIds), std::nullopt, std::nullopt};
}

// One parser takes every chunk, so a line cut off in one chunk goes on in the next. The result of
// feed() is not looked at here; parserLimits() covers refusals.
Events parseAll(const QList<QByteArray> &chunks)
{
    MailRealtimeParser parser;
    for (const QByteArray &chunk : chunks)
        parser.feed(chunk);
    // Copied out, because the parser and its events end with this call.
    return Events(parser.events().begin(), parser.events().end());
}

/// A stream transport under the test's hand: it records the request and lets the test play
/// the server's part through the sink.
struct ManualStreamTransport
{
    struct Connection : MailStreamConnection
    {
        explicit Connection(std::shared_ptr<bool> closed)
            : closed(std::move(closed))
        {
        }
        // The flag is shared with the test, so it can still be read after the connection is gone.
        // It is how a test sees that the stream let go of its connection.
        ~Connection() override { *closed = true; }
        std::shared_ptr<bool> closed;
    };
    // These slots are shared pointers because the transport function is copied along with the
    // client: every copy writes to the slots the test reads. The use count of this one also tells
    // ownerGoesWhileTokenPending() whether a copy of the client is still alive.
    std::shared_ptr<std::optional<MailHttpRequest>> request = std::make_shared<std::optional<MailHttpRequest>>();
    // Null until the stream connects. Afterwards it points at an object the test does not own, so
    // it may be used only while that object lives.
    std::shared_ptr<MailStreamSink *> sink = std::make_shared<MailStreamSink *>(nullptr);
    std::shared_ptr<bool> closed = std::make_shared<bool>(false);

    // Captures the shared slots and not this, so the function stays usable after the
    // ManualStreamTransport itself has gone.
    MailStreamTransport transport() const
    {
        return [r = request, s = sink, c = closed](const MailHttpRequest &req, MailStreamSink &target) {
            *r = req;
            *s = &target;
            // Ownership passes to the caller; destroying the connection sets the closed flag.
            return std::make_unique<Connection>(c);
        };
    }
};

// The token provider is a coroutine lambda, so the token lives in the closure and not in the
// coroutine frame. That works because the body never suspends: it has read the token before the
// call returns.
HalvicMailCloudClient makeClient(QUrl base, std::optional<QString> token,
                                 HalvicMailCloudClient::StringProvider channels = {})
{
    return HalvicMailCloudClient(
        HalvicCloudConfiguration(base, std::nullopt, 50), HalvicMailCloudClient::networkAccessFetch(),
        [token]() -> QCoro::Task<std::optional<QString>> { co_return token; }, std::move(channels));
}

// The value sits in the closure, as with the token in makeClient(), so this body must not suspend
// before it reads it.
HalvicMailCloudClient::StringProvider channel(QString value)
{
    return [value]() -> QCoro::Task<std::optional<QString>> { co_return value; };
}

// An empty result from next() is the orderly end of the stream. An error leaves this function as
// an exception, so a test that drains also proves that the stream ended without one.
Events drain(MailRealtimeStream &stream)
{
    Events events;
    while (auto next = test::awaitTask(stream.next()))
        events.append(*next);
    return events;
}

// Puts the awkward cases into one input: a comment line, the fields event, id and retry beside the
// data, an envelope around the second event, and both LF and CR LF line ends. It has to give
// exactly two events. The suffix on the last literal applies to the whole joined text.
const QByteArray kTwoEvents = "data: {\"type\":\"emails.changed\",\"emailIds\":[\"m1\"]}\n\n"
                              ": keep-alive\n"
                              "event: change\nid: 7\nretry: 5\n"
                              "data: {\"data\":{\"type\":\"accounts.changed\"}}\r\n\r\n"_ba;

} // namespace

// The macro specialises a Qt template, so it has to stand at global scope, outside the anonymous
// namespace. Both types are used as columns of test data.
Q_DECLARE_METATYPE(Events)
Q_DECLARE_METATYPE(halvic::test::FakeCloudServer::StreamEnd)

class TstMailRealtimeStream : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. The warning filter lasts
    // only for the test that is running, so it is set anew every time. The lookahead at the start
    // of the pattern lets through only messages that begin with the exempted text; any other
    // warning fails the test.
    void init()
    {
        // Qt 6.4 itself may report an error twice for a reply closed right after a refused
        // status arrived; that diagnostic is its own, not a fault of the stream.
        QTest::failOnWarning(QRegularExpression(u"^(?!QNetworkReplyImplPrivate::error: Internal problem).*"_s));
    }

    void parses_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<Events>("expected");
        const auto changed = notice(u"emails.changed"_s);
        QTest::newRow("one event") << "data: {\"type\":\"emails.changed\"}\n\n"_ba << Events{changed};
        QTest::newRow("CR LF") << "data: {\"type\":\"emails.changed\"}\r\n\r\n"_ba << Events{changed};
        QTest::newRow("no space after colon") << "data:{\"type\":\"emails.changed\"}\n\n"_ba << Events{changed};
        // The two data lines are joined with a newline before the JSON is read. A newline between
        // tokens is plain whitespace, so the object comes out whole.
        QTest::newRow("object over two data lines")
            << "data: {\"type\":\ndata: \"emails.changed\"}\n\n"_ba << Events{changed};
        // Only one space after the colon belongs to the framing. The second stays in the data,
        // where JSON skips it.
        QTest::newRow("two spaces keep one") << "data:  {\"type\":\"emails.changed\"}\n\n"_ba << Events{changed};
        // A comment line neither ends the event nor adds to its data.
        QTest::newRow("comment inside event")
            << "data: {\"type\":\n: ping\ndata: \"emails.changed\"}\n\n"_ba << Events{changed};
        // The first empty line sends the event off; the later ones find no data waiting and add
        // nothing.
        QTest::newRow("empty lines dispatch once")
            << "data: {\"type\":\"emails.changed\"}\n\n\n\n"_ba << Events{changed};
        // When data holds an object, its type wins over the type beside it.
        QTest::newRow("envelope") << "data: {\"data\":{\"type\":\"emails.changed\"},\"type\":\"outer\"}\n\n"_ba
                                  << Events{changed};
        // A null envelope counts as none, so the outer object is read instead.
        QTest::newRow("null envelope falls back")
            << "data: {\"data\":null,\"type\":\"emails.changed\"}\n\n"_ba << Events{changed};
        QTest::newRow("envelope without type skipped") << "data: {\"data\":{\"kind\":\"x\"}}\n\n"_ba << Events{};
        // Unreadable JSON costs only its own event; the parser goes on with the next one.
        QTest::newRow("not JSON then valid")
            << "data: nope\n\ndata: {\"type\":\"emails.changed\"}\n\n"_ba << Events{changed};
        // Field names are compared with regard to case, so this line is an unknown field and
        // leaves no data to dispatch.
        QTest::newRow("upper-case DATA ignored") << "DATA: {\"type\":\"emails.changed\"}\n\n"_ba << Events{};
        // One line end closes the data line, but the empty line that would dispatch the event
        // never comes.
        QTest::newRow("unfinished event dropped") << "data: {\"type\":\"emails.changed\"}\n"_ba << Events{};
        // A carriage return without a line feed does not end a line here. If it did, the JSON
        // would break in two and no event would come out.
        QTest::newRow("lone CR kept in line") << "data: {\"type\":\"a\rb\"}\n\n"_ba << Events{notice(u"a\rb"_s)};
        // The raw literal cannot write line ends as escapes, so an ordinary literal adds them. The
        // time is larger than 32 bits can hold, which shows that it is not cut short.
        QTest::newRow("all fields")
            << R"(data: {"type":"emails.changed","kind":"deleted","emailIds":["a"],"accountIds":["b"],"updatedAt":1700000000000})"
               "\n\n"_ba
            << Events{{u"emails.changed"_s, u"deleted"_s, QStringList{u"a"_s}, QStringList{u"b"_s}, 1700000000000}};
    }

    void parses()
    {
        QFETCH(QByteArray, input);
        QFETCH(Events, expected);
        QCOMPARE(parseAll({input}), expected);
    }

    // The chunks a network read delivers may end anywhere, even between CR and LF or inside a
    // field name, so the result must not depend on where the cuts fall.
    void parsesSplitAtEveryByte()
    {
        const Events expected{notice(u"emails.changed"_s, QStringList{u"m1"_s}), notice(u"accounts.changed"_s)};
        QCOMPARE(parseAll({kTwoEvents}), expected);
        // Runs from 1 to size - 1, so neither half is ever empty.
        for (qsizetype cut = 1; cut < kTwoEvents.size(); ++cut)
            QCOMPARE(parseAll({kTwoEvents.left(cut), kTwoEvents.mid(cut)}), expected);
        QList<QByteArray> bytes;
        for (char c : kTwoEvents)
            bytes.append(QByteArray(1, c));
        QCOMPARE(parseAll(bytes), expected);
        // A multi-byte character split between chunks still decodes.
        QCOMPARE(parseAll({"data: {\"type\":\"\xC3"_ba, "\xA9\"}\n\n"_ba}), Events{notice(u"é"_s)});
    }

    // Each limit shows itself as feed() returning false. Every part uses a fresh parser, so one
    // refusal cannot affect the next part.
    void parserLimits()
    {
        MailRealtimeParser longLine;
        // Exactly the maximum, with no line end, is still accepted; the single byte that follows
        // makes the line too long.
        QVERIFY(longLine.feed(QByteArray(MailRealtimeParser::kMaximumLineBytes, 'x')));
        QVERIFY(!longLine.feed("x"_ba));

        MailRealtimeParser bigEvent;
        // No empty line follows, so the lines pile up in one unfinished event. Nine of them carry
        // 9 × 512 KiB = 4.5 MiB, and the refusal has to come by the ninth at the latest.
        const QByteArray line = "data: "_ba + QByteArray(512 * 1024, 'x') + '\n';
        bool ok = true;
        for (int i = 0; i < 9 && ok; ++i)
            ok = bigEvent.feed(line);
        QVERIFY(!ok);

        MailRealtimeParser flood;
        const QByteArray one = "data: {\"type\":\"t\"}\n\n"_ba;
        // Nobody takes the events out, so they fill the queue right up to its limit.
        for (qsizetype i = 0; i < MailRealtimeParser::kMaximumPendingEvents; ++i)
            QVERIFY(flood.feed(one));
        QVERIFY(!flood.feed(one));
        // The refused event was not stored: the queue stays at the limit and does not go past it.
        QCOMPARE(qsizetype(flood.events().size()), MailRealtimeParser::kMaximumPendingEvents);
    }

    void buildsRequest()
    {
        ManualStreamTransport manual;
        // Token and channel have white space around them that must not reach the request; the
        // space inside the channel must.
        auto client = makeClient(QUrl(u"https://cloud.example/base/"_s), u" tok\n"_s, channel(u" chan nel+1 "_s));
        client.streamTransport = manual.transport();
        // The variable is not used again but has to stay: deleting the stream ends the task that
        // makes the request.
        auto stream = client.realtimeEvents();
        QTRY_VERIFY(manual.request->has_value());
        const MailHttpRequest &request = **manual.request;
        // The trimmed channel "chan nel+1" becomes chan%20nel%2B1. The plus is escaped because a
        // bare one in a query is often read as a space. The slash that ends the base path is not
        // doubled.
        QCOMPARE(request.url.toEncoded(), "https://cloud.example/base/api/realtime?channel=chan%20nel%2B1"_ba);
        QCOMPARE(request.timeoutSeconds, 86400);
        const HalvicHeaderList expected{{"x-halvic-data-generation"_ba, "zovo-v1"_ba},
                                        {"Accept"_ba, "text/event-stream"_ba},
                                        {"Authorization"_ba, "Bearer tok"_ba}};
        QCOMPARE(request.headers, expected);
        QVERIFY(!request.body);

        ManualStreamTransport blank;
        // A channel of blanks trims to nothing and counts as no channel, so the URL carries no
        // query at all.
        auto blankClient = makeClient(QUrl(u"https://cloud.example"_s), u"t"_s, channel(u"   "_s));
        blankClient.streamTransport = blank.transport();
        auto blankStream = blankClient.realtimeEvents();
        QTRY_VERIFY(blank.request->has_value());
        QVERIFY(!(*blank.request)->url.hasQuery());
    }

    void endsWithErrors_data()
    {
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("401") << std::optional<int>(401) << u"Cloud request was rejected. Sign in again."_s;
        QTest::newRow("503") << std::optional<int>(503) << u"Mail request failed with HTTP 503."_s;
        // An empty status stands for a reply that had no HTTP status.
        QTest::newRow("not HTTP") << std::optional<int>() << u"Halvic Mail cloud returned an invalid response."_s;
    }

    // The response head alone settles the outcome: no body and no end of the reply follow, and
    // next() must fail all the same.
    void endsWithErrors()
    {
        QFETCH(std::optional<int>, status);
        QFETCH(QString, error);
        ManualStreamTransport manual;
        auto client = makeClient(QUrl(u"https://cloud.example"_s), u"t"_s);
        client.streamTransport = manual.transport();
        auto stream = client.realtimeEvents();
        QTRY_VERIFY(*manual.sink);
        (*manual.sink)->streamHead(status);
        try {
            test::awaitTask(stream->next());
            QFAIL("expected the stream to fail");
        } catch (const HalvicMailCloudError &e) {
            QCOMPARE(e.errorDescription(), error);
        }
        // The stream object is still held here, so the failure itself must have released the
        // connection. That may take a turn of the event loop, hence the wait.
        QTRY_VERIFY(*manual.closed);
    }

    void refusesWithoutTokenOrSafeBase()
    {
        // Each pair has a single fault: a token that is blank after trimming, or plain http with a
        // usable token.
        for (const auto &[base, token] : {std::pair{QUrl(u"https://cloud.example"_s), std::optional<QString>(u" "_s)},
                                          std::pair{QUrl(u"http://cloud.example"_s), std::optional<QString>(u"t"_s)}}) {
            ManualStreamTransport manual;
            auto client = makeClient(base, token);
            client.streamTransport = manual.transport();
            auto stream = client.realtimeEvents();
            try {
                test::awaitTask(stream->next());
                QFAIL("expected notConfigured");
            } catch (const HalvicMailCloudError &e) {
                QCOMPARE(e.kind(), HalvicMailCloudError::Kind::notConfigured);
            }
            // The refusal came before the transport was called, so neither a request nor a token
            // went out.
            QVERIFY(!manual.request->has_value());
        }
    }

    // The event, its head and the failure are all handed over before the consumer first asks, so
    // the stream has to keep the event and report the failure only after it.
    void transportErrorsAreMapped()
    {
        ManualStreamTransport manual;
        auto client = makeClient(QUrl(u"https://cloud.example"_s), u"t"_s);
        client.streamTransport = manual.transport();
        auto stream = client.realtimeEvents();
        QTRY_VERIFY(*manual.sink);
        (*manual.sink)->streamHead(200);
        (*manual.sink)->streamData("data: {\"type\":\"sync.status\"}\n\n"_ba);
        (*manual.sink)
            ->streamFinished(
                std::make_exception_ptr(MailTransportError(MailTransportError::Code::networkConnectionLost)));
        QCOMPARE(test::awaitTask(stream->next())->type, u"sync.status"_s); // events before the failure arrive
        // The exception thrown is the client's own type, not the MailTransportError that was
        // handed to the sink.
        QVERIFY_THROWS_EXCEPTION(HalvicMailCloudError, test::awaitTask(stream->next()));
    }

    // One byte more than a line may hold makes the parser refuse. The stream turns that into an
    // error and closes the connection itself, though the server's side never ended.
    void overflowEndsWithInvalidResponse()
    {
        ManualStreamTransport manual;
        auto client = makeClient(QUrl(u"https://cloud.example"_s), u"t"_s);
        client.streamTransport = manual.transport();
        auto stream = client.realtimeEvents();
        QTRY_VERIFY(*manual.sink);
        (*manual.sink)->streamHead(200);
        (*manual.sink)->streamData(QByteArray(MailRealtimeParser::kMaximumLineBytes + 1, 'x'));
        try {
            test::awaitTask(stream->next());
            QFAIL("expected invalidResponse");
        } catch (const HalvicMailCloudError &e) {
            QCOMPARE(e.kind(), HalvicMailCloudError::Kind::invalidResponse);
        }
        QTRY_VERIFY(*manual.closed);
    }

    void streamsOverSocket()
    {
        test::FakeCloudServer server;
        QList<QByteArray> pieces;
        for (char c : kTwoEvents)
            pieces.append(QByteArray(1, c));
        auto reply = test::FakeHttpReply::eventStream(pieces);
        reply.chunkIntervalMs = 1;
        server.enqueue(reply);
        // The client is a temporary that is gone after this statement, so the stream has to live
        // on what it holds itself.
        auto stream = makeClient(server.baseUrl(), u"tok"_s, channel(u"c1"_s)).realtimeEvents();
        const Events events = drain(*stream);
        // The extra parentheses keep the macro from taking the comma between the two events as one
        // between its own arguments.
        QCOMPARE(events, (Events{notice(u"emails.changed"_s, QStringList{u"m1"_s}), notice(u"accounts.changed"_s)}));
        QCOMPARE(server.requests().size(), 1);
        const auto &request = server.requests().at(0);
        QCOMPARE(request.target, "/api/realtime?channel=c1"_ba);
        QCOMPARE(request.header("authorization"), "Bearer tok"_ba);
        QCOMPARE(request.header("accept"), "text/event-stream"_ba);
        QCOMPARE(request.header("x-halvic-data-generation"), "zovo-v1"_ba);
    }

    void deliversWhileOpenAndStopsOnDelete()
    {
        test::FakeCloudServer server;
        server.enqueue(test::FakeHttpReply::eventStream({}, true));
        auto stream = makeClient(server.baseUrl(), u"tok"_s).realtimeEvents();
        QTRY_COMPARE(server.openStreamCount(), 1);
        server.push("data: {\"type\":\"emails.changed\"}\n\n"_ba);
        QCOMPARE(test::awaitTask(stream->next()), notice(u"emails.changed"_s));

        // A consumer waiting when the stream goes away ends without an error, at once: at exit
        // no turn of the event loop would follow to end it.
        bool ended = false;
        // The lambda captures nothing and takes pointers as parameters, because parameters are
        // copied into the coroutine frame while captures would stay behind in the closure.
        auto waiting = [](MailRealtimeStream *s, bool *flag) -> QCoro::Task<> {
            const auto next = co_await s->next();
            *flag = !next.has_value();
        };
        waiting(stream.get(), &ended);
        stream.reset();
        QVERIFY(ended);
        // The waiting consumer ends at once, but the server notices the closed socket only through
        // the event loop.
        QTRY_COMPARE(server.openStreamCount(), 0);
    }

    // An owner that goes while the stream waits for its token ends the stream's task with it: a
    // token that never comes (a fetch cut off at exit) would otherwise hold the task, its copy of the
    // client and all the client holds for ever, and LeakSanitizer reports them at exit. A token
    // that comes after all opens nothing.
    void ownerGoesWhileTokenPending()
    {
        // Holds the suspended token coroutine, so that the test decides when, or whether, the
        // token arrives.
        struct PendingToken
        {
            std::coroutine_handle<> waiter;
        };
        // The awaiter may be copied on its way in: it points at the slot the test resumes from.
        struct Wait
        {
            PendingToken *token;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) const { token->waiter = handle; }
            void await_resume() const noexcept { }
        };
        auto pending = std::make_shared<PendingToken>();
        ManualStreamTransport manual;
        auto client = makeClient(QUrl(u"https://cloud.example"_s), std::nullopt);
        client.tokenProvider = [pending]() -> QCoro::Task<std::optional<QString>> {
            // Captures are read only before the suspension. By the time the test resumes this
            // coroutine, the copy of the closure that started it may be gone with the stream.
            co_await Wait{pending.get()};
            co_return u"late"_s;
        };
        client.streamTransport = manual.transport();
        // Counted after the transport is set, so the copy held by the test's own client is part of
        // the baseline.
        const long heldByTest = manual.request.use_count();
        auto stream = client.realtimeEvents();
        // Checked without waiting: realtimeEvents() itself already runs as far as the token.
        QVERIFY(pending->waiter);
        // Only "more than before" is asked for, since how many copies the stream makes does not
        // matter here.
        QCOMPARE_GT(manual.request.use_count(), heldByTest);
        stream.reset();
        // The stream's task has ended, and with it the last copy of the client it held.
        QCOMPARE(manual.request.use_count(), heldByTest);

        // The token's task runs to its end right here; nothing of the stream is left to reach.
        std::exchange(pending->waiter, {}).resume();
        QVERIFY(!manual.request->has_value());
        QVERIFY(!*manual.sink);
    }

    // The event and the end of the body arrive in one read while the consumer is already waiting:
    // it gets the event, then the end, and nothing reaches a waiter that has moved on.
    void eventAndEndInOneRead_data()
    {
        QTest::addColumn<test::FakeCloudServer::StreamEnd>("end");
        QTest::addColumn<bool>("offline");
        QTest::newRow("final chunk") << test::FakeCloudServer::StreamEnd::finalChunk << false;
        // The event must arrive in both cases; only the cut-off body adds an error after it.
        QTest::newRow("cut off") << test::FakeCloudServer::StreamEnd::cutOff << true;
    }

    void eventAndEndInOneRead()
    {
        QFETCH(test::FakeCloudServer::StreamEnd, end);
        QFETCH(bool, offline);
        test::FakeCloudServer server;
        server.enqueue(test::FakeHttpReply::eventStream({}, true));
        auto stream = makeClient(server.baseUrl(), u"tok"_s).realtimeEvents();
        QTRY_COMPARE(server.openStreamCount(), 1);

        // Shared with the consumer and not taken by reference. If a check fails, the test returns
        // with the consumer still waiting, and the stream, declared earlier, is destroyed after
        // this variable. Its end wakes the consumer, which then still writes here.
        struct Outcome
        {
            Events events;
            bool ended = false;
            std::optional<HalvicMailCloudError::Kind> error;
        };
        auto outcome = std::make_shared<Outcome>();
        auto consume = [](MailRealtimeStream *s, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
            try {
                while (auto next = co_await s->next())
                    out->events.append(*next);
            } catch (const HalvicMailCloudError &e) {
                out->error = e.kind();
            }
            // Set last on both paths, so once it is true the events and the error are final.
            out->ended = true;
        };
        // A task runs to its first suspension before the call returns: the consumer now waits in next().
        consume(stream.get(), outcome);
        QVERIFY(!outcome->ended);
        server.endStreamsWith("data: {\"type\":\"emails.changed\"}\n\n"_ba, end);
        QTRY_VERIFY(outcome->ended);
        QCOMPARE(outcome->events, Events{notice(u"emails.changed"_s)});
        QCOMPARE(outcome->error.has_value(), offline);
        if (offline)
            QCOMPARE(*outcome->error, HalvicMailCloudError::Kind::offline);
        // Late wake-ups go through the event loop, before a round trip to the server ends.
        server.roundTrip();
        QCOMPARE(server.requests().size(), 1);
    }

    // A stream whose connection drops before the reply ends as offline and is not reopened.
    void droppedBeforeReplyIsNotReopened()
    {
        test::FakeCloudServer server;
        // A handler answers every request, unlike a single queued reply, so a second attempt would
        // be dropped too and show up in the count.
        server.setHandler([](const test::FakeHttpRequest &) { return test::FakeHttpReply::dropped(); });
        auto stream = makeClient(server.baseUrl(), u"tok"_s).realtimeEvents();
        try {
            test::awaitTask(stream->next());
            QFAIL("expected offline");
        } catch (const HalvicMailCloudError &e) {
            QCOMPARE(e.kind(), HalvicMailCloudError::Kind::offline);
        }
        // A reopened stream would have reached the server before a later request does.
        server.roundTrip();
        QCOMPARE(server.requests().size(), 1);
    }

    void statusesOverSocket()
    {
        test::FakeCloudServer server;
        server.enqueue(test::FakeHttpReply::text(401, "no"_ba));
        server.enqueue(test::FakeHttpReply::text(503, "down"_ba));
        auto unauthorized = makeClient(server.baseUrl(), u"tok"_s).realtimeEvents();
        // The first stream has to fail before the second opens, so that each one gets the reply
        // queued for it.
        QVERIFY_THROWS_EXCEPTION(HalvicMailCloudError, test::awaitTask(unauthorized->next()));
        auto unavailable = makeClient(server.baseUrl(), u"tok"_s).realtimeEvents();
        try {
            test::awaitTask(unavailable->next());
            QFAIL("expected 503");
        } catch (const HalvicMailCloudError &e) {
            QCOMPARE(e, HalvicMailCloudError::httpStatus(503, QString()));
        }
        QCOMPARE(server.requests().size(), 2); // no second attempt after the 401

        test::FakeHttpReply noContent;
        noContent.status = 204;
        server.enqueue(noContent);
        auto empty = makeClient(server.baseUrl(), u"tok"_s).realtimeEvents();
        // A reply with status 204 ends the stream in the orderly way: no events and no exception.
        QCOMPARE(drain(*empty), Events{});
    }
};

// Runs the tests with an event loop but no GUI. The moc output is included below because the class
// with Q_OBJECT is declared in this .cpp.
QTEST_GUILESS_MAIN(TstMailRealtimeStream)
#include "tst_MailRealtimeStream.moc"
