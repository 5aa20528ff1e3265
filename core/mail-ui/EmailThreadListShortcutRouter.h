#pragma once

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// What a key of the focused thread list asks for.
enum class EmailThreadListShortcutAction {
    archiveNext,
    archivePrevious,
    trash,
    toggleFlag,
    toggleRead,
    toggleSelection,
    clearSelection,
    compose,
    reply,
    replyAll,
    forward,
    focusSearch,
    selectNext,
    selectPrevious,
    extendSelectionDown,
    extendSelectionUp,
    selectAllFromFocused,
    selectAllVisible,
    undoLastAction,
    showKeyboardShortcuts,
};

QString toRaw(EmailThreadListShortcutAction action);

/// A key as the list sees it: a named key, or one lowercased printable character.
struct EmailThreadListShortcutKey
{
    enum class Kind { character, escape, returnKey, upArrow, downArrow, deleteKey, tab };
    Kind kind = Kind::character;
    /// Only for `character`.
    QString character;

    static EmailThreadListShortcutKey of(Kind kind) { return {kind, {}}; }
    static EmailThreadListShortcutKey ofCharacter(QString c) { return {Kind::character, std::move(c)}; }
    bool operator==(const EmailThreadListShortcutKey &) const = default;
};

/// The modifiers that take part in routing. On Linux Command is Ctrl, Option is Alt and
/// Control is Meta; Keypad and group switch have no member and are dropped.
struct EmailThreadListShortcutModifiers
{
    enum : int { command = 1, shift = 2, option = 4, control = 8 };
    int rawValue = 0;
    bool operator==(const EmailThreadListShortcutModifiers &) const = default;
};

struct EmailThreadListShortcutInput
{
    EmailThreadListShortcutKey key;
    EmailThreadListShortcutModifiers modifiers;
    bool operator==(const EmailThreadListShortcutInput &) const = default;

    /// The input of a Qt key event (its key code, modifiers and text); nothing when the event
    /// yields no key, as a dead key does.
    static std::optional<EmailThreadListShortcutInput> fromKeyEvent(int qtKey, int qtModifiers, const QString &text);
};

/// The one key table of the thread list.
struct EmailThreadListShortcutRouter
{
    static std::optional<EmailThreadListShortcutAction> action(const EmailThreadListShortcutInput &input);
};

} // namespace halvic
