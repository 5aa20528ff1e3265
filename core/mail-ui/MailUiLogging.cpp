/*
 * Defines the lcMailUi logging category, with info as its lowest default level.
 */
#include "MailUiLogging.h"

Q_LOGGING_CATEGORY(lcMailUi, "halvic.email.mailui", QtInfoMsg)
