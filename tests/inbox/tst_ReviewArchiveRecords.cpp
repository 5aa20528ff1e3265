/*
 * Checks how JSON for archive reviews and their undo records is decoded, written back and judged.
 * Many cases start from one complete review or undo document and alter a key, so the outcome can
 * be traced to that key. Decoding follows two rules: a missing or wrongly typed required value
 * rejects the whole document and reports its path, while an unfamiliar status word is accepted and
 * becomes unknown. Other cases use the decoded records to check which statuses are pending, when
 * an undo may be requested, and that encoding and decoding again gives an equal record.
 */
#include "InboxTestSupport.h"

#include "cloud/inbox-records/InboxDigestSourceRevision.h"
#include "cloud/inbox-records/ReviewUndoRecord.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;
using halvic::test::withKey;

namespace {

// Several tests rely on this exact mix: the provider status is failed, the review is completed at
// revision 1, and one of the two sources was archived, which together permit an undo request. The
// first source has no accountId and the second no reason, so both shapes must decode.
const QByteArray reviewJson = R"({"createdAt": 1700000000, "digestId": "dg-1", "digestRevision": 3, "id": "rv-1",
    "orgId": "org-1", "providerStatus": "failed", "reviewStatus": "completed", "revision": 1,
    "sources": [{"emailId": "em-1", "status": "skipped", "reason": "already_archived"},
                {"accountId": "acct-1", "emailId": "em-2", "metadataRevision": "mr", "providerMessageId": "pm",
                 "status": "archived", "threadRevision": "tr"}],
    "tenantId": "tenant-1", "updatedAt": 1700000100000, "userId": "user-1", "workflowRunId": "wf-1"})";

const QByteArray undoJson = R"({"createdAt": 1700000200, "expiresAt": 1700086600000, "id": "rv-1", "orgId": "org-1",
    "originalReviewRevision": 1, "revision": 2,
    "sources": [{"emailId": "em-2", "status": "restored", "accountId": "acct-1", "providerMessageId": "pm", "reason": "already_in_inbox"}],
    "status": "executing", "tenantId": "tenant-1", "updatedAt": 1700000300, "userId": "user-1"})";

// Builds one source per status, in the given order. They share the email id em, so nothing but
// status word and position tells them apart.
QJsonArray sources(const QStringList &statuses)
{
    QJsonArray list;
    for (const QString &status : statuses)
        list.append(QJsonObject{{u"emailId"_s, u"em"_s}, {u"status"_s, status}});
    return list;
}

// Turns the type name of a data row into the record type to decode, since a template argument
// cannot come from a table. The result is empty when decoding succeeds and otherwise holds the
// path of the offending value. A name that matches no branch is decoded as ReviewUndoStatus, so a
// misspelt type is not reported as such.
std::optional<QString> failureOf(const QString &type, const QByteArray &json)
{
    if (type == u"review")
        return test::decodingFailure<ReviewArchiveRecord>(json);
    if (type == u"source")
        return test::decodingFailure<ReviewArchiveSource>(json);
    if (type == u"page")
        return test::decodingFailure<ReviewArchivePage>(json);
    if (type == u"archived")
        return test::decodingFailure<ReviewArchiveMutationResult>(json);
    if (type == u"revision")
        return test::decodingFailure<InboxDigestSourceRevision>(json);
    if (type == u"undo")
        return test::decodingFailure<ReviewUndoRecord>(json);
    if (type == u"undoSource")
        return test::decodingFailure<ReviewUndoSource>(json);
    if (type == u"undone")
        return test::decodingFailure<ReviewUndoMutationResult>(json);
    if (type == u"availability")
        return test::decodingFailure<ReviewUndoAvailability>(json);
    return test::decodingFailure<ReviewUndoStatus>(json);
}

} // namespace

class TstReviewArchiveRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once per row, so
    // the two have to be renamed together.
    void decodesStrictly_data();
    void decodesStrictly();
    void fallsBackToUnknownStatuses();
    void tellsPendingStatuses_data();
    void tellsPendingStatuses();
    void allowsUndoRequest_data();
    void allowsUndoRequest();
    void roundTripsAndCompares();
};

