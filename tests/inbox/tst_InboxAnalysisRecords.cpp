/*
 * Checks how mail analyses and inbox digests are decoded from JSON, which gaps are filled with
 * defaults and which values are refused. Most cases are rows in a table: a slot ending in _data
 * fills it, and the slot of the same name decodes each row and compares the outcome. Failures are
 * compared by the path of the offending member, successes by fields or by encoding the record and
 * decoding it again. The tests share only constant JSON texts and a small builder, so they do not
 * depend on each other's order.
 */
#include "InboxTestSupport.h"

#include "cloud/inbox-records/InboxDigestRecord.h"
#include "cloud/inbox-records/MailAnalysisRecord.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// Values that have a fallback differ from it here: providerMessageId is not the emailId,
// threadRevision is not the sourceRevision, and sourceMessageIds has a second id. A member lost in
// the round trip would therefore come back changed instead of being hidden by its default.
const QByteArray fullAnalysis = R"({
    "id": "an-1", "emailId": "em-1", "accountId": "acct-1", "providerMessageId": "pm-1", "providerThreadId": "pt-1",
    "sourceRevision": "sr-1", "threadRevision": "tr-1", "configurationRevision": 7, "policyRevision": 2,
    "focusRevisions": {"launch": 3}, "disposition": "act", "headline": "Invoice due", "summary": "Pay by Friday",
    "facts": [{"text": "Due Friday", "sourceMessageIds": ["em-1"]}], "sourceMessageIds": ["em-1", "em-0"],
    "matchedFocusExternalKeys": ["launch"], "viewExternalKey": "finance",
    "routingConflict": {"focusExternalKeys": ["launch", "ops"], "targetBotLabels": ["bot-a"]},
    "status": "processing", "receivedAt": 1700000000, "securityRisk": "phishing", "viewRevision": 4,
    "owningBotLabel": "bot-a", "matchedRuleLabel": "Invoices", "explanation": "From a known vendor",
    "promptRevision": 5, "createdAt": 1700000001, "updatedAt": 1700000002000
})";

// As in the analysis, fallbacks would show: externalKey differs from id, viewExternalKey from
// externalKey, and sourceMessageIds holds only one of the two messageIds.
const QByteArray fullDigest = R"({
    "id": "dg-1", "externalKey": "dg-key", "viewExternalKey": "finance", "tenantId": "tenant-1",
    "configurationRevision": 7, "policyRevision": 2, "viewRevision": 4,
    "sourceAnalysisRevisions": {"em-1": {"analysisId": "an-1", "sourceRevision": "sr-1", "providerMetadataRevision": "pmr-1"}},
    "disposition": "watch", "messageIds": ["em-1", "em-2"],
    "entries": [{"emailId": "em-1", "headline": "Invoice", "summary": "Pay", "sourceMessageIds": ["em-1"]}],
    "synthesis": "Two invoices", "facts": [{"text": "Total 200", "sourceMessageIds": ["em-1", "em-2"]}],
    "citations": ["em-2"], "sourceMessageIds": ["em-2"], "revision": 6, "createdAt": 1, "updatedAt": 2
})";

// Splices raw text into an object whose emailId is m1. The text must hold at least one member,
// without a trailing comma; several are separated by commas. For example, "status": true gives
// {"emailId": "m1", "status": true}.
QByteArray analysisWith(const QByteArray &member)
{
    return QByteArray("{\"emailId\": \"m1\", ") + member + QByteArray("}");
}

} // namespace

class TstInboxAnalysisRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds the table of a test by its name plus _data, so the two slots of a pair have to
    // be renamed together.
    void failsOnBadValues_data();
    void failsOnBadValues();
    void defaultsEmptyAnalysis();
    void chainsDefaultsFromOtherFields();
    void readsRevisionTexts_data();
    void readsRevisionTexts();
    void readsRoutingConflicts_data();
    void readsRoutingConflicts();
    void defaultsDispositionPerRecord_data();
    void defaultsDispositionPerRecord();
    void composesFactIdentity_data();
    void composesFactIdentity();
    void roundTripsFullRecords();
};

