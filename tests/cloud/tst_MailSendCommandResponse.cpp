// Send commands: the validity rule that ties status, receipt, evidence and links together,
// and the rule for explicit retries.
#include "CloudRecordTesting.h"
#include "cloud/mail-records/MailSendCommandResponse.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::test;
using namespace Qt::StringLiterals;

namespace {

// Six hexadecimal characters filled up with 58 zeros give the 64 that a command id needs to pass
// as a link.
const QByteArray ownId = QByteArray("c0ffee").leftJustified(64, '0');
const QByteArray otherDigest = QByteArray("ab").repeated(32);
// A prefix of 13 characters and 4 × 16 = 64 hexadecimal ones, 77 in all. The discard rows below
// cut at 13 and 76 and depend on these lengths.
const QByteArray discardId = "draft_delete_" + QByteArray("0123456789abcdef").repeated(4);
// Agrees with failedCommand in account and, once expanded, in operation id, because a valid
// accepted command needs both to match.
const QByteArray acceptedReceipt = R"({"ok":true,"sent":true,"accountId":"a1","provider":"gmail",
    "acceptance":"accepted","operationId":"$ID","providerMessageId":"pm1"})";
// The smallest valid command. The tables patch it, so a row states only what it changes.
const QByteArray failedCommand = R"({"schemaVersion":1,"id":"$ID","accountId":"a1","createdAt":1,"updatedAt":2,
    "status":"failed"})";

// Fills the placeholders $ID, $OTHER, $DISCARD and $RECEIPT of a test text.
QByteArray expand(QByteArray text)
{
    // Has to come first: the receipt contains $ID itself, which the next replacement then fills.
    text.replace("$RECEIPT", acceptedReceipt);
    text.replace("$ID", ownId);
    text.replace("$OTHER", otherDigest);
    text.replace("$DISCARD", discardId);
    return text;
}

// Patches the JSON and then decodes it, so the rules are tested on commands that came through
// fromJson(), not on hand-built ones.
MailSendCommandResponse::Command command(const QByteArray &patch)
{
    return MailSendCommandResponse::Command::fromJson(
        patched(jsonValue(expand(failedCommand)).toObject(), expand(patch)));
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once for each
// row. The last slot has no table and runs once.
class TstMailSendCommandResponse : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void isValid_data();
    void isValid();
    void permitsExplicitRetry_data();
    void permitsExplicitRetry();
    void decodes_data();
    void decodes();
    void decodedFieldsLandInTheirMembers();
};

