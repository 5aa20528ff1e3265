/*
 * Translates the lifecycle state to and from its JSON text and carries it together with an
 * optional expiry. Decoding goes through enumOrUnknown, which calls fromRaw, and encoding through
 * toRaw, so a new state has to be added to both.
 */
#include "InboxLifecycleRecord.h"

#include "InboxRecordSupport.h"
#include "foundation/RawCase.h"

using namespace Qt::StringLiterals;

namespace halvic {

QString toRaw(InboxLifecycleState value)
{
    switch (value) {
    case InboxLifecycleState::active: return u"active"_s;
    case InboxLifecycleState::paused: return u"paused"_s;
    case InboxLifecycleState::completed: return u"completed"_s;
    case InboxLifecycleState::expired: return u"expired"_s;
    case InboxLifecycleState::unknown: break;
    }
    return u"unknown"_s;
}

template<>
std::optional<InboxLifecycleState> fromRaw<InboxLifecycleState>(const QString &raw)
{
    return rawCase(raw,
                   {InboxLifecycleState::active, InboxLifecycleState::paused, InboxLifecycleState::completed,
                    InboxLifecycleState::expired, InboxLifecycleState::unknown});
}

InboxLifecycleRecord InboxLifecycleRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxLifecycleRecord record;
    // A missing state and an unfamiliar one end differently: no key gives active, while a text
    // such as "archived" gives unknown, which toJson then writes as "unknown", not as the text
    // received.
    record.state =
        reader.withDefault(u"state"_s, inbox::enumOrUnknown<InboxLifecycleState>, InboxLifecycleState::active);
    record.expiresAt = reader.optionalInt64(u"expiresAt"_s);
    return record;
}

QJsonObject InboxLifecycleRecord::toJson() const
{
    QJsonObject object{{u"state"_s, toRaw(state)}};
    json::insertOptional(object, u"expiresAt"_s, expiresAt, json::fromInt64);
    return object;
}

} // namespace halvic
