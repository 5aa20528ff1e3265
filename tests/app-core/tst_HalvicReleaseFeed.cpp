/*
 * Exercises the update path from release document to downloaded file: decoding JSON, comparing the
 * offered version with the running one, fetching the feed, and storing a package under checksum
 * and size limits. Decoding and comparing run on values alone, while the fetches go to local
 * servers and so need the policy that admits plain http on loopback. FakeCloudServer gives whole
 * answers and records the requests, which lets tests prove that nothing was sent. TricklingServer
 * hands out a response piece by piece, for what must be seen before a download is complete.
 */
#include "AwaitTask.h"
#include "FakeCloudServer.h"
#include "TestSupport.h"
#include "app-core/update/HalvicReleaseDownload.h"
#include "app-core/update/HalvicReleaseInfo.h"
#include "app-core/update/HalvicUpdateService.h"
#include "crypto/Crypto.h"
#include "json/JsonDecodingError.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>
#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::FakeCloudServer;

namespace {

// An offer for this app without a download address or checksum; the download tests add those two
// themselves.
HalvicReleaseInfo release(QString version, QString build = u"1"_s)
{
    HalvicReleaseInfo info;
    info.appId = u"halvic-email"_s;
    info.version = std::move(version);
    info.build = std::move(build);
    return info;
}

// Serves one download in parts the test sends when it wants: a response that is still arriving.
class TricklingServer : public QTcpServer
{
public:
    TricklingServer()
    {
        // The lambdas run on the event loop, so nothing is served until the test waits for
        // something.
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_request += socket->readAll();
                // A request may arrive in several reads, so bytes gather until the blank line that
                // ends the headers. The first connection to get there becomes the client; further
                // ones are accepted but get no answer.
                if (m_request.contains("\r\n\r\n") && !m_client) {
                    m_client = socket;
                    // Sends what the test queued before the request had come.
                    flush();
                }
            });
        });
        // Port 0 lets the system pick a free port, which url() then reads back; listening
        // therefore has to start before url() is called.
        listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/halvic-email.tar.gz").arg(serverPort())); }
    /// Queues bytes and sends them at once when a client is waiting.
    void send(const QByteArray &bytes)
    {
        m_pending += bytes;
        flush();
    }
    // Ends the response rather than the listening: the connection is closed once the queued bytes
    // are out. Called before a client is there, it is remembered and carried out by the later
    // flush.
    void close()
    {
        m_closing = true;
        flush();
    }
    bool clientGone() const { return !m_client || m_client->state() != QAbstractSocket::ConnectedState; }

private:
    void flush()
    {
        // Until a request has arrived, the pending bytes and the closing flag simply stay as they
        // are.
        if (!m_client)
            return;
        // The exchange empties the queue, so a later flush does not send the same bytes twice.
        // Disconnecting afterwards still lets the written bytes go out first.
        m_client->write(std::exchange(m_pending, {}));
        if (m_closing)
            m_client->disconnectFromHost();
    }
    QByteArray m_request;
    QByteArray m_pending;
    bool m_closing = false;
    // Becomes null by itself when the socket is destroyed, so flush() does not write to a dead
    // one.
    QPointer<QTcpSocket> m_client;
};