// An invalid row is meant to break a single rule and keep all else in order, so that it cannot
// pass because of some other fault. That is why rows about accepted commands bring a matching
// receipt along.
void TstMailSendCommandResponse::isValid_data()
{
    QTest::addColumn<QByteArray>("patch"); // changes to a valid failed command
    QTest::addColumn<bool>("valid");

    QTest::newRow("failed") << QByteArray("{}") << true;
    // These statuses stand without a receipt. "accepted" is left out because it needs one and has
    // its own rows below.
    for (const char *status : {"prepared", "dispatching", "rejected", "uncertain"})
        QTest::addRow("%s", status) << (R"({"status":")" + QByteArray(status) + R"("})") << true;
    QTest::newRow("schema version 2") << QByteArray(R"({"schemaVersion":2})") << false;
    QTest::newRow("empty id") << QByteArray(R"({"id":""})") << false;
    QTest::newRow("empty account") << QByteArray(R"({"accountId":""})") << false;
    // Decoding keeps an unknown status, as decodes_data() shows; it is isValid() that turns it
    // down.
    QTest::newRow("unknown status") << QByteArray(R"({"status":"sent"})") << false;

    QTest::newRow("retry link") << QByteArray(R"({"retryOf":"$OTHER"})") << true;
    QTest::newRow("retry of itself") << QByteArray(R"({"retryOf":"$ID"})") << false;
    // Replaces the first of 64 characters, so the length is right and only the upper case is
    // wrong.
    QTest::newRow("retry link with an upper-case A") << ("{\"retryOf\":\"A" + otherDigest.mid(1) + "\"}") << false;
    // Dropping the first character leaves 63; the next row puts one in front of all 64 and gets
    // 65.
    QTest::newRow("retry link of 63 characters") << ("{\"retryOf\":\"" + otherDigest.mid(1) + "\"}") << false;
    QTest::newRow("retry link of 65 characters") << ("{\"retryOf\":\"a" + otherDigest + "\"}") << false;
    // The digit takes three bytes in UTF-8 but is one character, so the link has 64 characters and
    // passes a length check. A test for any Unicode digit would let it through; only the plain
    // ASCII digits may count.
    QTest::newRow("retry link with a full-width digit")
        << ("{\"retryOf\":\"" + otherDigest.mid(1) + "\xef\xbc\x91\"}") << false; // U+FF11
    QTest::newRow("retried by another") << QByteArray(R"({"retriedBy":"$OTHER"})") << true;
    QTest::newRow("retried by itself") << QByteArray(R"({"retriedBy":"$ID"})") << false;
    // 63 good characters and a g, the first letter past the hexadecimal range.
    QTest::newRow("retried by something not hexadecimal")
        << ("{\"retriedBy\":\"" + otherDigest.mid(1) + "g\"}") << false;

    // The flag may be true only on a failed or rejected command that has been neither retried nor
    // discarded. The rows up to the discard group take these conditions one at a time.
    QTest::newRow("retry allowed after failure") << QByteArray(R"({"canRetry":true})") << true;
    QTest::newRow("retry allowed after rejection") << QByteArray(R"({"canRetry":true,"status":"rejected"})") << true;
    QTest::newRow("retry allowed while uncertain") << QByteArray(R"({"canRetry":true,"status":"uncertain"})") << false;
    // A flag that is present but false claims nothing, so it fits a status that could not allow a
    // retry.
    QTest::newRow("retry refused while uncertain") << QByteArray(R"({"canRetry":false,"status":"uncertain"})") << true;
    QTest::newRow("retry allowed but already retried")
        << QByteArray(R"({"canRetry":true,"retriedBy":"$OTHER"})") << false;
    QTest::newRow("retry allowed but draft discarded")
        << QByteArray(R"({"canRetry":true,"discardRequestedBy":"$DISCARD"})") << false;

    // A discard request fits a rejected send, but not one that was accepted or is still uncertain.
    QTest::newRow("discard of a rejected send")
        << QByteArray(R"({"status":"rejected","discardRequestedBy":"$DISCARD"})") << true;
    // The receipt is there so that the discard is the only thing wrong with this accepted command.
    QTest::newRow("discard of an accepted send")
        << QByteArray(R"({"status":"accepted","response":$RECEIPT,"discardRequestedBy":"$DISCARD"})") << false;
    QTest::newRow("discard of an uncertain send")
        << QByteArray(R"({"status":"uncertain","discardRequestedBy":"$DISCARD"})") << false;
    // Retrying and discarding exclude each other, even with the retry flag absent.
    QTest::newRow("discard and retried") << QByteArray(R"({"discardRequestedBy":"$DISCARD","retriedBy":"$OTHER"})")
                                         << false;
    // A hyphen takes the place of the first underscore. The length stays 77, so the prefix has to
    // be compared by its text and not merely skipped over.
    QTest::newRow("discard with another 13-character prefix")
        << ("{\"discardRequestedBy\":\"draft-delete_" + discardId.mid(13) + "\"}") << false;
    // The first 76 characters and an F in place of the final f: the right length, the wrong case.
    QTest::newRow("discard with upper-case hex")
        << ("{\"discardRequestedBy\":\"" + discardId.left(76) + "F\"}") << false;
    // One hexadecimal character short of the 77.
    QTest::newRow("discard of 76 characters") << ("{\"discardRequestedBy\":\"" + discardId.left(76) + "\"}") << false;

    // Receipt and status go together: an accepted command needs a receipt, and a failed one must
    // not have any.
    QTest::newRow("accepted with its receipt") << QByteArray(R"({"status":"accepted","response":$RECEIPT})") << true;
    QTest::newRow("accepted without receipt") << QByteArray(R"({"status":"accepted"})") << false;
    QTest::newRow("failed with a receipt") << QByteArray(R"({"response":$RECEIPT})") << false;
    // Builds an accepted command around a changed receipt. The receipt is expanded and patched on
    // its own, as the patch of a command could only replace it as a whole. The stated return type
    // makes the joined text a QByteArray of its own, with no reference to the temporaries it was
    // built from.
    const auto acceptedWith = [](const QByteArray &receiptPatch) -> QByteArray {
        const QJsonObject receipt = patched(jsonValue(expand(acceptedReceipt)).toObject(), expand(receiptPatch));
        return R"({"status":"accepted","response":)" + json::encode(receipt) + "}";
    };
    QTest::newRow("receipt not ok") << acceptedWith(R"({"ok":false})") << false;
    QTest::newRow("receipt not sent") << acceptedWith(R"({"sent":false})") << false;
    QTest::newRow("receipt without acceptance") << acceptedWith(R"({"acceptance":null})") << false;
    // The acceptance is compared with regard to case.
    QTest::newRow("receipt acceptance in another case") << acceptedWith(R"({"acceptance":"Accepted"})") << false;
    // The operation id has to be the command's own id, and the account further below the command's
    // own account; a missing operation id is no better than a wrong one.
    QTest::newRow("receipt of another operation") << acceptedWith(R"({"operationId":"$OTHER"})") << false;
    QTest::newRow("receipt without operation") << acceptedWith(R"({"operationId":null})") << false;
    QTest::newRow("receipt of another account") << acceptedWith(R"({"accountId":"a2"})") << false;

    // Unproven evidence settles nothing and so fits an open command. The next row shows that
    // evidence of acceptance does not fit until the status says accepted too.
    QTest::newRow("unproven evidence while dispatching")
        << QByteArray(R"({"status":"dispatching","reconciliation":{"checkedAt":5,"evidence":{"kind":"unproven"}}})")
        << true;
    QTest::newRow("accepted evidence while dispatching") << QByteArray(R"({"status":"dispatching",
                          "reconciliation":{"checkedAt":5,"evidence":{"kind":"accepted","providerMessageId":"pm1"}}})")
                                                         << false;
    QTest::newRow("unknown evidence") << QByteArray(R"({"reconciliation":{"checkedAt":5,"evidence":{"kind":"maybe"}}})")
                                      << false;
    // Both name pm1. Evidence of acceptance has to name the same message as the receipt; the rows
    // after this one try another id, none and an empty one.
    QTest::newRow("accepted evidence matching the receipt") << QByteArray(R"({"status":"accepted","response":$RECEIPT,
                          "reconciliation":{"checkedAt":5,"evidence":{"kind":"accepted","providerMessageId":"pm1"}}})")
                                                            << true;
    QTest::newRow("accepted evidence of another message") << QByteArray(R"({"status":"accepted","response":$RECEIPT,
                          "reconciliation":{"checkedAt":5,"evidence":{"kind":"accepted","providerMessageId":"pm2"}}})")
                                                          << false;
    QTest::newRow("accepted evidence without message") << QByteArray(R"({"status":"accepted","response":$RECEIPT,
                          "reconciliation":{"checkedAt":5,"evidence":{"kind":"accepted"}}})")
                                                       << false;
    QTest::newRow("accepted evidence with an empty message") << QByteArray(R"({"status":"accepted","response":$RECEIPT,
                          "reconciliation":{"checkedAt":5,"evidence":{"kind":"accepted","providerMessageId":""}}})")
                                                             << false;
    // Receipt and evidence both say pm1, and beside the valid row above only the provider differs.
    // Comparing the two fields is therefore not enough: the id in the receipt has to count as an
    // accepted one for its provider.
    QTest::newRow("accepted evidence when the receipt names no accepted id")
        << (R"({"status":"accepted","response":{"ok":true,"sent":true,"accountId":"a1","provider":"outlook",
                "acceptance":"accepted","operationId":")"
            + ownId + R"(","providerMessageId":"pm1"},
                "reconciliation":{"checkedAt":5,"evidence":{"kind":"accepted","providerMessageId":"pm1"}}})")
        << false;
    // Even a negative creation time leaves the command valid, so code that relies on the times has
    // to check them itself.
    QTest::newRow("failure details and times take no part")
        << QByteArray(R"({"createdAt":-1,"updatedAt":0,"failure":{"status":550,"code":"rejected","message":"No"}})")
        << true;
}

