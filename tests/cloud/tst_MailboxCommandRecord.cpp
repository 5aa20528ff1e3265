// The cloud's mailbox command records: validity, issues, applied messages and undo windows.
#include "CloudRecordTesting.h"
#include "cloud/mail-records/MailboxCommandRecord.h"

#include <QtTest/QTest>

#include <cmath>
#include <limits>

using namespace halvic;
using namespace halvic::test;
using namespace Qt::StringLiterals;

namespace {

// A valid archive command: one message applied, one still pending.
const QByteArray validArchive = R"({"schemaVersion":1,"id":"cmd1","operationId":"op1","action":"archive",
    "revision":1,"status":"partial","createdAt":1700000000000,"updatedAt":1700000000100,
    "sources":[{"emailId":"e1","accountId":"a1","providerMessageId":"p1","status":"confirmed","projection":"applied"},
               {"emailId":"e2","status":"pending","projection":"pending"}]})";

// Builds a command from the valid archive with the patch's members put over it, so a row states
// only what it changes. A patched "sources" replaces the whole list; it is not merged with e1 and
// e2. The result is decoded from JSON, so a patch must still decode: words may be unknown, but
// required members can't be missing.
MailboxCommandRecord record(const QByteArray &patch)
{
    return MailboxCommandRecord::fromJson(patched(jsonValue(validArchive).toObject(), patch));
}

// "status:emailId:reason" per issue, joined with "; ".
QString describe(const QList<MailBatchActionIssue> &issues)
{
    // The text form lets a whole list of issues be compared in one step, with its order, and makes
    // a failed row readable.
    QStringList parts;
    for (const MailBatchActionIssue &issue : issues)
        parts.append(toRaw(issue.status) + u':' + issue.emailId() + u':' + issue.reason());
    // No issues gives an empty string, which is what the row for an applied source expects.
    return parts.join(u"; "_s);
}

} // namespace

// Decoding and judging are tested apart, because they are apart in the record: fromJson() keeps
// words it doesn't know, and isValid() refuses them later. Most of the judging tests start from
// the valid archive command and change a few members through record(). The decoding tests use
// complete JSON of their own, most of it a whole response with its undo availability.
class TstMailboxCommandRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void isValid_data();
    void isValid();
    void issues_data();
    void issues();
    void appliedEmailIdsKeepTheOrderOfSources();
    void isPending_data();
    void isPending();
    void undoWindow_data();
    void undoWindow();
    void decodes_data();
    void decodes();
    void decodedFieldsLandInTheirMembers();
};

