/*
 * Words the outcome of a review's archive run and of its undo, and decides what the card shows for
 * each source. Statuses and reason codes become sentences, the sources are counted by status, and
 * matchingUndoSource pairs an archived source with its undo entry, whose outcome undoOutcomeText
 * then puts into words. Nothing is stored between calls except the fixed table of reasons.
 */
#include "InboxReviewArchiveCardRules.h"

#include "core/drafts/EmailMailCommandRowText.h"

#include <QtCore/QHash>

#include <algorithm>

namespace halvic::InboxReviewArchiveCard {

// The prefix lets archive and undo share one set of endings: `partial` gives "Archive partially
// completed" or "Undo partially completed".
QString providerStatusText(ReviewProviderStatus status, bool isUndo)
{
    const QString prefix = isUndo ? QStringLiteral("Undo") : QStringLiteral("Archive");
    switch (status) {
    case ReviewProviderStatus::pending: return prefix + QStringLiteral(" queued");
    case ReviewProviderStatus::executing: return prefix + QStringLiteral(" in progress");
    case ReviewProviderStatus::confirmed: return prefix + QStringLiteral(" finished");
    case ReviewProviderStatus::partial: return prefix + QStringLiteral(" partially completed");
    case ReviewProviderStatus::failed: return prefix + QStringLiteral(" failed");
    case ReviewProviderStatus::uncertain: return prefix + QStringLiteral(" outcome uncertain");
    // Leaves the switch for the fallback text below, which also catches a value outside the listed
    // ones.
    case ReviewProviderStatus::unknown: break;
    }
    return prefix + QStringLiteral(" status unavailable");
}

// No reason stays no reason, so callers can tell it from a text. A code outside the table is made
// readable instead of being dropped: "mailbox_locked" would become "Mailbox Locked".
std::optional<QString> reasonText(const std::optional<QString> &reason)
{
    if (!reason)
        return std::nullopt;
    // Built once, on the first call, and then reused. Several codes share a sentence on purpose of
    // meaning, so a change of wording has to be made at each of them.
    static const QHash<QString, QString> texts{
        {QStringLiteral("unresolved_request"), QStringLiteral("Kept in Inbox because a request is still open.")},
        {QStringLiteral("review_unresolved_request"), QStringLiteral("Kept in Inbox because a request is still open.")},
        {QStringLiteral("source_unavailable"), QStringLiteral("The original message is unavailable.")},
        {QStringLiteral("already_archived"), QStringLiteral("Already archived before this review.")},
        {QStringLiteral("analysis_changed"), QStringLiteral("The source changed; review the current email.")},
        {QStringLiteral("source_state_changed"), QStringLiteral("The source changed; review the current email.")},
        {QStringLiteral("execution_response_lost"),
         QStringLiteral("Provider confirmation is missing. This operation will not be repeated automatically.")},
        {QStringLiteral("provider_state_uncertain"),
         QStringLiteral("Provider confirmation is missing. This operation will not be repeated automatically.")},
        {QStringLiteral("provider_result_missing"),
         QStringLiteral("Provider confirmation is missing. This operation will not be repeated automatically.")},
        {QStringLiteral("not_archived_by_this_review"), QStringLiteral("This review did not archive this message.")},
        {QStringLiteral("archive_outcome_uncertain"),
         QStringLiteral("The archive outcome is uncertain; no restore was attempted.")},
        {QStringLiteral("already_in_inbox"), QStringLiteral("Already in Inbox.")},
        {QStringLiteral("review_undo_expired"), QStringLiteral("The Undo window has ended.")},
        {QStringLiteral("review_archive_in_progress"),
         QStringLiteral("Undo becomes available after the archive outcome is known.")},
        {QStringLiteral("archive_projection_pending"),
         QStringLiteral("Archive confirmed. Waiting for mailbox synchronization before Undo is available.")},
        {QStringLiteral("archive_identity_pending"),
         QStringLiteral("Archive confirmed. Waiting for mailbox synchronization before Undo is available.")},
        {QStringLiteral("review_nothing_to_undo"),
         QStringLiteral("No confirmed archived sources are available to restore.")},
        {QStringLiteral("already_requested"), QStringLiteral("Undo was already requested.")},
    };
    const auto known = texts.constFind(*reason);
    if (known != texts.constEnd())
        return *known;
    return capitalizedWords(QString(*reason).replace(u'_', u' '));
}

// The user's own choice wins, including a choice to hide. Without one, the list opens by itself as
// soon as one source was skipped, failed or is uncertain.
bool isShowingSources(const ReviewArchiveRecord &review, std::optional<bool> chosen)
{
    if (chosen)
        return *chosen;
    return std::any_of(review.sources.cbegin(), review.sources.cend(), [](const ReviewArchiveSource &source) {
        return source.status == ReviewSourceStatus::skipped || source.status == ReviewSourceStatus::failed
            || source.status == ReviewSourceStatus::uncertain;
    });
}

QString countsText(const ReviewArchiveRecord &review)
{
    qsizetype archived = 0;
    qsizetype kept = 0;
    for (const ReviewArchiveSource &source : review.sources) {
        // Each comparison adds 0 or 1. Failed and uncertain sources are in neither count, so the
        // two need not add up to the total: three archived, one skipped and one failed gives "3
        // archived · 1 kept · 5 captured sources".
        archived += source.status == ReviewSourceStatus::archived;
        kept += source.status == ReviewSourceStatus::skipped;
    }
    return QStringLiteral("%1 archived · %2 kept · %3 captured sources")
        .arg(archived)
        .arg(kept)
        .arg(review.sources.size());
}

QString restoredText(const ReviewUndoRecord &undo)
{
    // Counts only sources whose restore is reported as done; the rest of the undo's sources do not
    // show in this number.
    const auto restored = std::count_if(undo.sources.cbegin(), undo.sources.cend(), [](const ReviewUndoSource &s) {
        return s.status == ReviewUndoSourceStatus::restored;
    });
    return QStringLiteral("%1 restored. Request completion and delegated work are unchanged.").arg(restored);
}

// A partial result is not treated as a warning, nor is an unknown status.
bool isWarning(ReviewProviderStatus status)
{
    return status == ReviewProviderStatus::failed || status == ReviewProviderStatus::uncertain;
}

// Both email id and account id must match, so the same email id under another account is not taken
// for this source. The result points into `undo.sources`: it is null when there is no match, and
// must not be used after that record is changed or destroyed.
const ReviewUndoSource *matchingUndoSource(const ReviewArchiveSource &source, const ReviewUndoRecord &undo)
{
    for (const ReviewUndoSource &candidate : undo.sources) {
        if (candidate.emailId == source.emailId && candidate.accountId == source.accountId)
            return &candidate;
    }
    return nullptr;
}

// Without a reason the text ends after the status and its full stop; with one, the sentence from
// reasonText follows.
QString undoOutcomeText(const ReviewUndoSource &source)
{
    return QStringLiteral("Undo: ") + toRaw(source.status).toLower() + QStringLiteral(". ")
        + reasonText(source.reason).value_or(QString());
}

QString sourceStatusTitle(ReviewSourceStatus status)
{
    return capitalizedWords(toRaw(status));
}

// Opening needs both the account and the provider's message id. A source with no reason passes the
// last test, because an empty optional differs from the literal.
bool canOpenSource(const ReviewArchiveSource &source)
{
    return source.accountId && source.providerMessageId && source.reason != QStringLiteral("source_unavailable");
}

} // namespace halvic::InboxReviewArchiveCard
