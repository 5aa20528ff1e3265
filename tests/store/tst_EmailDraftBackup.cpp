/*
 * Tests the draft backup document from both ends: bounded file reading and export from sealed
 * attachments, then decoding and validation. Export tests seal real attachment files in a
 * temporary folder with the encryption object that init() builds. Decoding tests start from a
 * small valid document, change one aspect of its JSON and expect a refusal. Since many different
 * defects give the same message, each case depends on its starting document being valid, and the
 * tests check that where they can. The constants and builders at the top are shared by both sides.
 */
#include "Thrown.h"
#include "core/store/EmailDraftBackup.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailSQLiteStore.h"
#include "core/store/EmailStorageHelpers.h"
#include "crypto/Crypto.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <functional>
#include <memory>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// The same owner is used for the encryption object, the documents and the decode calls; a
// different owner string is passed where a refusal is expected.
const QString owner = u"user_1:personal"_s;
// Tests compare the whole text, so a change of wording in the product must be repeated here. The
// text does not tell which rule refused a document.
const QString damagedText =
    u"This draft backup is incomplete, damaged, or belongs to another Halvic account. No drafts were restored."_s;
// Export uses this second message for attachments it cannot include, apart from the damaged
// documents covered by the first.
const QString attachmentText =
    u"Some attachment files are unavailable or exceed the 64 MiB backup limit. Download or recover those files before making a full backup. Draft text and references can still be exported."_s;

HalvicProductOperationOrigin validOrigin()
{
    return {1, u"zovo-v1"_s, u"permanent-v1"_s};
}

EmailDraftWorkItem makeDraft(const QString &id, EmailDraftStatus status = EmailDraftStatus::prepared)
{
    EmailDraftWorkItem draft;
    draft.id = id;
    draft.sourceThreadID = u"new:"_s + id;
    draft.accountId = u"acct-1"_s;
    draft.provider = MailProvider::outlook;
    draft.to = {u"ada@example.com"_s};
    // The slashes here and in the body text let the export test see whether the encoder escapes
    // them.
    draft.subject = u"Plans for 1/2"_s;
    draft.plainText = u"See https://example.com/a/b"_s;
    draft.status = status;
    // The last three digits are not zero, so a date cut to whole seconds would not match.
    draft.updatedAt = Date::fromEpochMilliseconds(1'765'000'000'123);
    return draft;
}

// A valid document whose attachment bytes are carried in the document itself.
EmailDraftBackup makeDocument(int draftCount = 1)
{
    // The schema version is left at its default. Starting from here, a test changes one thing and
    // expects validation to object to that.
    EmailDraftBackup backup;
    backup.format = EmailDraftBackup::formatTag;
    backup.owner = owner;
    backup.createdAt = Date::fromEpochMilliseconds(1'765'000'000'000);
    for (int i = 0; i < draftCount; ++i) {
        EmailDraftBackup::Draft draft;
        draft.content = makeDraft(u"draft:new:%1"_s.arg(i));
        const QByteArray bytes = "attachment " + QByteArray::number(i);
        // Each attachment appears twice: described in the draft's content, and carried with its
        // bytes and checksum in the list beside it. Id and size must agree between the two. The
        // empty path and the missing protection version are required as well, since a document may
        // not refer to local files.
        draft.content.attachments.append(
            {u"att-%1"_s.arg(i), u"a.txt"_s, u"text/plain"_s, bytes.size(), QString(), u"upload-1"_s, std::nullopt});
        draft.attachments.append({u"att-%1"_s.arg(i), bytes, crypto::sha256Hex(bytes)});
        backup.drafts.append(draft);
    }
    return backup;
}

// Going through JSON lets tests build documents the C++ type could not hold, such as a missing key
// or a number given as text.
QJsonObject documentObject(const EmailDraftBackup &backup)
{
    return json::parse(backup.encoded()).toObject();
}

