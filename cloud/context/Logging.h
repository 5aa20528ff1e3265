#pragma once

#include <QtCore/QLoggingCategory>

/// The mail cloud client, "halvic.cloud.mail": its configuration gates, every request's retry,
/// token refresh and status decision, and the realtime stream's opening and closing. Messages
/// name the endpoint, the method and the status; never a token, a body, an address or a subject.
Q_DECLARE_LOGGING_CATEGORY(lcCloud)
