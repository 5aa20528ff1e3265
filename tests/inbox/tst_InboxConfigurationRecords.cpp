/*
 * Feeds small JSON texts to the inbox configuration records and checks what comes out: the values
 * read, the defaults filled in, or the path of the value that made decoding fail. Data-driven
 * tests take their rows from the function with the same name and the suffix _data, and a type name
 * in the row selects the record to decode. Records are then written back to JSON, either to look
 * at single members or to decode them again and compare. The full snapshot serves both the round
 * trip and the comparison test, which alters copies of it.
 */
#include "InboxTestSupport.h"

#include "cloud/inbox-records/InboxConfigurationSnapshot.h"
#include "cloud/inbox-records/InboxRecordSupport.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// Describes the form of a drawn identifier: uppercase hexadecimal digits in groups of 8, 4, 4, 4
// and 12, without braces. The anchors at both ends rule out additional characters.
const QRegularExpression uppercaseUuid(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);

// Turns the type name of a row into the template argument, which a data row cannot carry itself.
// An empty result means that the JSON decoded. A name not listed here is treated as the snapshot,
// so a misspelt one would test the wrong record.
std::optional<QString> failureOf(const QString &type, const QByteArray &json)
{
    if (type == u"policy")
        return test::decodingFailure<InboxPolicyRecord>(json);
    if (type == u"view")
        return test::decodingFailure<InboxViewRecord>(json);
    if (type == u"focus")
        return test::decodingFailure<FocusRecord>(json);
    if (type == u"bot")
        return test::decodingFailure<BotConfigurationRecord>(json);
    return test::decodingFailure<InboxConfigurationSnapshot>(json);
}

// Every field set to something other than its default, so a field lost on the way out shows.
const QByteArray fullSnapshot = R"({
    "revision": 42,
    "policy": {"id": "p1", "externalKey": "policy-key", "revision": 3, "managedBy": "user",
               "triagePrompt": "Triage this", "digestPrompt": "Digest that", "accountIds": ["a1", "a2"],
               "outputContract": {"scamsRemainVisible": false, "multiFocusCoverageCountsOnce": false},
               "createdAt": 1700000000, "updatedAt": 1700000000123},
    "views": [
        {"id": "v1", "externalKey": "travel", "revision": 2, "managedBy": "zovo", "name": "Travel",
         "matchingPrompt": "trips", "synthesisPrompt": "sum up", "displayOrder": 7,
         "lifecycle": {"state": "paused", "expiresAt": 1800000000}, "createdAt": 1, "updatedAt": 2},
        {"id": "v2", "lifecycle": {"state": "archived"}}
    ],
    "focuses": [
        {"id": "f1", "externalKey": "launch", "revision": 5, "managedBy": "user", "kind": "goal", "name": "Launch",
         "intent": "ship it", "matchingPrompt": "launch mail", "parentExternalKey": "company",
         "targetBotLabel": "ops", "lifecycle": {"state": "completed"},
         "action": {"instruction": "file it", "approvalBoundary": "safe_only", "targetBotLabel": "ops"},
         "createdAt": 3, "updatedAt": 4}
    ],
    "bot": {"id": "r1", "externalKey": "router-key", "revision": 9, "managedBy": "user",
            "routerInstructions": "route carefully",
            "targetBots": [{"label": "ops", "description": "Operations", "capabilities": ["email", "calendar"]},
                           {"label": "bare", "capabilities": []}],
            "capabilities": ["triage"],
            "pairing": {"state": "awaiting_ack", "pairedAt": 10, "lastAcknowledgedAt": 11, "lastRouterSeenAt": 12},
            "createdAt": 5, "updatedAt": 6}
})";

} // namespace

class TstInboxConfigurationRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void convertsInboxTimestamps_data();
    void convertsInboxTimestamps();
    void failsWholeRecordOnBadValues_data();
    void failsWholeRecordOnBadValues();
    void appliesDefaultsToEmptyObjects();
    void settlesIdentifiersBeforeExternalKeys();
    void fallsBackToUnknownEnumerationCases_data();
    void fallsBackToUnknownEnumerationCases();
    void buildsEnumerationsFromRawValuesExactly();
    void readsApprovalBoundaryAlias_data();
    void readsApprovalBoundaryAlias();
    void writesOptionalsOnlyWhenPresent();
    void roundTripsWholeSnapshot();
    void comparesEveryField();
};

