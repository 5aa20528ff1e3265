/*
 * Converts the router bot's configuration, with its target bots and pairing, between JSON and
 * records, and compares the records. Reading is lenient at the top level, where a missing member
 * takes a default, but stricter inside the nested records, where a pairing must have its state.
 * The pairing state passes through toRaw and fromRaw, which have to agree on the spelling of each
 * case.
 */
#include "BotConfigurationRecord.h"

#include "InboxRecordSupport.h"
#include "foundation/RawCase.h"

#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

// These texts are the JSON form and need not match the enumerator names: awaitingAcknowledgement
// is written as awaiting_ack. Changing one changes what is both read and written. The unknown case
// leaves the switch, so it shares the final return with a value outside the enum.
QString toRaw(InboxBotPairingState value)
{
    switch (value) {
    case InboxBotPairingState::unconfigured: return u"unconfigured"_s;
    case InboxBotPairingState::ready: return u"ready"_s;
    case InboxBotPairingState::pending: return u"pending"_s;
    case InboxBotPairingState::awaitingAcknowledgement: return u"awaiting_ack"_s;
    case InboxBotPairingState::active: return u"active"_s;
    case InboxBotPairingState::failed: return u"failed"_s;
    case InboxBotPairingState::unknown: break;
    }
    return u"unknown"_s;
}

template<>
std::optional<InboxBotPairingState> fromRaw<InboxBotPairingState>(const QString &raw)
{
    // Only the states listed here can be found from their text, so a new state has to be added to
    // this list as well as to toRaw.
    return rawCase(raw,
                   {InboxBotPairingState::unconfigured, InboxBotPairingState::ready, InboxBotPairingState::pending,
                    InboxBotPairingState::awaitingAcknowledgement, InboxBotPairingState::active,
                    InboxBotPairingState::failed, InboxBotPairingState::unknown});
}

bool InboxTargetBotRecord::operator==(const InboxTargetBotRecord &other) const
{
    // The capability lists compare in order, so the same capabilities in a different order make
    // two bots unequal.
    return label == other.label && inbox::sameText(description, other.description)
        && capabilities == other.capabilities;
}

InboxTargetBotRecord InboxTargetBotRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxTargetBotRecord record;
    record.label = reader.string(u"label"_s);
    record.description = reader.optionalString(u"description"_s);
    record.capabilities = reader.stringList(u"capabilities"_s);
    return record;
}

QJsonObject InboxTargetBotRecord::toJson() const
{
    QJsonObject object{{u"label"_s, label}, {u"capabilities"_s, json::fromStringList(capabilities)}};
    json::insertOptional(object, u"description"_s, description);
    return object;
}

InboxBotPairingRecord InboxBotPairingRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxBotPairingRecord record;
    // The member itself must be present, but a text that matches no known state is read as
    // unknown. The record doesn't keep that text, so toJson then writes "unknown".
    record.state = reader.required(u"state"_s, inbox::enumOrUnknown<InboxBotPairingState>);
    record.pairedAt = reader.optionalInt64(u"pairedAt"_s);
    record.lastAcknowledgedAt = reader.optionalInt64(u"lastAcknowledgedAt"_s);
    record.lastRouterSeenAt = reader.optionalInt64(u"lastRouterSeenAt"_s);
    return record;
}

QJsonObject InboxBotPairingRecord::toJson() const
{
    QJsonObject object{{u"state"_s, toRaw(state)}};
    json::insertOptional(object, u"pairedAt"_s, pairedAt, json::fromInt64);
    json::insertOptional(object, u"lastAcknowledgedAt"_s, lastAcknowledgedAt, json::fromInt64);
    json::insertOptional(object, u"lastRouterSeenAt"_s, lastRouterSeenAt, json::fromInt64);
    return object;
}

bool BotConfigurationRecord::operator==(const BotConfigurationRecord &other) const
{
    // The revision and both timestamps take part, so two configurations with the same settings but
    // different updatedAt values are unequal.
    return id == other.id && externalKey == other.externalKey && revision == other.revision
        && managedBy == other.managedBy && inbox::sameText(routerInstructions, other.routerInstructions)
        && targetBots == other.targetBots && capabilities == other.capabilities && pairing == other.pairing
        && createdAt == other.createdAt && updatedAt == other.updatedAt;
}

BotConfigurationRecord BotConfigurationRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    BotConfigurationRecord record;
    // Each default applies on its own. An empty object gives id and externalKey "router", revision
    // 0, managedBy zovo and empty lists, while an object with only the id "abc" still gets the
    // external key "router".
    record.id = reader.withDefault(u"id"_s, json::toString, u"router"_s);
    // There is one router bot: its external key never follows the id.
    record.externalKey = reader.withDefault(u"externalKey"_s, json::toString, u"router"_s);
    record.revision = reader.withDefault(u"revision"_s, json::toInt64, qint64(0));
    record.managedBy = reader.withDefault(u"managedBy"_s, inbox::enumOrUnknown<InboxManagedBy>, InboxManagedBy::zovo);
    record.routerInstructions = reader.withDefault(u"routerInstructions"_s, json::toString, QString());
    record.targetBots = reader.withDefault(u"targetBots"_s, json::listOf(&InboxTargetBotRecord::fromJson),
                                           QList<InboxTargetBotRecord>());
    record.capabilities = reader.withDefault(u"capabilities"_s, json::toStringList, QStringList());
    // A missing pairing gives a default record, but one that is present is decoded by its own
    // rules and must contain a state.
    record.pairing = reader.withDefault(u"pairing"_s, &InboxBotPairingRecord::fromJson, InboxBotPairingRecord());
    record.createdAt = reader.withDefault(u"createdAt"_s, json::toInt64, qint64(0));
    record.updatedAt = reader.withDefault(u"updatedAt"_s, json::toInt64, qint64(0));
    return record;
}

QJsonObject BotConfigurationRecord::toJson() const
{
    // All ten members are written, defaults included, so a record read from an empty object
    // doesn't turn back into an empty object.
    return QJsonObject{
        {u"id"_s, id},
        {u"externalKey"_s, externalKey},
        {u"revision"_s, revision},
        {u"managedBy"_s, toRaw(managedBy)},
        {u"routerInstructions"_s, routerInstructions},
        {u"targetBots"_s, json::fromList(targetBots, [](const InboxTargetBotRecord &bot) { return bot.toJson(); })},
        {u"capabilities"_s, json::fromStringList(capabilities)},
        {u"pairing"_s, pairing.toJson()},
        {u"createdAt"_s, createdAt},
        {u"updatedAt"_s, updatedAt},
    };
}

} // namespace halvic
