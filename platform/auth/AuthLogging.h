#pragma once

#include <QtCore/QLoggingCategory>

// The hosted sign-in service's refusals and unreadable answers, and the keyring's failures: their
// codes and kinds, never a token or what the user typed.
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