// Repeats the alphabet: byte 25 is 'z' and byte 26 is 'a' again. As 26 divides no power of two,
// blocks of such a size that are swapped or lost change the content and its checksum.
QByteArray payloadOf(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// Every file in `folder`, hidden ones included (a file still being written may be hidden).
QFileInfoList filesIn(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TstHalvicReleaseFeed : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesDocuments_data();
    void decodesDocuments();
    void comparesVersions_data();
    void comparesVersions();
    void checksTheFeed_data();
    void checksTheFeed();
    void refusesFeedsThatAreNotHttps();
    void absentFeedMeansCurrentWithoutTraffic();
    void downloadIsKeptOnlyWhenItsChecksumMatches();
    void downloadStreamsToItsFile();
    void downloadPastTheCeilingIsRefused_data();
    void downloadPastTheCeilingIsRefused();

private:
    // Shared by the tests. It lives as long as the test object and so outlasts the tasks that use
    // it.
    QNetworkAccessManager m_network;
};

void TstHalvicReleaseFeed::decodesDocuments_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("downloadUrl"); // "!" = decoding fails
    QTest::addColumn<QString>("checksum");
    QTest::newRow("minimal") << R"({"appId":"a","version":"1"})"_ba << QString() << QString();
    // The build has to be a string; a number is refused rather than converted.
    QTest::newRow("build as number") << R"({"appId":"a","version":"1","build":7})"_ba << u"!"_s << QString();
    // A null address counts as an absent one, so the platform's own address is taken.
    QTest::newRow("null download, macOS url")
        << R"({"appId":"a","version":"1","downloadUrl":null,"platforms":{"macOS":{"url":"https://d/m.zip"}}})"_ba
        << u"https://d/m.zip"_s << QString();
    QTest::newRow("iOS testFlight only")
        << R"({"appId":"a","version":"1","platforms":{"iOS":{"testFlight":"https://t/x"}}})"_ba << u"https://t/x"_s
        << QString();
    // For iOS only the testFlight address counts; a plain url leaves the release without a
    // download.
    QTest::newRow("iOS url is never used")
        << R"({"appId":"a","version":"1","platforms":{"iOS":{"url":"https://i/x"}}})"_ba << QString() << QString();
    // Both spellings are read. The second is used when the first is missing or null, as the next
    // row shows.
    QTest::newRow("macOS wins over macos")
        << R"({"appId":"a","version":"1","platforms":{"macOS":{"url":"https://a/1"},"macos":{"url":"https://b/2"}}})"_ba
        << u"https://a/1"_s << QString();
    QTest::newRow("macOS null uses macos")
        << R"({"appId":"a","version":"1","platforms":{"macOS":null,"macos":{"url":"https://b/2","sha256":"ab"}}})"_ba
        << u"https://b/2"_s << u"ab"_s;
    // The checksum is chosen apart from the address: here there is no address at all, and the
    // top-level checksum still comes before the platform's.
    QTest::newRow("top-level checksum wins")
        << R"({"appId":"a","version":"1","checksum":"top","platforms":{"macOS":{"sha256":"platform"}}})"_ba << QString()
        << u"top"_s;
    QTest::newRow("internet date") << R"({"appId":"a","version":"1","publishedAt":"2026-03-01T12:00:00Z"})"_ba
                                   << QString() << QString();
    // A date that is present but unreadable fails the whole document instead of being dropped.
    QTest::newRow("other date form") << R"({"appId":"a","version":"1","publishedAt":"March 1, 2026"})"_ba << u"!"_s
                                     << QString();
    QTest::newRow("date without zone") << R"({"appId":"a","version":"1","publishedAt":"2026-03-01T12:00:00"})"_ba
                                       << u"!"_s << QString();
    // Keys are matched by exact case, so the required appId is missing here.
    QTest::newRow("appId in other case") << R"({"AppId":"a","version":"1"})"_ba << u"!"_s << QString();
    QTest::newRow("url that is no url") << R"({"appId":"a","version":"1","releaseNotesUrl":"http://[::1"})"_ba << u"!"_s
                                        << QString();
}

void TstHalvicReleaseFeed::decodesDocuments()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, downloadUrl);
    QFETCH(QString, checksum);
    if (downloadUrl == u"!"_s) {
        // These documents are all well-formed JSON, so the exception comes from a field's content
        // and not from the syntax.
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, HalvicReleaseInfo::fromJson(test::jsonValue(json)));
        return;
    }
    const auto info = HalvicReleaseInfo::fromJson(test::jsonValue(json));
    // An absent address turns into empty text, which is how the table writes it; the same goes for
    // the checksum.
    QCOMPARE(info.downloadUrl.value_or(QUrl()).toString(), downloadUrl);
    QCOMPARE(info.checksum.value_or(QString()), checksum);
    // Defaults have no column of their own, so they are checked on the row that leaves the
    // optional fields out.
    if (QLatin1StringView(QTest::currentDataTag()) == "minimal"_L1) {
        QCOMPARE(info.build, u"1"_s);
        QCOMPARE(info.channel, u"stable"_s);
        QVERIFY(!info.releaseNotesUrl && !info.publishedAt);
    }
    if (QLatin1StringView(QTest::currentDataTag()) == "internet date"_L1)
        QCOMPARE(info.publishedAt->toDateTime(), QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
}

