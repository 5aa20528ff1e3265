/*
 * Tests the on-disk content store through its public calls: message bodies, downloaded files,
 * staged draft attachments, pruning and usage totals. Before each test or data row, init() builds
 * a new temporary folder, an in-memory keychain and a store that does not require sealing. Tests
 * act through that store, then look at the files beneath its root directly, so the folder names
 * and file naming rules are part of what is checked. Tests that need sealing build an encryption
 * object from the shared keychain and either hand it to the store or pass it to a single staging
 * call.
 */
#include "core/store/EmailContentStore.h"
#include "core/store/EmailStorageHelpers.h"
#include "crypto/Crypto.h"
#include "json/JsonWriter.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// Apart from the identifier and the text, everything here is constant, so a second call with the
// same arguments builds the value a test expects to read back. The attachment repeats the message
// identifier, which lets the migration test see whether nested identifiers are rewritten too.
EmailMessageContent content(const QString &messageID, const QString &text = u"Body"_s)
{
    EmailAttachmentProjection attachment;
    attachment.id = u"att-1"_s;
    attachment.messageID = messageID;
    attachment.fileName = u"notes.txt"_s;
    attachment.contentType = u"text/plain"_s;
    attachment.size = 5;
    return EmailMessageContent::make(messageID, text, u"<p>Body</p>"_s, {attachment}, Date(700000000.5));
}

// Creates missing parent folders, so a test can plant a file before the store has made its own
// folders, and replaces earlier content. A failed QVERIFY returns from this helper alone: the test
// is marked as failed, but its caller carries on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// setFileTime() needs an open file. ReadWrite is used because it keeps the existing bytes, where
// WriteOnly would empty the file.
void setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}

} // namespace

class TstEmailContentStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void bodiesRoundTripAndIdentifiersNeverShareAFile_data();
    void bodiesRoundTripAndIdentifiersNeverShareAFile();
    void unreadableOrForeignBodyIsAbsent();
    void olderSharedNameIsReadOnlyForItsOwnMessage();
    void contentsOfSeveralAndRemoval();
    void migrationCarriesBodiesToNewIdentifiers();

    void downloadNamesAreMadeSafe_data();
    void downloadNamesAreMadeSafe();
    void downloadsNeverReplaceEachOther();

    void stagingCopiesWithoutSealing();
    void stagingRefusesWithoutOwnerWhenRequired();
    void stagingSealsOutsideTheContentRoot();
    void attachmentDataDecisions_data();
    void attachmentDataDecisions();

    void pruneKeepsStagedHiddenPreservedAndRecent();
    void usageCountsVisibleRegularFiles();

private:
    // init() does not create this folder. It first appears when something is written, which
    // stagingRefusesWithoutOwnerWhenRequired() relies on when it checks that the folder is still
    // absent.
    QString root() const { return m_dir->filePath(u"content"_s); }
    std::shared_ptr<EmailLocalEncryption> makeEncryption(const QString &owner);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<InMemoryKeychain> m_keychain;
    std::unique_ptr<EmailContentStore> m_store;
};

// Qt Test runs this before every test function and again for every data row, so rows do not see
// each other's files. The temporary folder must be replaced first, because root() reads it when
// the store is built.
void TstEmailContentStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_keychain = std::make_shared<InMemoryKeychain>();
    // The last argument says whether staging requires sealing. It is false here; the tests of
    // required sealing build their own store with true on the same root.
    m_store = std::make_unique<EmailContentStore>(QUrl::fromLocalFile(root()), HalvicAppIdentity::emailMac,
                                                  u"personal-inbox"_s, std::nullopt, false);
}

// The marker lies under "tenants", beside the content root and not inside it, in a folder named by
// the owner's hash. Encryption objects made within one test share m_keychain.
std::shared_ptr<EmailLocalEncryption> TstEmailContentStore::makeEncryption(const QString &owner)
{
    const QString marker =
        m_dir->filePath(u"tenants/protected-"_s + EmailLocalEncryption::ownerHash(owner) + u"/key-required-v1"_s);
    return std::make_shared<EmailLocalEncryption>(owner, QUrl::fromLocalFile(marker),
                                                  std::make_shared<EmailKeychainLocalKeys>(m_keychain));
}

