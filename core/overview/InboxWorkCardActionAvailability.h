#pragma once

#include "InboxWorkSourceNavigation.h"

#include "cloud/inbox-records/InboxWorkEventRecord.h"
#include "foundation/Date.h"

#include <optional>

namespace halvic {

/// Which action buttons the work card offers for an event, and where its source mail is.
/// Whether the page is a saved copy or an action runs does not enter here: those only disable
/// what is offered.
struct InboxWorkCardActionAvailability
{
    bool showsApprove = false;
    bool showsCancel = false;
    /// The event names a prepared draft (its id is not blank).
    bool showsDraftReview = false;
    std::optional<InboxWorkSourceNavigation> source;

    /// `now` decides whether the event's proposal is still current.
    static InboxWorkCardActionAvailability forEvent(const InboxWorkEventRecord &event, Date now = Date::now());

    bool hasActions() const { return showsApprove || showsCancel || showsDraftReview; }

    bool operator==(const InboxWorkCardActionAvailability &) const = default;
};

} // namespace halvic
