#pragma once

#include "cloud/inbox-records/InboxWorkEventRecord.h"
#include "core/model/EmailBackendAccount.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace halvic {

/// The texts and decisions of a work card, from its event alone.
namespace InboxWorkCard {

/// "Queued", "Needs approval", "Bot reports completed", … ("Updated" for an unknown state).
QString statusText(InboxWorkState status);
/// The theme colour of the status, by its palette name: "watch", "warning", "success", "danger".
QString statusTone(InboxWorkState status);

/// A "Result" link the card may open: the URL and the host it names.
struct ResultLink
{
    QUrl url;
    QString host;
    bool operator==(const ResultLink &) const = default;
};
/// The work's result links that are safe to hand to the desktop: absolute http(s) URLs with a
/// host and no user info. The links are written by the assistant from mail anyone can send, so
/// a file, a custom scheme or a login smuggled into a URL is left out rather than opened.
QList<ResultLink> resultLinks(const InboxWorkEventRecord &event);

/// The account line's label: the connected account's email, else its name (also an empty one),
/// else its id; none when the event names no account or no connected account has its id.
std::optional<QString> accountLabel(const InboxWorkEventRecord &event, const QList<EmailBackendAccount> &accounts);

/// "Approved action" once a receipt exists, else "Action awaiting approval".
QString approvalTitle(const InboxWorkEventRecord &event);
/// The sentence shown in place of a proposal the bot has not described; empty when none is due.
QString missingProposalText(const InboxWorkEventRecord &event);
/// "Proposal 3 · 2 source messages".
QString proposalLine(const InboxWorkEventRecord &event);
/// "This proposal is no longer available for approval. " and the reason in words; empty while
/// the proposal stands.
QString invalidationText(const InboxWorkEventRecord &event);
/// "This proposal changed. …" while the event waits for approval of a request that no longer
/// describes it; empty otherwise.
QString changedText(const InboxWorkEventRecord &event);

} // namespace InboxWorkCard

} // namespace halvic