// Replaces the value at a path of object keys and array indexes inside a document.
QJsonValue replaced(const QJsonValue &root, QStringList path, const std::function<QJsonValue(QJsonValue)> &change)
{
    // The path {"drafts", "0", "content"} steps into an object, an array and an object, then hands
    // the value found there to the change. An empty path changes the document itself.
    if (path.isEmpty())
        return change(root);
    // The path is taken by value, so shortening it here does not affect the caller's copy.
    const QString head = path.takeFirst();
    if (root.isArray()) {
        QJsonArray array = root.toArray();
        const int index = head.toInt();
        // Qt's JSON values are copies, so the changed child must be stored back at each level on
        // the way out. The original document stays as it was.
        array[index] = replaced(array.at(index), path, change);
        return array;
    }
    QJsonObject object = root.toObject();
    // If the key is absent, the change receives an undefined value and its result is added. Rows
    // use this to insert fields the valid document lacks.
    object[head] = replaced(object.value(head), path, change);
    return object;
}

} // namespace

class TstEmailDraftBackup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void readsBoundedRegularFiles_data();
    void readsBoundedRegularFiles();
    void missingFileFailsAsTheFileSystemSays();

    void exportWritesTheCompactSortedForm();
    void exportRoundTripsThroughDecode();
    void sendOriginMakesSchemaTwo();
    void exportRefusesUnavailableAttachments_data();
    void exportRefusesUnavailableAttachments();
    void exportRefusesTamperedSealedFile();
    void exportRefusesIncompleteSendIntention();

    void decodeRefusesHostileDocuments_data();
    void decodeRefusesHostileDocuments();
    void documentSizeCeilingComesBeforeParsing();
    void validationLimits();
    void identifierRule_data();
    void identifierRule();

private:
    EmailDraftAttachment sealedAttachment(const QString &id, const QByteArray &bytes);
    QStringList attachmentFolderListing() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<InMemoryKeychain> m_keychain;
    std::unique_ptr<EmailLocalEncryption> m_encryption;
};

void TstEmailDraftBackup::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_keychain = std::make_shared<InMemoryKeychain>();
    // Sealed attachments end up in "draft-attachments" beside this marker.
    // attachmentFolderListing() and the link case below build that path themselves and must follow
    // if it moves.
    const QUrl marker = QUrl::fromLocalFile(m_dir->filePath(u"protected-owner/key-required-v1"_s));
    m_encryption =
        std::make_unique<EmailLocalEncryption>(owner, marker, std::make_shared<EmailKeychainLocalKeys>(m_keychain));
}

// Seals the bytes into a real file and returns the matching record. The size is that of the plain
// bytes, not of the sealed file, and protection version 1 marks it as sealed.
EmailDraftAttachment TstEmailDraftBackup::sealedAttachment(const QString &id, const QByteArray &bytes)
{
    const QUrl file = m_encryption->sealAttachmentFile(bytes, id);
    return {id, u"report.pdf"_s, u"application/pdf"_s, bytes.size(), file.toLocalFile(), u"upload-9"_s, 1};
}

// Lists each file as name and content hash, so comparing two listings shows files that were added,
// removed, renamed or altered.
QStringList TstEmailDraftBackup::attachmentFolderListing() const
{
    QStringList listing;
    QDir folder(m_dir->filePath(u"protected-owner/draft-attachments"_s));
    // QDir::System also brings in broken links, which would otherwise be skipped. Sorting by name
    // keeps two listings comparable.
    for (const QFileInfo &info : folder.entryInfoList(QDir::Files | QDir::System, QDir::Name)) {
        QFile file(info.filePath());
        file.open(QIODevice::ReadOnly);
        listing.append(info.fileName() + u':' + crypto::sha256Hex(file.readAll()));
    }
    return listing;
}

