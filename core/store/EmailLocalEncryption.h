#pragma once

#include "foundation/UserFacingError.h"
#include "keychain/Keychain.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace halvic {

struct EmailDraftWorkItem;

class EmailLocalEncryptionError : public UserFacingError
{
public:
    enum class Kind {
        ownerUnavailable,
        keyUnavailable,
        invalidCiphertext,
    };

    explicit EmailLocalEncryptionError(Kind kind)
        : m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }
    QString displayMessage() const override;
    bool operator==(const EmailLocalEncryptionError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

/// Where owner keys come from.
class EmailLocalKeyProviding
{
public:
    virtual ~EmailLocalKeyProviding();
    /// The stored key bytes, or none when the owner has no key yet.
    virtual std::optional<QByteArray> load(const QString &owner) = 0;
    /// The owner's key, made and stored when there is none. Callers serialise creation per owner.
    virtual QByteArray create(const QString &owner) = 0;
};

/// Owner keys kept as generic-password items of the system's secret store.
class EmailKeychainLocalKeys final : public EmailLocalKeyProviding
{
public:
    static inline const QString service = QStringLiteral("com.halvicworks.email.local-encryption.v1");

    explicit EmailKeychainLocalKeys(std::shared_ptr<Keychain> keychain);

    /// The item that holds `owner`'s key: the service above and the owner hash as account.
    static KeychainItem ownerKeyQuery(const QString &owner);

    std::optional<QByteArray> load(const QString &owner) override;
    QByteArray create(const QString &owner) override;

private:
    std::shared_ptr<Keychain> m_keychain;
};

/// Seals and opens one owner's local data under the owner's key.
///
/// The key lives only in the keychain. It is fetched for every sealing and opening, except that
/// a KeyScope lets one store operation fetch it once; it is never kept beyond that and never logged.
class EmailLocalEncryption
{
public:
    static constexpr int headerLength = 23;
    static constexpr int overhead = headerLength + 12 + 16;
    static const QByteArray header;
    static inline const QByteArray markerText =
        QByteArrayLiteral("Keychain key required; no key material is stored here.\n");

    EmailLocalEncryption(QString owner, QUrl markerURL, std::shared_ptr<EmailLocalKeyProviding> keys);

    const QString &owner() const { return m_owner; }
    const QUrl &markerURL() const { return m_markerURL; }

    /// 64 lower-case hex digits of the SHA-256 of the owner string as given.
    static QString ownerHash(const QString &owner);

    /// The owner's 256-bit key. Without `allowingCreation` a missing key is `keyUnavailable`;
    /// with it, a missing key is made only when no marker says that one existed before.
    QByteArray key(bool allowingCreation);

    /// The JSON array ["halvic.local.v1", owner, purpose, identifier, detail] that binds a
    /// sealed item to its owner and place.
    QByteArray associatedData(const QString &purpose, const QString &identifier, const QString &detail) const;

    QByteArray seal(const QByteArray &plaintext, const QString &purpose, const QString &identifier,
                    const QString &detail);
    QByteArray open(const QByteArray &sealed, const QString &purpose, const QString &identifier, const QString &detail);

    /// Seals `plaintext` into a new file of the "draft-attachments" folder beside the marker.
    QUrl sealAttachmentFile(const QByteArray &plaintext, const QString &attachmentID);
    /// A copy of `draft` whose attachment files that are still plain are sealed into new files.
    EmailDraftWorkItem sealingAttachments(const EmailDraftWorkItem &draft);

    /// While alive, the key fetched first on this thread is reused by this thread.
    class KeyScope
    {
    public:
        explicit KeyScope(EmailLocalEncryption &encryption);
        ~KeyScope();
        KeyScope(const KeyScope &) = delete;
        KeyScope &operator=(const KeyScope &) = delete;

    private:
        EmailLocalEncryption &m_encryption;
    };

private:
    QByteArray fetchKey(bool allowingCreation);
    QByteArray createKeySerialised();
    void writeMarkerIfMissing();
    QString protectedFolder() const;

    QString m_owner;
    QUrl m_markerURL;
    std::shared_ptr<EmailLocalKeyProviding> m_keys;

    std::mutex m_scopeMutex;
    int m_scopeDepth = 0;
    std::thread::id m_scopeThread;
    std::optional<QByteArray> m_scopedKey;
};

} // namespace halvic
