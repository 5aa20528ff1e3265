#pragma once

#include "cloud/mail-records/MailDraftItem.h"
#include "core/commands/EmailMailCommandEntry.h"
#include "core/store/EmailOverviewCacheSession.h"

#include <QtCore/QString>

namespace halvic {

/// What the user looks at before the provider's copy of a draft is deleted: the send entry as
/// refreshed for the review, the sign-in it was prepared under, and the provider draft exactly
/// as the cloud returned it. The discard that follows asks for this `item`'s revision and runs
/// only while `session` is still the active one, so a confirmation can never reach a draft the
/// user has not seen or an account that has since signed out.
struct EmailDraftDiscardReview
{
    EmailMailCommandEntry entry;
    EmailOverviewCacheSession session;
    MailDraftItem item;

    /// One review per send entry: a fresh review of the same entry replaces the sheet's content
    /// instead of stacking a second sheet.
    const QString &id() const { return entry.id; }

    bool operator==(const EmailDraftDiscardReview &) const = default;
};

} // namespace halvic
