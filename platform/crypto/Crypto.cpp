/*
 * Hashes data with SHA-256, draws random bytes, and seals and opens data with AES-256-GCM through
 * OpenSSL's EVP interface. A failure while hashing, sealing or opening surfaces as a CryptoError,
 * and the contexts sit in smart pointers, so a throw midway still frees them. The hash and cipher
 * functions share one set of algorithm objects, which nothing changes after loading. aesGcmOpen()
 * takes the box aesGcmSeal() returns and needs the same key and associated data, neither of which
 * the box holds.
 */
#include "Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace halvic::crypto {

namespace {
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        throw CryptoError("the cipher context could not be created");
    return context;
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

void check(int result, const char *what)
{
    // OpenSSL reports failure as 0 or, from some calls, a negative number. Testing for non-zero
    // instead would let -1 pass as success.
    if (result != 1)
        throw CryptoError(what);
}

/// The algorithms, looked up once as the library loads, on the thread that loads it. Looked up
/// at each use instead, every use paid for the lookup, and the process's first lookup gave the
/// thread it ran on an error state of OpenSSL's own, freed only as that thread ends: a pool
/// thread still ending at exit then left it behind.
struct Algorithms
{
    EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_CIPHER *aes256Gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);

    Algorithms() = default;
    // A copy would hold the same two pointers and free them a second time.
    Algorithms(const Algorithms &) = delete;
    Algorithms &operator=(const Algorithms &) = delete;
    ~Algorithms()
    {
        EVP_MD_free(sha256);
        EVP_CIPHER_free(aes256Gcm);
    }
};

const Algorithms algorithms;

// Before the library's own initialisation (another library's, at load) the pointers are still null.
const EVP_MD *sha256Algorithm()
{
    // A failed fetch also leaves null, and the built-in algorithm then takes its place.
    return algorithms.sha256 ? algorithms.sha256 : EVP_sha256();
}

const EVP_CIPHER *aes256GcmAlgorithm()
{
    return algorithms.aes256Gcm ? algorithms.aes256Gcm : EVP_aes_256_gcm();
}
} // namespace

QByteArray sha256(const QByteArray &data)
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    check(EVP_Digest(data.constData(), static_cast<size_t>(data.size()),
                     reinterpret_cast<unsigned char *>(digest.data()), &length, sha256Algorithm(), nullptr),
          "SHA-256 failed");
    return digest;
}

struct Sha256::Context
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256()
    : m_context(std::make_unique<Context>())
{
    // A null context makes the condition false, which check() receives as 0, so a failed
    // allocation throws before OpenSSL is handed the null pointer.
    check(m_context->md && EVP_DigestInit_ex(m_context->md.get(), sha256Algorithm(), nullptr), "SHA-256 failed");
}

// Defaulted here because destroying the unique_ptr needs the complete Context, which the header
// only declares.
Sha256::~Sha256() = default;

void Sha256::addData(const QByteArray &data)
{
    check(EVP_DigestUpdate(m_context->md.get(), data.constData(), static_cast<size_t>(data.size())), "SHA-256 failed");
}

QString Sha256::finalHex()
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(m_context->md.get(), reinterpret_cast<unsigned char *>(digest.data()), &length),
          "SHA-256 failed");
    return QString::fromLatin1(digest.toHex());
}

QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(sha256(data).toHex());
}

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    check(RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count), "no random bytes are available");
    return out;
}

SealedBox aesGcmSeal(const QByteArray &key, const QByteArray &plaintext, const QByteArray &associatedData,
                     const QByteArray &nonce)
{
    if (key.size() != aesKeyLength)
        throw CryptoError("the sealing key must be 32 bytes");
    SealedBox box;
    // A nonce must not repeat under the same key, or GCM loses its protection. A caller that
    // passes its own has to ensure that.
    box.nonce = nonce.isEmpty() ? randomBytes(gcmNonceLength) : nonce;
    if (box.nonce.size() != gcmNonceLength)
        throw CryptoError("the nonce must be 12 bytes");
    auto context = newContext();
    int length = 0;
    check(EVP_EncryptInit_ex(context.get(), aes256GcmAlgorithm(), nullptr, bytes(key), bytes(box.nonce)),
          "seal init failed");
    // A null output buffer marks these bytes as associated data: authenticated, not encrypted.
    // They have to go in before the plaintext.
    if (!associatedData.isEmpty())
        check(EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(associatedData), int(associatedData.size())),
              "seal failed");
    box.ciphertext.resize(plaintext.size());
    check(EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char *>(box.ciphertext.data()), &length,
                            bytes(plaintext), int(plaintext.size())),
          "seal failed");
    // GCM adds no padding: 100 bytes of plaintext give 100 of ciphertext, and this call writes
    // nothing more. It completes the tag, which can be read only afterwards.
    int finalLength = 0;
    check(EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(box.ciphertext.data()) + length,
                              &finalLength),
          "seal failed");
    box.tag.resize(gcmTagLength);
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, gcmTagLength, box.tag.data()), "seal failed");
    return box;
}

QByteArray aesGcmOpen(const QByteArray &key, const SealedBox &box, const QByteArray &associatedData)
{
    if (key.size() != aesKeyLength)
        throw CryptoError("the sealing key must be 32 bytes");
    if (box.nonce.size() != gcmNonceLength || box.tag.size() != gcmTagLength)
        throw CryptoError("the sealed data is malformed");
    auto context = newContext();
    int length = 0;
    check(EVP_DecryptInit_ex(context.get(), aes256GcmAlgorithm(), nullptr, bytes(key), bytes(box.nonce)),
          "open init failed");
    if (!associatedData.isEmpty())
        check(EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(associatedData), int(associatedData.size())),
              "open failed");
    // Decryption fills this before the tag has been checked, so the bytes must not leave the
    // function until the final call succeeds.
    QByteArray plaintext(box.ciphertext.size(), Qt::Uninitialized);
    check(EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char *>(plaintext.data()), &length,
                            bytes(box.ciphertext), int(box.ciphertext.size())),
          "open failed");
    // OpenSSL takes the tag through a non-const pointer, hence the copy. It must be set before the
    // final call, which compares it.
    QByteArray tag = box.tag;
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, gcmTagLength, tag.data()), "open failed");
    int finalLength = 0;
    // A wrong key, or a change to the nonce, ciphertext, tag or associated data, ends here, and
    // the decrypted bytes are dropped with the throw.
    if (EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(plaintext.data()) + length, &finalLength)
        != 1)
        throw CryptoError("the sealed data could not be authenticated");
    return plaintext;
}

} // namespace halvic::crypto
