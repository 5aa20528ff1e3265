#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// One answer to an obligation's answer form: a choice, or one value per text field.
struct ObligationResponse
{
    /// The answer to one text field of an "information" form.
    struct Value
    {
        QString id; ///< the field answered
        QString value; ///< the text entered, possibly empty

        bool operator==(const Value &other) const;

        static Value fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
    };

    QString kind; ///< the kind of the form answered: "choice" or "information"
    std::optional<QString> choiceId;
    std::optional<QList<Value>> values;

    /// A "choice" answer picking the option `choiceId`.
    static ObligationResponse choice(const QString &choiceId);
    /// An "information" answer with `values` as given, even when empty.
    static ObligationResponse information(const QList<Value> &values);

    bool operator==(const ObligationResponse &) const = default;

    /// Strict: "kind" is required; the choice and the values are optional.
    static ObligationResponse fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
