#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace halvic {

/// Where the cloud clients get the signed-in session's bearer token, without knowing how the
/// user signs in. Every read asks the installed provider again; nothing is cached here.
class HalvicCloudSessionBridge
{
public:
    /// `skipCache`: the cloud refused the last token, so a cached one will not do; the provider
    /// must fetch a new one from the sign-in service.
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>(bool skipCache)>;
    /// A provider that keeps no cache of its own: every read is fresh.
    using UncachedTokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    HalvicCloudSessionBridge() = default;
    HalvicCloudSessionBridge(const HalvicCloudSessionBridge &) = delete;
    HalvicCloudSessionBridge &operator=(const HalvicCloudSessionBridge &) = delete;

    static HalvicCloudSessionBridge &shared();

    void install(TokenProvider provider);
    void install(UncachedTokenProvider provider);
    void uninstall();
    bool isInstalled() const;
    bool isSignedIn() const;
    void setSignedIn(bool signedIn);

    /// The provider's answer unchanged (absent when none is installed); its errors pass through.
    QCoro::Task<std::optional<QString>> sessionToken(bool skipCache = false) const;

private:
    mutable std::mutex m_lock;
    // Shared so that a call in progress keeps its provider alive when another is installed.
    std::shared_ptr<const TokenProvider> m_provider;
    bool m_signedIn = false;
};

} // namespace halvic
