/*
 * Checks the records used to approve a proposed piece of work: the proposal, the effect that may
 * carry it, the request that wraps the effect, and the receipt. Decoding is strict about required
 * keys and types and names the path of the fault, yet a proposal of unfamiliar kind or schema
 * stays readable, and whether it is still current is answered separately. The effect is also
 * written as canonical JSON and hashed, and the hash must depend on the decoded content, not on
 * the key order of the incoming text.
 */
#include "InboxTestSupport.h"
#include "WorkApprovalFixture.h"

#include "cloud/inbox-records/WorkApprovalRequest.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// Has the required keys and none of the optional destination, content, amount and schedule. The
// ignored key shows that a key the record does not know is passed over.
const QByteArray proposalJson = R"({"schemaVersion": 1, "kind": "purchase", "title": "Buy", "summary": "Buy it",
    "service": "shop", "operation": "order", "participants": [], "details": [], "attachments": [],
    "validUntil": 1750000000000, "ignored": {"any": "thing"}})";

// The moment the proposal above is measured against: 1,750,000,000,000 ms since 1970.
const Date deadline = Date::fromEpochMilliseconds(1'750'000'000'000);

WorkActionProposal proposal()
{
    return test::decoded<WorkActionProposal>(proposalJson);
}

// Takes the value as raw JSON text, so a string has to bring its own quotes. Wrapping it in an
// array lets a bare null or 12.5 be parsed as an element and then taken out with its type intact.
// The helper can set a key to null but not remove it.
QByteArray proposalWith(const char *key, const char *value)
{
    QJsonObject object = test::jsonValue(proposalJson).toObject();
    object.insert(QString::fromLatin1(key), test::jsonValue(QByteArray("[") + value + "]").toArray().at(0));
    return json::encode(object);
}

} // namespace

class TstWorkApprovalRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesProposalsStrictly_data();
    void decodesProposalsStrictly();
    void decidesWhetherProposalIsCurrent_data();
    void decidesWhetherProposalIsCurrent();
    void writesProposalOptionalsOnlyWhenPresent();
    void decodesApprovalRecordsStrictly_data();
    void decodesApprovalRecordsStrictly();
    void writesCanonicalPayloadBytes_data();
    void writesCanonicalPayloadBytes();
    void roundTripsApprovalRecords();
};

void TstWorkApprovalRecords::decodesProposalsStrictly_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failurePath"); // empty: decodes

    QTest::newRow("complete") << proposalJson << QString();
    // Null is as good as absent for an optional key, but not for a required list such as
    // participants, even though an empty list is fine.
    QTest::newRow("null destination") << proposalWith("destination", "null") << QString();
    QTest::newRow("numeric destination") << proposalWith("destination", "5") << u"destination"_s;
    QTest::newRow("null participants") << proposalWith("participants", "null") << u"participants"_s;
    QTest::newRow("text validUntil") << proposalWith("validUntil", R"("1750000000000")") << u"validUntil"_s;
    QTest::newRow("attachment without version")
        << proposalWith("attachments", R"([{"name": "a", "reference": "r"}])") << u"attachments[0].version"_s;
    QTest::newRow("detail without value") << proposalWith("details", R"([{"label": "l"}])") << u"details[0].value"_s;
    QTest::newRow("amount without decimal value")
        << proposalWith("amount", R"({"currency": "EUR"})") << u"amount.decimalValue"_s;
    QTest::newRow("amount as a number") << proposalWith("amount", "12.5") << u"amount"_s;
    QTest::newRow("schedule without time zone")
        << proposalWith("schedule", R"({"availabilityCheckedAt": "a", "endsAt": "b", "startsAt": "c"})")
        << u"schedule.timeZone"_s;
    // Spelled out in full because proposalWith cannot drop a key.
    QTest::newRow("missing participants") << QByteArray(R"({"schemaVersion": 1, "kind": "task", "title": "t",
        "summary": "s", "service": "x", "operation": "o", "details": [], "attachments": [], "validUntil": 1})")
                                          << u"participants"_s;
}

void TstWorkApprovalRecords::decodesProposalsStrictly()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failurePath);
    const std::optional<QString> failure = test::decodingFailure<WorkActionProposal>(json);
    if (failurePath.isEmpty())
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    else
        QCOMPARE(failure, std::optional<QString>(failurePath));
}