void TstHalvicReleaseFeed::comparesVersions_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("runningBuild");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("offeredBuild");
    QTest::addColumn<bool>("newer");
    // As text "1.2.10" would sort before "1.2.3"; as numbers 10 is above 3.
    QTest::newRow("components are numbers") << u"1.2.3"_s << u"1"_s << u"1.2.10"_s << u"1"_s << true;
    // Builds are numbers as well: 105 is above 99, though it sorts lower as text.
    QTest::newRow("same text, higher build") << u"1.2.3"_s << u"99"_s << u"1.2.3"_s << u"105"_s << true;
    QTest::newRow("same text, same build") << u"1.2.3"_s << u"99"_s << u"1.2.3"_s << u"99"_s << false;
    QTest::newRow("same text, lower build") << u"1.2.3"_s << u"99"_s << u"1.2.3"_s << u"98"_s << false;
    // The build decides only between identical version texts. "1.2" and "1.2.0" are equal as
    // versions but differ as text, so build 9 against 1 does not make an update.
    QTest::newRow("equal parse, other text") << u"1.2"_s << u"1"_s << u"1.2.0"_s << u"9"_s << false;
    QTest::newRow("release after beta") << u"1.2.3-beta.2"_s << u"1"_s << u"1.2.3"_s << u"1"_s << true;
    QTest::newRow("rc is older than release") << u"1.2.3"_s << u"1"_s << u"1.2.3-rc.1"_s << u"1"_s << false;
    QTest::newRow("numeric identifiers") << u"1.2.3-beta.2"_s << u"1"_s << u"1.2.3-beta.10"_s << u"1"_s << true;
    // A numeric pre-release identifier ranks below a textual one, so "1" is older than "alpha".
    QTest::newRow("number below text") << u"1.2.3-alpha"_s << u"1"_s << u"1.2.3-1"_s << u"1"_s << false;
    QTest::newRow("longer list is newer") << u"1.2.3-beta"_s << u"1"_s << u"1.2.3-beta.1"_s << u"1"_s << true;
    QTest::newRow("metadata ignored") << u"1.2.3+45"_s << u"1"_s << u"1.2.3+46"_s << u"1"_s << false;
    QTest::newRow("fourth component ignored") << u"2.0.0.1"_s << u"1"_s << u"2.0.0.5"_s << u"1"_s << false;
    // "1.x.0" is read as 1.0.0, which is below 1.0.1.
    QTest::newRow("text counts as zero") << u"1.x.0"_s << u"1"_s << u"1.0.1"_s << u"1"_s << true;
    // A lower version is not rescued by a higher build, here 500 against 1.
    QTest::newRow("older major") << u"2.0.0"_s << u"1"_s << u"1.9.9"_s << u"500"_s << false;
}

void TstHalvicReleaseFeed::comparesVersions()
{
    QFETCH(QString, running);
    QFETCH(QString, runningBuild);
    QFETCH(QString, offered);
    QFETCH(QString, offeredBuild);
    QFETCH(bool, newer);
    // evaluate() works on the given release alone, so the service needs no feed address here.
    const HalvicUpdateService service{u"halvic-email"_s, std::nullopt, running, runningBuild};
    const auto state = service.evaluate(release(offered, offeredBuild));
    QCOMPARE(state.kind, newer ? HalvicUpdateState::Kind::available : HalvicUpdateState::Kind::current);
    // The state carries the offered release even when it is not newer.
    QCOMPARE(state.release->version, offered);
}

