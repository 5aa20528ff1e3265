/*
 * Checks the JSON form of an email draft: decoding, refusing and writing back the draft, its
 * attachments and the origin stored with a send. The helpers build the JSON in layers: a draft
 * with the required keys, a complete attachment, and a full draft made of both plus the optional
 * keys. The refusal test changes one key of the full draft and compares the path at which decoding
 * fails, so a draft rejected for another reason does not count. The origin is also tested alone,
 * for its validity rules and for its decoding.
 */
#include "TestSupport.h"
#include "Thrown.h"
#include "cloud/context/HalvicProductOperationOrigin.h"
#include "core/model/EmailDraftWorkItem.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;
using halvic::test::withKey;

namespace {

// decodesRequiredKeysOnly() decodes this object and expects the same one back, so an optional key
// added here would break its checks for empty fields. The time 700.75 has an exact binary form and
// can be compared without a tolerance.
QJsonObject requiredDraftKeys()
{
    return test::jsonValue(R"({
        "id": "d-1", "sourceThreadID": "t-1", "kind": "replyAll", "provider": "outlook", "accountId": "acc-1",
        "to": ["bob@example.com"], "cc": [], "bcc": [], "subject": "Re: Lunch", "plainText": "Yes",
        "attachments": [], "contextSummary": "Reply to Ann.", "evidencePaths": ["mail/m-1"],
        "status": "prepared", "requiresApproval": true, "updatedAt": 700.75
    })")
        .toObject();
}

// uploadId and localProtectionVersion may be missing, as roundTripsEveryField() shows;
// localFilePath may not.
QJsonObject fullAttachment()
{
    return test::jsonValue(R"({
        "id": "att-1", "fileName": "plan.pdf", "contentType": "application/pdf", "size": 2048,
        "localFilePath": "/tmp/draft-attachments/att-1", "uploadId": "up-1", "localProtectionVersion": 1
    })")
        .toObject();
}

QJsonObject fullDraft()
{
    QJsonObject draft = requiredDraftKeys();
    const QJsonObject optionals = test::jsonValue(R"({
        "sourceMessageID": "m-1", "sourceProviderMessageID": "pm-1", "sourceProviderThreadID": "pt-1",
        "htmlBody": "<p>Yes</p>", "providerDraftID": "pd-1", "providerRevision": "r-2", "sendOperationID": "op-1",
        "sendOrigin": {"clientProtocol": 3, "dataGeneration": "zovo-v1", "operationJournalGeneration": "permanent-v1"},
        "sendRetryOf": "op-0", "sentProviderMessageID": "pm-9", "errorMessage": "Send failed."
    })")
                                      .toObject();
    for (auto it = optionals.begin(); it != optionals.end(); ++it)
        draft.insert(it.key(), it.value());
    // insert() overwrites, so the empty attachment list that came with the required keys is
    // replaced by one with a single entry.
    draft.insert(u"attachments"_s, QJsonArray{fullAttachment()});
    return draft;
}

} // namespace

// Qt Test runs the private slots in the order of declaration. Where a slot of the same name ending
// in _data exists, it is called first to fill a table, and the test then runs once per row.
class TstEmailDraftWorkItem : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesRequiredKeysOnly();
    void roundTripsEveryField();
    void refusesBadDrafts_data();
    void refusesBadDrafts();
    void enumerationsAcceptOnlyRawValues();
    void equalityCoversTimeAndAttachmentOrder();
    void validatesOperationOrigin_data();
    void validatesOperationOrigin();
    void decodesOperationOriginStrictly();
};

void TstEmailDraftWorkItem::decodesRequiredKeysOnly()
{
    const EmailDraftWorkItem draft = EmailDraftWorkItem::fromJson(requiredDraftKeys());
    QCOMPARE(draft.kind, EmailCompositionKind::replyAll);
    QCOMPARE(draft.provider, MailProvider::outlook);
    QCOMPARE(draft.updatedAt, Date(700.75));
    QVERIFY(draft.requiresApproval);
    // Missing optional keys have to become empty optionals, not empty strings; otherwise toJson()
    // could not tell them from stored values and leave them out.
    QVERIFY(!draft.sourceMessageID && !draft.sourceProviderMessageID && !draft.sourceProviderThreadID);
    QVERIFY(!draft.htmlBody && !draft.providerDraftID && !draft.providerRevision && !draft.sendOperationID);
    QVERIFY(!draft.sendOrigin && !draft.sendRetryOf && !draft.sentProviderMessageID && !draft.errorMessage);
    // The 16 required keys are written back, and nothing else.
    QCOMPARE(draft.toJson(), requiredDraftKeys());
}

