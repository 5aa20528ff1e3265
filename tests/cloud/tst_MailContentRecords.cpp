// Message bodies, provider search pages and fetched conversations.
#include "CloudRecordTesting.h"
#include "cloud/mail-records/MailMessageContent.h"
#include "cloud/mail-records/MailSearchPage.h"
#include "cloud/mail-records/MailThreadResponse.h"

#include <QtCore/QSet>
#include <QtTest/QTest>

#include <functional>

using namespace halvic;
using namespace halvic::test;
using namespace Qt::StringLiterals;

// Three ways of looking at the same records: decodes() checks JSON in and out,
// decodedFieldsLandInTheirMembers() checks the members in between, and the identity tests check
// id(), equality and hashing.
class TstMailContentRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodes_data();
    void decodes();
    void decodedFieldsLandInTheirMembers();
    void searchHitIdentity_data();
    void searchHitIdentity();
    void searchHitsHashEveryField();
    void searchFailureIdentity();
};

// A row names a record type, its input and the outcome. Where input and outcome are the same text,
// the row is a round trip: nothing may be lost, added or changed.
void TstMailContentRecords::decodes_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("expected"); // the record encoded again, or "error at <path>"

    // Missing bodies stay out of the encoded record, while the attachment list and the fetch time
    // are written with their defaults, [] and 0.
    QTest::newRow("content with only the message id")
        << u"MailMessageContent"_s << QByteArray(R"({"messageId":"m1"})")
        << QByteArray(R"({"messageId":"m1","attachments":[],"fetchedAt":0})");
    // Member names are matched by case. The error names the member that was looked for, not the
    // one that was found.
    QTest::newRow("content keyed messageID (capital D) fails")
        << u"MailMessageContent"_s << QByteArray(R"({"messageID":"m1"})") << QByteArray("error at messageId");
    // Serves as both input and expected outcome. It is laid out for reading, so the comparison
    // cannot be one of raw bytes and goes through expectedOutcome().
    const QByteArray fullContent = R"({"messageId":"m1","plainText":"hi","htmlBody":"<p>hi</p>","fetchedAt":5,
        "attachments":[{"id":"a1","providerAttachmentId":"pa1","fileName":"x.png","contentType":"image/png",
                        "size":99,"isInline":true}]})";
    QTest::newRow("content with every field") << u"MailMessageContent"_s << fullContent << fullContent;
    // The error path counts list entries from 0 and goes down to the missing member.
    QTest::newRow("content attachment without an id fails")
        << u"MailMessageContent"_s << QByteArray(R"({"messageId":"m1","attachments":[{"fileName":"x"}]})")
        << QByteArray("error at attachments[0].id");
    // A null size is read as no size, and the member is then left out when the record is encoded.
    QTest::newRow("attachment with a null size")
        << u"MailContentAttachment"_s << QByteArray(R"({"id":"a1","size":null})") << QByteArray(R"({"id":"a1"})");
    // A size of 2.5 is an error and is not rounded or cut to 2.
    QTest::newRow("attachment with a fractional size fails")
        << u"MailContentAttachment"_s << QByteArray(R"({"id":"a1","size":2.5})") << QByteArray("error at size");

    // Both lists may be missing and become empty ones; the cursor has no default and stays out.
    QTest::newRow("empty search page") << u"MailSearchPage"_s << QByteArray("{}")
                                       << QByteArray(R"({"failures":[],"items":[]})");
    const QByteArray fullPage = R"({"failures":[{"accountId":"a2","message":"Timed out","provider":"outlook"}],
        "items":[{"accountId":"a1","emailId":"e1","provider":"gmail","providerMessageId":"p1","subject":"s",
                  "from":"f","preview":"v","receivedAt":7,"threadId":"t1"}],"nextCursor":"n"})";
    QTest::newRow("search page with every field") << u"MailSearchPage"_s << fullPage << fullPage;
    // One bad hit fails the whole page; it is not dropped with the rest kept.
    QTest::newRow("search page whose only hit lacks a sender fails")
        << u"MailSearchPage"_s
        << QByteArray(R"({"items":[{"accountId":"a1","provider":"gmail","providerMessageId":"p1","subject":"s"}]})")
        << QByteArray("error at items[0].from");
    QTest::newRow("search hit without a subject fails")
        << u"MailSearchResult"_s
        << QByteArray(R"({"accountId":"a1","provider":"gmail","providerMessageId":"p1","from":"f"})")
        << QByteArray("error at subject");
    QTest::newRow("search failure without a message fails")
        << u"MailSearchPage"_s << QByteArray(R"({"failures":[{"accountId":"a2","provider":"outlook"}]})")
        << QByteArray("error at failures[0].message");

    // The provider id is the one member that must be there; sender and subject get placeholder
    // texts. The raw string needs the "json" delimiter because "(No subject)" is followed by a
    // quote, which would end a plain raw string.
    QTest::newRow("thread message with only its provider id")
        << u"MailThreadMessage"_s << QByteArray(R"({"providerMessageId":"p1"})")
        << QByteArray(R"json({"attachments":[],"cc":[],"from":"Unknown sender","headers":{},"providerMessageId":"p1",
                          "subject":"(No subject)","to":[]})json");
    // Null counts as missing here, for the two texts as well as for the cc list.
    QTest::newRow("thread message with null sender and subject")
        << u"MailThreadMessage"_s << QByteArray(R"({"providerMessageId":"p1","from":null,"subject":null,"cc":null})")
        << QByteArray(R"json({"attachments":[],"cc":[],"from":"Unknown sender","headers":{},"providerMessageId":"p1",
                          "subject":"(No subject)","to":[]})json");
    // An empty string is a value of its own, so the placeholder texts do not replace it.
    QTest::newRow("thread message keeps an empty sender and subject")
        << u"MailThreadMessage"_s << QByteArray(R"({"providerMessageId":"p1","from":"","subject":""})")
        << QByteArray(
               R"({"attachments":[],"cc":[],"from":"","headers":{},"providerMessageId":"p1","subject":"","to":[]})");
    const QByteArray fullThreadMessage = R"({"attachments":[{"id":"a1"}],"cc":["c@x"],"from":"Ann",
        "headers":{"Message-ID":"<1@x>","X-Mailer":"m"},"htmlBody":"<b>b</b>","plainText":"b","preview":"b",
        "providerMessageId":"p1","receivedAt":3,"subject":"s","threadId":"t1","to":["b@x"]})";
    QTest::newRow("thread message with every field")
        << u"MailThreadMessage"_s << fullThreadMessage << fullThreadMessage;
    // Header values must be strings. The number is not converted, and the error path ends in the
    // header's own name.
    QTest::newRow("thread message header holding a number fails")
        << u"MailThreadMessage"_s << QByteArray(R"({"providerMessageId":"p1","headers":{"X-Priority":1}})")
        << QByteArray("error at headers.X-Priority");
    QTest::newRow("thread message without a provider id fails")
        << u"MailThreadMessage"_s << QByteArray(R"({"from":"Ann"})") << QByteArray("error at providerMessageId");

    // An empty message list is fine as long as it is present; the row further down without the
    // member fails.
    QTest::newRow("incomplete thread with no messages")
        << u"MailThreadResponse"_s
        << QByteArray(R"({"accountId":"a1","complete":false,"fetchedAt":4,"messages":[],"provider":"gmail"})")
        << QByteArray(R"({"accountId":"a1","complete":false,"fetchedAt":4,"messages":[],"provider":"gmail"})");
    // There is no default for complete, so a reply that leaves it out cannot pass for a finished
    // or an unfinished thread.
    QTest::newRow("thread without complete fails")
        << u"MailThreadResponse"_s << QByteArray(R"({"accountId":"a1","fetchedAt":4,"messages":[],"provider":"gmail"})")
        << QByteArray("error at complete");
    // Unlike the fetch time of a message content, which becomes 0 when missing, this one is
    // required, and null does not satisfy it.
    QTest::newRow("thread with a null fetch time fails")
        << u"MailThreadResponse"_s
        << QByteArray(R"({"accountId":"a1","complete":true,"fetchedAt":null,"messages":[],"provider":"gmail"})")
        << QByteArray("error at fetchedAt");
    QTest::newRow("thread without messages fails")
        << u"MailThreadResponse"_s
        << QByteArray(R"({"accountId":"a1","complete":true,"fetchedAt":4,"provider":"gmail"})")
        << QByteArray("error at messages");
    // The first message is valid, so index 1 in the path shows that the error points at the entry
    // that failed.
    QTest::newRow("thread whose second message lacks its id fails")
        << u"MailThreadResponse"_s << QByteArray(R"({"accountId":"a1","complete":true,"fetchedAt":4,"provider":"gmail",
                          "messages":[{"providerMessageId":"p1"},{"subject":"s"}]})")
        << QByteArray("error at messages[1].providerMessageId");
}