void TstEmailDraftBackup::readsBoundedRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("accepted");

    // The limit is inclusive: 64 bytes pass with a limit of 64, and 65 do not.
    QTest::newRow("exactly at the limit") << u"file"_s << qint64(64) << qint64(64) << true;
    QTest::newRow("one byte over the limit") << u"file"_s << qint64(65) << qint64(64) << false;
    QTest::newRow("empty file") << u"file"_s << qint64(0) << qint64(64) << true;
    QTest::newRow("a folder") << u"folder"_s << qint64(0) << qint64(64) << false;
    // Reports a size of 0 and then yields bytes: the read differs from what was measured.
    QTest::newRow("changes between measuring and reading") << u"proc"_s << qint64(0) << qint64(4096) << false;
}

void TstEmailDraftBackup::readsBoundedRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(qint64, size);
    QFETCH(qint64, limit);
    QFETCH(bool, accepted);

    QString path = m_dir->filePath(u"item"_s);
    const QByteArray content(size, 'x');
    if (kind == u"file"_s) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    } else if (kind == u"folder"_s) {
        QVERIFY(QDir().mkpath(path));
    } else {
        // This row needs a system with a /proc file system, where files report a size of 0 but
        // still have content.
        path = u"/proc/self/status"_s;
    }

    QByteArray read;
    // thrownMessage() gives an empty string when nothing is thrown, so an empty refusal means the
    // file was accepted.
    const QString refusal = test::thrownMessage<StorageError>([&] { read = EmailDraftBackup::readFile(path, limit); });
    if (accepted) {
        QCOMPARE(refusal, QString());
        QCOMPARE(read, content);
    } else {
        QCOMPARE(refusal, damagedText);
    }
}

// A file that cannot be found raises a file system error and not the damaged-backup message, so
// the two cases can be told apart.
void TstEmailDraftBackup::missingFileFailsAsTheFileSystemSays()
{
    QVERIFY_THROWS_EXCEPTION(EmailFileSystemError, EmailDraftBackup::readFile(m_dir->filePath(u"absent"_s), 1024));
}

void TstEmailDraftBackup::exportWritesTheCompactSortedForm()
{
    EmailDraftWorkItem draft = makeDraft(u"draft:new:1"_s);
    draft.attachments.append(sealedAttachment(u"att/1"_s, "hello"));

    const QByteArray data = EmailDraftBackup::exportData(owner, {draft}, *m_encryption).data;

    QVERIFY(data.startsWith("{\"createdAt\":"));
    // These search the raw bytes, so they depend on the draft's own text holding neither a line
    // break nor a colon followed by a space. It does hold slashes, which must come out unescaped.
    QVERIFY(!data.contains('\n') && !data.contains(": ") && !data.contains("\\/"));
    QVERIFY(data.contains("\"subject\":\"Plans for 1/2\""));
    // "aGVsbG8=" is "hello" in base64, and the checksum is the SHA-256 of those five plain bytes,
    // not of the sealed file. The id keeps its slash.
    QVERIFY(data.contains("{\"bytes\":\"aGVsbG8=\",\"id\":\"att/"
                          "1\",\"sha256\":\"2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\"}"));
    // The path and protection version describe this machine's sealed copy, so export blanks the
    // first and leaves out the second.
    QVERIFY(data.contains("\"localFilePath\":\"\""));
    QVERIFY(!data.contains("localProtectionVersion"));
    // The draft's own date is carried as milliseconds since 1970, like the document's.
    QVERIFY(data.contains("\"updatedAt\":1765000000123"));

    // Canonical encoding of the parsed document reproduces it: keys are sorted at every level.
    QCOMPARE(json::encode(json::parse(data), json::JsonStyle::Canonical), data);
    // QJsonObject::keys() is sorted in any case, so this checks that exactly these five keys
    // exist; the order in the file is covered by the comparison above.
    const QJsonObject top = json::parse(data).toObject();
    QCOMPARE(top.keys(), (QStringList{u"createdAt"_s, u"drafts"_s, u"format"_s, u"owner"_s, u"schemaVersion"_s}));
    // No draft here has a send origin, so the lower schema version is written.
    QCOMPARE(top.value(u"schemaVersion"_s).toInteger(), 1);
}

