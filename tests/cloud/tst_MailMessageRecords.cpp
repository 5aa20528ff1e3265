// Accounts, message summaries, listing pages and sync run records as the cloud sends them.
#include "CloudRecordTesting.h"
#include "cloud/mail-records/MailAccountDto.h"
#include "cloud/mail-records/MailMessageListResponse.h"
#include "cloud/mail-records/MailSyncRunStatus.h"

#include <QtTest/QTest>

#include <functional>

using namespace halvic;
using namespace halvic::test;
using namespace Qt::StringLiterals;

// Checks how mail accounts, message summaries, pages and sync run records are decoded from JSON
// and encoded again. Most cases are rows of one table: decodes() picks a decoder by the record
// name in the row and compares its outcome with the expected JSON or error path. The remaining
// tests look at the decoded members directly, for what a round trip can hide: fields in the wrong
// member, absent values confused with false or empty ones, and integers that lose precision. A
// faulty item fails its whole page, except that a message with an integer receivedAt out of range
// is dropped.
class TstMailMessageRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodes_data();
    void decodes();
    void decodedFieldsLandInTheirMembers();
    void absentOptionalsDifferFromPresentOnes();
    void keepsIntegersExactToSixtyFourBits();
};

void TstMailMessageRecords::decodes_data()
{
    // The name must match a key of the decoder table in decodes(), so rows for a further record
    // type need an entry there as well.
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("expected"); // the record encoded again, or "error at <path>"

    // Message summaries: only `id` is required, and only the times and the state have defaults.
    QTest::newRow("message with only an id")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1"})")
        << QByteArray(R"({"id":"m1","receivedAt":0,"updatedAt":0,"state":"active"})");
    // For fields that may be missing, null means the same as absent: the state becomes "active",
    // the time 0, and isRead, which has no default, disappears from the output.
    QTest::newRow("null state and time take the defaults")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","state":null,"receivedAt":null,"isRead":null})")
        << QByteArray(R"({"id":"m1","receivedAt":0,"updatedAt":0,"state":"active"})");
    // Defaults fill in for absent or null values only. An empty state was sent by the cloud and is
    // not turned into "active".
    QTest::newRow("empty state and zero time stay as sent")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","state":"","updatedAt":0,"receivedAt":5})")
        << QByteArray(R"({"id":"m1","receivedAt":5,"updatedAt":0,"state":""})");
    // bcc is not sent and stays out of the output, while the empty cc is written back as an empty
    // list.
    QTest::newRow("false and empty lists are kept apart from absent")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","isRead":false,"to":["a@x"],"cc":[]})")
        << QByteArray(
               R"({"id":"m1","isRead":false,"to":["a@x"],"cc":[],"receivedAt":0,"updatedAt":0,"state":"active"})");
    // What counts is the value, not the spelling: 2.0 becomes 2, while 1.5 in a later row is an
    // error.
    QTest::newRow("whole number written with a fraction is an integer")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","receivedAt":2.0})")
        << QByteArray(R"({"id":"m1","receivedAt":2,"updatedAt":0,"state":"active"})");
    // Key names match exactly, so messageID is unknown and does not set id. An unknown key may
    // hold a value of any shape.
    QTest::newRow("unknown keys are dropped")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","messageID":"x","folder":{"a":1}})")
        << QByteArray(R"({"id":"m1","receivedAt":0,"updatedAt":0,"state":"active"})");
    // Serves as both input and expected output. The state and both times differ from their
    // defaults, so a field lost on the way cannot be hidden by a default that happens to match.
    const QByteArray fullMessage = R"({"id":"m1","accountId":"a1","provider":"gmail","providerMessageId":"p1",
        "inReplyToProviderMessageId":"p0","threadId":"t1","from":"Ann <ann@x>","to":["b@x"],"cc":["c@x"],
        "bcc":["d@x"],"subject":"Hi","preview":"Hello","receivedAt":1700000000000,"updatedAt":1700000000500,
        "isRead":true,"isFlagged":false,"hasAttachments":true,
        "attachments":[{"id":"att1","fileName":"a.pdf","contentType":"application/pdf","size":10,"isInline":false}],
        "labels":["INBOX","UNREAD"],"sentMode":"reply","state":"deleted"})";
    QTest::newRow("every field round-trips") << u"MailMessageDto"_s << fullMessage << fullMessage;
    QTest::newRow("missing id fails") << u"MailMessageDto"_s << QByteArray(R"({"subject":"x"})")
                                      << QByteArray("error at id");
    QTest::newRow("fractional time fails")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","receivedAt":1.5})") << QByteArray("error at receivedAt");
    QTest::newRow("time as digits in a string fails")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","receivedAt":"1700000000000"})")
        << QByteArray("error at receivedAt");
    // This is 2^63, one more than the largest signed 64-bit integer. It must be reported, not
    // wrapped round or clamped.
    QTest::newRow("time beyond 64 bits fails")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","updatedAt":9223372036854775808})")
        << QByteArray("error at updatedAt");
    // A time of receipt must name an instant from year 1 to year 9999, the range every store
    // reads back: alone such a message fails; in a page it is left out and the rest is kept.
    QTest::newRow("time of receipt past 9999 fails")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","receivedAt":253402300800000})")
        << QByteArray("error at receivedAt");
    // Year 1 begins at -62135596800000 in UTC; this time lies 731 days earlier.
    QTest::newRow("time of receipt before year 1 fails")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","receivedAt":-62198755200000})")
        << QByteArray("error at receivedAt");
    QTest::newRow("the last millisecond of 9999 is kept")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","receivedAt":253402300799999})")
        << QByteArray(R"({"id":"m1","receivedAt":253402300799999,"updatedAt":0,"state":"active"})");
    // The time of m2 is a proper 64-bit integer but far past 9999, so only m2 goes. The messages
    // on either side keep their order, and the page reports no error.
    QTest::newRow("a page leaves out a message received past 9999")
        << u"MailMessageListResponse"_s
        << QByteArray(R"({"items":[{"id":"m1","receivedAt":5},{"id":"m2","receivedAt":9007199254740993},)"
                      R"({"id":"m3","receivedAt":7}],"serverTime":1})")
        << QByteArray(R"({"items":[{"id":"m1","receivedAt":5,"updatedAt":0,"state":"active"},)"
                      R"({"id":"m3","receivedAt":7,"updatedAt":0,"state":"active"}],"serverTime":1})");
    // The dropped message is not listed in removedIds either, and resyncRequired stays false, so
    // the reply itself gives no sign that something was left out.
    QTest::newRow("a page of changes leaves it out too")
        << u"MailDeltaResponse"_s << QByteArray(R"({"items":[{"id":"m2","receivedAt":253402300800000}]})")
        << QByteArray(R"({"items":[],"removedIds":[],"serverTime":0,"resyncRequired":false})");
    // Leaving a message out is reserved for integers out of range. A time of the wrong kind fails
    // the page, and the path names the item by its index counted from zero.
    QTest::newRow("a page still fails on a time that is no integer")
        << u"MailMessageListResponse"_s << QByteArray(R"({"items":[{"id":"m1"},{"id":"m2","receivedAt":1.5}]})")
        << QByteArray("error at items[1].receivedAt");
    QTest::newRow("Boolean as a number fails")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","isRead":1})") << QByteArray("error at isRead");
    // A list is not trimmed to its good entries: the bad second label fails the whole message.
    QTest::newRow("one bad label fails the message")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","labels":["INBOX",3]})") << QByteArray("error at labels[1]");
    // The first attachment has nothing but an id and passes, so id is the one field an attachment
    // needs. The path runs through the list to the missing field.
    QTest::newRow("one bad attachment fails the message")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","attachments":[{"id":"a"},{"fileName":"b"}]})")
        << QByteArray("error at attachments[1].id");
    // The sender is one plain string, such as "Ann <ann@x>" in the full message above, and no
    // object is converted to it.
    QTest::newRow("sender as an address object fails")
        << u"MailMessageDto"_s << QByteArray(R"({"id":"m1","from":{"identifier":"a@x"}})")
        << QByteArray("error at from");

    // Pages.
    QTest::newRow("empty listing page") << u"MailMessageListResponse"_s << QByteArray("{}")
                                        << QByteArray(R"({"items":[],"serverTime":0})");
    QTest::newRow("listing page with cursor and freshness")
        << u"MailMessageListResponse"_s
        << QByteArray(R"({"items":[{"id":"m1"}],"nextCursor":"c2","serverTime":9,"indexFreshAsOf":8})")
        << QByteArray(R"({"items":[{"id":"m1","receivedAt":0,"updatedAt":0,"state":"active"}],
                          "nextCursor":"c2","serverTime":9,"indexFreshAsOf":8})");
    // Unlike a time of receipt out of range, a missing id is not skipped over: the good first item
    // is given up too.
    QTest::newRow("page whose second item lacks an id fails whole")
        << u"MailMessageListResponse"_s << QByteArray(R"({"items":[{"id":"m1"},{"subject":"x"}],"serverTime":1})")
        << QByteArray("error at items[1].id");
    QTest::newRow("items that are not an array fail")
        << u"MailMessageListResponse"_s << QByteArray(R"({"items":{"id":"m1"}})") << QByteArray("error at items");
    // The delta always writes its two lists, serverTime and resyncRequired. nextCursor, nextSince
    // and indexFreshAsOf have no default and stay absent.
    QTest::newRow("delta with only a null resync flag")
        << u"MailDeltaResponse"_s << QByteArray(R"({"resyncRequired":null})")
        << QByteArray(R"({"items":[],"removedIds":[],"serverTime":0,"resyncRequired":false})");
    // The three times are 77, 78 and 70, so a value written under the wrong key would show.
    QTest::newRow("delta with every field")
        << u"MailDeltaResponse"_s
        << QByteArray(R"({"items":[],"removedIds":["m2","m3"],"nextCursor":"c","nextSince":77,"serverTime":78,
                          "resyncRequired":true,"indexFreshAsOf":70})")
        << QByteArray(R"({"items":[],"removedIds":["m2","m3"],"nextCursor":"c","nextSince":77,"serverTime":78,
                          "resyncRequired":true,"indexFreshAsOf":70})");
    // No text is converted to a Boolean. Reading "true" loosely could as easily turn a malformed
    // flag into false and miss a resync.
    QTest::newRow("delta resync flag as a string fails")
        << u"MailDeltaResponse"_s << QByteArray(R"({"resyncRequired":"true"})")
        << QByteArray("error at resyncRequired");
    QTest::newRow("delta removed id as a number fails")
        << u"MailDeltaResponse"_s << QByteArray(R"({"removedIds":[42]})") << QByteArray("error at removedIds[0]");
    QTest::newRow("empty batch") << u"MailBatchGetResponse"_s << QByteArray("{}")
                                 << QByteArray(R"({"items":[],"missingIds":[]})");
    // The defaults of a message apply inside a batch as well: the item is sent without times and
    // comes back with zeros.
    QTest::newRow("batch with found and missing ids")
        << u"MailBatchGetResponse"_s << QByteArray(R"({"items":[{"id":"m1","state":"active"}],"missingIds":["m9"]})")
        << QByteArray(R"({"items":[{"id":"m1","receivedAt":0,"updatedAt":0,"state":"active"}],"missingIds":["m9"]})");

    // Accounts.
    const QByteArray fullAccount = R"({"id":"a1","provider":"gmail","email":"me@x","name":"Me","status":"error",
        "lastSyncAt":1,"lastError":"token expired","syncCursorKind":"history","disconnectedAt":2,"lastAttemptAt":3,
        "lastSuccessAt":4,"lastFullListingAt":5,"lastErrorAt":6,"consecutiveFailures":7,"needsReconnect":true})";
    QTest::newRow("account with every field") << u"MailAccountDto"_s << fullAccount << fullAccount;
    // The name is optional, so null drops it, and so are the times, the failure count and
    // needsReconnect, which do not appear here.
    QTest::newRow("account with a null name")
        << u"MailAccountDto"_s
        << QByteArray(R"({"id":"a1","provider":"outlook","email":"me@x","status":"connected","name":null})")
        << QByteArray(R"({"id":"a1","provider":"outlook","email":"me@x","status":"connected"})");
    QTest::newRow("account without status fails")
        << u"MailAccountDto"_s << QByteArray(R"({"id":"a1","provider":"gmail","email":"me@x"})")
        << QByteArray("error at status");
    // In a required field null counts as missing and is an error, where the optional name above
    // just disappears.
    QTest::newRow("account with a null email fails")
        << u"MailAccountDto"_s << QByteArray(R"({"id":"a1","provider":"gmail","email":null,"status":"connected"})")
        << QByteArray("error at email");
    // The count follows the same integer rule as the times: 0.5 is refused, not rounded to 0 or 1.
    QTest::newRow("account failure count with a fraction fails")
        << u"MailAccountDto"_s
        << QByteArray(R"({"id":"a1","provider":"gmail","email":"me@x","status":"connected","consecutiveFailures":0.5})")
        << QByteArray("error at consecutiveFailures");

    // Sync runs.
    QTest::newRow("empty sync trigger") << u"MailSyncTrigger"_s << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("sync trigger with a run")
        << u"MailSyncTrigger"_s << QByteArray(R"({"runId":"r1","triggerType":"manual"})")
        << QByteArray(R"({"runId":"r1","triggerType":"manual"})");
    // The decoder checks that the status is a string but not which word it is, so a status the
    // client does not know does not fail the record.
    QTest::newRow("sync run status accepts any word")
        << u"MailSyncRunStatus"_s << QByteArray(R"({"runId":"r1","status":"paused-by-admin"})")
        << QByteArray(R"({"runId":"r1","status":"paused-by-admin"})");
    QTest::newRow("sync run status without status fails")
        << u"MailSyncRunStatus"_s << QByteArray(R"({"runId":"r1"})") << QByteArray("error at status");
}

