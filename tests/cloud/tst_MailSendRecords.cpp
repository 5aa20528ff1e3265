// Read updates, send requests and receipts, attachment uploads and cloud drafts.
#include "CloudRecordTesting.h"
#include "cloud/mail-records/MailDraftItem.h"
#include "cloud/mail-records/MailReadUpdate.h"
#include "cloud/mail-records/MailSendReceipt.h"
#include "cloud/mail-records/MailSendRequest.h"

#include <QtTest/QTest>

#include <functional>

using namespace halvic;
using namespace halvic::test;
using namespace Qt::StringLiterals;

// Each record type is run through its JSON reader and writer, and the outcome is compared with
// text in a table of rows. The table test round-trips records and checks the path named by a
// failed decode. Two further tests cover what a round trip can't show: that values reach the right
// members, and that absent members are left out while empty ones are written. The last pair checks
// which message id a receipt reports as accepted. The tests share no state; each "_data" slot
// fills the table that Qt Test feeds, row by row, to the slot of the same name.
class TstMailSendRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodes_data();
    void decodes();
    void decodedFieldsLandInTheirMembers();
    void acceptedMessageId_data();
    void acceptedMessageId();
    void sendRequestWritesOnlyWhatIsPresent();
};

// Each row names its record as text, because one table serves six record types and a column can't
// hold a type. decodes() turns the name into a decoder.
void TstMailSendRecords::decodes_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("expected"); // the record encoded again, or "error at <path>"

    QTest::newRow("read update") << u"MailReadUpdate"_s << QByteArray(R"({"emailId":"e1","isRead":false})")
                                 << QByteArray(R"({"emailId":"e1","isRead":false})");
    // A null in a required member counts as missing, so the update fails instead of reading as
    // unread.
    QTest::newRow("read update without the state fails")
        << u"MailReadUpdate"_s << QByteArray(R"({"emailId":"e1","isRead":null})") << QByteArray("error at isRead");

    // A null in an optional member is dropped: it comes back as no key at all, not as
    // "displayName":null.
    QTest::newRow("address without a display name")
        << u"MailAddress"_s << QByteArray(R"({"identifier":"a@x","displayName":null})")
        << QByteArray(R"({"identifier":"a@x"})");
    QTest::newRow("address without an identifier fails")
        << u"MailAddress"_s << QByteArray(R"({"displayName":"A"})") << QByteArray("error at identifier");

    // This holds every key of a send request, including an empty "cc". That list has to survive,
    // since an absent list and an empty one are different states of the request.
    const QByteArray fullRequest = R"({"accountId":"a1","mode":"replyAll","replyToEmailId":"e0",
        "to":[{"identifier":"b@x","displayName":"B"}],"cc":[],"bcc":[{"identifier":"c@x"}],"subject":"Re: s",
        "bodyText":"t","bodyHtml":"<p>t</p>","attachments":[{"uploadId":"u1"}],"draftId":"d1",
        "providerRevision":"r1","retryOf":"0123"})";
    QTest::newRow("send request with every field") << u"MailSendRequest"_s << fullRequest << fullRequest;
    // The mode stays plain text, so a word such as "bounce" is kept and written back. An empty
    // subject and an empty "to" list decode as well.
    QTest::newRow("send request accepts any mode word")
        << u"MailSendRequest"_s << QByteArray(R"({"accountId":"a1","mode":"bounce","to":[],"subject":""})")
        << QByteArray(R"({"accountId":"a1","mode":"bounce","to":[],"subject":""})");
    // The list itself is required even though it may be empty, as the row above shows.
    QTest::newRow("send request without recipients fails")
        << u"MailSendRequest"_s << QByteArray(R"({"accountId":"a1","mode":"new","subject":"s"})")
        << QByteArray("error at to");
    // Recipients of a request are objects. The path carries the index of the bad element, here
    // to[0].
    QTest::newRow("send request with a plain-string recipient fails")
        << u"MailSendRequest"_s << QByteArray(R"({"accountId":"a1","mode":"new","to":["b@x"],"subject":"s"})")
        << QByteArray("error at to[0]");
    // The key "id" does not stand in for "uploadId". The path joins the index and the member, so a
    // failure deep in a list can be traced.
    QTest::newRow("send request attachment without upload id fails")
        << u"MailSendRequest"_s
        << QByteArray(R"({"accountId":"a1","mode":"new","to":[],"subject":"s","attachments":[{"id":"u1"}]})")
        << QByteArray("error at attachments[0].uploadId");

    // Only three keys are required. The other seven stay out of the written receipt when they were
    // not given.
    QTest::newRow("receipt with only the required keys")
        << u"MailSendReceipt"_s << QByteArray(R"({"ok":true,"sent":false,"accountId":"a1"})")
        << QByteArray(R"({"ok":true,"sent":false,"accountId":"a1"})");
    const QByteArray fullReceipt = R"({"ok":true,"sent":true,"accountId":"a1","provider":"outlook",
        "acceptance":"accepted","operationId":"op","providerMessageId":"pm","sentMessageId":"sm",
        "sentEmailId":"se","threadId":"t"})";
    QTest::newRow("receipt with every field") << u"MailSendReceipt"_s << fullReceipt << fullReceipt;
    QTest::newRow("receipt without ok fails")
        << u"MailSendReceipt"_s << QByteArray(R"({"sent":true,"accountId":"a1"})") << QByteArray("error at ok");
    QTest::newRow("receipt without sent fails")
        << u"MailSendReceipt"_s << QByteArray(R"({"ok":true,"accountId":"a1"})") << QByteArray("error at sent");
    QTest::newRow("receipt without account fails")
        << u"MailSendReceipt"_s << QByteArray(R"({"ok":true,"sent":true})") << QByteArray("error at accountId");
    // The string "true" is not converted to a boolean.
    QTest::newRow("receipt with ok as a string fails")
        << u"MailSendReceipt"_s << QByteArray(R"({"ok":"true","sent":true,"accountId":"a1"})")
        << QByteArray("error at ok");

    const QByteArray upload = R"({"uploadId":"u1","blobUrl":"https://blob/x","fileName":"x.pdf",
        "contentType":"application/pdf","size":1024})";
    QTest::newRow("attachment upload") << u"MailAttachmentUpload"_s << upload << upload;
    QTest::newRow("attachment upload without size fails")
        << u"MailAttachmentUpload"_s
        << QByteArray(R"({"uploadId":"u1","blobUrl":"b","fileName":"x","contentType":"text/plain"})")
        << QByteArray("error at size");
    // A size must be a whole number: 10.5 is refused, not rounded to 10 or 11.
    QTest::newRow("attachment upload with a fractional size fails")
        << u"MailAttachmentUpload"_s
        << QByteArray(R"({"uploadId":"u1","blobUrl":"b","fileName":"x","contentType":"text/plain","size":10.5})")
        << QByteArray("error at size");

    // What a draft becomes when only its id is known: empty lists, times of 0, kind "new" and
    // status "draft". Members without a default, such as accountId and the bodies, are not
    // written.
    const QByteArray defaultDraft = R"({"id":"d1","attachments":[],"bcc":[],"cc":[],"contentFetched":false,
        "createdAt":0,"kind":"new","status":"draft","subject":"","to":[],"updatedAt":0})";
    QTest::newRow("draft with only an id") << u"MailDraftItem"_s << QByteArray(R"({"id":"d1"})") << defaultDraft;
    // For a draft, null means the same as absent, so this row shares its expected text with the
    // row above. The null accountId has no default and vanishes.
    QTest::newRow("draft with null fields takes the defaults")
        << u"MailDraftItem"_s
        << QByteArray(R"({"id":"d1","kind":null,"contentFetched":null,"status":null,"to":null,"accountId":null})")
        << defaultDraft;
    // Draft recipients are plain strings, unlike those of a send request, and a draft's
    // attachments are whole upload records, not just upload ids. The empty bodyText must come back
    // as "", since it is present.
    const QByteArray fullDraft = R"({"id":"d1","accountId":"a1","attachments":[{"uploadId":"u1","blobUrl":"b",
        "fileName":"f","contentType":"c","size":1}],"bcc":["x@y"],"bodyHtml":"<p/>","bodyText":"","cc":["c@y"],
        "contentFetched":true,"createdAt":10,"kind":"forward","providerRevision":"r2","replyToEmailId":"e9",
        "status":"sending","subject":"Fwd","to":["t@y"],"updatedAt":11})";
    QTest::newRow("draft with every field") << u"MailDraftItem"_s << fullDraft << fullDraft;
    QTest::newRow("draft without an id fails")
        << u"MailDraftItem"_s << QByteArray(R"({"kind":"new"})") << QByteArray("error at id");
    QTest::newRow("draft content flag as a string fails")
        << u"MailDraftItem"_s << QByteArray(R"({"id":"d1","contentFetched":"true"})")
        << QByteArray("error at contentFetched");
    // An attachment inside a draft is held to the same required keys as an upload on its own, with
    // the draft's path put in front.
    QTest::newRow("draft attachment missing its size fails")
        << u"MailDraftItem"_s
        << QByteArray(R"({"id":"d1","attachments":[{"uploadId":"u1","blobUrl":"b","fileName":"f","contentType":"c"}]})")
        << QByteArray("error at attachments[0].size");
}

