#pragma once

#include "cloud/inbox-client/HalvicInboxCloudClient.h"

#include "AwaitTask.h"
#include "FakeCloudServer.h"
#include "Thrown.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace halvic::test {

/// One operation of the client, its result dropped; tests name them in their tables.
using InboxCall = std::function<QCoro::Task<>(const HalvicInboxCloudClient &)>;

template<typename T>
QCoro::Task<> dropped(QCoro::Task<T> task)
{
    co_await std::move(task);
}

/// A client of `base` over the app's own network transport, with a fixed token.
inline HalvicInboxCloudClient inboxClient(const QUrl &base, const QString &token = QStringLiteral("token-1"))
{
    return HalvicInboxCloudClient(HalvicCloudConfiguration(base, std::nullopt, 50),
                                  &HalvicInboxCloudClient::urlSessionFetch,
                                  [token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
}

/// The sentence of what `call` fails with, "ok" when it succeeds. Transport failures read
/// "transport failure".
inline QString outcomeOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const HalvicInboxCloudError &error) {
        return error.errorDescription();
    } catch (const MailTransportError &) {
        return QStringLiteral("transport failure");
    }
    return QStringLiteral("ok");
}

} // namespace halvic::test
