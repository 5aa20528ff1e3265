// Reports to the workspace, self-heal, and the account listing and account operations.
#include "EmailBackendHydrationCoordinator.h"

#include "core/model/EmailFreshnessPolicy.h"
#include "core/session/SyncLogging.h"
#include "foundation/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Turns the coordinator's state into activity reports for the workspace and manages the account
// list. Progress goes out through publishActivity; a pass that completes ends in
// publishAccountHealth, which also decides on a self-heal, and one that throws ends in
// reportFailure. A new account listing replaces m_knownAccounts, is saved and is then handed to
// accountsChanged. Reports are held back once their generation is no longer current, and an absent
// handler simply means no delivery.
struct FailureText
{
    QString text;
    bool isOffline = false;
};

// Rethrows the error to tell its type. Only a cloud error can count as offline; a user-facing
// error with no text and an unknown one get the caller's fallback.
FailureText describe(std::exception_ptr error, const QString &fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const HalvicMailCloudError &cloud) {
        return {cloud.errorDescription(), cloud.kind() == HalvicMailCloudError::Kind::offline};
    } catch (const UserFacingError &userFacing) {
        const QString text = userFacing.displayMessage();
        return {text.isEmpty() ? fallback : text, false};
    } catch (...) {
        return {fallback, false};
    }
}

} // namespace

QCoro::Task<> EmailBackendHydrationCoordinator::publishActivity(bool isSyncing, QString message, quint64 generation)
{
    if (!isCurrent(generation) || !m_handlers || !m_handlers->activityChanged)
        co_return;
    EmailBackendSyncActivity activity;
    activity.isSyncing = isSyncing;
    activity.message = std::move(message);
    activity.lastPulledAt = lastPulledDate();
    // A local copy keeps the callable alive while it is suspended, even if configure exchanges the
    // handlers. Nothing of the coordinator is touched afterwards, so no check follows here, but
    // callers must make their own.
    const auto deliver = m_handlers->activityChanged;
    co_await deliver(std::move(activity));
}

QCoro::Task<> EmailBackendHydrationCoordinator::publishAccountHealth(quint64 generation)
{
    if (!isCurrent(generation))
        co_return;
    QStringList reconnectNames;
    std::optional<MailProvider> singleProvider;
    bool mixedProviders = false;
    bool anyConnected = false;
    for (const EmailBackendAccount &account : std::as_const(m_knownAccounts)) {
        if (account.needsReconnect)
            reconnectNames.append(shortName(account.provider));
        // Only connected accounts decide the provider name: two of one provider give its name, two
        // of different providers give none, and a disconnected account of a second provider
        // changes nothing.
        if (account.status.compare(u"connected"_s, Qt::CaseInsensitive) != 0)
            continue;
        if (!anyConnected)
            singleProvider = account.provider;
        else if (singleProvider != account.provider)
            mixedProviders = true;
        anyConnected = true;
    }
    const std::optional<QString> singleProviderName =
        anyConnected && !mixedProviders ? std::optional<QString>(shortName(*singleProvider)) : std::nullopt;
    const Date now = Date::fromEpochMilliseconds(nowMs());
    EmailBackendSyncActivity activity;
    activity.message = EmailFreshnessPolicy::statusMessage(
        m_latestIndexFreshAsOf, reconnectNames, m_syncState.backfillCursor.has_value(), singleProviderName, now);
    activity.lastPulledAt = lastPulledDate();
    activity.backendIndexFreshAsOf = m_latestIndexFreshAsOf;
    // Copied, not moved: selfHealIfNeeded still reads the list after the delivery.
    activity.reconnectProviderNames = reconnectNames;
    if (m_handlers && m_handlers->activityChanged) {
        QPointer<EmailBackendHydrationCoordinator> self(this);
        const auto deliver = m_handlers->activityChanged;
        co_await deliver(std::move(activity));
        if (!self)
            co_return;
    }
    selfHealIfNeeded(reconnectNames);
}

// Schedules at most one request per minimum interval, and only while running, with no account to
// reconnect and an index in the alarm tier.
void EmailBackendHydrationCoordinator::selfHealIfNeeded(const QStringList &reconnectProviderNames)
{
    if (!m_isRunning || !reconnectProviderNames.isEmpty())
        return;
    const Date now = Date::fromEpochMilliseconds(nowMs());
    if (EmailFreshnessPolicy::tier(m_latestIndexFreshAsOf, now) != EmailFreshnessTier::alarm)
        return;
    if (const std::optional<Date> last = m_defaults->date(lastSelfHealAtKey);
        last && now.secondsSince(*last) < EmailFreshnessPolicy::selfHealMinIntervalSeconds)
        return;
    // Stored when scheduled, not when sent, so passes during the delay find it and schedule no
    // second request.
    m_defaults->setValue(lastSelfHealAtKey, QVariant::fromValue(now));
    // A delay of 75 becomes 60 and one of -5 becomes 0.
    const int delaySeconds = std::clamp(m_timing.selfHealDelaySeconds(), 0, 60);
    qCInfo(lcSync) << "index stalled; self-heal in" << delaySeconds << "s";
    scheduleSelfHeal(delaySeconds);
    Q_EMIT selfHealScheduled();
}

