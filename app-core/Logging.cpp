/*
 * Defines the app-core logging category; debug messages stay off by default.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcAppCore, "halvic.appcore", QtInfoMsg)