void TstHalvicReleaseFeed::checksTheFeed_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("message");
    QTest::newRow("newer") << 200 << R"({"appId":"halvic-email","version":"1.5.0","build":"61"})"_ba
                           << u"Update Available"_s << QString();
    QTest::newRow("same") << 200 << R"({"appId":"halvic-email","version":"1.4.2","build":"57"})"_ba << u"Current"_s
                          << QString();
    // Build 90 is above the running 57, but the lower version settles it.
    QTest::newRow("older") << 200 << R"({"appId":"halvic-email","version":"1.3.9","build":"90"})"_ba << u"Current"_s
                           << QString();
    QTest::newRow("platform fallback")
        << 200
        << R"({"appId":"halvic-email","version":"1.5.0","platforms":{"macos":{"url":"https://d/x.zip","sha256":"ab"}}})"_ba
        << u"Update Available"_s << QString();
    // The app id is compared by exact case, and a mismatch is reported before the version 9.0.0
    // can count as an update.
    QTest::newRow("another app") << 200 << R"({"appId":"Halvic-Email","version":"9.0.0"})"_ba << u"Unable to Check"_s
                                 << u"Release metadata did not match this app."_s;
    // Here "*" stands for some message whose wording is left open; it only has to be there.
    QTest::newRow("malformed") << 200 << R"({"appId":"halvic-email","version":)"_ba << u"Unable to Check"_s << u"*"_s;
    QTest::newRow("empty body") << 200 << QByteArray() << u"Unable to Check"_s << u"*"_s;
    // The status decides before the body: "{}" is valid JSON, yet the message is the one for an
    // unavailable feed.
    QTest::newRow("not found") << 404 << QByteArray("{}") << u"Unable to Check"_s
                               << u"Release metadata was unavailable."_s;
    QTest::newRow("server error") << 500 << QByteArray() << u"Unable to Check"_s
                                  << u"Release metadata was unavailable."_s;
}

void TstHalvicReleaseFeed::checksTheFeed()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, label);
    QFETCH(QString, message);
    FakeCloudServer server;
    server.respond(status, body);
    // Version 1.4.2 with build 57 is the running one that the rows are measured against.
    const HalvicUpdateService service{u"halvic-email"_s, server.url(u"/releases/halvic-email/latest/release.json"_s),
                                      u"1.4.2"_s, u"57"_s, HalvicFeedUrlPolicy::httpsOrLoopbackHttp};
    // Runs a nested event loop until the check is done, so the network can make progress
    // meanwhile.
    const HalvicUpdateState state = QCoro::waitFor(service.check(&m_network));
    QCOMPARE(state.label(), label);
    if (message == u"*"_s)
        QVERIFY(!state.message.isEmpty());
    else
        QCOMPARE(state.message, message);
    if (state.kind == HalvicUpdateState::Kind::available)
        QCOMPARE(state.release->version, u"1.5.0"_s);
    // One request in the failing rows too, so a failed check is not repeated by itself.
    QCOMPARE(server.requests().size(), 1);
    const test::FakeHttpRequest &request = server.requests().first();
    QCOMPARE(request.method, "GET"_ba);
    QCOMPARE(request.target, "/releases/halvic-email/latest/release.json"_ba);
    // The feed is public: no credentials go along with the request.
    QVERIFY(!request.header("authorization"));
}

void TstHalvicReleaseFeed::refusesFeedsThatAreNotHttps()
{
    FakeCloudServer server;
    // The answer would be an update, so a failed state can only come from refusing the address.
    server.respond(200, R"({"appId":"halvic-email","version":"9.0.0"})");
    // Without the test's explicit loopback allowance, plain http is never fetched.
    const HalvicUpdateService service{u"halvic-email"_s, server.url(u"/release.json"_s), u"1.0.0"_s, u"1"_s};
    const auto state = QCoro::waitFor(service.check(&m_network));
    QCOMPARE(state.kind, HalvicUpdateState::Kind::failed);
    // The refusal comes before a connection is made, not after reading the answer.
    QCOMPARE(server.requests().size(), 0);
    // The looser policy opens http for loopback only: another host stays refused, and so does a
    // local file.
    QVERIFY(!permitsUrl(HalvicFeedUrlPolicy::httpsOrLoopbackHttp, QUrl(u"http://example.org/x"_s)));
    QVERIFY(!permitsUrl(HalvicFeedUrlPolicy::httpsOrLoopbackHttp, QUrl(u"file:///tmp/release.json"_s)));
    QVERIFY(permitsUrl(HalvicFeedUrlPolicy::httpsOnly, QUrl(u"https://example.org/x"_s)));
}

