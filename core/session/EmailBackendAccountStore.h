#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace halvic {

class UserDefaults;
struct EmailBackendAccount;

/// The last known list of connected accounts, so that views can show accounts before the cloud
/// answers. Unreadable stored data reads as no accounts, never as an error.
class EmailBackendAccountStore
{
public:
    static inline const QString defaultsKey = QStringLiteral("halvic.email.backend.accounts");

    explicit EmailBackendAccountStore(UserDefaults &defaults)
        : m_defaults(&defaults)
    {
    }

    /// Empty when nothing is stored or any element does not decode.
    QList<EmailBackendAccount> load() const;
    /// An account list that cannot be encoded leaves the previous list in place.
    void save(const QList<EmailBackendAccount> &accounts);
    void reset();

private:
    UserDefaults *m_defaults;
};

} // namespace halvic
