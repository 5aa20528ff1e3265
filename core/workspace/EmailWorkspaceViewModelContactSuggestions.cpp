#include "EmailWorkspaceViewModel.h"

#include <QtCore/QFuture>

#include <QtConcurrent/QtConcurrentRun>

namespace halvic {

void EmailWorkspaceViewModel::rebuildContactSuggestions()
{
    setContactSuggestionIndex(
        EmailContactSuggestionIndex::build(newestMessages(m_snapshot.messages, contactSuggestionMessageLimit)));
}

void EmailWorkspaceViewModel::scheduleContactSuggestionRefresh(int delayMilliseconds)
{
    cancelContactSuggestionRefresh();
    // Taken now: the refresh reflects the mail the caller just adopted, not whatever comes later.
    // The list is shared, not copied (its chunks are copied only if written meanwhile); its newest
    // messages are picked on the pool, when the refresh runs.
    m_contactSuggestionRefreshMessages = m_snapshot.messages;
    m_contactSuggestionRefreshPending = true;
    if (!m_contactSuggestionRefreshDelay) {
        // A timer rather than a sleeping task: stopping it cancels, and it goes with the model.
        m_contactSuggestionRefreshDelay = new QTimer(this);
        m_contactSuggestionRefreshDelay->setSingleShot(true);
        connect(m_contactSuggestionRefreshDelay, &QTimer::timeout, this, [this] {
            const quint64 generation = m_contactSuggestionRefreshGeneration;
            const QPointer<EmailWorkspaceViewModel> self(this);
            QFuture<EmailContactSuggestionIndex> building =
                QtConcurrent::run([messages = std::exchange(m_contactSuggestionRefreshMessages, {})] {
                    return EmailContactSuggestionIndex::build(
                        newestMessages(messages, contactSuggestionRefreshMessageLimit));
                });
            building.then(this, [self, generation](const EmailContactSuggestionIndex &index) {
                if (!self || self->m_contactSuggestionRefreshGeneration != generation)
                    return;
                self->m_contactSuggestionRefreshPending = false;
                self->setContactSuggestionIndex(index);
            });
        });
    }
    m_contactSuggestionRefreshDelay->start(std::max(delayMilliseconds, 0));
}

void EmailWorkspaceViewModel::cancelContactSuggestionRefresh()
{
    ++m_contactSuggestionRefreshGeneration;
    m_contactSuggestionRefreshPending = false;
    m_contactSuggestionRefreshMessages.clear();
    if (m_contactSuggestionRefreshDelay)
        m_contactSuggestionRefreshDelay->stop();
}

} // namespace halvic