// Rows change the valid archive where they need to. The rules cover the pairing of action and
// version, the ids, the revision, the known status words and each source.
void TstMailboxCommandRecord::isValid_data()
{
    QTest::addColumn<QByteArray>("patch"); // changes to the valid archive command
    QTest::addColumn<bool>("valid");

    // The unchanged command must pass first; otherwise the rows that expect false would prove
    // nothing about their own change.
    QTest::newRow("valid archive") << QByteArray("{}") << true;
    QTest::newRow("trash") << QByteArray(R"({"action":"trash"})") << true;
    QTest::newRow("junk") << QByteArray(R"({"action":"junk"})") << true;
    QTest::newRow("unarchive") << QByteArray(R"({"action":"unarchive"})") << true;
    // Version 2 belongs to the read-state action, and each of its sources must say which state was
    // requested. A requested false counts as given: what matters is that the member is there, not
    // that it is true.
    QTest::newRow("read state at version 2") << QByteArray(R"({"action":"set_read_state","schemaVersion":2,
                          "sources":[{"emailId":"e1","requestedIsRead":false,"status":"pending","projection":"pending"}]})")
                                             << true;
    QTest::newRow("read state at version 1") << QByteArray(R"({"action":"set_read_state"})") << false;
    // The pairing holds both ways: an archive command is refused at version 2, just as a
    // read-state command is at version 1.
    QTest::newRow("archive at version 2") << QByteArray(R"({"schemaVersion":2})") << false;
    QTest::newRow("unknown action at version 1") << QByteArray(R"({"action":"snooze"})") << false;
    QTest::newRow("unknown action at version 2") << QByteArray(R"({"action":"snooze","schemaVersion":2})") << false;
    // Action words are matched with their case, so "Archive" is as unknown as "snooze".
    QTest::newRow("action in another case") << QByteArray(R"({"action":"Archive"})") << false;
    QTest::newRow("empty id") << QByteArray(R"({"id":""})") << false;
    QTest::newRow("empty operation id") << QByteArray(R"({"operationId":""})") << false;
    // Revisions count from 1, so 0 is already too low.
    QTest::newRow("revision 0") << QByteArray(R"({"revision":0})") << false;
    QTest::newRow("negative revision") << QByteArray(R"({"revision":-3})") << false;
    // These five and "partial", which the unchanged command carries, are the accepted command
    // states.
    for (const char *status : {"pending", "executing", "confirmed", "failed", "uncertain"})
        QTest::addRow("status %s", status) << (R"({"status":")" + QByteArray(status) + R"("})") << true;
    QTest::newRow("unknown status") << QByteArray(R"({"status":"done"})") << false;
    QTest::newRow("no sources") << QByteArray(R"({"sources":[]})") << false;
    // Sources are told apart by their message id alone. The two differ in status and still count
    // as duplicates.
    QTest::newRow("two sources for one message")
        << QByteArray(R"({"sources":[{"emailId":"e1","status":"pending","projection":"pending"},
                                     {"emailId":"e1","status":"failed","projection":"pending"}]})")
        << false;
    QTest::newRow("source with an empty message id")
        << QByteArray(R"({"sources":[{"emailId":"","status":"pending","projection":"pending"}]})") << false;
    // "partial" is a state of a whole command only. The same word that is valid one level up is
    // refused for a single source.
    QTest::newRow("source with an unknown status")
        << QByteArray(R"({"sources":[{"emailId":"e1","status":"partial","projection":"pending"}]})") << false;
    QTest::newRow("source with an unknown projection")
        << QByteArray(R"({"sources":[{"emailId":"e1","status":"pending","projection":"Applied"}]})") << false;
    // The first source is fine, so this fails only if the check goes on through the whole list.
    QTest::newRow("later source invalid")
        << QByteArray(R"({"sources":[{"emailId":"e1","status":"pending","projection":"pending"},
                                     {"emailId":"e2","status":"pending","projection":"gone"}]})")
        << false;
    // The first source has its requested state and the second doesn't; one gap is enough to refuse
    // the command.
    QTest::newRow("read-state source without the requested state")
        << QByteArray(R"({"action":"set_read_state","schemaVersion":2,
                          "sources":[{"emailId":"e1","requestedIsRead":true,"status":"pending","projection":"pending"},
                                     {"emailId":"e2","status":"pending","projection":"pending"}]})")
        << false;
    // A source that was applied must name both the account and the provider's message id. Here the
    // account is given and the message id is missing.
    QTest::newRow("applied source without provider message id")
        << QByteArray(R"({"sources":[{"emailId":"e1","accountId":"a1","status":"confirmed","projection":"applied"}]})")
        << false;
    // An empty id is treated like a missing one.
    QTest::newRow("applied source with an empty account")
        << QByteArray(R"({"sources":[{"emailId":"e1","accountId":"","providerMessageId":"p1",
                                      "status":"confirmed","projection":"applied"}]})")
        << false;
    // The ids are asked for because of the "applied" projection, not because of the confirmed
    // status: with "pending" the same source passes without them.
    QTest::newRow("confirmed source still pending locally needs no ids")
        << QByteArray(R"({"sources":[{"emailId":"e1","status":"confirmed","projection":"pending"}]})") << true;
    QTest::newRow("superseded source needs no ids")
        << QByteArray(R"({"sources":[{"emailId":"e1","status":"confirmed","projection":"superseded"}]})") << true;
    // A negative time, an empty reason and an empty new message id leave the command valid, so
    // isValid() can't be relied on to vouch for them.
    QTest::newRow("times and reasons take no part") << QByteArray(R"({"createdAt":-5,"updatedAt":0,
                          "sources":[{"emailId":"e1","status":"failed","reason":"","confirmedAt":-1,
                                      "newProviderMessageId":"","projection":"pending"}]})")
                                                    << true;
}

void TstMailboxCommandRecord::isValid()
{
    QFETCH(QByteArray, patch);
    QFETCH(bool, valid);
    QCOMPARE(record(patch).isValid(), valid);
}

