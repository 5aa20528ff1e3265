/*
 * Checks the export of unsent drafts: which drafts it takes, what it counts, the exact JSON it
 * writes and when it refuses. The export tests build records with makeDraft(), hand them to
 * EmailDraftExport with an owner and a creation date, then compare its members or the bytes from
 * encoded(). EmailDraftExportDocument is tested apart from that, with ready-made bytes and a
 * callback that says whether the owner is still the same. No store is opened and the tests share
 * just the constant owner, so their order does not matter.
 */
#include "Thrown.h"
#include "core/store/EmailDraftExport.h"
#include "core/store/EmailSQLiteStore.h"
#include "json/JsonReader.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

const QString owner = u"user_1:org_2"_s;

EmailDraftWorkItem makeDraft(const QString &id, const QString &account, EmailDraftStatus status)
{
    EmailDraftWorkItem draft;
    draft.id = id;
    draft.sourceThreadID = u"thread-1"_s;
    draft.accountId = account;
    draft.provider = MailProvider::gmail;
    draft.kind = EmailCompositionKind::reply;
    draft.to = {u"ada@example.com"_s};
    draft.subject = u"Quarterly"_s;
    draft.plainText = u"Body"_s;
    draft.status = status;
    // The .75 shows how encoding treats fractions: 1,765,000,000.75 is later expected as 05:46:40,
    // so the part of a second is cut off, not rounded up to :41.
    draft.updatedAt = Date::fromSecondsSince1970(1'765'000'000.75);
    return draft;
}

} // namespace

class TstEmailDraftExport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emptyOwnerStillCarriesScopeAndNotice();
    void exportsUnsentDraftsWithReferences();
    void writesThePrettySortedFileForm();
    void unchangedDraftsDifferOnlyInCreationTime();
    void documentWritesOnlyForTheSameOwner();
    void documentNeverOpensAFile();
    void refusesDatesWithoutACalendarForm();
};

void TstEmailDraftExport::emptyOwnerStillCarriesScopeAndNotice()
{
    // A sent draft is scanned but not exported, and its account must not show up in accountIds
    // either.
    const EmailDraftExport sentOnly(owner, {makeDraft(u"d1"_s, u"a"_s, EmailDraftStatus::sent)}, Date::now());
    QCOMPARE(sentOnly.scannedDraftCount, 1);
    QCOMPARE(sentOnly.exportedDraftCount, 0);
    QCOMPARE(sentOnly.excludedSentCount, 1);
    QVERIFY(sentOnly.drafts.isEmpty() && sentOnly.accountIds.isEmpty());

    const EmailDraftExport none(owner, {}, Date::now());
    QCOMPARE(none.scannedDraftCount + none.exportedDraftCount + none.attachmentReferenceCount, 0);
    QCOMPARE(none.scope, EmailDraftExport::scopeText);
    QCOMPARE(none.sendStatusNotice, EmailDraftExport::sendStatusNoticeText);
    QVERIFY(!none.attachmentBytesIncluded && !none.restorableBackup);
    QVERIFY(none.encoded().contains("\"sendStatusNotice\""));
}

