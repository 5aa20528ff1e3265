#pragma once

#include "cloud/inbox-records/InboxWorkEventRecord.h"

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The mail message a piece of bot work came from, in the form the provider-thread sheet opens.
/// Every id is stored trimmed.
struct InboxWorkSourceNavigation
{
    QString emailID;
    QString providerMessageID;
    std::optional<QString> providerThreadID;
    std::optional<QString> accountID;

    /// The event's source, or none when its first message id or its first provider message id is
    /// blank: a later id never stands in for the first, which is the one the work was about.
    static std::optional<InboxWorkSourceNavigation> forEvent(const InboxWorkEventRecord &event);

    bool operator==(const InboxWorkSourceNavigation &) const = default;
};

} // namespace halvic
