/*
 * Turns one row of the list into the map of values that its view lays out. The row's kind picks a
 * builder; for a card, the record is first looked up again in the Overview model or its review
 * model, and a record that is no longer there gives an empty map. The builders then mix the
 * record's own text with state the models hold beside it, such as actions in flight, errors and
 * whether a saved copy is on show, so a card is right only for the moment it was built. Some keys
 * are present only when a flag in the same map is true.
 */
#include "EmailOverviewRowsModel.h"

#include "EmailOverviewScreenRules.h"
#include "EmailReviewArchiveViewModel.h"
#include "EmailZoomableInboxViewModel.h"
#include "InboxDigestCardRules.h"
#include "InboxObligationCardRules.h"
#include "InboxObligationResponseFormState.h"
#include "InboxOverviewDateText.h"
#include "InboxReviewArchiveCardRules.h"

#include "cloud/inbox-records/InboxRecordSupport.h"
#include "core/workspace/EmailWorkspaceViewModel.h"

namespace halvic {

using namespace Qt::StringLiterals;

namespace {

// Builds the fact lines shared by analysis and summary cards. The caller's `source` supplies the
// keys that describe where a fact came from, because the two cards find that differently; the id
// and text are added afterwards, so they win over equal keys from the callback.
QVariantList factRows(const QList<MailAnalysisFactRecord> &facts,
                      const std::function<QVariantMap(const MailAnalysisFactRecord &)> &source)
{
    QVariantList rows;
    for (const MailAnalysisFactRecord &fact : facts) {
        QVariantMap row = source(fact);
        row.insert(u"id"_s, fact.id());
        row.insert(u"text"_s, fact.text);
        rows.append(row);
    }
    return rows;
}

} // namespace

// The section and index in `row` date from the last rebuild, while the lists read here are the
// models' current ones. That is why a card's record goes through recordOf, which trusts the index
// only if the key still matches: section "needsYou" and id "r42" need a key of 8 + 1 + 3 = 12
// characters ending in "r42".
QVariantMap EmailOverviewRowsModel::cardFor(const Row &row) const
{
    // The model is held by a QPointer, so it is null before one is set and again once it is
    // destroyed. The header can still be drawn then; the other kinds read the model and must not
    // get past this line.
    if (!m_model)
        return row.kind == Kind::header ? headerCard() : QVariantMap();
    const InboxOverviewProjection &overview = m_model->overview();
    const EmailReviewArchiveViewModel *reviews = m_model->reviews();
    switch (row.kind) {
    case Kind::header: return headerCard();
    case Kind::savedCopy: {
        QVariantMap card{{u"hasLastRefresh"_s, m_model->lastRefreshAt().has_value()}};
        // The text is added only when there is a time to format, so a view has to check
        // hasLastRefresh before it reads lastRefreshText.
        if (m_model->lastRefreshAt())
            card.insert(u"lastRefreshText"_s,
                        QString(u"Last refreshed "_s
                                + InboxOverviewDateText::abbreviatedDateShortTime(*m_model->lastRefreshAt(), m_locale,
                                                                                  m_zone)));
        return card;
    }
    case Kind::cacheError:
        // The error may have cleared since this row was made, as rebuilds are queued, hence the
        // empty fallback. The QString wrapper makes the map store a plain string even where `+`
        // yields a string builder expression.
        return {{u"message"_s,
                 QString(u"Saved Overview unavailable: "_s + m_model->cacheErrorMessage().value_or(QString()))}};
    case Kind::analysisPaused:
        return {{u"message"_s, overview.analysisAccess ? overview.analysisAccess->message : QString()}};
    case Kind::error: return {{u"message"_s, m_model->errorMessage().value_or(QString())}};
    case Kind::sectionTitle: return titleCard(row.section);
    case Kind::analysis: {
        // Both analysis sections share this kind, so the section name chooses the list: "security"
        // reads the security records and any other name reads the routing conflicts.
        const MailAnalysisRecord *record =
            recordOf(row.section == u"security" ? overview.security : overview.routingConflicts, row,
                     [](const MailAnalysisRecord &analysis) -> const QString & { return analysis.id; });
        return record ? analysisCard(*record, row.section) : QVariantMap();
    }
    case Kind::loadMore: return loadMoreCard(row.section);
    case Kind::lastResolved: return lastResolvedCard();
    case Kind::obligation:
        if (const MailObligationRecord *record =
                recordOf(overview.needsYou, row,
                         [](const MailObligationRecord &obligation) -> const QString & { return obligation.id; }))
            return obligationCard(*record);
        return {};
    case Kind::digest:
        if (const InboxDigestRecord *record = recordOf(
                overview.summaries, row, [](const InboxDigestRecord &digest) -> const QString & { return digest.id; }))
            return digestCard(*record);
        return {};
    case Kind::historyTitle: return {{u"title"_s, u"Reviewed summaries"_s}};
    case Kind::review:
        if (const ReviewArchiveRecord *record =
                recordOf(reviews->records(), row,
                         [](const ReviewArchiveRecord &review) -> const QString & { return review.id; }))
            return reviewCard(*record);
        return {};
    case Kind::historyError:
        return {{u"message"_s, QString(u"Review history: "_s + reviews->historyError().value_or(QString()))}};
    // The button is off while the review model is loading, so a second press can't ask for more
    // history in the meantime.
    case Kind::historyMore: return {{u"enabled"_s, !reviews->isLoading()}};
    case Kind::work:
        if (const InboxWorkEventRecord *record =
                recordOf(overview.handledByZovo, row,
                         [](const InboxWorkEventRecord &event) -> const QString & { return event.eventId; }))
            return workCard(*record);
        return {};
    case Kind::checkpointClear: return {};
    }
    // The switch names every kind and has no default, which lets the compiler warn when a new kind
    // is added without a card. This return covers only values outside the enum.
    return {};
}

// Without a model the map holds just the checkpoint line, so a view must cope with the other keys
// being absent.
QVariantMap EmailOverviewRowsModel::headerCard() const
{
    if (!m_model)
        return {{u"checkpointLine"_s, EmailZoomableInboxView::checkpointSummary(std::nullopt, m_locale, m_zone)}};
    const InboxOverviewProjection &overview = m_model->overview();
    const InboxCoverageRecord &coverage = overview.coverage;
    // One lock for the header's buttons: they are off while a change is under way and while the
    // page shows a saved copy instead of live data.
    const bool locked = m_model->isMutating() || m_model->isShowingCachedOverview();
    QVariantMap card{
        {u"checkpointLine"_s, EmailZoomableInboxView::checkpointSummary(overview.checkpoint, m_locale, m_zone)},
        {u"isLoading"_s, m_model->isLoading()},
        {u"assessed"_s, coverage.assessed},
        {u"processing"_s, coverage.processing},
        {u"failed"_s, coverage.failed},
        {u"newlyArrived"_s, coverage.newlyArrived},
        {u"total"_s, coverage.total},
        {u"coverageLabel"_s,
         u"Coverage: %1 assessed, %2 processing, %3 failed, %4 new, %5 total"_s.arg(coverage.assessed)
             .arg(coverage.processing)
             .arg(coverage.failed)
             .arg(coverage.newlyArrived)
             .arg(coverage.total)},
        {u"showsNewMail"_s, coverage.newlyArrived > 0},
        {u"newMailEnabled"_s, !locked},
        {u"hasStatus"_s, m_model->statusMessage().has_value()},
        {u"statusMessage"_s, m_model->statusMessage().value_or(QString())},
    };
    // An empty action means there is no checkpoint to act on, and the enabled and help keys are
    // then left out. A completed checkpoint offers "start", and any other state offers "complete".
    if (!overview.checkpoint) {
        card.insert(u"checkpointAction"_s, QString());
    } else if (overview.checkpoint->state == InboxCheckpointState::completed) {
        card.insert(u"checkpointAction"_s, u"start"_s);
        card.insert(u"checkpointEnabled"_s, !locked);
    } else {
        card.insert(u"checkpointAction"_s, u"complete"_s);
        // A checkpoint can't be completed while mail is still being processed. With processing at
        // 3 the button is off and the help text says to wait; at 0 only the lock can keep it off.
        card.insert(u"checkpointEnabled"_s, !locked && coverage.processing <= 0);
        card.insert(u"checkpointHelp"_s,
                    coverage.processing > 0 ? u"Wait for processing to finish or open Mail to review directly."_s
                                            : u"Mark this stable review set complete."_s);
    }
    return card;
}

QVariantMap EmailOverviewRowsModel::titleCard(const QString &section) const
{
    const InboxOverviewProjection &overview = m_model->overview();
    if (section == u"security")
        return {{u"title"_s, u"Security"_s}, {u"hasCount"_s, false}};
    if (section == u"routingConflicts")
        return {{u"title"_s, u"Routing conflicts"_s}, {u"hasCount"_s, false}};
    if (section == u"needsYou") {
        // Resolved requests can still be in the list but no longer need the user, so they are left
        // out of the count: five records with two resolved show "3".
        const auto listed =
            std::count_if(overview.needsYou.cbegin(), overview.needsYou.cend(),
                          [](const MailObligationRecord &r) { return r.status != MailObligationStatus::resolved; });
        return {{u"title"_s, u"Needs you"_s}, {u"hasCount"_s, true}, {u"count"_s, QString::number(listed)}};
    }
    if (section == u"summaries") {
        // The count is of messages, not of summaries: two summaries with 4 and 3 message ids give
        // 7. A message listed in both would be counted twice.
        qsizetype messages = 0;
        for (const InboxDigestRecord &digest : overview.summaries)
            messages += digest.messageIds.size();
        return {{u"title"_s, u"Summaries"_s},
                {u"hasCount"_s, true},
                {u"count"_s, InboxDigestCard::messageCountText(messages)}};
    }
    // Any section name not matched above ends here, so a new section needs its own branch before
    // this return or it will carry this title and count.
    return {{u"title"_s, u"Handled by Zovo"_s},
            {u"hasCount"_s, true},
            {u"count"_s, QString::number(overview.handledByZovo.size())}};
}

// One continuation loads at a time. While any section is loading, every Load more button is
// disabled, but only the one whose section matches the raw name of the loading section shows
// progress.
QVariantMap EmailOverviewRowsModel::loadMoreCard(const QString &section) const
{
    const std::optional<InboxOverviewSection> &loading = m_model->loadingContinuation();
    return {{u"isLoading"_s, loading && toRaw(*loading) == section},
            {u"enabled"_s, !loading && !m_model->isShowingCachedOverview()}};
}

QVariantMap EmailOverviewRowsModel::analysisCard(const MailAnalysisRecord &analysis, const QString &section) const
{
    // The label and tone come from the section the row stands in, not from the record itself.
    const bool security = section == u"security";
    return {
        {u"id"_s, analysis.id},
        {u"headline"_s, analysis.headline},
        {u"summary"_s, analysis.summary},
        {u"statusLabel"_s, security ? u"Review safely"_s : u"Conflict"_s},
        {u"tone"_s, security ? u"warning"_s : u"danger"_s},
        {u"facts"_s,
         factRows(analysis.facts,
                  [](const MailAnalysisFactRecord &fact) {
                      // Only the first source message can be opened from here, however many there
                      // are. One id gives "Source", three give "3 sources"; with none, hasSource
                      // is false and the id is empty.
                      const qsizetype count = fact.sourceMessageIds.size();
                      return QVariantMap{{u"hasSource"_s, count > 0},
                                         {u"sourceTitle"_s, count == 1 ? u"Source"_s : u"%1 sources"_s.arg(count)},
                                         {u"sourceMessageId"_s, count > 0 ? fact.sourceMessageIds.first() : QString()}};
                  })},
        {u"ownerLabel"_s, analysis.owningBotLabel.value_or(QString())},
    };
}

QVariantMap EmailOverviewRowsModel::obligationCard(const MailObligationRecord &obligation) const
{
    // Both action state maps are keyed by the request's id, so progress and errors stay with the
    // right card when the rows move.
    const bool completing = m_model->obligationActionsInFlight().contains(obligation.id);
    const bool readOnly = m_model->isShowingCachedOverview();
    const auto error = m_model->obligationActionErrors().constFind(obligation.id);
    const bool hasError = error != m_model->obligationActionErrors().constEnd();
    QVariantMap card{
        {u"id"_s, obligation.id},
        {u"title"_s, obligation.title},
        {u"detail"_s, obligation.detail},
        {u"showsSourceLine"_s, InboxObligationCard::showsSourceLine(obligation)},
        {u"sourceStatusText"_s, InboxObligationCard::sourceStatusText(obligation)},
        {u"canOpenSource"_s, InboxObligationCard::canOpenSource(obligation)},
        {u"showsCompletionNote"_s, !obligation.allowsCompletionChange()},
        {u"isCompleting"_s, completing},
        {u"markDoneEnabled"_s, !completing && !readOnly && obligation.allowsCompletionChange()},
        {u"hasError"_s, hasError},
        {u"error"_s, hasError ? *error : QString()},
        {u"hasAnswer"_s, obligation.latestResponse.has_value()},
        {u"showsForm"_s, InboxObligationCard::showsResponseForm(obligation)},
        {u"formEnabled"_s, !completing && !readOnly && InboxObligationCard::acceptsAnswers(obligation)},
        {u"formBlockedText"_s, InboxObligationCard::responseBlockedText(obligation)},
    };
    // The answer keys exist only when hasAnswer is true, and the form key only when showsForm is
    // true, so views must check those flags first.
    if (obligation.latestResponse) {
        card.insert(u"answerTitle"_s, QString(u"Answer to "_s + obligation.latestResponse->title));
        card.insert(u"answerPrompt"_s, obligation.latestResponse->request.prompt);
        card.insert(u"answerLines"_s, obligation.latestResponse->displayLines());
    }
    // The form is a live object kept per request and revision, not a copy, so what the user typed
    // survives a redraw. Handing out the same pointer also keeps an unchanged card equal to the
    // last one when a rebuild compares them.
    if (InboxObligationCard::showsResponseForm(obligation))
        card.insert(u"form"_s, QVariant::fromValue(static_cast<QObject *>(formFor(obligation))));
    return card;
}

// The resolved request is kept by the model apart from the section lists, so no row lookup is
// needed. Whether it has a response decides the wording: a request titled "Call back" reads
// "Marked done: Call back" with Undo, or "Answer queued for Router: Call back" with Reopen
// request.
QVariantMap EmailOverviewRowsModel::lastResolvedCard() const
{
    const std::optional<MailObligationRecord> &last = m_model->lastResolvedObligation();
    if (!last)
        return {};
    const bool answered = last->latestResponse.has_value();
    const auto error = m_model->obligationActionErrors().constFind(last->id);
    const bool hasError = error != m_model->obligationActionErrors().constEnd();
    return {
        {u"statusText"_s,
         QString((answered ? u"Answer queued for Router"_s : u"Marked done"_s) + u": "_s + last->title)},
        {u"buttonTitle"_s, answered ? u"Reopen request"_s : u"Undo"_s},
        {u"isAnswered"_s, answered},
        {u"enabled"_s, !m_model->obligationActionsInFlight().contains(last->id) && !m_model->isShowingCachedOverview()},
        {u"hasError"_s, hasError},
        {u"error"_s, hasError ? *error : QString()},
    };
}

QVariantMap EmailOverviewRowsModel::digestCard(const InboxDigestRecord &digest) const
{
    const EmailReviewArchiveViewModel *reviews = m_model->reviews();
    // Archive progress and errors are stored under this derived key, while the expanded state is
    // stored under the plain digest id. Mixing up the two would make the lookups miss.
    const QString archiveKey = EmailReviewArchiveViewModel::archiveKey(digest);
    const auto error = reviews->errors().constFind(archiveKey);
    const bool hasError = error != reviews->errors().constEnd();
    QVariantList entries;
    for (const InboxDigestEntryRecord &entry : digest.entries) {
        entries.append(QVariantMap{{u"emailId"_s, entry.emailId},
                                   {u"headline"_s, entry.headline},
                                   {u"summary"_s, entry.summary},
                                   {u"sourceMessageId"_s, InboxDigestCard::entrySourceMessageId(entry)}});
    }
    return {
        {u"id"_s, digest.id},
        {u"title"_s, InboxDigestCard::title(digest)},
        {u"countText"_s, InboxDigestCard::messageCountText(digest.messageIds.size())},
        {u"synthesis"_s, digest.synthesis},
        {u"isExpanded"_s, m_expandedDigests.contains(digest.id)},
        {u"hasReview"_s, reviews->review(digest).has_value()},
        {u"isArchiving"_s, reviews->inFlight().contains(archiveKey)},
        {u"canArchive"_s, reviews->canArchive(digest)},
        {u"hasArchiveError"_s, hasError},
        {u"archiveError"_s, hasError ? *error : QString()},
        {u"facts"_s,
         factRows(digest.facts,
                  [&digest](const MailAnalysisFactRecord &fact) {
                      // A summary's fact is resolved through the digest, which yields the email as
                      // well as the message. The lambda may hold the digest by reference because
                      // factRows calls it before returning.
                      const std::optional<InboxDigestCard::FactSource> source =
                          InboxDigestCard::factSource(digest, fact);
                      return QVariantMap{{u"hasSource"_s, source.has_value()},
                                         {u"sourceTitle"_s, source ? source->title : QString()},
                                         {u"emailId"_s, source ? source->emailId : QString()},
                                         {u"sourceMessageId"_s, source ? source->sourceMessageId : QString()}};
                  })},
        {u"entries"_s, entries},
    };
}

QVariantMap EmailOverviewRowsModel::reviewCard(const ReviewArchiveRecord &review) const
{
    const EmailReviewArchiveViewModel *reviews = m_model->reviews();
    const InboxDigestRecord *digest = summaryOf(review);
    // An undo record exists once the model knows of an undo for this review. The null pointer
    // stands for "none" here and in the helpers below.
    const auto undoFound = reviews->undos().constFind(review.id);
    const ReviewUndoRecord *undo = undoFound != reviews->undos().constEnd() ? &*undoFound : nullptr;
    // No entry means the user has not opened or closed this card's sources, and nullopt leaves the
    // default to the card rules. A stored false is a real choice and must not be treated as
    // missing.
    const auto chosen = m_sourcesShown.constFind(review.id);
    const bool showsSources = InboxReviewArchiveCard::isShowingSources(
        review, chosen == m_sourcesShown.constEnd() ? std::nullopt : std::optional(*chosen));
    // Errors are looked up by the review's id, but work in flight by its undo key.
    const auto error = reviews->errors().constFind(review.id);
    const bool hasError = error != reviews->errors().constEnd();
    const bool undoing = reviews->inFlight().contains(EmailReviewArchiveViewModel::undoKey(review));
    QVariantMap card{
        {u"id"_s, review.id},
        {u"title"_s, digest ? InboxDigestCard::historyTitle(*digest) : u"Reviewed summary"_s},
        {u"isWarning"_s, InboxReviewArchiveCard::isWarning(review.providerStatus)},
        {u"reviewStatusText"_s,
         review.reviewStatus == u"completed" ? u"Review complete"_s : u"Review status unavailable"_s},
        {u"statusText"_s, InboxReviewArchiveCard::providerStatusText(review.providerStatus, false)},
        {u"countsText"_s, InboxReviewArchiveCard::countsText(review)},
        {u"hasUndo"_s, undo != nullptr},
        {u"showsSources"_s, showsSources},
        {u"sources"_s, showsSources ? reviewSourceRows(review, digest, undo) : QVariantList()},
        {u"offersUndo"_s, !undo && review.allowsUndoRequest()},
        {u"undoTitle"_s, undoing ? u"Requesting Undo…"_s : u"Undo archive"_s},
        {u"undoEnabled"_s, !undoing && reviews->canUndo(review)},
        {u"availableUntil"_s, QString()},
        {u"availabilityReason"_s, QString()},
        {u"hasError"_s, hasError},
        {u"error"_s, hasError ? *error : QString()},
    };
    insertUndoState(card, review, undo);
    return card;
}

// Returns null when the reviewed summary is not among the summaries now held; the card then falls
// back to a general title and numbered sources. The result points into the model's list, so use it
// at once and don't store it.
const InboxDigestRecord *EmailOverviewRowsModel::summaryOf(const ReviewArchiveRecord &review) const
{
    for (const InboxDigestRecord &candidate : m_model->overview().summaries) {
        if (candidate.id == review.digestId)
            return &candidate;
    }
    return nullptr;
}

QVariantList EmailOverviewRowsModel::reviewSourceRows(const ReviewArchiveRecord &review,
                                                      const InboxDigestRecord *digest,
                                                      const ReviewUndoRecord *undo) const
{
    const QList<EmailBackendAccount> accounts =
        m_workspace ? m_workspace->cachedConnections() : QList<EmailBackendAccount>{};
    QVariantList sources;
    for (int i = 0; i < review.sources.size(); ++i) {
        const ReviewArchiveSource &source = review.sources.at(i);
        QString accountName;
        if (source.accountId) {
            // The raw account id is the fallback name. It is replaced by the email address only
            // when the workspace is set and its cached connections include that id.
            accountName = *source.accountId;
            for (const EmailBackendAccount &account : accounts) {
                if (account.id == *source.accountId) {
                    accountName = account.email;
                    break;
                }
            }
        }
        const std::optional<QString> title =
            digest ? InboxDigestCard::entryHeadline(*digest, source.emailId) : std::nullopt;
        const ReviewUndoSource *undoSource = undo ? InboxReviewArchiveCard::matchingUndoSource(source, *undo) : nullptr;
        const std::optional<QString> reason = InboxReviewArchiveCard::reasonText(source.reason);
        // Sources with no headline are numbered from one by their place in the review, so the
        // first reads "Source 1". The number counts every source, including those that have a
        // headline.
        sources.append(QVariantMap{
            {u"emailId"_s, source.emailId},
            {u"title"_s, title.value_or(u"Source %1"_s.arg(i + 1))},
            {u"hasAccount"_s, source.accountId.has_value()},
            {u"accountName"_s, accountName},
            {u"outcome"_s, InboxReviewArchiveCard::sourceStatusTitle(source.status)},
            {u"hasReason"_s, reason.has_value()},
            {u"reason"_s, reason.value_or(QString())},
            {u"hasUndoOutcome"_s, undoSource != nullptr},
            {u"undoOutcome"_s, undoSource ? InboxReviewArchiveCard::undoOutcomeText(*undoSource) : QString()},
            {u"canOpen"_s, InboxReviewArchiveCard::canOpenSource(source)},
        });
    }
    return sources;
}

// Adds what is known about undoing: the progress of an undo that exists, or else whether and until
// when one can be requested.
void EmailOverviewRowsModel::insertUndoState(QVariantMap &card, const ReviewArchiveRecord &review,
                                             const ReviewUndoRecord *undo) const
{
    if (undo) {
        card.insert(u"undoStatusText"_s, InboxReviewArchiveCard::providerStatusText(undo->status, true));
        card.insert(u"restoredText"_s, InboxReviewArchiveCard::restoredText(*undo));
        // Once an undo exists its own status replaces the offer, so the deadline and reason stay
        // empty.
        return;
    }
    const QMap<QString, ReviewUndoAvailability> &availabilities = m_model->reviews()->undoAvailability();
    const auto availability = availabilities.constFind(review.id);
    if (!review.allowsUndoRequest() || availability == availabilities.constEnd())
        return;
    // A deadline is shown only when undo is available and has an expiry time. The reason below is
    // filled in either way, and is empty when there is no text for it.
    if (availability->available && availability->expiresAt)
        card.insert(
            u"availableUntil"_s,
            QString(u"Undo available until "_s
                    + InboxOverviewDateText::shortTime(halvicInboxDate(*availability->expiresAt), m_locale, m_zone)
                    + u'.'));
    card.insert(u"availabilityReason"_s, InboxReviewArchiveCard::reasonText(availability->reason).value_or(QString()));
}

} // namespace halvic
