// Draft delete commands: the canonical identifier and the validity of commands and replies.
#include "CloudRecordTesting.h"
#include "cloud/mail-records/MailDraftDeleteCommand.h"

#include <QtCore/QCryptographicHash>
#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::test;
using namespace Qt::StringLiterals;

namespace {

// Checks how draft delete commands get their identifier, when commands and replies count as valid,
// and how they decode from JSON. Each data-driven test has a _data() method that fills a table,
// and the method of the same name runs once per row. The validity tests start from one valid
// pending command and change it through command(), so a row states just its difference. Decoding
// and validity are separate matters here: fromJson() accepts words that isValid() refuses, and the
// tables keep the two apart.
const QByteArray digest = QByteArray("0123456789abcdef").repeated(4);
// The id here is not a computed identifier, yet the unpatched command is expected to be valid, so
// isValid() does not demand the canonical form. The optional discardOf and reason are left out.
// decodes_data() also splices this text into whole replies, so it must remain a complete JSON
// object.
const QByteArray pendingCommand = R"({"schemaVersion":1,"id":"draft_delete_x","operationId":"op1","draftId":"d1",
    "accountId":"a1","provider":"gmail","providerRevision":"r1","status":"pending","projection":"pending",
    "revision":1,"createdAt":1,"updatedAt":2})";

MailDraftDeleteCommand command(const QByteArray &patch)
{
    // The patch is applied before decoding, so a row's patch must still leave JSON of the right
    // types. Values such as an empty string then reach isValid() instead of failing in fromJson().
    return MailDraftDeleteCommand::fromJson(patched(jsonValue(pendingCommand).toObject(), patch));
}

} // namespace

class TstMailDraftDeleteCommand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void canonicalID_data();
    void canonicalID();
    void canonicalIDDependsOnArgumentOrder();
    void isValid_data();
    void isValid();
    void responseIsValid_data();
    void responseIsValid();
    void decodes_data();
    void decodes();
};

void TstMailDraftDeleteCommand::canonicalID_data()
{
    QTest::addColumn<QString>("tenantId");
    QTest::addColumn<QString>("operationId");
    QTest::addColumn<QByteArray>("hashedBytes"); // what the identifier must be the digest of
    QTest::addColumn<QString>("expected"); // empty: the digest of hashedBytes

    // The identifier is written out in full, so this row holds the scheme to a fixed result
    // instead of to a hash worked out by the test itself. The hashed text has its keys in
    // alphabetical order and no spaces, although the tenant is the first argument.
    QTest::newRow("published vector")
        << u"abc"_s << u"abc"_s << QByteArray(R"({"operationId":"abc","tenantId":"abc"})")
        << u"draft_delete_b5bf9a7a2845bcfdbb505f75c70bd48c578c7893d8356f479be72ff62ef7576c"_s;
    // JSON also allows a slash to be written with a backslash before it. That spelling would give
    // other bytes and so another digest.
    QTest::newRow("slash left unescaped")
        << u"org/team"_s << u"op-1"_s << QByteArray(R"({"operationId":"op-1","tenantId":"org/team"})") << QString();
    QTest::newRow("quote and backslash escaped")
        << u"a\"b"_s << u"c\\d"_s << QByteArray(R"({"operationId":"c\\d","tenantId":"a\"b"})") << QString();
    QTest::newRow("non-ASCII as UTF-8") << u"m\u00fcller"_s << u"\u00e9"_s
                                        << QByteArray("{\"operationId\":\"\xc3\xa9\",\"tenantId\":\"m\xc3\xbcller\"}")
                                        << QString();
    // The spaces around the tenant and the capital O must reach the hash unchanged, so identifiers
    // differ when their inputs differ only in such details.
    QTest::newRow("nothing trimmed") << u" t "_s << u"O"_s << QByteArray(R"({"operationId":"O","tenantId":" t "})")
                                     << QString();
}

void TstMailDraftDeleteCommand::canonicalID()
{
    QFETCH(QString, tenantId);
    QFETCH(QString, operationId);
    QFETCH(QByteArray, hashedBytes);
    QFETCH(QString, expected);

    const QString id = MailDraftDeleteCommand::canonicalID(tenantId, operationId);
    QCOMPARE(id,
             u"draft_delete_"_s
                 + QString::fromLatin1(QCryptographicHash::hash(hashedBytes, QCryptographicHash::Sha256).toHex()));
    // The prefix has 13 characters and a SHA-256 digest in hexadecimal has 64, which makes 77.
    QCOMPARE(id.size(), 77);
    if (!expected.isEmpty())
        QCOMPARE(id, expected);
}

