#pragma once

#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <optional>

namespace halvic {

/// Who is signed in to the cloud, as the sign-in client says: the signed-out state, or a
/// signed-in one with its session and user (and the organisation the session last used).
struct EmailCloudAuthState
{
    bool isSignedIn = false;
    std::optional<QString> sessionID;
    std::optional<QString> userID;
    std::optional<QString> organizationID;

    bool operator==(const EmailCloudAuthState &) const = default;

    static EmailCloudAuthState signedOut() { return {}; }

    /// The key under which this user's local data is kept: "<user>:<organisation>" or
    /// "<user>:personal"; none unless signed in with a user.
    std::optional<QString> localStorageOwner() const;

    /// The user info of the sign-in notification ("signedIn", and the identifiers present).
    QVariantMap userInfo() const;
    /// The state a sign-in notification carries; the signed-out state unless "signedIn" is the
    /// boolean true and both "sessionID" and "userID" are strings.
    static EmailCloudAuthState fromUserInfo(const QVariantMap &userInfo);
};

} // namespace halvic