void TstReviewArchiveRecords::decodesStrictly_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failurePath"); // empty: decodes

    QTest::newRow("review") << u"review"_s << reviewJson << QString();
    // Covers both ways an optional can be empty: inserting Undefined into a QJsonObject removes
    // the key, while Null keeps it with a null value.
    QTest::newRow("review without optionals")
        << u"review"_s
        << withKey(withKey(reviewJson, u"orgId"_s, QJsonValue::Undefined), u"workflowRunId"_s, QJsonValue::Null)
        << QString();
    QTest::newRow("review without user") << u"review"_s << withKey(reviewJson, u"userId"_s, QJsonValue::Undefined)
                                         << u"userId"_s;
    QTest::newRow("null review status") << u"review"_s << withKey(reviewJson, u"reviewStatus"_s, QJsonValue::Null)
                                        << u"reviewStatus"_s;
    QTest::newRow("revision as text") << u"review"_s << withKey(reviewJson, u"revision"_s, u"1"_s) << u"revision"_s;
    QTest::newRow("numeric provider status")
        << u"review"_s << withKey(reviewJson, u"providerStatus"_s, 2) << u"providerStatus"_s;
    // The path holds index and key, because the error arises inside the list element. The bad
    // source is not skipped; it takes the whole review down with it.
    QTest::newRow("bad source fails the review")
        << u"review"_s << withKey(reviewJson, u"sources"_s, QJsonArray{QJsonObject{{u"emailId"_s, u"e"_s}}})
        << u"sources[0].status"_s;
    QTest::newRow("source with two keys")
        << u"source"_s << QByteArray(R"({"emailId": "e", "status": "archived"})") << QString();
    QTest::newRow("source without status") << u"source"_s << QByteArray(R"({"emailId": "e"})") << u"status"_s;
    QTest::newRow("page with null cursor") << u"page"_s << QByteArray(R"({"items": [], "cursor": null})") << QString();
    // Zero is a real cursor and must not be taken for a missing one.
    QTest::newRow("page with cursor 0") << u"page"_s << QByteArray(R"({"items": [], "cursor": 0})") << QString();
    QTest::newRow("page with text cursor") << u"page"_s << QByteArray(R"({"items": [], "cursor": "2"})") << u"cursor"_s;
    QTest::newRow("page without items") << u"page"_s << QByteArray(R"({"cursor": 2})") << u"items"_s;
    // The first item is the full review, so the fault is at index 1. That object lacks userId as
    // well as createdAt, and the expected path names createdAt, so this row also depends on which
    // field is read first.
    QTest::newRow("one bad record fails the page")
        << u"page"_s << (R"({"items": [)" + reviewJson + R"(, {"id": "x"}]})") << u"items[1].createdAt"_s;
    QTest::newRow("archive reply without replayed")
        << u"archived"_s << (R"({"review": )" + reviewJson + "}") << u"replayed"_s;
    QTest::newRow("source revision without metadata")
        << u"revision"_s << QByteArray(R"({"analysisId": "a", "sourceRevision": "s"})")
        << u"providerMetadataRevision"_s;
    QTest::newRow("undo") << u"undo"_s << undoJson << QString();
    QTest::newRow("undo without org") << u"undo"_s << withKey(undoJson, u"orgId"_s, QJsonValue::Undefined) << QString();
    QTest::newRow("undo without original revision")
        << u"undo"_s << withKey(undoJson, u"originalReviewRevision"_s, QJsonValue::Undefined)
        << u"originalReviewRevision"_s;
    QTest::newRow("undo source without email")
        << u"undoSource"_s << QByteArray(R"({"status": "restored"})") << u"emailId"_s;
    QTest::newRow("undo reply without replayed") << u"undone"_s << (R"({"undo": )" + undoJson + "}") << u"replayed"_s;
    QTest::newRow("availability alone") << u"availability"_s << QByteArray(R"({"available": true})") << QString();
    QTest::newRow("availability as text")
        << u"availability"_s << QByteArray(R"({"available": "true"})") << u"available"_s;
    QTest::newRow("availability missing")
        << u"availability"_s << QByteArray(R"({"reason": "review_undo_expired"})") << u"available"_s;
    QTest::newRow("empty status") << u"status"_s << QByteArray("{}") << QString();
    QTest::newRow("status with null undo")
        << u"status"_s << QByteArray(R"({"undo": null, "availability": {"available": false}})") << QString();
    // An undo may be absent or null, but once present it has to be complete. The path gets the
    // name of the outer key as a prefix.
    QTest::newRow("status with incomplete undo")
        << u"status"_s << (R"({"undo": )" + withKey(undoJson, u"expiresAt"_s, QJsonValue::Undefined) + "}")
        << u"undo.expiresAt"_s;
}