void TstEmailDraftExport::exportsUnsentDraftsWithReferences()
{
    EmailDraftWorkItem sending = makeDraft(u"d2"_s, u"acct-b"_s, EmailDraftStatus::sending);
    sending.sendOperationID = u"native-send-1"_s;
    // Set so that the later search for "zovo-v1" in the encoded file has something to miss;
    // without it that check would prove nothing.
    sending.sendOrigin = HalvicProductOperationOrigin{1, u"zovo-v1"_s, u"permanent-v1"_s};
    // The first attachment has a sealed local file and no upload id, the second an upload id and
    // an empty path, so both kinds of reference are counted.
    sending.attachments = {
        {u"att-1"_s, u"a.pdf"_s, u"application/pdf"_s, 10, u"/data/draft-attachments/A.sealed"_s, std::nullopt, 1},
        {u"att-2"_s, u"b.png"_s, u"image/png"_s, 20, QString(), u"up-2"_s, std::nullopt}};
    // Accounts come in as c, b, b, a and must leave sorted. The sent d3 drops out, but acct-b
    // stays because d2 uses it too.
    const QList<EmailDraftWorkItem> drafts{makeDraft(u"d1"_s, u"acct-c"_s, EmailDraftStatus::approved), sending,
                                           makeDraft(u"d3"_s, u"acct-b"_s, EmailDraftStatus::sent),
                                           makeDraft(u"d4"_s, u"acct-a"_s, EmailDraftStatus::rejected)};

    const EmailDraftExport exported(owner, drafts, Date::now());
    QCOMPARE(exported.scannedDraftCount, 4);
    QCOMPARE(exported.exportedDraftCount, 3);
    QCOMPARE(exported.excludedSentCount, 1);
    QCOMPARE(exported.accountIds, (QStringList{u"acct-a"_s, u"acct-b"_s, u"acct-c"_s}));
    QCOMPARE(exported.attachmentReferenceCount, 2);
    QCOMPARE(exported.drafts.at(1).status, u"sending"_s);
    QCOMPARE(exported.drafts.at(1).sendOperationId, u"native-send-1"_s);
    QCOMPARE(exported.drafts.at(1).kind, u"reply"_s);
    QCOMPARE(exported.drafts.at(1).attachments.at(0).localReference, u"/data/draft-attachments/A.sealed"_s);
    QCOMPARE(exported.drafts.at(1).attachments.at(0).localProtectionVersion, 1);
    // d4 moves from index 3 to 2 since d3 is left out; the remaining drafts keep their input
    // order.
    QCOMPARE(exported.drafts.at(2).id, u"d4"_s);
    QCOMPARE(drafts.at(1).status, EmailDraftStatus::sending);

    // The send origin is not part of the export; everything else reads back unchanged.
    const QByteArray file = exported.encoded();
    QVERIFY(!file.contains("sendOrigin") && !file.contains("zovo-v1"));
    EmailDraftExport decoded = EmailDraftExport::fromJson(json::parse(file));
    QCOMPARE(decoded.drafts.at(1).attachments, exported.drafts.at(1).attachments);
    QCOMPARE(decoded.accountIds, exported.accountIds);
}

