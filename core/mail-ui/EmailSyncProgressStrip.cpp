/*
 * Builds the line from a status snapshot through early returns, so the first matching state
 * decides and the later ones are not looked at.
 */
#include "EmailSyncProgressStrip.h"

using namespace Qt::StringLiterals;

namespace halvic {

QString EmailSyncProgressStrip::statusText(const EmailLiveSyncStatus &status, bool isSyncing, const QLocale &locale,
                                           const QTimeZone &timeZone)
{
    if (status.isSyncing)
        return status.statusMessage;
    if (isSyncing)
        return u"Finishing sync\u2026"_s;
    // Dereferences the optional without a test of its own, so both callers check
    // nextScheduledRefreshAt first; only the time of day in timeZone is shown.
    const auto nextTime = [&] {
        return locale.toString(status.nextScheduledRefreshAt->toDateTime().toTimeZone(timeZone).time(),
                               QLocale::ShortFormat);
    };
    if (status.lastCompletedSummary) {
        if (status.nextScheduledRefreshAt)
            return *status.lastCompletedSummary + u" Next "_s + nextTime();
        return *status.lastCompletedSummary;
    }
    if (status.nextScheduledRefreshAt)
        return u"Next "_s + nextTime();
    return status.statusMessage;
}

} // namespace halvic