void TstInboxAnalysisRecords::failsOnBadValues_data()
{
    // Chooses the record type in the test: true decodes an InboxDigestRecord, false a
    // MailAnalysisRecord.
    QTest::addColumn<bool>("digest");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failurePath");
    QTest::newRow("number disposition") << false << analysisWith(R"("disposition": 2)") << u"disposition"_s;
    // List positions in a path count from zero. The first fact is fine without sourceMessageIds,
    // the second has a number as text, so the path is facts[1].text.
    QTest::newRow("bad fact") << false << analysisWith(R"("facts": [{"text": "a"}, {"text": 1}])")
                              << u"facts[1].text"_s;
    // Keys of a map join the path with a dot, like members do. 1.5 is refused because a focus
    // revision has to be whole.
    QTest::newRow("fractional focus revision")
        << false << analysisWith(R"("focusRevisions": {"f": 1.5})") << u"focusRevisions.f"_s;
    QTest::newRow("headline as a list") << false << analysisWith(R"("headline": ["x"])") << u"headline"_s;
    QTest::newRow("status as a Boolean") << false << analysisWith(R"("status": true)") << u"status"_s;
    QTest::newRow("digest with number disposition") << true << QByteArray(R"({"disposition": 1})") << u"disposition"_s;
    // A bad entry is not dropped: its failure ends the decoding of the digest, with the path
    // leading into the entry.
    QTest::newRow("bad entry fails the digest")
        << true << QByteArray(R"({"entries": [{"headline": 5}]})") << u"entries[0].headline"_s;
    // The path names the member that is absent, below the map key m1. Unlike the many digest
    // members with defaults, this one is required.
    QTest::newRow("incomplete source revision")
        << true << QByteArray(R"({"sourceAnalysisRevisions": {"m1": {"analysisId": "a", "sourceRevision": "s"}}})")
        << u"sourceAnalysisRevisions.m1.providerMetadataRevision"_s;
    QTest::newRow("object for messageIds") << true << QByteArray(R"({"messageIds": {}})") << u"messageIds"_s;
}

void TstInboxAnalysisRecords::failsOnBadValues()
{
    QFETCH(bool, digest);
    QFETCH(QByteArray, json);
    QFETCH(QString, failurePath);
    // Both calls return an optional path, so one comparison serves both record types.
    const auto failure =
        digest ? test::decodingFailure<InboxDigestRecord>(json) : test::decodingFailure<MailAnalysisRecord>(json);
    QCOMPARE(failure, std::optional<QString>(failurePath));
}

void TstInboxAnalysisRecords::defaultsEmptyAnalysis()
{
    // An empty object is a valid analysis: every gap below is filled or left without a value.
    const auto first = test::decoded<MailAnalysisRecord>("{}");
    // The generated id has 36 characters, the length of a UUID with hyphens and no braces, and its
    // letters are upper case.
    QCOMPARE(first.id.size(), 36);
    QCOMPARE(first.id, first.id.toUpper());
    QVERIFY(first.emailId.isEmpty() && first.accountId.isEmpty() && first.providerMessageId.isEmpty());
    QVERIFY(first.sourceRevision.isEmpty() && first.threadRevision.isEmpty());
    QCOMPARE(first.disposition, InboxDisposition::unknown);
    QCOMPARE(first.headline, u"Email"_s);
    QCOMPARE(first.status, InboxAnalysisStatus::assessed);
    // The list falls back to the emailId even when that is empty, so it has one empty string in it
    // and is not an empty list.
    QCOMPARE(first.sourceMessageIds, QStringList{QString()});
    QVERIFY(!first.providerThreadId && !first.routingConflict && !first.receivedAt && !first.promptRevision);

    // Each decoding makes a new id, so two analyses read from the same {} are unequal. Code that
    // compares records must not decode a text without an id twice and expect a match.
    const auto second = test::decoded<MailAnalysisRecord>("{}");
    QVERIFY(first.id != second.id);
    QVERIFY(first != second);
    // The generated id is written out, so the second decoding reads it back and does not make
    // another.
    QCOMPARE(test::reencoded(first), first);
}