void TstEmailContentStore::bodiesRoundTripAndIdentifiersNeverShareAFile_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // Each pair would fall onto one name if unusual characters were simply turned into dashes:
    // "msg.42" would become "msg-42", the very identifier it is paired with.
    QTest::newRow("dot and dash") << u"msg.42"_s << u"msg-42"_s;
    QTest::newRow("slash and dash") << u"a/b"_s << u"a-b"_s;
    // "../../" is six characters, hence the six dashes in the partner identifier.
    QTest::newRow("path climbing") << u"../../etc"_s << u"------etc"_s;
    QTest::newRow("empty and dash") << QString() << u"-"_s;
    // These differ in the 301st character alone, so a name made by cutting the identifier short
    // would be the same for both.
    QTest::newRow("long identifiers") << QString(300, u'x') + u'1' << QString(300, u'x') + u'2';
}

void TstEmailContentStore::bodiesRoundTripAndIdentifiersNeverShareAFile()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    // Both bodies are saved before either is read. If they shared a file, the second save would
    // replace the first and the first comparison would fail.
    m_store->saveMessageContent(content(first, u"first"_s));
    m_store->saveMessageContent(content(second, u"second"_s));

    QCOMPARE(m_store->messageContent(first), content(first, u"first"_s));
    QCOMPARE(m_store->messageContent(second), content(second, u"second"_s));
    // Hidden files are listed as well, so a leftover working file or a name with a leading dot
    // would show up in the count or in the check below.
    const QStringList files = QDir(root() + u"/message-content"_s).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files.size(), 2);
    for (const QString &file : files) {
        QVERIFY2(!file.startsWith(u'.'), qPrintable(file));
        // Common file systems limit a name to 255 bytes, not characters, so the length is measured
        // in UTF-8.
        QVERIFY(file.toUtf8().size() <= 255);
    }
}

void TstEmailContentStore::unreadableOrForeignBodyIsAbsent()
{
    const QString folder = root() + u"/message-content/"_s;
    // contentFileName() gives the name the store looks up, so the damaged file really is found.
    // Its content then counts as no body, with the same result as for a message that was not
    // saved.
    writeBytes(folder + EmailContentStore::contentFileName(u"broken"_s), "{not json");
    QCOMPARE(m_store->messageContent(u"broken"_s), std::nullopt);
    QCOMPARE(m_store->messageContent(u"never-saved"_s), std::nullopt);

    // A file that holds another message's body is not this message's body.
    m_store->saveMessageContent(content(u"other"_s));
    // The copy sits under the right name for "mine" but still says inside that it belongs to
    // "other". The identifier in the body decides, not the file name.
    QVERIFY(QFile::copy(folder + EmailContentStore::contentFileName(u"other"_s),
                        folder + EmailContentStore::contentFileName(u"mine"_s)));
    QCOMPARE(m_store->messageContent(u"mine"_s), std::nullopt);
}

void TstEmailContentStore::olderSharedNameIsReadOnlyForItsOwnMessage()
{
    // Bodies named by the older, many-to-one rule still serve the message they belong to.
    const QString legacyPath = root() + u"/message-content/msg-42.json"_s;
    // Under the older rule both "msg.42" and "msg-42" lead to msg-42.json. The file written here
    // carries "msg.42" inside, so that message alone may read it.
    writeBytes(legacyPath, json::encode(content(u"msg.42"_s).toJson()));
    QCOMPARE(m_store->messageContent(u"msg.42"_s), content(u"msg.42"_s));
    QCOMPARE(m_store->messageContent(u"msg-42"_s), std::nullopt);
    // Removal follows the same ownership rule as reading: asking to remove "msg-42" deletes
    // nothing, returns 0 and leaves the other message's file in place.
    QCOMPARE(m_store->removeMessageContent({u"msg-42"_s}), 0);
    QVERIFY(QFileInfo::exists(legacyPath));
    QCOMPARE(m_store->removeMessageContent({u"msg.42"_s}), 1);
    QVERIFY(!QFileInfo::exists(legacyPath));
}

