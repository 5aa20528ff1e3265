/*
 * Converts between QJsonValue and a tagged value of its own, in which m_kind says which payload
 * field counts. The named constructors set kind and payload together; fromJson picks one by JSON
 * type and recurses into members and elements, and toJson walks the same tree back.
 */
#include "InboxJSONValue.h"
#include "InboxRecordSupport.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace halvic {

InboxJSONValue InboxJSONValue::fromString(const QString &text)
{
    // Only the matching payload is set, here and in the sibling constructors, so an accessor of
    // another kind returns its default: number() on a text value gives 0.0. Callers must look at
    // kind() first.
    InboxJSONValue value;
    value.m_kind = Kind::string;
    value.m_string = text;
    return value;
}

InboxJSONValue InboxJSONValue::fromNumber(double number)
{
    InboxJSONValue value;
    value.m_kind = Kind::number;
    value.m_number = number;
    return value;
}

InboxJSONValue InboxJSONValue::fromBool(bool flag)
{
    InboxJSONValue value;
    value.m_kind = Kind::boolean;
    value.m_boolean = flag;
    return value;
}

InboxJSONValue InboxJSONValue::fromObject(const Object &members)
{
    InboxJSONValue value;
    value.m_kind = Kind::object;
    value.m_object = members;
    return value;
}

InboxJSONValue InboxJSONValue::fromArray(const Array &elements)
{
    InboxJSONValue value;
    value.m_kind = Kind::array;
    value.m_array = elements;
    return value;
}

bool InboxJSONValue::operator==(const InboxJSONValue &other) const
{
    // Must come before the payloads are compared: the number 0 and null both hold m_number 0.0 and
    // would otherwise pass as equal.
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::string: return inbox::sameText(m_string, other.m_string);
    case Kind::number: return m_number == other.m_number;
    case Kind::boolean: return m_boolean == other.m_boolean;
    // Member values are compared by this same operator, but member keys by code units, so two
    // spellings of an accented key differ.
    case Kind::object: return m_object == other.m_object;
    case Kind::array: return m_array == other.m_array;
    case Kind::null: return true;
    }
    return false;
}

InboxJSONValue InboxJSONValue::fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return InboxJSONValue();
    case QJsonValue::Bool: return fromBool(value.toBool());
    // Integers beyond 2^53 are rounded here: 9007199254740993 becomes 9007199254740992.
    case QJsonValue::Double: return fromNumber(value.toDouble());
    case QJsonValue::String: return fromString(value.toString());
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        Object members;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            members.insert(it.key(), fromJson(it.value()));
        return fromObject(members);
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        Array elements;
        elements.reserve(array.size());
        for (const QJsonValue &element : array)
            elements.append(fromJson(element));
        return fromArray(elements);
    }
    case QJsonValue::Undefined: break;
    }
    // Only reached for a missing value, which no member of a parsed document is; a nested failure
    // propagates unchanged, so the whole value fails with this one text.
    throw JsonDecodingError({}, u"Unsupported JSON value"_s);
}

QJsonValue InboxJSONValue::toJson() const
{
    switch (m_kind) {
    case Kind::string: return m_string;
    case Kind::number: return m_number;
    case Kind::boolean: return m_boolean;
    case Kind::object: {
        QJsonObject object;
        for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it)
            object.insert(it.key(), it.value().toJson());
        return object;
    }
    case Kind::array: {
        QJsonArray array;
        for (const InboxJSONValue &element : m_array)
            array.append(element.toJson());
        return array;
    }
    case Kind::null: break;
    }
    // An explicit null, not Undefined: QJsonObject::insert removes a key whose value is Undefined,
    // so a null member would vanish.
    return QJsonValue(QJsonValue::Null);
}

} // namespace halvic