// Each row gives the whole source list and the issues expected from it, in the form made by
// describe(). A source gives at most one issue, and its projection is looked at before its own
// reason.
void TstMailboxCommandRecord::issues_data()
{
    QTest::addColumn<QByteArray>("sources");
    QTest::addColumn<QString>("issues");

    QTest::newRow("applied source gives none") << QByteArray(
        R"([{"emailId":"e1","accountId":"a","providerMessageId":"p","status":"confirmed","projection":"applied"}])")
                                               << QString();
    // "superseded" has a fixed reason that replaces the source's own "gone", while the skipped
    // status is kept.
    QTest::newRow("superseded and skipped")
        << QByteArray(R"([{"emailId":"e1","status":"skipped","reason":"gone","projection":"superseded"}])")
        << u"skipped:e1:newer_provider_observation_preserved"_s;
    // The provider confirmed the change but it isn't applied locally, so it is reported as failed
    // with a fixed reason, and the source's own "r" is dropped.
    QTest::newRow("confirmed but not yet applied locally")
        << QByteArray(R"([{"emailId":"e1","status":"confirmed","reason":"r","projection":"pending"}])")
        << u"failed:e1:local_projection_pending"_s;
    // Without a reason, the source's status word takes its place, so the reason is not left empty.
    QTest::newRow("failed without reason")
        << QByteArray(R"([{"emailId":"e1","status":"failed","projection":"pending"}])") << u"failed:e1:failed"_s;
    // An issue is either skipped or failed in these rows; "uncertain" is reported as failed and
    // keeps its reason.
    QTest::newRow("uncertain with a reason")
        << QByteArray(R"([{"emailId":"e1","status":"uncertain","reason":"timeout","projection":"pending"}])")
        << u"failed:e1:timeout"_s;
    QTest::newRow("skipped with a reason")
        << QByteArray(R"([{"emailId":"e1","status":"skipped","reason":"already archived","projection":"pending"}])")
        << u"skipped:e1:already archived"_s;
    // The applied e1 drops out and the others keep their places, unsorted. The still pending e3 is
    // reported as failed, with "pending" as its reason.
    QTest::newRow("order of sources kept, applied left out")
        << QByteArray(R"([{"emailId":"e3","status":"pending","projection":"pending"},
                          {"emailId":"e1","accountId":"a","providerMessageId":"p","status":"confirmed","projection":"applied"},
                          {"emailId":"e2","status":"skipped","projection":"pending"}])")
        << u"failed:e3:pending; skipped:e2:skipped"_s;
}

void TstMailboxCommandRecord::issues()
{
    QFETCH(QByteArray, sources);
    QFETCH(QString, issues);
    // The row's list replaces the sources of the archive command, so the issues come from the row
    // alone.
    const MailboxCommandRecord command = record(R"({"sources":)" + sources + "}");
    QCOMPARE(describe(command.issues()), issues);
    // These issues come from a stored command and not from a provider's answer, so they carry no
    // provider and no status code.
    for (const MailBatchActionIssue &issue : command.issues()) {
        QVERIFY(!issue.detail.provider);
        QVERIFY(!issue.detail.statusCode);
    }
}

void TstMailboxCommandRecord::appliedEmailIdsKeepTheOrderOfSources()
{
    // Only e3 and e2 are both confirmed and applied. e1 is confirmed but still pending locally,
    // and e4 is marked applied although it failed, so neither condition is enough alone. The
    // result keeps e3 before e2, so it is not sorted.
    const MailboxCommandRecord command = record(R"({"sources":[
        {"emailId":"e3","accountId":"a","providerMessageId":"p3","status":"confirmed","projection":"applied"},
        {"emailId":"e1","status":"confirmed","projection":"pending"},
        {"emailId":"e4","status":"failed","projection":"applied"},
        {"emailId":"e2","accountId":"a","providerMessageId":"p2","status":"confirmed","projection":"applied"}]})");
    QCOMPARE(command.appliedEmailIds(), (QStringList{u"e3"_s, u"e2"_s}));
}

// A command is pending while it waits or runs. "uncertain" counts as over, although its outcome
// isn't known, and "Pending" with a capital is not recognised.
void TstMailboxCommandRecord::isPending_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("pending");
    QTest::newRow("pending") << u"pending"_s << true;
    QTest::newRow("executing") << u"executing"_s << true;
    QTest::newRow("confirmed") << u"confirmed"_s << false;
    QTest::newRow("uncertain") << u"uncertain"_s << false;
    QTest::newRow("Pending") << u"Pending"_s << false;
}

void TstMailboxCommandRecord::isPending()
{
    QFETCH(QString, status);
    QFETCH(bool, pending);
    // The status is set on the decoded record itself. Its second source stays pending in each row,
    // yet "confirmed" expects false, so the answer depends on the command's status and not on its
    // sources.
    MailboxCommandRecord command = record("{}");
    command.status = status;
    QCOMPARE(command.isPending(), pending);
}

