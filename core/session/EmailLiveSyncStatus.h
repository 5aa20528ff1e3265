#pragma once

#include "foundation/Date.h"

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The live-refresh state the workspace keeps and the views show.
struct EmailLiveSyncStatus
{
    bool isActive = false;
    bool isSyncing = false;
    QString statusMessage;
    std::optional<Date> nextScheduledRefreshAt;
    /// The cloud time of the last pull.
    std::optional<Date> lastPulledAt;
    std::optional<Date> lastCompletedAt;
    std::optional<QString> lastCompletedSummary;
    double pollInterval = 60;

    bool operator==(const EmailLiveSyncStatus &) const = default;

    /// The summary of the last pass once syncing has stopped; the live status line otherwise.
    QString compactProgressText() const
    {
        return !isSyncing && lastCompletedSummary ? *lastCompletedSummary : statusMessage;
    }
};

} // namespace halvic
