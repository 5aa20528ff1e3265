#pragma once

#include "core/session/EmailCloudAuthState.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// What the cloud account card of the settings shows: the account state with its badge and
/// detail line, the last sign-in change in words, and which sheet is open. Follows every sign-in
/// notification while it exists; it signs nobody in or out itself.
class EmailCloudAccountSettingsPanelState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /// As the root view knew it when it built the settings; the panel never changes it.
    Q_PROPERTY(
        bool isCloudBackendAuthorized READ isCloudBackendAuthorized WRITE setCloudBackendAuthorized NOTIFY changed)
    Q_PROPERTY(bool isAvailable READ isAvailable NOTIFY changed)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY changed)
    /// "unavailable", "signedOut", "paused" or "signedIn".
    Q_PROPERTY(QString accountState READ accountState NOTIFY changed)
    Q_PROPERTY(QString badge READ badge NOTIFY changed)
    Q_PROPERTY(QString detailLine READ detailLine NOTIFY changed)
    /// True when the badge and card accent take the success colour, else the warning colour.
    Q_PROPERTY(bool isSuccessTone READ isSuccessTone NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    /// The status row hides while the account is paused.
    Q_PROPERTY(bool showsStatusMessage READ showsStatusMessage NOTIFY changed)
    Q_PROPERTY(bool statusIsSuccess READ statusIsSuccess NOTIFY changed)
    Q_PROPERTY(QString signInHelpText READ signInHelpText NOTIFY changed)
    Q_PROPERTY(bool showCloudSignIn READ showCloudSignIn WRITE setShowCloudSignIn NOTIFY changed)
    Q_PROPERTY(bool showUserProfile READ showUserProfile WRITE setShowUserProfile NOTIFY changed)

public:
    explicit EmailCloudAccountSettingsPanelState(QObject *parent = nullptr);

    bool isCloudBackendAuthorized() const { return m_isCloudBackendAuthorized; }
    void setCloudBackendAuthorized(bool authorized);
    bool isAvailable() const;
    bool isSignedIn() const { return m_authState.isSignedIn; }
    QString accountState() const;
    QString badge() const;
    QString detailLine() const;
    bool isSuccessTone() const { return accountState() == u"signedIn"; }
    QString statusMessage() const { return m_statusMessage.value_or(QString()); }
    bool showsStatusMessage() const;
    bool statusIsSuccess() const { return m_authState.isSignedIn && m_isCloudBackendAuthorized; }
    QString signInHelpText() const;
    bool showCloudSignIn() const { return m_showCloudSignIn; }
    void setShowCloudSignIn(bool shown);
    bool showUserProfile() const { return m_showUserProfile; }
    void setShowUserProfile(bool shown);

    /// What a sign-in notification does to the panel.
    void handleSignInChanged(const EmailCloudAuthState &state);

Q_SIGNALS:
    void changed();

private:
    bool m_isCloudBackendAuthorized = false;
    EmailCloudAuthState m_authState;
    bool m_showCloudSignIn = false;
    bool m_showUserProfile = false;
    std::optional<QString> m_statusMessage;
};

} // namespace halvic
