#pragma once

#include "cloud/inbox-records/ReviewArchiveRecord.h"
#include "cloud/inbox-records/ReviewUndoRecord.h"

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The texts and decisions of a review archive's card, from its records alone.
namespace InboxReviewArchiveCard {

/// "Archive" or "Undo" followed by what the provider reports: "Archive finished", "Undo queued".
QString providerStatusText(ReviewProviderStatus status, bool isUndo);
/// A reason code in words; an unlisted code is made readable ("some_new_code": "Some New Code").
std::optional<QString> reasonText(const std::optional<QString> &reason);
/// The user's own choice once made; until then the list opens when a source needs a look.
bool isShowingSources(const ReviewArchiveRecord &review, std::optional<bool> chosen);
/// "2 archived · 1 kept · 3 captured sources".
QString countsText(const ReviewArchiveRecord &review);
/// "1 restored. Request completion and delegated work are unchanged."
QString restoredText(const ReviewUndoRecord &undo);
/// A failure or an uncertain outcome is a warning; every other status reads as success.
bool isWarning(ReviewProviderStatus status);
/// The undo outcome of one archived source: the first undo source of the same email and
/// account (two absent accounts match, one absent and one present do not).
const ReviewUndoSource *matchingUndoSource(const ReviewArchiveSource &source, const ReviewUndoRecord &undo);
/// "Undo: restored. " followed by the reason's text when the undo source has one.
QString undoOutcomeText(const ReviewUndoSource &source);
/// The source's status word with a capital: "Archived", "Skipped".
QString sourceStatusTitle(ReviewSourceStatus status);
/// "Source email" opens a source only with its account and provider message, and not when the
/// cloud says the original is gone.
bool canOpenSource(const ReviewArchiveSource &source);

} // namespace InboxReviewArchiveCard

} // namespace halvic
