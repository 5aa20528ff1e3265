/*
 * Checks how an overview page and the checkpoint inside it are read from JSON and written back.
 * Small patch helpers derive variants of one valid checkpoint, and the table-driven tests decode
 * each variant, then compare either the resulting values or the path of the decoding error. Keys
 * left out of a page fall back to empty values, while a malformed value anywhere in a section
 * makes the whole page fail. Round trips rely on the records' equality operators, so a field that
 * equality ignored would go unnoticed here.
 */
#include "InboxTestSupport.h"

#include "cloud/inbox-records/InboxOverviewProjection.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// The valid base that the rows below alter one key at a time. Several expectations depend on its
// numbers, such as coverage.total 12 and newlyArrived 4, so a change here must be carried into
// those tests.
const QByteArray checkpointJson =
    R"({"id": "cp-1", "tenantId": "tenant-1", "state": "open", "cutoffReceivedAt": 1700000000,
    "accountIds": ["a1", "a2"], "since": 1690000000, "membershipCount": 12, "membershipVersion": 1,
    "coverage": {"total": 12, "assessed": 9, "processing": 2, "failed": 1, "newlyArrived": 4, "computedAt": 1700000100000},
    "createdAt": 1700000000, "completedAt": 1700000500})";

// One card of every kind, so the page's round trip covers every list.
const QByteArray fullPage = R"({
    "checkpoint": )"
    + checkpointJson + R"(,
    "needsYou": [{"schemaVersion": 1, "id": "ob-1", "externalKey": "x", "tenantId": "t", "accountId": "a1", "emailId": "e",
                  "providerMessageId": "p", "analysisId": "an", "kind": "reply", "title": "Reply to Ann", "detail": "d",
                  "explanation": "x", "matchedFocusExternalKeys": [], "focusRevisions": {}, "configurationRevision": 1,
                  "policyRevision": 1, "providerMetadataRevision": "r", "sourceMessageIds": ["e"], "sourceRevision": "s",
                  "threadRevision": "t", "revision": 2, "status": "open", "sourceState": "current", "createdAt": 1,
                  "updatedAt": 2}],
    "summaries": [{"id": "dg-1", "messageIds": ["e"], "synthesis": "One message"}],
    "handledByZovo": [{"eventId": "evt-1", "revision": 1, "status": "completed", "type": "mail.batch_ready"}],
    "coverage": {"total": 3},
    "routingConflicts": [{"id": "an-1", "emailId": "e", "routingConflict": true}],
    "security": [{"id": "an-2", "emailId": "f", "securityRisk": "phishing"}],
    "continuation": {"needsYou": "c1", "security": "c5"},
    "analysisAccess": {"status": "paused", "message": "Billing needs attention", "verifiedAt": 1700000000.5}
})";

// Replaces top-level keys only. A nested object is swapped whole, not merged: patching coverage
// with {"total": 12} also drops assessed, processing and the other counts.
QByteArray checkpointPatched(const QJsonObject &patch)
{
    QJsonObject object = test::jsonValue(checkpointJson).toObject();
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return json::encode(object);
}

// Undefined stands for a missing key and takes the key out, while Null is written as a JSON null.
// The tables use both, because a decoder can treat the two differently.
QByteArray checkpointWith(const QString &key, const QJsonValue &value)
{
    if (!value.isUndefined())
        return checkpointPatched({{key, value}});
    QJsonObject object = test::jsonValue(checkpointJson).toObject();
    object.remove(key);
    return json::encode(object);
}

} // namespace

// Qt Test runs the private slots in declaration order and calls the slot with the same name plus
// _data first to fill the rows. A misspelt _data name would leave its test without the columns
// that QFETCH reads.
class TstInboxOverviewProjection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesEmptyPage();
    void checksCheckpointMembership_data();
    void checksCheckpointMembership();
    void readsCheckpointDefaults_data();
    void readsCheckpointDefaults();
    void failsWholePage_data();
    void failsWholePage();
    void roundTripsFullPage();
};

void TstInboxOverviewProjection::decodesEmptyPage()
{
    // No key of the page is required, so an empty object must decode to the same value as a
    // default-constructed page.
    const auto page = test::decoded<InboxOverviewProjection>("{}");
    QCOMPARE(page, InboxOverviewProjection());
    QVERIFY(!page.checkpoint && !page.analysisAccess);
    QVERIFY(page.needsYou.isEmpty() && page.summaries.isEmpty() && page.handledByZovo.isEmpty());
    QVERIFY(page.routingConflicts.isEmpty() && page.security.isEmpty());

    // Writing is not the mirror image of the input: empty lists, zero counts and the empty
    // continuation are written out, and only the unset optional parts are left out.
    const QJsonObject written = page.toJson();
    for (const QString &list :
         {u"needsYou"_s, u"summaries"_s, u"handledByZovo"_s, u"routingConflicts"_s, u"security"_s})
        QCOMPARE(written.value(list), QJsonValue(QJsonArray()));
    const QJsonObject zeros{{u"total"_s, 0},  {u"assessed"_s, 0},     {u"processing"_s, 0},
                            {u"failed"_s, 0}, {u"newlyArrived"_s, 0}, {u"computedAt"_s, 0}};
    QCOMPARE(written.value(u"coverage"_s).toObject(), zeros);
    QCOMPARE(written.value(u"continuation"_s).toObject(), QJsonObject());
    QVERIFY(!written.contains(u"checkpoint"_s) && !written.contains(u"analysisAccess"_s));
    // Five lists plus coverage and continuation make seven, so any additional key written for an
    // empty page fails here.
    QCOMPARE(written.size(), 7);
}