void TstMailDraftDeleteCommand::canonicalIDDependsOnArgumentOrder()
{
    // The published vector uses the same text for both arguments and would hold even if they were
    // swapped. Here the same two values change places, and the result must change because each is
    // hashed under its own key.
    QVERIFY(MailDraftDeleteCommand::canonicalID(u"t1"_s, u"o1"_s)
            != MailDraftDeleteCommand::canonicalID(u"o1"_s, u"t1"_s));
}

void TstMailDraftDeleteCommand::isValid_data()
{
    QTest::addColumn<QByteArray>("patch"); // changes to a valid pending command
    QTest::addColumn<bool>("valid");

    QTest::newRow("pending") << QByteArray("{}") << true;
    QTest::newRow("discard of a send") << QByteArray(R"({"discardOf":")" + digest + R"("})") << true;
    // The valid digest is 64 characters long and ends in f. Replacing that last letter with F
    // keeps the length, so the row fails on letter case alone.
    QTest::newRow("discard digest with an upper-case F")
        << QByteArray(R"({"discardOf":")" + digest.left(63) + R"(F"})") << false;
    QTest::newRow("discard digest of 63 characters")
        << QByteArray(R"({"discardOf":")" + digest.left(63) + R"("})") << false;
    // The three bytes decode to one character, so the text still has 64 characters. A check that
    // accepts any Unicode digit would let it through; the digest must be ASCII.
    QTest::newRow("discard digest with a full-width digit")
        << QByteArray(R"({"discardOf":")" + digest.left(63) + "\xef\xbc\x90\"}") << false; // U+FF10
    // An absent discardOf is valid, as the first row shows, but a present one must be a full
    // digest; empty does not count as absent.
    QTest::newRow("empty discard digest") << QByteArray(R"({"discardOf":""})") << false;
    QTest::newRow("schema version 2") << QByteArray(R"({"schemaVersion":2})") << false;
    for (const char *field : {"id", "operationId", "draftId", "accountId", "providerRevision"})
        QTest::addRow("empty %s", field) << QByteArray("{\"" + QByteArray(field) + "\":\"\"}") << false;
    QTest::newRow("revision 0") << QByteArray(R"({"revision":0})") << false;
    QTest::newRow("outlook") << QByteArray(R"({"provider":"outlook"})") << true;
    QTest::newRow("icloud") << QByteArray(R"({"provider":"icloud"})") << true;
    QTest::newRow("imap") << QByteArray(R"({"provider":"imap"})") << false;
    QTest::newRow("Gmail") << QByteArray(R"({"provider":"Gmail"})") << false;
    // The projection stays "pending" in these rows, so each status is valid beside it. Together
    // with "pending" itself that makes seven accepted words.
    for (const char *status : {"executing", "confirmed", "conflict", "unsupported", "failed", "uncertain"})
        QTest::addRow("status %s", status) << QByteArray(R"({"status":")" + QByteArray(status) + R"("})") << true;
    QTest::newRow("unknown status") << QByteArray(R"({"status":"deleted"})") << false;
    QTest::newRow("unknown projection") << QByteArray(R"({"projection":"superseded"})") << false;
    QTest::newRow("applied and confirmed") << QByteArray(R"({"status":"confirmed","projection":"applied"})") << true;
    // "applied" is refused while the command is still executing. The reverse does not hold: a
    // confirmed command may be pending, applied or preserved.
    QTest::newRow("applied while executing") << QByteArray(R"({"status":"executing","projection":"applied"})") << false;
    QTest::newRow("preserved though confirmed")
        << QByteArray(R"({"status":"confirmed","projection":"preserved"})") << true;
    QTest::newRow("reason and times take no part")
        << QByteArray(R"({"reason":"","createdAt":-1,"updatedAt":0})") << true;
}

void TstMailDraftDeleteCommand::isValid()
{
    QFETCH(QByteArray, patch);
    QFETCH(bool, valid);
    QCOMPARE(command(patch).isValid(), valid);
}

