/*
 * Holds one local archive state and announces changes through a signal that carries no data, so
 * listeners read the state back from the coordinator.
 */
#include "EmailArchiveCoordinator.h"

namespace halvic {

EmailArchiveCoordinator::EmailArchiveCoordinator(EmailLocalArchiveState initialState, QObject *parent)
    : QObject(parent)
    , m_state(std::move(initialState))
{
}

void EmailArchiveCoordinator::setState(const EmailLocalArchiveState &state)
{
    if (m_state == state)
        return;
    // The state is written before the signal, here and in the methods below, because directly
    // connected slots run during the emit.
    m_state = state;
    Q_EMIT stateChanged();
}

void EmailArchiveCoordinator::markPending(const QSet<QString> &threadIDs)
{
    m_state.markPending(threadIDs);
    Q_EMIT stateChanged();
}

void EmailArchiveCoordinator::confirm(const QSet<QString> &threadIDs)
{
    m_state.confirm(threadIDs);
    Q_EMIT stateChanged();
}

void EmailArchiveCoordinator::fail(const QSet<QString> &threadIDs)
{
    m_state.fail(threadIDs);
    Q_EMIT stateChanged();
}

void EmailArchiveCoordinator::dropConfirmed(const QSet<QString> &threadIDs)
{
    m_state.dropConfirmed(threadIDs);
    Q_EMIT stateChanged();
}

void EmailArchiveCoordinator::reset()
{
    setState(EmailLocalArchiveState());
}

} // namespace halvic
