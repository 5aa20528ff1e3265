#pragma once

#include <QtCore/QList>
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
    selectFirst,
    selectLast,
    pageDown,
    pageUp,
    showKeyboardShortcuts,
};

QString toRaw(EmailThreadListShortcutAction action);

/// A key as the list sees it: a named key, or one lowercased printable character.
struct EmailThreadListShortcutKey
{
    enum class Kind { character, escape, returnKey, upArrow, downArrow, deleteKey, tab, home, end, pageUp, pageDown };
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

/// One key of the table and what it does.
struct EmailThreadListShortcutBinding
{
    EmailThreadListShortcutInput input;
    EmailThreadListShortcutAction action;
    /// Punctuation typed with Shift on some layouts ("#", "?") matches with or without it.
    bool shiftOptional = false;
};

/// A line of the keyboard reference: its keys and what they do.
struct EmailThreadListShortcutRow
{
    QString group;
    QString description;
    QList<EmailThreadListShortcutBinding> bindings;

    /// The keys as the reference shows them, made from the bindings ("J / ↓", "Ctrl+A").
    QString keysLabel() const;
};

/// The one key table of the thread list: the key handling reads it, and the keyboard reference
/// is made from it, so the two cannot disagree.
struct EmailThreadListShortcutRouter
{
    static const QList<EmailThreadListShortcutRow> &table();
    static std::optional<EmailThreadListShortcutAction> action(const EmailThreadListShortcutInput &input);
    /// A key's label as the reference shows it ("Ctrl+Shift+A", "Esc").
    static QString label(const EmailThreadListShortcutInput &input);
};

} // namespace halvic
