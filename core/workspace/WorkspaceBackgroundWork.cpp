/*
 * Keeps each suspended coroutine in m_waiting under a serial until its watcher, a queued call or
 * the destructor resumes it. The entry leaves the list before the handle is resumed, so no handle
 * is resumed twice.
 */
#include "WorkspaceBackgroundWork.h"

#include <QtCore/QFutureWatcher>

#include <algorithm>

namespace halvic {

namespace {

// A count, not a flag: when an owner goes while an Ending lives, it climbs to 2 and falls back to
// 1, and isEnding() still holds.
thread_local int t_endingOwners = 0;

} // namespace

WorkspaceBackgroundWork::WorkspaceBackgroundWork(QObject *parent)
    : QObject(parent)
{
}

WorkspaceBackgroundWork::~WorkspaceBackgroundWork()
{
    m_ending = true;
    ++t_endingOwners;
    // A resumed coroutine may wait again; it then blocks instead of being added (see Awaiter).
    while (!m_waiting.empty()) {
        Waiting waiting = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (waiting.watcher) {
            // Deleted before the blocking wait, so its finished signal can no longer reach
            // resumeWaiting.
            delete waiting.watcher;
            waiting.future.waitForFinished();
        }
        waiting.handle.resume();
    }
    --t_endingOwners;
}

bool WorkspaceBackgroundWork::isEnding()
{
    return t_endingOwners > 0;
}

WorkspaceBackgroundWork::Ending::Ending()
{
    ++t_endingOwners;
}

WorkspaceBackgroundWork::Ending::~Ending()
{
    --t_endingOwners;
}

void WorkspaceBackgroundWork::suspend(QFuture<void> future, std::coroutine_handle<> handle)
{
    auto *watcher = new QFutureWatcher<void>(this);
    const quint64 serial = ++m_lastSerial;
    m_waiting.push_back(Waiting{future, handle, watcher, serial});
    // Connected before setFuture, or the end of a quick job could be missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, serial] { resumeWaiting(serial); });
    watcher->setFuture(future);
}

void WorkspaceBackgroundWork::suspendForTurn(std::coroutine_handle<> handle)
{
    const quint64 serial = ++m_lastSerial;
    m_waiting.push_back(Waiting{QFuture<void>(), handle, nullptr, serial});
    QMetaObject::invokeMethod(
        this, [this, serial] { resumeWaiting(serial); }, Qt::QueuedConnection);
}

void WorkspaceBackgroundWork::resumeWaiting(quint64 serial)
{
    const auto found = std::find_if(m_waiting.begin(), m_waiting.end(),
                                    [serial](const Waiting &waiting) { return waiting.serial == serial; });
    if (found == m_waiting.end())
        return;
    const std::coroutine_handle<> handle = found->handle;
    // Not deleted directly, as this runs inside the watcher's own signal.
    if (found->watcher)
        found->watcher->deleteLater();
    m_waiting.erase(found);
    // Comes last: the resumed coroutine may add waits or destroy this object.
    handle.resume();
}

} // namespace halvic
