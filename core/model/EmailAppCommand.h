#pragma once

#include "foundation/RawEnum.h"

#include <QtCore/QString>

#include <optional>

namespace halvic {

struct Notification;

/// What a menu item, a key or a screen button asks of the mail logic. Senders and receivers
/// meet only through the command's text form in one notification, so the menu bar never needs
/// the workspace model, and several receivers can act on one command.
enum class EmailAppCommand {
    sync,
    compose,
    reply,
    replyAll,
    forward,
    saveThreadPDF,
    printThread,
    archive,
    trash,
    toggleRead,
    toggleFlag,
    focusSearch,
    focusCommand,
    toggleThreadSelection,
    clearSelection,
    selectNextThread,
    selectPreviousThread,
    extendSelectionDown,
    extendSelectionUp,
    openSelectedThread,
    openSettings,
    showKeyboardShortcuts,
    undoMailAction,
};

/// The command's text form: its own name, case-sensitive.
QString toRaw(EmailAppCommand command);
/// Only the exact text form names a command: other capitalisation, blanks or numbers give none.
template<>
std::optional<EmailAppCommand> fromRaw<EmailAppCommand>(const QString &raw);

/// "HalvicEmailCommand".
QString halvicEmailCommandNotificationName();
/// The user-information key that carries the command's text form.
QString halvicEmailCommandKey();

/// Broadcasts the command on the default notification center; every observer has run when it
/// returns.
void post(EmailAppCommand command);

/// Reads a "HalvicEmailCommand" notification as every receiver does: the "command" entry must be
/// text that names a command; anything else gives none.
std::optional<EmailAppCommand> emailAppCommand(const Notification &notification);

} // namespace halvic
