#include "SyncLogging.h"

Q_LOGGING_CATEGORY(lcSync, "halvic.session.sync", QtInfoMsg)
