/*
 * Defines the cloud log category; debug messages are off by default.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcCloud, "halvic.cloud.mail", QtInfoMsg)
