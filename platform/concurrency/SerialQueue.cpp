/*
 * Runs jobs one at a time on a single pool thread; a newer job replaces one still waiting.
 */
#include "SerialQueue.h"

namespace halvic {

SerialQueue::SerialQueue()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

SerialQueue::~SerialQueue()
{
    waitForDone();
}

void SerialQueue::enqueueLatest(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    m_pending = std::move(job);
    if (m_scheduled)
        return;
    m_scheduled = true;
    m_pool.start([this] { drain(); });
}

void SerialQueue::drain()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            job = std::exchange(m_pending, nullptr);
            if (!job) {
                // Cleared under the lock that found nothing pending, so a job enqueued next starts
                // a new drain instead of being stranded.
                m_scheduled = false;
                return;
            }
        }
        job();
    }
}

void SerialQueue::waitForDone()
{
    m_pool.waitForDone();
}

} // namespace halvic
