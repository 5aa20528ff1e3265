#pragma once

#include "core/commands/EmailMailCommandEntry.h"
#include "core/drafts/EmailDraftDiscardReview.h"
#include "core/model/EmailBackendAccount.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QList>

#include <optional>

namespace halvic {

/// What the discard review sheet needs of its presenter (the draft composer) and of the
/// workspace model: whether the composer may still act for the draft, its pending edits, the
/// discard itself, the draft's latest send entry, and the connected accounts.
class EmailDraftDiscardReviewHost
{
public:
    virtual ~EmailDraftDiscardReviewHost() = default;
    virtual bool validatesEditor() = 0;
    virtual void saveEdits() = 0;
    /// Saves the draft, then records and sends the discard through the mail command journal.
    virtual QCoro::Task<> confirmDraftDiscard(EmailDraftDiscardReview review) = 0;
    /// The mail command model's send entry of the draft (`sendsByDraftID`).
    virtual std::optional<EmailMailCommandEntry> sendEntry(const QString &draftID) const = 0;
    virtual QList<EmailBackendAccount> cachedConnections() const = 0;
};

} // namespace halvic