void TstMailMessageRecords::decodes()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, expected);

    // Built on the first row and shared by the rest, since decodes() runs once per row.
    // std::function gives the instances of decodeOutcome, one per record type, a common type to
    // store.
    static const QHash<QString, std::function<QByteArray(const QByteArray &)>> decoders{
        {u"MailMessageDto"_s, decodeOutcome<MailMessageDto>},
        {u"MailMessageListResponse"_s, decodeOutcome<MailMessageListResponse>},
        {u"MailDeltaResponse"_s, decodeOutcome<MailDeltaResponse>},
        {u"MailBatchGetResponse"_s, decodeOutcome<MailBatchGetResponse>},
        {u"MailAccountDto"_s, decodeOutcome<MailAccountDto>},
        {u"MailSyncTrigger"_s, decodeOutcome<MailSyncTrigger>},
        {u"MailSyncRunStatus"_s, decodeOutcome<MailSyncRunStatus>},
    };
    // Without this check a misspelt record name would make value() return an empty std::function,
    // and calling that throws instead of reporting a plain test failure.
    QVERIFY(decoders.contains(record));
    QCOMPARE(decoders.value(record)(json), expectedOutcome(expected));
}

// A round trip alone would not notice two fields swapped in both directions.
void TstMailMessageRecords::decodedFieldsLandInTheirMembers()
{
    const MailMessageDto message = MailMessageDto::fromJson(jsonValue(R"({"id":"m1","accountId":"a1",
        "provider":"gmail","providerMessageId":"p1","inReplyToProviderMessageId":"p0","threadId":"t1",
        "from":"f","to":["to"],"cc":["cc"],"bcc":["bcc"],"subject":"s","preview":"v","receivedAt":11,
        "updatedAt":12,"isRead":true,"isFlagged":false,"hasAttachments":true,"attachments":[{"id":"x","size":3}],
        "labels":["L"],"sentMode":"forward","state":"active"})"));
    // The values are given by position, so their order must follow the order in which
    // MailMessageDto declares its members. Texts and times are all different: if receivedAt and
    // updatedAt changed places, 11 and 12 would no longer match.
    const MailMessageDto expected{u"m1"_s,
                                  u"a1"_s,
                                  u"gmail"_s,
                                  u"p1"_s,
                                  u"p0"_s,
                                  u"t1"_s,
                                  u"f"_s,
                                  QStringList{u"to"_s},
                                  QStringList{u"cc"_s},
                                  QStringList{u"bcc"_s},
                                  u"s"_s,
                                  u"v"_s,
                                  11,
                                  12,
                                  true,
                                  false,
                                  true,
                                  QList<MailAttachmentDto>{{u"x"_s, std::nullopt, std::nullopt, 3, std::nullopt}},
                                  QStringList{u"L"_s},
                                  u"forward"_s,
                                  u"active"_s};
    QVERIFY(message == expected);

    // The numbers 1 to 7 follow the order of the integer members, from lastSyncAt to
    // consecutiveFailures, so two of them exchanged cannot compare equal.
    const MailAccountDto account = MailAccountDto::fromJson(jsonValue(R"({"id":"a1","provider":"gmail",
        "email":"me@x","name":"n","status":"connected","lastSyncAt":1,"lastError":"e","syncCursorKind":"k",
        "disconnectedAt":2,"lastAttemptAt":3,"lastSuccessAt":4,"lastFullListingAt":5,"lastErrorAt":6,
        "consecutiveFailures":7,"needsReconnect":false})"));
    const MailAccountDto expectedAccount{
        u"a1"_s, u"gmail"_s, u"me@x"_s, u"n"_s, u"connected"_s, 1, u"e"_s, u"k"_s, 2, 3, 4, 5, 6, 7, false};
    QVERIFY(account == expectedAccount);

    const MailDeltaResponse delta = MailDeltaResponse::fromJson(
        jsonValue(R"({"removedIds":["r"],"nextCursor":"c","nextSince":5,"serverTime":6,"indexFreshAsOf":4})"));
    // Comparing with a filled optional checks two things at once: that the value is present and
    // that it is 5. serverTime is a plain integer, because it has a default.
    QCOMPARE(delta.nextSince, std::optional<qint64>(5));
    QCOMPARE(delta.serverTime, 6);
    QCOMPARE(delta.indexFreshAsOf, std::optional<qint64>(4));
}

