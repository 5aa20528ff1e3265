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
        QList<EmailThreadProjection> shared;
        QList<EmailThreadProjection> rebuilt;
    };

    EmailSharedThreadList() = default;
    /// `order` points into `storage` only.
    EmailSharedThreadList(std::shared_ptr<const Storage> storage, QList<const EmailThreadProjection *> order)
        : m_storage(std::move(storage))
        , m_order(std::move(order))
    {
    }

    /// Every thread of `threads`, in its order.
    static EmailSharedThreadList holding(QList<EmailThreadProjection> threads)
    {
        auto storage = std::make_shared<Storage>();
        storage->shared = std::move(threads);
        QList<const EmailThreadProjection *> order;
        order.reserve(storage->shared.size());
        for (const EmailThreadProjection &thread : std::as_const(storage->shared))
            order.append(&thread);
        return EmailSharedThreadList(std::move(storage), std::move(order));
    }

    qsizetype size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }
    const EmailThreadProjection &at(qsizetype i) const { return *m_order.at(i); }
    const EmailThreadProjection &first() const { return *m_order.first(); }
    const QList<const EmailThreadProjection *> &pointers() const { return m_order; }
    /// The lists the pointers point into, for holders of pointers of their own.
    const std::shared_ptr<const Storage> &storage() const { return m_storage; }
    /// The threads as values (a copy of each).
    QList<EmailThreadProjection> toList() const
    {
        QList<EmailThreadProjection> threads;
        threads.reserve(m_order.size());
        for (const EmailThreadProjection *thread : m_order)
            threads.append(*thread);
        return threads;
    }

private:
    std::shared_ptr<const Storage> m_storage;
    QList<const EmailThreadProjection *> m_order;
};

} // namespace halvic
