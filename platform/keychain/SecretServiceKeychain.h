#pragma once

#include "Keychain.h"

#include <chrono>
#include <functional>
#include <memory>

namespace QKeychain {
class Job;
}

namespace halvic {

/// The desktop's secret service (through QtKeychain), with the insecure plain-file fallback off.
///
/// QtKeychain answers through an event loop and queues every job of the process in one object of
/// its own that is not safe across threads. So every job of every instance runs on one thread of
/// the process that owns the secret store, with an event loop of its own; a call from any thread
/// (the GUI thread or a pool thread) hands its job over and blocks until the job ends, so the
/// caller's event loop is never spun and no GUI event is delivered in the middle of a call.
class SecretServiceKeychain final : public Keychain
{
public:
    explicit SecretServiceKeychain(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~SecretServiceKeychain() override;

    std::optional<QByteArray> read(const KeychainItem &item) override;
    void write(const KeychainItem &item, const QByteArray &secret) override;
    bool remove(const KeychainItem &item) override;

    /// Whether a session bus, on which a secret service could answer, is configured at all.
    static bool hasSessionBus();

private:
    struct Outcome;
    Outcome run(const std::function<QKeychain::Job *()> &makeJob);

    std::chrono::milliseconds m_timeout;
};

} // namespace halvic