// An undo is current while it is available and the time, cut to whole milliseconds, is strictly
// before its end. Without an end it isn't current.
void TstMailboxCommandRecord::undoWindow_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<qint64>("expiresAt"); // -1: absent
    QTest::addColumn<double>("atMilliseconds"); // since 1970
    QTest::addColumn<bool>("current");

    const qint64 expiry = Q_INT64_C(1700000000000);
    // A double holds this number exactly and still has room for half milliseconds, which the rows
    // below depend on.
    const double e = double(expiry);
    QTest::newRow("well before the end") << true << expiry << e - 60000 << true;
    QTest::newRow("one millisecond before") << true << expiry << e - 1 << true;
    // 1699999999999.5 is cut to 1699999999999, one less than the end, so the window is still open.
    // Rounding to the nearest would give the end itself and close it.
    QTest::newRow("half a millisecond before truncates to the last open one") << true << expiry << e - 0.5 << true;
    // The end is not part of the window.
    QTest::newRow("exactly at the end") << true << expiry << e << false;
    QTest::newRow("half a millisecond after") << true << expiry << e + 0.5 << false;
    QTest::newRow("no end given") << true << qint64(-1) << e - 60000 << false;
    QTest::newRow("not available") << false << expiry << e - 60000 << false;
    // Toward zero, not down: -0.5 ms counts as 0, which is not before an end at 0.
    QTest::newRow("before 1970 truncates toward zero") << true << qint64(0) << -0.5 << false;
    // 1e300 doesn't fit in 64 bits, and converting it unchecked would be undefined behaviour in
    // C++. Even the largest possible end must count as passed.
    QTest::newRow("far beyond the 64-bit range") << true << std::numeric_limits<qint64>::max() << 1e300 << false;
    // NaN can't be converted to an integer either, and the undo is then not current.
    QTest::newRow("not a number") << true << expiry << std::nan("") << false;
}

void TstMailboxCommandRecord::undoWindow()
{
    QFETCH(bool, available);
    QFETCH(qint64, expiresAt);
    QFETCH(double, atMilliseconds);
    QFETCH(bool, current);

    // Any negative value in the column means no end. Zero is a real end, which the row before 1970
    // needs.
    const MailboxUndoAvailability undo{available, expiresAt < 0 ? std::nullopt : std::optional<qint64>(expiresAt),
                                       std::nullopt};
    // Date takes seconds, so the column is divided by 1000. At this size a double of seconds still
    // tells half milliseconds apart, so the rows near the end keep their meaning.
    QCOMPARE(undo.isCurrent(Date::fromSecondsSince1970(atMilliseconds / 1000.0)), current);
}

