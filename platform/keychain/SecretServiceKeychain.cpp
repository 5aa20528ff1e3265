#include "SecretServiceKeychain.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QObject>
#include <QtCore/QThread>

#include <qt6keychain/keychain.h>

#include <future>
#include <mutex>

namespace halvic {

struct SecretServiceKeychain::Outcome
{
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QByteArray data;
};

namespace {

QString serviceName(const KeychainItem &item)
{
    // The secret service has no access groups; the group becomes part of the service name so
    // that items of different groups stay apart, as they do elsewhere.
    return item.accessGroup.isEmpty() ? item.service : item.accessGroup + QLatin1Char('/') + item.service;
}

bool mentionsBus(const QString &text)
{
    return text.contains(QLatin1String("D-Bus"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("DBus"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("org.freedesktop.secrets"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("ServiceUnknown"), Qt::CaseInsensitive);
}

[[noreturn]] void throwFor(QKeychain::Error error, const QString &reason)
{
    switch (error) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: throw KeychainError(KeychainError::Kind::Unavailable, reason);
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser: throw KeychainError(KeychainError::Kind::AccessDenied, reason);
    case QKeychain::OtherError:
        // QtKeychain reports a missing or unreachable secret service as an "other" error.
        if (!SecretServiceKeychain::hasSessionBus() || mentionsBus(reason))
            throw KeychainError(KeychainError::Kind::Unavailable, reason);
        throw KeychainError(KeychainError::Kind::Other, reason);
    default: throw KeychainError(KeychainError::Kind::Other, reason);
    }
}

// QtKeychain queues the jobs of the whole process in one object, made on the thread of the first
// job and guarded by nothing: jobs started or finished on two threads change it at once. So one
// thread owns the secret store for the life of the process, and every job starts and ends there.
struct OwnerThread
{
    std::mutex mutex;
    QThread *thread = nullptr;
    QObject *context = nullptr;
    bool ended = false;
};

OwnerThread &owner()
{
    static OwnerThread *const instance = new OwnerThread;
    return *instance;
}

// Runs as the application goes, so that no thread outlives it.
void endOwnerThread()
{
    OwnerThread &state = owner();
    QThread *thread = nullptr;
    QObject *context = nullptr;
    {
        std::lock_guard lock(state.mutex);
        state.ended = true;
        std::swap(thread, state.thread);
        std::swap(context, state.context);
    }
    if (!thread)
        return;
    thread->quit();
    thread->wait();
    delete context;
    delete thread;
}

// Hands `work` to the owner thread; false once the application has gone.
bool postToOwner(std::function<void()> work)
{
    OwnerThread &state = owner();
    std::lock_guard lock(state.mutex);
    if (state.ended)
        return false;
    if (!state.thread) {
        state.thread = new QThread;
        state.thread->setObjectName(QStringLiteral("SecretServiceKeychain"));
        state.context = new QObject;
        state.context->moveToThread(state.thread);
        state.thread->start();
        qAddPostRoutine(endOwnerThread);
    }
    return QMetaObject::invokeMethod(state.context, std::move(work), Qt::QueuedConnection);
}

bool onOwnerThread()
{
    OwnerThread &state = owner();
    std::lock_guard lock(state.mutex);
    return state.thread && QThread::currentThread() == state.thread;
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{
}

SecretServiceKeychain::~SecretServiceKeychain() = default;

bool SecretServiceKeychain::hasSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

SecretServiceKeychain::Outcome SecretServiceKeychain::run(const std::function<QKeychain::Job *()> &makeJob)
{
    // Without a session bus QtKeychain would try to start one for an X display; there is nobody to ask.
    if (!hasSessionBus())
        throw KeychainError(KeychainError::Kind::Unavailable, QStringLiteral("no session bus is available"));
    if (onOwnerThread())
        throw KeychainError(KeychainError::Kind::Other, QStringLiteral("a keychain call was made from inside another"));

    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = promise->get_future();
    const bool posted = postToOwner([makeJob, promise] {
        QKeychain::Job *job = makeJob();
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job *finished) {
            Outcome outcome{finished->error(), finished->errorString(), {}};
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                outcome.data = read->binaryData();
            promise->set_value(std::move(outcome));
        });
        job->start();
    });
    if (!posted)
        throw KeychainError(KeychainError::Kind::Unavailable, QStringLiteral("the application is closing"));
    if (future.wait_for(m_timeout) != std::future_status::ready)
        throw KeychainError(KeychainError::Kind::Unavailable,
                            QStringLiteral("the secret service did not answer in time"));
    try {
        return future.get();
    } catch (const std::future_error &) {
        // The owner thread ended with the job still queued.
        throw KeychainError(KeychainError::Kind::Unavailable, QStringLiteral("the application is closing"));
    }
}

std::optional<QByteArray> SecretServiceKeychain::read(const KeychainItem &item)
{
    const Outcome outcome = run([item] {
        auto *job = new QKeychain::ReadPasswordJob(serviceName(item));
        job->setKey(item.account);
        return job;
    });
    if (outcome.error == QKeychain::EntryNotFound)
        return std::nullopt;
    if (outcome.error != QKeychain::NoError)
        throwFor(outcome.error, outcome.errorString);
    return outcome.data;
}

void SecretServiceKeychain::write(const KeychainItem &item, const QByteArray &secret)
{
    const Outcome outcome = run([item, secret] {
        auto *job = new QKeychain::WritePasswordJob(serviceName(item));
        job->setKey(item.account);
        job->setBinaryData(secret);
        return job;
    });
    if (outcome.error != QKeychain::NoError)
        throwFor(outcome.error, outcome.errorString);
}

bool SecretServiceKeychain::remove(const KeychainItem &item)
{
    // The secret service reports deleting a missing item as success; asking first tells the two apart.
    if (!read(item))
        return false;
    const Outcome outcome = run([item] {
        auto *job = new QKeychain::DeletePasswordJob(serviceName(item));
        job->setKey(item.account);
        return job;
    });
    if (outcome.error == QKeychain::EntryNotFound)
        return false;
    if (outcome.error != QKeychain::NoError)
        throwFor(outcome.error, outcome.errorString);
    return true;
}

} // namespace halvic
