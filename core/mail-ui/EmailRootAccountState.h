#pragma once

#include "core/model/EmailDestination.h"

#include <QtCore/QString>

namespace halvic {

/// What the root view's account controls show: no sign-in in this build, signed out, signed in
/// but not yet authorised locally, or authorised (idle or syncing).
enum class EmailRootAccountState { unavailable, signedOut, paused, ready, syncing };

QString toRaw(EmailRootAccountState state);

/// First match: authorised and syncing, authorised, signed in, sign-in available, otherwise none.
EmailRootAccountState cloudAccountState(bool cloudBackendIsAuthorized, bool isSyncing, bool isCloudAuthAvailable,
                                        bool isCloudSignedIn);

/// paused, ready and syncing: the user is signed in, or the session is authorised without sign-in.
bool isSignedInAccountState(EmailRootAccountState state);

/// The header bar hides only while All Mail shows in a signed-in state; All Mail then carries the
/// compact account controls in its own toolbar.
bool showsRootHeader(EmailDestination destination, EmailRootAccountState state);

/// Help text of the sign-in button in the states that show it.
QString signInButtonHelpText(EmailRootAccountState state);

} // namespace halvic