void TstEmailContentStore::contentsOfSeveralAndRemoval()
{
    m_store->saveMessageContent(content(u"a"_s));
    m_store->saveMessageContent(content(u"x"_s));
    // Four identifiers are asked for, "a" twice and one unknown. The result holds one entry for
    // each body found, so its size is 2, and the unknown one is left out without an error.
    const QHash<QString, EmailMessageContent> found = m_store->messageContents({u"a"_s, u"missing"_s, u"x"_s, u"a"_s});
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.value(u"x"_s), content(u"x"_s));

    // The return value counts bodies removed, not identifiers passed: "x" twice plus an unknown
    // one gives 1.
    QCOMPARE(m_store->removeMessageContent({u"x"_s, u"x"_s, u"missing"_s}), 1);
    QCOMPARE(m_store->messageContent(u"x"_s), std::nullopt);
    QCOMPARE(m_store->messageContent(u"a"_s), content(u"a"_s));
}

void TstEmailContentStore::migrationCarriesBodiesToNewIdentifiers()
{
    m_store->saveMessageContent(content(u"old"_s, u"legacy body"_s));
    m_store->saveMessageContent(content(u"kept"_s, u"current body"_s));
    m_store->saveMessageContent(content(u"older"_s, u"superseded body"_s));

    // Each pair is the new identifier followed by the old one. "new" takes over the body of "old",
    // "kept" already has a body and keeps it over that of "older", and the last two pairs have no
    // saved body to carry. That leaves two entries.
    const QHash<QString, EmailMessageContent> migrated = m_store->migrateLegacyMessageContents(
        {{u"new"_s, u"old"_s}, {u"kept"_s, u"older"_s}, {u"same"_s, u"same"_s}, {u"none"_s, u"gone"_s}});

    QCOMPARE(migrated.keys().size(), 2);
    const EmailMessageContent moved = migrated.value(u"new"_s);
    // The moved body must name its new message everywhere: its own id, its message id and the
    // message id in each attachment. Otherwise a later read would treat it as another message's
    // body.
    QCOMPARE(moved.id, u"new"_s);
    QCOMPARE(moved.messageID, u"new"_s);
    QCOMPARE(moved.plainText, u"legacy body"_s);
    QCOMPARE(moved.attachments.first().messageID, u"new"_s);
    QCOMPARE(m_store->messageContent(u"new"_s), moved);
    // Migration copies. The body stays readable under the old identifier too.
    QCOMPARE(m_store->messageContent(u"old"_s)->plainText, u"legacy body"_s);
    QCOMPARE(migrated.value(u"kept"_s), content(u"kept"_s, u"current body"_s));
}

void TstEmailContentStore::downloadNamesAreMadeSafe_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << u"report.pdf"_s << u"report.pdf"_s;
    QTest::newRow("slash") << u"a/b.txt"_s << u"a-b.txt"_s;
    // The leading dots go, the slashes and inner dots turn into four dashes, and the last dot
    // stays as the start of the extension.
    QTest::newRow("climbing") << u"../../.bashrc"_s << u"----.bashrc"_s;
    QTest::newRow("dot dot") << u".."_s << u"Attachment"_s;
    QTest::newRow("dot") << u"."_s << u"Attachment"_s;
    QTest::newRow("empty") << QString() << u"Attachment"_s;
    QTest::newRow("hidden") << u".config"_s << u"config"_s;
    QTest::newRow("backslash") << u"..\\win.ini"_s << u"-win.ini"_s;
    // The _s literal carries its length, so the embedded null character is part of the name and
    // does not end it. Both control characters are dropped, not replaced.
    QTest::newRow("control characters") << u"in\nvoice\u0000.pdf"_s << u"invoice.pdf"_s;
    // U+202E makes the text after it display from right to left, so this name would look like
    // "photoexe.jpg". With the mark removed, the real ending is visible.
    QTest::newRow("direction override") << u"photo\u202Egpj.exe"_s << u"photogpj.exe"_s;
    // Just the last dot survives; earlier ones become dashes, so the name shows one extension.
    QTest::newRow("one extension kept") << u"invoice.pdf.exe"_s << u"invoice-pdf.exe"_s;
    QTest::newRow("no extension") << u"README"_s << u"README"_s;
}