// A proposal is current when its schema version is 1, its kind is a known one in exact spelling,
// and validUntil lies after the given moment. Each refused row breaks just one of these.
void TstWorkApprovalRecords::decidesWhetherProposalIsCurrent_data()
{
    QTest::addColumn<qint64>("schemaVersion");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("validUntil");
    QTest::addColumn<bool>("current");

    // Has to stay equal to deadline, the moment the test passes to isCurrent; otherwise the rows
    // one millisecond apart lose their meaning.
    const qint64 now = 1'750'000'000'000;
    QTest::newRow("an hour ahead") << qint64(1) << u"purchase"_s << now + 3'600'000 << true;
    QTest::newRow("every known kind counts") << qint64(1) << u"signature"_s << now + 1 << true;
    QTest::newRow("one millisecond ahead") << qint64(1) << u"other"_s << now + 1 << true;
    // The limit is exclusive: one millisecond ahead is current, the very moment is not.
    QTest::newRow("exactly now") << qint64(1) << u"purchase"_s << now << false;
    QTest::newRow("past") << qint64(1) << u"purchase"_s << now - 1 << false;
    // An hour ahead, but counted in seconds. Read as milliseconds, 1,750,003,600 is about 20 days
    // after the start of 1970, so the proposal counts as long expired; the unit is not guessed.
    QTest::newRow("written in seconds") << qint64(1) << u"purchase"_s << qint64(1'750'003'600) << false;
    QTest::newRow("schema 2") << qint64(2) << u"purchase"_s << now + 3'600'000 << false;
    QTest::newRow("kind capitalised") << qint64(1) << u"Purchase"_s << now + 3'600'000 << false;
    QTest::newRow("unknown kind") << qint64(1) << u"gift"_s << now + 3'600'000 << false;
}

void TstWorkApprovalRecords::decidesWhetherProposalIsCurrent()
{
    QFETCH(qint64, schemaVersion);
    QFETCH(QString, kind);
    QFETCH(qint64, validUntil);
    QFETCH(bool, current);
    // The fields are overwritten after decoding, so the rows test isCurrent first; the decoder
    // meets the changed values in the re-encoded copy.
    WorkActionProposal candidate = proposal();
    candidate.schemaVersion = schemaVersion;
    candidate.kind = kind;
    candidate.validUntil = validUntil;
    QCOMPARE(candidate.isCurrent(deadline), current);
    // A proposal this client cannot act on still decodes and survives the saved copy.
    QCOMPARE(test::reencoded(candidate), candidate);
}

void TstWorkApprovalRecords::writesProposalOptionalsOnlyWhenPresent()
{
    const QJsonObject written = proposal().toJson();
    // Absent optionals must leave no key at all, not even one with null.
    for (const QString &key : {u"destination"_s, u"content"_s, u"amount"_s, u"schedule"_s})
        QVERIFY2(!written.contains(key), qPrintable(key));
    // An empty list is written out all the same, because the decoder rejects a proposal without
    // participants.
    QCOMPARE(written.value(u"participants"_s), QJsonValue(QJsonArray()));
    QCOMPARE(written.value(u"validUntil"_s).toInteger(), 1'750'000'000'000);

    WorkActionProposal reordered = proposal();
    reordered.participants = {u"a"_s, u"b"_s};
    // Copied after the participants are set and before they are swapped, so the two differ in
    // order only.
    WorkActionProposal original = reordered;
    std::swap(reordered.participants[0], reordered.participants[1]);
    QVERIFY(reordered != original);
}

void TstWorkApprovalRecords::decodesApprovalRecordsStrictly_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failurePath"); // empty: decodes

    const QByteArray effect = test::minimalApprovalEffect;
    QTest::newRow("minimal effect") << u"effect"_s << effect << QString();
    QTest::newRow("effect without tenant")
        << u"effect"_s
        << QByteArray(R"({"eventId": "e", "inputHash": "h", "messageIds": [], "providerMessageIds": [], "type": "t"})")
        << u"tenantId"_s;
    QTest::newRow("effect with null message ids")
        << u"effect"_s
        << QByteArray(
               R"({"eventId": "e", "inputHash": "h", "messageIds": null, "providerMessageIds": [], "tenantId": "x", "type": "t"})")
        << u"messageIds"_s;
    // An empty proposal is present and therefore decoded like any other; of the required keys it
    // lacks, schemaVersion has to be the one reported.
    QTest::newRow("effect with bad proposal")
        << u"effect"_s
        << QByteArray(
               R"({"eventId": "e", "inputHash": "h", "messageIds": [], "providerMessageIds": [], "tenantId": "x", "type": "t", "proposal": {}})")
        << u"proposal.schemaVersion"_s;
    QTest::newRow("request")
        << u"request"_s
        << (R"({"schemaVersion": 1, "proposalRevision": 2, "payloadHash": "h", "requestedAt": 3, "effect": )" + effect
            + "}")
        << QString();
    QTest::newRow("request without effect")
        << u"request"_s
        << QByteArray(R"({"schemaVersion": 1, "proposalRevision": 2, "payloadHash": "h", "requestedAt": 3})")
        << u"effect"_s;
    QTest::newRow("request with text revision")
        << u"request"_s
        << (R"({"schemaVersion": 1, "proposalRevision": "2", "payloadHash": "h", "requestedAt": 3, "effect": )" + effect
            + "}")
        << u"proposalRevision"_s;
    QTest::newRow("receipt")
        << u"receipt"_s
        << QByteArray(
               R"({"schemaVersion": 1, "proposalRevision": 2, "payloadHash": "h", "approvedAt": 3, "approvedBy": "u"})")
        << QString();
    QTest::newRow("receipt without approver")
        << u"receipt"_s
        << QByteArray(R"({"schemaVersion": 1, "proposalRevision": 2, "payloadHash": "h", "approvedAt": 3})")
        << u"approvedBy"_s;
}

