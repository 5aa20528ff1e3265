// Batch receipts of archive, trash and junk: whether a receipt answers its request, and what
// the user is told about the messages it did not reach.
#include "CloudRecordTesting.h"
#include "cloud/mail-records/MailBatchActionReceipt.h"

#include <QtCore/QSet>
#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::test;
using namespace Qt::StringLiterals;

namespace {

// A valid command for operation op1 over e1 (applied) and e2 (failed); `action` fills in.
QByteArray command(const QByteArray &action, const QByteArray &operationId = "op1", qint64 revision = 1)
{
    // The arguments are pasted in unescaped, so they must not contain quotes or backslashes. The
    // defaults keep the command valid for op1; rows that need a bad one pass revision 0 or the id
    // op2.
    return R"({"schemaVersion":1,"id":"cmd1","operationId":")" + operationId + R"(","action":")" + action
        + R"(","revision":)" + QByteArray::number(revision) + R"(,"status":"partial","createdAt":1,"updatedAt":2,
        "sources":[{"emailId":"e1","accountId":"a1","providerMessageId":"p1","status":"confirmed","projection":"applied"},
                   {"emailId":"e2","status":"failed","reason":"provider_error","projection":"pending"}]})";
}

MailBatchActionReceipt receipt(const QByteArray &json)
{
    return MailBatchActionReceipt::fromJson(jsonValue(json));
}

// Flattens issues to status:emailId:reason, joined by "; ", as in "failed:e1:quota". Order shows
// in the text, so comparing it also tests the order, and no issues give an empty string.
QString describe(const QList<MailBatchActionIssue> &issues)
{
    QStringList parts;
    for (const MailBatchActionIssue &issue : issues)
        parts.append(toRaw(issue.status) + u':' + issue.emailId() + u':' + issue.reason());
    return parts.join(u"; "_s);
}

} // namespace

class TstMailBatchActionReceipt : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void matches_data();
    void matches();
    void issues_data();
    void issues();
    void issuesWithoutCommandKeepTheDetails();
    void confirmedEmailIds_data();
    void confirmedEmailIds();
    void unresolvedListsFailedThenSkipped();
    void statusRawValues();
    void decodes_data();
    void decodes();
};