void TstEmailDraftExport::writesThePrettySortedFileForm()
{
    EmailDraftWorkItem draft = makeDraft(u"d1"_s, u"acct"_s, EmailDraftStatus::prepared);
    draft.attachments = {
        {u"att-1"_s, u"a.pdf"_s, u"application/pdf"_s, 10, u"/tmp/x/y.sealed"_s, std::nullopt, std::nullopt}};
    const QByteArray file = EmailDraftExport(owner, {draft}, Date::fromSecondsSince1970(1'765'432'100.9)).encoded();

    QVERIFY(file.contains("\"localReference\": \"/tmp/x/y.sealed\""));
    // Slashes stay unescaped, and an optional value that is unset is left out instead of being
    // written as null.
    QVERIFY(!file.contains("\\/") && !file.contains("null"));
    QVERIFY(!file.contains("htmlBody") && !file.contains("uploadId"));
    QVERIFY(file.contains("\"createdAt\": \"2025-12-11T05:48:20Z\""));
    QVERIFY(file.contains("\"updatedAt\": \"2025-12-06T05:46:40Z\""));
    QVERIFY(file.contains("\"attachmentBytesIncluded\": false"));
    QVERIFY(file.startsWith("{\n  \"accountIds\": [\n    \"acct\"\n  ],\n  \"attachmentBytesIncluded\""));

    // One member per line, in ascending key order at every level.
    QStringList topLevelKeys;
    // Picks out just the keys indented by two spaces, which are the top-level ones. In the
    // accountIds line the closing quote is at index 13, so mid(3, 10) gives the bare name.
    for (const QByteArray &line : file.split('\n')) {
        if (line.startsWith("  \"") && !line.startsWith("   "))
            topLevelKeys.append(QString::fromUtf8(line.mid(3, line.indexOf('"', 3) - 3)));
    }
    QStringList sorted = topLevelKeys;
    sorted.sort();
    // Adding or removing a top-level member changes this count, so the number has to move with the
    // format.
    QCOMPARE(topLevelKeys.size(), 13);
    QCOMPARE(topLevelKeys, sorted);
}

void TstEmailDraftExport::unchangedDraftsDifferOnlyInCreationTime()
{
    const QList<EmailDraftWorkItem> drafts{makeDraft(u"d1"_s, u"a"_s, EmailDraftStatus::uncertain)};
    EmailDraftExport first(owner, drafts, Date::fromSecondsSince1970(1'000'000'000));
    const EmailDraftExport second(owner, drafts, Date::fromSecondsSince1970(1'000'000'100));
    QVERIFY(first != second);
    // Equality covers createdAt. Once the dates agree, nothing else, such as a generated id, may
    // differ between two exports of the same drafts.
    first.createdAt = second.createdAt;
    QCOMPARE(first, second);
}

void TstEmailDraftExport::documentWritesOnlyForTheSameOwner()
{
    QTemporaryDir dir;
    bool sameOwner = true;
    // The callback captures sameOwner by reference, so the test can change the answer after the
    // document is built. write() has to ask at the time of writing.
    const EmailDraftExportDocument document{"{\"drafts\":[]}", 0, [&] { return sameOwner; }};

    const QString path = dir.filePath(u"Halvic-unsent-drafts.json"_s);
    document.write(path);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), document.data);
    // Masks the mode down to these two bits and expects neither, so group and others cannot read
    // the drafts.
    QCOMPARE(written.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    sameOwner = false;
    const QString later = dir.filePath(u"later.json"_s);
    QCOMPARE(test::thrownMessage<StorageError>([&] { document.write(later); }),
             u"The Halvic account changed. Start a new export after signing in."_s);
    QVERIFY(!QFile::exists(later));
}

void TstEmailDraftExport::documentNeverOpensAFile()
{
    QCOMPARE(EmailDraftExportDocument::readableContentTypes(), QStringList{u"application/json"_s});
    // JSON is listed as a readable type, yet fromFile() refuses; the message is about importing as
    // such, not about a missing file.
    QCOMPARE(test::thrownMessage<StorageError>([] { EmailDraftExportDocument::fromFile(u"/tmp/any.json"_s); }),
             u"Draft export cannot import or restore a backup."_s);
}

// A date no document could have carried has no ISO form: the export refuses rather than writing
// an empty or wrapped date.
void TstEmailDraftExport::refusesDatesWithoutACalendarForm()
{
    EmailDraftWorkItem far = makeDraft(u"d1"_s, u"acct"_s, EmailDraftStatus::prepared);
    far.updatedAt = Date(1e60);
    // Construction and encoding share one lambda, so the test does not fix which of the two
    // throws.
    QCOMPARE(test::thrownMessage<StorageError>([&] { EmailDraftExport(owner, {far}, Date::now()).encoded(); }),
             u"A local mail record could not be read."_s);
    far.updatedAt = Date(-1e60);
    QCOMPARE(test::thrownMessage<StorageError>([&] { EmailDraftExport(owner, {far}, Date::now()).encoded(); }),
             u"A local mail record could not be read."_s);
    const EmailDraftWorkItem fine = makeDraft(u"d2"_s, u"acct"_s, EmailDraftStatus::prepared);
    QCOMPARE(test::thrownMessage<StorageError>([&] { EmailDraftExport(owner, {fine}, Date(1e60)).encoded(); }),
             u"A local mail record could not be read."_s);

    // The last second a four-digit year can name is still written.
    far.updatedAt = Date::fromSecondsSince1970(253'402'300'799.0);
    const QByteArray file = EmailDraftExport(owner, {far}, Date::now()).encoded();
    QVERIFY(file.contains("\"updatedAt\": \"9999-12-31T23:59:59Z\""));
}

QTEST_GUILESS_MAIN(TstEmailDraftExport)
#include "tst_EmailDraftExport.moc"
