#include "EmailWorkspaceContactSuggestions.h"

#include "EmailWorkspaceContext.h"

#include <QtCore/QFuture>
#include <QtCore/QPointer>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace halvic {

EmailWorkspaceContactSuggestions::EmailWorkspaceContactSuggestions(EmailWorkspaceContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
}

ChunkedList<EmailMessageProjection>
EmailWorkspaceContactSuggestions::newestMessages(const ChunkedList<EmailMessageProjection> &messages, qsizetype limit)
{
    if (messages.size() <= limit)
        return messages;
    // Ordered by pointer, then copied: a large mailbox is never copied whole for a few hundred.
    QList<const EmailMessageProjection *> order;
    order.reserve(messages.size());
    for (const EmailMessageProjection &message : messages)
        order.append(&message);
    const auto newerFirst = [](const EmailMessageProjection *a, const EmailMessageProjection *b) {
        if (a->receivedAt != b->receivedAt)
            return a->receivedAt > b->receivedAt;
        return a->id < b->id;
    };
    const qsizetype count = std::max<qsizetype>(limit, 0);
    std::partial_sort(order.begin(), order.begin() + count, order.end(), newerFirst);
    ChunkedList<EmailMessageProjection> newest;
    newest.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        newest.append(*order.at(i));
    return newest;
}

void EmailWorkspaceContactSuggestions::setIndex(const EmailContactSuggestionIndex &index)
{
    if (m_index == index)
        return;
    m_index = index;
    Q_EMIT indexChanged();
}

void EmailWorkspaceContactSuggestions::rebuild()
{
    setIndex(EmailContactSuggestionIndex::build(newestMessages(m_context.snapshot().messages, messageLimit)));
}

void EmailWorkspaceContactSuggestions::scheduleRefresh(int delayMilliseconds)
{
    cancelRefresh();
    // Taken now: the refresh reflects the mail the caller just adopted, not whatever comes later.
    // The list is shared, not copied; its newest messages are picked on the pool when the refresh
    // runs, not on this thread while a loaded mailbox's rows are still on their way.
    m_refreshMessages = m_context.snapshot().messages;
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
            return EmailContactSuggestionIndex::build(newestMessages(messages, refreshMessageLimit));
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