void TstMailDraftDeleteCommand::responseIsValid_data()
{
    QTest::addColumn<QByteArray>("commandPatch");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("valid");

    const QByteArray applied = R"({"status":"confirmed","projection":"applied"})";
    // With an applied projection both flags must be true; the next two rows clear one each and
    // must fail.
    QTest::newRow("applied, deleted and ok") << applied << true << true << true;
    QTest::newRow("applied but not ok") << applied << true << false << false;
    QTest::newRow("applied but not deleted") << applied << false << true << false;
    const QByteArray failed = R"({"status":"failed"})";
    QTest::newRow("failed, neither") << failed << false << false << true;
    QTest::newRow("failed yet ok") << failed << false << true << false;
    QTest::newRow("failed yet deleted") << failed << true << false << false;
    // The status is confirmed here too, yet both flags are false. The projection, not the status,
    // decides what the flags must be.
    QTest::newRow("confirmed but preserved, neither")
        << QByteArray(R"({"status":"confirmed","projection":"preserved"})") << false << false << true;
    // Both flags are false, as in the valid failed reply, so the refusal comes from the command's
    // provider.
    QTest::newRow("invalid command") << QByteArray(R"({"provider":"imap"})") << false << false << false;
}

void TstMailDraftDeleteCommand::responseIsValid()
{
    QFETCH(QByteArray, commandPatch);
    QFETCH(bool, deleted);
    QFETCH(bool, ok);
    QFETCH(bool, valid);
    // The last value is the replayed flag. It is the same for each row, so the outcome depends on
    // the command and the other two flags.
    const MailDraftDeleteResponse response{command(commandPatch), deleted, ok, true};
    QCOMPARE(response.isValid(), valid);
}

void TstMailDraftDeleteCommand::decodes_data()
{
    QTest::addColumn<QByteArray>("json"); // a MailDraftDeleteResponse
    QTest::addColumn<QByteArray>("expected");

    // Words such as "p" and "s" are no known provider or status, and "x" is no digest. Decoding
    // still succeeds, since it looks at presence and type and leaves the words to isValid().
    const QByteArray full = R"({"command":{"schemaVersion":1,"id":"i","operationId":"o","discardOf":"x",
        "draftId":"d","accountId":"a","provider":"p","providerRevision":"r","status":"s","projection":"j",
        "reason":"why","revision":3,"createdAt":4,"updatedAt":5},"deleted":true,"ok":false,"replayed":true})";
    QTest::newRow("every field round-trips") << full << full;
    // A null flag is read as absent, and encoding then omits the key instead of writing null.
    QTest::newRow("no replayed flag stays absent")
        << QByteArray(R"({"command":)" + pendingCommand + R"(,"deleted":false,"ok":false,"replayed":null})")
        << QByteArray(R"({"command":)" + pendingCommand + R"(,"deleted":false,"ok":false})");
    QTest::newRow("no deleted flag") << QByteArray(R"({"command":)" + pendingCommand + R"(,"ok":false})")
                                     << QByteArray("error at deleted");
    QTest::newRow("no command") << QByteArray(R"({"deleted":false,"ok":false})") << QByteArray("error at command");
    QTest::newRow("command without provider revision")
        << QByteArray(R"({"deleted":false,"ok":false,"command":{"schemaVersion":1,"id":"i","operationId":"o",
            "draftId":"d","accountId":"a","provider":"gmail","status":"pending","projection":"pending",
            "revision":1,"createdAt":1,"updatedAt":2}})")
        << QByteArray("error at command.providerRevision");
    // discardOf may be absent, but when present it must be a string; the error path names the
    // field inside the command.
    QTest::newRow("discard digest as a number")
        << QByteArray(R"({"deleted":false,"ok":false,"command":{"schemaVersion":1,"id":"i","operationId":"o",
            "discardOf":7,"draftId":"d","accountId":"a","provider":"gmail","providerRevision":"r","status":"pending",
            "projection":"pending","revision":1,"createdAt":1,"updatedAt":2}})")
        << QByteArray("error at command.discardOf");
}

void TstMailDraftDeleteCommand::decodes()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, expected);
    QCOMPARE(decodeOutcome<MailDraftDeleteResponse>(json), expectedOutcome(expected));
    // An expected error leaves no record to compare. For the other rows, encoding and decoding
    // again must give an equal record.
    if (!expected.startsWith("error")) {
        const MailDraftDeleteResponse response = MailDraftDeleteResponse::fromJson(jsonValue(json));
        QCOMPARE(MailDraftDeleteResponse::fromJson(response.toJson()), response);
    }
}

// Runs the tests with a core application and no GUI. The .moc include below is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstMailDraftDeleteCommand)
#include "tst_MailDraftDeleteCommand.moc"
