/*
 * Turns the account selection, the checkpoint and the Overview projection into the scope key, the
 * header line and the yes/no answers the screen needs, keeping no state between calls.
 */
#include "EmailOverviewScreenRules.h"

#include "InboxOverviewDateText.h"

#include "cloud/inbox-records/InboxRecordSupport.h"

#include <algorithm>

namespace halvic::EmailZoomableInboxView {

QStringList currentSelectedAccountIds(const QSet<QString> &selected)
{
    QStringList ids(selected.cbegin(), selected.cend());
    std::sort(ids.begin(), ids.end());
    return ids;
}

QStringList currentConnectedAccountIds(const QList<EmailBackendAccount> &connections)
{
    QStringList ids;
    ids.reserve(connections.size());
    for (const EmailBackendAccount &account : connections)
        ids.append(account.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

QString accountScopeKey(const QSet<QString> &selected, const QList<EmailBackendAccount> &connections)
{
    // Selection {b, a} with one connection c gives "a,b|c"; with nothing selected it is "|c", so
    // the bar still parts the two halves.
    return currentSelectedAccountIds(selected).join(u',') + u'|' + currentConnectedAccountIds(connections).join(u',');
}

QString checkpointSummary(const std::optional<InboxCheckpointRecord> &checkpoint, const QLocale &locale,
                          const QTimeZone &zone)
{
    if (!checkpoint)
        return QStringLiteral("Halvic is establishing a stable checkpoint.");
    const QString date =
        InboxOverviewDateText::abbreviatedDateShortTime(halvicInboxDate(checkpoint->cutoffReceivedAt), locale, zone);
    // Any state other than completed falls through to the "Stable through" line.
    if (checkpoint->state == InboxCheckpointState::completed)
        return QStringLiteral("Completed through ") + date + u'.';
    return QStringLiteral("Stable through ") + date + QStringLiteral(". New arrivals wait behind this view.");
}

bool isCheckpointClear(const InboxOverviewProjection &overview, const std::optional<QString> &errorMessage)
{
    // The error is tested for presence, not for text: a message that is set but empty still makes
    // this false.
    return overview.needsYou.isEmpty() && overview.summaries.isEmpty() && overview.handledByZovo.isEmpty()
        && overview.routingConflicts.isEmpty() && overview.security.isEmpty() && !errorMessage;
}

bool showsAnalysisPaused(const InboxOverviewProjection &overview)
{
    // With no access record the banner stays down; a record with any other status raises it.
    return overview.analysisAccess && overview.analysisAccess->status != u"active";
}

} // namespace halvic::EmailZoomableInboxView
