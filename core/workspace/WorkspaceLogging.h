/*
 * Declares the two workspace log categories for the sources that log.
 */
#pragma once

#include <QtCore/QLoggingCategory>

namespace halvic {

Q_DECLARE_LOGGING_CATEGORY(lcWorkspace)
Q_DECLARE_LOGGING_CATEGORY(lcWorkspaceActor)

} // namespace halvic
