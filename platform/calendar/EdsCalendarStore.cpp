#include "EdsCalendarStore.h"
#include "EdsCalendarService.h"

#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcCalendarModule, "halvic.platform.calendar.module", QtInfoMsg)

namespace halvic {

namespace {

using MakeService = EdsCalendarServiceCalls *(*)(qint64);

/// The module's maker, or the loader's sentence. The module stays loaded for the process: the
/// GLib types it registers cannot be unloaded.
struct ServiceModule
{
    MakeService make = nullptr;
    QString failure;
};

const ServiceModule &serviceModule()
{
    static const ServiceModule module = [] {
        ServiceModule loaded;
        // Beside the library this function is in, whatever the process's own search path.
        Dl_info self{};
        if (!dladdr(reinterpret_cast<const void *>(&serviceModule), &self) || !self.dli_fname) {
            loaded.failure = u"The calendar module could not be found."_s;
            return loaded;
        }
        const QString path =
            QFileInfo(QString::fromLocal8Bit(self.dli_fname)).absolutePath() + u"/libHalvicEdsCalendar.so"_s;
        void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            loaded.failure = QString::fromLocal8Bit(dlerror());
        } else if (auto *make = reinterpret_cast<MakeService>(dlsym(handle, "halvicEdsCalendarService"))) {
            loaded.make = make;
        } else {
            loaded.failure = u"The calendar module has no store."_s;
        }
        if (!loaded.make)
            qCWarning(lcCalendarModule) << "the calendar module did not load:" << loaded.failure;
        return loaded;
    }();
    return module;
}

/// The thread the service lives and is called on.
class ServiceThread final : public QThread
{
public:
    using QThread::QThread;
    ~ServiceThread() override
    {
        quit();
        wait();
    }
};

/// One call in flight: its answer, set on the service's thread, read on the caller's.
template<typename R>
struct Answer
{
    std::mutex mutex;
    bool done = false;
    std::optional<R> value;
    std::exception_ptr error;
    /// The caller stopped waiting: nothing of the call that is not sent yet is sent any more.
    bool abandoned = false;
    /// The service was about to send a write when the caller last let it: a caller that stops
    /// waiting after that cannot tell whether the write will be made.
    bool writeSent = false;
    /// The caller's wait, set and cleared on the caller's thread only.
    QEventLoop *loop = nullptr;
    std::condition_variable answered;
};

struct Nothing
{
};

/// The service, used on its own thread only, and released there. Shared with the calls handed to
/// it, which may outlive a store left waiting on a service that never answers.
struct Service
{
    std::chrono::milliseconds answerLimit;
    std::unique_ptr<EdsCalendarServiceCalls> store;
    QString failure;

    /// The service, made on the first call; none when its module did not load.
    EdsCalendarServiceCalls *opened()
    {
        if (!store && failure.isEmpty()) {
            const ServiceModule &module = serviceModule();
            if (module.make)
                store.reset(module.make(qint64(answerLimit.count())));
            else
                failure = module.failure;
        }
        return store.get();
    }
};

/// Runs `work` on the service's thread for `answer`, unless its caller stopped waiting before
/// it came up, and wakes the caller's wait.
template<typename R, typename Work>
void answerOnServiceThread(Service &service, Work &work, const std::shared_ptr<Answer<R>> &answer,
                           const QPointer<QObject> &caller, std::atomic<int> &unanswered)
{
    std::optional<R> value;
    std::exception_ptr error;
    try {
        EdsCalendarServiceCalls *opened = service.opened();
        if (opened) {
            opened->setCallWanted([answer] {
                const std::lock_guard lock(answer->mutex);
                if (!answer->abandoned)
                    answer->writeSent = true;
                return !answer->abandoned;
            });
        }
        const auto forget = qScopeGuard([opened] {
            if (opened)
                opened->setCallWanted({});
        });
        bool abandoned = false;
        {
            const std::lock_guard lock(answer->mutex);
            abandoned = answer->abandoned;
        }
        // A call whose caller stopped waiting before it came up is not made at all.
        if (!abandoned)
            value = work(opened, service.failure);
    } catch (...) {
        error = std::current_exception();
    }
    {
        const std::lock_guard lock(answer->mutex);
        answer->value = std::move(value);
        answer->error = error;
        answer->done = true;
    }
    --unanswered;
    answer->answered.notify_all();
    if (caller)
        QMetaObject::invokeMethod(
            caller.data(),
            [answer] {
                if (answer->loop)
                    answer->loop->quit();
            },
            Qt::QueuedConnection);
}

} // namespace

