#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>
#include <stdexcept>

/// AES-256-GCM and SHA-256 over OpenSSL.
namespace halvic::crypto {

inline constexpr int aesKeyLength = 32;
inline constexpr int gcmNonceLength = 12;
inline constexpr int gcmTagLength = 16;

/// A cryptographic operation failed: a wrong key length, a failed authentication on open, or
/// an OpenSSL failure. The message never contains key material.
class CryptoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

QByteArray sha256(const QByteArray &data);
/// Lower-case hexadecimal SHA-256.
QString sha256Hex(const QByteArray &data);
/// SHA-256 over data that arrives in pieces, so a large download is hashed as it streams.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(const QByteArray &data);
    /// Lower-case hexadecimal digest of everything added; the hash is finished afterwards.
    QString finalHex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

/// Cryptographically secure random bytes.
QByteArray randomBytes(int count);

struct SealedBox
{
    QByteArray nonce; ///< 12 bytes
    QByteArray ciphertext; ///< as long as the plaintext
    QByteArray tag; ///< 16 bytes
};

/// Seals `plaintext` with a 32-byte key; `nonce` is random when empty.
SealedBox aesGcmSeal(const QByteArray &key, const QByteArray &plaintext, const QByteArray &associatedData = {},
                     const QByteArray &nonce = {});
/// Opens a sealed box; throws CryptoError when the key, the data or the associated data do not match.
QByteArray aesGcmOpen(const QByteArray &key, const SealedBox &box, const QByteArray &associatedData = {});

} // namespace halvic::crypto
