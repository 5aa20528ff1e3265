/*
 * Grades the age of the mail index and words it for the status line. statusMessage lets a provider
 * that needs reconnecting win, then asks tier for the grade and relativeAgeText for the age. All
 * ages are seconds between two given moments.
 */
#include "EmailFreshnessPolicy.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace halvic {

EmailFreshnessTier EmailFreshnessPolicy::tier(std::optional<Date> indexFreshAsOf, Date now)
{
    if (!indexFreshAsOf)
        return EmailFreshnessTier::unknown;
    const double age = now.secondsSince(*indexFreshAsOf);
    // The longer limit is tested first, since an age past it also passes the stale one. Both
    // limits are inclusive: 900 seconds is already stale and 1800 is alarm.
    if (age >= alarmAfterSeconds)
        return EmailFreshnessTier::alarm;
    if (age >= staleAfterSeconds)
        return EmailFreshnessTier::stale;
    return EmailFreshnessTier::fresh;
}

QString EmailFreshnessPolicy::relativeAgeText(Date from, Date to)
{
    const double age = to.secondsSince(from);
    // A negative age, from a moment in the future, also ends here.
    if (std::isnan(age) || age < 60)
        return u"just now"_s;
    // An absurdly old moment saturates instead of overflowing the conversion.
    const double wholeMinutes = std::trunc(age / 60);
    const qint64 minutes =
        wholeMinutes >= 9.2e18 ? std::numeric_limits<qint64>::max() : static_cast<qint64>(wholeMinutes);
    if (minutes <= 59)
        return QString::number(minutes) + u"m ago"_s;
    // A day is never shown: 24 to 47 hours stay in hours.
    if (minutes <= 2879)
        return QString::number(minutes / 60) + u"h ago"_s;
    // Division drops the remainder: 2879 minutes gives "47h ago", and 2880 gives "2d ago".
    return QString::number(minutes / 1440) + u"d ago"_s;
}

QString EmailFreshnessPolicy::statusMessage(std::optional<Date> indexFreshAsOf,
                                            const QStringList &reconnectProviderNames, bool backfillInProgress,
                                            const std::optional<QString> &singleProviderName, Date now)
{
    // Only the first name is shown, however many providers need attention.
    if (!reconnectProviderNames.isEmpty())
        return reconnectProviderNames.first() + u" sync failing \u2014 reconnect the account."_s;
    switch (tier(indexFreshAsOf, now)) {
    case EmailFreshnessTier::unknown:
        return backfillInProgress ? u"Latest mail is up to date \u2014 loading older mail\u2026"_s
                                  : u"Mail is up to date."_s;
    case EmailFreshnessTier::fresh: {
        QString text = u"Synced "_s;
        if (singleProviderName)
            text += u"with "_s + *singleProviderName + u' ';
        // tier returns unknown for a missing moment, so the optional holds a value in this case
        // and the two below.
        text += relativeAgeText(*indexFreshAsOf, now) + u'.';
        if (backfillInProgress)
            text += u" Loading older mail\u2026"_s;
        return text;
    }
    case EmailFreshnessTier::stale: return u"Last synced "_s + relativeAgeText(*indexFreshAsOf, now) + u'.';
    case EmailFreshnessTier::alarm:
        return u"Backend sync stalled "_s + relativeAgeText(*indexFreshAsOf, now) + u" \u2014 try Sync Now."_s;
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace halvic
