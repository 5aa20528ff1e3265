/*
 * Gathers the card's offers from the event's own approval and cancellation rules, its draft id and
 * its source lookup.
 */
#include "InboxWorkCardActionAvailability.h"

#include "core/store/EmailStorageHelpers.h"

namespace halvic {

InboxWorkCardActionAvailability InboxWorkCardActionAvailability::forEvent(const InboxWorkEventRecord &event, Date now)
{
    InboxWorkCardActionAvailability availability;
    availability.showsApprove = event.allowsUserApproval(now);
    availability.showsCancel = event.allowsUserCancellation();
    // The presence test must come first, because the id is dereferenced after it.
    availability.showsDraftReview = event.draftId && trimmedNonEmpty(*event.draftId).has_value();
    availability.source = InboxWorkSourceNavigation::forEvent(event);
    return availability;
}

} // namespace halvic
