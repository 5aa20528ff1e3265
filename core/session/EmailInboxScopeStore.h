#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>

namespace halvic {

class UserDefaults;

/// The account identifiers to which the inbox is narrowed; an empty set means every account.
class EmailInboxScopeStore
{
public:
    static inline const QString defaultsKey = QStringLiteral("halvic.email.inbox.accountScope");

    explicit EmailInboxScopeStore(UserDefaults &defaults)
        : m_defaults(&defaults)
    {
    }

    QSet<QString> load() const;
    /// Written sorted, so the stored value does not change with hash order; empty removes the key.
    void save(const QSet<QString> &accountIds);

private:
    UserDefaults *m_defaults;
};

} // namespace halvic