void TstHalvicReleaseFeed::absentFeedMeansCurrentWithoutTraffic()
{
    const HalvicUpdateService service{u"halvic-email"_s, std::nullopt, u"1.0.0"_s, u"1"_s};
    const auto state = QCoro::waitFor(service.check(&m_network));
    // No feed is a normal state and not a failure; there is just no release to attach.
    QCOMPARE(state, HalvicUpdateState::current(std::nullopt));
    QCOMPARE(state.label(), u"Current"_s);
    // A state made without a check invites one instead of claiming to be current.
    QCOMPARE(HalvicUpdateState().label(), u"Check for Updates"_s);
}

void TstHalvicReleaseFeed::downloadIsKeptOnlyWhenItsChecksumMatches()
{
    FakeCloudServer server;
    const QByteArray payload = "package bytes";
    server.respond(200, payload);
    QTemporaryDir folder;
    HalvicReleaseInfo info = release(u"2.0.0"_s);
    // An awkward address on purpose: a parent step, a leading dot and a space, all of which could
    // end up in the file name.
    info.downloadUrl = server.url(u"/downloads/../.halvic email.tar.gz"_s);

    info.checksum = std::nullopt;
    QVERIFY(!HalvicReleaseDownload::isVerifiable(info, HalvicFeedUrlPolicy::httpsOrLoopbackHttp));
    // Nothing is awaited here, so the exception has to leave the call itself: a release without a
    // checksum is turned down before any task is returned.
    QVERIFY_THROWS_EXCEPTION(
        HalvicReleaseDownloadError,
        HalvicReleaseDownload::download(&m_network, info, folder.path(), HalvicFeedUrlPolicy::httpsOrLoopbackHttp));
    QCOMPARE(server.requests().size(), 0);

    // Prefix and upper-case digits are the same as in the accepted case below, so only the digest
    // itself can cause the mismatch.
    info.checksum = u"sha256:"_s + crypto::sha256Hex("other bytes").toUpper();
    try {
        test::awaitTask(
            HalvicReleaseDownload::download(&m_network, info, folder.path(), HalvicFeedUrlPolicy::httpsOrLoopbackHttp));
        QFAIL("a mismatching download is refused");
    } catch (const HalvicReleaseDownloadError &error) {
        // The kind is checked because other refusals throw the same type.
        QCOMPARE(error.kind(), HalvicReleaseDownloadError::Kind::checksumMismatch);
    }
    QVERIFY(QDir(folder.path()).isEmpty());

    // The "sha256:" prefix and upper-case digits are accepted; the digest is compared without
    // regard to either.
    info.checksum = u"sha256:"_s + crypto::sha256Hex(payload).toUpper();
    const QString path = QCoro::waitFor(
        HalvicReleaseDownload::download(&m_network, info, folder.path(), HalvicFeedUrlPolicy::httpsOrLoopbackHttp));
    // The parent step in the address did not lead out of the folder.
    QCOMPARE(QFileInfo(path).dir().path(), folder.path());
    // The leading dot of the address is gone from the name, so the package is not hidden.
    QVERIFY(!QFileInfo(path).fileName().startsWith(u'.'));
    QVERIFY(!QFileInfo(path).isExecutable());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), payload);
}

