#pragma once

#include "ObligationResponse.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The answer form that an obligation may carry: pick one of 2-10 options ("choice"), or fill in
/// 1-10 text fields ("information"). Decoding never checks the limits; `isSupported` does, so a
/// form this client cannot present is kept and simply not offered.
struct ObligationResponseRequest
{
    struct Option
    {
        QString id; ///< unique within the form
        QString label;
        std::optional<QString> detail;

        bool operator==(const Option &other) const;

        static Option fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
    };

    struct Field
    {
        QString id; ///< unique within the form
        QString label;
        bool required = false;

        bool operator==(const Field &other) const;

        static Field fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
    };

    qint64 schemaVersion = 0;
    QString kind; ///< "choice" or "information"; any other word is kept and unsupported
    QString prompt;
    std::optional<QList<Option>> options;
    std::optional<QList<Field>> fields;

    /// Whether this client can present the form and send an answer to it.
    bool isSupported() const;
    /// Whether `response` answers this form completely and only with what the form asks.
    bool accepts(const ObligationResponse &response) const;

    bool operator==(const ObligationResponseRequest &other) const;

    /// Strict: "schemaVersion", "kind" and "prompt" are required; the lists are optional.
    static ObligationResponseRequest fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