void TstEmailContentStore::downloadNamesAreMadeSafe()
{
    QFETCH(QString, fileName);
    QFETCH(QString, expected);
    QCOMPARE(EmailContentStore::safeDownloadName(fileName), expected);

    EmailAttachmentProjection attachment;
    attachment.fileName = fileName;
    // Saving goes through the same names, and for each row the file must land directly in the
    // downloads folder, with no part of the name acting as a path.
    const QUrl written = m_store->saveDownloadedAttachment("bytes", attachment);
    QCOMPARE(QFileInfo(written.toLocalFile()).path(), QDir::cleanPath(root() + u"/downloads"_s));
    QCOMPARE(storage::readFile(written.toLocalFile()), "bytes"_ba);
}

void TstEmailContentStore::downloadsNeverReplaceEachOther()
{
    EmailAttachmentProjection attachment;
    // 300 of these letters take 600 bytes in UTF-8, so the name has to be shortened, and the
    // shortening must spare the ".txt" ending.
    attachment.fileName = QString(300, u'é') + u".txt"_s;
    const QUrl first = m_store->saveDownloadedAttachment("one", attachment);
    const QUrl second = m_store->saveDownloadedAttachment("two", attachment);
    // Saving equal bytes under an equal name gives back the first file, even after a different
    // file of that name was saved in between.
    const QUrl again = m_store->saveDownloadedAttachment("one", attachment);

    QVERIFY(first != second);
    QCOMPARE(again, first);
    QCOMPARE(storage::readFile(first.toLocalFile()), "one"_ba);
    QCOMPARE(storage::readFile(second.toLocalFile()), "two"_ba);
    for (const QUrl &url : {first, second}) {
        const QString name = QFileInfo(url.toLocalFile()).fileName();
        QVERIFY(name.toUtf8().size() <= 255);
        QVERIFY(name.endsWith(u".txt"_s));
    }
}

void TstEmailContentStore::stagingCopiesWithoutSealing()
{
    const QString source = m_dir->filePath(u"report.pdf"_s);
    writeBytes(source, "%PDF-1.4 first");
    const EmailDraftAttachment first = m_store->stageAttachment(QUrl::fromLocalFile(source));
    // Overwriting the source between the two calls shows that staging takes a copy: the first
    // attachment must still return its 14 original bytes.
    writeBytes(source, "%PDF-1.4 second!");
    const EmailDraftAttachment second = m_store->stageAttachment(QUrl::fromLocalFile(source));

    QCOMPARE(first.fileName, u"report.pdf"_s);
    QCOMPARE(first.contentType, u"application/pdf"_s);
    QCOMPARE(first.size, 14);
    QCOMPARE(first.localProtectionVersion, std::nullopt);
    // The staged file is named by the attachment's id plus the original extension, so two files
    // called report.pdf can be staged side by side.
    QCOMPARE(QFileInfo(first.localFilePath).fileName(), first.id + u".pdf"_s);
    QCOMPARE(QFileInfo(first.localFilePath).path(), QDir::cleanPath(root() + u"/draft-attachments"_s));
    QVERIFY(first.id != second.id);
    QCOMPARE(m_store->attachmentData(first), "%PDF-1.4 first"_ba);
    QCOMPARE(m_store->attachmentData(second), "%PDF-1.4 second!"_ba);

    QVERIFY_THROWS_EXCEPTION(EmailFileSystemError,
                             m_store->stageAttachment(QUrl::fromLocalFile(m_dir->filePath(u"missing.txt"_s))));
}