void TstInboxAnalysisRecords::chainsDefaultsFromOtherFields()
{
    const auto analysis = test::decoded<MailAnalysisRecord>(R"({"emailId": "m1"})");
    QCOMPARE(analysis.providerMessageId, u"m1"_s);
    QCOMPARE(analysis.sourceMessageIds, QStringList{u"m1"_s});

    // The defaults form a chain: externalKey takes the id, then viewExternalKey takes the
    // externalKey. With only the id d1 given, all three are d1.
    const auto onlyId = test::decoded<InboxDigestRecord>(R"({"id": "d1"})");
    QCOMPARE(onlyId.externalKey, u"d1"_s);
    QCOMPARE(onlyId.viewExternalKey, u"d1"_s);
    // The chain does not run backwards: k1 reaches viewExternalKey, while the id is generated with
    // its usual 36 characters.
    const auto onlyKey = test::decoded<InboxDigestRecord>(R"({"externalKey": "k1"})");
    QCOMPARE(onlyKey.viewExternalKey, u"k1"_s);
    QCOMPARE(onlyKey.id.size(), 36);

    const auto onlyMessages = test::decoded<InboxDigestRecord>(R"({"messageIds": ["a", "b"]})");
    QCOMPARE(onlyMessages.sourceMessageIds, (QStringList{u"a"_s, u"b"_s}));

    // An entry uses its emailId both as its identity and as its only source message.
    const auto entry = test::decoded<InboxDigestEntryRecord>(R"({"emailId": "m3"})");
    QCOMPARE(entry.headline, u"Email"_s);
    QCOMPARE(entry.sourceMessageIds, QStringList{u"m3"_s});
    QCOMPARE(entry.id(), u"m3"_s);
}

void TstInboxAnalysisRecords::readsRevisionTexts_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("sourceRevision");
    QTest::addColumn<QString>("threadRevision");
    QTest::newRow("texts") << QByteArray(R"("sourceRevision": "s", "threadRevision": "t")") << u"s"_s << u"t"_s;
    // A whole number is accepted and kept as decimal text. The thread revision is absent and takes
    // the source revision after that conversion, so 42 gives "42" twice.
    QTest::newRow("integer") << QByteArray(R"("sourceRevision": 42)") << u"42"_s << u"42"_s;
    QTest::newRow("negative integer") << QByteArray(R"("sourceRevision": -3, "threadRevision": 7)") << u"-3"_s
                                      << u"7"_s;
    // Revisions are lenient: a Boolean, a fraction or an object becomes empty text instead of
    // failing the analysis, unlike a wrong type in headline or status.
    QTest::newRow("Boolean") << QByteArray(R"("sourceRevision": true)") << QString() << QString();
    // An unusable source revision does not affect a thread revision that has its own text.
    QTest::newRow("fraction") << QByteArray(R"("sourceRevision": 4.5, "threadRevision": "t")") << QString() << u"t"_s;
    QTest::newRow("object") << QByteArray(R"("sourceRevision": {}, "threadRevision": [1])") << QString() << QString();
    QTest::newRow("thread falls back to source")
        << QByteArray(R"("sourceRevision": "s", "threadRevision": null)") << u"s"_s << u"s"_s;
}

void TstInboxAnalysisRecords::readsRevisionTexts()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, sourceRevision);
    QFETCH(QString, threadRevision);
    const auto analysis = test::decoded<MailAnalysisRecord>(analysisWith(members));
    QCOMPARE(analysis.sourceRevision, sourceRevision);
    QCOMPARE(analysis.threadRevision, threadRevision);
    // The revision is written as text even if it came as a number: 42 goes out as "42". An empty
    // one is still written as an empty string, since a missing member would be undefined and not
    // equal.
    QCOMPARE(analysis.toJson().value(u"sourceRevision"_s), QJsonValue(sourceRevision));
}

void TstInboxAnalysisRecords::readsRoutingConflicts_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QStringList>("focusKeys");
    QTest::newRow("object") << QByteArray(R"("routingConflict": {"focusExternalKeys": ["a"]})") << true
                            << QStringList{u"a"_s};
    // A bare true means a conflict without details: the object is present and its lists are empty.
    QTest::newRow("true") << QByteArray(R"("routingConflict": true)") << true << QStringList();
    QTest::newRow("false") << QByteArray(R"("routingConflict": false)") << false << QStringList();
    QTest::newRow("null") << QByteArray(R"("routingConflict": null)") << false << QStringList();
    // Only an object or true gives a conflict; other kinds in this table count as none and raise
    // no error.
    QTest::newRow("text") << QByteArray(R"("routingConflict": "yes")") << false << QStringList();
    // A malformed conflict is dropped as a whole, so that it does not cost the rest of the
    // analysis.
    QTest::newRow("object with a bad member")
        << QByteArray(R"("routingConflict": {"targetBotLabels": 5})") << false << QStringList();
}