// An empty reason means that only the path is checked. The rows with a reason are those where both
// membership values are readable numbers but the pair is not accepted.
void TstInboxOverviewProjection::checksCheckpointMembership_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failurePath"); // empty: decodes
    QTest::addColumn<QString>("reason");
    const QString unsupported = u"Unsupported checkpoint membership"_s;
    QTest::newRow("version 1") << checkpointJson << QString() << QString();
    // Zero is the lowest accepted count; the row with -1 below marks the other side of the limit.
    QTest::newRow("empty membership") << checkpointWith(u"membershipCount"_s, 0) << QString() << QString();
    QTest::newRow("version 2") << checkpointWith(u"membershipVersion"_s, 2) << u"membershipVersion"_s << unsupported;
    // Count and version are judged together, so a bad count is also reported under
    // membershipVersion, not under membershipCount.
    QTest::newRow("negative count") << checkpointWith(u"membershipCount"_s, -1) << u"membershipVersion"_s
                                    << unsupported;
    // Three values are bad at once. Expecting the membership error pins the order of decoding: the
    // membership is judged before coverage and completedAt are read.
    QTest::newRow("checked before later keys")
        << checkpointPatched({{u"membershipVersion"_s, 2}, {u"coverage"_s, u"bad"_s}, {u"completedAt"_s, u"bad"_s}})
        << u"membershipVersion"_s << unsupported;
    // A key that is absent or null fails at its own path, before the two membership values can be
    // judged as a pair.
    QTest::newRow("missing count") << checkpointWith(u"membershipCount"_s, QJsonValue::Undefined)
                                   << u"membershipCount"_s << QString();
    QTest::newRow("null version") << checkpointWith(u"membershipVersion"_s, QJsonValue::Null) << u"membershipVersion"_s
                                  << QString();
    QTest::newRow("missing tenant") << checkpointWith(u"tenantId"_s, QJsonValue::Undefined) << u"tenantId"_s
                                    << QString();
    // State is lenient about missing, null and unfamiliar text, as the defaults table shows, but
    // not about a value of the wrong JSON type.
    QTest::newRow("state as a number") << checkpointWith(u"state"_s, 1) << u"state"_s << QString();
}

void TstInboxOverviewProjection::checksCheckpointMembership()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failurePath);
    QFETCH(QString, reason);
    try {
        const auto checkpoint = test::decoded<InboxCheckpointRecord>(json);
        // Reached only when decoding did not throw, so a row that names a failure path has to fail
        // at this point.
        QVERIFY2(failurePath.isEmpty(), "decoding should have failed");
        QCOMPARE(test::reencoded(checkpoint), checkpoint);
    } catch (const JsonDecodingError &error) {
        QCOMPARE(error.path(), failurePath);
        if (!reason.isEmpty())
            QCOMPARE(error.reason(), reason);
    }
}

// The total column shows whether coverage was read: 12 comes from the base record or the patch,
// and 0 from the default.
void TstInboxOverviewProjection::readsCheckpointDefaults_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<InboxCheckpointState>("state");
    QTest::addColumn<qint64>("total");
    QTest::newRow("state missing") << checkpointWith(u"state"_s, QJsonValue::Undefined) << InboxCheckpointState::open
                                   << qint64(12);
    QTest::newRow("state null") << checkpointWith(u"state"_s, QJsonValue::Null) << InboxCheckpointState::open
                                << qint64(12);
    QTest::newRow("completed") << checkpointWith(u"state"_s, u"completed"_s) << InboxCheckpointState::completed
                               << qint64(12);
    // State names are matched with their exact case. Text that matches no name becomes unknown
    // instead of failing, whereas an absent state becomes open.
    QTest::newRow("other case") << checkpointWith(u"state"_s, u"Completed"_s) << InboxCheckpointState::unknown
                                << qint64(12);
    QTest::newRow("empty state") << checkpointWith(u"state"_s, u""_s) << InboxCheckpointState::unknown << qint64(12);
    QTest::newRow("coverage null") << checkpointWith(u"coverage"_s, QJsonValue::Null) << InboxCheckpointState::open
                                   << qint64(0);
    QTest::newRow("coverage with total only")
        << checkpointWith(u"coverage"_s, QJsonObject{{u"total"_s, 12}}) << InboxCheckpointState::open << qint64(12);
    // Each missing count is zero on its own. The total is not worked out from the other counts, so
    // processing 5 still leaves total 0.
    QTest::newRow("coverage with processing only")
        << checkpointWith(u"coverage"_s, QJsonObject{{u"processing"_s, 5}}) << InboxCheckpointState::open << qint64(0);
}

