/*
 * Defines the platform's log category, which drops debug messages unless logging rules enable
 * them.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcPlatform, "halvic.platform", QtInfoMsg)
