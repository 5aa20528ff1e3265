#include "Sha256HexString.h"

#include "crypto/Crypto.h"

namespace halvic {

QString sha256HexString(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex());
}

QString sha256Text(const QByteArray &bytes)
{
    return sha256HexString(crypto::sha256(bytes));
}

} // namespace halvic
