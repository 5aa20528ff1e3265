#include "EmailSQLiteStore.h"

#include "EmailProjectionBuilder.h"

#include <QtCore/QHash>

#include <algorithm>
#include <vector>

namespace halvic {

namespace {

/// Where a page of messages goes among the stored ones, newest first: a stored message the page
/// replaces keeps its place, and a new message goes after every stored one of its time, new ones
/// of one time in the order they arrived.
class MessagePageMerge
{
public:
    MessagePageMerge(const ChunkedList<EmailMessageProjection> &stored, const ChunkedList<EmailMessageProjection> &page)
        : m_stored(stored)
        , m_page(page)
    {
    }

    /// Whether the page merges in place: the stored messages stand newest first, the page lists
    /// no message twice, and each message it replaces keeps its time. Finds where each goes.
    bool plan()
    {
        if (!storedAreNewestFirst() || !findReplaced())
            return false;
        sortArriving();
        return true;
    }
    /// The stored messages with the page merged in; noted in `changed` and `added`.
    ChunkedList<EmailMessageProjection> merged();
    /// (stored position, merged position) of each stored message the page replaced.
    const QList<std::pair<qsizetype, qsizetype>> &changed() const { return m_changed; }
    /// The merged position of each new message.
    const QList<qsizetype> &added() const { return m_added; }

private:
    bool storedAreNewestFirst() const;
    bool findReplaced();
    void sortArriving();
    void addArrivingNewerThan(ChunkedList<EmailMessageProjection> &merged, const EmailMessageProjection *stored);

    const ChunkedList<EmailMessageProjection> &m_stored;
    const ChunkedList<EmailMessageProjection> &m_page;
    /// Stored messages the page replaces, in stored order, as (stored position, page position).
    QList<std::pair<qsizetype, qsizetype>> m_replaced;
    /// The page positions of new messages, newest first once sorted.
    QList<qsizetype> m_arriving;
    qsizetype m_nextArriving = 0;
    QList<std::pair<qsizetype, qsizetype>> m_changed;
    QList<qsizetype> m_added;
};

bool MessagePageMerge::storedAreNewestFirst() const
{
    for (qsizetype index = 1; index < m_stored.size(); ++index) {
        if (m_stored.at(index - 1).receivedAt < m_stored.at(index).receivedAt)
            return false;
    }
    return true;
}

bool MessagePageMerge::findReplaced()
{
    QHash<QString, qsizetype> incoming;
    incoming.reserve(m_page.size());
    for (qsizetype index = 0; index < m_page.size(); ++index) {
        if (incoming.contains(m_page.at(index).id))
            return false;
        incoming.insert(m_page.at(index).id, index);
    }
    std::vector<bool> isStored(size_t(m_page.size()), false);
    for (qsizetype index = 0; index < m_stored.size(); ++index) {
        const auto hit = incoming.constFind(m_stored.at(index).id);
        if (hit == incoming.cend())
            continue;
        if (isStored[size_t(*hit)] || m_page.at(*hit).receivedAt != m_stored.at(index).receivedAt)
            return false;
        isStored[size_t(*hit)] = true;
        m_replaced.append({index, *hit});
    }
    for (qsizetype index = 0; index < m_page.size(); ++index) {
        if (!isStored[size_t(index)])
            m_arriving.append(index);
    }
    return true;
}

void MessagePageMerge::sortArriving()
{
    std::stable_sort(m_arriving.begin(), m_arriving.end(),
                     [&](qsizetype a, qsizetype b) { return m_page.at(a).receivedAt > m_page.at(b).receivedAt; });
}

void MessagePageMerge::addArrivingNewerThan(ChunkedList<EmailMessageProjection> &merged,
                                            const EmailMessageProjection *stored)
{
    while (m_nextArriving < m_arriving.size()
           && (!stored || m_page.at(m_arriving.at(m_nextArriving)).receivedAt > stored->receivedAt)) {
        m_added.append(merged.size());
        merged.append(m_page.at(m_arriving.at(m_nextArriving++)));
    }
}

ChunkedList<EmailMessageProjection> MessagePageMerge::merged()
{
    ChunkedList<EmailMessageProjection> merged;
    merged.reserve(m_stored.size() + m_arriving.size());
    qsizetype nextReplaced = 0;
    for (qsizetype index = 0; index < m_stored.size(); ++index) {
        addArrivingNewerThan(merged, &m_stored.at(index));
        if (nextReplaced < m_replaced.size() && m_replaced.at(nextReplaced).first == index) {
            m_changed.append({index, merged.size()});
            merged.append(m_page.at(m_replaced.at(nextReplaced++).second));
        } else {
            merged.append(m_stored.at(index));
        }
    }
    addArrivingNewerThan(merged, nullptr);
    return merged;
}

} // namespace

std::optional<EmailWorkspaceSnapshot>
EmailSQLiteStore::mergeMessagesInPlace(const ChunkedList<EmailMessageProjection> &page, Date now,
                                       bool observesProviderState)
{
    return runImmediateTransaction([&]() -> std::optional<EmailWorkspaceSnapshot> {
        std::lock_guard guard(m_lock);
        const EmailWorkspaceSnapshot stored = loadSnapshot();
        const ChunkedList<EmailMessageProjection> &messages = stored.messages;
        MessagePageMerge merge(messages, page);
        if (!merge.plan())
            return std::nullopt;
        ChunkedList<EmailMessageProjection> merged = merge.merged();

        const Date updatedAt = std::max(now, stored.updatedAt);
        ChunkedList<EmailThreadProjection> rebuilt;
        std::optional<ChunkedList<EmailThreadProjection>> threads = EmailProjectionBuilder::rebuildMerged(
            stored.threads, messages, merged, merge.changed(), merge.added(), &rebuilt);
        if (!threads)
            return std::nullopt;
        if (observesProviderState)
            recordProviderObservation();
        QList<PendingRecord> messageRows;
        for (const auto &[storedPosition, position] : merge.changed()) {
            const EmailMessageProjection &message = merged.at(position);
            if (message != messages.at(storedPosition))
                messageRows.append({message.id, message.accountId, message.receivedAt, json::encode(message.toJson())});
        }
        for (qsizetype position : merge.added()) {
            const EmailMessageProjection &message = merged.at(position);
            messageRows.append({message.id, message.accountId, message.receivedAt, json::encode(message.toJson())});
        }
        QList<PendingRecord> threadRows;
        for (const EmailThreadProjection &thread : std::as_const(rebuilt))
            threadRows.append({thread.id, thread.accountId, thread.newestMessageAt, json::encode(thread.toJson())});
        writeRecordRows(QStringLiteral("message"), messageRows, {});
        writeRecordRows(QStringLiteral("thread"), threadRows, {});
        bumpStateRevision(updatedAt);
        EmailWorkspaceSnapshot next = stored;
        next.messages = std::move(merged);
        next.threads = std::move(*threads);
        next.updatedAt = updatedAt;
        m_cached = next;
        m_cachedPositions.reset();
        m_awaitsReadying = false;
        return next;
    });
}

} // namespace halvic
