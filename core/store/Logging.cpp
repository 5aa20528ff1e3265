#include "Logging.h"

Q_LOGGING_CATEGORY(lcStore, "halvic.core.store", QtInfoMsg)
