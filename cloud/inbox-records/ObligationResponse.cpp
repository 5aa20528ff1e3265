/*
 * Builds, decodes, encodes and compares one answer to a form. The two factories fill either
 * choiceId or values to suit the kind; decoding does not enforce that pairing, which is left to
 * ObligationResponseRequest::accepts.
 */
#include "ObligationResponse.h"
#include "InboxRecordSupport.h"

using namespace Qt::StringLiterals;

namespace halvic {

bool ObligationResponse::Value::operator==(const Value &other) const
{
    return id == other.id && inbox::sameText(value, other.value);
}

ObligationResponse::Value ObligationResponse::Value::fromJson(const QJsonValue &json)
{
    const json::ObjectReader reader(json);
    return Value{reader.string(u"id"_s), reader.string(u"value"_s)};
}

QJsonObject ObligationResponse::Value::toJson() const
{
    return QJsonObject{{u"id"_s, id}, {u"value"_s, value}};
}

ObligationResponse ObligationResponse::choice(const QString &choiceId)
{
    // The initializers are positional, so they depend on the header declaring kind, choiceId and
    // values in that order.
    return ObligationResponse{u"choice"_s, choiceId, std::nullopt};
}

// An empty list still leaves values set, which differs from having no values, both for equality
// and for accepts.
ObligationResponse ObligationResponse::information(const QList<Value> &values)
{
    return ObligationResponse{u"information"_s, std::nullopt, values};
}

ObligationResponse ObligationResponse::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ObligationResponse response;
    response.kind = reader.string(u"kind"_s);
    response.choiceId = reader.optionalString(u"choiceId"_s);
    response.values = reader.optional(u"values"_s, json::listOf(&Value::fromJson));
    return response;
}

QJsonObject ObligationResponse::toJson() const
{
    QJsonObject object{{u"kind"_s, kind}};
    json::insertOptional(object, u"choiceId"_s, choiceId);
    json::insertOptional(object, u"values"_s, values, [](const QList<Value> &list) {
        return json::fromList(list, [](const Value &v) { return v.toJson(); });
    });
    return object;
}

} // namespace halvic