void TstEmailDraftWorkItem::roundTripsEveryField()
{
    const EmailDraftWorkItem draft = EmailDraftWorkItem::fromJson(fullDraft());
    QCOMPARE(draft.sendOrigin, (HalvicProductOperationOrigin{3, u"zovo-v1"_s, u"permanent-v1"_s}));
    QCOMPARE(draft.attachments.first().localProtectionVersion, std::optional<qint64>(1));
    QCOMPARE(draft.toJson(), fullDraft());
    // This check takes the draft through encoded text, the next one through the streaming writer.
    // Both ways must yield the same JSON; comparing parsed values keeps key order and spacing out
    // of it.
    QCOMPARE(EmailDraftWorkItem::fromJson(json::parse(json::encode(draft.toJson()))), draft);
    QCOMPARE(json::parse(json::StreamOut::of(draft)), QJsonValue(fullDraft()));

    QJsonObject bare = fullAttachment();
    bare.remove(u"uploadId"_s);
    bare.remove(u"localProtectionVersion"_s);
    const EmailDraftAttachment attachment = EmailDraftAttachment::fromJson(bare);
    QVERIFY(!attachment.uploadId && !attachment.localProtectionVersion);
    QCOMPARE(attachment.toJson(), bare);
}

void TstEmailDraftWorkItem::refusesBadDrafts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value"); // undefined removes the key
    QTest::addColumn<QString>("path");
    const QJsonValue absent(QJsonValue::Undefined);
    QTest::newRow("without context summary") << u"contextSummary"_s << absent << u"contextSummary"_s;
    QTest::newRow("without evidence paths") << u"evidencePaths"_s << absent << u"evidencePaths"_s;
    QTest::newRow("without approval flag") << u"requiresApproval"_s << absent << u"requiresApproval"_s;
    QTest::newRow("null recipients") << u"to"_s << QJsonValue(QJsonValue::Null) << u"to"_s;
    QTest::newRow("status as label") << u"status"_s << QJsonValue(u"Sent"_s) << u"status"_s;
    QTest::newRow("kind as label") << u"kind"_s << QJsonValue(u"Reply All"_s) << u"kind"_s;
    QTest::newRow("html body of wrong type") << u"htmlBody"_s << QJsonValue(1) << u"htmlBody"_s;
    // The first attachment is complete, so the path has to name index 1. That shows the failure is
    // reported for the element and not just for the list.
    QTest::newRow("attachment without local path")
        << u"attachments"_s
        << QJsonValue(QJsonArray{fullAttachment(), withKey(fullAttachment(), u"localFilePath"_s, absent)})
        << u"attachments[1].localFilePath"_s;
    QTest::newRow("fractional protection version")
        << u"attachments"_s << QJsonValue(QJsonArray{withKey(fullAttachment(), u"localProtectionVersion"_s, 1.5)})
        << u"attachments[0].localProtectionVersion"_s;
    QTest::newRow("updated far beyond any calendar") << u"updatedAt"_s << QJsonValue(1e60) << u"updatedAt"_s;
    QTest::newRow("updated before the distant past") << u"updatedAt"_s << QJsonValue(-1e60) << u"updatedAt"_s;
    QTest::newRow("origin without journal generation")
        << u"sendOrigin"_s << QJsonValue(QJsonObject{{u"clientProtocol"_s, 3}, {u"dataGeneration"_s, u"zovo-v1"_s}})
        << u"sendOrigin.operationJournalGeneration"_s;
}

void TstEmailDraftWorkItem::refusesBadDrafts()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, path);
    const QJsonObject draft = withKey(fullDraft(), key, value);
    QCOMPARE(test::decodingFailurePath([&] { EmailDraftWorkItem::fromJson(draft); }), path);
    // A null optional is absent, not an error.
    if (key == u"htmlBody")
        QVERIFY(!EmailDraftWorkItem::fromJson(withKey(fullDraft(), key, QJsonValue::Null)).htmlBody);
}

void TstEmailDraftWorkItem::enumerationsAcceptOnlyRawValues()
{
    // Raw values are matched exactly: a capital letter or a trailing blank gives no value. They
    // are separate from the labels: "uncertain" is the raw value, "Send unconfirmed" its label.
    QCOMPARE(fromRaw<EmailDraftStatus>(u"uncertain"_s), std::optional(EmailDraftStatus::uncertain));
    QCOMPARE(label(EmailDraftStatus::uncertain), u"Send unconfirmed"_s);
    QCOMPARE(fromRaw<EmailDraftStatus>(u"Uncertain"_s), std::nullopt);
    QCOMPARE(fromRaw<EmailDraftStatus>(u"sent "_s), std::nullopt);
    // The loops take in values that are added later, while the fixed count of 7 below makes a new
    // status show up here as a failure.
    for (EmailDraftStatus status : allCases<EmailDraftStatus>())
        QCOMPARE(fromRaw<EmailDraftStatus>(toRaw(status)), std::optional(status));
    for (EmailCompositionKind kind : allCases<EmailCompositionKind>())
        QCOMPARE(fromRaw<EmailCompositionKind>(toRaw(kind)), std::optional(kind));
    QCOMPARE(allCases<EmailDraftStatus>().size(), 7u);
    QCOMPARE(label(EmailCompositionKind::preparedReply), u"Prepared Reply"_s);
    QCOMPARE(fromRaw<EmailCompositionKind>(u"prepared_reply"_s), std::nullopt);
}

