#pragma once

#include "cloud/inbox-records/InboxOverviewProjection.h"
#include "core/model/EmailBackendAccount.h"

#include <QtCore/QList>
#include <QtCore/QLocale>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimeZone>

#include <optional>

namespace halvic {

/// The Overview screen's decisions over its models' state, kept apart from the views so that
/// each is a plain function of what it reads.
namespace EmailZoomableInboxView {

/// The selected account-filter ids, sorted.
QStringList currentSelectedAccountIds(const QSet<QString> &selected);
/// The ids of the connected accounts, sorted; duplicates stay.
QStringList currentConnectedAccountIds(const QList<EmailBackendAccount> &connections);
/// The sorted selection joined with ",", "|", the sorted connection ids joined with ",": the
/// same accounts in another order give the same key.
QString accountScopeKey(const QSet<QString> &selected, const QList<EmailBackendAccount> &connections);

/// The header's line of how far the checkpoint reaches.
QString checkpointSummary(const std::optional<InboxCheckpointRecord> &checkpoint, const QLocale &locale,
                          const QTimeZone &zone);

/// Every list of the page is empty and nothing went wrong.
bool isCheckpointClear(const InboxOverviewProjection &overview, const std::optional<QString> &errorMessage);

/// The analysis-paused banner shows unless access is exactly "active".
bool showsAnalysisPaused(const InboxOverviewProjection &overview);

} // namespace EmailZoomableInboxView

} // namespace halvic