// In the error rows the rest of the JSON is complete, so the expected path can only come from the
// one member that is missing or has the wrong type.
void TstMailboxCommandRecord::decodes_data()
{
    QTest::addColumn<QByteArray>("json"); // a MailboxCommandResponse
    QTest::addColumn<QByteArray>("expected");

    // The first source has every member and the second only the required ones, so one round trip
    // checks both that optional members are kept and that absent ones aren't invented.
    const QByteArray command = R"({"schemaVersion":2,"id":"c","operationId":"o","action":"set_read_state",
        "revision":4,"status":"confirmed","createdAt":1,"updatedAt":2,
        "sources":[{"emailId":"e1","accountId":"a1","providerMessageId":"p1","newProviderMessageId":"p1b",
                    "confirmedAt":3,"requestedIsRead":true,"status":"confirmed","reason":"ok","projection":"applied"},
                   {"emailId":"e2","status":"failed","projection":"pending"}]})";
    const QByteArray full =
        R"({"command":)" + command + R"(,"undoAvailability":{"available":true,"expiresAt":9,"reason":"window"}})";
    QTest::newRow("every field round-trips") << full << full;
    // Version 7 and the words "snooze", "later", "maybe" and "elsewhere" must come back unchanged.
    // Refusing them is left to isValid().
    const QByteArray unknownWords = R"({"command":{"schemaVersion":7,"id":"c","operationId":"o","action":"snooze",
        "revision":1,"status":"later","createdAt":1,"updatedAt":2,
        "sources":[{"emailId":"e1","status":"maybe","projection":"elsewhere"}]},
        "undoAvailability":{"available":false}})";
    QTest::newRow("unknown words decode and are kept") << unknownWords << unknownWords;
    // The undo availability is required next to the command, even when there is nothing to undo;
    // the rows below then send "available":false.
    QTest::newRow("no undo availability")
        << QByteArray(R"({"command":)" + command + "}") << QByteArray("error at undoAvailability");
    QTest::newRow("undo availability without available")
        << QByteArray(R"({"command":)" + command + R"(,"undoAvailability":{"expiresAt":9}})")
        << QByteArray("error at undoAvailability.available");
    QTest::newRow("source without projection")
        << QByteArray(R"({"undoAvailability":{"available":false},"command":{"schemaVersion":1,"id":"c",
            "operationId":"o","action":"archive","revision":1,"status":"pending","createdAt":1,"updatedAt":2,
            "sources":[{"emailId":"e1","status":"pending"}]}})")
        << QByteArray("error at command.sources[0].projection");
    // The string "1" is not read as a number.
    QTest::newRow("revision as a string")
        << QByteArray(R"({"undoAvailability":{"available":false},"command":{"schemaVersion":1,"id":"c",
            "operationId":"o","action":"archive","revision":"1","status":"pending","createdAt":1,"updatedAt":2,
            "sources":[]}})")
        << QByteArray("error at command.revision");
    // Optional means the member may be absent, not that it may have any type: a string here is an
    // error and is not skipped as if it were missing.
    QTest::newRow("requested read state as a string")
        << QByteArray(R"({"undoAvailability":{"available":false},"command":{"schemaVersion":1,"id":"c",
            "operationId":"o","action":"archive","revision":1,"status":"pending","createdAt":1,"updatedAt":2,
            "sources":[{"emailId":"e1","requestedIsRead":"true","status":"pending","projection":"pending"}]}})")
        << QByteArray("error at command.sources[0].requestedIsRead");
    // The update time must be present to decode, although isValid() doesn't look at its value.
    QTest::newRow("command without update time")
        << QByteArray(R"({"undoAvailability":{"available":false},"command":{"schemaVersion":1,"id":"c",
            "operationId":"o","action":"archive","revision":1,"status":"pending","createdAt":1,"sources":[]}})")
        << QByteArray("error at command.updatedAt");
}

void TstMailboxCommandRecord::decodes()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, expected);
    QCOMPARE(decodeOutcome<MailboxCommandResponse>(json), expectedOutcome(expected));
    // Rows that expect an error have no record to go on with. For the others, the record is
    // written and read once more and compared as a record, which also covers the equality operator
    // and not just the text.
    if (!expected.startsWith("error")) {
        const MailboxCommandResponse response = MailboxCommandResponse::fromJson(jsonValue(json));
        QCOMPARE(MailboxCommandResponse::fromJson(response.toJson()), response);
    }
}

void TstMailboxCommandRecord::decodedFieldsLandInTheirMembers()
{
    const MailboxCommandRecord command = MailboxCommandRecord::fromJson(jsonValue(R"({"schemaVersion":2,"id":"i",
        "operationId":"o","action":"a","revision":3,"status":"s","createdAt":4,"updatedAt":5,
        "sources":[{"emailId":"e","accountId":"ac","providerMessageId":"p","newProviderMessageId":"n",
                    "confirmedAt":6,"requestedIsRead":false,"status":"st","reason":"r","projection":"pr"}]})"));
    // Built by position, with numbers and strings that all differ, so two swapped members can't go
    // unnoticed. The false near the end is a requested state that was given, which is not the same
    // as an absent one.
    const MailboxCommandRecord expected{
        2,
        u"i"_s,
        u"o"_s,
        u"a"_s,
        3,
        u"s"_s,
        4,
        5,
        {MailboxCommandRecord::Source{u"e"_s, u"ac"_s, u"p"_s, u"n"_s, 6, false, u"st"_s, u"r"_s, u"pr"_s}}};
    QVERIFY(command == expected);

    const MailboxUndoAvailability undo =
        MailboxUndoAvailability::fromJson(jsonValue(R"({"available":true,"expiresAt":7,"reason":"r"})"));
    // expiresAt and reason are optionals here, so the comparison also checks that both are set.
    QVERIFY(undo == (MailboxUndoAvailability{true, 7, u"r"_s}));
}

// Creates a main() with a QCoreApplication only, so the test runs without a display. The include
// after it brings in the code moc generates for the class above, which is needed because the class
// is declared in a source file.
QTEST_GUILESS_MAIN(TstMailboxCommandRecord)
#include "tst_MailboxCommandRecord.moc"
