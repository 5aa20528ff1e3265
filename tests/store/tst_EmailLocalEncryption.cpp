/*
 * Tests how local mail data is sealed and opened with one key per owner, held in a keychain,
 * beside a marker file that records that a key was made. Each test starts with an empty folder, an
 * empty keychain and an encryption object for one owner, so its first seal creates both key and
 * marker. The tests then disturb the sealed bytes, the key, the marker or the names a record is
 * opened under. Bytes that do not fit must give invalidCiphertext, and a key that cannot be had
 * must give keyUnavailable, without a new key taking its place.
 */
#include "Thrown.h"
#include "core/store/EmailLocalEncryption.h"
#include "crypto/Crypto.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <atomic>
#include <thread>

using namespace halvic;
using namespace Qt::StringLiterals;
using Kind = EmailLocalEncryptionError::Kind;
using halvic::test::thrownKind;

namespace {

/// Counts reads and, when asked, stalls them, so two creators can be made to overlap.
class ProbingKeychain final : public Keychain
{
public:
    std::optional<QByteArray> read(const KeychainItem &item) override
    {
        // Counted before the stall and the lookup, so a read that finds no key or fails is counted
        // too.
        ++reads;
        if (stallMilliseconds > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMilliseconds));
        return inner.read(item);
    }
    void write(const KeychainItem &item, const QByteArray &secret) override
    {
        ++writes;
        inner.write(item, secret);
    }
    bool remove(const KeychainItem &item) override { return inner.remove(item); }

    // Tests use this directly to prepare or inspect keys without adding to the counts or waiting
    // for the stall.
    InMemoryKeychain inner;
    // Atomic because concurrentCreatorsShareOneKey() reaches the keychain from several threads at
    // once.
    std::atomic<int> reads = 0;
    std::atomic<int> writes = 0;
    // A plain int is enough, as it is set only before the threads start and after they are joined.
    int stallMilliseconds = 0;
};

} // namespace

class TstEmailLocalEncryption : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so keys and files never
    // carry over.
    void init();
    void firstSealingCreatesKeyAndMarker();
    void sealedDataHasHeaderNonceCiphertextAndTag();
    void refusesTamperedOrMisplacedData_data();
    void refusesTamperedOrMisplacedData();
    void anotherOwnersKeyCannotOpen();
    void readersNeverCreateAKey();
    void lostKeyIsNeverReplaced();
    void markerIsRewrittenWhileTheKeyExists();
    void malformedKeysAreRefusedAndKept_data();
    void malformedKeysAreRefusedAndKept();
    void unansweredKeychainFailsWithoutPlaintext();
    void concurrentCreatorsShareOneKey();
    void keyScopeReadsTheKeyOnce();
    void attachmentFilesAreSealedOncePerCall();

private:
    std::unique_ptr<EmailLocalEncryption> makeEncryption(const QString &owner);
    QString markerPath(const QString &owner) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    // The same keychain that m_keys reads through, kept here so that tests can count its calls and
    // change its contents behind the encryption's back.
    std::shared_ptr<ProbingKeychain> m_keychain;
    std::shared_ptr<EmailKeychainLocalKeys> m_keys;
    std::unique_ptr<EmailLocalEncryption> m_encryption;
};

void TstEmailLocalEncryption::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_keychain = std::make_shared<ProbingKeychain>();
    m_keys = std::make_shared<EmailKeychainLocalKeys>(m_keychain);
    m_encryption = makeEncryption(u"owner/one"_s);
}

QString TstEmailLocalEncryption::markerPath(const QString &owner) const
{
    // The folder is named by the owner's hash, not the id. An id such as "owner/one" contains a
    // slash and would otherwise add a level to the path.
    return m_dir->filePath(u"tenants/protected-"_s + EmailLocalEncryption::ownerHash(owner) + u"/key-required-v1"_s);
}

std::unique_ptr<EmailLocalEncryption> TstEmailLocalEncryption::makeEncryption(const QString &owner)
{
    // All objects made here share m_keys, so two of them for one owner must end up with the same
    // key.
    return std::make_unique<EmailLocalEncryption>(owner, QUrl::fromLocalFile(markerPath(owner)), m_keys);
}

