// The configuration activity page and the reply of a configuration change, as the cloud sends them.
#include "InboxTestSupport.h"

#include "cloud/inbox-records/InboxActivityPage.h"
#include "cloud/inbox-records/InboxConfigurationMutationResult.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// The reference entry that both tests decode on their own and compare with the one inside a page
// or a reply. It has neither before nor undoneByAuditId.
const QByteArray entry = R"({"id": "au-1", "resourceType": "view", "resourceId": "v1", "actor": "user",
    "after": {"name": "Travel"}, "revision": 4, "createdAt": 1700000000000})";
const QByteArray secondEntry = R"({"id": "au-2", "resourceType": "focus", "resourceId": "f1", "actor": "zovo",
    "revision": 5, "createdAt": 1700000001000, "undoneByAuditId": "au-3"})";

// Stands in as the type argument of test::decodingFailure, which is given only a type and the JSON
// text. A mutation result is built in two steps, JSON to MutationEnvelope and envelope to result,
// so a failure in either step reaches the test the same way.
struct Mutation
{
    static InboxConfigurationMutationResult fromJson(const QJsonValue &value)
    {
        return InboxConfigurationMutationResult::fromEnvelope(MutationEnvelope::fromJson(value));
    }
};

} // namespace

class TstInboxActivityRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesActivityPages_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("items"); // -1: decoding fails
        QTest::addColumn<QString>("nextCursor");
        // A missing nextCursor and a null one both mean that no cursor is held.
        QTest::newRow("empty, last page") << R"({"items": []})"_ba << 0 << QString();
        QTest::newRow("null cursor") << R"({"items": [], "nextCursor": null})"_ba << 0 << QString();
        // The page also carries a member named extra, which must not make decoding fail.
        QTest::newRow("two entries and a cursor")
            << R"({"items": [)"_ba + entry + ", " + secondEntry + R"(], "nextCursor": "c2", "extra": 1})" << 2
            << u"c2"_s;
        // An empty literal is a QString that is empty but not null, so this row expects a cursor
        // that is present and empty, unlike the rows with QString().
        QTest::newRow("empty cursor kept") << R"({"items": [], "nextCursor": ""})"_ba << 0 << u""_s;
        QTest::newRow("no items") << R"({"nextCursor": "n"})"_ba << -1 << QString();
        QTest::newRow("null items") << R"({"items": null})"_ba << -1 << QString();
        QTest::newRow("numeric cursor") << R"({"items": [], "nextCursor": 5})"_ba << -1 << QString();
        // Entries are not skipped one by one: the first is good, the second has only an id, and
        // the whole page is refused.
        QTest::newRow("one bad entry fails the page")
            << R"({"items": [)"_ba + entry + R"(, {"id": "au-9"}]})" << -1 << QString();
    }

    void decodesActivityPages()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, items);
        QFETCH(QString, nextCursor);
        const std::optional<QString> failure = test::decodingFailure<InboxActivityPage>(json);
        QCOMPARE(failure.has_value(), items < 0);
        if (items < 0)
            return;
        const auto page = test::decoded<InboxActivityPage>(json);
        QCOMPARE(page.items.size(), items);
        // The null state of the column stands for a missing cursor. Testing isEmpty() here instead
        // would turn the empty cursor row into one without a cursor.
        QCOMPARE(page.nextCursor, nextCursor.isNull() ? std::nullopt : std::optional<QString>(nextCursor));
        // Only the row with two entries gets here; it checks that the entries keep the order of
        // the JSON.
        if (items == 2) {
            QCOMPARE(page.items.at(0), test::decoded<InboxAuditEventRecord>(entry));
            QCOMPARE(page.items.at(1).undoneByAuditId, u"au-3"_s);
        }
    }

    void comparesActivityPages()
    {
        const auto page = test::decoded<InboxActivityPage>(R"({"items": [)"_ba + entry + ", " + secondEntry
                                                           + R"(], "nextCursor": "c2"})");
        InboxActivityPage other = page;
        QCOMPARE(other, page);
        other.nextCursor.reset();
        QVERIFY(other != page);
        // Starts again from the untouched page, so that each inequality comes from a single
        // change.
        other = page;
        // The same two entries in the other order make a different page.
        std::swap(other.items[0], other.items[1]);
        QVERIFY(other != page);
        other = page;
        // Raises the second entry's revision from 5 to 6, so equality has to look inside the
        // entries.
        other.items[1].revision = 6;
        QVERIFY(other != page);
    }

    void decodesMutationReplies_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("replayed"); // -1: decoding fails
        // A missing or null replayed reads as false, hence 0 in both rows.
        QTest::newRow("without replayed") << R"({"audit": )"_ba + entry + "}" << 0;
        QTest::newRow("replayed null") << R"({"audit": )"_ba + entry + R"(, "replayed": null})" << 0;
        QTest::newRow("replayed true") << R"({"audit": )"_ba + entry + R"(, "replayed": true})" << 1;
        QTest::newRow("replayed false") << R"({"audit": )"_ba + entry + R"(, "replayed": false})" << 0;
        QTest::newRow("replayed as text") << R"({"audit": )"_ba + entry + R"(, "replayed": "yes"})" << -1;
        // The number 1 is not taken for true; a present replayed has to be a Boolean.
        QTest::newRow("replayed as number") << R"({"audit": )"_ba + entry + R"(, "replayed": 1})" << -1;
        QTest::newRow("without audit") << R"({"replayed": true})"_ba << -1;
        // A fault inside the nested audit entry fails the whole reply.
        QTest::newRow("audit without actor") << R"({"audit": {"id": "au-1", "resourceType": "view",
            "resourceId": "v1", "revision": 4, "createdAt": 1}})"_ba
                                             << -1;
    }

    void decodesMutationReplies()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, replayed);
        const std::optional<QString> failure = test::decodingFailure<Mutation>(json);
        QCOMPARE(failure.has_value(), replayed < 0);
        if (replayed < 0)
            return;
        const InboxConfigurationMutationResult result = Mutation::fromJson(test::jsonValue(json));
        // The column holds 0 or 1 by now, since the rows with -1 have returned above.
        QCOMPARE(result.replayed, replayed == 1);
        QCOMPARE(result.audit, test::decoded<InboxAuditEventRecord>(entry));
    }

    void comparesMutationResults()
    {
        const InboxConfigurationMutationResult result{test::decoded<InboxAuditEventRecord>(entry), true};
        // The outer parentheses are needed because the preprocessor would otherwise split the
        // macro argument at the comma between the braces.
        QCOMPARE(result, (InboxConfigurationMutationResult{test::decoded<InboxAuditEventRecord>(entry), true}));
        QVERIFY(result != (InboxConfigurationMutationResult{result.audit, false}));
        QVERIFY(result != (InboxConfigurationMutationResult{test::decoded<InboxAuditEventRecord>(secondEntry), true}));
    }
};

QTEST_GUILESS_MAIN(TstInboxActivityRecords)
#include "tst_InboxActivityRecords.moc"
