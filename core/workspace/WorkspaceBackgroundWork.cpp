#include "WorkspaceBackgroundWork.h"

#include <QtCore/QFutureWatcher>

#include <algorithm>

namespace halvic {

WorkspaceBackgroundWork::WorkspaceBackgroundWork(QObject *parent)
    : QObject(parent)
{
}

WorkspaceBackgroundWork::~WorkspaceBackgroundWork()
{
    m_ending = true;
    // A resumed coroutine may wait again; it then blocks instead of being added (see Awaiter).
    while (!m_waiting.empty()) {
        Waiting waiting = std::move(m_waiting.front());
        m_waiting.pop_front();
        delete waiting.watcher;
        waiting.future.waitForFinished();
        waiting.handle.resume();
    }
}

void WorkspaceBackgroundWork::suspend(QFuture<void> future, std::coroutine_handle<> handle)
{
    auto *watcher = new QFutureWatcher<void>(this);
    m_waiting.push_back(Waiting{future, handle, watcher});
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const auto found = std::find_if(m_waiting.begin(), m_waiting.end(),
                                        [watcher](const Waiting &waiting) { return waiting.watcher == watcher; });
        if (found == m_waiting.end())
            return;
        const std::coroutine_handle<> handle = found->handle;
        m_waiting.erase(found);
        watcher->deleteLater();
        handle.resume();
    });
    watcher->setFuture(future);
}

} // namespace halvic
