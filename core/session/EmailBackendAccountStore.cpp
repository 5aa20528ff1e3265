/*
 * Caches the account list as one JSON array under a single defaults key, written and read as a
 * whole.
 */
#include "EmailBackendAccountStore.h"

#include "core/model/EmailBackendAccount.h"
#include "foundation/UserDefaults.h"
#include "json/JsonDecodingError.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

namespace halvic {

QList<EmailBackendAccount> EmailBackendAccountStore::load() const
{
    const std::optional<QByteArray> data = m_defaults->data(defaultsKey);
    if (!data)
        return {};
    try {
        return json::listOf(&EmailBackendAccount::fromJson)(json::parse(*data));
    } catch (const JsonDecodingError &) {
        return {};
    }
}

void EmailBackendAccountStore::save(const QList<EmailBackendAccount> &accounts)
{
    QByteArray data;
    try {
        // Encoding is finished before the defaults are touched, so a failure cannot leave a
        // half-written list.
        data =
            json::encode(json::fromList(accounts, [](const EmailBackendAccount &a) { return QJsonValue(a.toJson()); }));
    } catch (const JsonEncodingError &) {
        return;
    }
    m_defaults->setValue(defaultsKey, data);
}

void EmailBackendAccountStore::reset()
{
    m_defaults->remove(defaultsKey);
}

} // namespace halvic
