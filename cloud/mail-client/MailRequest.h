#pragma once

#include "cloud/context/HalvicProductRequestContext.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// One query item; a value-less item is sent as the bare name.
struct MailQueryItem
{
    QString name;
    std::optional<QString> value;

    bool operator==(const MailQueryItem &) const = default;
};

/// What one endpoint request differs in; the executor adds the rest.
struct MailRequest
{
    MailRequest(QString path, QString method);

    QString path;
    /// Identifiers and words that follow `path`, each sent as exactly one segment: an identifier
    /// holding "/" or ".." can never reach another endpoint.
    QStringList pathSegments;
    /// One further path segment, encoded so that "/", "?", "#" and "%" stay inside it.
    std::optional<QString> pathSuffix;
    QString method;
    QList<MailQueryItem> queryItems;
    HalvicHeaderList headers;
    std::optional<QByteArray> body;
    /// Only idempotent reads may be resent after a transient failure.
    bool retriesOnTransientFailure;
};

} // namespace halvic
