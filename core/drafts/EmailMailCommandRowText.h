#pragma once

#include "core/commands/EmailMailCommandEntry.h"

#include <QtCore/QString>

#include <optional>

namespace halvic {

// The words of an operation's card in the operations history. Pure functions of the entry; the
// cloud's status words are compared exactly as it writes them.

/// What the operation was: "Archive", "Mark as read", "Restore archived mail", …
QString operationTitle(const EmailMailCommandEntry &entry);
/// Where the operation stands as a whole: "Provider accepted", "Discard pending", "Confirmed", …
QString operationStatusText(const EmailMailCommandEntry &entry);
/// What the provider reported for one target message.
QString messageStatusText(const QString &messageId, const EmailMailCommandEntry &entry);
/// Why the cloud does not offer the undo of an archive, for its `undoAvailability.reason`.
QString undoNoteText(const QString &reason);
/// Each white-space separated word with its first letter upper case and the rest lower case.
QString capitalizedWords(const QString &text);
/// A cloud reason for display: underscores become spaces, nothing else changes.
QString readableReason(const QString &reason);

} // namespace halvic