void TstEmailLocalEncryption::firstSealingCreatesKeyAndMarker()
{
    // This is the well-known SHA-256 digest of "abc", which pins the hash and its lowercase hex
    // form. Another form would move every owner's folder and key name.
    QCOMPARE(EmailLocalEncryption::ownerHash(u"abc"_s),
             u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
    m_encryption->seal("x", u"draft"_s, u"d1"_s, u"a1"_s);

    // The item is spelled out instead of taken from ownerKeyQuery(), so a change to the service or
    // account name fails here. Keys stored under the old name would no longer be found.
    const KeychainItem item{
        u"com.halvicworks.email.local-encryption.v1"_s, EmailLocalEncryption::ownerHash(u"owner/one"_s), {}};
    const auto key = m_keychain->inner.read(item);
    QVERIFY(key);
    QCOMPARE(key->size(), 32);

    QFile marker(markerPath(u"owner/one"_s));
    QVERIFY(marker.open(QIODevice::ReadOnly));
    const QByteArray text = marker.readAll();
    QCOMPARE(text, "Keychain key required; no key material is stored here.\n"_ba);
    QCOMPARE(text.size(), 55);
    // Only the read bits of group and others are masked out and compared with none, so the owner's
    // own permissions are left open.
    QCOMPARE(marker.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // For a folder it is the execute bit that lets a user enter it, so that bit must be missing
    // for group and others.
    QCOMPARE(QFileInfo(QFileInfo(marker).path()).permissions() & (QFileDevice::ExeGroup | QFileDevice::ExeOther),
             QFileDevice::Permissions());
}

void TstEmailLocalEncryption::sealedDataHasHeaderNonceCiphertextAndTag()
{
    const QByteArray plaintext = "hello, owner";
    const QByteArray sealed = m_encryption->seal(plaintext, u"draft"_s, u"d/1"_s, u"acc"_s);
    // The 51 extra bytes are a header of 23, a nonce of 12 and a tag of 16, so 12 bytes of text
    // become 63.
    QCOMPARE(sealed.size(), plaintext.size() + 51);
    // The length is given because the header contains zero bytes. Without it the array would end
    // at the first one, after 19 characters.
    QCOMPARE(sealed.first(23), QByteArray("HalvicMailEncrypted\0v1\0", 23));

    // Open it by hand from the documented layout and associated data, so the format is pinned
    // independently of open().
    const auto key = m_keychain->inner.read(EmailKeychainLocalKeys::ownerKeyQuery(u"owner/one"_s));
    QVERIFY(key);
    // The associated data is a JSON array with its slashes escaped. It is not stored with the
    // record, so it must be rebuilt byte for byte, or the tag will not verify.
    const QByteArray associated = R"(["halvic.local.v1","owner\/one","draft","d\/1","acc"])";
    QCOMPARE(m_encryption->associatedData(u"draft"_s, u"d/1"_s, u"acc"_s), associated);
    // In these 63 bytes the nonce fills 23 to 34, the ciphertext 35 to 46 and the tag 47 to 62.
    const crypto::SealedBox box{sealed.sliced(23, 12), sealed.sliced(35, plaintext.size()), sealed.last(16)};
    QCOMPARE(crypto::aesGcmOpen(*key, box, associated), plaintext);

    // Empty text is valid input: it seals to the bare 51 bytes and opens to an empty array, not an
    // error.
    const QByteArray empty = m_encryption->seal({}, u"draft"_s, u"d1"_s, u"acc"_s);
    QCOMPARE(empty.size(), 51);
    QCOMPARE(m_encryption->open(empty, u"draft"_s, u"d1"_s, u"acc"_s), QByteArray());
    // The same text under the same names must get a new nonce each time, since AES-GCM loses its
    // protection when a nonce repeats under one key.
    QVERIFY(m_encryption->seal(plaintext, u"draft"_s, u"d/1"_s, u"acc"_s).sliced(23, 12) != box.nonce);
}

void TstEmailLocalEncryption::refusesTamperedOrMisplacedData_data()
{
    QTest::addColumn<int>("flippedByte"); // -1: none
    QTest::addColumn<QByteArray>("replacedHeader");
    QTest::addColumn<int>("truncatedTo"); // -1: whole
    QTest::addColumn<QString>("purpose");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("detail");

    // These are the names the test seals with, so each row below is wrong in one respect only.
    const QString p = u"draft"_s, i = u"d1"_s, d = u"a1"_s;
    // The sealed test text has 76 bytes: header 0 to 22, nonce 23 to 34, ciphertext 35 to 59, tag
    // 60 to 75. Flipping a bit at 23, 36 and 60 thus reaches each of the last three parts.
    QTest::newRow("nonce bit") << 23 << QByteArray() << -1 << p << i << d;
    QTest::newRow("ciphertext bit") << 36 << QByteArray() << -1 << p << i << d;
    QTest::newRow("tag bit") << 60 << QByteArray() << -1 << p << i << d;
    QTest::newRow("other version") << -1 << QByteArray("HalvicMailEncrypted\0v2\0", 23) << -1 << p << i << d;
    QTest::newRow("header only") << -1 << QByteArray() << 23 << p << i << d;
    // A nonce and a tag need 28 bytes after the header. With 27 the whole is 50 bytes, one less
    // than sealed empty text.
    QTest::newRow("box too short") << -1 << QByteArray() << 23 + 27 << p << i << d;
    QTest::newRow("shorter than header") << -1 << QByteArray() << 10 << p << i << d;
    QTest::newRow("other purpose") << -1 << QByteArray() << -1 << u"mail-command"_s << i << d;
    QTest::newRow("other identifier") << -1 << QByteArray() << -1 << p << u"d2"_s << d;
    QTest::newRow("other detail") << -1 << QByteArray() << -1 << p << i << u""_s;
}

void TstEmailLocalEncryption::refusesTamperedOrMisplacedData()
{
    QFETCH(int, flippedByte);
    QFETCH(QByteArray, replacedHeader);
    QFETCH(int, truncatedTo);
    QFETCH(QString, purpose);
    QFETCH(QString, identifier);
    QFETCH(QString, detail);

    QByteArray sealed = m_encryption->seal("twenty-five bytes of text", u"draft"_s, u"d1"_s, u"a1"_s);
    QCOMPARE(sealed.size(), 76);
    // Flips the lowest bit alone, the smallest change a byte can have.
    if (flippedByte >= 0)
        sealed[flippedByte] = char(sealed.at(flippedByte) ^ 0x01);
    // The replacement is also 23 bytes long, so everything after the header stays where it was.
    if (!replacedHeader.isEmpty())
        sealed.replace(0, 23, replacedHeader);
    if (truncatedTo >= 0)
        sealed.truncate(truncatedTo);
    // Damage, a wrong length and a wrong name all give the same kind of error, so callers have one
    // case to handle.
    QCOMPARE(thrownKind<EmailLocalEncryptionError>([&] { m_encryption->open(sealed, purpose, identifier, detail); }),
             Kind::invalidCiphertext);
}

void TstEmailLocalEncryption::anotherOwnersKeyCannotOpen()
{
    const QByteArray sealed = m_encryption->seal("secret", u"draft"_s, u"d1"_s, u"a1"_s);
    auto other = makeEncryption(u"owner/two"_s);
    // The second owner seals something first to have a key of its own. Otherwise opening would
    // fail with keyUnavailable and say nothing about the wrong key.
    other->seal("its own", u"draft"_s, u"x"_s, u"a1"_s);
    QCOMPARE(m_keychain->inner.itemCount(), 2);
    QCOMPARE(thrownKind<EmailLocalEncryptionError>([&] { other->open(sealed, u"draft"_s, u"d1"_s, u"a1"_s); }),
             Kind::invalidCiphertext);
}

void TstEmailLocalEncryption::readersNeverCreateAKey()
{
    // Passing false asks for the key without leave to create one, so a missing key is an error
    // here.
    QCOMPARE(thrownKind<EmailLocalEncryptionError>([&] { m_encryption->key(false); }), Kind::keyUnavailable);
    // Header and 40 filler bytes make 63, above the minimum of 51, so it is the missing key that
    // is reported and not a bad length.
    const QByteArray sealedLooking = QByteArray("HalvicMailEncrypted\0v1\0", 23) + QByteArray(40, 'x');
    QCOMPARE(
        thrownKind<EmailLocalEncryptionError>([&] { m_encryption->open(sealedLooking, u"draft"_s, u"d"_s, u"a"_s); }),
        Kind::keyUnavailable);
    QCOMPARE(m_keychain->inner.itemCount(), 0);
    QVERIFY(!QFileInfo::exists(markerPath(u"owner/one"_s)));
}

void TstEmailLocalEncryption::lostKeyIsNeverReplaced()
{
    const QByteArray sealed = m_encryption->seal("kept", u"draft"_s, u"d1"_s, u"a1"_s);
    // Only the key is removed; the marker stays. That pair tells a lost key from a first use,
    // where both are missing.
    QVERIFY(m_keychain->inner.remove(EmailKeychainLocalKeys::ownerKeyQuery(u"owner/one"_s)));

    QCOMPARE(thrownKind<EmailLocalEncryptionError>([&] { m_encryption->seal("new", u"draft"_s, u"d2"_s, u"a1"_s); }),
             Kind::keyUnavailable);
    QCOMPARE(thrownKind<EmailLocalEncryptionError>([&] { m_encryption->open(sealed, u"draft"_s, u"d1"_s, u"a1"_s); }),
             Kind::keyUnavailable);
    QCOMPARE(m_keychain->inner.itemCount(), 0);
    // The marker must outlast the failed attempts, or the next seal would look like a first use
    // and create a key that cannot open the older records.
    QVERIFY(QFileInfo::exists(markerPath(u"owner/one"_s)));
}

void TstEmailLocalEncryption::markerIsRewrittenWhileTheKeyExists()
{
    const QByteArray sealed = m_encryption->seal("kept", u"draft"_s, u"d1"_s, u"a1"_s);
    QVERIFY(QFile::remove(markerPath(u"owner/one"_s)));
    // Opening alone is enough to restore the marker. If it stayed away, losing the key later would
    // pass for a first use.
    QCOMPARE(m_encryption->open(sealed, u"draft"_s, u"d1"_s, u"a1"_s), "kept"_ba);
    QVERIFY(QFileInfo::exists(markerPath(u"owner/one"_s)));
}

void TstEmailLocalEncryption::malformedKeysAreRefusedAndKept_data()
{
    QTest::addColumn<int>("length");
    // The lengths sit on either side of the 32 bytes a key must have. The empty one is an item
    // that exists, so it must not be taken for a missing key.
    QTest::newRow("31 bytes") << 31;
    QTest::newRow("33 bytes") << 33;
    QTest::newRow("empty") << 0;
}

void TstEmailLocalEncryption::malformedKeysAreRefusedAndKept()
{
    QFETCH(int, length);
    const KeychainItem item = EmailKeychainLocalKeys::ownerKeyQuery(u"owner/one"_s);
    const QByteArray malformed(length, 'k');
    m_keychain->inner.write(item, malformed);

    QCOMPARE(thrownKind<EmailLocalEncryptionError>([&] { m_encryption->seal("x", u"draft"_s, u"d"_s, u"a"_s); }),
             Kind::keyUnavailable);
    QCOMPARE(thrownKind<EmailLocalEncryptionError>([&] { m_encryption->key(false); }), Kind::keyUnavailable);
    // The malformed item is left as it was, even by a seal that would be allowed to create a key.
    QCOMPARE(m_keychain->inner.read(item), std::optional<QByteArray>(malformed));
}

void TstEmailLocalEncryption::unansweredKeychainFailsWithoutPlaintext()
{
    // A keychain that does not answer is not the same as one without a key, so the seal below must
    // fail instead of creating one.
    m_keychain->inner.setUnavailable(true);
    QCOMPARE(thrownKind<EmailLocalEncryptionError>([&] { m_encryption->seal("secret", u"draft"_s, u"d"_s, u"a"_s); }),
             Kind::keyUnavailable);
    QCOMPARE(thrownKind<EmailLocalEncryptionError>([&] { m_encryption->sealAttachmentFile("secret", u"att"_s); }),
             Kind::keyUnavailable);
    // Nothing was written anywhere: no key file, no marker, no sealed or plain attachment.
    QDirIterator files(m_dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // Collects the paths instead of counting them, so that a failure shows which files were left
    // behind.
    QStringList found;
    while (files.hasNext())
        found << files.next();
    QCOMPARE(found, QStringList());
}

void TstEmailLocalEncryption::concurrentCreatorsShareOneKey()
{
    // Each first-time creator reads "no key" before any has written; without serialising, each
    // would store its own key and all but the last one's sealed records would become unreadable.
    m_keychain->stallMilliseconds = 30;
    constexpr int creators = 6;
    // Sized before the threads start, and each thread writes only its own element, so the vector
    // needs no lock.
    std::vector<QByteArray> sealed(creators);
    std::vector<std::thread> threads;
    for (int index = 0; index < creators; ++index) {
        threads.emplace_back([this, index, &sealed] {
            // Each thread has its own encryption object and shares only m_keys, so the creation of
            // a key must be serialised across objects, not just within one.
            auto encryption = makeEncryption(u"owner/one"_s);
            sealed[index] = encryption->seal(QByteArray::number(index), u"draft"_s, u"d"_s, u"a"_s);
        });
    }
    for (auto &thread : threads)
        thread.join();

    // Six creators, one write: the other five must have picked up the key the first one stored.
    QCOMPARE(m_keychain->writes.load(), 1);
    m_keychain->stallMilliseconds = 0;
    // One object opens all six records, which works only if they were sealed with the same key.
    for (int index = 0; index < creators; ++index)
        QCOMPARE(m_encryption->open(sealed[index], u"draft"_s, u"d"_s, u"a"_s), QByteArray::number(index));
}

void TstEmailLocalEncryption::keyScopeReadsTheKeyOnce()
{
    // Creates the key first, then resets the counter, so the reads of the creation are not counted
    // below.
    m_encryption->key(true);
    m_keychain->reads = 0;
    {
        // While the scope lives, two seals and one open share a single read of the key.
        EmailLocalEncryption::KeyScope scope(*m_encryption);
        const QByteArray sealed = m_encryption->seal("a", u"draft"_s, u"d"_s, u"a"_s);
        m_encryption->open(sealed, u"draft"_s, u"d"_s, u"a"_s);
        m_encryption->seal("b", u"draft"_s, u"d"_s, u"a"_s);
        QCOMPARE(m_keychain->reads.load(), 1);
    }
    // Outside a scope every use asks the keychain again, so a removed key is noticed at once.
    m_encryption->seal("c", u"draft"_s, u"d"_s, u"a"_s);
    m_encryption->seal("d", u"draft"_s, u"d"_s, u"a"_s);
    // One read inside the scope and one for each of the two seals after it make 3.
    QCOMPARE(m_keychain->reads.load(), 3);
}

void TstEmailLocalEncryption::attachmentFilesAreSealedOncePerCall()
{
    // The same bytes and id sealed twice must give two files, so a later call never overwrites an
    // earlier one.
    const QUrl first = m_encryption->sealAttachmentFile("attachment bytes", u"att-1"_s);
    const QUrl second = m_encryption->sealAttachmentFile("attachment bytes", u"att-1"_s);
    QVERIFY(first != second);
    // File names are upper-case UUIDs without braces, so they give away neither the attachment's
    // id nor its name.
    const QRegularExpression name(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.sealed$"_s);
    for (const QUrl &url : {first, second}) {
        const QFileInfo info(url.toLocalFile());
        QVERIFY2(name.match(info.fileName()).hasMatch(), qPrintable(info.fileName()));
        QCOMPARE(info.dir().dirName(), u"draft-attachments"_s);
        // The folder lies beside the owner's marker, which keeps the attachments of different
        // owners apart.
        QCOMPARE(info.dir().absolutePath(),
                 QFileInfo(markerPath(u"owner/one"_s)).dir().absoluteFilePath(u"draft-attachments"_s));
        QFile file(info.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray sealed = file.readAll();
        // The file holds an ordinary sealed record with purpose "attachment", the attachment's id
        // and an empty detail, so open() can read it.
        QCOMPARE(m_encryption->open(sealed, u"attachment"_s, u"att-1"_s, u""_s), "attachment bytes"_ba);
        // The id is bound into the seal, so a file put in the place of another attachment is
        // refused.
        QCOMPARE(thrownKind<EmailLocalEncryptionError>(
                     [&] { m_encryption->open(sealed, u"attachment"_s, u"att-2"_s, u""_s); }),
                 Kind::invalidCiphertext);
    }
}

QTEST_GUILESS_MAIN(TstEmailLocalEncryption)
#include "tst_EmailLocalEncryption.moc"