void TstEmailDraftBackup::exportRoundTripsThroughDecode()
{
    EmailDraftWorkItem first = makeDraft(u"draft:new:1"_s, EmailDraftStatus::failed);
    first.attachments.append(sealedAttachment(u"att-1"_s, QByteArray(3000, '\x7f')));
    // An empty attachment must survive the trip as an empty one and not be taken for missing
    // bytes.
    first.attachments.append(sealedAttachment(u"att-2"_s, QByteArray()));
    const EmailDraftWorkItem sent = makeDraft(u"draft:new:2"_s, EmailDraftStatus::sent);
    const EmailDraftWorkItem second = makeDraft(u"draft:reply:t1"_s);

    // The sent draft in the middle is skipped, so the count is 2, and the other two keep their
    // order.
    const auto result = EmailDraftBackup::exportData(owner, {first, sent, second}, *m_encryption);
    QCOMPARE(result.draftCount, 2);

    const EmailDraftBackup backup = EmailDraftBackup::decode(result.data, owner);
    QCOMPARE(backup.drafts.size(), 2);
    // A decoded draft equals the original except for the two local fields cleared here.
    EmailDraftWorkItem expected = first;
    for (EmailDraftAttachment &attachment : expected.attachments) {
        attachment.localFilePath.clear();
        attachment.localProtectionVersion.reset();
    }
    QCOMPARE(backup.drafts.at(0).content, expected);
    QCOMPARE(backup.drafts.at(0).attachments.at(0).bytes, QByteArray(3000, '\x7f'));
    QCOMPARE(backup.drafts.at(0).attachments.at(1).bytes, QByteArray());
    QCOMPARE(backup.drafts.at(1).content.id, second.id);
    // The creation time comes from the clock, so it can only be compared within a margin, here one
    // minute.
    QVERIFY(qAbs(backup.createdAt.secondsSince(Date::now())) < 60);

    // The same bytes that were just accepted are refused when another owner asks for them.
    QCOMPARE(test::thrownMessage<StorageError>([&] { EmailDraftBackup::decode(result.data, u"user_2:personal"_s); }),
             damagedText);
}

void TstEmailDraftBackup::sendOriginMakesSchemaTwo()
{
    EmailDraftWorkItem draft = makeDraft(u"draft:new:1"_s, EmailDraftStatus::uncertain);
    // A draft of uncertain status needs an operation identifier, as the "uncertain without
    // operation" row below shows; without one, export would refuse it.
    draft.sendOperationID = u"native-send-1"_s;
    draft.sendOrigin = validOrigin();
    const QByteArray data = EmailDraftBackup::exportData(owner, {draft}, *m_encryption).data;
    QCOMPARE(EmailDraftBackup::decode(data, owner).schemaVersion, 2);

    // Only the version number changes, from 2 to 1, while the send origin stays. A schema 1
    // document may not carry one, so it is refused.
    const QJsonValue downgraded =
        replaced(json::parse(data), {u"schemaVersion"_s}, [](const QJsonValue &) { return QJsonValue(1); });
    QCOMPARE(test::thrownMessage<StorageError>(
                 [&] { EmailDraftBackup::decode(json::encode(downgraded, json::JsonStyle::Canonical), owner); }),
             damagedText);
}

void TstEmailDraftBackup::exportRefusesUnavailableAttachments_data()
{
    QTest::addColumn<QString>("defect");
    QTest::newRow("never sealed") << u"unsealed"_s;
    QTest::newRow("outside the attachment folder") << u"outside"_s;
    QTest::newRow("link inside the folder leading out") << u"link"_s;
    QTest::newRow("opens to another size than declared") << u"size"_s;
    QTest::newRow("negative size") << u"negative"_s;
    // Over the total before the file is even looked at: the missing file is never reported.
    QTest::newRow("declared size over the 64 MiB total") << u"total"_s;
}

