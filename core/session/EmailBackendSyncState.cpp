/*
 * Turns the sync position into one JSON value kept under a single defaults key, and back again.
 * Saving encodes the fields that are present; loading parses the value and falls back to an empty
 * state, so callers of `load` need not handle decoding errors.
 */
#include "EmailBackendSyncState.h"

#include "foundation/UserDefaults.h"
#include "json/JsonDecodingError.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace halvic {

QByteArray EmailBackendSyncState::encoded() const
{
    // The key names must match those in `decoded`: a mismatch would not fail but read back as an
    // absent field.
    QJsonObject object;
    json::insertOptional(object, u"lastPulledAt"_s, lastPulledAt, &json::fromInt64);
    json::insertOptional(object, u"lastFullHydrateAt"_s, lastFullHydrateAt, &json::fromInt64);
    json::insertOptional(object, u"backfillCursor"_s, backfillCursor);
    json::insertOptional(object, u"windowCutoff"_s, windowCutoff, &json::fromInt64);
    return json::encode(object);
}

std::optional<EmailBackendSyncState> EmailBackendSyncState::decoded(const QByteArray &data)
{
    // One bad field discards the whole state, so a cursor is not kept while its damaged window is
    // dropped.
    try {
        const json::ObjectReader reader(json::parse(data));
        EmailBackendSyncState state;
        state.lastPulledAt = reader.optionalInt64(u"lastPulledAt"_s);
        state.lastFullHydrateAt = reader.optionalInt64(u"lastFullHydrateAt"_s);
        state.backfillCursor = reader.optionalString(u"backfillCursor"_s);
        state.windowCutoff = reader.optionalInt64(u"windowCutoff"_s);
        return state;
    } catch (const JsonDecodingError &) {
        return std::nullopt;
    }
}

EmailBackendSyncState EmailBackendSyncState::load(const UserDefaults &defaults)
{
    const std::optional<QByteArray> data = defaults.data(defaultsKey);
    if (!data)
        return {};
    return decoded(*data).value_or(EmailBackendSyncState());
}

void EmailBackendSyncState::save(UserDefaults &defaults) const
{
    QByteArray data;
    try {
        data = encoded();
    } catch (const JsonEncodingError &) {
        // The value stored before stays in place.
        return;
    }
    defaults.setValue(defaultsKey, data);
}

void EmailBackendSyncState::reset(UserDefaults &defaults)
{
    defaults.remove(defaultsKey);
}

} // namespace halvic