struct EdsCalendarStore::Private
{
    std::chrono::milliseconds callLimit;
    std::shared_ptr<Service> service;
    std::unique_ptr<ServiceThread> thread;
    /// Lives on the service's thread: calls are run as its queued calls, one after another.
    std::unique_ptr<QObject> serviceSide;
    /// Lives on the caller's thread: answers wake the caller's wait through it.
    std::unique_ptr<QObject> callerSide;
    /// Calls handed to the service and not yet answered; while one has passed its limit, the
    /// service counts as unreachable.
    std::shared_ptr<std::atomic<int>> unanswered = std::make_shared<std::atomic<int>>(0);
    bool overdue = false;

    void start()
    {
        thread = std::make_unique<ServiceThread>();
        thread->setObjectName(u"calendar service"_s);
        serviceSide = std::make_unique<QObject>();
        serviceSide->moveToThread(thread.get());
        callerSide = std::make_unique<QObject>();
        thread->start();
    }

    /// Runs `work` on the service's thread and waits for its answer, at most the call limit;
    /// `fallback` when it does not come in time, or at once while an earlier call is overdue.
    template<typename R, typename Work>
    R call(Work work, R fallback, bool throwsWhenUnanswered)
    {
        // The thread starts with the first call: a window that never shows the calendar has none.
        if (!thread)
            start();
        if (overdue) {
            if (unanswered->load() > 0)
                return unreachable(fallback, throwsWhenUnanswered);
            overdue = false;
        }
        auto answer = std::make_shared<Answer<R>>();
        QPointer<QObject> caller(callerSide.get());
        ++*unanswered;
        QMetaObject::invokeMethod(
            serviceSide.get(),
            [service = service, work, answer, caller, unanswered = unanswered]() mutable {
                answerOnServiceThread(*service, work, answer, caller, *unanswered);
            },
            Qt::QueuedConnection);
        waitFor(answer);
        return outcome(answer, std::move(fallback), throwsWhenUnanswered);
    }

    /// Waits for `answer`, at most the call limit.
    template<typename R>
    void waitFor(const std::shared_ptr<Answer<R>> &answer) const
    {
        const auto isDone = [&answer] {
            const std::lock_guard lock(answer->mutex);
            return answer->done;
        };
        if (!isDone()) {
            if (QThread::currentThread()->eventDispatcher()) {
                // The caller's loop keeps turning while it waits: a window stays live.
                QEventLoop loop;
                QTimer limit;
                limit.setSingleShot(true);
                QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
                limit.start(callLimit);
                answer->loop = &loop;
                // Timers and repaints go on; the user's input waits for the answer, so that no
                // press of the window runs inside the call it would repeat.
                while (!isDone() && limit.isActive())
                    loop.exec(QEventLoop::ExcludeUserInputEvents);
                answer->loop = nullptr;
            } else {
                std::unique_lock lock(answer->mutex);
                answer->answered.wait_for(lock, callLimit, [&answer] { return answer->done; });
            }
        }
    }

    /// The answer's value or error; when none came, the fallback or the error for an unanswered call.
    template<typename R>
    R outcome(const std::shared_ptr<Answer<R>> &answer, R fallback, bool throwsWhenUnanswered)
    {
        std::unique_lock lock(answer->mutex);
        if (!answer->done) {
            answer->abandoned = true;
            const bool writeSent = answer->writeSent;
            lock.unlock();
            qCWarning(lcCalendarModule) << "the calendar service did not answer within" << callLimit.count() << "ms";
            overdue = true;
            if (writeSent)
                throw SystemCalendarError(unreachableText(unansweredWriteText(callLimit)));
            return unreachable(fallback, throwsWhenUnanswered);
        }
        if (answer->error)
            std::rethrow_exception(answer->error);
        return std::move(*answer->value);
    }

    template<typename R>
    R unreachable(R fallback, bool throws) const
    {
        if (throws)
            throw SystemCalendarError(unreachableText(unansweredText(callLimit)));
        return fallback;
    }
};