void TstMailSendCommandResponse::isValid()
{
    QFETCH(QByteArray, patch);
    QFETCH(bool, valid);
    QCOMPARE(command(patch).isValid(), valid);
}

void TstMailSendCommandResponse::permitsExplicitRetry_data()
{
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<bool>("permits");

    QTest::newRow("failed, retry allowed") << QByteArray(R"({"canRetry":true})") << true;
    QTest::newRow("rejected, retry allowed") << QByteArray(R"({"canRetry":true,"status":"rejected"})") << true;
    // A missing flag counts as no: a retry has to be allowed expressly.
    QTest::newRow("failed, nothing said") << QByteArray("{}") << false;
    QTest::newRow("failed, retry refused") << QByteArray(R"({"canRetry":false})") << false;
    QTest::newRow("already retried") << QByteArray(R"({"canRetry":true,"retriedBy":"$OTHER"})") << false;
    QTest::newRow("rejected, draft discarded")
        << QByteArray(R"({"canRetry":true,"status":"rejected","discardRequestedBy":"$DISCARD"})") << false;
    // The flag alone is not enough. Status and links are looked at again, so a contradictory
    // command from the server still permits no retry.
    QTest::newRow("uncertain") << QByteArray(R"({"canRetry":true,"status":"uncertain"})") << false;
    // The schema version makes this command invalid, yet the answer is yes. A caller that needs
    // both has to ask isValid() as well.
    QTest::newRow("validity is not its business") << QByteArray(R"({"canRetry":true,"schemaVersion":9})") << true;
}

