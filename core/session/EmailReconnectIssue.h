#pragma once

#include "core/model/EmailBackendAccount.h"
#include "core/model/MailProvider.h"
#include "foundation/RawEnum.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace halvic {

/// A message about lapsed provider access, turned into an action that takes the user to where
/// accounts are reconnected.
struct EmailReconnectIssue
{
    Q_GADGET
    QML_VALUE_TYPE(emailReconnectIssue)
    Q_PROPERTY(QString message MEMBER message CONSTANT)
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString actionTitle READ actionTitle CONSTANT)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel CONSTANT)

public:
    enum class Kind { accountReconnect, connectionSettings };

    QString message;
    std::optional<EmailBackendAccount> account;
    std::optional<MailProvider> provider;
    Kind kind = Kind::accountReconnect;

    bool operator==(const EmailReconnectIssue &) const = default;

    QString id() const;
    QString actionTitle() const;
    QString accessibilityLabel() const;
};

QString toRaw(EmailReconnectIssue::Kind kind);
template<>
std::optional<EmailReconnectIssue::Kind> fromRaw<EmailReconnectIssue::Kind>(const QString &raw);

/// The text a reconnect message is shown with (the same whether or not it becomes a link).
class EmailReconnectText : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    /// Lapsed Microsoft tokens read as the one sentence people recognise; anything else is unchanged.
    Q_INVOKABLE static QString displayedText(const QString &message);
};

} // namespace halvic
