/*
 * Keeps local mail in step with the cloud through a realtime event loop and a polling loop, two
 * coroutines each steered by a shared LoopControl. start and resume launch both and then catch up
 * at once; later events and ticks lead to a pull, a fetch by id, an account reload or a full pass.
 * Work carries the session generation it began with and checks it again after waits, so
 * invalidateSession makes late results stale by raising the number. This object can also be
 * destroyed during a wait, hence the QPointer checks before members are used again.
 */
#include "EmailBackendHydrationCoordinator.h"

#include "cloud/mail-client/MailRealtimeStream.h"
#include "core/session/EmailLiveSyncSettings.h"
#include "core/session/SyncLogging.h"
#include "foundation/UserDefaults.h"

#include <qcoro/qcorotimer.h>

#include <QtCore/QDateTime>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTimer>

#include <coroutine>

using namespace Qt::StringLiterals;

namespace halvic {

EmailHydrationTiming EmailHydrationTiming::system()
{
    EmailHydrationTiming timing;
    timing.nowMilliseconds = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // The upper bound is exclusive, so the delay is 0 to 60 whole seconds.
    timing.selfHealDelaySeconds = [] { return int(QRandomGenerator::global()->bounded(61)); };
    return timing;
}

/// One loop's stop flag, its current wait and its open event stream. Shared between the
/// coordinator and the loop's coroutine, so that the loop can tell it was stopped even after the
/// coordinator is gone.
struct EmailBackendHydrationCoordinator::LoopControl
{
    bool cancelled = false;
    // Cleared by the coroutine itself, so it can still be true for a moment after cancelled is
    // set, while a cloud call is running.
    bool alive = true;
    std::unique_ptr<MailRealtimeStream> stream;
    /// The timer of the current wait. Each wait has its own, released with deleteLater: the
    /// loop may run to its end (and this control with it) inside the timer's own signal.
    QPointer<QTimer> timer;
    // The coroutine parked in the current Wait; empty when the loop is not in one.
    std::coroutine_handle<> waiting;

    LoopControl() = default;
    LoopControl(const LoopControl &) = delete;
    LoopControl &operator=(const LoopControl &) = delete;
    ~LoopControl() { releaseTimer(); }

    void releaseTimer()
    {
        if (QTimer *current = timer.data()) {
            // Stopped at once because deleteLater leaves the timer in place until the event loop
            // runs again, and a timeout before then would reach this control.
            current->stop();
            current->deleteLater();
        }
        timer = nullptr;
    }

    void wake()
    {
        releaseTimer();
        // The handle is emptied before the resume, because the resumed loop may start its next
        // wait and store a new one here. Nothing may touch members after the resume: the loop may
        // have ended and taken this control with it.
        if (const std::coroutine_handle<> handle = std::exchange(waiting, {}))
            handle.resume();
    }

    /// Ends the loop's wait at once; an open stream closes and its reader sees the end.
    void cancel()
    {
        // Set before the wake, since the loop resumes inside this call and decides by this flag
        // whether to go on.
        cancelled = true;
        stream.reset();
        wake();
    }

    /// A wait that a cancellation cuts short; being cut short counts as finished.
    struct Wait
    {
        LoopControl *control;
        int milliseconds;
        // A wait begun after the cancellation does not suspend at all; nobody would come to cut it
        // short.
        bool await_ready() const noexcept { return control->cancelled; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            control->waiting = handle;
            auto *waitTimer = new QTimer;
            waitTimer->setSingleShot(true);
            // A raw pointer is enough: the destructor stops the timer, so no timeout arrives after
            // the control is gone. A shared pointer here would keep the control alive through its
            // own timer.
            LoopControl *owner = control;
            QObject::connect(waitTimer, &QTimer::timeout, waitTimer, [owner] { owner->wake(); });
            control->timer = waitTimer;
            waitTimer->start(milliseconds);
        }
        void await_resume() const noexcept { }
    };