void TstEmailContentStore::stagingRefusesWithoutOwnerWhenRequired()
{
    // This store requires sealing but has no encryption installed, so it cannot stage anything.
    EmailContentStore required(QUrl::fromLocalFile(root()), HalvicAppIdentity::emailMac, u"personal-inbox"_s,
                               std::nullopt, true);
    const QString source = m_dir->filePath(u"note.txt"_s);
    writeBytes(source, "hello");
    // QVERIFY_THROWS_EXCEPTION checks the type alone; catching by hand also allows the error's
    // kind to be compared.
    try {
        required.stageAttachment(QUrl::fromLocalFile(source));
        QFAIL("staging without a signed-in owner must fail");
    } catch (const EmailLocalEncryptionError &error) {
        QCOMPARE(error.kind(), EmailLocalEncryptionError::Kind::ownerUnavailable);
    }
    // The refusal comes before anything is written: not even the content root has been created.
    QVERIFY(!QFileInfo::exists(root()));
}

void TstEmailContentStore::stagingSealsOutsideTheContentRoot()
{
    EmailContentStore required(QUrl::fromLocalFile(root()), HalvicAppIdentity::emailMac, u"personal-inbox"_s,
                               std::nullopt, true);
    required.setEncryption(makeEncryption(u"owner-a"_s));
    const QString source = m_dir->filePath(u"secret plan.txt"_s);
    writeBytes(source, "the plan");

    const EmailDraftAttachment staged = required.stageAttachment(QUrl::fromLocalFile(source));
    // Version 1 marks the file as sealed. The size stays that of the plain bytes, 8 for "the
    // plan", and not the length of the sealed file.
    QCOMPARE(staged.localProtectionVersion, 1);
    QCOMPARE(staged.size, 8);
    QCOMPARE(staged.contentType, u"text/plain"_s);
    // Sealed files are kept with the owner's protected folder, so the usual staging folder does
    // not appear.
    QVERIFY(!QFileInfo::exists(root() + u"/draft-attachments"_s));
    QVERIFY(!storage::readFile(staged.localFilePath).contains("the plan"));
    QCOMPARE(required.attachmentData(staged), "the plan"_ba);
}

void TstEmailContentStore::attachmentDataDecisions_data()
{
    QTest::addColumn<bool>("sealedRecord");
    QTest::addColumn<qint64>("version");
    QTest::addColumn<bool>("sealingInstalled");
    QTest::addColumn<bool>("alterByte");
    QTest::addColumn<int>("expectedKind"); // -1: the plain bytes come back
    using Kind = EmailLocalEncryptionError::Kind;
    QTest::newRow("plain, no sealing") << false << qint64(0) << false << false << -1;
    // Once sealing is installed, a record without a protection version is refused and not handed
    // out as plain bytes.
    QTest::newRow("plain while sealing installed")
        << false << qint64(0) << true << false << int(Kind::invalidCiphertext);
    QTest::newRow("sealed, no sealing") << true << qint64(1) << false << false << int(Kind::ownerUnavailable);
    // Version 2 is refused although the right encryption is installed: the version is checked, not
    // just its presence.
    QTest::newRow("unknown version") << true << qint64(2) << true << false << int(Kind::ownerUnavailable);
    QTest::newRow("altered byte") << true << qint64(1) << true << true << int(Kind::invalidCiphertext);
}