void TstEmailDraftBackup::exportRefusesUnavailableAttachments()
{
    QFETCH(QString, defect);
    EmailDraftWorkItem draft = makeDraft(u"draft:new:1"_s);
    // The first attachment is in order and the second carries the defect, so the test also shows
    // that one bad attachment stops the whole export.
    draft.attachments.append(sealedAttachment(u"att-1"_s, "first"));
    EmailDraftAttachment attachment = sealedAttachment(u"att-2"_s, "second");

    if (defect == u"unsealed"_s) {
        attachment.localProtectionVersion.reset();
    } else if (defect == u"outside"_s || defect == u"link"_s) {
        const QString outside = m_dir->filePath(u"outside.sealed"_s);
        // This is an exact copy of a properly sealed file. Its location is the reason for refusal,
        // not its content.
        QVERIFY(QFile::copy(attachment.localFilePath, outside));
        attachment.localFilePath = outside;
        if (defect == u"link"_s) {
            // The link lies in the right folder but its target does not, so checking the written
            // path alone would let it through.
            const QString link = m_dir->filePath(u"protected-owner/draft-attachments/link.sealed"_s);
            QVERIFY(QFile::link(outside, link));
            attachment.localFilePath = link;
        }
    } else if (defect == u"size"_s) {
        // The file opens to the 6 bytes of "second" while the record now says 7.
        attachment.size += 1;
    } else if (defect == u"negative"_s) {
        attachment.size = -1;
    } else if (defect == u"total"_s) {
        // This size alone would just fit the limit; the 5 bytes of "first" push the total over it.
        attachment.size = EmailDraftBackup::maximumAttachmentBytes;
        attachment.localFilePath = m_dir->filePath(u"protected-owner/draft-attachments/missing.sealed"_s);
    }
    draft.attachments.append(attachment);
    // Taken after the link has been added, so the later comparison shows what the refused export
    // did to the folder: nothing.
    const QStringList before = attachmentFolderListing();

    QCOMPARE(test::thrownMessage<StorageError>([&] { EmailDraftBackup::exportData(owner, {draft}, *m_encryption); }),
             attachmentText);
    QCOMPARE(attachmentFolderListing(), before);
}

void TstEmailDraftBackup::exportRefusesTamperedSealedFile()
{
    EmailDraftWorkItem draft = makeDraft(u"draft:new:1"_s);
    draft.attachments.append(sealedAttachment(u"att-1"_s, "payload"));
    QFile file(draft.attachments.first().localFilePath);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray sealed = file.readAll();
    sealed[sealed.size() - 1] = char(sealed.at(sealed.size() - 1) ^ 1);
    // readAll() left the position at the end. Without going back, the altered bytes would be
    // appended to the file and not written over the old ones.
    file.seek(0);
    file.write(sealed);
    // Closing flushes the written bytes, so the export reads the altered file.
    file.close();

    try {
        EmailDraftBackup::exportData(owner, {draft}, *m_encryption);
        QFAIL("a tampered attachment was exported");
    } catch (const EmailLocalEncryptionError &error) {
        // A sealed file that no longer opens raises the encryption error itself, not the message
        // for unavailable attachments.
        QCOMPARE(error.kind(), EmailLocalEncryptionError::Kind::invalidCiphertext);
    }
}

void TstEmailDraftBackup::exportRefusesIncompleteSendIntention()
{
    // A draft in the sending state without an operation identifier is incomplete. Export applies
    // the document rules to what it writes, so it gives the message decoding would.
    const EmailDraftWorkItem draft = makeDraft(u"draft:new:1"_s, EmailDraftStatus::sending);
    QCOMPARE(test::thrownMessage<StorageError>([&] { EmailDraftBackup::exportData(owner, {draft}, *m_encryption); }),
             damagedText);
}

