/*
 * Turns one work event into nested QVariantMaps for a card to draw: workCard builds the outer map,
 * puts approvalCard's map under "approval", and that one holds proposalCard's map under
 * "proposal". Each inner map is built only after its caller has found the optional part it reads,
 * so the two inner methods lean on those tests. Besides the event, the maps draw on the model's
 * in-flight and error tables, the workspace's cached accounts, and the row model's clock, locale
 * and zone. Nothing is stored here, so a card shows the state at the moment it was built.
 */
#include "EmailOverviewRowsModel.h"

#include "EmailZoomableInboxViewModel.h"
#include "InboxOverviewDateText.h"
#include "InboxWorkCardActionAvailability.h"
#include "InboxWorkCardRules.h"

#include "core/workspace/EmailWorkspaceViewModel.h"

namespace halvic {

using namespace Qt::StringLiterals;

namespace {

// An absent text becomes an invalid QVariant, which the map's reader can tell from a text that is
// present but empty.
QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

QVariantMap proposalRow(const QString &label, const QString &value)
{
    return {{u"label"_s, label}, {u"value"_s, value}};
}

// Kind, service and operation get a row even when their text is empty; the other rows appear only
// when the proposal carries the part.
QVariantList proposalRows(const WorkActionProposal &proposal)
{
    QVariantList rows{proposalRow(u"Kind"_s, proposal.kind), proposalRow(u"Service"_s, proposal.service),
                      proposalRow(u"Operation"_s, proposal.operation)};
    if (proposal.destination)
        rows.append(proposalRow(u"Destination"_s, *proposal.destination));
    // All participants share one row, one to a line: "Ann" and "Bo" give the single value
    // "Ann\nBo".
    if (!proposal.participants.isEmpty())
        rows.append(proposalRow(u"Participants"_s, proposal.participants.join(u'\n')));
    if (proposal.content)
        rows.append(proposalRow(u"Exact content"_s, *proposal.content));
    // The stored decimal text is used as it is, with no locale formatting: currency "EUR" and
    // value "12.50" give "EUR 12.50".
    if (proposal.amount)
        rows.append(
            proposalRow(u"Amount"_s, QString(proposal.amount->currency + u' ' + proposal.amount->decimalValue)));
    if (proposal.schedule) {
        rows.append(proposalRow(u"Starts"_s, proposal.schedule->startsAt));
        rows.append(proposalRow(u"Ends"_s, proposal.schedule->endsAt));
        rows.append(proposalRow(u"Time zone"_s, proposal.schedule->timeZone));
        rows.append(proposalRow(u"Availability checked"_s, proposal.schedule->availabilityCheckedAt));
    }
    for (const WorkActionProposal::Detail &detail : proposal.details)
        rows.append(proposalRow(detail.label, detail.value));
    // Three rows per attachment, kept together, so two attachments add six rows. The labels then
    // repeat, and a label alone does not identify a row.
    for (const WorkActionProposal::Attachment &attachment : proposal.attachments) {
        rows.append(proposalRow(u"Attachment"_s, attachment.name));
        rows.append(proposalRow(u"Reference"_s, attachment.reference));
        rows.append(proposalRow(u"Version"_s, attachment.version));
    }
    return rows;
}

} // namespace

// Needs m_model to be set, since it is read without a test.
QVariantMap EmailOverviewRowsModel::workCard(const InboxWorkEventRecord &event) const
{
    const InboxWorkCardActionAvailability availability = InboxWorkCardActionAvailability::forEvent(event, now());
    const auto inFlight = m_model->workActionsInFlight().constFind(event.eventId);
    // Must be tested before *inFlight is read, because the end iterator may not be dereferenced.
    // With an approve in flight, the approve button reads "Approving…", the stop button keeps
    // "Request stop", and both are disabled along with the draft button.
    const bool running = inFlight != m_model->workActionsInFlight().constEnd();
    // Cached data blocks approving and stopping, but a draft can still be opened.
    const bool readOnly = m_model->isShowingCachedOverview();
    const QString error = m_model->workActionErrors().value(event.eventId);
    // The event's id is trimmed for the comparison, so a draftId of " d7 " matches a loading id of
    // "d7".
    const bool draftLoading = m_loadingDraftID && event.draftId && *m_loadingDraftID == event.draftId->trimmed();

    QVariantList links;
    for (const InboxWorkCard::ResultLink &link : InboxWorkCard::resultLinks(event))
        links.append(QVariantMap{{u"url"_s, link.url.toString()}, {u"host"_s, link.host}});

    QVariantMap card{
        {u"id"_s, event.eventId},
        {u"headline"_s, event.headline()},
        {u"statusText"_s, InboxWorkCard::statusText(event.status)},
        {u"tone"_s, InboxWorkCard::statusTone(event.status)},
        {u"summary"_s, event.summary()},
        {u"hasAnswer"_s, event.obligationResponse.has_value()},
        {u"hasApproval"_s, event.approvalRequest.has_value()},
        {u"showsSourceEmail"_s, availability.source.has_value()},
        {u"resultLinks"_s, links},
        {u"hasTargetBot"_s, event.targetBotLabel.has_value()},
        {u"targetBotLabel"_s, event.targetBotLabel.value_or(QString())},
        {u"hasActions"_s, availability.hasActions()},
        {u"showsDraft"_s, availability.showsDraftReview},
        {u"draftTitle"_s, draftLoading ? u"Loading draft…"_s : u"Edit draft"_s},
        {u"draftEnabled"_s, !running && !draftLoading},
        {u"showsApprove"_s, availability.showsApprove},
        {u"approveTitle"_s, running && *inFlight == InboxWorkUserAction::approve ? u"Approving…"_s : u"Approve"_s},
        {u"approveEnabled"_s, !running && !readOnly},
        {u"showsCancel"_s, availability.showsCancel},
        {u"cancelTitle"_s, running && *inFlight == InboxWorkUserAction::cancel ? u"Requesting…"_s : u"Request stop"_s},
        {u"cancelEnabled"_s, !running && !readOnly},
        {u"error"_s, error},
    };
    // The three answer keys exist only with a response; "hasAnswer" is there in either case and
    // tells the reader whether to look for them.
    if (event.obligationResponse) {
        card.insert(u"answerTitle"_s, QString(u"Answer to "_s + event.obligationResponse->title));
        card.insert(u"answerPrompt"_s, event.obligationResponse->request.prompt);
        card.insert(u"answerLines"_s, event.obligationResponse->displayLines());
    }
    if (event.approvalRequest)
        card.insert(u"approval"_s, approvalCard(event));
    return card;
}

// The event must have an approvalRequest, which is dereferenced without a test; workCard checks it
// before the call.
QVariantMap EmailOverviewRowsModel::approvalCard(const InboxWorkEventRecord &event) const
{
    const QList<EmailBackendAccount> accounts =
        m_workspace ? m_workspace->cachedConnections() : QList<EmailBackendAccount>{};
    const WorkApprovalEffect &effect = event.approvalRequest->effect;
    // A note that equals the instruction is left out, so the same sentence is not shown twice; a
    // note without an instruction is kept. The account line falls back to the raw account id when
    // no label is found.
    QVariantMap approval{
        {u"title"_s, InboxWorkCard::approvalTitle(event)},
        {u"missingProposalText"_s, InboxWorkCard::missingProposalText(event)},
        {u"instruction"_s, optionalText(effect.instruction)},
        {u"note"_s, effect.note && effect.note != effect.instruction ? QVariant(*effect.note) : QVariant()},
        {u"accountLine"_s,
         effect.accountId ? QVariant(
             QString(u"Account: "_s + InboxWorkCard::accountLabel(event, accounts).value_or(*effect.accountId)))
                          : QVariant()},
        {u"botLine"_s, effect.targetBotLabel ? QVariant(QString(u"Bot: "_s + *effect.targetBotLabel)) : QVariant()},
        {u"proposalLine"_s, InboxWorkCard::proposalLine(event)},
        {u"invalidationText"_s, InboxWorkCard::invalidationText(event)},
        {u"changedText"_s, InboxWorkCard::changedText(event)},
    };
    if (effect.proposal)
        approval.insert(u"proposal"_s, proposalCard(event, *effect.proposal));
    return approval;
}

QVariantMap EmailOverviewRowsModel::proposalCard(const InboxWorkEventRecord &event,
                                                 const WorkActionProposal &proposal) const
{
    // The warning is tied to an event that still waits for approval: once the status has moved on,
    // an outdated proposal raises none, though the expiry line is still filled in.
    const bool requiresApproval = event.status == InboxWorkState::needsApproval;
    return {
        {u"title"_s, proposal.title},
        {u"summary"_s, proposal.summary},
        {u"rows"_s, proposalRows(proposal)},
        {u"expiry"_s,
         QString(u"Approval expires "_s
                 + InboxOverviewDateText::abbreviatedDateStandardTime(Date::fromEpochMilliseconds(proposal.validUntil),
                                                                      m_locale, m_zone))},
        {u"showsWarning"_s, requiresApproval && !proposal.isCurrent(now())},
    };
}

} // namespace halvic
