/*
 * Keeps secrets in one hash and can be told to fail. Reading, writing and removing each take the
 * mutex, let a configured failure throw, and only then touch the hash, so a failed call changes
 * nothing. The setters take the same mutex, so a new failure applies from the next call on.
 */
#include "InMemoryKeychain.h"

namespace halvic {

namespace {
QString keyOf(const KeychainItem &item)
{
    // The null separators keep the fields apart: without them group "a" with service "bc" and
    // group "ab" with service "c" would share one key.
    return item.accessGroup + QChar(0) + item.service + QChar(0) + item.account;
}
} // namespace

// The caller must already hold m_mutex, which is not recursive.
void InMemoryKeychain::throwIfFailing(const KeychainItem &item) const
{
    // Checked first, so it wins over a group failure.
    if (m_unavailable)
        throw KeychainError(KeychainError::Kind::Unavailable, QStringLiteral("no secret service is available"));
    if (const auto it = m_groupFailures.constFind(item.accessGroup); it != m_groupFailures.constEnd())
        throw KeychainError(*it, QStringLiteral("the access group refused the call"));
}

std::optional<QByteArray> InMemoryKeychain::read(const KeychainItem &item)
{
    std::lock_guard lock(m_mutex);
    throwIfFailing(item);
    const auto it = m_items.constFind(keyOf(item));
    if (it == m_items.constEnd())
        return std::nullopt;
    return *it;
}

void InMemoryKeychain::write(const KeychainItem &item, const QByteArray &secret)
{
    std::lock_guard lock(m_mutex);
    throwIfFailing(item);
    m_items.insert(keyOf(item), secret);
}

bool InMemoryKeychain::remove(const KeychainItem &item)
{
    std::lock_guard lock(m_mutex);
    throwIfFailing(item);
    return m_items.remove(keyOf(item)) > 0;
}

void InMemoryKeychain::setUnavailable(bool unavailable)
{
    std::lock_guard lock(m_mutex);
    m_unavailable = unavailable;
}

void InMemoryKeychain::setGroupFailure(const QString &accessGroup, std::optional<KeychainError::Kind> kind)
{
    std::lock_guard lock(m_mutex);
    if (kind)
        m_groupFailures.insert(accessGroup, *kind);
    else
        m_groupFailures.remove(accessGroup);
}

int InMemoryKeychain::itemCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_items.size());
}

} // namespace halvic