using Mutation = std::function<QJsonValue(const QJsonValue &)>;
// Lets Qt Test store the function type in a data column.
Q_DECLARE_METATYPE(Mutation)

void TstEmailDraftBackup::decodeRefusesHostileDocuments_data()
{
    QTest::addColumn<Mutation>("mutation");
    // Returns a function that runs later, in the test itself, so the path and value are captured
    // by copy; references would outlive this function's variables.
    const auto at = [](QStringList path, QJsonValue value) -> Mutation {
        return [=](const QJsonValue &root) { return replaced(root, path, [=](const QJsonValue &) { return value; }); };
    };
    const auto without = [](QStringList path, QString key) -> Mutation {
        return [=](const QJsonValue &root) {
            return replaced(root, path, [=](const QJsonValue &v) {
                QJsonObject o = v.toObject();
                o.remove(key);
                return QJsonValue(o);
            });
        };
    };
    // The same attachment is found in two places: attachment0 is the carried entry with its bytes,
    // declared0 the description inside the draft's content. Changing one without the other makes
    // them disagree.
    const QStringList draft0{u"drafts"_s, u"0"_s};
    const QStringList attachment0{u"drafts"_s, u"0"_s, u"attachments"_s, u"0"_s};
    const QStringList content0{u"drafts"_s, u"0"_s, u"content"_s};
    const QStringList declared0{u"drafts"_s, u"0"_s, u"content"_s, u"attachments"_s, u"0"_s};

    QTest::newRow("another format") << at({u"format"_s}, u"halvic-email-draft-export"_s);
    QTest::newRow("schema 0") << at({u"schemaVersion"_s}, 0);
    QTest::newRow("schema 3") << at({u"schemaVersion"_s}, 3);
    QTest::newRow("schema as text") << at({u"schemaVersion"_s}, u"1"_s);
    QTest::newRow("another owner") << at({u"owner"_s}, u"user_2:personal"_s);
    QTest::newRow("created before 1970") << at({u"createdAt"_s}, -1000);
    // This is midnight UTC on 1 January 10000, the first millisecond past the year 9999.
    QTest::newRow("created after 9999") << at({u"createdAt"_s}, 253'402'300'800'000.0);
    QTest::newRow("no drafts key") << without({}, u"drafts"_s);
    QTest::newRow("no owner key") << without({}, u"owner"_s);
    QTest::newRow("no content") << without(draft0, u"content"_s);
    QTest::newRow("no attachments") << without(draft0, u"attachments"_s);
    QTest::newRow("no sha256") << without(attachment0, u"sha256"_s);
    QTest::newRow("no bytes") << without(attachment0, u"bytes"_s);
    // The digest itself is right and only its letter case differs, so the checksum must be written
    // in lower case.
    QTest::newRow("checksum in upper case")
        << at(attachment0 + QStringList{u"sha256"_s}, crypto::sha256Hex("attachment 0").toUpper());
    // This decodes to "attachment 1", which is 12 bytes long like "attachment 0". The size still
    // agrees, so the checksum has to catch it.
    QTest::newRow("bytes differ from checksum") << at(attachment0 + QStringList{u"bytes"_s}, u"YXR0YWNobWVudCAx"_s);
    // The carried attachment becomes "hello" in a malformed base64 spelling, checksum and size to match.
    const auto helloAs = [=](QString base64) -> Mutation {
        // With checksum and size both set for "hello", the spelling of the base64 is all that is
        // left to object to. A lenient decoder would accept these rows.
        return [=](const QJsonValue &root) {
            QJsonValue changed =
                replaced(root, attachment0 + QStringList{u"bytes"_s}, [=](const QJsonValue &) { return base64; });
            changed = replaced(changed, attachment0 + QStringList{u"sha256"_s},
                               [](const QJsonValue &) { return crypto::sha256Hex("hello"); });
            return replaced(changed, declared0 + QStringList{u"size"_s}, [](const QJsonValue &) { return 5; });
        };
    };
    // Shows that the three changes together give a valid document. The test looks for "(control)"
    // in the row's name, so that part must be kept.
    QTest::newRow("base64 well formed (control)") << helloAs(u"aGVsbG8="_s);
    QTest::newRow("base64 without padding") << helloAs(u"aGVsbG8"_s);
    QTest::newRow("base64 with a line break") << helloAs(u"aGVs\nbG8="_s);
    // The underscore belongs to the URL variant of base64, not to the standard alphabet.
    QTest::newRow("base64 of another alphabet") << helloAs(u"aGVsbG8_"_s);
    QTest::newRow("attachment id differs") << at(attachment0 + QStringList{u"id"_s}, u"att-x"_s);
    // The carried bytes number 12, so 99 contradicts them.
    QTest::newRow("declared size differs") << at(declared0 + QStringList{u"size"_s}, 99);
    QTest::newRow("names a local file") << at(declared0 + QStringList{u"localFilePath"_s}, u"/etc/passwd"_s);
    QTest::newRow("names a protection version") << at(declared0 + QStringList{u"localProtectionVersion"_s}, 1);
    QTest::newRow("carried attachment missing") << at(draft0 + QStringList{u"attachments"_s}, QJsonArray());
    // Export leaves sent drafts out, and decoding refuses a document that contains one.
    QTest::newRow("sent draft") << at(content0 + QStringList{u"status"_s}, u"sent"_s);
    QTest::newRow("blank draft id") << at(content0 + QStringList{u"id"_s}, u"   "_s);
    QTest::newRow("retry without operation") << at(content0 + QStringList{u"sendRetryOf"_s}, u"cmd"_s);
    // The operation identifier is added along with the origin, so the origin does not stand
    // without its operation. The schema version stays at 1, which does not allow an origin.
    QTest::newRow("origin in schema 1") << Mutation([=](const QJsonValue &root) {
        const QJsonValue withOperation = replaced(root, content0 + QStringList{u"sendOperationID"_s},
                                                  [](const QJsonValue &) { return u"native-send-1"_s; });
        return replaced(withOperation, content0 + QStringList{u"sendOrigin"_s},
                        [](const QJsonValue &) { return validOrigin().toJson(); });
    });
    QTest::newRow("uncertain without operation") << at(content0 + QStringList{u"status"_s}, u"uncertain"_s);
    QTest::newRow("updated before 1970") << at(content0 + QStringList{u"updatedAt"_s}, -1);
    // Appends a copy of the first draft. Each of the two is valid alone; the repeated id is the
    // defect.
    QTest::newRow("duplicate draft ids") << Mutation([](const QJsonValue &root) {
        QJsonObject o = root.toObject();
        QJsonArray drafts = o.value(u"drafts"_s).toArray();
        drafts.append(drafts.at(0));
        o.insert(u"drafts"_s, drafts);
        return QJsonValue(o);
    });
    QTest::newRow("not an object") << Mutation([](const QJsonValue &) { return QJsonValue(QJsonArray()); });
}

