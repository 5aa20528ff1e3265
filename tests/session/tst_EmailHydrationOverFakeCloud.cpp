// The hydration coordinator with the real mail client over a loopback socket, against the fake
// cloud's stateful mailbox: a signed-in session's mail arrives, stays current through change
// pulls, realtime notices, the poll and Sync Now, and survives bad answers.
#include "core/session/EmailBackendHydrationCoordinator.h"

#include "AwaitTask.h"
#include "FakeCloudServer.h"
#include "FakeFrontendApi.h"
#include "FakeMailbox.h"
#include "RecordingHydrationHandlers.h"

#include "auth/FrontendApiAuthClient.h"
#include "cloud/context/HalvicCloudSessionBridge.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;
using Kind = test::HydrationCall::Kind;

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

MailMessageDto message(int n, qint64 receivedAt)
{
    return test::inboxMessage(u"m%1"_s.arg(n, 5, 10, QChar(u'0')), n % 2 ? u"a1"_s : u"a2"_s, receivedAt,
                              u"Subject %1"_s.arg(n));
}

MailAccountDto account(const QString &id)
{
    return test::cloudAccount(id);
}

QByteArray notice(const QByteArray &json)
{
    return "data: "_ba + json + "\n\n"_ba;
}

} // namespace

class TstEmailHydrationOverFakeCloud : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<test::FakeCloudServer> m_server;
    std::unique_ptr<test::FakeMailbox> m_mailbox;
    std::unique_ptr<test::FakeFrontendApi> m_frontend;
    std::unique_ptr<InMemoryKeychain> m_keychain;
    std::unique_ptr<FrontendApiAuthClient> m_auth;
    std::unique_ptr<HalvicCloudSessionBridge> m_bridge;
    std::unique_ptr<EmailBackendHydrationCoordinator> m_coordinator;
    test::RecordingHydrationHandlers m_recorder;
    /// Every token the session hands out, in order; the last one repeats.
    QStringList m_tokens;
    int m_tokenReads = 0;
    bool m_realtimeDown = false;
    std::function<std::optional<test::FakeHttpReply>(const test::FakeHttpRequest &)> m_override;

    /// Signs in through the hosted sign-in service; the session bridge then hands the cloud the
    /// session's current token.
    void signIn()
    {
        m_frontend = std::make_unique<test::FakeFrontendApi>();
        m_frontend->addUser(u"ada@example.com"_s, u"correct horse"_s);
        m_keychain = std::make_unique<InMemoryKeychain>();
        m_auth = std::make_unique<FrontendApiAuthClient>(*m_keychain);
        m_auth->configure({m_frontend->publishableKey(), m_frontend->baseUrl(), u"com.halvicworks.email.mac"_s,
                           QUrl(u"com.halvicworks.email.mac://callback"_s), u"com.halvicworks.email.mac"_s});
        test::awaitTask(m_auth->signInWithPassword(u"ada@example.com"_s, u"correct horse"_s));
        QVERIFY(m_auth->session().has_value());
        m_bridge->install([auth = m_auth.get()](bool skipCache) {
            HostedAuthTokenOptions options;
            options.skipCache = skipCache;
            return auth->token(options);
        });
        m_bridge->setSignedIn(true);
    }

    /// A session whose tokens the test chooses: each read takes the next, the last repeats.
    void useTokens(QStringList tokens)
    {
        m_tokens = std::move(tokens);
        m_tokenReads = 0;
        m_bridge->install([this]() -> QCoro::Task<std::optional<QString>> {
            const QString token = m_tokens.value(std::min<qsizetype>(m_tokenReads, m_tokens.size() - 1));
            ++m_tokenReads;
            co_return token;
        });
    }

    EmailBackendHydrationCoordinator &makeCoordinator(qint64 pollSeconds = 900)
    {
        HalvicMailCloudClient client(HalvicCloudConfiguration(m_server->baseUrl(), std::nullopt, 50),
                                     HalvicMailCloudClient::networkAccessFetch());
        client.readTokensFrom(*m_bridge);
        client.retryDelayNanoseconds = 5'000'000;
        EmailHydrationTiming timing = EmailHydrationTiming::system();
        timing.waitScale = 0.001;
        // The cloud's clock: the 90-day window is measured against the mailbox's own time.
        timing.nowMilliseconds = [mailbox = m_mailbox.get()] { return mailbox->now; };
        m_coordinator =
            std::make_unique<EmailBackendHydrationCoordinator>(std::move(client), *m_defaults, pollSeconds, timing);
        m_coordinator->configure(m_recorder.handlers());
        return *m_coordinator;
    }

    void fillMailbox(int count)
    {
        // Newest first, one minute apart: all inside the last 90 days.
        for (int n = 0; n < count; ++n)
            m_mailbox->addMessage(message(n, kNow - qint64(n) * 60'000));
    }

    QSet<QString> localIds() const
    {
        const QList<QString> keys = m_recorder.state->messages.keys();
        return QSet<QString>(keys.cbegin(), keys.cend());
    }

    QSet<QString> cloudIds() const
    {
        QSet<QString> ids;
        for (const MailMessageDto &m : m_mailbox->messages())
            if (m.state == u"active"_s)
                ids.insert(m.id);
        return ids;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
        m_server = std::make_unique<test::FakeCloudServer>();
        m_mailbox = std::make_unique<test::FakeMailbox>();
        m_mailbox->now = kNow;
        m_mailbox->addAccount(account(u"a1"_s));
        m_mailbox->addAccount(account(u"a2"_s));
        m_server->setHandler([this](const test::FakeHttpRequest &request) {
            if (m_override)
                if (std::optional<test::FakeHttpReply> reply = m_override(request))
                    return *reply;
            if (m_realtimeDown && request.path.endsWith("/api/realtime"))
                return test::FakeHttpReply::dropped();
            return m_mailbox->handle(request);
        });
        m_bridge = std::make_unique<HalvicCloudSessionBridge>();
        m_recorder = test::RecordingHydrationHandlers();
        m_realtimeDown = false;
        m_override = nullptr;
        signIn();
    }
    void cleanup()
    {
        m_coordinator.reset();
        // A pass of the ending session may still be inside a delivery: it finds its coordinator
        // gone at its next step, which needs a turn of the event loop.
        QTRY_COMPARE(m_recorder.state->suspended, 0);
        m_server.reset();
        m_mailbox.reset();
        m_bridge.reset();
        m_auth.reset();
        m_keychain.reset();
        m_frontend.reset();
        m_defaults.reset();
        m_dir.reset();
    }

    void coldStartBackfillAndChanges()
    {
        fillMailbox(2500);
        auto &c = makeCoordinator(60);
        test::awaitTask(c.start());
        // The cold start stops after ten pages; the poll's backfill loads the rest.
        QCOMPARE(m_recorder.callsOf(Kind::replace).size(), 1);
        QVERIFY(localIds().size() >= 2000);
        QTRY_COMPARE_WITH_TIMEOUT(localIds().size(), 2500, 30000);
        QTRY_VERIFY(!c.syncState().backfillCursor.has_value());
        QCOMPARE(localIds(), cloudIds());
        QCOMPARE(m_recorder.state->accounts.size(), 2);
        // Every request carried the signed-in session's token.
        const std::optional<QString> token = test::awaitTask(m_auth->token());
        QVERIFY(token.has_value());
        QCOMPARE(m_server->requests().constLast().header("Authorization"), "Bearer "_ba + token->toUtf8());

        // The mailbox changes: one read, one removed, one new, one no longer active.
        MailMessageDto read = *m_mailbox->message(u"m00005"_s);
        read.isRead = true;
        m_mailbox->changeMessage(read);
        m_mailbox->removeMessage(u"m00007"_s);
        m_mailbox->changeMessage(message(9999, kNow + 1000));
        MailMessageDto archived = *m_mailbox->message(u"m00009"_s);
        archived.state = u"archived"_s;
        m_mailbox->changeMessage(archived);
        test::awaitTask(c.pullNow());
        QTRY_COMPARE(localIds(), cloudIds());
        QVERIFY(!m_recorder.state->messages.value(u"m00005"_s).isUnread);
        QVERIFY(!localIds().contains(u"m00007"_s));
        QVERIFY(!localIds().contains(u"m00009"_s));
        QCOMPARE(c.syncState().lastPulledAt, m_mailbox->now);
        QCOMPARE(EmailBackendSyncState::load(*m_defaults), c.syncState());
    }

    void realtimeNoticesTriggerPulls()
    {
        fillMailbox(30);
        auto &c = makeCoordinator();
        test::awaitTask(c.start());
        QTRY_COMPARE(m_server->openStreamCount(), 1);
        m_mailbox->changeMessage(message(500, kNow + 5000));
        m_server->push(notice(R"({"type":"sync.status"})"_ba));
        QTRY_VERIFY(localIds().contains(u"m00500"_s));

        m_mailbox->addMessage(message(501, kNow + 6000));
        m_server->push(notice(R"({"type":"emails.changed","emailIds":["m00501","gone"]})"_ba));
        // A pull of changes may bring m00501 before the notice's own pass removes "gone".
        QTRY_VERIFY(localIds().contains(u"m00501"_s));
        QTRY_VERIFY(!m_recorder.callsOf(Kind::remove).isEmpty());
        QCOMPARE(m_recorder.callsOf(Kind::remove).constLast().ids, QStringList{u"gone"_s});
        QCOMPARE(localIds(), cloudIds());
    }

    void droppedStreamIsCoveredByThePoll()
    {
        fillMailbox(10);
        auto &c = makeCoordinator(60);
        test::awaitTask(c.start());
        QTRY_COMPARE(m_server->openStreamCount(), 1);
        // The stream goes and cannot come back; the poll still finds the new mail.
        m_realtimeDown = true;
        m_server->closeStreams();
        m_mailbox->changeMessage(message(600, kNow + 5000));
        QTRY_VERIFY_WITH_TIMEOUT(localIds().contains(u"m00600"_s), 10000);
        QVERIFY(c.isRunning());
        QVERIFY(c.isRealtimeLoopAlive());
    }

    void syncNowReplacesWithAFreshPass()
    {
        fillMailbox(250);
        m_mailbox->syncRunStatuses = {u"pending"_s, u"running"_s, u"complete"_s};
        auto &c = makeCoordinator();
        test::awaitTask(c.start());
        m_mailbox->removeMessage(u"m00001"_s);
        test::awaitTask(c.syncNow());
        QCOMPARE(m_mailbox->syncTriggers, 1);
        QCOMPARE(m_recorder.callsOf(Kind::replace).size(), 2);
        QVERIFY(m_recorder.activityMessages().contains(u"Syncing provider mail…"_s));
        QCOMPARE(localIds(), cloudIds());
    }

    void refusedCachedTokenIsRenewedByTheSignInService()
    {
        fillMailbox(5);
        // The sign-in client keeps this token for its lifetime; the cloud has stopped taking it.
        const std::optional<QString> cached = test::awaitTask(m_auth->token());
        QVERIFY(cached.has_value());
        auto refusals = std::make_shared<int>(0);
        const QByteArray stale = "Bearer "_ba + cached->toUtf8();
        m_override = [stale, refusals](const test::FakeHttpRequest &request) -> std::optional<test::FakeHttpReply> {
            if (request.header("authorization") != stale)
                return std::nullopt;
            ++*refusals;
            return test::FakeHttpReply::json(401, "{}"_ba);
        };
        const int tokenRequests = m_frontend->tokenRequestCount();
        auto &c = makeCoordinator();
        test::awaitTask(c.pullNow());
        // One refusal, one new token from the service, and every later request carries it.
        QCOMPARE(*refusals, 1);
        QCOMPARE(m_frontend->tokenRequestCount(), tokenRequests + 1);
        QCOMPARE(localIds(), cloudIds());
        QVERIFY(!m_recorder.callsOf(Kind::activity).constLast().activity.lastErrorMessage.has_value());
    }

    void unauthorizedRefreshesTheTokenOnce()
    {
        fillMailbox(5);
        useTokens({u"expired"_s, u"renewed"_s});
        m_mailbox->acceptedToken = "renewed";
        auto &c = makeCoordinator();
        test::awaitTask(c.pullNow());
        QCOMPARE(m_mailbox->unauthorizedReplies, 1);
        QCOMPARE(localIds(), cloudIds());

        // A session whose renewed token is refused too ends in a clear failure and stores nothing.
        c.invalidateSession();
        m_mailbox->acceptedToken = "something-else";
        m_mailbox->unauthorizedReplies = 0;
        test::awaitTask(c.pullNow());
        QCOMPARE(m_mailbox->unauthorizedReplies, 2);
        const EmailBackendSyncActivity failure = m_recorder.callsOf(Kind::activity).constLast().activity;
        QCOMPARE(failure.lastErrorMessage, HalvicMailCloudError::unauthorized().errorDescription());
        QVERIFY(!m_defaults->contains(EmailBackendSyncState::defaultsKey));
    }

    void badAnswersLeaveNothingHalfStored()
    {
        fillMailbox(300);
        m_override = [](const test::FakeHttpRequest &request) -> std::optional<test::FakeHttpReply> {
            if (request.path.endsWith("/api/mail/messages") && request.query.contains("cursor"))
                return test::FakeHttpReply::json(200, R"({"items":[{"id":"x","receivedAt":"soon"}])"_ba);
            if (request.path.endsWith("/api/realtime"))
                return test::FakeHttpReply::eventStream(
                    {"\xff\xfe garbage\n"_ba, "data: {not json\n\n"_ba, "event: x\ndata: [1,2]\n\n"_ba}, true);
            return std::nullopt;
        };
        auto &c = makeCoordinator();
        test::awaitTask(c.start());
        // The second page was malformed: the pass failed with a clear message and the position
        // was not stored, so the next pull starts over.
        QCOMPARE(m_recorder.callsOf(Kind::activity).constLast().activity.lastErrorMessage,
                 HalvicMailCloudError::invalidResponse().errorDescription());
        QVERIFY(!m_defaults->contains(EmailBackendSyncState::defaultsKey));
        QCOMPARE(localIds().size(), 200);

        // Garbage on the event stream is skipped; a real notice after it still works.
        QTRY_COMPARE(m_server->openStreamCount(), 1);
        m_override = nullptr;
        m_server->push(notice(R"({"type":"sync.status"})"_ba));
        QTRY_COMPARE(localIds(), cloudIds());
        QVERIFY(c.isRunning());
        // The pass stores its position after it handed the mail over.
        QTRY_VERIFY(c.syncState().lastPulledAt.has_value());
    }
};

QTEST_GUILESS_MAIN(TstEmailHydrationOverFakeCloud)
#include "tst_EmailHydrationOverFakeCloud.moc"