// Runs one row: finds the decoder for the named record, then compares its outcome with the
// expected text. Both sides go through helpers, so rows may spread their JSON over lines and list
// keys in their own order.
void TstMailSendRecords::decodes()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, expected);

    // A new record type needs an entry here as well as its rows. The table is static, so it is
    // built once and not again for each row.
    static const QHash<QString, std::function<QByteArray(const QByteArray &)>> decoders{
        {u"MailReadUpdate"_s, decodeOutcome<MailReadUpdate>},
        {u"MailAddress"_s, decodeOutcome<MailAddress>},
        {u"MailSendRequest"_s, decodeOutcome<MailSendRequest>},
        {u"MailSendReceipt"_s, decodeOutcome<MailSendReceipt>},
        {u"MailAttachmentUpload"_s, decodeOutcome<MailAttachmentUpload>},
        {u"MailDraftItem"_s, decodeOutcome<MailDraftItem>},
    };
    // Has to come before the lookup below: value() returns an empty function for an unknown name,
    // and calling that would throw instead of failing with a clear message.
    QVERIFY(decoders.contains(record));
    QCOMPARE(decoders.value(record)(json), expectedOutcome(expected));
}

// A round trip can't notice two members swapped in both the reader and the writer, because the
// JSON comes out the same. Here the decoded record is compared with one built by position, so the
// order of the members in each struct matters.
void TstMailSendRecords::decodedFieldsLandInTheirMembers()
{
    // Each value is different, and ok and sent are opposites, so any mix-up between two members
    // makes the comparison fail.
    const MailSendReceipt receipt = MailSendReceipt::fromJson(jsonValue(R"({"ok":true,"sent":false,"accountId":"a",
        "provider":"p","acceptance":"ac","operationId":"o","providerMessageId":"pm","sentMessageId":"sm",
        "sentEmailId":"se","threadId":"t"})"));
    QVERIFY(receipt
            == (MailSendReceipt{true, false, u"a"_s, u"p"_s, u"ac"_s, u"o"_s, u"pm"_s, u"sm"_s, u"se"_s, u"t"_s}));

    const MailDraftItem draft = MailDraftItem::fromJson(jsonValue(R"({"id":"d","accountId":"a","bcc":["b"],
        "bodyHtml":"h","bodyText":"t","cc":["c"],"contentFetched":true,"createdAt":1,"kind":"k",
        "providerRevision":"r","replyToEmailId":"e","status":"s","subject":"j","to":["o"],"updatedAt":2})"));
    // The third value is the attachment list, empty because the JSON has no such key. In this
    // struct bodyHtml comes before bodyText, the reverse of the send request below.
    const MailDraftItem expected{u"d"_s, u"a"_s, {},     {u"b"_s}, u"h"_s, u"t"_s, {u"c"_s}, true,
                                 1,      u"k"_s, u"r"_s, u"e"_s,   u"s"_s, u"j"_s, {u"o"_s}, 2};
    QVERIFY(draft == expected);

    const MailSendRequest request = MailSendRequest::fromJson(jsonValue(R"({"accountId":"a","mode":"m",
        "replyToEmailId":"e","to":[],"subject":"s","bodyText":"t","bodyHtml":"h","draftId":"d",
        "providerRevision":"r","retryOf":"x"})"));
    // "to" was given as an empty list and is {}, while cc, bcc and attachments were not given and
    // are nullopt.
    QVERIFY(request
            == (MailSendRequest{u"a"_s,
                                u"m"_s,
                                u"e"_s,
                                {},
                                std::nullopt,
                                std::nullopt,
                                u"s"_s,
                                u"t"_s,
                                u"h"_s,
                                std::nullopt,
                                u"d"_s,
                                u"r"_s,
                                u"x"_s}));
}