void TstMailContentRecords::decodes()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, expected);

    // Turns the type name of a row into the matching decodeOutcome() instance. It is built once
    // and shared by all rows; a row with a new record type needs an entry here.
    static const QHash<QString, std::function<QByteArray(const QByteArray &)>> decoders{
        {u"MailMessageContent"_s, decodeOutcome<MailMessageContent>},
        {u"MailContentAttachment"_s, decodeOutcome<MailContentAttachment>},
        {u"MailSearchPage"_s, decodeOutcome<MailSearchPage>},
        {u"MailSearchResult"_s, decodeOutcome<MailSearchResult>},
        {u"MailThreadMessage"_s, decodeOutcome<MailThreadMessage>},
        {u"MailThreadResponse"_s, decodeOutcome<MailThreadResponse>},
    };
    // Catches a misspelt type name. Without it, value() would give an empty std::function, and
    // calling that throws.
    QVERIFY(decoders.contains(record));
    QCOMPARE(decoders.value(record)(json), expectedOutcome(expected));
}

// A round trip cannot notice two members that are swapped both in reading and in writing. This
// test compares the decoded records with ones filled member by member.
void TstMailContentRecords::decodedFieldsLandInTheirMembers()
{
    const MailSearchResult hit = MailSearchResult::fromJson(jsonValue(R"({"accountId":"a","emailId":"e",
        "provider":"p","providerMessageId":"pm","subject":"s","from":"f","preview":"v","receivedAt":1,"threadId":"t"})"));
    // The initialisers follow the order in which the members are declared, and each value is
    // different, so a mix-up of two texts breaks the equality.
    QVERIFY(hit == (MailSearchResult{u"a"_s, u"e"_s, u"p"_s, u"pm"_s, u"s"_s, u"f"_s, u"v"_s, 1, u"t"_s}));

    const MailThreadMessage message = MailThreadMessage::fromJson(jsonValue(R"({"cc":["c"],"from":"f",
        "headers":{"h":"v"},"htmlBody":"h","plainText":"p","preview":"v","providerMessageId":"pm","receivedAt":2,
        "subject":"s","threadId":"t","to":["o"]})"));
    // The leading empty braces are the attachments, absent from the JSON. Reordering the members
    // of the struct means reordering this list as well.
    const MailThreadMessage expected{{},     {u"c"_s}, u"f"_s,  {{u"h"_s, u"v"_s}}, u"h"_s, u"p"_s, u"v"_s, u"pm"_s, 2,
                                     u"s"_s, u"t"_s,   {u"o"_s}};
    QVERIFY(message == expected);
    QCOMPARE(message.id(), u"pm"_s);

    const MailMessageContent content =
        MailMessageContent::fromJson(jsonValue(R"({"messageId":"m","plainText":"p","htmlBody":"h","fetchedAt":3})"));
    QVERIFY(content == (MailMessageContent{u"m"_s, u"p"_s, u"h"_s, {}, 3}));
}

