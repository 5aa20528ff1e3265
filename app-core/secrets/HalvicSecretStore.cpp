/*
 * Keeps secrets in the keychain and, beside them in user defaults, marks that tell whether and
 * when a secret last read back. A key maps to one keychain item or, with an access group
 * configured, to a pair: the shared item in the group and a plain one without it. Loading and
 * saving try the shared item first and turn to the plain one only under narrow conditions.
 * Presence combines a fresh read with the stored marks, so validation writes its marks first and
 * then builds its answer from them.
 */
#include "HalvicSecretStore.h"

#include "foundation/Bundle.h"
#include "foundation/RawCase.h"
#include "foundation/UserDefaults.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"
#include "keychain/Keychain.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QStringDecoder>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// The keychain layer reports kinds, not statuses; these are the statuses a keychain uses for
// the same situations, so the one sentence "Keychain returned status N." still tells them apart.
qint32 statusOf(const KeychainError &error)
{
    switch (error.kind()) {
    case KeychainError::Kind::Unavailable: return -25291;
    case KeychainError::Kind::AccessDenied: return -25293;
    case KeychainError::Kind::MissingAccessGroup: return -34018;
    case KeychainError::Kind::Other: return -26276;
    }
    // Reached only by a value outside the enumeration, which then counts as Other.
    return -26276;
}

} // namespace

