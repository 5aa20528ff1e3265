/*
 * Sets and reads a stop flag that token copies share, and keeps the current work's token in a
 * handle.
 */
#include "Cancellation.h"

namespace halvic {

CancellationToken::CancellationToken()
    : m_flag(std::make_shared<std::atomic<bool>>(false))
{
}

void CancellationToken::cancel() const
{
    m_flag->store(true);
}

bool CancellationToken::isCancelled() const
{
    return m_flag->load();
}

CancellationToken TaskHandle::restart()
{
    // The old flag is set before the token is replaced, because work already started watches that
    // flag.
    cancel();
    m_token = CancellationToken();
    return *m_token;
}

void TaskHandle::cancel()
{
    if (m_token)
        m_token->cancel();
    m_token.reset();
}

bool TaskHandle::isActive() const
{
    return m_token && !m_token->isCancelled();
}

} // namespace halvic
