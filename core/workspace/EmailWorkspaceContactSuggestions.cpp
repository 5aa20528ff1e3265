#include "EmailWorkspaceContactSuggestions.h"

#include "EmailWorkspaceViewModel.h"

#include <QtCore/QFuture>
#include <QtCore/QPointer>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace halvic {

EmailWorkspaceContactSuggestions::EmailWorkspaceContactSuggestions(QObject *parent)
    : QObject(parent)
{
}

void EmailWorkspaceContactSuggestions::setIndex(const EmailContactSuggestionIndex &index)
{
    if (m_index == index)
        return;
    m_index = index;
    Q_EMIT indexChanged();
}

void EmailWorkspaceContactSuggestions::rebuild(const ChunkedList<EmailMessageProjection> &messages)
{
    setIndex(EmailContactSuggestionIndex::build(EmailWorkspaceViewModel::newestMessages(messages, messageLimit)));
}

void EmailWorkspaceContactSuggestions::scheduleRefresh(const ChunkedList<EmailMessageProjection> &messages,
                                                       int delayMilliseconds)
{
    cancelRefresh();
    // Taken now: the refresh reflects the mail the caller just adopted, not whatever comes later.
    // The list is shared, not copied; its newest messages are picked on the pool when the refresh
    // runs, not on this thread while a loaded mailbox's rows are still on their way.
    m_refreshMessages = messages;
    m_refreshPending = true;
    if (!m_refreshDelay) {
        m_refreshDelay = new QTimer(this);
        m_refreshDelay->setSingleShot(true);
        connect(m_refreshDelay, &QTimer::timeout, this, &EmailWorkspaceContactSuggestions::startRefresh);
    }
    m_refreshDelay->start(std::max(delayMilliseconds, 0));
}

void EmailWorkspaceContactSuggestions::startRefresh()
{
    const quint64 generation = m_refreshGeneration;
    const QPointer<EmailWorkspaceContactSuggestions> self(this);
    QFuture<EmailContactSuggestionIndex> building =
        QtConcurrent::run([messages = std::exchange(m_refreshMessages, {})] {
            return EmailContactSuggestionIndex::build(
                EmailWorkspaceViewModel::newestMessages(messages, refreshMessageLimit));
        });
    building.then(this, [self, generation](const EmailContactSuggestionIndex &index) {
        if (!self || self->m_refreshGeneration != generation)
            return;
        self->m_refreshPending = false;
        self->setIndex(index);
    });
}

void EmailWorkspaceContactSuggestions::cancelRefresh()
{
    ++m_refreshGeneration;
    m_refreshPending = false;
    m_refreshMessages.clear();
    if (m_refreshDelay)
        m_refreshDelay->stop();
}

} // namespace halvic