// Without a command, the done, failed and skipped lists together must name each requested message
// exactly once, and the done list must be the one that belongs to the action. The rows further
// down add a command, which takes over the counting.
void TstMailBatchActionReceipt::matches_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("requested");
    // Chooses the done list that the reply must carry: archived when true, deleted when false.
    QTest::addColumn<bool>("isArchive");
    QTest::addColumn<bool>("matches");

    const QStringList both{u"e1"_s, u"e2"_s};
    // The reply names e2 before e1 while the request has them the other way round; order does not
    // matter.
    QTest::newRow("archive in another order")
        << QByteArray(R"({"operationId":"op1","details":{"archived":["e2","e1"],"failed":[],"skipped":[]}})") << both
        << true << true;
    // A skipped message counts as answered: e1 archived plus e2 skipped covers both requested ids.
    QTest::newRow("archive split over archived, failed and skipped")
        << QByteArray(R"({"operationId":"op1","details":{"archived":["e1"],"failed":[],
                          "skipped":[{"emailId":"e2","reason":"already"}]}})")
        << both << true << true;
    QTest::newRow("other operation id") << QByteArray(
        R"({"operationId":"op2","details":{"archived":["e1","e2"],"failed":[],"skipped":[]}})")
                                        << both << true << false;
    // The mere presence of a deleted list spoils an archive reply, even when that list is empty.
    QTest::newRow("archive reply that also lists deleted") << QByteArray(
        R"({"operationId":"op1","details":{"archived":["e1","e2"],"deleted":[],"failed":[],"skipped":[]}})")
                                                           << both << true << false;
    // Both ids are accounted for under failed, so only the absent archived list causes the
    // refusal. An empty list would do, as the trash row with every message failed shows.
    QTest::newRow("archive reply without an archived list")
        << QByteArray(R"({"operationId":"op1","details":{"failed":[{"emailId":"e1","reason":"x"},
                          {"emailId":"e2","reason":"x"}],"skipped":[]}})")
        << both << true << false;
    QTest::newRow("trash reply with archived instead of deleted")
        << QByteArray(R"({"operationId":"op1","details":{"archived":["e1","e2"],"failed":[],"skipped":[]}})") << both
        << false << false;
    QTest::newRow("trash reply with every message failed")
        << QByteArray(R"({"operationId":"op1","details":{"deleted":[],"failed":[{"emailId":"e1","reason":"x"},
                          {"emailId":"e2","reason":"y"}],"skipped":[]}})")
        << both << false << true;
    // Three entries stand for two messages, since e1 is in two lists. As a set the ids would still
    // equal the request, so repeats have to be noticed as well.
    QTest::newRow("one message reported done and failed") << QByteArray(
        R"({"operationId":"op1","details":{"archived":["e1","e2"],"failed":[{"emailId":"e1","reason":"x"}],
                          "skipped":[]}})") << both << true
                                                          << false;
    // The same rule within a single list: the distinct ids are right, but e1 appears twice.
    QTest::newRow("one message listed twice")
        << QByteArray(R"({"operationId":"op1","details":{"deleted":["e1","e1","e2"],"failed":[],"skipped":[]}})")
        << both << false << false;
    QTest::newRow("fewer messages than requested")
        << QByteArray(R"({"operationId":"op1","details":{"archived":["e1"],"failed":[],"skipped":[]}})") << both << true
        << false;
    QTest::newRow("more messages than requested")
        << QByteArray(R"({"operationId":"op1","details":{"archived":["e1","e2","e3"],"failed":[],"skipped":[]}})")
        << both << true << false;

    // With a command, its sources are the account; the lists must still have the right shape.
    QTest::newRow("archive command") << (R"({"operationId":"op1","command":)" + command("archive")
                                         + R"(,"details":{"archived":["e1"],"failed":[],"skipped":[]}})")
                                     << both << true << true;
    // Without a command these lists would fail, because e9 was never requested and e1 appears
    // twice. The sources e1 and e2 fit the request, and that decides.
    QTest::newRow("command ignores the lists for the account")
        << (R"({"operationId":"op1","command":)" + command("archive")
            + R"(,"details":{"archived":["e1","e2","e9"],"failed":[{"emailId":"e1","reason":"x"}],"skipped":[]}})")
        << both << true << true;
    // The sources cover the request here too, but the archived list is absent, and a command does
    // not make up for that.
    QTest::newRow("command still needs the list shape")
        << (R"({"operationId":"op1","command":)" + command("archive") + R"(,"details":{"failed":[],"skipped":[]}})")
        << both << true << false;
    // Junk and trash share the request form with isArchive false, and both report their messages
    // under deleted.
    QTest::newRow("junk command answers a trash request")
        << (R"({"operationId":"op1","command":)" + command("junk")
            + R"(,"details":{"deleted":["e1"],"failed":[],"skipped":[]}})")
        << both << false << true;
    // All lists are empty and name none of the requested messages; the match rests on the
    // command's sources.
    QTest::newRow("trash command answers a trash request")
        << (R"({"operationId":"op1","command":)" + command("trash")
            + R"(,"details":{"deleted":[],"failed":[],"skipped":[]}})")
        << both << false << true;
    // The lists have the shape of a trash reply, so the command's action is what fails the match.
    // The next row is the reverse case.
    QTest::newRow("archive command does not answer a trash request")
        << (R"({"operationId":"op1","command":)" + command("archive")
            + R"(,"details":{"deleted":["e1"],"failed":[],"skipped":[]}})")
        << both << false << false;
    QTest::newRow("trash command does not answer an archive request")
        << (R"({"operationId":"op1","command":)" + command("trash")
            + R"(,"details":{"archived":["e1"],"failed":[],"skipped":[]}})")
        << both << true << false;
    // Revision 0 still decodes but makes the command invalid, and an invalid command fails the
    // match instead of being passed over in favour of the lists.
    QTest::newRow("invalid command") << (R"({"operationId":"op1","command":)" + command("archive", "op1", 0)
                                         + R"(,"details":{"archived":["e1"],"failed":[],"skipped":[]}})")
                                     << both << true << false;
    // The outer operation id is the expected op1. The id inside the command is checked separately,
    // and op2 there is enough to refuse.
    QTest::newRow("command of another operation") << (R"({"operationId":"op1","command":)" + command("archive", "op2")
                                                      + R"(,"details":{"archived":["e1"],"failed":[],"skipped":[]}})")
                                                  << both << true << false;
    // The archived list covers all three requested ids, but the command has sources for e1 and e2
    // only, so e3 remains unanswered.
    QTest::newRow("command over fewer messages")
        << (R"({"operationId":"op1","command":)" + command("archive")
            + R"(,"details":{"archived":["e1","e2","e3"],"failed":[],"skipped":[]}})")
        << QStringList{u"e1"_s, u"e2"_s, u"e3"_s} << true << false;
}

