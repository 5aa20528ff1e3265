// The hydration coordinator against a scripted cloud and recording handlers: the passes, the
// pull slot, the sync position, reports, accounts, Sync Now, and a sign-out at every point
// where a pass waits.
#include "core/session/EmailBackendHydrationCoordinator.h"

#include "AwaitTask.h"
#include "PoolWork.h"
#include "RecordingHydrationHandlers.h"

#include "cloud/mail-records/MailAccountDto.h"
#include "core/session/EmailAccountColorStore.h"
#include "core/session/EmailBackendAccountStore.h"
#include "foundation/UserDefaults.h"

#include <qcoro/qcorotimer.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;
using Kind = test::HydrationCall::Kind;

// Lets the optional columns of the data tables pass through QVariant for addColumn() and QFETCH.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The fixed "now" the coordinator is given as its clock. Ages and cutoffs in the tests are offsets
// from it, so results do not depend on the wall clock.
constexpr qint64 kNow = 1'700'000'000'000;
// 24 × 60 × 60 × 1000 milliseconds.
constexpr qint64 kDayMs = 86'400'000;

// A message of account "a1". The state is free text because several tests depend on its letter
// case or on values other than "active".
MailMessageDto record(const QString &id, qint64 receivedAt, const QString &state = u"active"_s)
{
    MailMessageDto m;
    m.id = id;
    m.accountId = u"a1"_s;
    m.provider = u"gmail"_s;
    m.receivedAt = receivedAt;
    m.state = state;
    return m;
}

/// `count` active messages named "<prefix><n>", received a day ago.
QList<MailMessageDto> records(const QString &prefix, int count, qint64 receivedAt = kNow - kDayMs)
{
    // Numbering starts at 0, so `records("p0-", 200)` gives "p0-0" to "p0-199". Pages need
    // different prefixes to keep their ids apart.
    QList<MailMessageDto> list;
    for (int i = 0; i < count; ++i)
        list.append(record(prefix + QString::number(i), receivedAt));
    return list;
}

