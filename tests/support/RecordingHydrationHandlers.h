#pragma once

#include "core/session/EmailBackendHydrationHandlers.h"

#include <qcoro/qcorotimer.h>

#include <QtCore/QHash>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace halvic::test {

/// One delivery the coordinator made.
struct HydrationCall
{
    enum class Kind { accounts, replace, upsert, remove, activity };
    Kind kind;
    /// Message identifiers (replace, upsert, remove) or account identifiers.
    QStringList ids;
    EmailBackendSyncActivity activity;
};

// Calls are built as named values before co_await: GCC 12 destroys a braced temporary in a
// co_await argument twice.

/// Stands in for the workspace: records every delivery in order and keeps the local messages
/// the deliveries add up to. Every handler really suspends, as the workspace's do, and calls
/// `onCall` while suspended, so a test can change the session at exactly that point.
class RecordingHydrationHandlers
{
public:
    struct State
    {
        QList<HydrationCall> calls;
        QHash<QString, EmailMessageProjection> messages;
        QList<EmailBackendAccount> accounts;
        std::function<void(const HydrationCall &)> onCall;
        /// Makes the next replaceMessages throw (a failed save).
        bool failNextReplace = false;
        /// Deliveries waiting for their turn of the event loop. A test that ends while one
        /// waits lets it finish first, else its callers stay suspended for good.
        int suspended = 0;
    };

    std::shared_ptr<State> state = std::make_shared<State>();

    EmailBackendHydrationHandlers handlers() const
    {
        const std::shared_ptr<State> s = state;
        EmailBackendHydrationHandlers h;
        h.accountsChanged = [s](QList<EmailBackendAccount> accounts) -> QCoro::Task<> {
            QStringList ids;
            for (const EmailBackendAccount &a : accounts)
                ids.append(a.id);
            HydrationCall call{HydrationCall::Kind::accounts, ids, {}};
            co_await deliver(s, std::move(call));
            s->accounts = accounts;
        };
        h.replaceMessages = [s](ChunkedList<EmailMessageProjection> messages) -> QCoro::Task<> {
            HydrationCall call{HydrationCall::Kind::replace, idsOf(messages), {}};
            co_await deliver(s, std::move(call));
            if (std::exchange(s->failNextReplace, false))
                throw std::runtime_error("save failed");
            s->messages.clear();
            for (const EmailMessageProjection &m : messages)
                s->messages.insert(m.id, m);
        };
        h.upsertMessages = [s](ChunkedList<EmailMessageProjection> messages) -> QCoro::Task<> {
            HydrationCall call{HydrationCall::Kind::upsert, idsOf(messages), {}};
            co_await deliver(s, std::move(call));
            for (const EmailMessageProjection &m : messages)
                s->messages.insert(m.id, m);
        };
        h.removeMessages = [s](QStringList ids) -> QCoro::Task<> {
            HydrationCall call{HydrationCall::Kind::remove, ids, {}};
            co_await deliver(s, std::move(call));
            for (const QString &id : ids)
                s->messages.remove(id);
        };
        h.activityChanged = [s](EmailBackendSyncActivity activity) -> QCoro::Task<> {
            HydrationCall call{HydrationCall::Kind::activity, {}, activity};
            co_await deliver(s, std::move(call));
        };
        return h;
    }

    QList<HydrationCall> callsOf(HydrationCall::Kind kind) const
    {
        QList<HydrationCall> found;
        for (const HydrationCall &call : std::as_const(state->calls))
            if (call.kind == kind)
                found.append(call);
        return found;
    }

    QStringList activityMessages() const
    {
        QStringList messages;
        for (const HydrationCall &call : callsOf(HydrationCall::Kind::activity))
            messages.append(call.activity.message);
        return messages;
    }

private:
    static QStringList idsOf(const ChunkedList<EmailMessageProjection> &messages)
    {
        QStringList ids;
        ids.reserve(messages.size());
        for (const EmailMessageProjection &m : messages)
            ids.append(m.id);
        return ids;
    }

    static QCoro::Task<> deliver(std::shared_ptr<State> s, HydrationCall call)
    {
        s->calls.append(call);
        ++s->suspended;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        --s->suspended;
        if (s->onCall)
            s->onCall(call);
    }
};

} // namespace halvic::test