// The expected operation is always op1, so a row tests a foreign operation by changing the id in
// its JSON.
void TstMailBatchActionReceipt::matches()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, requested);
    QFETCH(bool, isArchive);
    QFETCH(bool, matches);
    QCOMPARE(receipt(json).matches(requested, u"op1"_s, isArchive), matches);
}

// Each source that is not applied becomes one issue. A skipped source stays skipped and the other
// statuses here become failed; the source's reason is used if there is one, otherwise a
// substitute.
void TstMailBatchActionReceipt::issues_data()
{
    QTest::addColumn<QByteArray>("sources"); // of the receipt's command
    QTest::addColumn<QString>("issues");

    // Applied means nothing is left to tell the user, so describe() yields an empty string.
    QTest::newRow("applied source gives none") << QByteArray(
        R"([{"emailId":"e1","accountId":"a","providerMessageId":"p","status":"confirmed","projection":"applied"}])")
                                               << QString();
    // Confirmed alone does not count as done: while the projection is pending the message is
    // listed as failed, with a substitute reason of its own instead of the status name.
    QTest::newRow("confirmed, not applied, no reason")
        << QByteArray(R"([{"emailId":"e1","status":"confirmed","projection":"pending"}])")
        << u"failed:e1:local_projection_pending"_s;
    // Unlike the command's own issues, the receipt puts the server's reason first.
    QTest::newRow("confirmed, not applied, with a reason")
        << QByteArray(R"([{"emailId":"e1","status":"confirmed","reason":"r","projection":"pending"}])")
        << u"failed:e1:r"_s;
    // With no reason given, the status name stands in for it, which is why "skipped" appears
    // twice.
    QTest::newRow("superseded and skipped")
        << QByteArray(R"([{"emailId":"e1","status":"skipped","projection":"superseded"}])") << u"skipped:e1:skipped"_s;
    QTest::newRow("failed with a reason")
        << QByteArray(R"([{"emailId":"e1","status":"failed","reason":"quota","projection":"pending"}])")
        << u"failed:e1:quota"_s;
    // The user sees only failed or skipped, so a pending source is reported as failed and keeps
    // "pending" as its reason.
    QTest::newRow("pending without reason")
        << QByteArray(R"([{"emailId":"e1","status":"pending","projection":"pending"}])") << u"failed:e1:pending"_s;
    // The skipped issue comes first because its source does. With a command, issues are not
    // grouped by status, unlike those built from the details.
    QTest::newRow("order of sources kept") << QByteArray(R"([{"emailId":"e2","status":"skipped","projection":"pending"},
                          {"emailId":"e1","status":"uncertain","projection":"pending"}])")
                                           << u"skipped:e2:skipped; failed:e1:uncertain"_s;
}