void TstEmailDraftBackup::decodeRefusesHostileDocuments()
{
    QFETCH(Mutation, mutation);
    const QJsonValue valid = documentObject(makeDocument());
    // First shows that the unchanged document decodes, so a refusal below comes from the row's
    // change.
    QCOMPARE(test::thrownMessage<StorageError>(
                 [&] { EmailDraftBackup::decode(json::encode(valid, json::JsonStyle::Canonical), owner); }),
             QString());

    const QByteArray changed = json::encode(mutation(valid), json::JsonStyle::Canonical);
    const bool control = QByteArray(QTest::currentDataTag()).contains("(control)");
    QCOMPARE(test::thrownMessage<StorageError>([&] { EmailDraftBackup::decode(changed, owner); }),
             control ? QString() : damagedText);
}

void TstEmailDraftBackup::documentSizeCeilingComesBeforeParsing()
{
    const QByteArray valid = makeDocument().encoded();
    // Cutting off the last 7 bytes leaves broken JSON, which is reported with the same message as
    // other damage, not as a parser error.
    QCOMPARE(test::thrownMessage<StorageError>([&] { EmailDraftBackup::decode(valid.left(valid.size() - 7), owner); }),
             damagedText);

    // Trailing white space keeps a document well-formed, so only the ceiling can refuse it.
    QByteArray atLimit = valid;
    // Pads the document to exactly the ceiling, which is still accepted. One more space, added
    // below, is refused.
    atLimit.append(QByteArray(EmailDraftBackup::maximumDocumentBytes - valid.size(), ' '));
    QCOMPARE(test::thrownMessage<StorageError>([&] { EmailDraftBackup::decode(atLimit, owner); }), QString());
    atLimit.append(' ');
    QCOMPARE(test::thrownMessage<StorageError>([&] { EmailDraftBackup::decode(atLimit, owner); }), damagedText);
}