void TstInboxAnalysisRecords::readsRoutingConflicts()
{
    QFETCH(QByteArray, members);
    QFETCH(bool, present);
    QFETCH(QStringList, focusKeys);
    // The headline after the conflict shows that decoding went on past an unusable one.
    const auto analysis =
        test::decoded<MailAnalysisRecord>(analysisWith(QByteArray(members + R"(, "headline": "Still read")")));
    QCOMPARE(analysis.headline, u"Still read"_s);
    QCOMPARE(analysis.routingConflict.has_value(), present);
    if (!present) {
        QVERIFY(!analysis.toJson().contains(u"routingConflict"_s));
        return;
    }
    QCOMPARE(analysis.routingConflict->focusExternalKeys, focusKeys);
    // Both lists are written even when empty, so a conflict read from a bare true goes out as an
    // object with two members and is read back as present.
    QCOMPARE(analysis.toJson().value(u"routingConflict"_s).toObject().size(), 2);
    QCOMPARE(test::reencoded(analysis), analysis);
}

void TstInboxAnalysisRecords::defaultsDispositionPerRecord_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<InboxDisposition>("analysis");
    QTest::addColumn<InboxDisposition>("digest");
    // Missing and null take the default of the record type, which is unknown for an analysis but
    // review for a digest.
    QTest::newRow("missing") << QByteArray("{}") << InboxDisposition::unknown << InboxDisposition::review;
    QTest::newRow("null") << QByteArray(R"({"disposition": null})") << InboxDisposition::unknown
                          << InboxDisposition::review;
    // Matching is case-sensitive, so "Act" is not act. Text that is present but not recognised
    // gives unknown in both records; the digest's review default is only for absent or null.
    QTest::newRow("other case") << QByteArray(R"({"disposition": "Act"})") << InboxDisposition::unknown
                                << InboxDisposition::unknown;
    QTest::newRow("junk") << QByteArray(R"({"disposition": "junk"})") << InboxDisposition::junk
                          << InboxDisposition::junk;
}

void TstInboxAnalysisRecords::defaultsDispositionPerRecord()
{
    QFETCH(QByteArray, json);
    QFETCH(InboxDisposition, analysis);
    QFETCH(InboxDisposition, digest);
    QCOMPARE(test::decoded<MailAnalysisRecord>(json).disposition, analysis);
    QCOMPARE(test::decoded<InboxDigestRecord>(json).disposition, digest);
}

void TstInboxAnalysisRecords::composesFactIdentity_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("identity");
    // The identity is the text, a bar, and the ids joined by commas in their given order, so the
    // same ids in another order make another fact.
    QTest::newRow("two ids") << QStringList{u"m1"_s, u"m2"_s} << u"A|m1,m2"_s;
    QTest::newRow("other order") << QStringList{u"m2"_s, u"m1"_s} << u"A|m2,m1"_s;
    // The bar stays even when no id follows it.
    QTest::newRow("no ids") << QStringList() << u"A|"_s;
}

void TstInboxAnalysisRecords::composesFactIdentity()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, identity);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE((MailAnalysisFactRecord{u"A"_s, ids}.id()), identity);
}

void TstInboxAnalysisRecords::roundTripsFullRecords()
{
    const auto analysis = test::decoded<MailAnalysisRecord>(fullAnalysis);
    QCOMPARE(analysis.routingConflict->targetBotLabels, QStringList{u"bot-a"_s});
    QCOMPARE(analysis.focusRevisions.value(u"launch"_s), 3);
    QCOMPARE(test::reencoded(analysis), analysis);

    const auto digest = test::decoded<InboxDigestRecord>(fullDigest);
    QCOMPARE(digest.sourceAnalysisRevisions.value(u"em-1"_s).providerMetadataRevision, u"pmr-1"_s);
    // The digest's own list wins over the fallback, which would have given em-1 and em-2.
    QCOMPARE(digest.sourceMessageIds, QStringList{u"em-2"_s});
    QCOMPARE(test::reencoded(digest), digest);

    auto changed = digest;
    // Changes sr-1 to sr-2 inside a map value, which shows that equality compares the nested
    // revisions and not just the keys.
    changed.sourceAnalysisRevisions[u"em-1"_s].sourceRevision = u"sr-2"_s;
    QVERIFY(changed != digest);
    auto resummarised = digest;
    resummarised.synthesis = u"Two invoices, one paid"_s;
    QVERIFY(resummarised != digest);
}

QTEST_GUILESS_MAIN(TstInboxAnalysisRecords)
#include "tst_InboxAnalysisRecords.moc"