// Puts the row's sources into an otherwise fixed command. If the details were used by mistake, the
// text would be "failed:x:y", which no row expects.
void TstMailBatchActionReceipt::issues()
{
    QFETCH(QByteArray, sources);
    QFETCH(QString, issues);
    // The details would give other issues: they are not consulted when a command came.
    const MailBatchActionReceipt withCommand =
        receipt(R"({"operationId":"op1","command":{"schemaVersion":1,
        "id":"c","operationId":"op1","action":"archive","revision":1,"status":"partial","createdAt":1,"updatedAt":2,
        "sources":)"
                + sources + R"(},"details":{"archived":[],"failed":[{"emailId":"x","reason":"y"}],"skipped":[]}})");
    QCOMPARE(describe(withCommand.issues()), issues);
}

// With no command, issues come from the details, failed before skipped, even though the JSON lists
// skipped first. The deleted e0 gives no issue.
void TstMailBatchActionReceipt::issuesWithoutCommandKeepTheDetails()
{
    const MailBatchActionReceipt r = receipt(R"({"operationId":"op1","details":{"deleted":["e0"],
        "skipped":[{"emailId":"e3","reason":"already_trashed"}],
        "failed":[{"emailId":"e1","reason":"provider_error","provider":"gmail","statusCode":503},
                  {"emailId":"e2","reason":"not_found"}]}})");
    QCOMPARE(describe(r.issues()), u"failed:e1:provider_error; failed:e2:not_found; skipped:e3:already_trashed"_s);
    // The whole detail is carried along, not just id and reason, so provider and status code stay
    // available to the caller.
    QCOMPARE(r.issues().first().detail, r.details.failed.first());
    QCOMPARE(r.issues().first().detail.statusCode, std::optional<qint64>(503));
}

void TstMailBatchActionReceipt::confirmedEmailIds_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("confirmed");

    // The archived list also claims e2, but the command has e2 as failed. The command wins, and
    // only the applied e1 is confirmed.
    QTest::newRow("command's applied messages")
        << (R"({"operationId":"op1","command":)" + command("archive")
            + R"(,"details":{"archived":["e1","e2"],"failed":[],"skipped":[]}})")
        << QStringList{u"e1"_s};
    // Order and repeats are kept as sent, and the deleted list is left out once there is an
    // archived one. This method does not apply the checks of matches(), which refuses an archive
    // reply that carries both lists.
    QTest::newRow("archived list as sent") << QByteArray(
        R"({"operationId":"op1","details":{"archived":["e2","e1","e2"],"deleted":["e9"],"failed":[],"skipped":[]}})")
                                           << QStringList{u"e2"_s, u"e1"_s, u"e2"_s};
    // The deleted list is used only when the reply has no archived list.
    QTest::newRow("deleted list when nothing archived")
        << QByteArray(R"({"operationId":"op1","details":{"deleted":["e3"],"failed":[],"skipped":[]}})")
        << QStringList{u"e3"_s};
    QTest::newRow("neither list") << QByteArray(R"({"operationId":"op1","details":{"failed":[],"skipped":[]}})")
                                  << QStringList();
}

void TstMailBatchActionReceipt::confirmedEmailIds()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, confirmed);
    QCOMPARE(receipt(json).confirmedEmailIds(), confirmed);
}

// Reads the details even though a command is present: the command's failed e2 does not appear in
// the result. Failed entries come first, in their own order, whatever the order of the keys in the
// JSON.
void TstMailBatchActionReceipt::unresolvedListsFailedThenSkipped()
{
    const MailBatchActionReceipt r = receipt(R"({"operationId":"op1","command":)" + command("archive")
                                             + R"(,"details":{"archived":[],"skipped":[{"emailId":"s1","reason":"a"}],
                                                  "failed":[{"emailId":"f1","reason":"b"},{"emailId":"f2","reason":"c"}]}})");
    QStringList ids;
    for (const MailBatchActionDetail &detail : r.unresolved())
        ids.append(detail.emailId);
    // The extra parentheses keep the commas of the braced list from being read as further
    // arguments of the macro.
    QCOMPARE(ids, (QStringList{u"f1"_s, u"f2"_s, u"s1"_s}));
}