void TstEmailDraftBackup::validationLimits()
{
    // 1000 drafts are allowed and 1001 are not. The empty capture works because owner is a
    // namespace-level constant.
    QCOMPARE(test::thrownMessage<StorageError>([] { makeDocument(1000).validate(owner); }), QString());
    QCOMPARE(test::thrownMessage<StorageError>([] { makeDocument(1001).validate(owner); }), damagedText);

    EmailDraftBackup large = makeDocument();
    EmailDraftBackup::Draft &draft = large.drafts[0];
    // A single attachment may use up the whole allowance. The declared size and the checksum are
    // replaced along with the bytes, or those checks would refuse it first.
    const QByteArray bytes(EmailDraftBackup::maximumAttachmentBytes, 'a');
    draft.content.attachments[0].size = bytes.size();
    draft.attachments[0] = {draft.attachments[0].id, bytes, crypto::sha256Hex(bytes)};
    QCOMPARE(test::thrownMessage<StorageError>([&] { large.validate(owner); }), QString());

    // One more byte in a second attachment breaks the limit, so it applies to the sum and not to
    // each attachment. The extra one is added to both lists to keep them in agreement.
    EmailDraftAttachment extra{u"att-extra"_s, u"b"_s, u"text/plain"_s, 1, QString(), std::nullopt, std::nullopt};
    draft.content.attachments.append(extra);
    draft.attachments.append({extra.id, "b", crypto::sha256Hex("b")});
    QCOMPARE(test::thrownMessage<StorageError>([&] { large.validate(owner); }), damagedText);

    EmailDraftBackup wordy = makeDocument();
    // The text alone fills the limit at one byte per letter, so the draft's remaining fields take
    // its content over it.
    wordy.drafts[0].content.plainText = QString(EmailDraftBackup::maximumDraftContentBytes, u'w');
    QCOMPARE(test::thrownMessage<StorageError>([&] { wordy.validate(owner); }), damagedText);
}

void TstEmailDraftBackup::identifierRule_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<bool>("valid");
    // 128 letters of two bytes each make 256 bytes, the longest allowed; the "x" in the next row
    // makes 257. The limit counts UTF-8 bytes, not characters.
    QTest::newRow("256 bytes of UTF-8") << QString(128, u'é') << true;
    QTest::newRow("257 bytes of UTF-8") << QString(128, u'é') + u"x"_s << false;
    QTest::newRow("spaces and a line break") << u"  \n "_s << false;
    // Surrounding spaces are accepted as long as something else is there; an identifier of white
    // space alone is refused.
    QTest::newRow("padded but not blank") << u" id "_s << true;
}

void TstEmailDraftBackup::identifierRule()
{
    QFETCH(QString, identifier);
    QFETCH(bool, valid);
    QCOMPARE(EmailDraftBackup::isValidIdentifier(identifier), valid);
}

QTEST_GUILESS_MAIN(TstEmailDraftBackup)
#include "tst_EmailDraftBackup.moc"
