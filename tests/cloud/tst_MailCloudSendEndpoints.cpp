// Send, upload and draft endpoints against the fake cloud: the multipart form, the receipts and
// command replies that are accepted, and the ones refused because they do not answer the request.
#include "cloud/mail-client/HalvicMailCloudClient.h"

#include "AwaitTask.h"
#include "FakeCloudServer.h"
#include "Thrown.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::FakeHttpReply;

namespace {

using Kind = HalvicMailCloudError::Kind;

// 16 characters repeated 4 times give 64 lowercase hex digits, the form that the client accepts as
// a send command id and as a discardOf value.
const QString kDigest = QString::fromLatin1(QByteArray("0123456789abcdef").repeated(4));

// Builds the reply for a send command that has failed. The raw string pieces stop at an opening
// quote and go on from the closing one, and the values are put in between without escaping, so
// they must not hold quotes or backslashes.
QByteArray failedSendCommand(const QString &id, const QByteArray &account = "a1")
{
    return R"({"command":{"schemaVersion":1,"id":")" + id.toLatin1() + R"(","accountId":")" + account
        + R"(","createdAt":1,"updatedAt":2,"status":"failed"}})";
}

// Builds the reply to a draft deletion that is still pending. Draft d1, account a1 and revision r1
// are fixed, so a test that expects acceptance must ask for exactly these.
QByteArray draftDeleteReply(const QByteArray &operationId, const QByteArray &discardOf = {})
{
    // Without a value the member is left out altogether, not sent as an empty string. The piece
    // brings its own trailing comma because it is placed in front of draftId.
    const QByteArray discard = discardOf.isEmpty() ? QByteArray() : R"("discardOf":")" + discardOf + R"(",)";
    return R"({"command":{"schemaVersion":1,"id":"draft_delete_x","operationId":")" + operationId + R"(",)" + discard
        + R"("draftId":"d1","accountId":"a1","provider":"gmail","providerRevision":"r1","status":"pending",
        "projection":"pending","revision":1,"createdAt":1,"updatedAt":2},"deleted":false,"ok":false})";
}

} // namespace

// QtTest calls init() before each test function and each data row, so every row has a new server,
// and requests().at(0) is the first request of that row.
class TstMailCloudSendEndpoints : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FakeCloudServer> m_server;

    // Makes a new client on each call, with a fixed token in the configuration instead of a token
    // source. The temporary lives to the end of the full expression, so it outlasts the
    // awaitTask() call it is used in. It needs m_server, which init() sets.
    HalvicMailCloudClient client() const
    {
        return HalvicMailCloudClient(HalvicCloudConfiguration(m_server->baseUrl(), u"tok"_s, 50),
                                     HalvicMailCloudClient::networkAccessFetch());
    }