void TstEmailDraftWorkItem::equalityCoversTimeAndAttachmentOrder()
{
    const EmailDraftWorkItem draft = EmailDraftWorkItem::fromJson(fullDraft());
    EmailDraftWorkItem later = draft;
    // A thousandth of a second must be enough to make two drafts differ, so times cannot be
    // compared in whole seconds.
    later.updatedAt = draft.updatedAt.addingSeconds(0.001);
    QVERIFY(later != draft);

    EmailDraftWorkItem two = draft;
    two.attachments.append(EmailDraftAttachment::fromJson(withKey(fullAttachment(), u"id"_s, u"att-2"_s)));
    EmailDraftWorkItem swapped = two;
    // QList shares its data until one copy is written to. The non-const access detaches the list
    // in swapped, so two keeps its order and the comparison sees att-2, att-1 against att-1,
    // att-2.
    std::swap(swapped.attachments[0], swapped.attachments[1]);
    QVERIFY(swapped != two);
}

// The rows require a dataGeneration of 1 to 64 characters that starts with an ASCII letter or
// digit and contains no dot or blank; a dash inside is accepted. The journal generation has to be
// exactly permanent-v1, and the protocol must lie between 1 and 2^53 - 1.
void TstEmailDraftWorkItem::validatesOperationOrigin_data()
{
    QTest::addColumn<qint64>("clientProtocol");
    QTest::addColumn<QString>("dataGeneration");
    QTest::addColumn<QString>("journalGeneration");
    QTest::addColumn<bool>("valid");
    const QString journal = u"permanent-v1"_s;
    // The casts are needed because QTest checks each cell against the declared type of its column,
    // and a plain 3 would be an int.
    QTest::newRow("current markers") << qint64(3) << u"zovo-v1"_s << journal << true;
    QTest::newRow("single digit token") << qint64(1) << u"7"_s << journal << true;
    QTest::newRow("64 characters") << qint64(1) << QString(64, u'a') << journal << true;
    QTest::newRow("65 characters") << qint64(1) << QString(65, u'a') << journal << false;
    QTest::newRow("leading dash") << qint64(1) << u"-v1"_s << journal << false;
    QTest::newRow("leading underscore") << qint64(1) << u"_v1"_s << journal << false;
    QTest::newRow("inner dot") << qint64(1) << u"zovo.v1"_s << journal << false;
    QTest::newRow("inner blank") << qint64(1) << u"zovo v1"_s << journal << false;
    QTest::newRow("non-ASCII letter") << qint64(1) << u"zövo"_s << journal << false;
    QTest::newRow("empty token") << qint64(1) << QString() << journal << false;
    QTest::newRow("protocol zero") << qint64(0) << u"zovo-v1"_s << journal << false;
    // Up to this value a double holds each integer exactly. 2^53 + 1 would already be rounded to
    // 2^53, so the limit keeps a protocol number unchanged where JSON numbers are read as doubles.
    QTest::newRow("largest protocol") << qint64(9007199254740991) << u"zovo-v1"_s << journal << true;
    QTest::newRow("protocol beyond 2^53-1") << qint64(9007199254740992) << u"zovo-v1"_s << journal << false;
    QTest::newRow("other journal version") << qint64(3) << u"zovo-v1"_s << u"permanent-v2"_s << false;
    QTest::newRow("journal capitalised") << qint64(3) << u"zovo-v1"_s << u"Permanent-v1"_s << false;
    QTest::newRow("journal trailing blank") << qint64(3) << u"zovo-v1"_s << u"permanent-v1 "_s << false;
}

void TstEmailDraftWorkItem::validatesOperationOrigin()
{
    QFETCH(qint64, clientProtocol);
    QFETCH(QString, dataGeneration);
    QFETCH(QString, journalGeneration);
    QFETCH(bool, valid);
    // Built directly, without fromJson(), so that isValid() alone is judged; an origin that breaks
    // the rules can therefore exist as an object.
    const HalvicProductOperationOrigin origin{clientProtocol, dataGeneration, journalGeneration};
    QCOMPARE(origin.isValid(), valid);
}

void TstEmailDraftWorkItem::decodesOperationOriginStrictly()
{
    const HalvicProductOperationOrigin origin{12, u"zovo-v1"_s, u"permanent-v1"_s};
    QCOMPARE(HalvicProductOperationOrigin::fromJson(origin.toJson()), origin);
    // Decoded on its own, the origin reports the bare key; inside a draft the same failure is
    // reported as sendOrigin.operationJournalGeneration.
    QCOMPARE(test::decodingFailurePath([] {
                 HalvicProductOperationOrigin::fromJson(
                     test::jsonValue(R"({"clientProtocol": 1, "dataGeneration": "zovo-v1"})"));
             }),
             u"operationJournalGeneration"_s);
    QCOMPARE(
        test::decodingFailurePath([] {
            HalvicProductOperationOrigin::fromJson(test::jsonValue(
                R"({"clientProtocol": "1", "dataGeneration": "zovo-v1", "operationJournalGeneration": "permanent-v1"})"));
        }),
        u"clientProtocol"_s);
}

QTEST_GUILESS_MAIN(TstEmailDraftWorkItem)
#include "tst_EmailDraftWorkItem.moc"