void TstHalvicReleaseFeed::downloadStreamsToItsFile()
{
    TricklingServer server;
    const QByteArray payload = payloadOf(256 * 1024);
    QTemporaryDir folder;
    HalvicReleaseInfo info = release(u"2.0.0"_s);
    info.downloadUrl = server.url();
    // A bare digest without the prefix works too.
    info.checksum = crypto::sha256Hex(payload);

    // The task starts at once, but its request is answered only when the event loop runs; until
    // then the server queues what is sent.
    QCoro::Task<QString> task =
        HalvicReleaseDownload::download(&m_network, info, folder.path(), HalvicFeedUrlPolicy::httpsOrLoopbackHttp);
    // The header promises all 262144 bytes while 131072 follow, so the download has to stay open
    // and wait.
    server.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(payload.size()) + "\r\n\r\n"
                + payload.left(payload.size() / 2));
    // Half the bytes have come: they are on disk already, not gathered in memory.
    QTRY_VERIFY(!filesIn(folder.path()).isEmpty() && filesIn(folder.path()).first().size() == payload.size() / 2);
    // Sent only after the first half was seen on disk, which rules out a file written in one go at
    // the end.
    server.send(payload.mid(payload.size() / 2));
    const QString path = test::awaitTask(std::move(task));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), payload);
    // The file used while writing has become the final one or is gone; no second file stays
    // behind.
    QCOMPARE(filesIn(folder.path()).size(), 1);
}

void TstHalvicReleaseFeed::downloadPastTheCeilingIsRefused_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("declared");
    QTest::addColumn<bool>("accepted");
    // 65536 bytes; the test below passes the same value to the download, so the two have to change
    // together.
    const qint64 ceiling = 64 * 1024;
    QTest::newRow("at the ceiling") << ceiling << true << true;
    // One byte over, 65537, and announced in the header: the limit itself is still allowed.
    QTest::newRow("declared past it") << ceiling + 1 << true << false;
    QTest::newRow("undeclared, at the ceiling") << ceiling << false << true;
    // Without a length the excess shows only while the bytes are counted, here up to four times
    // the ceiling.
    QTest::newRow("undeclared, past it") << 4 * ceiling << false << false;
}

void TstHalvicReleaseFeed::downloadPastTheCeilingIsRefused()
{
    QFETCH(qint64, size);
    QFETCH(bool, declared);
    QFETCH(bool, accepted);
    const qint64 ceiling = 64 * 1024;
    TricklingServer server;
    const QByteArray payload = payloadOf(size);
    QTemporaryDir folder;
    HalvicReleaseInfo info = release(u"2.0.0"_s);
    info.downloadUrl = server.url();
    // The checksum is right for every size, so a refusal can only be about the size.
    info.checksum = crypto::sha256Hex(payload);

    QCoro::Task<QString> task = HalvicReleaseDownload::download(&m_network, info, folder.path(),
                                                                HalvicFeedUrlPolicy::httpsOrLoopbackHttp, ceiling);
    // Without a Content-Length the end of the connection marks the end of the body, hence
    // "Connection: close".
    server.send("HTTP/1.1 200 OK\r\nConnection: close\r\n"
                + (declared ? "Content-Length: " + QByteArray::number(size) + "\r\n" : QByteArray()) + "\r\n"
                + payload);
    // Has to follow the send, and without it an undeclared body would not end and the accepted row
    // would keep waiting.
    server.close();
    if (accepted) {
        // The complete size on disk shows that the file was not cut off at the ceiling.
        QCOMPARE(QFileInfo(test::awaitTask(std::move(task))).size(), size);
        return;
    }
    try {
        test::awaitTask(std::move(task));
        QFAIL("a download past the ceiling is refused");
    } catch (const HalvicReleaseDownloadError &error) {
        QCOMPARE(error.kind(), HalvicReleaseDownloadError::Kind::tooLarge);
        QVERIFY(error.displayMessage().contains(u"larger"_s));
    }
    // Hidden files are listed too, so a partly written download left behind would be noticed.
    QVERIFY(filesIn(folder.path()).isEmpty());
}

// A core application is enough: the network and the tasks need an event loop but no display.
QTEST_GUILESS_MAIN(TstHalvicReleaseFeed)
#include "tst_HalvicReleaseFeed.moc"