EdsCalendarStore::EdsCalendarStore(std::chrono::milliseconds answerLimit, std::chrono::milliseconds callLimit)
    : d(std::make_unique<Private>())
{
    d->service = std::make_shared<Service>(Service{answerLimit, nullptr, {}});
    d->callLimit = callLimit;
}

EdsCalendarStore::~EdsCalendarStore()
{
    if (!d->thread)
        return;
    // The service is released on its own thread, after every call handed to it.
    QMetaObject::invokeMethod(
        d->serviceSide.get(), [service = d->service] { service->store.reset(); }, Qt::QueuedConnection);
    d->thread->quit();
    if (!d->thread->wait(std::chrono::duration_cast<std::chrono::milliseconds>(d->callLimit).count())) {
        // A service that never answers would hold the caller for good: the thread is left to
        // end with the process, with what it holds.
        qCWarning(lcCalendarModule) << "the calendar service still has not answered; its thread is left behind";
        d->serviceSide.release();
        d->thread.release();
    }
}

QString EdsCalendarStore::unreachableText(const QString &reason)
{
    QString sentence = u"The desktop's calendar service (Evolution Data Server) cannot be reached."_s;
    if (!reason.isEmpty())
        sentence += u' ' + reason;
    return sentence;
}

QString EdsCalendarStore::unansweredText(std::chrono::milliseconds callLimit)
{
    return u"It did not answer within %1 seconds."_s.arg(double(callLimit.count()) / 1000.0, 0, 'g', 3);
}

QString EdsCalendarStore::unansweredWriteText(std::chrono::milliseconds callLimit)
{
    return u"It did not answer within %1 seconds, after the change had been sent to it: the change may still be made once it answers."_s
        .arg(double(callLimit.count()) / 1000.0, 0, 'g', 3);
}

std::optional<QString> EdsCalendarStore::unavailableReason()
{
    using Reason = std::optional<QString>;
    return d->call<Reason>(
        [](SystemCalendarStore *service, const QString &failure) -> Reason {
            if (service)
                return service->unavailableReason();
            return unreachableText(failure);
        },
        Reason(unreachableText(unansweredText(d->callLimit))), false);
}

QList<SystemCalendar> EdsCalendarStore::calendars()
{
    return d->call<QList<SystemCalendar>>(
        [](SystemCalendarStore *service, const QString &) {
            return service ? service->calendars() : QList<SystemCalendar>{};
        },
        {}, false);
}

std::optional<QString> EdsCalendarStore::defaultCalendarId()
{
    using Id = std::optional<QString>;
    return d->call<Id>(
        [](SystemCalendarStore *service, const QString &) { return service ? service->defaultCalendarId() : Id{}; },
        std::nullopt, false);
}

QList<SystemCalendarEvent> EdsCalendarStore::events(Date from, Date to, const QSet<QString> &calendarIds)
{
    return d->call<QList<SystemCalendarEvent>>(
        [from, to, calendarIds](SystemCalendarStore *service, const QString &) {
            return service ? service->events(from, to, calendarIds) : QList<SystemCalendarEvent>{};
        },
        {}, false);
}

std::optional<SystemCalendarEvent> EdsCalendarStore::event(const QString &eventId)
{
    using Found = std::optional<SystemCalendarEvent>;
    // A lookup that could not be made is never "no such event": its callers would take a
    // deletion for done, or make a new event in place of a change.
    return d->call<Found>(
        [eventId](SystemCalendarStore *service, const QString &failure) {
            if (!service)
                throw SystemCalendarError(unreachableText(failure));
            return service->event(eventId);
        },
        std::nullopt, true);
}

SystemCalendarEvent EdsCalendarStore::save(const std::optional<QString> &eventId,
                                           const SystemCalendarEventChanges &changes)
{
    return d->call<SystemCalendarEvent>(
        [eventId, changes](SystemCalendarStore *service, const QString &failure) {
            if (!service)
                throw SystemCalendarError(unreachableText(failure));
            return service->save(eventId, changes);
        },
        {}, true);
}

void EdsCalendarStore::remove(const QString &eventId, SystemCalendarSpan span)
{
    d->call<Nothing>(
        [eventId, span](SystemCalendarStore *service, const QString &failure) {
            if (!service)
                throw SystemCalendarError(unreachableText(failure));
            service->remove(eventId, span);
            return Nothing{};
        },
        {}, true);
}

} // namespace halvic
