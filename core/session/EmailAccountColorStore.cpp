/*
 * Keeps a map from account id to colour code under one defaults key and rewrites the whole map for
 * each change. Codes are normalised when stored and again when used, so a stored value that does
 * not normalise counts as no colour.
 */
#include "EmailAccountColorStore.h"

#include "MailAccountColorCode.h"
#include "core/model/EmailBackendAccount.h"
#include "foundation/UserDefaults.h"

#include <QtCore/QVariantMap>

namespace halvic {

QHash<QString, QString> EmailAccountColorStore::colorCodes() const
{
    const QVariant stored = m_defaults->value(defaultsKey);
    if (stored.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap map = stored.toMap();
    QHash<QString, QString> codes;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // One value of another type voids the whole map; the next setColorCode then starts from an
        // empty map and writes back at most its own entry.
        if (it.value().typeId() != QMetaType::QString)
            return {};
        codes.insert(it.key(), it.value().toString());
    }
    return codes;
}

std::optional<QString> EmailAccountColorStore::colorCode(const QString &accountId) const
{
    const QHash<QString, QString> codes = colorCodes();
    const auto it = codes.constFind(accountId);
    if (it == codes.cend())
        return std::nullopt;
    return MailAccountColorCode::normalized(*it);
}

void EmailAccountColorStore::setColorCode(const std::optional<QString> &code, const QString &accountId)
{
    QHash<QString, QString> codes = colorCodes();
    if (const auto normalized = MailAccountColorCode::normalized(code))
        codes.insert(accountId, *normalized);
    else
        codes.remove(accountId);
    // Converted because colorCodes accepts a QVariantMap and treats a value of any other type as
    // missing.
    QVariantMap map;
    for (auto it = codes.cbegin(); it != codes.cend(); ++it)
        map.insert(it.key(), it.value());
    // Written also when empty, so a removed last entry does not linger.
    m_defaults->setValue(defaultsKey, map);
}

QList<EmailBackendAccount> EmailAccountColorStore::applyingColors(QList<EmailBackendAccount> accounts) const
{
    const QHash<QString, QString> codes = colorCodes();
    for (EmailBackendAccount &account : accounts) {
        const auto it = codes.constFind(account.id);
        if (it == codes.cend())
            continue;
        if (const auto normalized = MailAccountColorCode::normalized(*it))
            account.colorCode = normalized;
    }
    return accounts;
}

} // namespace halvic
