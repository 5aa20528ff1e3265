/*
 * Tracks archived threads by moving their identifiers between two sets: `markPending` and
 * `confirm` add to one and subtract the same identifiers from the other, which keeps them
 * disjoint, while `fail` takes them out of both so that the threads show again.
 */
#include "EmailLocalArchiveState.h"

namespace halvic {

EmailLocalArchiveState::EmailLocalArchiveState(QSet<QString> pending, QSet<QString> confirmed)
    : m_pending(std::move(pending))
    , m_confirmed(std::move(confirmed))
{
    m_confirmed.subtract(m_pending);
}

QSet<QString> EmailLocalArchiveState::hiddenThreadIDs() const
{
    QSet<QString> hidden = m_pending;
    hidden.unite(m_confirmed);
    return hidden;
}

bool EmailLocalArchiveState::isHiddenFromInbox(const QString &threadID) const
{
    return m_pending.contains(threadID) || m_confirmed.contains(threadID);
}

void EmailLocalArchiveState::markPending(const QSet<QString> &threadIDs)
{
    // A confirmed thread that is archived again goes back to pending, where `dropConfirmed` cannot
    // reach it.
    m_pending.unite(threadIDs);
    m_confirmed.subtract(threadIDs);
}

void EmailLocalArchiveState::confirm(const QSet<QString> &threadIDs)
{
    m_pending.subtract(threadIDs);
    m_confirmed.unite(threadIDs);
}

void EmailLocalArchiveState::fail(const QSet<QString> &threadIDs)
{
    m_pending.subtract(threadIDs);
    m_confirmed.subtract(threadIDs);
}

void EmailLocalArchiveState::dropConfirmed(const QSet<QString> &threadIDs)
{
    m_confirmed.subtract(threadIDs);
}

} // namespace halvic
