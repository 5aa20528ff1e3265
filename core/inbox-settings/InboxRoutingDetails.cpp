/*
 * Turns inbox records into the label and value rows, and the closing notes, that explain how an
 * item was routed. The functions keep no state: each works from the records it is given, and a
 * missing value becomes a fallback text, a fallback record's value or an omitted row. Work events
 * take two steps, with InboxWorkWhyDetails settling the fallbacks first and workDetailRows then
 * laying out the results. Analyses settle theirs while their rows are built, through the rule,
 * owner and prompt revision functions.
 */
#include "InboxRoutingDetails.h"

#include "core/store/EmailStorageHelpers.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString halvicRouter = u"Halvic Router"_s;
const QString unavailable = u"Unavailable"_s;

// Upper-cases the whole label, so a key appended by a caller changes too: "Context: billing" is
// shown as "CONTEXT: BILLING". Values keep their case.
InboxDetailRow row(const QString &label, const QString &value)
{
    return {label.toUpper(), value};
}

InboxDetailRow row(const QString &label, qint64 value)
{
    return row(label, QString::number(value));
}

// Treats blank text like absent text, so a fallback chain moves on to its next source instead of
// stopping at an empty label.
std::optional<QString> trimmedOptional(const std::optional<QString> &text)
{
    return text ? trimmedNonEmpty(*text) : std::nullopt;
}

// With prefix "r" a revision of 7 reads "r7", and with an empty prefix "7". The prefix is dropped
// when there is no revision.
QString revisionOrUnavailable(const std::optional<qint64> &revision, const QString &prefix)
{
    return revision ? prefix + QString::number(*revision) : unavailable;
}

} // namespace

InboxWorkWhyDetails::InboxWorkWhyDetails(const InboxWorkEventRecord &event, const std::optional<FocusRecord> &focus)
{
    // A focus found now wins over the key stored in the event, giving for example "Billing
    // (billing-key)". Without one, the event's key stands alone.
    if (focus)
        focusLabel = focus->name + u" ("_s + focus->externalKey + u")"_s;
    else
        focusLabel = trimmedOptional(event.focusExternalKey).value_or(u"Focus unavailable"_s);

    // The owner is taken from the most specific source first: the event's own label, then the
    // focus's action, then the focus itself. Each later step runs only while no owner is found, so
    // reordering them changes who is shown.
    std::optional<QString> owner = trimmedOptional(event.targetBotLabel);
    if (!owner && focus && focus->action)
        owner = trimmedOptional(focus->action->targetBotLabel);
    if (!owner && focus)
        owner = trimmedOptional(focus->targetBotLabel);
    owningBotLabel = owner.value_or(halvicRouter);

    configurationRevision = revisionOrUnavailable(event.configurationRevision, u"r"_s);
    policyRevision = revisionOrUnavailable(event.policyRevision, u"r"_s);
    focusRevision = revisionOrUnavailable(event.focusRevision, u"r"_s);

    // The event's explanation comes before its note, and the fixed sentence is used only when both
    // are absent or blank.
    std::optional<QString> why = trimmedOptional(event.explanation);
    if (!why)
        why = trimmedOptional(event.note);
    explanation =
        why.value_or(u"The Router matched this email to the Focus and returned provider source identifiers."_s);
    // Stays optional instead of getting a fallback text, because workDetailRows leaves the row out
    // when there is no instruction.
    instruction = trimmedOptional(event.instruction);

    // Not one of the rows: InboxRoutingDetailsState::note() reads this field and shows it as the
    // text under them.
    const std::optional<QString> prompt = focus ? trimmedNonEmpty(focus->matchingPrompt) : std::nullopt;
    matchingPrompt = prompt.value_or(u"The current Focus prompt is unavailable."_s);
}

QString analysisRuleLabel(const MailAnalysisRecord &analysis, const std::optional<FocusRecord> &focus)
{
    // Only presence counts here. The label is returned as stored, without the trimming that the
    // owner lookup applies.
    if (analysis.matchedRuleLabel)
        return *analysis.matchedRuleLabel;
    if (focus)
        return focus->name;
    return analysis.viewExternalKey.value_or(u"Inbox policy"_s);
}

QString analysisOwnerLabel(const MailAnalysisRecord &analysis, const std::optional<FocusRecord> &focus)
{
    if (const auto owner = trimmedOptional(analysis.owningBotLabel))
        return *owner;
    // A routing conflict names all its bots, for example "Sales, Support". An empty list falls
    // through to the focus, so the owner is never an empty join.
    if (analysis.routingConflict && !analysis.routingConflict->targetBotLabels.isEmpty())
        return analysis.routingConflict->targetBotLabels.join(u", "_s);
    if (focus) {
        if (const auto label = trimmedOptional(focus->targetBotLabel))
            return *label;
    }
    return halvicRouter;
}

// Goes from the most specific revision to the most general: the analysis's own, the focus's, the
// view's, then the policy's. The policy revision is not optional, so the chain ends with a number.
qint64 analysisPromptRevision(const MailAnalysisRecord &analysis, const std::optional<FocusRecord> &focus)
{
    if (analysis.promptRevision)
        return *analysis.promptRevision;
    // The key is checked first because value() returns 0 for a missing key, which would pass for a
    // real revision and cut off the view and policy fallbacks.
    if (focus && analysis.focusRevisions.contains(focus->externalKey))
        return analysis.focusRevisions.value(focus->externalKey);
    if (analysis.viewRevision)
        return *analysis.viewRevision;
    return analysis.policyRevision;
}