QCoro::Task<> EmailBackendHydrationCoordinator::reportFailure(std::exception_ptr error, QString fallbackMessage,
                                                              quint64 generation)
{
    if (!isCurrent(generation))
        co_return;
    const FailureText failure = describe(error, fallbackMessage);
    qCWarning(lcSync) << "sync failed:" << (failure.isOffline ? "offline" : "error");
    if (!m_handlers || !m_handlers->activityChanged)
        co_return;
    EmailBackendSyncActivity activity;
    // The offline notice goes in message, while lastErrorMessage keeps the error's own text; for
    // other failures both are the same.
    activity.message = failure.isOffline ? u"You appear to be offline. Showing cached mail."_s : failure.text;
    activity.lastPulledAt = lastPulledDate();
    activity.isOffline = failure.isOffline;
    activity.lastErrorMessage = failure.text;
    const auto deliver = m_handlers->activityChanged;
    co_await deliver(std::move(activity));
}

QList<EmailBackendAccount> EmailBackendHydrationCoordinator::cachedAccounts() const
{
    return m_colorStore.applyingColors(m_knownAccounts);
}

// The result is dropped because reloadAccounts has already reported a failure.
QCoro::Task<> EmailBackendHydrationCoordinator::refreshAccounts()
{
    co_await reloadAccounts(m_sessionGeneration);
}

// True only when the listing was stored and the session is still current after the delivery;
// coldStart loads no mail otherwise.
QCoro::Task<bool> EmailBackendHydrationCoordinator::reloadAccounts(quint64 generation)
{
    QPointer<EmailBackendHydrationCoordinator> self(this);
    QList<MailAccountDto> records;
    std::exception_ptr failure;
    try {
        auto awaited = co_await m_client.listAccounts();
        records = std::move(awaited);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        co_await reportFailure(failure, u"Could not refresh mail accounts."_s, generation);
        co_return false;
    }
    if (!isCurrent(generation))
        co_return false;
    QList<EmailBackendAccount> accounts;
    accounts.reserve(records.size());
    for (const MailAccountDto &record : std::as_const(records))
        accounts.append(EmailBackendAccount::fromDto(record, m_colorStore.colorCode(record.id)));
    qCInfo(lcSync) << "accounts listed:" << accounts.size();
    // Stored before the delivery, so a handler that reads cachedAccounts sees the new list, and
    // before accounts is moved away.
    m_knownAccounts = accounts;
    m_accountStore.save(m_knownAccounts);
    if (m_handlers && m_handlers->accountsChanged) {
        const auto deliver = m_handlers->accountsChanged;
        co_await deliver(std::move(accounts));
        if (!self)
            co_return false;
    }
    co_return isCurrent(generation);
}

// The colour has to be stored first: applyingColors then puts it on the known accounts. No cloud
// call is made.
QCoro::Task<> EmailBackendHydrationCoordinator::setAccountColor(std::optional<QString> code, QString accountId)
{
    m_colorStore.setColorCode(code, accountId);
    m_knownAccounts = m_colorStore.applyingColors(m_knownAccounts);
    m_accountStore.save(m_knownAccounts);
    if (m_handlers && m_handlers->accountsChanged) {
        const auto deliver = m_handlers->accountsChanged;
        co_await deliver(m_knownAccounts);
    }
}

QCoro::Task<> EmailBackendHydrationCoordinator::disconnectAccount(QString id)
{
    QPointer<EmailBackendHydrationCoordinator> self(this);
    // Taken before the call, so that a session that ended meanwhile does not reload accounts for
    // the next one.
    const quint64 generation = m_sessionGeneration;
    co_await m_client.disconnectAccount(id);
    if (self && isCurrent(generation))
        co_await reloadAccounts(generation);
}

// Starts no pull itself; the next one finds no lastPulledAt and cold starts. The known accounts
// and the index time are kept.
void EmailBackendHydrationCoordinator::resetSyncState()
{
    qCInfo(lcSync) << "sync position reset";
    clearSyncState();
}

} // namespace halvic