void TstReviewArchiveRecords::decodesStrictly()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, json);
    QFETCH(QString, failurePath);
    const std::optional<QString> failure = failureOf(type, json);
    if (failurePath.isEmpty())
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    else
        QCOMPARE(failure, std::optional<QString>(failurePath));
}

// A status word outside the set of its type decodes as unknown, so one new word does not cost the
// whole record. The strict rows show the limit: a number in the same place is refused.
void TstReviewArchiveRecords::fallsBackToUnknownStatuses()
{
    // Both words are near misses: Confirmed differs from the known status only in its capital, and
    // restored belongs to undo sources, not to review sources.
    const auto review = test::decoded<ReviewArchiveRecord>(
        withKey(withKey(reviewJson, u"providerStatus"_s, u"Confirmed"_s), u"sources"_s, sources({u"restored"_s})));
    QCOMPARE(review.providerStatus, ReviewProviderStatus::unknown);
    QCOMPARE(review.sources.at(0).status, ReviewSourceStatus::unknown);
    QCOMPARE(review.toJson().value(u"providerStatus"_s).toString(), u"unknown"_s);

    // The status of an undo record uses the provider statuses, so restored, valid for its sources,
    // is unknown here and therefore not pending.
    const auto undo = test::decoded<ReviewUndoRecord>(withKey(undoJson, u"status"_s, u"restored"_s));
    QCOMPARE(undo.status, ReviewProviderStatus::unknown);
    QVERIFY(!isPending(undo.status));
    QCOMPARE(test::decoded<ReviewUndoSource>(R"({"emailId": "e", "status": "archived"})").status,
             ReviewUndoSourceStatus::unknown);

    // fromRaw itself gives no value for an unmatched word; the fallback is added when a record is
    // decoded. The literal word unknown does match, so a record written out with it can be read
    // again.
    QCOMPARE(fromRaw<ReviewProviderStatus>(u"Confirmed"_s), std::nullopt);
    QCOMPARE(fromRaw<ReviewUndoSourceStatus>(u"unknown"_s), std::optional(ReviewUndoSourceStatus::unknown));
}

void TstReviewArchiveRecords::tellsPendingStatuses_data()
{
    QTest::addColumn<ReviewProviderStatus>("status");
    QTest::addColumn<bool>("pending");
    QTest::newRow("pending") << ReviewProviderStatus::pending << true;
    QTest::newRow("executing") << ReviewProviderStatus::executing << true;
    QTest::newRow("confirmed") << ReviewProviderStatus::confirmed << false;
    QTest::newRow("partial") << ReviewProviderStatus::partial << false;
    QTest::newRow("failed") << ReviewProviderStatus::failed << false;
    QTest::newRow("uncertain") << ReviewProviderStatus::uncertain << false;
    QTest::newRow("unknown") << ReviewProviderStatus::unknown << false;
}

void TstReviewArchiveRecords::tellsPendingStatuses()
{
    QFETCH(ReviewProviderStatus, status);
    QFETCH(bool, pending);
    QCOMPARE(isPending(status), pending);
}