// The provider identity joins provider, account and provider message id with colons. The id is the
// email id when there is one, and otherwise that same joined text.
void TstMailContentRecords::searchHitIdentity_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("providerIdentity");
    QTest::addColumn<QString>("id");

    QTest::newRow("with an email id") << QByteArray(
        R"({"accountId":"a1","emailId":"e1","provider":"gmail","providerMessageId":"p1","subject":"","from":""})")
                                      << u"gmail:a1:p1"_s << u"e1"_s;
    QTest::newRow("without an email id") << QByteArray(
        R"({"accountId":"a1","provider":"gmail","providerMessageId":"p1","subject":"","from":""})")
                                         << u"gmail:a1:p1"_s << u"gmail:a1:p1"_s;
    // Presence decides, not content: an email id that is there but empty gives an empty id and
    // does not fall back to "gmail:a1:p1".
    QTest::newRow("with an empty email id") << QByteArray(
        R"({"accountId":"a1","emailId":"","provider":"gmail","providerMessageId":"p1","subject":"","from":""})")
                                            << u"gmail:a1:p1"_s << QString(u""_s);
    // Colons inside the parts are not escaped: "imap:x", "a:1" and "<p:1@x>" give
    // "imap:x:a:1:<p:1@x>". The text therefore cannot be split back into its parts.
    QTest::newRow("parts holding colons are joined unchanged")
        << QByteArray(R"({"accountId":"a:1","provider":"imap:x","providerMessageId":"<p:1@x>","subject":"","from":""})")
        << u"imap:x:a:1:<p:1@x>"_s << u"imap:x:a:1:<p:1@x>"_s;
}

