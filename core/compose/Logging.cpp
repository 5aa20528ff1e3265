/*
 * Defines the compose log category, with debug messages off by default.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcCompose, "halvic.email.compose", QtInfoMsg)
