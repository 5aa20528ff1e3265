#pragma once

#include "foundation/Date.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// One report of sync progress, health or failure from the hydration coordinator.
struct EmailBackendSyncActivity
{
    bool isSyncing = false;
    /// The status line to show.
    QString message;
    std::optional<Date> lastPulledAt;
    /// The failure was the cloud client's offline error.
    bool isOffline = false;
    std::optional<QString> lastErrorMessage;
    /// How fresh the cloud's index of the user's mail is.
    std::optional<Date> backendIndexFreshAsOf;
    /// Display names of the providers of accounts that need reconnecting.
    QStringList reconnectProviderNames;

    bool operator==(const EmailBackendSyncActivity &) const = default;
};

} // namespace halvic