    Wait waitFor(qint64 nominalMs, double scale)
    {
        // Capped at one day, 86,400,000 ms, which fits an int. For example, 5000 ms at a scale of
        // 0.01 waits 50 ms, and a negative product waits 0.
        return Wait{this, int(std::clamp<double>(double(nominalMs) * scale, 0, 24.0 * 3600 * 1000))};
    }
};

EmailBackendHydrationCoordinator::EmailBackendHydrationCoordinator(HalvicMailCloudClient client, UserDefaults &defaults,
                                                                   qint64 pollIntervalSeconds,
                                                                   EmailHydrationTiming timing, QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
    , m_defaults(&defaults)
    , m_colorStore(defaults)
    , m_accountStore(defaults)
    , m_pollIntervalSeconds(EmailLiveSyncSettings::normalizedPollIntervalSeconds(pollIntervalSeconds))
    , m_syncState(EmailBackendSyncState::load(defaults))
    , m_knownAccounts(m_accountStore.load())
    , m_timing(std::move(timing))
{
    // A caller may supply just one of the two functions; the missing one comes from the system
    // timing.
    if (!m_timing.nowMilliseconds)
        m_timing.nowMilliseconds = EmailHydrationTiming::system().nowMilliseconds;
    if (!m_timing.selfHealDelaySeconds)
        m_timing.selfHealDelaySeconds = EmailHydrationTiming::system().selfHealDelaySeconds;
}

EmailBackendHydrationCoordinator::~EmailBackendHydrationCoordinator()
{
    // The loops hold this object only weakly: stopping them here ends every wait they are in
    // before the object goes, and a loop inside a cloud call finds the stop flag when it returns.
    cancelLoops();
    cancelSelfHeals();
}

void EmailBackendHydrationCoordinator::configure(EmailBackendHydrationHandlers handlers)
{
    m_handlers = std::move(handlers);
}

void EmailBackendHydrationCoordinator::invalidateSession()
{
    // Raised first, because the cancellations below resume coroutines right here, and those must
    // already find their generation outdated.
    ++m_sessionGeneration;
    qCInfo(lcSync) << "session invalidated; generation" << m_sessionGeneration;
    setRunning(false);
    cancelLoops();
    cancelSelfHeals();
    m_pendingPullGeneration.reset();
    m_authoritativePullGeneration.reset();
    // Accounts and sync state are cleared both in memory and in the defaults, so the next
    // construction does not load them again. The chosen account colours are left in place.
    m_knownAccounts.clear();
    m_accountStore.reset();
    m_syncState = {};
    EmailBackendSyncState::reset(*m_defaults);
}

bool EmailBackendHydrationCoordinator::isRealtimeLoopAlive() const
{
    return m_realtimeTask && m_realtimeTask->alive;
}

bool EmailBackendHydrationCoordinator::isPollLoopAlive() const
{
    return m_pollTask && m_pollTask->alive;
}

void EmailBackendHydrationCoordinator::setRunning(bool running)
{
    // The signal goes out only for a real change, and after the field is set, so a slot reads the
    // new value.
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    Q_EMIT runningChanged();
}

void EmailBackendHydrationCoordinator::cancelLoops()
{
    // Taken out of the fields first: waking a loop runs it to its end right here.
    if (const std::shared_ptr<LoopControl> realtime = std::exchange(m_realtimeTask, nullptr))
        realtime->cancel();
    if (const std::shared_ptr<LoopControl> poll = std::exchange(m_pollTask, nullptr))
        poll->cancel();
}

void EmailBackendHydrationCoordinator::cancelSelfHeals()
{
    // A request still waiting out its delay belongs to this session: it would otherwise wake
    // after the coordinator, its client's transport and the signed-in owner are gone.
    const QList<std::shared_ptr<LoopControl>> waiting = std::exchange(m_selfHealTasks, {});
    for (const std::shared_ptr<LoopControl> &control : waiting)
        control->cancel();
}

void EmailBackendHydrationCoordinator::scheduleSelfHeal(int delaySeconds)
{
    // Finished requests are dropped here, which keeps the list from growing with each call.
    m_selfHealTasks.removeIf([](const std::shared_ptr<LoopControl> &control) { return !control->alive; });
    auto control = std::make_shared<LoopControl>();
    m_selfHealTasks.append(control);
    // The returned task may be dropped: a QCoro coroutine runs at once up to its first suspension
    // and goes on without its task object. The control in the list is what can still stop it.
    runSelfHeal(m_client, control, qint64(delaySeconds) * 1000, m_timing.waitScale);
}

QCoro::Task<> EmailBackendHydrationCoordinator::runSelfHeal(HalvicMailCloudClient client,
                                                            std::shared_ptr<LoopControl> control, qint64 delayMs,
                                                            double scale)
{
    co_await control->waitFor(delayMs, scale);
    // Cleared before the cloud call, so the next scheduleSelfHeal forgets this control even while
    // the request is still under way.
    control->alive = false;
    if (control->cancelled)
        co_return;
    // Past its delay the request is no longer the session's to stop: it holds its own copy of
    // the client.
    try {
        co_await client.triggerSelfHealSync();
        qCInfo(lcSync) << "self-heal sync requested";
    } catch (const std::exception &error) {
        qCInfo(lcSync) << "self-heal sync request failed:" << error.what();
    }
}

QCoro::Task<> EmailBackendHydrationCoordinator::start()
{
    // A second start does nothing at all, whereas resume on a running coordinator still catches
    // up.
    if (m_isRunning)
        co_return;
    const quint64 generation = m_sessionGeneration;
    // Must come before startRealtime: that loop runs immediately and tests m_isRunning, so it
    // would end before opening a stream if the flag were still false.
    setRunning(true);
    qCInfo(lcSync) << "starting live sync; generation" << generation;
    startRealtime(generation);
    startPolling(generation);
    QPointer<EmailBackendHydrationCoordinator> self(this);
    // The loops are already listening while this catches up. A pull follows only when no full pass
    // was made, and only if the coordinator survived the wait.
    const bool rehydrated = co_await rehydrateIfStale(generation);
    if (self && !rehydrated)
        co_await pull(generation);
}

QCoro::Task<> EmailBackendHydrationCoordinator::resume()
{
    const quint64 generation = m_sessionGeneration;
    // Loops that are already running are kept; the catch-up below is done in either case.
    if (!m_isRunning) {
        setRunning(true);
        qCInfo(lcSync) << "resuming live sync; generation" << generation;
        startRealtime(generation);
        startPolling(generation);
    }
    QPointer<EmailBackendHydrationCoordinator> self(this);
    const bool rehydrated = co_await rehydrateIfStale(generation);
    if (self && !rehydrated)
        co_await pull(generation);
}

// Stops the loops but keeps the generation, the stored state and any waiting self-heal requests,
// so work in flight still counts as current and resume can carry on from it.
void EmailBackendHydrationCoordinator::suspend()
{
    qCInfo(lcSync) << "suspending live sync";
    setRunning(false);
    cancelLoops();
}

void EmailBackendHydrationCoordinator::updatePollInterval(qint64 seconds)
{
    const qint64 clamped = EmailLiveSyncSettings::normalizedPollIntervalSeconds(seconds);
    // Compared after normalising, so a value outside the range that comes out as the present
    // interval changes nothing.
    if (clamped == m_pollIntervalSeconds)
        return;
    m_pollIntervalSeconds = clamped;
    Q_EMIT pollIntervalSecondsChanged();
    // A polling loop keeps the interval it was started with, so it is replaced. The next tick then
    // comes one full new interval from now; the realtime loop is not disturbed.
    if (m_isRunning)
        startPolling(m_sessionGeneration);
}

void EmailBackendHydrationCoordinator::startRealtime(quint64 generation)
{
    // An old loop in a wait ends inside this call; one in a cloud call ends when that call returns
    // and it sees its own flag. The new control starts with a clear flag, so the two cannot be
    // confused.
    if (m_realtimeTask)
        m_realtimeTask->cancel();
    m_realtimeTask = std::make_shared<LoopControl>();
    runRealtime(QPointer(this), m_realtimeTask, generation);
}

void EmailBackendHydrationCoordinator::startPolling(quint64 generation)
{
    if (m_pollTask)
        m_pollTask->cancel();
    m_pollTask = std::make_shared<LoopControl>();
    runPolling(QPointer(this), m_pollTask, generation, m_pollIntervalSeconds * 1000);
}

QCoro::Task<> EmailBackendHydrationCoordinator::runRealtime(QPointer<EmailBackendHydrationCoordinator> self,
                                                            std::shared_ptr<LoopControl> control, quint64 generation)
{
    // Asked again after awaits and after the signal, since each of them can stop the loop, end the
    // session or destroy the coordinator.
    const auto wanted = [&] { return !control->cancelled && self && self->m_isRunning && self->isCurrent(generation); };
    while (wanted()) {
        qCInfo(lcSync) << "realtime stream opening";
        control->stream = self->m_client.realtimeEvents();
        bool endLoop = false;
        bool heardFrom = false;
        try {
            for (;;) {
                // Read afresh on each turn, because a cancellation while an event was being
                // handled has reset the stream.
                MailRealtimeStream *stream = control->stream.get();
                if (!stream)
                    break;
                const std::optional<MailRealtimeEvent> event = co_await stream->next();
                if (!event)
                    break;
                if (!wanted()) {
                    endLoop = true;
                    break;
                }
                // The first event, not the call that created the stream, is taken as proof that it
                // is open. Slots of the signal may stop the sync, so the check is repeated after
                // it.
                if (!heardFrom) {
                    heardFrom = true;
                    Q_EMIT self->realtimeStreamOpened();
                    if (!wanted()) {
                        endLoop = true;
                        break;
                    }
                }
                qCDebug(lcSync) << "realtime event" << event->type;
                // Events are handled one at a time: the next is not read until this one's awaits
                // have finished. Types not named here are ignored.
                if (event->type == u"emails.changed"_s)
                    co_await self->applyChangedEmails(*event, generation);
                else if (event->type == u"accounts.changed"_s)
                    co_await self->reloadAccounts(generation);
                else if (event->type == u"sync.status"_s)
                    co_await self->pull(generation);
            }
        } catch (const std::exception &error) {
            qCWarning(lcSync) << "realtime stream failed:" << error.what();
        }
        control->stream.reset();
        qCInfo(lcSync) << "realtime stream closed";
        if (endLoop || !wanted())
            break;
        // The same delay follows a failure and an orderly close, so a server that closes at once
        // is not called in a tight loop.
        co_await control->waitFor(realtimeReconnectDelayMs, self->m_timing.waitScale);
    }
    control->stream.reset();
    control->alive = false;
}

QCoro::Task<> EmailBackendHydrationCoordinator::runPolling(QPointer<EmailBackendHydrationCoordinator> self,
                                                           std::shared_ptr<LoopControl> control, quint64 generation,
                                                           qint64 intervalMs)
{
    // Copied up front, so the loop can wait without reaching through a coordinator that may be
    // gone.
    const double scale = self ? self->m_timing.waitScale : 1.0;
    while (!control->cancelled) {
        // The wait comes before the tick, so the first tick is one interval after the start; start
        // and resume do the immediate catch-up themselves.
        co_await control->waitFor(intervalMs, scale);
        // A loop whose coordinator is gone ends instead of waiting out intervals for nobody.
        if (control->cancelled || !self)
            break;
        if (self->isCurrent(generation))
            co_await self->pollTick(generation);
    }
    control->alive = false;
}

QCoro::Task<> EmailBackendHydrationCoordinator::pollTick(quint64 generation)
{
    QPointer<EmailBackendHydrationCoordinator> self(this);
    qCDebug(lcSync) << "poll tick";
    // Each tick first fetches one page of backfill, then refreshes: a full pass when the last one
    // is stale, otherwise a pull.
    co_await backfillPage(generation);
    if (!self || !isCurrent(generation))
        co_return;
    if (isFullPassStale())
        co_await rehydrateAuthoritatively(generation);
    else
        co_await pull(generation);
}

QCoro::Task<> EmailBackendHydrationCoordinator::applyChangedEmails(MailRealtimeEvent event, quint64 generation)
{
    QPointer<EmailBackendHydrationCoordinator> self(this);
    // A notice that names no messages cannot be applied piecemeal, so it becomes a pull.
    if (!event.emailIds || event.emailIds->isEmpty()) {
        co_await pull(generation);
        co_return;
    }
    // Deleted and purged messages need no fetch; their ids are enough to remove them.
    if (event.kind && (*event.kind == u"deleted"_s || *event.kind == u"purged"_s)) {
        if (isCurrent(generation) && m_handlers && m_handlers->removeMessages) {
            // A local copy keeps the function alive until its coroutine ends, even if configure
            // replaces the handlers or the coordinator is destroyed meanwhile.
            const auto remove = m_handlers->removeMessages;
            co_await remove(*event.emailIds);
        }
        co_return;
    }
    MailBatchGetResponse response;
    // C++ does not allow co_await inside a catch block, so the failure is noted here and the pull
    // happens after it.
    bool fetched = false;
    try {
        auto awaited = co_await m_client.emails(*event.emailIds);
        response = std::move(awaited);
        fetched = true;
    } catch (const std::exception &error) {
        qCInfo(lcSync) << "fetch for a change notice failed, pulling instead:" << error.what();
    }
    if (!self)
        co_return;
    if (!fetched) {
        co_await pull(generation);
        co_return;
    }
    if (!isCurrent(generation))
        co_return;
    ChunkedList<EmailMessageProjection> projections;
    QStringList inactive;
    for (const MailMessageDto &record : std::as_const(response.items)) {
        // The state is compared without regard to case. If a, b and c were asked for and a is
        // active, b has another state and c is missing, a is upserted and then c and b are
        // removed.
        if (record.state.toLower() == u"active"_s)
            projections.append(EmailMessageProjection::fromCloudMessage(record));
        else
            inactive.append(record.id);
    }
    if (!projections.isEmpty() && m_handlers && m_handlers->upsertMessages) {
        const auto upsert = m_handlers->upsertMessages;
        co_await upsert(std::move(projections));
        if (!self)
            co_return;
    }
    // The upsert may have taken long enough for the session to end, in which case the removals no
    // longer apply.
    if (!isCurrent(generation))
        co_return;
    const QStringList removed = response.missingIds + inactive;
    if (!removed.isEmpty() && m_handlers && m_handlers->removeMessages) {
        const auto remove = m_handlers->removeMessages;
        co_await remove(removed);
    }
}

QCoro::Task<> EmailBackendHydrationCoordinator::syncNow()
{
    QPointer<EmailBackendHydrationCoordinator> self(this);
    const quint64 generation = m_sessionGeneration;
    qCInfo(lcSync) << "sync now requested";
    MailSyncTrigger trigger;
    // Holds the exception until it can be reported outside the catch block, where co_await is
    // allowed.
    std::exception_ptr failure;
    try {
        auto awaited = co_await m_client.triggerSync();
        trigger = std::move(awaited);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        co_await reportFailure(failure, u"Backend sync did not complete."_s, generation);
        co_return;
    }
    // Without a run id there is no progress to follow, so a pull fetches what is there.
    if (!trigger.runId) {
        if (isCurrent(generation))
            co_await pull(generation);
        co_return;
    }
    co_await publishActivity(true, u"Syncing provider mail…"_s, generation);
    if (!self)
        co_return;
    try {
        co_await waitForProviderSync(*trigger.runId, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        co_await reportFailure(failure, u"Backend sync did not complete."_s, generation);
        co_return;
    }
    // waitForProviderSync returns normally both when the run succeeded and when the session ended;
    // this check tells the two apart.
    if (isCurrent(generation))
        co_await rehydrateAuthoritatively(generation);
}

QCoro::Task<> EmailBackendHydrationCoordinator::waitForProviderSync(QString runId, quint64 generation)
{
    QPointer<EmailBackendHydrationCoordinator> self(this);
    const qint64 deadline = nowMs() + providerSyncTimeoutMs;
    // Client and scale are copied because the coordinator may be destroyed during the awaits
    // below. The scale shortens the pauses, not the deadline.
    const HalvicMailCloudClient client = m_client;
    const double scale = m_timing.waitScale;
    for (;;) {
        // Catches a change during the sleep; the same test after the status call catches one
        // during the request.
        if (!self || !isCurrent(generation))
            co_return;
        const MailSyncRunStatus status = co_await client.syncStatus(runId);
        if (!self || !isCurrent(generation))
            co_return;
        qCDebug(lcSync) << "provider sync status" << status.status;
        // The cloud has said both words for a run that ended well.
        if (status.status == u"complete"_s || status.status == u"completed"_s)
            co_return;
        // The 500, like the 504 below, is set here and was not received from the cloud.
        if (status.status == u"failed"_s || status.status == u"cancelled"_s)
            throw HalvicMailCloudError::httpStatus(500, u"Provider sync "_s + status.status + u"."_s);
        // An unknown word ends the wait with an error at once instead of being polled until the
        // deadline.
        if (status.status != u"pending"_s && status.status != u"running"_s)
            throw HalvicMailCloudError::invalidResponse();
        // Tested after the status, so at least one status is read, and a run that is found
        // complete after the deadline still succeeds.
        if (nowMs() >= deadline)
            throw HalvicMailCloudError::httpStatus(504, u"Timed out waiting for provider sync."_s);
        co_await QCoro::sleepFor(std::chrono::milliseconds(qint64(double(providerSyncPollMs) * scale)));
    }
}

} // namespace halvic
