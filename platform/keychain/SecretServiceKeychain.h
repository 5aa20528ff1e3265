#pragma once

#include "Keychain.h"

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class QThread;

namespace QKeychain {
class Job;
}

namespace halvic {

/// The desktop's secret service (through QtKeychain), with the insecure plain-file fallback off.
///
/// QtKeychain answers through an event loop. Each call runs its job on a worker thread with an
/// event loop of its own and blocks the caller until the job ends, so the caller's event loop is
/// never spun and no GUI event is delivered in the middle of a call.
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
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;
};

} // namespace halvic