private Q_SLOTS:
    void init() { m_server = std::make_unique<test::FakeCloudServer>(); }

    // The expected bodies are compared byte for byte, with the short boundary "B" passed in so
    // that the result is fixed.
    void multipartBody_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("expected");
        // A double quote would end the filename parameter early, so it is replaced by a single
        // quote.
        QTest::newRow("quote in name")
            << u"a\"b.txt"_s << u"text/plain"_s << "abc"_ba
            << "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a'b.txt\"\r\n"
               "Content-Type: text/plain\r\n\r\nabc\r\n--B--\r\n"_ba;
        // CR and LF are replaced one by one, so "x\r\ny" becomes "x", two spaces and "y". The
        // empty file still has the blank line after the headers and the line break before the
        // closing delimiter.
        QTest::newRow("CR LF become spaces, backslash and path kept, empty file")
            << u"../x\r\ny\\z"_s << u"text/plain; charset=utf-8"_s << QByteArray()
            << "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"../x  y\\z\"\r\n"
               "Content-Type: text/plain; charset=utf-8\r\n\r\n\r\n--B--\r\n"_ba;
        // The builder does not demand the "type/subtype" form.
        QTest::newRow("type sent as passed")
            << u"f"_s << u"pdf"_s << "x"_ba
            << "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n"
               "Content-Type: pdf\r\n\r\nx\r\n--B--\r\n"_ba;
        // The name goes out as raw UTF-8, "é" as the two bytes C3 A9, with no percent or other
        // encoding on top.
        QTest::newRow("non-ASCII name as UTF-8")
            << u"r\u00e9sum\u00e9.pdf"_s << u"application/pdf"_s << "%PDF"_ba
            << "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r\xc3\xa9sum\xc3\xa9.pdf\"\r\n"
               "Content-Type: application/pdf\r\n\r\n%PDF\r\n--B--\r\n"_ba;
    }

    void multipartBody()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, expected);
        QCOMPARE(HalvicMailCloudClient::makeMultipartBody("B"_ba, u"file"_s, fileName, contentType, data), expected);
    }

    // A control character in the type could start a part header of its own: refused before sending.
    void uploadRefusesControlCharactersInType_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::newRow("CR LF") << u"application/pdf\r\nX-Evil: 1"_s;
        QTest::newRow("LF") << u"text/plain\n"_s;
        // The literal carries its own length, so the NUL and the "x" after it are part of the
        // string and do not end it.
        QTest::newRow("NUL") << QString(u"text/plain\0x"_s);
        QTest::newRow("tab") << u"text/plain;\tcharset=utf-8"_s;
        // DEL is 0x7F and lies outside the low range below 0x20 that holds the other control
        // characters, so a check of that range alone would let it through.
        QTest::newRow("DEL") << u"text/plain\u007f"_s;
    }

    void uploadRefusesControlCharactersInType()
    {
        QFETCH(QString, contentType);
        const auto failure = test::thrown<HalvicMailCloudError>(
            [&] { test::awaitTask(client().uploadAttachment("abc"_ba, u"a.txt"_s, contentType)); });
        QVERIFY(failure);
        QCOMPARE(failure->kind(), Kind::invalidResponse);
        // No reply is queued, and no request may be recorded: the refusal has to come before the
        // network is used.
        QVERIFY(m_server->requests().isEmpty());
    }

    void uploadsWithFreshBoundaries()
    {
        const QByteArray reply =
            R"({"uploadId":"up1","blobUrl":"https://blob.example/up1","fileName":"a.txt","contentType":"text/plain","size":3})";
        m_server->enqueue(FakeHttpReply::json(200, reply));
        m_server->enqueue(FakeHttpReply::json(200, reply));
        test::awaitTask(client().uploadAttachment("abc"_ba, u"a.txt"_s, u"text/plain"_s));
        test::awaitTask(client().uploadAttachment("abc"_ba, u"a.txt"_s, u"text/plain"_s));
        QByteArrayList boundaries;
        for (const auto &request : m_server->requests()) {
            QCOMPARE(request.target, "/api/mail/attachments"_ba);
            // header() gives an optional, so a missing header becomes an empty array and fails the
            // next check.
            const QByteArray type = request.header("Content-Type").value_or(QByteArray());
            QVERIFY(type.startsWith("multipart/form-data; boundary=halvic-mail-"));
            const QByteArray boundary = type.mid(type.indexOf('=') + 1);
            // The fixed start "halvic-mail-" has 12 characters. Another 36 follow, the length of a
            // UUID written with hyphens and without braces, which makes 48.
            QCOMPARE(boundary.size(), 12 + 36);
            // The body must use the very boundary that the header announces, both in its first
            // line and in the closing one with two more hyphens.
            QVERIFY(request.body.startsWith(QByteArray("--" + boundary + "\r\n")));
            QVERIFY(request.body.endsWith(QByteArray("\r\n--" + boundary + "--\r\n")));
            boundaries.append(boundary);
        }
        QCOMPARE(boundaries.size(), 2);
        QVERIFY(boundaries.at(0) != boundaries.at(1));
    }

    // A receipt counts when it says sent and names the account of the request. The acceptance word
    // may be missing, but if it is there it must be "accepted", so "queued" is refused.
    void sendAcceptance_data()
    {
        QTest::addColumn<QByteArray>("receipt");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("no acceptance word") << R"({"ok":true,"sent":true,"accountId":"a1"})"_ba << true;
        QTest::newRow("accepted") << R"({"ok":true,"sent":true,"accountId":"a1","acceptance":"accepted"})"_ba << true;
        QTest::newRow("other word") << R"({"ok":true,"sent":true,"accountId":"a1","acceptance":"queued"})"_ba << false;
        QTest::newRow("not sent") << R"({"ok":true,"sent":false,"accountId":"a1"})"_ba << false;
        QTest::newRow("other account") << R"({"ok":true,"sent":true,"accountId":"a2"})"_ba << false;
    }

    void sendAcceptance()
    {
        QFETCH(QByteArray, receipt);
        QFETCH(bool, accepted);
        m_server->enqueue(FakeHttpReply::json(200, receipt));
        MailSendRequest request;
        request.accountId = u"a1"_s;
        const auto failure =
            test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client().send(request, u"key-1"_s)); });
        // Rows that must be refused are expected to throw, the others to return normally.
        QCOMPARE(!failure.has_value(), accepted);
        if (failure)
            QCOMPARE(failure->kind(), Kind::invalidResponse);
        // Checked for refused rows too: the request has gone out by then, and it is the reply that
        // is turned down.
        const auto &sent = m_server->requests().at(0);
        QCOMPARE(sent.target, "/api/mail/send"_ba);
        QCOMPARE(sent.header("idempotency-key"), "key-1"_ba);
        // Compared as JSON objects, so the order of members and the white space in the body do not
        // matter.
        QCOMPARE(QJsonDocument::fromJson(sent.body).object(), request.toJson());
    }

    // The steps share one server, so the counts and the last() lookups depend on their order.
    void sendCommands()
    {
        m_server->enqueue(FakeHttpReply::json(200, failedSendCommand(kDigest)));
        // The command in this reply has the status "failed", yet the call returns normally: a
        // failed send is a valid answer to the question about its state.
        test::awaitTask(client().sendCommand(kDigest, u"a1"_s));
        QCOMPARE(m_server->requests().at(0).target, "/api/mail/send/" + kDigest.toLatin1());

        // One id is a digit short, the other has the right length but an uppercase letter. Both
        // are refused, and the count below still stands at 1 because neither was sent.
        for (const QString &bad : QStringList{kDigest.left(63), kDigest.left(63) + u'A'})
            QCOMPARE(test::thrown<HalvicMailCloudError>([&] {
                         test::awaitTask(client().sendCommand(bad, u"a1"_s));
                     })->kind(),
                     Kind::invalidResponse);
        QCOMPARE(m_server->requests().size(), 1);

        // A well-formed id of another command, so the refusal can come only from the mismatch with
        // the id that was asked for.
        const QString other = QString(64, u'f');
        m_server->enqueue(FakeHttpReply::json(200, failedSendCommand(other)));
        QCOMPARE(test::thrown<HalvicMailCloudError>([&] {
                     test::awaitTask(client().reconcileSend(kDigest, u"a1"_s));
                 })->kind(),
                 Kind::invalidResponse);
        const auto &reconcile = m_server->requests().last();
        QCOMPARE(reconcile.target, "/api/mail/send/" + kDigest.toLatin1() + "/reconcile");
        QCOMPARE(reconcile.body, "{}"_ba);
        QCOMPARE(reconcile.header("Content-Type"), "application/json"_ba);

        // The uncertain-send rule belongs to the send path, not to a reconcile.
        m_server->enqueue(FakeHttpReply::json(409, R"({"reason":"in_progress"})"));
        QCOMPARE(test::thrown<HalvicMailCloudError>([&] {
                     test::awaitTask(client().reconcileSend(kDigest, u"a1"_s));
                 })->status(),
                 409);
        m_server->enqueue(FakeHttpReply::json(409, R"({"reason":"in_progress"})"));
        // The same 409 reply as for the reconcile above, but asking for the command's state
        // reports it as an uncertain delivery.
        QCOMPARE(test::thrown<HalvicMailCloudError>([&] {
                     test::awaitTask(client().sendCommand(kDigest, u"a1"_s));
                 })->kind(),
                 Kind::deliveryUncertain);

        // Resets the record, so the count below covers the next call alone. It must be 1: this GET
        // is not tried again after a 503.
        m_server->clearRequests();
        m_server->enqueue(FakeHttpReply::text(503, {}));
        QCOMPARE(test::thrown<HalvicMailCloudError>([&] {
                     test::awaitTask(client().sendCommandByOperation(u"op"_s, u"a1"_s));
                 })->status(),
                 503);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().at(0).target, "/api/mail/send?operationId=op"_ba);
    }

    void drafts()
    {
        // The slash in the id must reach the server as %2F, or it would look like one more path
        // segment.
        m_server->enqueue(FakeHttpReply::json(200, R"({"item":{"id":"a/b"}})"));
        test::awaitTask(client().getDraft(u"a/b"_s));
        QCOMPARE(m_server->requests().at(0).target, "/api/mail/drafts/a%2Fb"_ba);
        // Valid JSON with status 200, but the list is not under the name the client reads. That is
        // reported as an invalid reply, not as an empty list.
        m_server->enqueue(FakeHttpReply::json(200, R"({"drafts":[]})"));
        QCOMPARE(test::thrown<HalvicMailCloudError>([&] { test::awaitTask(client().listDrafts()); })->kind(),
                 Kind::invalidResponse);
    }

    void deleteDraftChecks()
    {
        // Runs deleteDraft() for draft d1 of account a1 and gives the error, or an empty optional
        // when the reply is accepted. The ids match the fixed ones in draftDeleteReply().
        const auto refused = [&](QString revision, QString key, std::optional<QString> discardOf) {
            return test::thrown<HalvicMailCloudError>(
                [&] { test::awaitTask(client().deleteDraft(u"d1"_s, u"a1"_s, revision, key, discardOf)); });
        };
        // An empty revision and a digest in uppercase are both refused locally; the empty request
        // list below proves that nothing was sent.
        QCOMPARE(refused(QString(), u"op1"_s, std::nullopt)->kind(), Kind::invalidResponse);
        QCOMPARE(refused(u"r1"_s, u"op1"_s, kDigest.toUpper())->kind(), Kind::invalidResponse);
        QVERIFY(m_server->requests().isEmpty());

        m_server->enqueue(FakeHttpReply::json(200, draftDeleteReply("op1")));
        // The reply says "pending", with deleted and ok both false, and is still accepted: it
        // answers the request even though the deletion is not done.
        QVERIFY(!refused(u"r1"_s, u"op1"_s, std::nullopt));
        const auto &sent = m_server->requests().at(0);
        QCOMPARE(sent.method, "DELETE"_ba);
        QCOMPARE(sent.target, "/api/mail/drafts/d1"_ba);
        QCOMPARE(sent.header("idempotency-key"), "op1"_ba);
        // The exact comparison also shows that discardOf is left out of the body when the caller
        // gives none.
        QCOMPARE(QJsonDocument::fromJson(sent.body).object(),
                 (QJsonObject{{u"accountId"_s, u"a1"_s}, {u"providerRevision"_s, u"r1"_s}}));

        // The command must agree with the request in both directions. Here it names a discardOf
        // that was not asked for, next it belongs to operation op2 instead of op1, and after that
        // it lacks the discardOf that was asked for.
        m_server->enqueue(FakeHttpReply::json(200, draftDeleteReply("op1", kDigest.toLatin1())));
        QCOMPARE(refused(u"r1"_s, u"op1"_s, std::nullopt)->kind(), Kind::invalidResponse);
        m_server->enqueue(FakeHttpReply::json(200, draftDeleteReply("op2")));
        QCOMPARE(refused(u"r1"_s, u"op1"_s, std::nullopt)->kind(), Kind::invalidResponse);

        m_server->enqueue(FakeHttpReply::json(200, draftDeleteReply("op1")));
        QCOMPARE(test::thrown<HalvicMailCloudError>([&] {
                     test::awaitTask(client().draftDeleteCommand(u"op1"_s, u"d1"_s, u"a1"_s, u"r1"_s, kDigest));
                 })->kind(),
                 Kind::invalidResponse); // the command carries no discardOf
        m_server->enqueue(FakeHttpReply::json(200, draftDeleteReply("op1", kDigest.toLatin1())));
        test::awaitTask(client().draftDeleteCommand(u"op1"_s, u"d1"_s, u"a1"_s, u"r1"_s, kDigest));
        // The target carries the operation id alone. The digest passed to the call is there to be
        // compared with the reply.
        QCOMPARE(m_server->requests().last().target, "/api/mail/draft-commands?operationId=op1"_ba);
    }
};

// Supplies a main() with a QCoreApplication, whose event loop the network calls need, and without
// a GUI.
QTEST_GUILESS_MAIN(TstMailCloudSendEndpoints)
#include "tst_MailCloudSendEndpoints.moc"
