#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <QtCore/QUrl>

namespace halvic {

enum class HostedOAuthProvider { google, microsoft };

/// Where a sign-in or sign-up stands after a step.
struct HostedSignInStep
{
    enum class Kind {
        /// A session exists: the client has published it.
        complete,
        /// A code was e-mailed; `attemptEmailCode` continues.
        needsEmailCode,
    };
    Kind kind = Kind::complete;
    /// The address the code went to, as the service names it.
    QString emailAddress;

    bool operator==(const HostedSignInStep &) const = default;
};

/// The steps our own sign-in view drives, in place of the hosted service's ready-made views.
/// Every step throws HostedAuthError on failure and leaves no session behind it.
class HostedSignInFlow
{
public:
    virtual ~HostedSignInFlow();

    virtual QCoro::Task<HostedSignInStep> signInWithPassword(QString identifier, QString password) = 0;
    virtual QCoro::Task<HostedSignInStep> startEmailCodeSignIn(QString identifier) = 0;
    virtual QCoro::Task<HostedSignInStep> signUpWithPassword(QString emailAddress, QString password) = 0;
    /// Continues the pending sign-in or sign-up that asked for an e-mailed code.
    virtual QCoro::Task<HostedSignInStep> attemptEmailCode(QString code) = 0;
    /// Starts a sign-in with another provider and returns the page to open in the system browser;
    /// the browser's callback later reaches `HostedAuthClient::handleUrl`.
    virtual QCoro::Task<QUrl> startBrowserSignIn(HostedOAuthProvider provider) = 0;
    /// Forgets any pending sign-in, so its callback or code is refused.
    virtual void cancelPendingSignIn() = 0;
};

} // namespace halvic
