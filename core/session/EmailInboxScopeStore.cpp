/*
 * Persists the chosen inbox accounts as a string list under one defaults key and reads them back
 * as a set.
 */
#include "EmailInboxScopeStore.h"

#include "foundation/UserDefaults.h"

#include <QtCore/QStringList>

#include <algorithm>

namespace halvic {

QSet<QString> EmailInboxScopeStore::load() const
{
    // A missing key reads as an empty set, which matches save removing the key for one.
    const QStringList stored = m_defaults->stringList(defaultsKey).value_or(QStringList());
    return QSet<QString>(stored.cbegin(), stored.cend());
}

void EmailInboxScopeStore::save(const QSet<QString> &accountIds)
{
    if (accountIds.isEmpty()) {
        m_defaults->remove(defaultsKey);
        return;
    }
    QStringList sorted(accountIds.cbegin(), accountIds.cend());
    std::sort(sorted.begin(), sorted.end());
    m_defaults->setValue(defaultsKey, sorted);
}

} // namespace halvic