MailHttpResponse jsonResponse(int status, const QJsonObject &object)
{
    return MailHttpResponse{status, {}, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

/// An open event stream of the scripted cloud; the test pushes bytes into it.
struct ScriptedStream : MailStreamConnection
{
    // Not owned. It points at the script's `streams`, so a connection must be gone before the
    // script is destroyed.
    QList<MailStreamSink *> *open;
    MailStreamSink *sink;
    ScriptedStream(QList<MailStreamSink *> *list, MailStreamSink *s)
        : open(list)
        , sink(s)
    {
        open->append(sink);
    }
    // Leaving the list on destruction keeps `streams` equal to the connections still held, which
    // is how a test sees that suspend() has closed one.
    ~ScriptedStream() override { open->removeOne(sink); }
};

/// The cloud as a script: listing pages by cursor ("c1", "c2", … after the first), change
/// pages by cursor ("d1", …), the account list, sync runs. Every request really suspends and
/// calls `onRequest` while suspended.
struct ScriptedCloud
{
    // The page at position i answers the cursor "c<i>", and position 0 answers a request without a
    // cursor. A cursor past the end gets a 404.
    QList<MailMessageListResponse> listPages;
    QList<MailDeltaResponse> deltaPages;
    QList<MailAccountDto> accounts;
    MailBatchGetResponse batch;
    // Empty means that asking for a sync starts no run, and the reply then carries no run id.
    std::optional<QString> runId;
    // Used up from the front, one per status request, except that the last one stays and is
    // repeated for as long as it is asked for.
    QStringList runStatuses;
    /// Answers a request instead of the script (failures, garbage).
    std::function<std::optional<MailHttpResponse>(const MailHttpRequest &)> override;
    // Runs after the suspension and before the answer is put together, so a hook can change the
    // script, or end the session, in time for this very request.
    std::function<void(const MailHttpRequest &)> onRequest;
    // Runs before the status is picked; the Sync Now tests use it to move the clock.
    std::function<void()> onStatusRequest;
    // Method, path without its leading slash, and query, such as "GET api/mail/accounts". Entries
    // are added when a request is issued, not when it is answered.
    QStringList sent;
    QList<MailStreamSink *> streams;
    // Counts openings and does not fall when a stream closes, unlike the size of `streams`, so a
    // reopened stream can be told from one that stayed open.
    int streamsOpened = 0;
    /// Requests still suspended; the script must outlive them.
    int inFlight = 0;

    void pushEvent(const QByteArray &json)
    {
        // Walks a copy, because a sink that receives data may drop its connection, and that edits
        // `streams` during the loop. The blank line after the data ends the event.
        for (MailStreamSink *sink : QList<MailStreamSink *>(streams))
            sink->streamData(QByteArray("data: "_ba + json + "\n\n"_ba));
    }
    void endStreams()
    {
        // A copy again: finishing a stream can destroy its ScriptedStream, which removes itself
        // from the list.
        for (MailStreamSink *sink : QList<MailStreamSink *>(streams))
            sink->streamFinished(nullptr);
    }

    static QString describe(const MailHttpRequest &request)
    {
        return QString::fromLatin1(request.method) + u" "_s + request.url.path().mid(1)
            + (request.url.hasQuery() ? u"?"_s + request.url.query() : QString());
    }

    // Turns "c3" into 3 for the prefix 'c'. A missing cursor, or one with another prefix, means
    // the first page.
    static int pageIndex(const QUrlQuery &query, QChar prefix)
    {
        const QString cursor = query.queryItemValue(u"cursor"_s);
        return cursor.isEmpty() || cursor.front() != prefix ? 0 : cursor.mid(1).toInt();
    }

    MailHttpResponse answer(const MailHttpRequest &request)
    {
        // The override has the first word. Returning nullopt hands the request on to the script,
        // and throwing from it reaches the client as a failure of the fetch.
        if (override)
            if (std::optional<MailHttpResponse> response = override(request))
                return *response;
        const QString path = request.url.path().mid(1);
        const QUrlQuery query(request.url);
        // The trailing slash keeps this apart from the account listing, whose path is matched
        // exactly below.
        if (path.startsWith(u"api/mail/accounts/"_s) && request.method == "DELETE")
            return jsonResponse(200, {});
        if (path == u"api/mail/accounts"_s) {
            QJsonArray items;
            for (const MailAccountDto &a : std::as_const(accounts))
                items.append(a.toJson());
            return jsonResponse(200, {{u"items"_s, items}});
        }
        if (path == u"api/mail/messages"_s) {
            const int index = pageIndex(query, u'c');
            return index < listPages.size() ? jsonResponse(200, listPages.at(index).toJson()) : jsonResponse(404, {});
        }
        if (path == u"api/mail/messages/delta"_s) {
            const int index = pageIndex(query, u'd');
            return index < deltaPages.size() ? jsonResponse(200, deltaPages.at(index).toJson()) : jsonResponse(404, {});
        }
        if (path == u"api/mail/messages/batch-get"_s)
            return jsonResponse(200, batch.toJson());
        if (path == u"api/mail/sync"_s && request.method == "POST") {
            QJsonObject reply;
            // A request that gives a reason, as the self-heal does, gets an empty reply even when
            // a run is scripted, so it cannot be mistaken for Sync Now.
            if (runId && !query.hasQueryItem(u"reason"_s))
                reply.insert(u"runId"_s, *runId);
            return jsonResponse(200, reply);
        }
        // Same path as the branch above, reached by requests that are not a POST: the status of a
        // run.
        if (path == u"api/mail/sync"_s) {
            if (onStatusRequest)
                onStatusRequest();
            // With "running", "complete" the first request takes "running" and later ones keep
            // reading "complete". An empty list gives an empty status.
            const QString status = runStatuses.size() > 1 ? runStatuses.takeFirst() : runStatuses.value(0);
            // Reads runId unchecked, so a script must set one before a status can be asked for.
            return jsonResponse(200, {{u"runId"_s, *runId}, {u"status"_s, status}});
        }
        return jsonResponse(404, {});
    }

    // A client whose requests and streams end up in this script. Its callbacks capture `this`, so
    // the script has to outlive the client and whatever the client still has waiting.
    HalvicMailCloudClient client()
    {
        MailFetch fetch = [this](MailHttpRequest request) -> QCoro::Task<MailHttpResponse> {
            // Recorded before the suspension, so the order in `sent` is the order in which
            // requests were issued.
            sent.append(describe(request));
            ++inFlight;
            // Even a zero wait goes through the event loop. Without it a pass would run straight
            // through, and nothing could happen in the middle of a request.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            // Lowered before the hook and the answer, so a throwing override cannot leave the
            // count raised and hang cleanup().
            --inFlight;
            if (onRequest)
                onRequest(request);
            co_return answer(request);
        };
        HalvicMailCloudClient c(HalvicCloudConfiguration(QUrl(u"https://cloud.example/"_s), std::nullopt, 50),
                                std::move(fetch), []() -> QCoro::Task<std::optional<QString>> { co_return u"t"_s; });
        // One millisecond, which keeps tests with failing requests quick when the client retries.
        c.retryDelayNanoseconds = 1'000'000;
        c.streamTransport = [this](const MailHttpRequest &,
                                   MailStreamSink &sink) -> std::unique_ptr<MailStreamConnection> {
            ++streamsOpened;
            // The head arrives before the connection object exists, so the sink hears of a 200
            // before the stream appears in `streams`.
            sink.streamHead(200);
            return std::make_unique<ScriptedStream>(&streams, &sink);
        };
        return c;
    }

    // Matches by prefix, so "GET api/mail/messages" also counts the requests for changes. Add the
    // "?" to count listings alone.
    int count(const QString &prefix) const
    {
        return int(std::count_if(sent.cbegin(), sent.cend(), [&](const QString &s) { return s.startsWith(prefix); }));
    }
};

// A server time of 0 plays the part of "not given"; no cursor means this is the last page.
MailMessageListResponse listPage(QList<MailMessageDto> items, std::optional<QString> next, qint64 serverTime)
{
    MailMessageListResponse page;
    page.items = std::move(items);
    page.nextCursor = std::move(next);
    page.serverTime = serverTime;
    return page;
}

MailAccountDto account(const QString &id, const QString &provider, bool needsReconnect = false)
{
    MailAccountDto a;
    a.id = id;
    a.provider = provider;
    a.email = id + u"@example.com"_s;
    a.status = u"connected"_s;
    a.needsReconnect = needsReconnect;
    return a;
}

} // namespace

class TstEmailBackendHydrationCoordinator : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The coordinator gets this by reference, so it must be released after the coordinator, as
    // both cleanup() and the order of these members do.
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<ScriptedCloud> m_cloud;
    // Holds what the handlers were called with. Tests reach the record through its `state`, where
    // they can also set hooks and failures.
    test::RecordingHydrationHandlers m_recorder;
    std::unique_ptr<EmailBackendHydrationCoordinator> m_coordinator;
    // Read by the coordinator through a callback, so adding to it moves the coordinator's clock
    // during a test without waiting.
    qint64 m_now = kNow;
    // In seconds before scaling: 60 with a scale of 0.001 is a wait of 60 ms.
    int m_selfHealDelaySeconds = 0;

    /// Waits shrink a thousandfold (a minute's poll in 60 ms); tests that must not see a poll tick
    /// keep real waits.
    EmailBackendHydrationCoordinator &makeCoordinator(qint64 pollSeconds = 60, double waitScale = 0.001)
    {
        EmailHydrationTiming timing;
        timing.nowMilliseconds = [this] { return m_now; };
        timing.waitScale = waitScale;
        timing.selfHealDelaySeconds = [this] { return m_selfHealDelaySeconds; };
        // The coordinator reads its stored state when it is built, so storeState() has to come
        // before makeCoordinator() in a test.
        m_coordinator =
            std::make_unique<EmailBackendHydrationCoordinator>(m_cloud->client(), *m_defaults, pollSeconds, timing);
        m_coordinator->configure(m_recorder.handlers());
        return *m_coordinator;
    }

    // Reads the defaults afresh instead of asking the coordinator, so a test can tell what was
    // saved from what is held in memory.
    EmailBackendSyncState storedState() const { return EmailBackendSyncState::load(*m_defaults); }

    // The four values are, in order, the last pulled position, the time of the last full pass, the
    // backfill cursor and the window cutoff.
    void storeState(const EmailBackendSyncState &state) { state.save(*m_defaults); }

    // The number of messages in each upsert, in order of delivery. The first page of a cold start
    // is missing here because it is delivered as a replace.
    QList<int> upsertSizes() const
    {
        QList<int> sizes;
        for (const test::HydrationCall &call : m_recorder.callsOf(Kind::upsert))
            sizes.append(int(call.ids.size()));
        return sizes;
    }

private Q_SLOTS:
    void init()
    {
        // A warning that does not begin with "sync failed" fails the test. One that is expected
        // for another reason has to be announced with ignoreMessage().
        QTest::failOnWarning(QRegularExpression(u"^(?!sync failed).*"_s));
        m_dir = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
        m_cloud = std::make_unique<ScriptedCloud>();
        // A new recorder rather than an emptied one, so hooks and failures set by the previous
        // test do not carry over.
        m_recorder = test::RecordingHydrationHandlers();
        m_now = kNow;
        m_selfHealDelaySeconds = 0;
        m_cloud->accounts = {account(u"a1"_s, u"gmail"_s)};
    }
    void cleanup()
    {
        // The coordinator goes first and the script after the waits below. A suspended request
        // still uses the script when it wakes, so freeing the script sooner would leave it reading
        // dead memory.
        m_coordinator.reset();
        // A poll tick may be inside a request when the test ends: its answer still lands, and
        // the passes above it find their coordinator gone.
        QTRY_COMPARE(m_cloud->inFlight, 0);
        QTRY_COMPARE(m_recorder.state->suspended, 0);
        m_cloud.reset();
        m_defaults.reset();
        m_dir.reset();
    }

    // State and creation.

    void startsFromStoredStateAndClampsInterval()
    {
        storeState({5, 6, u"c"_s, 7});
        EmailBackendAccountStore(*m_defaults).save({EmailBackendAccount::fromDto(account(u"a9"_s, u"outlook"_s), {})});
        EmailAccountColorStore(*m_defaults).setColorCode(u"teal"_s, u"a9"_s);
        auto &c = makeCoordinator(30);
        // 30 is raised to the lower bound of 60, and further down 5000 is cut to the upper bound
        // of 900.
        QCOMPARE(c.pollIntervalSeconds(), 60);
        QCOMPARE(c.syncState(), (EmailBackendSyncState{5, 6, u"c"_s, 7}));
        QCOMPARE(c.cachedAccounts().size(), 1);
        QCOMPARE(c.cachedAccounts().first().colorCode, u"teal"_s);
        // Building a coordinator restores what was stored and sends nothing.
        QVERIFY(m_cloud->sent.isEmpty());
        EmailBackendHydrationCoordinator high(m_cloud->client(), *m_defaults, 5000);
        QCOMPARE(high.pollIntervalSeconds(), 900);
    }

    void invalidateForgetsSessionDataButKeepsHandlers()
    {
        storeState({5, 6, std::nullopt, std::nullopt});
        EmailBackendAccountStore(*m_defaults).save({EmailBackendAccount::fromDto(account(u"a9"_s, u"outlook"_s), {})});
        auto &c = makeCoordinator();
        c.invalidateSession();
        // The generation moves from 0 to 1, which is what lets work begun under the old session
        // notice that it is out of date.
        QCOMPARE(c.sessionGeneration(), 1u);
        QVERIFY(!m_defaults->contains(EmailBackendSyncState::defaultsKey));
        QVERIFY(!m_defaults->contains(EmailBackendAccountStore::defaultsKey));
        QVERIFY(c.knownAccounts().isEmpty());
        m_cloud->listPages = {listPage(records(u"m"_s, 1), std::nullopt, 100)};
        test::awaitTask(c.pullNow());
        // The stored position is gone, so the pull is a cold start, and its replace arriving shows
        // that the handlers are still connected.
        QCOMPARE(m_recorder.callsOf(Kind::replace).size(), 1);
    }

    // Cold start.

    void coldStart_data()
    {
        QTest::addColumn<QList<int>>("pageSizes");
        QTest::addColumn<QList<qint64>>("serverTimes");
        QTest::addColumn<bool>("moreAfterLast");
        QTest::addColumn<int>("oldOnPage");
        QTest::addColumn<QList<int>>("expectedUpserts");
        QTest::addColumn<qint64>("expectedLoaded");
        QTest::addColumn<std::optional<qint64>>("expectedLastPulledAt");
        QTest::addColumn<std::optional<QString>>("expectedCursor");
        using L = QList<int>;
        using T = QList<qint64>;
        using P = std::optional<qint64>;
        using C = std::optional<QString>;
        // 200 + 200 + 50 makes 450 loaded. The first 200 arrive as the replace, leaving upserts of
        // 200 and 50. The position is the first page's 1000, not the last page's 3000, so changes
        // made during the listing are still pulled later.
        QTest::newRow("three pages") << L{200, 200, 50} << T{1000, 2000, 3000} << false << -1 << L{200, 50}
                                     << qint64(450) << P(1000) << C();
        // The first page gives no time, so the position comes from the next page that does, here
        // 5000.
        QTest::newRow("first page without server time")
            << L{200, 10} << T{0, 5000} << false << -1 << L{10} << qint64(210) << P(5000) << C();
        QTest::newRow("no server time at all")
            << L{200, 10} << T{0, 0} << false << -1 << L{10} << qint64(210) << P() << C();
        // Ten pages of 200 reach 2000 messages and the pass stops there. The cursor "c10" is kept
        // so that backfill can go on from it.
        QTest::newRow("limit after ten full pages")
            << L(10, 200) << T(10, 1000) << true << -1 << L(9, 200) << qint64(2000) << P(1000) << C(u"c10"_s);
        // After ten pages the total is 9 × 200 + 199 = 1999, one short of the limit, so another
        // whole page is taken. That makes 2199 and leaves "c11".
        QTest::newRow("limit counts whole pages")
            << (L(9, 200) << 199 << 200) << T(11, 1000) << true << -1 << (L(8, 200) << 199 << 200) << qint64(2199)
            << P(1000) << C(u"c11"_s);
        // The last message of the second page is 91 days old, outside the 90-day window. That page
        // is still delivered whole, but its cursor is dropped, so nothing is left to backfill.
        QTest::newRow("window reached before the limit")
            << L{200, 200} << T{1000, 1000} << true << 1 << L{200} << qint64(400) << P(1000) << C();
        // The replace has to happen with no messages too, or mail from an earlier state would stay
        // on show.
        QTest::newRow("empty first page still replaces")
            << L{0} << T{1000} << false << -1 << L{} << qint64(0) << P(1000) << C();
    }
    void coldStart()
    {
        QFETCH(QList<int>, pageSizes);
        QFETCH(QList<qint64>, serverTimes);
        QFETCH(bool, moreAfterLast);
        QFETCH(int, oldOnPage);
        QFETCH(QList<int>, expectedUpserts);
        QFETCH(qint64, expectedLoaded);
        QFETCH(std::optional<qint64>, expectedLastPulledAt);
        QFETCH(std::optional<QString>, expectedCursor);
        for (int i = 0; i < pageSizes.size(); ++i) {
            QList<MailMessageDto> items = records(u"p%1-"_s.arg(i), pageSizes.at(i));
            if (i == oldOnPage)
                items.last().receivedAt = kNow - 91 * kDayMs;
            // The last page has a cursor only in rows that want more mail to remain than the pass
            // reads. Page i hands out "c<i+1>", the cursor that the next page in the list answers.
            const bool more = i + 1 < pageSizes.size() || moreAfterLast;
            m_cloud->listPages.append(
                listPage(items, more ? std::optional(u"c%1"_s.arg(i + 1)) : std::nullopt, serverTimes.at(i)));
        }
        auto &c = makeCoordinator();
        test::awaitTask(c.pullNow());

        const auto replaces = m_recorder.callsOf(Kind::replace);
        QCOMPARE(replaces.size(), 1);
        QCOMPARE(replaces.first().ids.size(), pageSizes.first());
        QCOMPARE(upsertSizes(), expectedUpserts);
        QCOMPARE(m_recorder.state->messages.size(), expectedLoaded);
        QVERIFY(m_recorder.activityMessages().contains(
            u"Loaded %1 message%2…"_s.arg(expectedLoaded).arg(expectedLoaded == 1 ? u""_s : u"s"_s)));
        const EmailBackendSyncState state = storedState();
        // What was saved and what is in memory must agree at the end of the pass.
        QCOMPARE(state, c.syncState());
        QCOMPARE(state.lastPulledAt, expectedLastPulledAt);
        QCOMPARE(state.backfillCursor, expectedCursor);
        // The cutoff is stored together with a cursor and left empty without one, since it serves
        // the backfill alone.
        QCOMPARE(state.windowCutoff, expectedCursor ? std::optional<qint64>(kNow - 90 * kDayMs) : std::nullopt);
        QCOMPARE(state.lastFullHydrateAt, kNow);
        // Accounts are listed before any page.
        QVERIFY(m_cloud->sent.first().startsWith(u"GET api/mail/accounts"_s));
        QVERIFY(m_cloud->sent.at(1).contains(u"limit=200"_s) && m_cloud->sent.at(1).contains(u"state=active"_s));
    }

    void coldStartKeepsOnlyExactlyActive()
    {
        // The listing compares the state exactly: "Active" is dropped here, although the change
        // feed and the batch fetch accept other letter cases. The dropped message is not reported
        // as removed.
        m_cloud->listPages = {listPage({record(u"a"_s, kNow), record(u"b"_s, kNow, u"Active"_s)}, std::nullopt, 9)};
        auto &c = makeCoordinator();
        test::awaitTask(c.pullNow());
        QCOMPARE(m_recorder.callsOf(Kind::replace).first().ids, QStringList{u"a"_s});
        QVERIFY(m_recorder.callsOf(Kind::remove).isEmpty());
    }

    void coldStartWithoutServerTimeRunsAgain()
    {
        // No server time means no position is stored, so the second pull has nothing to ask
        // changes from and lists everything again.
        m_cloud->listPages = {listPage(records(u"m"_s, 3), std::nullopt, 0)};
        auto &c = makeCoordinator();
        test::awaitTask(c.pullNow());
        test::awaitTask(c.pullNow());
        QCOMPARE(m_recorder.callsOf(Kind::replace).size(), 2);
        QCOMPARE(m_cloud->count(u"GET api/mail/messages/delta"_s), 0);
    }

    void failedListingEndsColdStartQuietly()
    {
        m_cloud->override = [](const MailHttpRequest &request) -> std::optional<MailHttpResponse> {
            // The account listing comes first in a cold start, so failing it ends the pass before
            // a single page is requested.
            if (request.url.path().endsWith(u"accounts"_s))
                throw MailTransportError(MailTransportError::Code::notConnectedToInternet);
            return std::nullopt;
        };
        auto &c = makeCoordinator();
        test::awaitTask(c.pullNow());
        QCOMPARE(m_cloud->count(u"GET api/mail/messages"_s), 0);
        const auto activities = m_recorder.callsOf(Kind::activity);
        QCOMPARE(activities.last().activity.message, u"You appear to be offline. Showing cached mail."_s);
        QVERIFY(activities.last().activity.isOffline);
        QCOMPARE(activities.last().activity.lastErrorMessage, HalvicMailCloudError::offline().errorDescription());
        // No state may be saved by a failed pass; the next pull then begins a cold start again.
        QVERIFY(!m_defaults->contains(EmailBackendSyncState::defaultsKey));
    }

    void failedSaveOfFirstPageIsReported()
    {
        m_cloud->listPages = {listPage(records(u"m"_s, 2), std::nullopt, 100)};
        // The page arrives intact and the handler's save fails, so this covers the failure after
        // the network part.
        m_recorder.state->failNextReplace = true;
        auto &c = makeCoordinator();
        test::awaitTask(c.pullNow());
        QCOMPARE(m_recorder.activityMessages().last(), u"Mail refresh failed."_s);
        QVERIFY(!m_defaults->contains(EmailBackendSyncState::defaultsKey));
    }

    void malformedPageStoresNothing()
    {
        m_cloud->listPages = {listPage(records(u"m"_s, 200), u"c1"_s, 100), listPage({}, std::nullopt, 0)};
        m_cloud->override = [](const MailHttpRequest &request) -> std::optional<MailHttpResponse> {
            // The second page answers 200 but gives a number where the id should be a string, so
            // it fails while being decoded.
            if (request.url.query().contains(u"cursor=c1"_s))
                return MailHttpResponse{200, {}, "{\"items\":[{\"id\":5}]}"_ba};
            return std::nullopt;
        };
        auto &c = makeCoordinator();
        test::awaitTask(c.pullNow());
        QCOMPARE(m_recorder.callsOf(Kind::upsert).size(), 0);
        QCOMPARE(m_recorder.callsOf(Kind::activity).last().activity.lastErrorMessage,
                 HalvicMailCloudError::invalidResponse().errorDescription());
        // The first page was already delivered, yet the position is not stored before the pass has
        // finished. Storing it early would skip the pages that were not read.
        QVERIFY(!m_defaults->contains(EmailBackendSyncState::defaultsKey));
        // The coordinator goes on: the next pull starts the cold start again and finishes it.
        m_cloud->override = nullptr;
        m_cloud->listPages[1] = listPage(records(u"n"_s, 5), std::nullopt, 0);
        test::awaitTask(c.pullNow());
        // The position is the first page's 100, since the second page carries no time.
        QCOMPARE(c.syncState().lastPulledAt, 100);
    }

    // Changes.

    void pullChanges_data()
    {
        QTest::addColumn<std::optional<qint64>>("nextSince");
        QTest::addColumn<qint64>("serverTime");
        QTest::addColumn<qint64>("expected");
        // The explicit next position wins over the server time, even though 9000 is later than
        // 3000.
        QTest::newRow("next since") << std::optional<qint64>(3000) << qint64(9000) << qint64(3000);
        QTest::newRow("server time") << std::optional<qint64>() << qint64(4000) << qint64(4000);
        QTest::newRow("neither keeps since") << std::optional<qint64>() << qint64(0) << qint64(1000);
        // 500 lies before the current position of 1000. Taking it would pull the same changes
        // again, so the position stays.
        QTest::newRow("never moves back") << std::optional<qint64>(500) << qint64(0) << qint64(1000);
    }
    void pullChanges()
    {
        QFETCH(std::optional<qint64>, nextSince);
        QFETCH(qint64, serverTime);
        QFETCH(qint64, expected);
        storeState({1000, kNow, std::nullopt, std::nullopt});
        MailDeltaResponse first;
        // "ACTIVE" counts as active in the change feed. "c" is listed as an item but is deleted,
        // so it has to end up with the removals.
        first.items = {record(u"up"_s, kNow, u"ACTIVE"_s), record(u"c"_s, kNow, u"deleted"_s)};
        first.removedIds = {u"a"_s, u"b"_s};
        first.nextCursor = u"d1"_s;
        // A time on a page that is not the last; no row expects it to become the position.
        first.serverTime = 77;
        MailDeltaResponse last;
        last.items = {record(u"up2"_s, kNow)};
        last.nextSince = nextSince;
        last.serverTime = serverTime;
        m_cloud->deltaPages = {first, last};
        auto &c = makeCoordinator();
        test::awaitTask(c.pullNow());
        QCOMPARE(m_recorder.callsOf(Kind::upsert).size(), 2);
        QCOMPARE(m_recorder.callsOf(Kind::upsert).first().ids, QStringList{u"up"_s});
        QCOMPARE(m_recorder.callsOf(Kind::remove).size(), 1);
        // Ids the cloud reports as removed come first, followed by items that are no longer
        // active, in a single call.
        QCOMPARE(m_recorder.callsOf(Kind::remove).first().ids, (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        QCOMPARE(m_cloud->sent.filter(u"delta"_s).size(), 2);
        // The later page repeats the original `since` next to its cursor, so the whole series is
        // read from one starting point.
        QVERIFY(m_cloud->sent.filter(u"delta"_s).constLast().contains(u"since=1000"_s));
        QCOMPARE(c.syncState().lastPulledAt, expected);
        QCOMPARE(storedState().lastPulledAt, expected);
    }

    void failedChangePageKeepsPosition()
    {
        storeState({1000, kNow, std::nullopt, std::nullopt});
        MailDeltaResponse first;
        first.items = {record(u"up"_s, kNow)};
        first.nextCursor = u"d1"_s;
        // No second page is scripted, so the cursor "d1" gets a 404.
        m_cloud->deltaPages = {first};
        auto &c = makeCoordinator();
        test::awaitTask(c.pullNow());
        QCOMPARE(m_recorder.callsOf(Kind::upsert).size(), 1);
        // The first page's changes were delivered, but the position stays at 1000. The next pull
        // reads them again instead of missing what followed, so applying a change twice has to be
        // harmless.
        QCOMPARE(storedState().lastPulledAt, 1000);
        QCOMPARE(m_recorder.activityMessages().last().isEmpty(), false);
        QVERIFY(m_recorder.callsOf(Kind::activity).last().activity.lastErrorMessage.has_value());
    }

    void resyncRunsColdStart()
    {
        // The old cursor and cutoff are there to show that the cold start clears them and does not
        // let them join the new position.
        storeState({1000, kNow, u"old"_s, 5});
        MailDeltaResponse resync;
        resync.resyncRequired = true;
        m_cloud->deltaPages = {resync};
        m_cloud->listPages = {listPage(records(u"m"_s, 3), std::nullopt, 2000)};
        auto &c = makeCoordinator();
        test::awaitTask(c.pullNow());
        QCOMPARE(m_recorder.callsOf(Kind::replace).size(), 1);
        QCOMPARE(c.syncState().lastPulledAt, 2000);
        QCOMPARE(c.syncState().backfillCursor, std::nullopt);
        QCOMPARE(storedState(), c.syncState());
    }

    // The pull slot.

    void pullsCoalesce_data()
    {
        QTest::addColumn<int>("requests");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
        QTest::newRow("ten") << 10;
    }
    void pullsCoalesce()
    {
        QFETCH(int, requests);
        storeState({1000, kNow, std::nullopt, std::nullopt});
        MailDeltaResponse page;
        page.serverTime = 2000;
        m_cloud->deltaPages = {page};
        auto &c = makeCoordinator();
        bool asked = false;
        // The further pulls arrive while the first request is still in progress, with the slot
        // taken. The flag limits this to the first request, or the repeated pull would ask for
        // more again.
        m_cloud->onRequest = [&](const MailHttpRequest &) {
            if (std::exchange(asked, true))
                return;
            for (int i = 0; i < requests; ++i)
                c.pullNow();
        };
        test::awaitTask(c.pullNow());
        // Two pulls whether 1, 3 or 10 were asked for: the one in progress and a single repeat
        // that stands for the rest.
        QCOMPARE(m_cloud->count(u"GET api/mail/messages/delta"_s), 2);
        QCOMPARE(m_recorder.activityMessages().count(u"Checking mail…"_s), 2);
        // The second iteration starts from where the first left off.
        QVERIFY(m_cloud->sent.constLast().contains(u"since=2000"_s));
    }

    void pullDuringAuthoritativePassRunsOnceAfter()
    {
        storeState({1000, kNow, std::nullopt, std::nullopt});
        m_cloud->listPages = {listPage(records(u"m"_s, 2), std::nullopt, 5000)};
        MailDeltaResponse page;
        page.serverTime = 6000;
        m_cloud->deltaPages = {page};
        auto &c = makeCoordinator();
        bool asked = false;
        m_cloud->onRequest = [&](const MailHttpRequest &request) {
            // Matches the message listing alone, since the path for changes ends in "delta". The
            // two pulls are therefore asked for in the middle of the full pass.
            if (request.url.path().endsWith(u"messages"_s) && !std::exchange(asked, true)) {
                c.pullNow();
                c.pullNow();
            }
        };
        test::awaitTask(c.rehydrateAuthoritatively(c.sessionGeneration()));
        QCOMPARE(m_cloud->count(u"GET api/mail/messages?"_s), 1);
        QCOMPARE(m_cloud->count(u"GET api/mail/messages/delta"_s), 1);
        // The pull left over from the full pass starts from the position that pass has just
        // stored, 5000, and not from the old 1000.
        QVERIFY(m_cloud->sent.constLast().contains(u"since=5000"_s));
        QCOMPARE(c.syncState().lastPulledAt, 6000);
    }

    void fullRehydrateWaitsForRunningPull()
    {
        storeState({1000, kNow, std::nullopt, std::nullopt});
        MailDeltaResponse page;
        page.serverTime = 2000;
        m_cloud->deltaPages = {page};
        m_cloud->listPages = {listPage(records(u"m"_s, 1), std::nullopt, 3000)};
        auto &c = makeCoordinator();
        // The pull starts as soon as it is called, so it holds the slot before the full pass asks
        // for it. The task is kept so that it can be awaited below.
        QCoro::Task<> pull = c.pullNow();
        test::awaitTask(c.rehydrateAuthoritatively(c.sessionGeneration()));
        test::awaitTask(std::move(pull));
        // The change pull finished before the full pass began.
        const int delta = int(m_cloud->sent.indexOf(QRegularExpression(u"^GET api/mail/messages/delta.*"_s)));
        const int list = int(m_cloud->sent.indexOf(QRegularExpression(u"^GET api/mail/messages\\?.*"_s)));
        QVERIFY(delta >= 0 && list > delta);
        QCOMPARE(c.syncState().lastPulledAt, 3000);
    }

    void rehydrateIfStale_data()
    {
        QTest::addColumn<std::optional<qint64>>("lastFullHydrateAt");
        QTest::addColumn<bool>("expected");
        // The limit is twelve hours, 12 × 3600 = 43,200 s, and it is inclusive: one second less is
        // still fresh.
        QTest::newRow("never") << std::optional<qint64>() << true;
        QTest::newRow("43,199 s") << std::optional<qint64>(kNow - 43'199'000) << false;
        QTest::newRow("43,200 s") << std::optional<qint64>(kNow - 43'200'000) << true;
    }
    void rehydrateIfStale()
    {
        QFETCH(std::optional<qint64>, lastFullHydrateAt);
        QFETCH(bool, expected);
        storeState({1000, lastFullHydrateAt, std::nullopt, std::nullopt});
        m_cloud->listPages = {listPage(records(u"m"_s, 1), std::nullopt, 3000)};
        auto &c = makeCoordinator();
        // The result tells whether a full pass was run, which the number of replaces confirms.
        QCOMPARE(test::awaitTask(c.rehydrateIfStale(c.sessionGeneration())), expected);
        QCOMPARE(m_recorder.callsOf(Kind::replace).size(), expected ? 1 : 0);
    }

    // A session that ends while a pass waits.

    void signOutAtEverySuspension_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("point");
        for (const QString &scenario : {u"cold start"_s, u"changes"_s, u"sync now"_s, u"backfill"_s, u"realtime"_s}) {
            // Each scenario is played through once to learn how many places it waits at, and there
            // is then one row for each. A change that adds a wait to a pass gets its own row
            // without editing the test.
            const int points = countSuspensions(scenario);
            // Guards the table itself: a scenario that ended early would give few rows and appear
            // to pass.
            QVERIFY2(points > 3, qPrintable(scenario));
            for (int point = 0; point < points; ++point)
                QTest::addRow("%s, point %d of %d", qPrintable(scenario), point + 1, points) << scenario << point;
        }
    }
    void signOutAtEverySuspension()
    {
        QFETCH(QString, scenario);
        QFETCH(int, point);
        scriptScenario(scenario);
        auto &c = makeCoordinator();
        int seen = 0;
        qsizetype callsAtSignOut = -1;
        int requestsAtSignOut = -1;
        const auto maybeSignOut = [&] {
            // Counts requests and handler calls together, in the order they occur, and acts at the
            // one that matches `point`. countSuspensions() has to count the same two hooks, or the
            // numbers would mean different places.
            if (seen++ != point)
                return;
            c.invalidateSession();
            // Taken right after the sign-out, so a later delivery changes the count and fails the
            // comparison below.
            callsAtSignOut = m_recorder.state->calls.size();
            requestsAtSignOut = int(m_cloud->sent.size());
        };
        m_cloud->onRequest = [&](const MailHttpRequest &) { maybeSignOut(); };
        m_recorder.state->onCall = [&](const test::HydrationCall &) { maybeSignOut(); };
        runScenario(scenario, c);
        // Proves that the chosen point was reached; otherwise the checks below would hold without
        // a sign-out having taken place.
        QVERIFY(callsAtSignOut >= 0);
        // Nothing delivered, nothing written after the sign-out.
        QCOMPARE(m_recorder.state->calls.size(), callsAtSignOut);
        QVERIFY(!m_defaults->contains(EmailBackendSyncState::defaultsKey));
        QVERIFY(!m_defaults->contains(EmailBackendAccountStore::defaultsKey));
        // A pass that wakes after the sign-out must not write its position back, neither to the
        // defaults nor to memory.
        QCOMPARE(c.syncState(), EmailBackendSyncState());
        QVERIFY(c.knownAccounts().isEmpty());
        // The old pass no longer holds the pull slot: the next session's pull runs at once.
        m_cloud->onRequest = nullptr;
        m_recorder.state->onCall = nullptr;
        m_cloud->override = nullptr;
        // A new script with its own server time, so 42 as the position can only come from the new
        // session's pull.
        m_cloud->listPages = {listPage(records(u"fresh"_s, 1), std::nullopt, 42)};
        test::awaitTask(c.pullNow());
        QCOMPARE(c.syncState().lastPulledAt, 42);
        QVERIFY(requestsAtSignOut >= 0);
    }

    // Reports and self-heal.

    void healthReportNamesProviders()
    {
        m_cloud->accounts = {account(u"g"_s, u"gmail"_s, true), account(u"o1"_s, u"outlook"_s)};
        m_cloud->listPages = {listPage(records(u"m"_s, 1), std::nullopt, 10)};
        auto &c = makeCoordinator(60, 1.0);
        QSignalSpy selfHeal(&c, &EmailBackendHydrationCoordinator::selfHealScheduled);
        test::awaitTask(c.start());
        // The last activity after start() is the report. "g" needs reconnecting and is named by
        // its provider; "o1" is fine and is left out.
        const EmailBackendSyncActivity health = m_recorder.callsOf(Kind::activity).last().activity;
        QVERIFY(!health.isSyncing);
        QCOMPARE(health.reconnectProviderNames, QStringList{u"Gmail"_s});
        QCOMPARE(health.lastPulledAt, Date::fromEpochMilliseconds(10));
        QCOMPARE(selfHeal.count(), 0);
    }

    void selfHealIsThrottled()
    {
        MailMessageListResponse page = listPage(records(u"m"_s, 1), std::nullopt, 10);
        // The index is 2,000 seconds behind the clock, about 33 minutes, which is enough to call
        // for a self-heal.
        page.indexFreshAsOf = kNow - 2'000'000;
        m_cloud->listPages = {page};
        MailDeltaResponse delta;
        delta.serverTime = 20;
        m_cloud->deltaPages = {delta};
        auto &c = makeCoordinator(60, 1.0);
        QSignalSpy selfHeal(&c, &EmailBackendHydrationCoordinator::selfHealScheduled);
        test::awaitTask(c.start());
        QCOMPARE(selfHeal.count(), 1);
        // The time of the self-heal is stored in the defaults, which is what later attempts are
        // measured against.
        QCOMPARE(m_defaults->date(EmailBackendHydrationCoordinator::lastSelfHealAtKey),
                 Date::fromEpochMilliseconds(kNow));
        // The request goes out later than the signal, so it has to be waited for.
        QTRY_COMPARE(m_cloud->count(u"POST api/mail/sync?reason=self_heal"_s), 1);
        // 100 seconds after the first self-heal, which is too soon for another.
        m_now += 100'000;
        test::awaitTask(c.pullNow());
        QCOMPARE(selfHeal.count(), 0 + 1);
        m_now += 600'000;
        // Now 700 seconds have passed, long enough for a second one, but a suspended coordinator
        // must not schedule it. It comes after resume().
        c.suspend();
        test::awaitTask(c.pullNow());
        QCOMPARE(selfHeal.count(), 1);
        test::awaitTask(c.resume());
        QTRY_COMPARE(selfHeal.count(), 2);
    }

    void waitingSelfHealEndsWithTheSession_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("coordinator destroyed") << true;
        QTest::newRow("session invalidated") << false;
    }

    void waitingSelfHealEndsWithTheSession()
    {
        QFETCH(bool, destroy);
        MailMessageListResponse page = listPage(records(u"m"_s, 1), std::nullopt, 10);
        page.indexFreshAsOf = kNow - 2'000'000;
        m_cloud->listPages = {page};
        m_selfHealDelaySeconds = 60;
        // A minute's delay in 60 ms; the poll stays far beyond the test.
        auto &c = makeCoordinator(900, 0.001);
        QSignalSpy selfHeal(&c, &EmailBackendHydrationCoordinator::selfHealScheduled);
        test::awaitTask(c.start());
        QCOMPARE(selfHeal.count(), 1);
        // From here `c` may refer to a destroyed object, so what follows looks at the script and
        // not at the coordinator.
        if (destroy)
            m_coordinator.reset();
        else
            c.invalidateSession();
        // The self-heal was due 60 ms after it was scheduled: a timer started now with a margin
        // over that fires after it, and its work ends on the pool and the event loop.
        bool due = false;
        QTimer::singleShot(std::chrono::milliseconds(70), [&due] { due = true; });
        QTRY_VERIFY(due);
        QVERIFY(test::flushQueuedWork());
        QCOMPARE(m_cloud->count(u"POST api/mail/sync?reason=self_heal"_s), 0);
    }

    void noFreshnessNoSelfHeal()
    {
        // The page does not say how fresh the index is, and an unknown freshness must not count as
        // stale.
        m_cloud->listPages = {listPage(records(u"m"_s, 1), std::nullopt, 10)};
        auto &c = makeCoordinator(60, 1.0);
        QSignalSpy selfHeal(&c, &EmailBackendHydrationCoordinator::selfHealScheduled);
        test::awaitTask(c.start());
        QCOMPARE(selfHeal.count(), 0);
        // Without a self-heal no time is stored either, which would otherwise hold back a later
        // one.
        QVERIFY(!m_defaults->contains(EmailBackendHydrationCoordinator::lastSelfHealAtKey));
    }

    // Accounts.

    void listingAppliesColoursAndCaches()
    {
        m_cloud->accounts = {account(u"a1"_s, u"gmail"_s), account(u"a2"_s, u"outlook"_s)};
        // The colour is kept by account id, apart from the listing, so it is applied to the
        // account when the cloud sends it without one.
        EmailAccountColorStore(*m_defaults).setColorCode(u"teal"_s, u"a2"_s);
        auto &c = makeCoordinator();
        QVERIFY(test::awaitTask(c.reloadAccounts(c.sessionGeneration())));
        QCOMPARE(m_recorder.state->accounts.size(), 2);
        QCOMPARE(m_recorder.state->accounts.at(1).colorCode, u"teal"_s);
        QCOMPARE(EmailBackendAccountStore(*m_defaults).load(), c.knownAccounts());

        // An account missing from a new listing is dropped from memory and from the cache alike.
        m_cloud->accounts.removeFirst();
        test::awaitTask(c.refreshAccounts());
        QCOMPARE(c.knownAccounts().size(), 1);
        QCOMPARE(EmailBackendAccountStore(*m_defaults).load().size(), 1);

        test::awaitTask(c.setAccountColor(u"Violet"_s, u"a2"_s));
        // The colour code is put into lower case on the way in, "Violet" becoming "violet".
        QCOMPARE(m_recorder.state->accounts.first().colorCode, u"violet"_s);
        test::awaitTask(c.setAccountColor(std::nullopt, u"a2"_s));
        QCOMPARE(EmailAccountColorStore(*m_defaults).colorCode(u"a2"_s), std::nullopt);
        // Clearing removes the stored choice, while the known account keeps the colour it last
        // had.
        QCOMPARE(c.knownAccounts().first().colorCode, u"violet"_s);
    }

    void failedListingKeepsCache()
    {
        m_cloud->accounts = {account(u"a1"_s, u"gmail"_s)};
        auto &c = makeCoordinator();
        test::awaitTask(c.refreshAccounts());
        m_cloud->override = [](const MailHttpRequest &) -> std::optional<MailHttpResponse> {
            // A timeout is reported in the same words as being offline.
            throw MailTransportError(MailTransportError::Code::timedOut);
        };
        QVERIFY(!test::awaitTask(c.reloadAccounts(c.sessionGeneration())));
        // The failed listing returns false and leaves the cached account in place, so a lost
        // connection does not look like a removed account.
        QCOMPARE(c.cachedAccounts().size(), 1);
        QCOMPARE(m_recorder.activityMessages().last(), u"You appear to be offline. Showing cached mail."_s);
    }

    void disconnectRelistsOnlyForCurrentSession()
    {
        auto &c = makeCoordinator();
        test::awaitTask(c.disconnectAccount(u"a1"_s));
        QCOMPARE(m_cloud->count(u"DELETE api/mail/accounts/a1"_s), 1);
        // One listing follows the deletion, to pick up what the cloud now has.
        QCOMPARE(m_cloud->count(u"GET api/mail/accounts"_s), 1);
        m_cloud->onRequest = [&](const MailHttpRequest &request) {
            // The session ends while the deletion is under way. Its answer then belongs to an old
            // session, so the listing count below stays at 1.
            if (request.method == "DELETE")
                c.invalidateSession();
        };
        test::awaitTask(c.disconnectAccount(u"a1"_s));
        QCOMPARE(m_cloud->count(u"GET api/mail/accounts"_s), 1);
        m_cloud->onRequest = nullptr;
        m_cloud->override = [](const MailHttpRequest &) -> std::optional<MailHttpResponse> {
            return jsonResponse(500, {});
        };
        // Unlike the passes, which report failures as activity, a failed disconnect throws to its
        // caller.
        QVERIFY_THROWS_EXCEPTION(HalvicMailCloudError, test::awaitTask(c.disconnectAccount(u"a1"_s)));
    }

    // Life cycle.

    void startTwiceMakesOnePass()
    {
        m_cloud->listPages = {listPage(records(u"m"_s, 1), std::nullopt, 10)};
        auto &c = makeCoordinator(600, 1.0);
        QSignalSpy running(&c, &EmailBackendHydrationCoordinator::runningChanged);
        // Runs up to its first wait and is kept, so the second start() arrives while the first
        // pass is still going.
        QCoro::Task<> first = c.start();
        test::awaitTask(c.start());
        test::awaitTask(std::move(first));
        // The prefix also covers change requests, so this shows one listing and no pull for
        // changes after two starts.
        QCOMPARE(m_cloud->count(u"GET api/mail/messages"_s), 1);
        QVERIFY(c.isRunning() && c.isPollLoopAlive());
        QCOMPARE(running.count(), 1);
        test::awaitTask(c.resume());
        // The start stored position 10, so resuming asks for changes from there instead of listing
        // again.
        QCOMPARE(m_cloud->count(u"GET api/mail/messages/delta"_s), 1);
    }

    void pollIntervalChanges()
    {
        auto &c = makeCoordinator(900);
        QSignalSpy changed(&c, &EmailBackendHydrationCoordinator::pollIntervalSecondsChanged);
        c.updatePollInterval(30);
        QCOMPARE(c.pollIntervalSeconds(), 60);
        // 59 is raised to 60, which is already the interval, so no second signal follows.
        c.updatePollInterval(59);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!m_defaults->contains(u"halvic.email.liveSync.pollIntervalSeconds"_s));
    }

    void pollTickBackfillsThenPulls()
    {
        // A cold start that stopped at its limit: a position to pull changes from, plus a cursor
        // and a cutoff for the older mail.
        storeState({1000, kNow, u"c1"_s, kNow - 90 * kDayMs});
        // The first page is an empty filler, since "c1" is answered from position 1. The second
        // backfill page lies 95 days back, past the 90-day cutoff, so backfill must stop there
        // although "c3" is offered.
        m_cloud->listPages = {MailMessageListResponse(), listPage(records(u"b1-"_s, 200), u"c2"_s, 0),
                              listPage(records(u"b2-"_s, 3, kNow - 95 * kDayMs), u"c3"_s, 0)};
        MailDeltaResponse delta;
        delta.serverTime = 2000;
        m_cloud->deltaPages = {delta};
        auto &c = makeCoordinator(60);
        c.updatePollInterval(60);
        test::awaitTask(c.start());
        // Two poll ticks at 60 ms: one backfill page each, each followed by a pull.
        QTRY_COMPARE(m_cloud->sent.filter(u"cursor=c2"_s).size(), 1);
        QTRY_VERIFY(!c.syncState().backfillCursor.has_value());
        QCOMPARE(c.syncState().windowCutoff, std::nullopt);
        const int firstBackfill = int(m_cloud->sent.indexOf(QRegularExpression(u".*cursor=c1.*"_s)));
        // The request right after a backfill page is the one for changes, so older mail does not
        // hold up new mail.
        QVERIFY(m_cloud->sent.at(firstBackfill + 1).startsWith(u"GET api/mail/messages/delta"_s));
        // The page that crosses the cutoff is still delivered; it ends the backfill but is not
        // thrown away.
        QCOMPARE(upsertSizes().mid(0, 2), (QList<int>{200, 3}));
        QVERIFY(m_recorder.callsOf(Kind::remove).isEmpty());
    }

    void loopsEndWithTheCoordinator()
    {
        auto &c = makeCoordinator(60);
        c.updatePollInterval(900);
        test::awaitTask(c.start());
        QVERIFY(c.isPollLoopAlive());
        QVERIFY(c.isRealtimeLoopAlive());
        // The loops stop when suspended, and a destroyed coordinator leaves no poll loop behind.
        c.suspend();
        // The loop is gone as soon as suspend() returns, without a turn of the event loop.
        QVERIFY(!c.isPollLoopAlive());
        test::awaitTask(c.resume());
        QVERIFY(c.isPollLoopAlive());
        m_coordinator.reset();
        // Counted after the destruction, so a request sent by a loop that was left behind would
        // show up.
        const int before = int(m_cloud->sent.size());
        QVERIFY(test::flushQueuedWork());
        QCOMPARE(m_cloud->sent.size(), before);
    }

    // Realtime notices.

    void realtimeLoopFollowsEvents()
    {
        // A stored position makes the start a pull for changes, not a cold start.
        storeState({1000, kNow, std::nullopt, std::nullopt});
        m_cloud->deltaPages = {MailDeltaResponse()};
        auto &c = makeCoordinator(900);
        // Told once per stream that the cloud answers on it, at its first event: what the cloud
        // turned away earlier goes out again then.
        QSignalSpy heardFrom(&c, &EmailBackendHydrationCoordinator::realtimeStreamOpened);
        test::awaitTask(c.start());
        QTRY_COMPARE(m_cloud->streams.size(), 1);
        // An open stream is not enough for the signal; the first event on it is needed, and an
        // event of an unknown type will do.
        QCOMPARE(heardFrom.count(), 0);
        const int pulls = m_cloud->count(u"GET api/mail/messages/delta"_s);
        // One event at a time: each is handled before the next arrives.
        m_cloud->pushEvent(R"({"type":"something.else"})"_ba);
        QTRY_COMPARE(heardFrom.count(), 1);
        // The unknown event leaves nothing to wait for, so this gives it time to be dealt with
        // before the next one.
        QTest::qWait(20);
        m_cloud->pushEvent(R"({"type":"accounts.changed"})"_ba);
        QTRY_COMPARE(m_cloud->count(u"GET api/mail/accounts"_s), 1);
        m_cloud->pushEvent(R"({"type":"sync.status"})"_ba);
        QTRY_COMPARE(m_cloud->count(u"GET api/mail/messages/delta"_s), pulls + 1);
        QCOMPARE(m_cloud->streamsOpened, 1);
        QCOMPARE(heardFrom.count(), 1);

        // Garbage past the parser's limits ends the stream; it is reopened and followed again.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"realtime stream failed.*"_s));
        // 3 × 1,048,576 bytes without a line break.
        m_cloud->pushEvent(QByteArray(3 << 20, 'x'));
        QTRY_COMPARE(m_cloud->streamsOpened, 2);
        // The new stream must be in the list before the next push, since pushEvent() reaches just
        // the streams that are open at that moment.
        QTRY_COMPARE(m_cloud->streams.size(), 1);
        m_cloud->pushEvent(R"({"type":"emails.changed"})"_ba);
        QTRY_COMPARE(m_cloud->count(u"GET api/mail/messages/delta"_s), pulls + 2);
        QCOMPARE(heardFrom.count(), 2);

        // A stream that ends is reopened while running, and not after suspend().
        m_cloud->endStreams();
        QTRY_COMPARE(m_cloud->streamsOpened, 3);
        QTRY_COMPARE(m_cloud->streams.size(), 1);
        c.suspend();
        // The connection is released inside suspend() itself. The count of openings below then
        // shows that the loop did not open another.
        QCOMPARE(m_cloud->streams.size(), 0);
        QVERIFY(test::flushQueuedWork());
        QCOMPARE(m_cloud->streamsOpened, 3);
        QVERIFY(!c.isRealtimeLoopAlive());
    }

    void changedEmails_data()
    {
        QTest::addColumn<std::optional<QString>>("kind");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no ids pulls") << std::optional<QString>() << QStringList() << QStringList{u"delta"_s};
        // A purged message has nothing left to fetch, so its ids are removed without a request.
        QTest::newRow("purged removes without asking")
            << std::optional<QString>(u"purged"_s) << QStringList{u"x"_s} << QStringList{u"remove x"_s};
        // The event's ids are fetched and sorted by what comes back: "up" is active and is stored,
        // "gone" is unknown to the cloud, and "old" is archived, so both of those are removed.
        QTest::newRow("other kinds fetch") << std::optional<QString>(u"updated"_s) << QStringList{u"x"_s}
                                           << QStringList{u"batch-get"_s, u"upsert up"_s, u"remove gone,old"_s};
    }
    void changedEmails()
    {
        QFETCH(std::optional<QString>, kind);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, expected);
        storeState({1000, kNow, std::nullopt, std::nullopt});
        m_cloud->deltaPages = {MailDeltaResponse()};
        m_cloud->batch.items = {record(u"up"_s, kNow, u"Active"_s), record(u"old"_s, kNow, u"archived"_s)};
        m_cloud->batch.missingIds = {u"gone"_s};
        auto &c = makeCoordinator();
        MailRealtimeEvent event;
        event.type = u"emails.changed"_s;
        event.kind = kind;
        if (!ids.isEmpty())
            event.emailIds = ids;
        // Called directly, without start(), so no loop adds requests of its own to the list
        // compared below.
        test::awaitTask(c.applyChangedEmails(event, c.sessionGeneration()));
        QStringList seen;
        // A request that is not for changes is noted as "batch-get", so an unexpected one also
        // spoils the comparison.
        for (const QString &request : std::as_const(m_cloud->sent))
            seen.append(request.contains(u"delta"_s) ? u"delta"_s : u"batch-get"_s);
        for (const test::HydrationCall &call : std::as_const(m_recorder.state->calls)) {
            if (call.kind == Kind::upsert)
                seen.append(u"upsert "_s + call.ids.join(u','));
            if (call.kind == Kind::remove)
                seen.append(u"remove "_s + call.ids.join(u','));
        }
        QCOMPARE(seen, expected);
    }

    void failedFetchFallsBackToPull()
    {
        storeState({1000, kNow, std::nullopt, std::nullopt});
        m_cloud->deltaPages = {MailDeltaResponse()};
        m_cloud->override = [](const MailHttpRequest &request) -> std::optional<MailHttpResponse> {
            // Just the fetch by id fails; the pull for changes still gets its scripted answer.
            if (request.url.path().endsWith(u"batch-get"_s))
                return jsonResponse(400, {});
            return std::nullopt;
        };
        auto &c = makeCoordinator();
        MailRealtimeEvent event;
        event.type = u"emails.changed"_s;
        event.emailIds = QStringList{u"x"_s};
        test::awaitTask(c.applyChangedEmails(event, c.sessionGeneration()));
        QCOMPARE(m_cloud->count(u"GET api/mail/messages/delta"_s), 1);
        // The pull made up for the failed fetch, so the last report must not carry an error.
        QVERIFY(m_recorder.callsOf(Kind::activity).constLast().activity.lastErrorMessage == std::nullopt);
    }

    // Sync Now.

    void syncNow_data()
    {
        QTest::addColumn<std::optional<QString>>("runId");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("expectedFailure");
        QTest::addColumn<int>("expectedReplaces");
        // With no run to wait for, Sync Now comes down to an ordinary pull.
        QTest::newRow("no run pulls") << std::optional<QString>() << QStringList() << QString() << 0;
        QTest::newRow("complete replaces") << std::optional<QString>(u"r1"_s)
                                           << QStringList{u"pending"_s, u"running"_s, u"complete"_s} << QString() << 1;
        QTest::newRow("cancelled")
            << std::optional<QString>(u"r1"_s) << QStringList{u"running"_s, u"cancelled"_s}
            << HalvicMailCloudError::httpStatus(500, u"Provider sync cancelled."_s).errorDescription() << 0;
        QTest::newRow("failed") << std::optional<QString>(u"r1"_s) << QStringList{u"failed"_s}
                                << HalvicMailCloudError::httpStatus(500, u"Provider sync failed."_s).errorDescription()
                                << 0;
        // The cloud has said both words for a finished run.
        QTest::newRow("completed replaces")
            << std::optional<QString>(u"r1"_s) << QStringList{u"running"_s, u"completed"_s} << QString() << 1;
        // A word the client does not know is an error and not "still running"; otherwise the wait
        // would go on until it timed out.
        QTest::newRow("unknown status") << std::optional<QString>(u"r1"_s) << QStringList{u"finished"_s}
                                        << HalvicMailCloudError::invalidResponse().errorDescription() << 0;
        // "running" is the last status in the list, so it is repeated until the coordinator gives
        // up.
        QTest::newRow("times out")
            << std::optional<QString>(u"r1"_s) << QStringList{u"running"_s}
            << HalvicMailCloudError::httpStatus(504, u"Timed out waiting for provider sync."_s).errorDescription() << 0;
    }
    void syncNow()
    {
        QFETCH(std::optional<QString>, runId);
        QFETCH(QStringList, statuses);
        QFETCH(QString, expectedFailure);
        QFETCH(int, expectedReplaces);
        storeState({1000, kNow, std::nullopt, std::nullopt});
        m_cloud->runId = runId;
        m_cloud->runStatuses = statuses;
        // Each status request moves the clock on by a minute, so the timeout is reached after a
        // number of polls without waiting for it.
        m_cloud->onStatusRequest = [this] { m_now += 60'000; };
        m_cloud->deltaPages = {MailDeltaResponse()};
        m_cloud->listPages = {listPage(records(u"m"_s, 2), std::nullopt, 5000)};
        auto &c = makeCoordinator();
        test::awaitTask(c.syncNow());
        QCOMPARE(m_recorder.callsOf(Kind::replace).size(), expectedReplaces);
        const QStringList messages = m_recorder.activityMessages();
        QCOMPARE(messages.contains(u"Syncing provider mail…"_s), runId.has_value());
        if (!expectedFailure.isEmpty()) {
            QCOMPARE(m_recorder.callsOf(Kind::activity).last().activity.lastErrorMessage, expectedFailure);
            // A run that did not finish must leave the position at 1000, so the next pull still
            // covers the same stretch.
            QCOMPARE(c.syncState().lastPulledAt, 1000);
        }
        if (!runId)
            QCOMPARE(m_cloud->count(u"GET api/mail/messages/delta"_s), 1);
        if (expectedReplaces)
            QCOMPARE(c.syncState().lastPulledAt, 5000);
    }

private:
    // Sets up the cloud, and the stored state where one is needed. Without a stored position a
    // pull becomes a cold start, so that is what tells "cold start" from "changes".
    void scriptScenario(const QString &scenario)
    {
        m_cloud->accounts = {account(u"a1"_s, u"gmail"_s)};
        m_cloud->listPages = {listPage(records(u"p0-"_s, 200), u"c1"_s, 100),
                              listPage(records(u"p1-"_s, 5), std::nullopt, 0)};
        if (scenario == u"changes"_s || scenario == u"realtime"_s || scenario == u"backfill"_s) {
            // The backfill cursor "c1" leads to the second listing page, with five messages and no
            // further cursor.
            storeState({1000, kNow, scenario == u"backfill"_s ? std::optional(u"c1"_s) : std::nullopt,
                        scenario == u"backfill"_s ? std::optional(kNow - 90 * kDayMs) : std::nullopt});
            MailDeltaResponse first;
            first.items = {record(u"x"_s, kNow), record(u"y"_s, kNow, u"deleted"_s)};
            first.nextCursor = u"d1"_s;
            MailDeltaResponse last;
            last.removedIds = {u"z"_s};
            last.serverTime = 3000;
            m_cloud->deltaPages = {first, last};
        }
        if (scenario == u"realtime"_s) {
            // One active, one deleted and one missing message, so the fetch leads to both an
            // upsert and a remove, each of them another point to sign out at.
            m_cloud->batch.items = {record(u"x"_s, kNow), record(u"y"_s, kNow, u"deleted"_s)};
            m_cloud->batch.missingIds = {u"w"_s};
        }
        if (scenario == u"sync now"_s) {
            m_cloud->runId = u"r1"_s;
            m_cloud->runStatuses = {u"running"_s, u"complete"_s};
        }
    }

    static void runScenario(const QString &scenario, EmailBackendHydrationCoordinator &c)
    {
        // Read once, before anything runs. After a sign-out the remaining calls still carry the
        // old generation, and they must do nothing.
        const quint64 generation = c.sessionGeneration();
        if (scenario == u"sync now"_s) {
            test::awaitTask(c.syncNow());
        } else if (scenario == u"backfill"_s) {
            test::awaitTask(c.backfillPage(generation));
            test::awaitTask(c.pull(generation));
        } else if (scenario == u"realtime"_s) {
            MailRealtimeEvent event;
            event.type = u"emails.changed"_s;
            event.emailIds = QStringList{u"x"_s, u"y"_s, u"w"_s};
            test::awaitTask(c.applyChangedEmails(event, generation));
            test::awaitTask(c.reloadAccounts(generation));
            test::awaitTask(c.pull(generation));
        } else {
            // Serves "cold start" and "changes" alike; the stored state decides which of the two
            // it becomes.
            test::awaitTask(c.pull(generation));
        }
    }

    int countSuspensions(const QString &scenario)
    {
        // The data function runs outside init() and cleanup(), so this dry run calls both itself
        // and leaves nothing of the coordinator or the script for the rows that follow.
        init();
        scriptScenario(scenario);
        auto &c = makeCoordinator();
        int points = 0;
        m_cloud->onRequest = [&](const MailHttpRequest &) { ++points; };
        m_recorder.state->onCall = [&](const test::HydrationCall &) { ++points; };
        runScenario(scenario, c);
        // The hook in the script refers to the local `points`, so the script has to be torn down
        // before this function returns.
        cleanup();
        return points;
    }
};

QTEST_GUILESS_MAIN(TstEmailBackendHydrationCoordinator)
#include "tst_EmailBackendHydrationCoordinator.moc"
