/*
 * Seals drafts and attachments with AES-GCM under a per-owner key that is read from the keychain
 * through the key provider. Sealing may create a missing key, while opening may not. Creation runs
 * under a process mutex and a lock file, and a marker file records that a key has existed so that
 * a lost key is never silently replaced. Sealed bytes are header, nonce, ciphertext and tag, bound
 * to owner, purpose, identifier and detail. A KeyScope keeps one fetched key for its thread until
 * the outermost scope ends.
 */
#include "EmailLocalEncryption.h"

#include "EmailStorageHelpers.h"
#include "core/model/EmailDraftWorkItem.h"
#include "crypto/Crypto.h"
#include "foundation/Uuid.h"
#include "json/JsonWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QLockFile>

namespace halvic {

using Kind = EmailLocalEncryptionError::Kind;

QString EmailLocalEncryptionError::displayMessage() const
{
    switch (m_kind) {
    case Kind::ownerUnavailable:
        return QStringLiteral(
            "Sign in before accessing protected drafts or attachments. Your existing data is retained.");
    case Kind::keyUnavailable:
        return QStringLiteral("Halvic cannot access the device key for your drafts. Unlock the device and try again. "
                              "Existing drafts and attachments are retained.");
    case Kind::invalidCiphertext:
        return QStringLiteral(
            "This protected draft or attachment could not be verified. Its existing data is retained.");
    }
    // Each Kind returns inside the switch, so control gets here only with a value outside the
    // enum.
    Q_UNREACHABLE();
    return {};
}

EmailLocalKeyProviding::~EmailLocalKeyProviding() = default;

EmailKeychainLocalKeys::EmailKeychainLocalKeys(std::shared_ptr<Keychain> keychain)
    : m_keychain(std::move(keychain))
{
}

KeychainItem EmailKeychainLocalKeys::ownerKeyQuery(const QString &owner)
{
    return KeychainItem{service, EmailLocalEncryption::ownerHash(owner), {}};
}

std::optional<QByteArray> EmailKeychainLocalKeys::load(const QString &owner)
{
    std::optional<QByteArray> bytes;
    try {
        bytes = m_keychain->read(ownerKeyQuery(owner));
    } catch (const KeychainError &) {
        // Whatever the reason, the key cannot be had now; nothing falls back to another store.
        throw EmailLocalEncryptionError(Kind::keyUnavailable);
    }
    // A malformed item is reported, never replaced: replacing it would orphan what it sealed.
    if (bytes && bytes->size() != crypto::aesKeyLength)
        throw EmailLocalEncryptionError(Kind::keyUnavailable);
    return bytes;
}

QByteArray EmailKeychainLocalKeys::create(const QString &owner)
{
    // The keychain has no add-if-absent; the read here and the caller's lock keep a second key out.
    if (auto existing = load(owner))
        return *existing;
    // Reached only when load() found no item; a malformed item or a failed read has already
    // thrown, so neither leads to a write over existing data.
    const QByteArray key = crypto::randomBytes(crypto::aesKeyLength);
    try {
        m_keychain->write(ownerKeyQuery(owner), key);
    } catch (const KeychainError &) {
        throw EmailLocalEncryptionError(Kind::keyUnavailable);
    }
    return key;
}

// The embedded zero bytes count: 19 letters, a zero, "v1" and a final zero make 23, which must
// equal headerLength because open() strips that many bytes.
const QByteArray EmailLocalEncryption::header = QByteArrayLiteral("HalvicMailEncrypted\0v1\0");

EmailLocalEncryption::EmailLocalEncryption(QString owner, QUrl markerURL, std::shared_ptr<EmailLocalKeyProviding> keys)
    : m_owner(std::move(owner))
    , m_markerURL(std::move(markerURL))
    , m_keys(std::move(keys))
{
}

QString EmailLocalEncryption::ownerHash(const QString &owner)
{
    // The owner string is hashed without normalising, so two spellings that differ only in case
    // give different hashes and therefore different keychain items.
    return crypto::sha256Hex(owner.toUtf8());
}

QString EmailLocalEncryption::protectedFolder() const
{
    return QFileInfo(m_markerURL.toLocalFile()).path();
}

QByteArray EmailLocalEncryption::key(bool allowingCreation)
{
    {
        // The mutex is released before fetchKey(), so a slow keychain read or a wait for the
        // creation lock does not block other threads here. A scoped key is returned whatever
        // allowingCreation says.
        std::lock_guard lock(m_scopeMutex);
        if (m_scopedKey && m_scopeThread == std::this_thread::get_id())
            return *m_scopedKey;
    }
    QByteArray key = fetchKey(allowingCreation);
    std::lock_guard lock(m_scopeMutex);
    // Only the thread that opened the outermost scope may store the key; other threads fetch their
    // own each time, even while they hold a KeyScope themselves.
    if (m_scopeDepth > 0 && m_scopeThread == std::this_thread::get_id())
        m_scopedKey = key;
    return key;
}

QByteArray EmailLocalEncryption::fetchKey(bool allowingCreation)
{
    std::optional<QByteArray> bytes = m_keys->load(m_owner);
    if (!bytes) {
        if (!allowingCreation)
            throw EmailLocalEncryptionError(Kind::keyUnavailable);
        return createKeySerialised();
    }
    if (bytes->size() != crypto::aesKeyLength)
        throw EmailLocalEncryptionError(Kind::keyUnavailable);
    // A key without a marker can remain when creation stopped between storing the key and writing
    // the marker. Adding the marker on a later fetch restores the rule that createKeySerialised()
    // depends on.
    writeMarkerIfMissing();
    return *bytes;
}

namespace {
// One creator per process; the lock file below extends that to other processes.
std::mutex &keyCreationMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

QByteArray EmailLocalEncryption::createKeySerialised()
{
    // The order matters: the mutex admits one thread of this process, the folder must exist before
    // the lock file can be made in it, and tryLock then waits up to 10 seconds for another
    // process. Both locks are released on return or throw.
    std::lock_guard processLock(keyCreationMutex());
    storage::createPrivateDirectory(protectedFolder());
    QLockFile fileLock(protectedFolder() + QStringLiteral("/key-create.lock"));
    if (!fileLock.tryLock(10000))
        throw EmailLocalEncryptionError(Kind::keyUnavailable);

    // Another creator may have finished between our first look and taking the lock.
    std::optional<QByteArray> bytes = m_keys->load(m_owner);
    if (!bytes) {
        // The marker says a key existed: making a new one would leave every sealed record unreadable.
        if (QFileInfo::exists(m_markerURL.toLocalFile()))
            throw EmailLocalEncryptionError(Kind::keyUnavailable);
        bytes = m_keys->create(m_owner);
    }
    if (bytes->size() != crypto::aesKeyLength)
        throw EmailLocalEncryptionError(Kind::keyUnavailable);
    // The marker is written after the key is stored. Written earlier, it would outlive a failed
    // create() and make each later attempt end in keyUnavailable.
    writeMarkerIfMissing();
    return *bytes;
}

void EmailLocalEncryption::writeMarkerIfMissing()
{
    // Only the marker's existence is tested in this class; its text is for a human who opens the
    // file.
    const QString path = m_markerURL.toLocalFile();
    if (!QFileInfo::exists(path))
        storage::writeFileAtomically(path, markerText);
}

QByteArray EmailLocalEncryption::associatedData(const QString &purpose, const QString &identifier,
                                                const QString &detail) const
{
    // A JSON array keeps the field boundaries: purpose "a" with identifier "bc" differs from "ab"
    // with "c", which plain joining would merge. Sealing and opening must produce identical bytes,
    // so a change to the order, the version string or the JSON style makes existing sealed data
    // unopenable.
    const QJsonArray parts{QStringLiteral("halvic.local.v1"), m_owner, purpose, identifier, detail};
    return json::encode(parts, json::JsonStyle::Default);
}

QByteArray EmailLocalEncryption::seal(const QByteArray &plaintext, const QString &purpose, const QString &identifier,
                                      const QString &detail)
{
    const QByteArray ownerKey = key(true);
    crypto::SealedBox box;
    try {
        box = crypto::aesGcmSeal(ownerKey, plaintext, associatedData(purpose, identifier, detail));
    } catch (const crypto::CryptoError &) {
        throw EmailLocalEncryptionError(Kind::invalidCiphertext);
    }
    QByteArray sealed;
    // With the 51 bytes of overhead, a plaintext of 100 bytes becomes 151. The append order is the
    // layout that open() slices apart.
    sealed.reserve(overhead + plaintext.size());
    sealed.append(header).append(box.nonce).append(box.ciphertext).append(box.tag);
    return sealed;
}

QByteArray EmailLocalEncryption::open(const QByteArray &sealed, const QString &purpose, const QString &identifier,
                                      const QString &detail)
{
    // A payload without the header is refused, never read as plaintext.
    if (!sealed.startsWith(header))
        throw EmailLocalEncryptionError(Kind::invalidCiphertext);
    // Opening never creates a key, since a new one could not decrypt data sealed under an earlier
    // one.
    const QByteArray ownerKey = key(false);
    const QByteArray combined = sealed.mid(headerLength);
    // Exactly nonce plus tag is accepted, because an empty plaintext seals to an empty ciphertext.
    // The check also keeps the slices below within range.
    if (combined.size() < crypto::gcmNonceLength + crypto::gcmTagLength)
        throw EmailLocalEncryptionError(Kind::invalidCiphertext);
    crypto::SealedBox box{
        combined.first(crypto::gcmNonceLength),
        combined.sliced(crypto::gcmNonceLength, combined.size() - crypto::gcmNonceLength - crypto::gcmTagLength),
        combined.last(crypto::gcmTagLength)};
    try {
        return crypto::aesGcmOpen(ownerKey, box, associatedData(purpose, identifier, detail));
    } catch (const std::exception &) {
        throw EmailLocalEncryptionError(Kind::invalidCiphertext);
    }
}

QUrl EmailLocalEncryption::sealAttachmentFile(const QByteArray &plaintext, const QString &attachmentID)
{
    const QString folder = protectedFolder() + QStringLiteral("/draft-attachments");
    storage::createPrivateDirectory(folder);
    // A fresh UUID per call means an earlier sealed copy is not overwritten. The attachment ID is
    // not in the file name but in the associated data, so opening needs purpose "attachment", the
    // same ID and an empty detail.
    const QString path = folder + QLatin1Char('/') + newUuidString() + QStringLiteral(".sealed");
    const QByteArray sealed = seal(plaintext, QStringLiteral("attachment"), attachmentID, QString());
    storage::writeFileAtomically(path, sealed);
    return QUrl::fromLocalFile(path);
}

EmailDraftWorkItem EmailLocalEncryption::sealingAttachments(const EmailDraftWorkItem &draft)
{
    EmailDraftWorkItem result = draft;
    for (EmailDraftAttachment &attachment : result.attachments) {
        // Sealed copies are never touched again; a staged file that is gone stays referenced as it was.
        if (attachment.localProtectionVersion || attachment.localFilePath.isEmpty()
            || !QFileInfo(attachment.localFilePath).isFile())
            continue;
        // The plain source file is left in place, and the caller's draft still refers to it; only
        // the returned copy points to the sealed file. Path and protection version change
        // together, so a second pass skips this attachment.
        const QUrl sealed = sealAttachmentFile(storage::readFile(attachment.localFilePath), attachment.id);
        attachment.localFilePath = sealed.toLocalFile();
        attachment.localProtectionVersion = 1;
    }
    return result;
}

EmailLocalEncryption::KeyScope::KeyScope(EmailLocalEncryption &encryption)
    : m_encryption(encryption)
{
    std::lock_guard lock(m_encryption.m_scopeMutex);
    // Only the step from 0 to 1 records the thread; nested scopes just raise the depth.
    if (m_encryption.m_scopeDepth++ == 0)
        m_encryption.m_scopeThread = std::this_thread::get_id();
}

EmailLocalEncryption::KeyScope::~KeyScope()
{
    std::lock_guard lock(m_encryption.m_scopeMutex);
    // With two nested scopes the inner end lowers the depth from 2 to 1 and keeps the key, so the
    // outer operation can go on using it.
    if (--m_encryption.m_scopeDepth == 0) {
        if (m_encryption.m_scopedKey)
            m_encryption.m_scopedKey->fill('\0');
        m_encryption.m_scopedKey.reset();
        m_encryption.m_scopeThread = {};
    }
}

} // namespace halvic
