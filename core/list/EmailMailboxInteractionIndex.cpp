#include "EmailMailboxInteractionIndex.h"

#include "concurrency/ParallelChunks.h"

#include <algorithm>
#include <numeric>

namespace halvic {

const EmailThreadProjection *EmailMailboxInteractionIndex::threadByID(QStringView id) const
{
    const auto found = m_threadPositions.position(id, m_threads);
    return found ? &m_threads.at(*found) : nullptr;
}

const EmailMessageProjection *EmailMailboxInteractionIndex::messageByID(QStringView id) const
{
    const auto found = m_messagePositions.position(id, m_messages);
    return found ? &m_messages.at(*found) : nullptr;
}

std::optional<qsizetype> EmailMailboxInteractionIndex::messagePosition(QStringView id) const
{
    return m_messagePositions.position(id, m_messages);
}

ChunkedList<EmailMessageProjection> EmailMailboxInteractionIndex::messagesOfThread(const QString &threadID) const
{
    ChunkedList<EmailMessageProjection> members;
    const EmailThreadProjection *thread = threadByID(threadID);
    if (!thread)
        return members;
    QList<const EmailMessageProjection *> found;
    found.reserve(thread->messageIDs.size());
    for (const QString &id : thread->messageIDs) {
        if (const EmailMessageProjection *message = messageByID(id))
            found.append(message);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto *a, const auto *b) { return a->receivedAt < b->receivedAt; });
    members.reserve(found.size());
    for (const EmailMessageProjection *message : std::as_const(found))
        members.append(*message);
    return members;
}

std::span<const qint32> EmailMailboxInteractionIndex::messagePositionsOfThread(qsizetype threadPosition) const
{
    if (threadPosition < 0 || threadPosition + 1 >= m_threadMessageOffsets.size())
        return {};
    const qint32 begin = m_threadMessageOffsets.at(threadPosition);
    return std::span<const qint32>(m_threadMessagePositions.constData() + begin,
                                   std::size_t(m_threadMessageOffsets.at(threadPosition + 1) - begin));
}

bool EmailMailboxInteractionIndex::holds(const ChunkedList<EmailThreadProjection> &threads,
                                         const ChunkedList<EmailMessageProjection> &messages) const
{
    return m_threads.isSharedWith(threads) && m_messages.isSharedWith(messages);
}

EmailMailboxInteractionIndex EmailMailboxInteractionIndex::make(EmailMailboxInteractionIndexKey key,
                                                                const ChunkedList<EmailThreadProjection> &threads,
                                                                const ChunkedList<EmailMessageProjection> &messages)
{
    EmailMailboxInteractionIndex index;
    index.key = key;
    index.m_threads = threads;
    index.m_messages = messages;
    // A repeated identifier keeps its last element. The messages' identifiers are hashed first,
    // on every thread free to help; their table is then placed on one thread while another
    // builds the threads' table. Built side by side from the start, the two took as long as the
    // messages' table alone on one thread, the other idle once the threads' was done.
    {
        const std::vector<std::size_t> messageHashes = EmailIdentifierPositions::hashesOf(index.m_messages);
        runChunksInParallel(2, [&index, &messageHashes](qsizetype table) {
            if (table == 0)
                index.m_messagePositions = EmailIdentifierPositions::build(index.m_messages, messageHashes);
            else
                index.m_threadPositions = EmailIdentifierPositions::build(index.m_threads);
        });
    }

    // Each thread's messages, by position, in one list for all threads: its lookups run in
    // parallel chunks of threads, each into a list of its own, joined in thread order.
    const qsizetype threadCount = index.m_threads.size();
    constexpr qsizetype chunkSize = 4096;
    const qsizetype chunkCount = (threadCount + chunkSize - 1) / chunkSize;
    index.m_threadMessageOffsets = QList<qint32>(threadCount + 1, 0);
    QList<QList<qint32>> chunkPositions(chunkCount);
    const auto gather = [&index, &chunkPositions](qsizetype chunk) {
        const qsizetype begin = chunk * chunkSize;
        const qsizetype end = std::min(index.m_threads.size(), begin + chunkSize);
        QList<qint32> &positions = chunkPositions[chunk];
        for (qsizetype i = begin; i < end; ++i) {
            const qsizetype before = positions.size();
            for (const QString &id : index.m_threads.at(i).messageIDs) {
                if (const auto found = index.m_messagePositions.position(id, index.m_messages))
                    positions.append(qint32(*found));
            }
            // Counts first; they become offsets once every chunk is done.
            index.m_threadMessageOffsets[i + 1] = qint32(positions.size() - before);
        }
    };
    runChunksInParallel(chunkCount, gather);
    qsizetype total = 0;
    for (const QList<qint32> &chunk : std::as_const(chunkPositions))
        total += chunk.size();
    index.m_threadMessagePositions.reserve(total);
    for (const QList<qint32> &chunk : std::as_const(chunkPositions))
        index.m_threadMessagePositions.append(chunk);
    std::partial_sum(index.m_threadMessageOffsets.begin(), index.m_threadMessageOffsets.end(),
                     index.m_threadMessageOffsets.begin());
    return index;
}

} // namespace halvic
