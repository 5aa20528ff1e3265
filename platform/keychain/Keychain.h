#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>

namespace halvic {

/// Names one generic-password item: service and account, within an optional access group.
struct KeychainItem
{
    QString service;
    QString account;
    QString accessGroup;

    bool operator==(const KeychainItem &) const = default;
};

class KeychainError : public std::runtime_error
{
public:
    enum class Kind {
        /// No secret service answered (no session bus, daemon missing, store locked).
        Unavailable,
        /// The service answered but refused access.
        AccessDenied,
        /// The item names an access group this application may not use.
        MissingAccessGroup,
        Other,
    };

    KeychainError(Kind kind, const QString &reason);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

/// The system's store of secrets. Calls block the caller until the store answered; they are
/// made from the GUI thread or a worker, never from inside another keychain call.
/// No implementation ever falls back to keeping a secret in the clear.
class Keychain
{
public:
    virtual ~Keychain();

    /// The item's secret, or none when there is no such item. Throws KeychainError otherwise.
    virtual std::optional<QByteArray> read(const KeychainItem &item) = 0;
    /// Adds the item or replaces its secret.
    virtual void write(const KeychainItem &item, const QByteArray &secret) = 0;
    /// Deletes the item; false when there was none.
    virtual bool remove(const KeychainItem &item) = 0;
};

} // namespace halvic
