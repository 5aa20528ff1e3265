#include "EmailRootAccountState.h"

using namespace Qt::StringLiterals;

namespace halvic {

QString toRaw(EmailRootAccountState state)
{
    switch (state) {
    case EmailRootAccountState::unavailable: return u"unavailable"_s;
    case EmailRootAccountState::signedOut: return u"signedOut"_s;
    case EmailRootAccountState::paused: return u"paused"_s;
    case EmailRootAccountState::ready: return u"ready"_s;
    case EmailRootAccountState::syncing: return u"syncing"_s;
    }
    Q_UNREACHABLE();
    return {};
}

EmailRootAccountState cloudAccountState(bool cloudBackendIsAuthorized, bool isSyncing, bool isCloudAuthAvailable,
                                        bool isCloudSignedIn)
{
    if (cloudBackendIsAuthorized)
        return isSyncing ? EmailRootAccountState::syncing : EmailRootAccountState::ready;
    if (isCloudAuthAvailable)
        return isCloudSignedIn ? EmailRootAccountState::paused : EmailRootAccountState::signedOut;
    return EmailRootAccountState::unavailable;
}

bool isSignedInAccountState(EmailRootAccountState state)
{
    return state == EmailRootAccountState::paused || state == EmailRootAccountState::ready
        || state == EmailRootAccountState::syncing;
}

bool showsRootHeader(EmailDestination destination, EmailRootAccountState state)
{
    return destination != EmailDestination::allMail || !isSignedInAccountState(state);
}

QString signInButtonHelpText(EmailRootAccountState state)
{
    if (state == EmailRootAccountState::unavailable)
        return u"Sign in is unavailable because this build is missing its Halvic Cloud configuration."_s;
    return u"Sign in or create a Halvic account."_s;
}

} // namespace halvic
