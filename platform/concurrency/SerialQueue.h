#pragma once

#include <QtCore/QThreadPool>

#include <functional>
#include <mutex>

namespace halvic {

/// One worker thread that runs jobs one after another and keeps only the latest pending job:
/// a job enqueued while another waits replaces it (a newer snapshot makes an older one moot).
/// The running job always finishes.
class SerialQueue
{
public:
    SerialQueue();
    ~SerialQueue();

    void enqueueLatest(std::function<void()> job);
    /// Blocks until the running and the pending job are done.
    void waitForDone();

private:
    void drain();

    QThreadPool m_pool;
    std::mutex m_mutex;
    std::function<void()> m_pending;
    bool m_scheduled = false;
};

} // namespace halvic