void TstMailSendCommandResponse::permitsExplicitRetry()
{
    QFETCH(QByteArray, patch);
    QFETCH(bool, permits);
    QCOMPARE(command(patch).permitsExplicitRetry(), permits);
}

// The second column holds either the JSON expected back or the path at which decoding must fail,
// written from the outermost key inwards.
void TstMailSendCommandResponse::decodes_data()
{
    QTest::addColumn<QByteArray>("json"); // a MailSendCommandResponse
    QTest::addColumn<QByteArray>("expected");

    // Its links "r" and "d" would not pass isValid(). Decoding checks only the shape of the data
    // and leaves the rules between fields to that method.
    const QByteArray full = expand(R"({"command":{"schemaVersion":1,"id":"$ID","accountId":"a1","createdAt":1,
        "updatedAt":2,"status":"accepted","response":$RECEIPT,"canRetry":false,"retryOf":"$OTHER",
        "reconciliation":{"checkedAt":3,"evidence":{"kind":"accepted","providerMessageId":"pm1","threadId":"t",
                                                    "reason":"found"}},
        "failure":{"status":1,"code":"c","message":"m"},"retriedBy":"r","discardRequestedBy":"d"}})");
    QTest::newRow("every field round-trips") << full << full;
    // Without canRetry in the input none may appear in the output: absent and false must stay
    // apart.
    const QByteArray minimal = expand(R"({"command":{"schemaVersion":1,"id":"$ID","accountId":"a1","createdAt":1,
        "updatedAt":2,"status":"someday"}})");
    QTest::newRow("no retry flag stays absent; unknown status kept") << minimal << minimal;
    QTest::newRow("no command") << QByteArray(R"({"id":"x"})") << QByteArray("error at command");
    QTest::newRow("command without status")
        << QByteArray(R"({"command":{"schemaVersion":1,"id":"i","accountId":"a","createdAt":1,"updatedAt":2}})")
        << QByteArray("error at command.status");
    // The reconciliation is optional as a whole, but once present it needs its evidence, and the
    // evidence needs its kind.
    QTest::newRow("reconciliation without evidence")
        << QByteArray(R"({"command":{"schemaVersion":1,"id":"i","accountId":"a","createdAt":1,"updatedAt":2,
                          "status":"failed","reconciliation":{"checkedAt":1}}})")
        << QByteArray("error at command.reconciliation.evidence");
    QTest::newRow("evidence without kind")
        << QByteArray(R"({"command":{"schemaVersion":1,"id":"i","accountId":"a","createdAt":1,"updatedAt":2,
                          "status":"failed","reconciliation":{"checkedAt":1,"evidence":{"reason":"x"}}}})")
        << QByteArray("error at command.reconciliation.evidence.kind");
    // The receipt is decoded as part of the command, so its missing key is reported with the full
    // path.
    QTest::newRow("malformed receipt") << QByteArray(
        R"({"command":{"schemaVersion":1,"id":"i","accountId":"a","createdAt":1,"updatedAt":2,
                          "status":"accepted","response":{"sent":true,"accountId":"a"}}})")
                                       << QByteArray("error at command.response.ok");
    // A number in quotes is not converted; it is an error.
    QTest::newRow("failure status as a string")
        << QByteArray(R"({"command":{"schemaVersion":1,"id":"i","accountId":"a","createdAt":1,"updatedAt":2,
                          "status":"failed","failure":{"status":"550"}}})")
        << QByteArray("error at command.failure.status");
    // An optional field of the wrong type is an error too and is not treated as absent.
    QTest::newRow("retry flag as a string")
        << QByteArray(R"({"command":{"schemaVersion":1,"id":"i","accountId":"a","createdAt":1,"updatedAt":2,
                          "status":"failed","canRetry":"yes"}})")
        << QByteArray("error at command.canRetry");
}

