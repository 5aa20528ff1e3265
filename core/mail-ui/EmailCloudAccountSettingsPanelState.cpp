#include "EmailCloudAccountSettingsPanelState.h"

#include "core/session/EmailCloudAuth.h"
#include "foundation/NotificationCenter.h"

using namespace Qt::StringLiterals;

namespace halvic {

EmailCloudAccountSettingsPanelState::EmailCloudAccountSettingsPanelState(QObject *parent)
    : QObject(parent)
    , m_authState(EmailCloudAuth::currentState())
{
    NotificationCenter::defaultCenter().observe(
        QString::fromUtf16(EmailCloudAuth::signInDidChangeNotification), this,
        [this](const Notification &notification) { handleSignInChanged(EmailCloudAuth::state(notification)); });
}

void EmailCloudAccountSettingsPanelState::setCloudBackendAuthorized(bool authorized)
{
    if (authorized == m_isCloudBackendAuthorized)
        return;
    m_isCloudBackendAuthorized = authorized;
    Q_EMIT changed();
}

bool EmailCloudAccountSettingsPanelState::isAvailable() const
{
    return EmailCloudAuth::isAvailable();
}

QString EmailCloudAccountSettingsPanelState::accountState() const
{
    if (!isAvailable())
        return u"unavailable"_s;
    if (!m_authState.isSignedIn)
        return u"signedOut"_s;
    return m_isCloudBackendAuthorized ? u"signedIn"_s : u"paused"_s;
}

QString EmailCloudAccountSettingsPanelState::badge() const
{
    const QString state = accountState();
    if (state == u"unavailable")
        return u"Unavailable"_s;
    if (state == u"signedOut")
        return u"Signed Out"_s;
    if (state == u"paused")
        return u"Paused"_s;
    return u"Signed In"_s;
}

QString EmailCloudAccountSettingsPanelState::detailLine() const
{
    const QString state = accountState();
    if (state == u"unavailable")
        return u"Sign in is unavailable because this build is missing its Halvic Cloud configuration."_s;
    if (state == u"signedOut")
        return u"Sign in with your Halvic account to sync mail and use the zoomable inbox."_s;
    if (state == u"paused")
        return u"Your Clerk account is signed in, but local account cleanup did not finish. Mail refresh remains "
               u"paused to protect account data."_s;
    const QString label = EmailCloudAuth::signedInLabel().value_or(u"your Halvic account"_s);
    if (const auto organization = EmailCloudAuth::activeOrganizationName())
        return u"Signed in as "_s + label + u" ("_s + *organization + u")."_s;
    return u"Signed in as "_s + label + u"."_s;
}

bool EmailCloudAccountSettingsPanelState::showsStatusMessage() const
{
    return m_statusMessage && (!m_authState.isSignedIn || m_isCloudBackendAuthorized);
}

QString EmailCloudAccountSettingsPanelState::signInHelpText() const
{
    if (isAvailable())
        return u"Sign in or create a Halvic account."_s;
    return u"Sign in is unavailable because this build is missing its Halvic Cloud configuration."_s;
}

void EmailCloudAccountSettingsPanelState::setShowCloudSignIn(bool shown)
{
    if (shown == m_showCloudSignIn)
        return;
    m_showCloudSignIn = shown;
    Q_EMIT changed();
}

void EmailCloudAccountSettingsPanelState::setShowUserProfile(bool shown)
{
    if (shown == m_showUserProfile)
        return;
    m_showUserProfile = shown;
    Q_EMIT changed();
}

void EmailCloudAccountSettingsPanelState::handleSignInChanged(const EmailCloudAuthState &state)
{
    m_authState = state;
    if (state.isSignedIn)
        m_showCloudSignIn = false;
    else
        m_showUserProfile = false;
    m_statusMessage = state.isSignedIn ? u"Signed in. Mail and the zoomable inbox are refreshing now."_s
                                       : u"Signed out. Cloud features are paused on this device."_s;
    Q_EMIT changed();
}

} // namespace halvic