void TstInboxConfigurationRecords::convertsInboxTimestamps_data()
{
    QTest::addColumn<qint64>("epoch");
    QTest::addColumn<QString>("expected");
    // The border lies between this row and the next. 10,000,000,000 is taken as seconds and lands
    // in 2286; one more is taken as milliseconds, 10,000,000.001 seconds, and falls back to April
    // 1970.
    QTest::newRow("10^10 is still seconds") << qint64(10'000'000'000) << u"2286-11-20T17:46:40.000Z"_s;
    QTest::newRow("above 10^10 is milliseconds") << qint64(10'000'000'001) << u"1970-04-26T17:46:40.001Z"_s;
    QTest::newRow("seconds") << qint64(1'700'000'000) << u"2023-11-14T22:13:20.000Z"_s;
    QTest::newRow("milliseconds") << qint64(1'700'000'000'000) << u"2023-11-14T22:13:20.000Z"_s;
    QTest::newRow("zero") << qint64(0) << u"1970-01-01T00:00:00.000Z"_s;
    // Negative numbers are below the border and so count as seconds: -86,400 is one day before the
    // epoch.
    QTest::newRow("negative seconds") << qint64(-86'400) << u"1969-12-31T00:00:00.000Z"_s;
}

void TstInboxConfigurationRecords::convertsInboxTimestamps()
{
    QFETCH(qint64, epoch);
    QFETCH(QString, expected);
    // The expected texts end in Z, so the converted date has to be in UTC. The milliseconds are
    // printed because the row just above the border differs in them.
    QCOMPARE(halvicInboxDate(epoch).toDateTime().toString(Qt::ISODateWithMs), expected);
}

void TstInboxConfigurationRecords::failsWholeRecordOnBadValues_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("json");
    // A path joins member names with dots and puts array positions, counted from zero, in
    // brackets, as in "views[1].name".
    QTest::addColumn<QString>("failurePath"); // empty: decodes

    QTest::newRow("empty policy") << u"policy"_s << QByteArray("{}") << QString();
    // Null is treated like a missing member here and gives the default, whereas a value of the
    // wrong type, as in the next row, fails the record.
    QTest::newRow("null account ids") << u"policy"_s << QByteArray(R"({"accountIds": null})") << QString();
    QTest::newRow("revision as text") << u"policy"_s << QByteArray(R"({"revision": "3"})") << u"revision"_s;
    QTest::newRow("fractional display order")
        << u"view"_s << QByteArray(R"({"displayOrder": 1.5})") << u"displayOrder"_s;
    QTest::newRow("number in account ids")
        << u"policy"_s << QByteArray(R"({"accountIds": ["a", 1]})") << u"accountIds[1]"_s;
    QTest::newRow("managedBy not a string") << u"policy"_s << QByteArray(R"({"managedBy": 3})") << u"managedBy"_s;
    QTest::newRow("switch not a Boolean")
        << u"policy"_s << QByteArray(R"({"outputContract": {"scamsRemainVisible": "no"}})")
        << u"outputContract.scamsRemainVisible"_s;
    QTest::newRow("lifecycle state not a string")
        << u"view"_s << QByteArray(R"({"lifecycle": {"state": 7}})") << u"lifecycle.state"_s;
    QTest::newRow("boundary of wrong type is not replaced by the alias")
        << u"focus"_s << QByteArray(R"({"action": {"approvalBoundary": 5, "approval": "never"}})")
        << u"action.approvalBoundary"_s;
    // The pairing may be left out altogether, but once it is there it must have a state. The
    // capabilities of a target bot are required in the same way.
    QTest::newRow("pairing without state") << u"bot"_s << QByteArray(R"({"pairing": {}})") << u"pairing.state"_s;
    QTest::newRow("target bot without capabilities")
        << u"bot"_s << QByteArray(R"({"targetBots": [{"label": "a"}]})") << u"targetBots[0].capabilities"_s;
    QTest::newRow("minimal snapshot") << u"snapshot"_s
                                      << QByteArray(
                                             R"({"policy": {}, "views": [], "focuses": [], "bot": {}, "revision": 0})")
                                      << QString();
    // The snapshot is stricter than the records in it: an empty policy or bot is accepted, but a
    // missing revision or a null bot is not.
    QTest::newRow("snapshot without revision")
        << u"snapshot"_s << QByteArray(R"({"policy": {}, "views": [], "focuses": [], "bot": {}})") << u"revision"_s;
    QTest::newRow("snapshot with null bot")
        << u"snapshot"_s << QByteArray(R"({"policy": {}, "views": [], "focuses": [], "bot": null, "revision": 0})")
        << u"bot"_s;
    // The first view is empty and decodes with defaults, so the failure is reported for position
    // 1. The good view is not kept: the snapshot fails as a whole.
    QTest::newRow("one bad view fails the snapshot")
        << u"snapshot"_s
        << QByteArray(R"({"policy": {}, "views": [{}, {"name": 4}], "focuses": [], "bot": {}, "revision": 0})")
        << u"views[1].name"_s;
    QTest::newRow("empty pairing fails the snapshot")
        << u"snapshot"_s
        << QByteArray(R"({"policy": {}, "views": [], "focuses": [], "bot": {"pairing": {}}, "revision": 0})")
        << u"bot.pairing.state"_s;
}

void TstInboxConfigurationRecords::failsWholeRecordOnBadValues()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, json);
    QFETCH(QString, failurePath);
    const std::optional<QString> failure = failureOf(type, json);
    // An expected empty path stands for success. In that case the message shows the path of an
    // unexpected failure, and value_or keeps the argument usable when there is none.
    if (failurePath.isEmpty())
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    else
        QCOMPARE(failure, std::optional<QString>(failurePath));
}

// Two kinds of default occur. The policy and the bot exist once and get fixed identifiers, while
// views and focuses can be many and each get a newly drawn one.
void TstInboxConfigurationRecords::appliesDefaultsToEmptyObjects()
{
    const auto policy = test::decoded<InboxPolicyRecord>("{}");
    const InboxPolicyRecord expectedPolicy{
        u"inbox-policy"_s, u"inbox-policy"_s, 0, InboxManagedBy::zovo, {}, {}, {}, InboxOutputContractRecord(), 0, 0};
    QCOMPARE(policy, expectedPolicy);
    QVERIFY(policy.outputContract.scamsRemainVisible && policy.outputContract.actItemsRemainIndividual);

    const auto view = test::decoded<InboxViewRecord>("{}");
    // The drawn identifier differs on every run, so only its form can be checked. The external key
    // has to equal it, which means that it is copied and not drawn a second time.
    QVERIFY(uppercaseUuid.match(view.id).hasMatch());
    QCOMPARE(view.externalKey, view.id);
    QCOMPARE(view.name, u"Inbox view"_s);
    QCOMPARE(view.managedBy, InboxManagedBy::zovo);
    QCOMPARE(view.lifecycle, (InboxLifecycleRecord{InboxLifecycleState::active, std::nullopt}));

    const auto focus = test::decoded<FocusRecord>("{}");
    // A missing kind becomes unknown, unlike a missing managedBy, which becomes zovo: the default
    // depends on the enumeration.
    QCOMPARE(focus.kind, InboxFocusKind::unknown);
    QCOMPARE(focus.name, u"Focus"_s);
    QVERIFY(!focus.action && !focus.parentExternalKey && !focus.targetBotLabel);

    const auto bot = test::decoded<BotConfigurationRecord>("{}");
    QCOMPARE(bot.id, u"router"_s);
    QCOMPARE(bot.externalKey, u"router"_s);
    QCOMPARE(bot.pairing, InboxBotPairingRecord());
    QCOMPARE(bot.pairing.state, InboxBotPairingState::unconfigured);

    // A null state falls back to active without affecting its neighbour, and the expiry given
    // beside it is kept.
    const auto lifecycle = test::decoded<InboxLifecycleRecord>(R"({"state": null, "expiresAt": 1800000000})");
    QCOMPARE(lifecycle, (InboxLifecycleRecord{InboxLifecycleState::active, 1800000000}));
    // Naming one switch changes that one alone; the others keep their default of true.
    const auto contract = test::decoded<InboxPolicyRecord>(R"({"outputContract": {"scamsRemainVisible": false}})");
    QVERIFY(!contract.outputContract.scamsRemainVisible);
    QVERIFY(contract.outputContract.factualClaimsRequireSources);
}

// An external key that is not given follows the identifier for views and focuses, so "v9" yields
// "v9". For the policy and the bot it stays the fixed text even when the identifier is set.
void TstInboxConfigurationRecords::settlesIdentifiersBeforeExternalKeys()
{
    QCOMPARE(test::decoded<InboxPolicyRecord>(R"({"id": "p9"})").externalKey, u"inbox-policy"_s);
    QCOMPARE(test::decoded<BotConfigurationRecord>(R"({"id": "b9"})").externalKey, u"router"_s);
    QCOMPARE(test::decoded<InboxViewRecord>(R"({"id": "v9"})").externalKey, u"v9"_s);
    QCOMPARE(test::decoded<FocusRecord>(R"({"id": "f9"})").externalKey, u"f9"_s);

    // The same JSON decoded twice gives two different records, because each decoding draws its own
    // identifier. Tests that compare decoded records must therefore give an identifier or reuse
    // the decoded value.
    const auto first = test::decoded<InboxViewRecord>(R"({"name": "Travel"})");
    const auto second = test::decoded<InboxViewRecord>(R"({"name": "Travel"})");
    QVERIFY(first.id != second.id);
    QVERIFY(first != second);
    // Once written, the drawn identifier is the record's own.
    QCOMPARE(test::reencoded(first), first);
    // The written identifier has 32 digits and 4 hyphens, 36 characters in all.
    QCOMPARE(test::reencoded(test::decoded<FocusRecord>("{}")).id.size(), 36);
}

void TstInboxConfigurationRecords::fallsBackToUnknownEnumerationCases_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("json");
    // This is the text that is written back, which shows what a fallback costs: "Zovo" comes back
    // as "unknown", and the original spelling is lost.
    QTest::addColumn<QString>("raw"); // as written back

    // Missing and null both lead to the default, zovo. A text that is present but not recognised
    // leads to unknown instead, and upper and lower case count.
    QTest::newRow("managedBy missing") << u"view"_s << QByteArray("{}") << u"zovo"_s;
    QTest::newRow("managedBy null") << u"view"_s << QByteArray(R"({"managedBy": null})") << u"zovo"_s;
    QTest::newRow("managedBy user") << u"view"_s << QByteArray(R"({"managedBy": "user"})") << u"user"_s;
    QTest::newRow("managedBy capitalised") << u"view"_s << QByteArray(R"({"managedBy": "Zovo"})") << u"unknown"_s;
    QTest::newRow("managedBy empty") << u"view"_s << QByteArray(R"({"managedBy": ""})") << u"unknown"_s;
    QTest::newRow("managedBy unknown") << u"view"_s << QByteArray(R"({"managedBy": "unknown"})") << u"unknown"_s;
    QTest::newRow("kind capitalised") << u"focus"_s << QByteArray(R"({"kind": "Goal"})") << u"unknown"_s;
    QTest::newRow("kind watch") << u"focus"_s << QByteArray(R"({"kind": "watch"})") << u"watch"_s;
    QTest::newRow("lifecycle archived") << u"lifecycle"_s << QByteArray(R"({"state": "archived"})") << u"unknown"_s;
    QTest::newRow("pairing awaiting_ack")
        << u"pairing"_s << QByteArray(R"({"state": "awaiting_ack"})") << u"awaiting_ack"_s;
    // The text in JSON is "awaiting_ack"; the name of the case in the code is not accepted in its
    // place.
    QTest::newRow("pairing case name") << u"pairing"_s << QByteArray(R"({"state": "awaitingAcknowledgement"})")
                                       << u"unknown"_s;
}