// These texts are persistent: items() uses them as keychain accounts and the mark keys contain
// them. Changing one would leave secrets and marks already stored out of reach.
QString toRaw(HalvicSecretKey key)
{
    switch (key) {
    case HalvicSecretKey::emailCloud: return u"halvic_email_cloud_api_token"_s;
    }
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<HalvicSecretKey> fromRaw<HalvicSecretKey>(const QString &raw)
{
    return rawCase(raw, {HalvicSecretKey::emailCloud});
}

namespace HalvicSecretKeys {
QList<HalvicSecretKey> allCases()
{
    return {HalvicSecretKey::emailCloud};
}
QString displayName(HalvicSecretKey)
{
    return u"halvic email"_s;
}
} // namespace HalvicSecretKeys

QString toRaw(HalvicSecretValidationState state)
{
    switch (state) {
    case HalvicSecretValidationState::unchecked: return u"unchecked"_s;
    case HalvicSecretValidationState::valid: return u"valid"_s;
    case HalvicSecretValidationState::failed: return u"failed"_s;
    }
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<HalvicSecretValidationState> fromRaw<HalvicSecretValidationState>(const QString &raw)
{
    return rawCase(raw,
                   {HalvicSecretValidationState::unchecked, HalvicSecretValidationState::valid,
                    HalvicSecretValidationState::failed});
}

QString HalvicSecretPresence::maskedValue() const
{
    return isConfigured ? u"Saved"_s : u"Needs Key"_s;
}

QJsonObject HalvicSecretPresence::toJson() const
{
    QJsonObject object{
        {u"key"_s, toRaw(key)}, {u"isConfigured"_s, isConfigured}, {u"validationState"_s, toRaw(validationState)}};
    json::insertOptional(object, u"lastValidatedAt"_s, lastValidatedAt, json::fromDate);
    return object;
}

HalvicSecretPresence HalvicSecretPresence::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    // The initialisers are positional and must follow the order in which the struct declares its
    // fields, which differs from the order toJson() writes them in.
    return HalvicSecretPresence{
        reader.required(u"key"_s, json::enumeration(fromRaw<HalvicSecretKey>)),
        reader.boolean(u"isConfigured"_s),
        reader.optionalDate(u"lastValidatedAt"_s),
        reader.required(u"validationState"_s, json::enumeration(fromRaw<HalvicSecretValidationState>)),
    };
}

QString HalvicSecretStoreError::displayMessage() const
{
    if (m_kind == Kind::missingSecret)
        return u"halvic email key is not saved."_s;
    return u"Keychain returned status "_s + QString::number(m_status) + u"."_s;
}

namespace HalvicKeychainAccessGroup {
std::optional<QString> defaultIdentifier()
{
    return defaultIdentifier(Bundle::main());
}
std::optional<QString> defaultIdentifier(const Bundle &bundle)
{
    return bundle.string(u"HALVIC_KEYCHAIN_ACCESS_GROUP"_s);
}
} // namespace HalvicKeychainAccessGroup

// The places where one key's secret may live. Without an access group, shared is the only item and
// has an empty group. The struct is defined here because it holds KeychainItem by value and so
// needs the complete type, which the header does not include.
struct HalvicSecretStore::Items
{
    KeychainItem shared;
    std::optional<KeychainItem> plain; // only when an access group makes the two differ
};

HalvicSecretStore::HalvicSecretStore(QString service, std::optional<QString> accessGroup, UserDefaults *defaults,
                                     Keychain *keychain)
    : m_service(std::move(service))
    , m_defaults(defaults)
    , m_keychain(keychain)
{
    // m_accessGroup is either unset or non-blank, so "  " leaves it unset. items() relies on this:
    // an empty string kept as a group would produce a pair of identical items, and save() would
    // then remove the very item it had just written.
    if (accessGroup) {
        const QString trimmed = accessGroup->trimmed();
        if (!trimmed.isEmpty())
            m_accessGroup = trimmed;
    }
}

QString HalvicSecretStore::validationStateKey(HalvicSecretKey key)
{
    return u"halvic.secret."_s + toRaw(key) + u".validationState"_s;
}

QString HalvicSecretStore::lastValidatedAtKey(HalvicSecretKey key)
{
    return u"halvic.secret."_s + toRaw(key) + u".lastValidatedAt"_s;
}

HalvicSecretStore::Items HalvicSecretStore::items(HalvicSecretKey key) const
{
    Items items{KeychainItem{m_service, toRaw(key), m_accessGroup.value_or(QString())}, std::nullopt};
    if (m_accessGroup)
        items.plain = KeychainItem{m_service, toRaw(key), QString()};
    return items;
}

// State and time change together. Passing no time removes the stored one, so an unchecked secret
// does not keep the time of an earlier validation. Without user defaults no marks are kept, and
// presence() reports unchecked with no time.
void HalvicSecretStore::writeMarks(HalvicSecretKey key, HalvicSecretValidationState state, std::optional<Date> at)
{
    if (!m_defaults)
        return;
    m_defaults->setValue(validationStateKey(key), toRaw(state));
    if (at)
        m_defaults->setValue(lastValidatedAtKey(key), at->secondsSince1970());
    else
        m_defaults->remove(lastValidatedAtKey(key));
}

void HalvicSecretStore::save(const QString &value, HalvicSecretKey key)
{
    const QString trimmed = value.trimmed();
    // Checked before the marks are touched, so blank input leaves both the stored secret and its
    // marks as they were.
    if (trimmed.isEmpty())
        throw HalvicSecretStoreError::missingSecret();
    const Items items = this->items(key);
    // From here on the stored secret may change, so the marks no longer describe it, whether
    // or not the write goes through.
    writeMarks(key, HalvicSecretValidationState::unchecked, std::nullopt);
    // Written in place rather than deleted first: a refused write must not cost the user the
    // secret that was already stored.
    try {
        m_keychain->write(items.shared, trimmed.toUtf8());
        if (items.plain) {
            // The plain copy goes only after the shared write has succeeded, so a copy of the
            // secret exists throughout. The inner try keeps a failed removal away from the outer
            // handler, which would take it for a failed write.
            try {
                m_keychain->remove(*items.plain);
            } catch (const KeychainError &) {
                // A stale copy without group only shadows nothing: loads try the shared item first.
            }
        }
    } catch (const KeychainError &sharedError) {
        // Only a group this application may not use sends the secret to the item without one;
        // any other refusal is reported, never worked around.
        if (!items.plain || sharedError.kind() != KeychainError::Kind::MissingAccessGroup)
            throw HalvicSecretStoreError::keychain(statusOf(sharedError));
        try {
            // load() finds the secret here by the same rule: its shared read fails with
            // MissingAccessGroup and it goes on to the plain item.
            m_keychain->write(*items.plain, trimmed.toUtf8());
        } catch (const KeychainError &plainError) {
            throw HalvicSecretStoreError::keychain(statusOf(plainError));
        }
    }
}

// Used for the plain item, after which there is no further place to look, so any keychain error is
// translated and thrown.
std::optional<QByteArray> HalvicSecretStore::readBytes(const KeychainItem &item) const
{
    try {
        return m_keychain->read(item);
    } catch (const KeychainError &error) {
        throw HalvicSecretStoreError::keychain(statusOf(error));
    }
}

std::optional<QString> HalvicSecretStore::load(HalvicSecretKey key) const
{
    const Items items = this->items(key);
    std::optional<QByteArray> bytes;
    try {
        // bytes stays empty when the shared item yields nothing or when the group may not be used,
        // and both cases lead on to the plain item. Any other error throws, so an older plain copy
        // is not returned in place of a shared item that could not be read.
        bytes = m_keychain->read(items.shared);
    } catch (const KeychainError &error) {
        // As when saving: only a group this application may not use leads to the plain item.
        if (!items.plain || error.kind() != KeychainError::Kind::MissingAccessGroup)
            throw HalvicSecretStoreError::keychain(statusOf(error));
    }
    if (!bytes && items.plain)
        bytes = readBytes(*items.plain);
    if (!bytes)
        return std::nullopt;
    // Stateless makes an incomplete sequence at the end count as an error instead of being held
    // back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object, and the conversion happens on assignment to QString. With
    // auto here, hasError() would be asked before anything had been decoded.
    const QString text = decoder.decode(*bytes);
    // Bytes that are not valid UTF-8 count as no secret, so presence() reports the key as not
    // configured instead of failing.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void HalvicSecretStore::remove(HalvicSecretKey key)
{
    const Items items = this->items(key);
    // Each item has its own try, so a refusal for the shared item does not keep the plain one from
    // being removed.
    for (const auto &item : {std::optional<KeychainItem>(items.shared), items.plain}) {
        if (!item)
            continue;
        try {
            m_keychain->remove(*item);
        } catch (const KeychainError &) {
            // Deleting is best effort by contract; the marks are reset either way.
        }
    }
    writeMarks(key, HalvicSecretValidationState::unchecked, std::nullopt);
}

HalvicSecretPresence HalvicSecretStore::presence(HalvicSecretKey key) const
{
    HalvicSecretPresence presence;
    presence.key = key;
    // A keychain that refuses the read looks the same as a missing secret here; callers get an
    // answer, not a store error.
    try {
        const auto value = load(key);
        presence.isConfigured = value && !value->isEmpty();
    } catch (const HalvicSecretStoreError &) {
        presence.isConfigured = false;
    }
    if (m_defaults) {
        const QVariant seconds = m_defaults->value(lastValidatedAtKey(key));
        bool isNumber = false;
        const double since1970 = seconds.toDouble(&isNumber);
        if (isNumber && seconds.typeId() != QMetaType::QString && since1970 > 0)
            presence.lastValidatedAt = Date::fromSecondsSince1970(since1970);
        const auto state = m_defaults->string(validationStateKey(key));
        // A missing entry and text that names no known state both read as unchecked.
        presence.validationState = state
            ? fromRaw<HalvicSecretValidationState>(*state).value_or(HalvicSecretValidationState::unchecked)
            : HalvicSecretValidationState::unchecked;
    }
    return presence;
}

// The work runs on a thread pool and captures this, so the store, its keychain and its defaults
// must outlive the returned future.
QFuture<HalvicSecretPresence> HalvicSecretStore::validate(HalvicSecretKey key)
{
    return QtConcurrent::run([this, key] {
        bool valid = false;
        try {
            const auto value = load(key);
            valid = value && !value->isEmpty();
        } catch (const HalvicSecretStoreError &) {
            // A refused read is recorded as failed, just like a missing or empty secret, and does
            // not travel through the future as an exception.
            valid = false;
        }
        writeMarks(key, valid ? HalvicSecretValidationState::valid : HalvicSecretValidationState::failed, Date::now());
        // Called after the marks are written so that the answer carries them. It loads the secret
        // again, so isConfigured reflects this second read.
        return presence(key);
    });
}

} // namespace halvic
