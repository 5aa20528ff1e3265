/*
 * Defines the two workspace log categories, which drop debug messages by default.
 */
#include "WorkspaceLogging.h"

namespace halvic {

Q_LOGGING_CATEGORY(lcWorkspace, "halvic.workspace.model", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWorkspaceActor, "halvic.workspace.actor", QtInfoMsg)

} // namespace halvic
