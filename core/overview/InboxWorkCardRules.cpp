/*
 * Turns a work event into the words, colour name and links its card shows. The functions keep no
 * state and can be called in any order. Texts that do not apply come back empty, and an account
 * that cannot be named comes back as none.
 */
#include "InboxWorkCardRules.h"

namespace halvic::InboxWorkCard {

QString statusText(InboxWorkState status)
{
    switch (status) {
    case InboxWorkState::queued: return QStringLiteral("Queued");
    case InboxWorkState::claimed: return QStringLiteral("Claimed");
    case InboxWorkState::delegated: return QStringLiteral("Delegated");
    case InboxWorkState::needsApproval: return QStringLiteral("Needs approval");
    case InboxWorkState::completed: return QStringLiteral("Bot reports completed");
    case InboxWorkState::failed: return QStringLiteral("Failed");
    case InboxWorkState::uncertain: return QStringLiteral("Uncertain");
    case InboxWorkState::cancelRequested: return QStringLiteral("Cancellation requested");
    case InboxWorkState::canceled: return QStringLiteral("Bot reports canceled");
    case InboxWorkState::unknown: break;
    }
    return QStringLiteral("Updated");
}

QString statusTone(InboxWorkState status)
{
    // The default covers work still under way as well as canceled and unknown states, so a newly
    // added state gets "watch" unless it is listed here.
    switch (status) {
    case InboxWorkState::needsApproval: return QStringLiteral("warning");
    case InboxWorkState::completed: return QStringLiteral("success");
    case InboxWorkState::failed:
    case InboxWorkState::uncertain: return QStringLiteral("danger");
    default: return QStringLiteral("watch");
    }
}

QList<ResultLink> resultLinks(const InboxWorkEventRecord &event)
{
    QList<ResultLink> links;
    for (const QString &text : event.externalLinks) {
        const QUrl url(text, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.isRelative() || (scheme != u"https" && scheme != u"http") || url.host().isEmpty()
            || !url.userInfo().isEmpty())
            continue;
        links.append(ResultLink{url, url.host()});
    }
    return links;
}

std::optional<QString> accountLabel(const InboxWorkEventRecord &event, const QList<EmailBackendAccount> &accounts)
{
    if (!event.accountId)
        return std::nullopt;
    for (const EmailBackendAccount &account : accounts) {
        // The first account with the event's id decides the label; later ones are not looked at.
        if (account.id != *event.accountId)
            continue;
        if (!account.email.isEmpty())
            return account.email;
        return account.name ? *account.name : account.id;
    }
    return std::nullopt;
}

QString approvalTitle(const InboxWorkEventRecord &event)
{
    return event.approvalReceipt ? QStringLiteral("Approved action") : QStringLiteral("Action awaiting approval");
}

QString missingProposalText(const InboxWorkEventRecord &event)
{
    // A sentence is due only when a request exists without a proposal, the work waits for approval
    // and the event is not a setup request. The request is tested first because the next condition
    // dereferences it.
    if (!event.approvalRequest || event.approvalRequest->effect.proposal || event.type == u"bot.setup_requested"
        || event.status != InboxWorkState::needsApproval)
        return {};
    return QStringLiteral("Zovo needs to describe the exact action before you can approve it.");
}

QString proposalLine(const InboxWorkEventRecord &event)
{
    if (!event.approvalRequest)
        return {};
    return QStringLiteral("Proposal %1 · %2 source messages")
        .arg(event.approvalRequest->proposalRevision)
        .arg(event.approvalRequest->effect.messageIds.size());
}

QString invalidationText(const InboxWorkEventRecord &event)
{
    if (!event.proposalInvalidatedAt)
        return {};
    // The invalidation time alone decides that a text is shown; without a reason the fixed advice
    // follows. A reason code loses its underscores, so "some_reason" reads "some reason".
    const QString reason = event.proposalInvalidationReason
        ? QString(*event.proposalInvalidationReason).replace(u'_', u' ')
        : QStringLiteral("Ask Zovo to review the current source.");
    return QStringLiteral("This proposal is no longer available for approval. ") + reason;
}

QString changedText(const InboxWorkEventRecord &event)
{
    // Both conditions matter: work in another state has nothing to approve, and a current request
    // needs no refresh.
    if (event.status != InboxWorkState::needsApproval || event.hasCurrentApprovalRequest())
        return {};
    return QStringLiteral("This proposal changed. Refresh and review the current action before approving.");
}

} // namespace halvic::InboxWorkCard
