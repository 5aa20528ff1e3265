/*
 * Declares the lcMailUi category for the sources that log to it.
 */
#pragma once

#include <QtCore/QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMailUi)
