#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

namespace halvic {

/// One requested read-state change, in the form the command journal stores. The read-state
/// request adds the account to each element itself.
struct MailReadUpdate
{
    QString emailId;
    bool isRead = false;

    bool operator==(const MailReadUpdate &) const = default;

    static MailReadUpdate fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
