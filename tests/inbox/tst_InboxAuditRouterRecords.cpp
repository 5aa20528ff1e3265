/*
 * Checks the JSON value type that holds arbitrary states, the audit entries that carry such states
 * before and after a change, and the records of a router connection and its pairing code. JSON
 * texts are decoded, then compared by kind, by field, by the path of a failure or by what is
 * written back. Much of it is about the border between absent, null and unrecognised input, which
 * these types treat differently. Each test builds its own records from constant texts, so the
 * tests can run in any order.
 */
#include "InboxTestSupport.h"

#include "cloud/inbox-records/HalvicRouterConnectionRecord.h"
#include "cloud/inbox-records/InboxAuditEventRecord.h"

#include <QtTest/QTest>

#include <cmath>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// Has every optional member set, and states with a nested object and a null inside a list, so the
// round trip covers nested values as well.
const QByteArray auditJson = R"({"id": "au-1", "resourceType": "view", "resourceId": "v1", "externalKey": "travel",
    "actor": "user", "before": {"name": "Trips", "lifecycle": {"state": "active"}, "tags": ["a", null, 2]},
    "after": {"name": "Travel", "lifecycle": {"state": "active"}, "tags": ["a", null, 2]}, "revision": 4,
    "createdAt": 1700000000000, "undoneByAuditId": "au-2"})";

// Returns the complete entry with one member changed: an undefined value removes the key, any
// other value replaces it. QJsonValue::Null therefore leaves the key in place with a null, which
// is a different case from removal.
QByteArray auditWith(const QString &key, const QJsonValue &value)
{
    QJsonObject object = test::jsonValue(auditJson).toObject();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return json::encode(object);
}

} // namespace

// Makes the kind usable as a column type of a test table. The macro specialises a Qt template, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(InboxJSONValue::Kind)

class TstInboxAuditRouterRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesAnyJsonValue_data();
    void decodesAnyJsonValue();
    void keepsNumbersAsDoubles();
    void comparesJsonValues();
    void refusesWhatIsNoJson();
    void decodesAuditEntries_data();
    void decodesAuditEntries();
    void keepsNullStatesOutOfAuditEntries();
    void decodesRouterRecords_data();
    void decodesRouterRecords();
    void roundTripsRouterRecords();
};

void TstInboxAuditRouterRecords::decodesAnyJsonValue_data()
{
    QTest::addColumn<QByteArray>("json"); // wrapped in an array so scalars parse
    QTest::addColumn<InboxJSONValue::Kind>("kind");
    QTest::newRow("true") << QByteArray("[true]") << InboxJSONValue::Kind::boolean;
    QTest::newRow("one") << QByteArray("[1]") << InboxJSONValue::Kind::number;
    // Text that spells a Boolean remains a string.
    QTest::newRow("the word true") << QByteArray(R"(["true"])") << InboxJSONValue::Kind::string;
    QTest::newRow("empty object") << QByteArray("[{}]") << InboxJSONValue::Kind::object;
    QTest::newRow("empty array") << QByteArray("[[]]") << InboxJSONValue::Kind::array;
    QTest::newRow("null") << QByteArray("[null]") << InboxJSONValue::Kind::null;
}

void TstInboxAuditRouterRecords::decodesAnyJsonValue()
{
    QFETCH(QByteArray, json);
    QFETCH(InboxJSONValue::Kind, kind);
    // Takes the scalar out of its array again; the array is only there for the parser.
    const QJsonValue value = test::jsonValue(json).toArray().at(0);
    const InboxJSONValue decoded = InboxJSONValue::fromJson(value);
    QCOMPARE(decoded.kind(), kind);
    QCOMPARE(decoded.toJson(), value);
}

void TstInboxAuditRouterRecords::keepsNumbersAsDoubles()
{
    const InboxJSONValue one = InboxJSONValue::fromJson(test::jsonValue("[1]").toArray().at(0));
    QCOMPARE(one.number(), 1.0);
    // 2^53 + 1 has no double of its own: it becomes 2^53 and is written back as such.
    const InboxJSONValue large = InboxJSONValue::fromJson(test::jsonValue("[9007199254740993]").toArray().at(0));
    QCOMPARE(large.number(), 9007199254740992.0);
    // The number is written with all its digits and without an exponent, but ends in 2 where the
    // input ended in 3.
    QCOMPARE(json::encode(QJsonArray{large.toJson()}), QByteArray("[9007199254740992]"));
}

