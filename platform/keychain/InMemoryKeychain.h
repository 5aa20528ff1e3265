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
    /// Every call on an item of `accessGroup` fails with `kind`; none clears it.
    void setGroupFailure(const QString &accessGroup, std::optional<KeychainError::Kind> kind);
    int itemCount() const;

private:
    void throwIfFailing(const KeychainItem &item) const;

    mutable std::mutex m_mutex;
    QHash<QString, QByteArray> m_items;
    bool m_unavailable = false;
    QHash<QString, KeychainError::Kind> m_groupFailures;
};

} // namespace halvic
