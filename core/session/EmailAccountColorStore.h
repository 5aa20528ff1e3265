#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

class UserDefaults;
struct EmailBackendAccount;

/// The colour code the user chose per connected account. Holds no state of its own: every call
/// reads or writes the defaults at once, so two writers at the same moment can lose one change.
class EmailAccountColorStore
{
public:
    static inline const QString defaultsKey = QStringLiteral("halvic.email.backend.accountColorCodes");

    explicit EmailAccountColorStore(UserDefaults &defaults)
        : m_defaults(&defaults)
    {
    }

    /// The stored codes as written; empty when missing or when any value is not a string.
    QHash<QString, QString> colorCodes() const;
    /// The account's normalised code; none when there is none or it is not a valid code.
    std::optional<QString> colorCode(const QString &accountId) const;
    /// Stores the normalised code, or removes the account's entry for an absent or invalid one.
    void setColorCode(const std::optional<QString> &code, const QString &accountId);
    /// Each account takes its valid stored code; an account without one keeps what it had.
    QList<EmailBackendAccount> applyingColors(QList<EmailBackendAccount> accounts) const;

private:
    UserDefaults *m_defaults;
};

} // namespace halvic