// Each row replaces at most one key of a review that permits an undo, so a refusal is caused by
// that key alone.
void TstReviewArchiveRecords::allowsUndoRequest_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("allowed");
    // An empty key leaves the review as it is. Its provider status is failed, yet em-2 was
    // archived, so there is something to undo.
    QTest::newRow("failed archive that moved a message") << QString() << QJsonValue() << true;
    QTest::newRow("confirmed") << u"providerStatus"_s << QJsonValue(u"confirmed"_s) << true;
    QTest::newRow("uncertain") << u"providerStatus"_s << QJsonValue(u"uncertain"_s) << true;
    QTest::newRow("still executing") << u"providerStatus"_s << QJsonValue(u"executing"_s) << false;
    QTest::newRow("unknown provider status") << u"providerStatus"_s << QJsonValue(u"done"_s) << false;
    // Together with the unmodified review at revision 1, which is allowed, this row puts the limit
    // between 0 and 1.
    QTest::newRow("revision 0") << u"revision"_s << QJsonValue(0) << false;
    QTest::newRow("negative revision") << u"revision"_s << QJsonValue(-1) << false;
    QTest::newRow("review status complete") << u"reviewStatus"_s << QJsonValue(u"complete"_s) << false;
    QTest::newRow("review status capitalised") << u"reviewStatus"_s << QJsonValue(u"Completed"_s) << false;
    // At least one archived source is needed. Here there is none, while archived next to failed,
    // further down, is enough.
    QTest::newRow("nothing archived") << u"sources"_s << QJsonValue(sources({u"skipped"_s, u"failed"_s})) << false;
    QTest::newRow("no sources") << u"sources"_s << QJsonValue(QJsonArray()) << false;
    QTest::newRow("archived first") << u"sources"_s << QJsonValue(sources({u"archived"_s, u"failed"_s})) << true;
}

void TstReviewArchiveRecords::allowsUndoRequest()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(bool, allowed);
    const QByteArray json = key.isEmpty() ? reviewJson : withKey(reviewJson, key, value);
    QCOMPARE(test::decoded<ReviewArchiveRecord>(json).allowsUndoRequest(), allowed);
}

void TstReviewArchiveRecords::roundTripsAndCompares()
{
    const auto review = test::decoded<ReviewArchiveRecord>(reviewJson);
    QCOMPARE(test::reencoded(review), review);
    const auto bare = test::decoded<ReviewArchiveRecord>(
        withKey(withKey(reviewJson, u"orgId"_s, QJsonValue::Undefined), u"workflowRunId"_s, QJsonValue::Undefined));
    QVERIFY(!bare.toJson().contains(u"orgId"_s) && !bare.toJson().contains(u"workflowRunId"_s));
    QCOMPARE(test::reencoded(bare), bare);

    auto reordered = review;
    std::swap(reordered.sources[0], reordered.sources[1]);
    QVERIFY(reordered != review);

    const auto page = test::decoded<ReviewArchivePage>(R"({"items": [)" + reviewJson + R"(], "cursor": 0})");
    QCOMPARE(page.cursor, std::optional<qint64>(0));
    QCOMPARE(test::reencoded(page), page);

    const auto status = test::decoded<ReviewUndoStatus>(
        R"({"undo": )" + undoJson
        + R"(, "availability": {"available": false, "expiresAt": 1700086600000, "reason": "already_requested"}})");
    QVERIFY(isPending(status.undo->status));
    QCOMPARE(test::reencoded(status), status);
    // With both parts empty the status writes no keys, matching the empty object that the strict
    // rows accept.
    QCOMPARE(ReviewUndoStatus().toJson(), QJsonObject());

    const ReviewUndoAvailability availability{true, std::nullopt, std::nullopt};
    // The extra parentheses keep the commas inside the braces from splitting the arguments of the
    // macro.
    QCOMPARE((ReviewUndoStatus{std::nullopt, availability}), (ReviewUndoStatus{std::nullopt, availability}));
    QVERIFY((ReviewUndoStatus{status.undo, availability}) != (ReviewUndoStatus{std::nullopt, availability}));
}

// No window system is needed, so the test runs on a QCoreApplication. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstReviewArchiveRecords)
#include "tst_ReviewArchiveRecords.moc"
