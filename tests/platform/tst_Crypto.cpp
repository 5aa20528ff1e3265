#include "crypto/Crypto.h"
#include "foundation/Uuid.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

class TstCrypto : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hashesKnownVectors_data();
    void hashesKnownVectors();
    void sealsAndOpens();
    void refusesTamperedOrForeignData_data();
    void refusesTamperedOrForeignData();
    void matchesPublishedGcmVector();
    void writesUpperCaseUuids();
};

void TstCrypto::hashesKnownVectors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("hex");
    QTest::newRow("empty") << QByteArray() << u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;
    QTest::newRow("abc") << QByteArray("abc") << u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;
}

void TstCrypto::hashesKnownVectors()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, hex);
    QCOMPARE(crypto::sha256Hex(input), hex);
    QCOMPARE(crypto::sha256(input).size(), 32);
}

void TstCrypto::sealsAndOpens()
{
    const QByteArray key = crypto::randomBytes(32);
    const QByteArray aad = "[\"halvic.local.v1\",\"owner\"]";
    const auto box = crypto::aesGcmSeal(key, "secret text", aad);
    QCOMPARE(box.nonce.size(), 12);
    QCOMPARE(box.tag.size(), 16);
    QCOMPARE(box.ciphertext.size(), 11);
    QVERIFY(box.ciphertext != "secret text");
    QCOMPARE(crypto::aesGcmOpen(key, box, aad), QByteArray("secret text"));
    // Two seals of the same text never share a nonce.
    QVERIFY(crypto::aesGcmSeal(key, "secret text", aad).nonce != box.nonce);
}

void TstCrypto::refusesTamperedOrForeignData_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("other key") << 0;
    QTest::newRow("flipped ciphertext bit") << 1;
    QTest::newRow("flipped tag bit") << 2;
    QTest::newRow("other associated data") << 3;
    QTest::newRow("short key") << 4;
}

void TstCrypto::refusesTamperedOrForeignData()
{
    QFETCH(int, change);
    QByteArray key = crypto::randomBytes(32);
    QByteArray aad = "owner-a";
    auto box = crypto::aesGcmSeal(key, "payload", aad);
    switch (change) {
    case 0: key = crypto::randomBytes(32); break;
    case 1: box.ciphertext[0] = char(box.ciphertext[0] ^ 1); break;
    case 2: box.tag[15] = char(box.tag[15] ^ 0x80); break;
    case 3: aad = "owner-b"; break;
    case 4: key.chop(1); break;
    }
    QVERIFY_THROWS_EXCEPTION(crypto::CryptoError, crypto::aesGcmOpen(key, box, aad));
}

void TstCrypto::matchesPublishedGcmVector()
{
    // NIST GCM test case 13: zero key, zero nonce, empty plaintext.
    const auto box = crypto::aesGcmSeal(QByteArray(32, 0), QByteArray(), QByteArray(), QByteArray(12, 0));
    QCOMPARE(box.tag.toHex(), QByteArray("530f8afbc74536b9a963b4f1c4cb738b"));
    // Test case 14: one zero block.
    const auto block = crypto::aesGcmSeal(QByteArray(32, 0), QByteArray(16, 0), QByteArray(), QByteArray(12, 0));
    QCOMPARE(block.ciphertext.toHex(), QByteArray("cea7403d4d606b6e074ec5d3baf39d18"));
    QCOMPARE(block.tag.toHex(), QByteArray("d0d1c8a799996bf0265b98b5d48ab919"));
}

void TstCrypto::writesUpperCaseUuids()
{
    const QString text = newUuidString();
    QVERIFY(
        QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s).match(text).hasMatch());
    QCOMPARE(uuidString(QUuid(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_s)), u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s);
}

QTEST_GUILESS_MAIN(TstCrypto)
#include "tst_Crypto.moc"
