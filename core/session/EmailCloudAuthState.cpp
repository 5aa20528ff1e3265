/*
 * Turns the signed-in state into a local storage key and into notification user info, and reads
 * that info back. `userInfo` and `fromUserInfo` use the same key strings, so a key renamed in one
 * must be renamed in the other.
 */
#include "EmailCloudAuthState.h"

using namespace Qt::StringLiterals;

namespace halvic {

std::optional<QString> EmailCloudAuthState::localStorageOwner() const
{
    if (!isSignedIn || !userID)
        return std::nullopt;
    // User "u1" without an organisation gives "u1:personal"; with organisation "o9" it gives
    // "u1:o9".
    return *userID + u':' + organizationID.value_or(u"personal"_s);
}

QVariantMap EmailCloudAuthState::userInfo() const
{
    QVariantMap info{{u"signedIn"_s, isSignedIn}};
    if (sessionID)
        info.insert(u"sessionID"_s, *sessionID);
    if (userID)
        info.insert(u"userID"_s, *userID);
    if (organizationID)
        info.insert(u"organizationID"_s, *organizationID);
    return info;
}

EmailCloudAuthState EmailCloudAuthState::fromUserInfo(const QVariantMap &userInfo)
{
    const QVariant signedIn = userInfo.value(u"signedIn"_s);
    const QVariant session = userInfo.value(u"sessionID"_s);
    const QVariant user = userInfo.value(u"userID"_s);
    // The stored types are compared, not converted: the string "true" would pass `toBool()` but is
    // refused here, as is a missing key.
    if (signedIn.typeId() != QMetaType::Bool || !signedIn.toBool() || session.typeId() != QMetaType::QString
        || user.typeId() != QMetaType::QString)
        return signedOut();
    EmailCloudAuthState state;
    state.isSignedIn = true;
    state.sessionID = session.toString();
    state.userID = user.toString();
    const QVariant organization = userInfo.value(u"organizationID"_s);
    if (organization.typeId() == QMetaType::QString)
        state.organizationID = organization.toString();
    return state;
}

} // namespace halvic
