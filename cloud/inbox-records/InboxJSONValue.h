#pragma once

#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

namespace halvic {

/// Any JSON value, so that a configuration resource's state before and after a change can travel
/// and be stored without a schema. Numbers are kept as doubles.
class InboxJSONValue
{
public:
    enum class Kind { string, number, boolean, object, array, null };
    using Object = QMap<QString, InboxJSONValue>;
    using Array = QList<InboxJSONValue>;

    InboxJSONValue() = default; ///< null
    static InboxJSONValue fromString(const QString &text);
    static InboxJSONValue fromNumber(double number);
    static InboxJSONValue fromBool(bool value);
    static InboxJSONValue fromObject(const Object &members);
    static InboxJSONValue fromArray(const Array &elements);

    Kind kind() const { return m_kind; }
    const QString &string() const { return m_string; }
    double number() const { return m_number; }
    bool boolean() const { return m_boolean; }
    const Object &object() const { return m_object; }
    const Array &array() const { return m_array; }

    /// Same kind and equal payloads: numbers by floating-point equality (NaN equals nothing),
    /// strings as displayed text, objects regardless of member order.
    bool operator==(const InboxJSONValue &other) const;

    /// Fails with "Unsupported JSON value" only for a value that is no JSON at all.
    static InboxJSONValue fromJson(const QJsonValue &value);
    QJsonValue toJson() const;

private:
    Kind m_kind = Kind::null;
    QString m_string;
    double m_number = 0.0;
    bool m_boolean = false;
    Object m_object;
    Array m_array;
};

} // namespace halvic