void TstMailBatchActionReceipt::statusRawValues()
{
    QCOMPARE(fromRaw<MailBatchActionIssue::Status>(u"failed"_s), MailBatchActionIssue::Status::failed);
    QCOMPARE(fromRaw<MailBatchActionIssue::Status>(u"skipped"_s), MailBatchActionIssue::Status::skipped);
    // Raw values are case-sensitive, and an unknown one gives an empty result rather than a
    // default status.
    QVERIFY(!fromRaw<MailBatchActionIssue::Status>(u"Failed"_s));
    QCOMPARE(toRaw(MailBatchActionIssue::Status::skipped), u"skipped"_s);
    using Status = MailBatchActionIssue::Status;
    // Storing the status in a QSet needs a hash that fits its equality; the repeated failed
    // collapses, leaving two of three entries.
    QCOMPARE(QSet<Status>({Status::failed, Status::skipped, Status::failed}).size(), 2);
}

// The expected column holds either the JSON of the resulting receipt or "error at" with the path
// of the field that failed.
void TstMailBatchActionReceipt::decodes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("expected");

    // Sets the optional provider and statusCode as well, so that losing either one in decoding or
    // encoding breaks the round trip.
    const QByteArray full = R"({"operationId":"op1","command":)" + command("trash")
        + R"(,"details":{"deleted":["e1"],"failed":[{"emailId":"e2","reason":"r","provider":"gmail","statusCode":429}],
             "skipped":[]}})";
    QTest::newRow("every field round-trips") << full << full;
    // A null command reads like a missing key, and the expected JSON leaves the key out instead of
    // writing null.
    QTest::newRow("null command is absent")
        << QByteArray(R"({"operationId":"op1","command":null,"details":{"archived":[],"failed":[],"skipped":[]}})")
        << QByteArray(R"({"operationId":"op1","details":{"archived":[],"failed":[],"skipped":[]}})");
    QTest::newRow("no details") << QByteArray(R"({"operationId":"op1"})") << QByteArray("error at details");
    // The failed list is required even when there is nothing to report; an empty list has to be
    // sent.
    QTest::newRow("details without failed")
        << QByteArray(R"({"operationId":"op1","details":{"archived":[],"skipped":[]}})")
        << QByteArray("error at details.failed");
    // The path includes the index within the list, so the faulty entry can be found among several.
    QTest::newRow("detail without reason")
        << QByteArray(R"({"operationId":"op1","details":{"failed":[],"skipped":[{"emailId":"e1"}]}})")
        << QByteArray("error at details.skipped[0].reason");
    // An optional field with a bad value is an error; 4.5 is neither rounded nor treated as
    // absent.
    QTest::newRow("status code with a fraction") << QByteArray(
        R"({"operationId":"op1","details":{"failed":[{"emailId":"e1","reason":"r","statusCode":4.5}],"skipped":[]}})")
                                                 << QByteArray("error at details.failed[0].statusCode");
    // Only null or a missing key means no command. A broken one fails the whole receipt, so
    // matches() and issues() never fall back to the details because of it.
    QTest::newRow("malformed command fails the receipt")
        << QByteArray(R"({"operationId":"op1","command":{"id":"c"},"details":{"failed":[],"skipped":[]}})")
        << QByteArray("error at command.schemaVersion");
}

// Both sides pass through a helper that gives them a comparable form, so one comparison serves for
// successes and errors alike.
void TstMailBatchActionReceipt::decodes()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, expected);
    QCOMPARE(decodeOutcome<MailBatchActionReceipt>(json), expectedOutcome(expected));
}

// No GUI is needed, only a QCoreApplication. The moc file must be included below the class,
// because its generated code needs the full definition.
QTEST_GUILESS_MAIN(TstMailBatchActionReceipt)
#include "tst_MailBatchActionReceipt.moc"
