#pragma once

#include <QtCore/QLoggingCategory>

/// Calendar, "halvic.email.calendar": the desktop's calendar store becoming unavailable or
/// answering again, failed saves, removals and imports with the store's own sentence, and the
/// invitation refresh (how many were found, texts too large to search). Never an event's title,
/// notes or attendees, nor the text of a message.
Q_DECLARE_LOGGING_CATEGORY(lcCalendar)