void TstMailMessageRecords::absentOptionalsDifferFromPresentOnes()
{
    // The two messages differ in isRead alone. A message known to be unread must not equal one
    // whose read state was never sent.
    const MailMessageDto unread = MailMessageDto::fromJson(jsonValue(R"({"id":"m1","isRead":false})"));
    const MailMessageDto unknown = MailMessageDto::fromJson(jsonValue(R"({"id":"m1"})"));
    QVERIFY(!(unread == unknown));
    QCOMPARE(unread.isRead, std::optional<bool>(false));
    QVERIFY(!unknown.isRead);

    const MailMessageDto noLabels = MailMessageDto::fromJson(jsonValue(R"({"id":"m1","labels":[]})"));
    QVERIFY(noLabels.labels.has_value());
    QVERIFY(!(noLabels == unknown));
    // The encoder has to write the empty list. If it left the key out, the second decoding would
    // give absent labels and the messages would differ.
    QCOMPARE(MailMessageDto::fromJson(noLabels.toJson()), noLabels);
}

void TstMailMessageRecords::keepsIntegersExactToSixtyFourBits()
{
    // The time of receipt has a range of its own (above); the time of change is any 64-bit value.
    const MailMessageDto message = MailMessageDto::fromJson(
        jsonValue(R"({"id":"m1","receivedAt":1700000000001,"updatedAt":-9223372036854775808})"));
    QCOMPARE(message.receivedAt, Q_INT64_C(1700000000001));
    QCOMPARE(message.updatedAt, std::numeric_limits<qint64>::min());
    // The canonical style puts the keys in alphabetical order, which is why state stands before
    // updatedAt. The text is compared byte for byte, so the encoder must print the smallest 64-bit
    // integer digit by digit.
    QCOMPARE(json::encode(message.toJson(), json::JsonStyle::Canonical),
             QByteArray(R"({"id":"m1","receivedAt":1700000000001,"state":"active","updatedAt":-9223372036854775808})"));
    // The value is 2^53 + 1, the first whole number a double cannot hold. Passing through a double
    // anywhere on the way would give 9007199254740992, whereas the two values above would survive
    // one unchanged.
    QCOMPARE(MailMessageDto::fromJson(jsonValue(R"({"id":"m1","updatedAt":9007199254740993})")).updatedAt,
             Q_INT64_C(9007199254740993));
}

QTEST_GUILESS_MAIN(TstMailMessageRecords)
#include "tst_MailMessageRecords.moc"