// Reads the result from the written JSON and not from the enumeration, so one text column can
// serve four different enumeration types.
void TstInboxConfigurationRecords::fallsBackToUnknownEnumerationCases()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, json);
    QFETCH(QString, raw);
    QJsonValue written;
    if (type == u"view")
        written = test::decoded<InboxViewRecord>(json).toJson().value(u"managedBy"_s);
    else if (type == u"focus")
        written = test::decoded<FocusRecord>(json).toJson().value(u"kind"_s);
    else if (type == u"lifecycle")
        written = test::decoded<InboxLifecycleRecord>(json).toJson().value(u"state"_s);
    else
        written = test::decoded<InboxBotPairingRecord>(json).toJson().value(u"state"_s);
    QCOMPARE(written.toString(), raw);
}

// The conversion itself is strict and returns nothing for a text it does not know. Falling back to
// unknown is therefore the work of the decoding, and "unknown" is an ordinary raw value that
// converts like the others.
void TstInboxConfigurationRecords::buildsEnumerationsFromRawValuesExactly()
{
    QCOMPARE(fromRaw<InboxManagedBy>(u"zovo"_s), std::optional(InboxManagedBy::zovo));
    QCOMPARE(fromRaw<InboxManagedBy>(u"unknown"_s), std::optional(InboxManagedBy::unknown));
    QCOMPARE(fromRaw<InboxManagedBy>(u"Zovo"_s), std::nullopt);
    QCOMPARE(fromRaw<InboxLifecycleState>(u"archived"_s), std::nullopt);
    QCOMPARE(fromRaw<InboxBotPairingState>(u"awaiting_ack"_s),
             std::optional(InboxBotPairingState::awaitingAcknowledgement));
    QCOMPARE(toRaw(InboxBotPairingState::awaitingAcknowledgement), u"awaiting_ack"_s);
}