void TstInboxAuditRouterRecords::comparesJsonValues()
{
    const auto parse = [](const QByteArray &text) { return InboxJSONValue::fromJson(test::jsonValue(text)); };
    // The order of members in an object does not matter, while the next line shows that the order
    // in an array does.
    QCOMPARE(parse(R"({"a": 1, "b": [true, null]})"), parse(R"({"b": [true, null], "a": 1})"));
    QVERIFY(parse(R"({"a": [1, 2]})") != parse(R"({"a": [2, 1]})"));
    // Values of different kinds are unequal even if they look alike: 1 is not "1", and null is not
    // false.
    QVERIFY(parse(R"({"a": 1})") != parse(R"({"a": "1"})"));
    QVERIFY(parse(R"({"a": null})") != parse(R"({"a": false})"));
    QVERIFY(parse(R"({"a": 1})") != parse(R"({"a": 1, "b": 2})"));
    // Numbers compare as doubles do: the two zeros are equal although their sign bits differ.
    QCOMPARE(InboxJSONValue::fromNumber(0.0), InboxJSONValue::fromNumber(-0.0));
    // A NaN is not equal to another NaN, so a state holding one would never compare equal to its
    // copy. It is built directly because JSON has no way to write it.
    QVERIFY(InboxJSONValue::fromNumber(std::nan("")) != InboxJSONValue::fromNumber(std::nan("")));
    // The first text has an e followed by a combining accent, five code units; the second has one
    // accented letter, four in all. They count as equal, which a plain QString comparison would
    // not give, so strings are compared by canonical equivalence.
    QCOMPARE(InboxJSONValue::fromString(u"Cafe\u0301"_s), InboxJSONValue::fromString(u"Caf\u00e9"_s));
}

void TstInboxAuditRouterRecords::refusesWhatIsNoJson()
{
    try {
        // Undefined is what QJsonObject::value() returns for a key that is not there. It is
        // refused with an exception and not turned into null, so callers have to handle an absent
        // member first.
        InboxJSONValue::fromJson(QJsonValue(QJsonValue::Undefined));
        QFAIL("a missing value is no JSON value");
    } catch (const JsonDecodingError &error) {
        QCOMPARE(error.reason(), u"Unsupported JSON value"_s);
    }
}

void TstInboxAuditRouterRecords::decodesAuditEntries_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failurePath"); // empty: decodes
    QTest::newRow("complete") << auditJson << QString();
    // These four members are optional, and each row removes just one of them from the complete
    // entry.
    for (const QString &key : {u"externalKey"_s, u"before"_s, u"after"_s, u"undoneByAuditId"_s})
        QTest::addRow("without %s", qPrintable(key)) << auditWith(key, QJsonValue::Undefined) << QString();
    QTest::newRow("without actor") << auditWith(u"actor"_s, QJsonValue::Undefined) << u"actor"_s;
    // For a required member null is as bad as leaving it out.
    QTest::newRow("null revision") << auditWith(u"revision"_s, QJsonValue::Null) << u"revision"_s;
    QTest::newRow("text createdAt") << auditWith(u"createdAt"_s, u"now"_s) << u"createdAt"_s;
    // Optional means that the member may be absent, not that it may have a wrong type.
    QTest::newRow("numeric external key") << auditWith(u"externalKey"_s, 5) << u"externalKey"_s;
}

void TstInboxAuditRouterRecords::decodesAuditEntries()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failurePath);
    const std::optional<QString> failure = test::decodingFailure<InboxAuditEventRecord>(json);
    if (failurePath.isEmpty()) {
        // Prints the path of the unexpected failure, which a plain check would not show.
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        const auto entry = test::decoded<InboxAuditEventRecord>(json);
        QCOMPARE(test::reencoded(entry), entry);
    } else {
        QCOMPARE(failure, std::optional<QString>(failurePath));
    }
}

void TstInboxAuditRouterRecords::keepsNullStatesOutOfAuditEntries()
{
    // A null state is read as no state at all, and is then left out when the entry is written.
    const auto created = test::decoded<InboxAuditEventRecord>(auditWith(u"before"_s, QJsonValue::Null));
    QCOMPARE(created.before, std::nullopt);
    QVERIFY(!created.toJson().contains(u"before"_s));

    const auto full = test::decoded<InboxAuditEventRecord>(auditJson);
    // Only the state itself loses its null. Inside a state, nulls are kept: the tags are "a", null
    // and 2, so position 1 has the null kind.
    const InboxJSONValue tags = full.before->object().value(u"tags"_s);
    QCOMPARE(tags.array().at(1).kind(), InboxJSONValue::Kind::null);

    // A state held as the null case is written as null, which reads back as no state.
    auto nullState = full;
    // A default-constructed value is the null kind, so the optional is filled here, with a null in
    // it. Such an entry does not survive a round trip unchanged.
    nullState.before = InboxJSONValue();
    QCOMPARE(nullState.toJson().value(u"before"_s), QJsonValue(QJsonValue::Null));
    QCOMPARE(test::reencoded(nullState).before, std::nullopt);

    auto renamed = full;
    renamed.after = InboxJSONValue::fromObject({{u"name"_s, InboxJSONValue::fromString(u"Journeys"_s)}});
    QVERIFY(renamed != full);
}

