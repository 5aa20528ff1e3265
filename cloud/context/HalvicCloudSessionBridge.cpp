/*
 * Keeps the token provider and the signed-in flag behind one mutex. Installing swaps the provider
 * and leaves the flag alone, while uninstalling clears both. sessionToken() copies the shared
 * pointer under the lock and calls the provider after releasing it.
 */
#include "HalvicCloudSessionBridge.h"

namespace halvic {

HalvicCloudSessionBridge &HalvicCloudSessionBridge::shared()
{
    static HalvicCloudSessionBridge bridge;
    return bridge;
}

void HalvicCloudSessionBridge::install(TokenProvider provider)
{
    auto stored = std::make_shared<const TokenProvider>(std::move(provider));
    std::shared_ptr<const TokenProvider> previous;
    {
        std::lock_guard guard(m_lock);
        previous = std::exchange(m_provider, std::move(stored));
    }
    // `previous` is released outside the lock: its destructor may run arbitrary captures.
}

void HalvicCloudSessionBridge::install(UncachedTokenProvider provider)
{
    // Wrapping an empty function in the lambda below would make a provider that looks callable but
    // throws when invoked, so emptiness is passed on as an empty TokenProvider.
    if (!provider) {
        install(TokenProvider());
        return;
    }
    install([read = std::move(provider)](bool) { return read(); });
}

void HalvicCloudSessionBridge::uninstall()
{
    // Declared before the guard so that it is destroyed after the guard unlocks; the provider's
    // captures are then released outside the lock.
    std::shared_ptr<const TokenProvider> previous;
    std::lock_guard guard(m_lock);
    previous = std::exchange(m_provider, nullptr);
    m_signedIn = false;
}

bool HalvicCloudSessionBridge::isInstalled() const
{
    std::lock_guard guard(m_lock);
    return m_provider != nullptr;
}

bool HalvicCloudSessionBridge::isSignedIn() const
{
    std::lock_guard guard(m_lock);
    return m_signedIn;
}

void HalvicCloudSessionBridge::setSignedIn(bool signedIn)
{
    std::lock_guard guard(m_lock);
    m_signedIn = signedIn;
}

QCoro::Task<std::optional<QString>> HalvicCloudSessionBridge::sessionToken(bool skipCache) const
{
    std::shared_ptr<const TokenProvider> provider;
    {
        std::lock_guard guard(m_lock);
        provider = m_provider;
    }
    if (!provider || !*provider)
        co_return std::nullopt;
    // The lock is not held here, so the provider may itself use the bridge.
    co_return co_await (*provider)(skipCache);
}

} // namespace halvic
