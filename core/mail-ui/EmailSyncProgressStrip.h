#pragma once

#include "core/session/EmailLiveSyncStatus.h"

#include <QtCore/QLocale>
#include <QtCore/QTimeZone>

namespace halvic {

/// The one-line live-refresh status beside the sync button (the view is EmailSyncProgressStrip.qml).
struct EmailSyncProgressStrip
{
    /// What the strip says: the live message while syncing, "Finishing sync…" while only the
    /// workspace still syncs, else the last summary and the next refresh time, else the message.
    static QString statusText(const EmailLiveSyncStatus &status, bool isSyncing, const QLocale &locale = QLocale(),
                              const QTimeZone &timeZone = QTimeZone::systemTimeZone());
    static bool showsSpinner(const EmailLiveSyncStatus &status, bool isSyncing)
    {
        return isSyncing || status.isSyncing;
    }
};

} // namespace halvic