void TstInboxAuditRouterRecords::decodesRouterRecords_data()
{
    // Chooses the type in the test: true decodes a HalvicRouterPairingCode, false a
    // HalvicRouterConnectionRecord.
    QTest::addColumn<bool>("pairingCode");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failurePath"); // empty: decodes
    QTest::addColumn<QString>("state"); // as written back
    QTest::newRow("connection") << false << QByteArray(R"({"configured": true, "pairingState": "awaiting_ack"})")
                                << QString() << u"awaiting_ack"_s;
    // An unrecognised state does not fail the record, but its text is lost: "paired" is written
    // back as "unknown".
    QTest::newRow("unknown pairing state")
        << false << QByteArray(R"({"configured": false, "pairingState": "paired"})") << QString() << u"unknown"_s;
    // The leniency above is for unrecognised text only; a connection with no pairing state at all
    // is refused.
    QTest::newRow("without pairing state")
        << false << QByteArray(R"({"configured": true})") << u"pairingState"_s << QString();
    QTest::newRow("configured as a number")
        << false << QByteArray(R"({"configured": 1, "pairingState": "ready"})") << u"configured"_s << QString();
    QTest::newRow("pairing code") << true
                                  << QByteArray(R"({"code": "ABCD-1234", "expiresAt": 1700000600, "state": "pending"})")
                                  << QString() << u"pending"_s;
    QTest::newRow("code without expiry") << true << QByteArray(R"({"code": "ABCD-1234", "state": "pending"})")
                                         << u"expiresAt"_s << QString();
}

void TstInboxAuditRouterRecords::decodesRouterRecords()
{
    QFETCH(bool, pairingCode);
    QFETCH(QByteArray, json);
    QFETCH(QString, failurePath);
    QFETCH(QString, state);
    if (!failurePath.isEmpty()) {
        // Rows that expect a failure stop after this check, so their state column is left empty.
        const auto failure = pairingCode ? test::decodingFailure<HalvicRouterPairingCode>(json)
                                         : test::decodingFailure<HalvicRouterConnectionRecord>(json);
        QCOMPARE(failure, std::optional<QString>(failurePath));
        return;
    }
    const QJsonObject written = pairingCode ? test::decoded<HalvicRouterPairingCode>(json).toJson()
                                            : test::decoded<HalvicRouterConnectionRecord>(json).toJson();
    // The two records write their state under different keys.
    QCOMPARE(written.value(pairingCode ? u"state"_s : u"pairingState"_s).toString(), state);
}

void TstInboxAuditRouterRecords::roundTripsRouterRecords()
{
    // Sets every optional member, so that one left out by either direction of the conversion would
    // break the equality below.
    const auto connection = test::decoded<HalvicRouterConnectionRecord>(
        R"({"configured": true, "pairingState": "active", "webhookHost": "hooks.example.com", "senderKeyLastFour": "9f3a",
            "updatedAt": 1700000000, "pairedAt": 1700000001, "lastWakeAt": 1700000002000, "lastWakeAcceptedAt": 1700000003,
            "lastError": "timeout"})");
    QCOMPARE(connection.pairingState, HalvicRouterPairingState::active);
    QCOMPARE(test::reencoded(connection), connection);
    const auto bare =
        test::decoded<HalvicRouterConnectionRecord>(R"({"configured": false, "pairingState": "unconfigured"})");
    // Only configured and pairingState are written for a bare connection; absent values are left
    // out and not written as null.
    QCOMPARE(bare.toJson().size(), 2);
    QVERIFY(bare != connection);
    // The raw conversion reports an unrecognised text as no value. The fallback to unknown seen in
    // the table above thus belongs to decoding the record, not to this conversion.
    QCOMPARE(fromRaw<HalvicRouterPairingState>(u"paired"_s), std::nullopt);
}

QTEST_GUILESS_MAIN(TstInboxAuditRouterRecords)
#include "tst_InboxAuditRouterRecords.moc"