void TstMailSendCommandResponse::decodes()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, expected);
    QCOMPARE(decodeOutcome<MailSendCommandResponse>(json), expectedOutcome(expected));
}

// A round trip cannot notice two fields that are swapped both in reading and in writing. This test
// compares against members set directly.
void TstMailSendCommandResponse::decodedFieldsLandInTheirMembers()
{
    using Command = MailSendCommandResponse::Command;
    // Each value differs from those of the other fields of its type, such as 2, 3, 4 and 5 for the
    // times and the failure status, so any mix-up shows.
    const Command decoded = Command::fromJson(jsonValue(R"({"schemaVersion":1,"id":"i","accountId":"a",
        "createdAt":2,"updatedAt":3,"status":"s","canRetry":true,"retryOf":"ro","retriedBy":"rb",
        "discardRequestedBy":"dr","failure":{"status":4,"code":"c","message":"m"},
        "reconciliation":{"checkedAt":5,"evidence":{"kind":"k","providerMessageId":"p","threadId":"t","reason":"r"}}})"));
    // The values follow the order of the members, not that of the JSON. The empty one is the
    // receipt, which the input leaves out.
    const Command expected{1,
                           u"i"_s,
                           u"a"_s,
                           2,
                           3,
                           u"s"_s,
                           Command::Reconciliation{5, {u"k"_s, u"p"_s, u"t"_s, u"r"_s}},
                           std::nullopt,
                           Command::Failure{4, u"c"_s, u"m"_s},
                           true,
                           u"ro"_s,
                           u"rb"_s,
                           u"dr"_s};
    // A mismatch fails without printing the values, so the differing member has to be looked up by
    // hand.
    QVERIFY(decoded == expected);
}

QTEST_GUILESS_MAIN(TstMailSendCommandResponse)
#include "tst_MailSendCommandResponse.moc"
