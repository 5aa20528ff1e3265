#pragma once

#include "foundation/Date.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// How current the local mail index is.
enum class EmailFreshnessTier { fresh, stale, alarm, unknown };

/// Judges the index by the moment up to which it was last known complete. Every function is
/// given `now`: the policy never reads the clock, so it can be tested at any instant.
class EmailFreshnessPolicy
{
public:
    EmailFreshnessPolicy() = delete;

    /// Published for the views; no rule here consults it (fresh lasts until staleAfterSeconds).
    static constexpr double freshWithinSeconds = 600;
    static constexpr double staleAfterSeconds = 900;
    static constexpr double alarmAfterSeconds = 1800;
    /// Least spacing of two self-heal sync requests.
    static constexpr double selfHealMinIntervalSeconds = 600;

    /// A moment in the future counts as fresh.
    static EmailFreshnessTier tier(std::optional<Date> indexFreshAsOf, Date now);
    /// "just now", "12m ago", "47h ago", "2d ago".
    static QString relativeAgeText(Date from, Date to);
    /// The one-line sync status: a provider to reconnect wins, otherwise the tier decides.
    static QString statusMessage(std::optional<Date> indexFreshAsOf, const QStringList &reconnectProviderNames,
                                 bool backfillInProgress, const std::optional<QString> &singleProviderName, Date now);
};

} // namespace halvic