// The rule in these rows: a sent id that isn't empty wins; otherwise the provider's id is used,
// unless the mailbox is an Outlook one.
void TstMailSendRecords::acceptedMessageId_data()
{
    QTest::addColumn<QByteArray>("ids"); // the optional members of a receipt
    QTest::addColumn<QString>("expected"); // "-" for none

    QTest::newRow("sent id wins over the provider rule")
        << QByteArray(R"({"sentMessageId":"s1","provider":"outlook","providerMessageId":"p1"})") << u"s1"_s;
    // The empty sent id counts as none, and the provider then blocks p1, so nothing is left to
    // report.
    QTest::newRow("outlook never falls back to the provider id")
        << QByteArray(R"({"sentMessageId":"","provider":"outlook","providerMessageId":"p1"})") << u"-"_s;
    // The cloud's own words for an Outlook mailbox, in any case, are judged alike.
    for (const char *word : {"Outlook", "microsoft", "MSFT", "msft"})
        QTest::addRow("outlook named \"%s\" never falls back", word)
            << QByteArray(R"({"sentMessageId":"","provider":")") + word + R"(","providerMessageId":"p1"})" << u"-"_s;
    QTest::newRow("an iCloud mailbox falls back")
        << QByteArray(R"({"provider":"icloud","providerMessageId":"p1"})") << u"p1"_s;
    // The provider is matched as a whole word: "outlook.com" is not "outlook", so p1 is used.
    QTest::newRow("a word nobody knows falls back")
        << QByteArray(R"({"provider":"outlook.com","providerMessageId":"p1"})") << u"p1"_s;
    QTest::newRow("another provider falls back")
        << QByteArray(R"({"provider":"gmail","providerMessageId":"p1"})") << u"p1"_s;
    QTest::newRow("no provider falls back") << QByteArray(R"({"providerMessageId":"p1"})") << u"p1"_s;
    // Only the length counts, without trimming: a single space is returned although p1 is there.
    QTest::newRow("blank sent id counts as not empty")
        << QByteArray(R"({"sentMessageId":" ","providerMessageId":"p1"})") << u" "_s;
    QTest::newRow("neither id") << QByteArray(R"({"provider":"gmail"})") << u"-"_s;
    // The fallback must not be empty either. An accepted "" would show up here, because it differs
    // from "-".
    QTest::newRow("both ids empty") << QByteArray(R"({"sentMessageId":"","providerMessageId":""})") << u"-"_s;
}

void TstMailSendRecords::acceptedMessageId()
{
    QFETCH(QByteArray, ids);
    QFETCH(QString, expected);

    // The rows hold only optional members, so the three required ones are added here; without them
    // the receipt would not decode.
    QJsonObject json = jsonValue(ids).toObject();
    json.insert(u"ok"_s, true);
    json.insert(u"sent"_s, true);
    json.insert(u"accountId"_s, u"a1"_s);
    const std::optional<QString> accepted = MailSendReceipt::fromJson(json).acceptedMessageId();
    QCOMPARE(accepted.value_or(u"-"_s), expected);
}

void TstMailSendRecords::sendRequestWritesOnlyWhatIsPresent()
{
    // Everything optional is left unset. The empty "to" is a plain list, not an optional, so it is
    // still written.
    MailSendRequest request{u"a1"_s,      u"new"_s,     std::nullopt, {},           std::nullopt, std::nullopt, u"s"_s,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // The canonical style sorts the keys, which makes a comparison byte by byte possible:
    // "subject" comes before "to" here, though the struct has them the other way round.
    QCOMPARE(json::encode(request.toJson(), json::JsonStyle::Canonical),
             QByteArray(R"({"accountId":"a1","mode":"new","subject":"s","to":[]})"));

    // Now cc is present but empty and must appear as "cc":[], while bcc stays unset and stays out.
    // The new recipient has no display name, so only its identifier is written.
    request.cc = QList<MailAddress>();
    request.to = {MailAddress{u"b@x"_s, std::nullopt}};
    QCOMPARE(json::encode(request.toJson(), json::JsonStyle::Canonical),
             QByteArray(R"({"accountId":"a1","cc":[],"mode":"new","subject":"s","to":[{"identifier":"b@x"}]})"));
}

QTEST_GUILESS_MAIN(TstMailSendRecords)
#include "tst_MailSendRecords.moc"
