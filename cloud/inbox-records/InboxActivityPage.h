#pragma once

#include "cloud/inbox-records/InboxAuditEventRecord.h"

#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// One page of the configuration activity, newest entries as the cloud orders them.
struct InboxActivityPage
{
    QList<InboxAuditEventRecord> items;
    /// Opaque; absent on the last page. The next page is asked for with it, never followed here.
    std::optional<QString> nextCursor;

    bool operator==(const InboxActivityPage &) const = default;

    /// The cloud's activity reply: "items" is required and one unreadable entry fails the page;
    /// "nextCursor" may be missing or null.
    static InboxActivityPage fromJson(const QJsonValue &value);
};

} // namespace halvic
