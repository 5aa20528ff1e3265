#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// A short change notice from the cloud: which messages, accounts or sync run changed.
struct MailRealtimeEvent
{
    QString type;
    std::optional<QString> kind;
    std::optional<QStringList> emailIds;
    std::optional<QStringList> accountIds;
    std::optional<qint64> updatedAt;

    bool operator==(const MailRealtimeEvent &) const = default;

    static MailRealtimeEvent fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
