/*
 * Decodes, encodes and compares the state of the router link, and decodes and encodes the pairing
 * code that sets it up. Both records share the pairing state enum and its raw texts. Values that
 * the cloud may omit stay optional throughout instead of turning into zeros or empty strings.
 */
#include "HalvicRouterConnectionRecord.h"

#include "InboxRecordSupport.h"
#include "foundation/RawCase.h"

using namespace Qt::StringLiterals;

namespace halvic {

QString toRaw(HalvicRouterPairingState value)
{
    switch (value) {
    case HalvicRouterPairingState::unconfigured: return u"unconfigured"_s;
    case HalvicRouterPairingState::ready: return u"ready"_s;
    case HalvicRouterPairingState::pending: return u"pending"_s;
    // This is the one state whose raw text differs from its enumerator name, so the text cannot be
    // derived from the name.
    case HalvicRouterPairingState::awaitingAcknowledgement: return u"awaiting_ack"_s;
    case HalvicRouterPairingState::active: return u"active"_s;
    case HalvicRouterPairingState::failed: return u"failed"_s;
    case HalvicRouterPairingState::unknown: break;
    }
    return u"unknown"_s;
}

// Each state that should be readable must be in this list; one that has only a case in toRaw could
// be written but not read back.
template<>
std::optional<HalvicRouterPairingState> fromRaw<HalvicRouterPairingState>(const QString &raw)
{
    return rawCase(raw,
                   {HalvicRouterPairingState::unconfigured, HalvicRouterPairingState::ready,
                    HalvicRouterPairingState::pending, HalvicRouterPairingState::awaitingAcknowledgement,
                    HalvicRouterPairingState::active, HalvicRouterPairingState::failed,
                    HalvicRouterPairingState::unknown});
}

bool HalvicRouterConnectionRecord::operator==(const HalvicRouterConnectionRecord &other) const
{
    // The error message is the one field compared through inbox::sameText. The timestamps take
    // part too, so a newer wake time alone makes two records differ.
    return configured == other.configured && pairingState == other.pairingState && webhookHost == other.webhookHost
        && senderKeyLastFour == other.senderKeyLastFour && updatedAt == other.updatedAt && pairedAt == other.pairedAt
        && lastWakeAt == other.lastWakeAt && lastWakeAcceptedAt == other.lastWakeAcceptedAt
        && inbox::sameText(lastError, other.lastError);
}

HalvicRouterConnectionRecord HalvicRouterConnectionRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    HalvicRouterConnectionRecord record;
    record.configured = reader.boolean(u"configured"_s);
    // The state must be present, so the "unconfigured" initializer of the member applies only to
    // records built in code and never stands in for a missing key.
    record.pairingState = reader.required(u"pairingState"_s, inbox::enumOrUnknown<HalvicRouterPairingState>);
    record.webhookHost = reader.optionalString(u"webhookHost"_s);
    record.senderKeyLastFour = reader.optionalString(u"senderKeyLastFour"_s);
    // These times have no default: a link that was never paired or woken keeps an empty optional,
    // which differs from a timestamp of 0.
    record.updatedAt = reader.optionalInt64(u"updatedAt"_s);
    record.pairedAt = reader.optionalInt64(u"pairedAt"_s);
    record.lastWakeAt = reader.optionalInt64(u"lastWakeAt"_s);
    record.lastWakeAcceptedAt = reader.optionalInt64(u"lastWakeAcceptedAt"_s);
    record.lastError = reader.optionalString(u"lastError"_s);
    return record;
}

QJsonObject HalvicRouterConnectionRecord::toJson() const
{
    // The two required keys are always written, so fromJson can read the object again whatever the
    // optionals hold.
    QJsonObject object{{u"configured"_s, configured}, {u"pairingState"_s, toRaw(pairingState)}};
    json::insertOptional(object, u"webhookHost"_s, webhookHost);
    json::insertOptional(object, u"senderKeyLastFour"_s, senderKeyLastFour);
    json::insertOptional(object, u"updatedAt"_s, updatedAt, json::fromInt64);
    json::insertOptional(object, u"pairedAt"_s, pairedAt, json::fromInt64);
    json::insertOptional(object, u"lastWakeAt"_s, lastWakeAt, json::fromInt64);
    json::insertOptional(object, u"lastWakeAcceptedAt"_s, lastWakeAcceptedAt, json::fromInt64);
    json::insertOptional(object, u"lastError"_s, lastError);
    return object;
}

// No default is applied to a code or its expiry, and the expiry is not compared with the clock
// here; a caller has to check that itself.
HalvicRouterPairingCode HalvicRouterPairingCode::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    HalvicRouterPairingCode pairing;
    pairing.code = reader.string(u"code"_s);
    pairing.expiresAt = reader.int64(u"expiresAt"_s);
    pairing.state = reader.required(u"state"_s, inbox::enumOrUnknown<HalvicRouterPairingState>);
    return pairing;
}

QJsonObject HalvicRouterPairingCode::toJson() const
{
    return QJsonObject{{u"code"_s, code}, {u"expiresAt"_s, expiresAt}, {u"state"_s, toRaw(state)}};
}

} // namespace halvic
