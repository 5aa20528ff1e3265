#pragma once

#include "foundation/Date.h"
#include "foundation/RawEnum.h"
#include "foundation/UserFacingError.h"

#include <QtCore/QFuture>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <optional>

namespace halvic {

class Bundle;
class Keychain;
class UserDefaults;

/// The secrets the store knows; the raw value is the keychain account of the item.
enum class HalvicSecretKey { emailCloud };
QString toRaw(HalvicSecretKey key);
template<>
std::optional<HalvicSecretKey> fromRaw<HalvicSecretKey>(const QString &raw);
namespace HalvicSecretKeys {
QList<HalvicSecretKey> allCases();
QString displayName(HalvicSecretKey key);
} // namespace HalvicSecretKeys

enum class HalvicSecretValidationState { unchecked, valid, failed };
QString toRaw(HalvicSecretValidationState state);
template<>
std::optional<HalvicSecretValidationState> fromRaw<HalvicSecretValidationState>(const QString &raw);

/// What may be shown of a secret: whether it is there and how it last validated; never the
/// secret itself, nor any part of it.
struct HalvicSecretPresence
{
    HalvicSecretKey key = HalvicSecretKey::emailCloud;
    bool isConfigured = false;
    std::optional<Date> lastValidatedAt;
    HalvicSecretValidationState validationState = HalvicSecretValidationState::unchecked;

    QString displayName() const { return HalvicSecretKeys::displayName(key); }
    /// "Saved" or "Needs Key".
    QString maskedValue() const;

    bool operator==(const HalvicSecretPresence &) const = default;
    QJsonObject toJson() const;
    static HalvicSecretPresence fromJson(const QJsonValue &value);
};

class HalvicSecretStoreError : public UserFacingError
{
public:
    enum class Kind { keychain, missingSecret };

    static HalvicSecretStoreError keychain(qint32 status) { return HalvicSecretStoreError(Kind::keychain, status); }
    static HalvicSecretStoreError missingSecret() { return HalvicSecretStoreError(Kind::missingSecret, 0); }

    Kind kind() const { return m_kind; }
    qint32 status() const { return m_status; }
    QString displayMessage() const override;

private:
    HalvicSecretStoreError(Kind kind, qint32 status)
        : m_kind(kind)
        , m_status(status)
    {
    }
    Kind m_kind;
    qint32 m_status;
};

namespace HalvicKeychainAccessGroup {
/// The information resource's "HALVIC_KEYCHAIN_ACCESS_GROUP" when it is a string.
std::optional<QString> defaultIdentifier();
std::optional<QString> defaultIdentifier(const Bundle &bundle);
} // namespace HalvicKeychainAccessGroup

/// The family's secrets in the system keychain, with validation marks in user defaults.
/// "Validation" only means a non-empty secret reads back; nothing is ever sent anywhere, and
/// nothing here logs a secret.
class HalvicSecretStore
{
public:
    /// Touches neither the keychain nor the defaults. A blank access group counts as none.
    HalvicSecretStore(QString service, std::optional<QString> accessGroup, UserDefaults *defaults, Keychain *keychain);

    const QString &service() const { return m_service; }
    const std::optional<QString> &accessGroup() const { return m_accessGroup; }

    /// Stores the trimmed value; throws missingSecret for a blank one (nothing changes) and
    /// keychain when the store refuses. A refused write keeps the previous secret.
    void save(const QString &value, HalvicSecretKey key);
    /// The stored value, untrimmed; none when nothing is stored.
    std::optional<QString> load(HalvicSecretKey key) const;
    /// Removes the item (also the copy without access group) and resets the marks. Never fails.
    void remove(HalvicSecretKey key);
    HalvicSecretPresence presence(HalvicSecretKey key) const;
    /// Reads the secret back off the calling thread, records the result and the time, and
    /// answers the new presence.
    QFuture<HalvicSecretPresence> validate(HalvicSecretKey key);

    static QString validationStateKey(HalvicSecretKey key);
    static QString lastValidatedAtKey(HalvicSecretKey key);

private:
    struct Items;
    Items items(HalvicSecretKey key) const;
    void writeMarks(HalvicSecretKey key, HalvicSecretValidationState state, std::optional<Date> at);
    std::optional<QByteArray> readBytes(const struct KeychainItem &item) const;

    QString m_service;
    std::optional<QString> m_accessGroup;
    UserDefaults *m_defaults;
    Keychain *m_keychain;
};

} // namespace halvic
