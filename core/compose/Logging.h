#pragma once

#include <QtCore/QLoggingCategory>

/// Compose, "halvic.email.compose": compose windows opening and closing, background sends
/// starting and ending, editors refused by their ownership check. Messages give draft
/// identifiers and states; never an address, a subject or a body.
Q_DECLARE_LOGGING_CATEGORY(lcCompose)