QList<InboxDetailRow> obligationDetailRows(const MailObligationRecord &obligation, const QString &sourceStatusText)
{
    QList<InboxDetailRow> rows = {
        row(u"Request"_s, obligation.title),
        row(u"Explanation"_s, obligation.explanation),
        row(u"Source status"_s, sourceStatusText),
        row(u"Source messages"_s, obligation.sourceMessageIds.join(u'\n')),
        row(u"Account"_s, obligation.accountId),
        row(u"Analysis"_s, obligation.analysisId),
        row(u"Request revision"_s, obligation.revision),
        row(u"Configuration revision"_s, obligation.configurationRevision),
        row(u"Policy revision"_s, obligation.policyRevision),
        row(u"Source revision"_s, obligation.sourceRevision),
        row(u"Thread revision"_s, obligation.threadRevision),
        row(u"Provider metadata revision"_s, obligation.providerMetadataRevision),
    };
    // Each matched focus key gets a row even when its revision is not recorded; contextRevisionRow
    // then says so in the value.
    for (const QString &key : obligation.matchedFocusExternalKeys)
        rows.append(contextRevisionRow(obligation, key));
    return rows;
}

QList<InboxDetailRow> analysisDetailRows(const MailAnalysisRecord &analysis, const std::optional<FocusRecord> &focus)
{
    return {
        row(u"Rule"_s, analysisRuleLabel(analysis, focus)),
        row(u"Owned by"_s, analysisOwnerLabel(analysis, focus)),
        row(u"Prompt revision"_s, analysisPromptRevision(analysis, focus)),
        row(u"Explanation"_s,
            trimmedNonEmpty(analysis.explanation)
                .value_or(u"Zovo matched this message to the cited rule and returned it with source identifiers."_s)),
    };
}

QList<InboxDetailRow> digestDetailRows(const InboxDigestRecord &digest, const std::optional<InboxViewRecord> &view)
{
    QList<InboxDetailRow> rows = {
        row(u"View"_s, view ? view->name : digest.viewExternalKey),
        row(u"Owned by"_s, halvicRouter),
        row(u"Summary revision"_s, digest.revision),
        row(u"Configuration revision"_s, revisionOrUnavailable(digest.configurationRevision, QString())),
        row(u"Policy revision"_s, revisionOrUnavailable(digest.policyRevision, QString())),
        row(u"View revision"_s, revisionOrUnavailable(digest.viewRevision, QString())),
    };
    // Messages without a source revision are skipped, unlike the focus keys of a request, which
    // keep a row either way.
    for (const QString &key : digest.messageIds) {
        if (const auto source = sourceRevisionRow(digest, key))
            rows.append(*source);
    }
    // Counts sourceMessageIds, not the rows added above from messageIds, so the number can differ
    // from the source rows shown.
    rows.append(row(u"Sources"_s, QString::number(digest.sourceMessageIds.size()) + u" messages"_s));
    return rows;
}

QList<InboxDetailRow> workDetailRows(const InboxWorkWhyDetails &details)
{
    QList<InboxDetailRow> rows = {
        row(u"Focus"_s, details.focusLabel),
        row(u"Owned by"_s, details.owningBotLabel),
        row(u"Configuration revision"_s, details.configurationRevision),
        row(u"Policy prompt revision"_s, details.policyRevision),
        row(u"Focus prompt revision"_s, details.focusRevision),
        row(u"Explanation"_s, details.explanation),
    };
    if (details.instruction)
        rows.append(row(u"Instruction"_s, *details.instruction));
    return rows;
}

// For key "billing" at revision 4 the row reads "CONTEXT: BILLING" and "Revision 4".
InboxDetailRow contextRevisionRow(const MailObligationRecord &obligation, const QString &key)
{
    const auto found = obligation.focusRevisions.constFind(key);
    return row(u"Context: "_s + key,
               found == obligation.focusRevisions.cend() ? u"Revision unavailable"_s
                                                         : u"Revision "_s + QString::number(found.value()));
}

// The value joins three parts with middle dots, for example "Analysis a1 · s2 · p3": the analysis
// id, the source revision and the provider metadata revision.
std::optional<InboxDetailRow> sourceRevisionRow(const InboxDigestRecord &digest, const QString &key)
{
    const auto found = digest.sourceAnalysisRevisions.constFind(key);
    if (found == digest.sourceAnalysisRevisions.cend())
        return std::nullopt;
    const QString separator = u" \u00B7 "_s;
    return row(u"Source: "_s + key,
               u"Analysis "_s + found->analysisId + separator + found->sourceRevision + separator
                   + found->providerMetadataRevision);
}

QString obligationClosingNote()
{
    return u"These are the revisions used to identify this request. Current project instructions may have changed."_s;
}

QString digestClosingNote()
{
    return u"The revisions above identify the configuration and sources used for this summary. Current view "
           u"instructions may have changed."_s;
}

QString analysisClosingNote(const MailAnalysisRecord &analysis, const std::optional<FocusRecord> &focus,
                            const std::optional<InboxConfigurationSnapshot> &configuration)
{
    // Tested before the configuration, so a focus in hand still yields its prompt when no
    // configuration was passed.
    if (focus)
        return focus->matchingPrompt;
    if (!configuration)
        return u"The current prompt is unavailable."_s;
    // A view key that matches no view in the configuration does not end the search: the loop
    // finishes and the policy's triage prompt is returned, as for an analysis without a view key.
    if (analysis.viewExternalKey) {
        for (const InboxViewRecord &view : configuration->views) {
            if (view.externalKey == *analysis.viewExternalKey)
                return view.matchingPrompt;
        }
    }
    return configuration->policy.triagePrompt;
}

} // namespace halvic
