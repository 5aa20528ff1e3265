#pragma once

#include "Keychain.h"

#include <QtCore/QHash>

#include <mutex>

namespace halvic {

/// A keychain that lives in memory, for tests and for runs that must not touch the user's store.
class InMemoryKeychain final : public Keychain
{
public:
    std::optional<QByteArray> read(const KeychainItem &item) override;
    void write(const KeychainItem &item, const QByteArray &secret) override;
    bool remove(const KeychainItem &item) override;

    /// While set, every call fails as an unanswered secret service does.
    void setUnavailable(bool unavailable);
    int itemCount() const;

private:
    void throwIfUnavailable() const;

    mutable std::mutex m_mutex;
    QHash<QString, QByteArray> m_items;
    bool m_unavailable = false;
};

} // namespace halvic