void TstInboxOverviewProjection::readsCheckpointDefaults()
{
    QFETCH(QByteArray, json);
    QFETCH(InboxCheckpointState, state);
    QFETCH(qint64, total);
    const auto checkpoint = test::decoded<InboxCheckpointRecord>(json);
    QCOMPARE(checkpoint.state, state);
    QCOMPARE(checkpoint.coverage.total, total);
    // Unrecognised text is not kept: "Completed" and the empty string both come back as the one
    // raw value of unknown.
    QCOMPARE(checkpoint.toJson().value(u"state"_s).toString(), toRaw(state));

    // Clears the optional times on a copy, because every row inherits them from the base record.
    // Unset times must be left out of the JSON and still survive a round trip.
    auto open = checkpoint;
    open.completedAt.reset();
    open.since.reset();
    const QJsonObject written = open.toJson();
    QVERIFY(!written.contains(u"completedAt"_s) && !written.contains(u"since"_s));
    QCOMPARE(test::reencoded(open), open);
}

// A failure path joins keys with dots and gives list positions counted from zero, so that the
// error leads from the page down to the exact value.
void TstInboxOverviewProjection::failsWholePage_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failurePath");
    QTest::newRow("checkpoint membership") << (R"({"checkpoint": )" + checkpointWith(u"membershipVersion"_s, 3) + "}")
                                           << u"checkpoint.membershipVersion"_s;
    // The first card is valid and the second is not, which gives index 1. One bad card fails the
    // page; it is not skipped to save the others.
    QTest::newRow("bad security card") << QByteArray(R"({"security": [{"id": "a"}, {"id": "b", "headline": 7}]})")
                                       << u"security[1].headline"_s;
    QTest::newRow("obligation missing its id")
        << QByteArray(R"({"needsYou": [{"schemaVersion": 1}]})") << u"needsYou[0].id"_s;
    QTest::newRow("work event without revision")
        << QByteArray(R"({"handledByZovo": [{"eventId": "e"}]})") << u"handledByZovo[0].revision"_s;
    QTest::newRow("bad digest fact") << QByteArray(R"({"summaries": [{"facts": [7]}]})") << u"summaries[0].facts[0]"_s;
    QTest::newRow("access without message")
        << QByteArray(R"({"analysisAccess": {"status": "active"}})") << u"analysisAccess.message"_s;
    QTest::newRow("cursor as a number") << QByteArray(R"({"continuation": {"summaries": 2}})")
                                        << u"continuation.summaries"_s;
    // A section of the wrong kind is reported at the section itself, without an index, because no
    // element was reached.
    QTest::newRow("section as an object") << QByteArray(R"({"routingConflicts": {}})") << u"routingConflicts"_s;
}

void TstInboxOverviewProjection::failsWholePage()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failurePath);
    // The expected side always holds a path, so a result without one can never match.
    QCOMPARE(test::decodingFailure<InboxOverviewProjection>(json), std::optional<QString>(failurePath));
}

void TstInboxOverviewProjection::roundTripsFullPage()
{
    const auto page = test::decoded<InboxOverviewProjection>(fullPage);
    // The checkpoint's coverage and the page's own are told apart by their numbers: the page has
    // total 3, the checkpoint total 12.
    QCOMPARE(page.checkpoint->coverage.newlyArrived, 4);
    QCOMPARE(page.coverage.total, 3);
    // The input gives cursors for needsYou and security only, and the other sections must stay
    // without one.
    QCOMPARE(page.continuation.security, std::optional(u"c5"_s));
    QCOMPARE(page.continuation.summaries, std::nullopt);
    // The half second must survive, so this time cannot be held as a whole number.
    QCOMPARE(page.analysisAccess->verifiedAt, std::optional(1700000000.5));
    QCOMPARE(page.analysisAccess->accessUntil, std::nullopt);
    QCOMPARE(test::reencoded(page), page);

    // The message key is required, but empty text satisfies it. Both times are optional even when
    // the status is active.
    const auto active = test::decoded<InboxAnalysisAccess>(R"({"status": "active", "message": ""})");
    QVERIFY(!active.verifiedAt && !active.accessUntil);

    // The page keeps its own coverage apart from the checkpoint's.
    auto otherCoverage = page;
    // Moves the checkpoint's total from 12 to the page's own 3. Equality that looked at the page's
    // coverage alone would miss the change.
    otherCoverage.checkpoint->coverage.total = 3;
    QVERIFY(otherCoverage != page);
}

// Runs the tests with a core application and no GUI. The moc file has to be included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TstInboxOverviewProjection)
#include "tst_InboxOverviewProjection.moc"
