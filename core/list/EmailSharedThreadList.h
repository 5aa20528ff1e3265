#pragma once

#include "core/model/EmailThreadProjection.h"

#include <QtCore/QList>

#include <memory>

namespace halvic {

/// Threads in an order of their own (filtered, sorted), held as pointers into lists this value
/// keeps alive: a snapshot's own thread list, shared rather than copied, and the few threads
/// that pending actions rebuilt. A filtered list of the whole mailbox thus copies no thread.
/// The lists are never changed once made, so the pointers stay valid while any copy lives.
class EmailSharedThreadList
{
public:
    /// What the pointers point into.
    struct Storage
    {
        ChunkedList<EmailThreadProjection> shared;
        ChunkedList<EmailThreadProjection> rebuilt;
    };

    EmailSharedThreadList() = default;
    /// `order` points into `storage` only; `positions` holds, for each of them, its position in
    /// `storage->shared`, or -1 for a rebuilt thread.
    EmailSharedThreadList(std::shared_ptr<const Storage> storage, QList<const EmailThreadProjection *> order,
                          QList<qint32> positions)
        : m_storage(std::move(storage))
        , m_order(std::move(order))
        , m_positions(std::move(positions))
    {
        Q_ASSERT(m_order.size() == m_positions.size());
    }

    /// Every thread of `threads`, in its order.
    static EmailSharedThreadList holding(ChunkedList<EmailThreadProjection> threads)
    {
        auto storage = std::make_shared<Storage>();
        storage->shared = std::move(threads);
        QList<const EmailThreadProjection *> order;
        QList<qint32> positions;
        order.reserve(storage->shared.size());
        positions.reserve(storage->shared.size());
        for (const EmailThreadProjection &thread : std::as_const(storage->shared)) {
            positions.append(qint32(order.size()));
            order.append(&thread);
        }
        return EmailSharedThreadList(std::move(storage), std::move(order), std::move(positions));
    }

    qsizetype size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }
    const EmailThreadProjection &at(qsizetype i) const { return *m_order.at(i); }
    const EmailThreadProjection &first() const { return *m_order.first(); }
    const QList<const EmailThreadProjection *> &pointers() const { return m_order; }
    /// Where thread i stands in `storage()->shared`, or -1 when it is a rebuilt one: a holder
    /// of the shared list finds its own thread's position without a search.
    qsizetype sharedPosition(qsizetype i) const { return m_positions.at(i); }
    const QList<qint32> &sharedPositions() const { return m_positions; }
    /// The lists the pointers point into, for holders of pointers of their own.
    const std::shared_ptr<const Storage> &storage() const { return m_storage; }
    /// The threads as values (a copy of each).
    ChunkedList<EmailThreadProjection> toList() const
    {
        ChunkedList<EmailThreadProjection> threads;
        threads.reserve(m_order.size());
        for (const EmailThreadProjection *thread : m_order)
            threads.append(*thread);
        return threads;
    }

private:
    std::shared_ptr<const Storage> m_storage;
    QList<const EmailThreadProjection *> m_order;
    QList<qint32> m_positions;
};

} // namespace halvic