void TstWorkApprovalRecords::decodesApprovalRecordsStrictly()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, json);
    QFETCH(QString, failurePath);
    // Any type other than effect or request is taken as a receipt, so a new record type needs its
    // own branch here.
    std::optional<QString> failure;
    if (type == u"effect")
        failure = test::decodingFailure<WorkApprovalEffect>(json);
    else if (type == u"request")
        failure = test::decodingFailure<WorkApprovalRequest>(json);
    else
        failure = test::decodingFailure<WorkApprovalReceipt>(json);
    if (failurePath.isEmpty())
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    else
        QCOMPARE(failure, std::optional<QString>(failurePath));
}

void TstWorkApprovalRecords::writesCanonicalPayloadBytes_data()
{
    QTest::addColumn<QByteArray>("effect");
    QTest::addColumn<QByteArray>("canonical");
    QTest::addColumn<QString>("hash");
    QTest::newRow("six required fields") << test::minimalApprovalEffect << test::minimalApprovalEffectCanonical
                                         << test::minimalApprovalEffectHash;
    QTest::newRow("every field, nested records and escapes")
        << test::fullApprovalEffect << test::fullApprovalEffectCanonical << test::fullApprovalEffectHash;
}

void TstWorkApprovalRecords::writesCanonicalPayloadBytes()
{
    QFETCH(QByteArray, effect);
    QFETCH(QByteArray, canonical);
    QFETCH(QString, hash);
    const auto decoded = test::decoded<WorkApprovalEffect>(effect);
    // The text is produced from the decoded record, not from the input bytes, so spacing and key
    // order of the input cannot show through.
    QCOMPARE(json::encode(decoded.toJson(), json::JsonStyle::Canonical), canonical);
    QCOMPARE(decoded.canonicalPayloadHash(), hash);
    // Decoding the canonical text again, keys now in another order, gives the same hash.
    QCOMPARE(test::decoded<WorkApprovalEffect>(canonical).canonicalPayloadHash(), hash);
}

void TstWorkApprovalRecords::roundTripsApprovalRecords()
{
    const auto effect = test::decoded<WorkApprovalEffect>(test::fullApprovalEffect);
    QCOMPARE(test::reencoded(effect), effect);
    // The members are filled by position, so these lines depend on the order in which the records
    // declare them.
    const WorkApprovalRequest request{1, 2, test::fullApprovalEffectHash, 1700000000, effect};
    QCOMPARE(test::reencoded(request), request);
    const WorkApprovalReceipt receipt{1, 2, test::fullApprovalEffectHash, 1700000001, u"user-1"_s};
    QCOMPARE(test::reencoded(receipt), receipt);

    // Changes one text deep inside a copy and leaves effect untouched; both equality and the hash
    // have to notice it. The fixture must contain a proposal with at least one detail for this
    // access to be valid.
    WorkApprovalEffect changed = effect;
    changed.proposal->details[0].value = u"€1,300"_s;
    QVERIFY(changed != effect);
    QVERIFY(changed.canonicalPayloadHash() != test::fullApprovalEffectHash);
}

QTEST_GUILESS_MAIN(TstWorkApprovalRecords)
#include "tst_WorkApprovalRecords.moc"