void TstEmailContentStore::attachmentDataDecisions()
{
    QFETCH(bool, sealedRecord);
    QFETCH(qint64, version);
    QFETCH(bool, sealingInstalled);
    QFETCH(bool, alterByte);
    QFETCH(int, expectedKind);

    const QString source = m_dir->filePath(u"file.bin"_s);
    writeBytes(source, "payload");
    const std::shared_ptr<EmailLocalEncryption> encryption = makeEncryption(u"owner-a"_s);
    // Encryption is passed for this one call while the store itself has none. That lets each row
    // choose separately how the file was staged and what is installed when it is read.
    EmailDraftAttachment attachment =
        m_store->stageAttachment(QUrl::fromLocalFile(source), sealedRecord ? encryption : nullptr);
    if (sealedRecord)
        attachment.localProtectionVersion = version;
    if (alterByte) {
        QByteArray bytes = storage::readFile(attachment.localFilePath);
        // Flipping the lowest bit of the last byte keeps the length unchanged, so the damage shows
        // only when the sealed data is opened.
        bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x01);
        storage::writeFileAtomically(attachment.localFilePath, bytes);
    }
    m_store->setEncryption(sealingInstalled ? encryption : nullptr);

    if (expectedKind < 0) {
        QCOMPARE(m_store->attachmentData(attachment), "payload"_ba);
        return;
    }
    try {
        m_store->attachmentData(attachment);
        QFAIL("reading must fail");
    } catch (const EmailLocalEncryptionError &error) {
        QCOMPARE(int(error.kind()), expectedKind);
    }
}

void TstEmailContentStore::pruneKeepsStagedHiddenPreservedAndRecent()
{
    const QDateTime fileTime = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    const QString old = root() + u"/downloads/old.txt"_s;
    const QString exact = root() + u"/downloads/exact.txt"_s;
    const QString staged = root() + u"/draft-attachments/staged.txt"_s;
    const QString hidden = root() + u"/message-content/.hidden.json"_s;
    const QString preserved = root() + u"/downloads/preserved.txt"_s;
    for (const QString &path : {old, exact, staged, hidden, preserved}) {
        writeBytes(path, "x");
        setModified(path, fileTime);
    }
    // This file's time equals the cutoff exactly and must survive: pruning removes what is
    // strictly older. The other four are one second older than the cutoff.
    setModified(exact, fileTime.addSecs(1));
    // The preserved file is named through a link outside the content root, so the path has to be
    // resolved before it is compared.
    const QString link = m_dir->filePath(u"link-to-preserved.txt"_s);
    QVERIFY(QFile::link(preserved, link));

    const Date cutoff = Date::fromDateTime(fileTime.addSecs(1));
    // Of four files older than the cutoff, the staged, hidden and preserved ones stay, so the
    // count is 1.
    QCOMPARE(m_store->pruneContent(cutoff, {link}), 1);
    QVERIFY(!QFileInfo::exists(old));
    for (const QString &path : {exact, staged, hidden, preserved})
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QVERIFY(QFileInfo(root() + u"/downloads"_s).isDir());
}

void TstEmailContentStore::usageCountsVisibleRegularFiles()
{
    EmailContentStore absent(QUrl::fromLocalFile(m_dir->filePath(u"nowhere"_s)), HalvicAppIdentity::emailMac,
                             u"personal-inbox"_s, std::nullopt, false);
    // A root that does not exist counts as empty: usage is zero and pruning removes nothing, even
    // with a cutoff that makes every file old.
    QCOMPARE(absent.storageUsage(), EmailContentStorageUsage{});
    QCOMPARE(absent.pruneContent(Date::distantFuture(), {}), 0);

    writeBytes(root() + u"/downloads/a.bin"_s, QByteArray(10, 'a'));
    writeBytes(root() + u"/message-content/b.json"_s, QByteArray(5, 'b'));
    writeBytes(root() + u"/message-content/.hidden"_s, QByteArray(100, 'c'));
    // 10 + 5 = 15 bytes in 2 files; the hidden file's 100 bytes are left out.
    QCOMPARE(m_store->storageUsage(), (EmailContentStorageUsage{15, 2}));
}

// Provides main() with a core application and no GUI. The .moc include after it is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TstEmailContentStore)
#include "tst_EmailContentStore.moc"