// The rows fix the order of precedence: approvalBoundary if it is there and not null, then the
// older-looking key approval, then "always".
void TstInboxConfigurationRecords::readsApprovalBoundaryAlias_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("boundary");
    QTest::newRow("only the alias") << QByteArray(R"({"approval": "never"})") << u"never"_s;
    QTest::newRow("both keys") << QByteArray(R"({"approvalBoundary": "safe_only", "approval": "never"})")
                               << u"safe_only"_s;
    QTest::newRow("null boundary") << QByteArray(R"({"approvalBoundary": null, "approval": "safe_only"})")
                                   << u"safe_only"_s;
    QTest::newRow("neither key") << QByteArray("{}") << u"always"_s;
    QTest::newRow("empty boundary stays")
        << QByteArray(R"({"approvalBoundary": "", "approval": "never"})") << QString();
}

void TstInboxConfigurationRecords::readsApprovalBoundaryAlias()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, boundary);
    const auto action = test::decoded<InboxFocusActionRecord>(json);
    QCOMPARE(action.approvalBoundary, boundary);
    // The boundary is written under the key approval, so reading it back goes through the alias.
    // Dropping the alias would break this round trip.
    QCOMPARE(test::reencoded(action), action);
}

void TstInboxConfigurationRecords::writesOptionalsOnlyWhenPresent()
{
    const QJsonObject view = test::decoded<InboxViewRecord>(R"({"id": "v"})").toJson();
    // Comparing the whole object also shows that no expiresAt is written, not even as null.
    QCOMPARE(view.value(u"lifecycle"_s).toObject(), (QJsonObject{{u"state"_s, u"active"_s}}));

    const QJsonObject action = InboxFocusActionRecord{u"do"_s, u"never"_s, std::nullopt}.toJson();
    QCOMPARE(action, (QJsonObject{{u"instruction"_s, u"do"_s}, {u"approval"_s, u"never"_s}}));

    // A null that was read is not passed on: all three members are left out of the output.
    const QJsonObject focus =
        test::decoded<FocusRecord>(R"({"id": "f", "action": null, "parentExternalKey": null, "targetBotLabel": null})")
            .toJson();
    QVERIFY(!focus.contains(u"action"_s));
    QVERIFY(!focus.contains(u"parentExternalKey"_s));
    QVERIFY(!focus.contains(u"targetBotLabel"_s));

    const QJsonObject policy = test::decoded<InboxPolicyRecord>("{}").toJson();
    // Only optionals are left out. An empty list is written as an empty array, and the output
    // contract is written with its six switches even though the input named none of them.
    QCOMPARE(policy.value(u"accountIds"_s), QJsonValue(QJsonArray()));
    QCOMPARE(policy.value(u"outputContract"_s).toObject().size(), 6);
}

