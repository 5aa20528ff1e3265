/*
 * Turns focuses and their actions into records and back into JSON, and compares them. Decoding a
 * focus hands its lifecycle and its optional action to those records' own fromJson, and encoding
 * calls their toJson in the same way. The kind travels as raw text through toRaw and fromRaw.
 * Decoding depends on order, because the external key falls back to the id settled just before it.
 */
#include "FocusRecord.h"

#include "InboxRecordSupport.h"
#include "foundation/RawCase.h"

#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

QString toRaw(InboxFocusKind value)
{
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added kind; until it gets a case it is written as "unknown".
    switch (value) {
    case InboxFocusKind::project: return u"project"_s;
    case InboxFocusKind::goal: return u"goal"_s;
    case InboxFocusKind::watch: return u"watch"_s;
    case InboxFocusKind::unknown: break;
    }
    return u"unknown"_s;
}

// The candidates are listed by hand, so a new kind has to be added here as well as in toRaw, or
// its text cannot be read back.
template<>
std::optional<InboxFocusKind> fromRaw<InboxFocusKind>(const QString &raw)
{
    return rawCase(raw,
                   {InboxFocusKind::project, InboxFocusKind::goal, InboxFocusKind::watch, InboxFocusKind::unknown});
}

bool InboxFocusActionRecord::operator==(const InboxFocusActionRecord &other) const
{
    // Only the free-text instruction goes through inbox::sameText; the boundary and the label are
    // compared exactly.
    return inbox::sameText(instruction, other.instruction) && approvalBoundary == other.approvalBoundary
        && targetBotLabel == other.targetBotLabel;
}

InboxFocusActionRecord InboxFocusActionRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxFocusActionRecord record;
    record.instruction = reader.withDefault(u"instruction"_s, json::toString, QString());
    // Older replies carry the boundary as "approval"; a present "approvalBoundary" wins.
    std::optional<QString> boundary = reader.optionalString(u"approvalBoundary"_s);
    // The optional is tested, not its text, so an empty "approvalBoundary" that was read still
    // wins. For example, {"approval":"never"} gives "never", and an object with neither key gives
    // "always".
    if (!boundary)
        boundary = reader.optionalString(u"approval"_s);
    record.approvalBoundary = boundary.value_or(u"always"_s);
    record.targetBotLabel = reader.optionalString(u"targetBotLabel"_s);
    return record;
}

QJsonObject InboxFocusActionRecord::toJson() const
{
    // The boundary goes out under a different key than the one fromJson prefers; the fallback to
    // "approval" there is what lets this output be read back.
    QJsonObject object{{u"instruction"_s, instruction}, {u"approval"_s, approvalBoundary}};
    json::insertOptional(object, u"targetBotLabel"_s, targetBotLabel);
    return object;
}

bool FocusRecord::operator==(const FocusRecord &other) const
{
    return id == other.id && externalKey == other.externalKey && revision == other.revision
        && managedBy == other.managedBy && kind == other.kind && inbox::sameText(name, other.name)
        && inbox::sameText(intent, other.intent) && inbox::sameText(matchingPrompt, other.matchingPrompt)
        && parentExternalKey == other.parentExternalKey && targetBotLabel == other.targetBotLabel
        && lifecycle == other.lifecycle && action == other.action && createdAt == other.createdAt
        && updatedAt == other.updatedAt;
}

FocusRecord FocusRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    FocusRecord record;
    const std::optional<QString> id = reader.optionalString(u"id"_s);
    // A UUID is made only when the id is absent. Decoding the same id-less JSON twice therefore
    // gives two records that compare unequal.
    record.id = id ? *id : inbox::freshRecordId();
    record.externalKey = reader.withDefault(u"externalKey"_s, json::toString, record.id);
    record.revision = reader.withDefault(u"revision"_s, json::toInt64, qint64(0));
    record.managedBy = reader.withDefault(u"managedBy"_s, inbox::enumOrUnknown<InboxManagedBy>, InboxManagedBy::zovo);
    record.kind = reader.withDefault(u"kind"_s, inbox::enumOrUnknown<InboxFocusKind>, InboxFocusKind::unknown);
    record.name = reader.withDefault(u"name"_s, json::toString, u"Focus"_s);
    record.intent = reader.withDefault(u"intent"_s, json::toString, QString());
    record.matchingPrompt = reader.withDefault(u"matchingPrompt"_s, json::toString, QString());
    record.parentExternalKey = reader.optionalString(u"parentExternalKey"_s);
    record.targetBotLabel = reader.optionalString(u"targetBotLabel"_s);
    record.lifecycle = reader.withDefault(u"lifecycle"_s, &InboxLifecycleRecord::fromJson, InboxLifecycleRecord());
    // No default is used here, so a focus without an action stays distinct from one whose action
    // has an empty instruction.
    record.action = reader.optional(u"action"_s, &InboxFocusActionRecord::fromJson);
    record.createdAt = reader.withDefault(u"createdAt"_s, json::toInt64, qint64(0));
    record.updatedAt = reader.withDefault(u"updatedAt"_s, json::toInt64, qint64(0));
    return record;
}

QJsonObject FocusRecord::toJson() const
{
    QJsonObject object{
        {u"id"_s, id},
        {u"externalKey"_s, externalKey},
        {u"revision"_s, revision},
        {u"managedBy"_s, toRaw(managedBy)},
        {u"kind"_s, toRaw(kind)},
        {u"name"_s, name},
        {u"intent"_s, intent},
        {u"matchingPrompt"_s, matchingPrompt},
        {u"lifecycle"_s, lifecycle.toJson()},
        {u"createdAt"_s, createdAt},
        {u"updatedAt"_s, updatedAt},
    };
    json::insertOptional(object, u"parentExternalKey"_s, parentExternalKey);
    json::insertOptional(object, u"targetBotLabel"_s, targetBotLabel);
    json::insertOptional(object, u"action"_s, action, [](const InboxFocusActionRecord &a) { return a.toJson(); });
    return object;
}

} // namespace halvic