void TstMailContentRecords::searchHitIdentity()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, providerIdentity);
    QFETCH(QString, id);

    const MailSearchResult hit = MailSearchResult::fromJson(jsonValue(json));
    QCOMPARE(hit.providerIdentity(), providerIdentity);
    QCOMPARE(hit.id(), id);
}

void TstMailContentRecords::searchHitsHashEveryField()
{
    const MailSearchResult hit{u"a1"_s, std::nullopt, u"gmail"_s, u"p1"_s, u"s"_s, u"f"_s, u"one"_s, 5, std::nullopt};
    MailSearchResult otherPreview = hit;
    otherPreview.preview = u"two"_s;
    MailSearchResult emptyEmailId = hit;
    // An empty email id is set here, while hit has none at all; the two must count as different.
    emptyEmailId.emailId = QString();

    // Both lack an email id and share the provider identity "gmail:a1:p1", so their ids agree
    // although the records are not equal. Code that needs one entry per message must compare ids,
    // not records.
    QCOMPARE(otherPreview.id(), hit.id());
    QVERIFY(!(otherPreview == hit));
    QVERIFY(!(emptyEmailId == hit));
    const QSet<MailSearchResult> hits{hit, otherPreview, hit, emptyEmailId};
    // Four entries go in, hit twice, and three stay. Equality and hash must cover the same fields
    // for this to hold.
    QCOMPARE(hits.size(), 3);
    // A separate copy is found as well, so the hash depends on the values and not on the object.
    QVERIFY(hits.contains(MailSearchResult(hit)));
}

void TstMailContentRecords::searchFailureIdentity()
{
    const MailProviderSearchFailure failure{u"a2"_s, u"Timed out"_s, u"outlook"_s};
    // The id is made of provider and account and leaves out the message, so two failures of one
    // account share it.
    QCOMPARE(failure.id(), u"outlook:a2"_s);
    MailProviderSearchFailure otherText = failure;
    otherText.message = u"Refused"_s;
    // Of the three entries one is a repeat. The changed message alone keeps otherText apart, which
    // leaves two.
    QCOMPARE(QSet<MailProviderSearchFailure>({failure, otherText, failure}).size(), 2);
}

QTEST_GUILESS_MAIN(TstMailContentRecords)
#include "tst_MailContentRecords.moc"