void TstInboxConfigurationRecords::roundTripsWholeSnapshot()
{
    const auto snapshot = test::decoded<InboxConfigurationSnapshot>(fullSnapshot);
    QCOMPARE(snapshot.revision, 42);
    QCOMPARE(snapshot.policy.outputContract.scamsRemainVisible, false);
    // The second view was given the state "archived", which is not among the known cases. It is
    // written back as "unknown" and reads as unknown again, so the round trip below still compares
    // equal.
    QCOMPARE(snapshot.views.at(1).lifecycle.state, InboxLifecycleState::unknown);
    QCOMPARE(snapshot.focuses.at(0).action->approvalBoundary, u"safe_only"_s);
    // A target bot has no identifier of its own in the JSON; its label serves as one.
    QCOMPARE(snapshot.bot.targetBots.at(1).id(), u"bare"_s);
    QVERIFY(!snapshot.bot.targetBots.at(1).description);
    QCOMPARE(snapshot.bot.pairing.state, InboxBotPairingState::awaitingAcknowledgement);
    QCOMPARE(test::reencoded(snapshot), snapshot);
}

// Each copy differs from the snapshot in one place, so an inequality can come only from the field
// that was changed.
void TstInboxConfigurationRecords::comparesEveryField()
{
    const auto snapshot = test::decoded<InboxConfigurationSnapshot>(fullSnapshot);

    auto oneSwitch = snapshot;
    // The full snapshot does not mention this switch, so it was filled in as true and false is a
    // real change.
    oneSwitch.policy.outputContract.factualClaimsRequireSources = false;
    QVERIFY(oneSwitch != snapshot);

    auto reordered = snapshot;
    // The same views in another order make a different snapshot: the lists are compared position
    // by position.
    std::swap(reordered.views[0], reordered.views[1]);
    QVERIFY(reordered != snapshot);

    auto expiry = snapshot;
    expiry.views[0].lifecycle.expiresAt.reset();
    QVERIFY(expiry != snapshot);

    // Displayed text compares by canonical equivalence; identifiers by code units.
    auto decomposedName = snapshot;
    // An e followed by a combining accent, five code units in all, against four with the
    // ready-made letter below. Both display the same text and must compare equal as a name.
    decomposedName.views[0].name = u"Cafe\u0301"_s;
    auto precomposedName = snapshot;
    precomposedName.views[0].name = u"Caf\u00e9"_s;
    QCOMPARE(decomposedName, precomposedName);
    // Built from the two copies that were just found equal, so the external key alone decides the
    // outcome. Identifiers spelt differently stay different even when they look the same.
    auto decomposedKey = decomposedName;
    decomposedKey.views[0].externalKey = u"cafe\u0301"_s;
    auto precomposedKey = precomposedName;
    precomposedKey.views[0].externalKey = u"caf\u00e9"_s;
    QVERIFY(decomposedKey != precomposedKey);

    auto otherBoundary = snapshot;
    otherBoundary.focuses[0].action->approvalBoundary = u"never"_s;
    QVERIFY(otherBoundary != snapshot);
}

QTEST_GUILESS_MAIN(TstInboxConfigurationRecords)
#include "tst_InboxConfigurationRecords.moc"
