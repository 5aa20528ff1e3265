/*
 * Turns a key event of the thread list into an action through one table that both key handling and
 * the keyboard reference read. The event is first reduced to a key plus a set of modifier bits,
 * and the lookup then walks the rows until a binding matches both. The same bindings give the
 * labels, so a key added to the table is matched and shown at once. The table is constant and the
 * rest keeps no state, so calls need no particular order.
 */
#include "EmailThreadListShortcutRouter.h"

#include <QtCore/QList>
#include <QtCore/QStringView>

using namespace Qt::StringLiterals;

namespace halvic {

// The switch has no default, so a compiler that checks enum switches can point out a new action
// without a name here.
QString toRaw(EmailThreadListShortcutAction action)
{
    using A = EmailThreadListShortcutAction;
    switch (action) {
    case A::archiveNext: return u"archiveNext"_s;
    case A::archivePrevious: return u"archivePrevious"_s;
    case A::trash: return u"trash"_s;
    case A::toggleFlag: return u"toggleFlag"_s;
    case A::toggleRead: return u"toggleRead"_s;
    case A::toggleSelection: return u"toggleSelection"_s;
    case A::clearSelection: return u"clearSelection"_s;
    case A::compose: return u"compose"_s;
    case A::reply: return u"reply"_s;
    case A::replyAll: return u"replyAll"_s;
    case A::forward: return u"forward"_s;
    case A::focusSearch: return u"focusSearch"_s;
    case A::selectNext: return u"selectNext"_s;
    case A::selectPrevious: return u"selectPrevious"_s;
    case A::extendSelectionDown: return u"extendSelectionDown"_s;
    case A::extendSelectionUp: return u"extendSelectionUp"_s;
    case A::selectAllFromFocused: return u"selectAllFromFocused"_s;
    case A::selectAllVisible: return u"selectAllVisible"_s;
    case A::undoLastAction: return u"undoLastAction"_s;
    case A::selectFirst: return u"selectFirst"_s;
    case A::selectLast: return u"selectLast"_s;
    case A::pageDown: return u"pageDown"_s;
    case A::pageUp: return u"pageUp"_s;
    case A::showKeyboardShortcuts: return u"showKeyboardShortcuts"_s;
    }
    // Reached only by a value outside the enum, which gives a null string.
    return {};
}

namespace {

using Kind = EmailThreadListShortcutKey::Kind;

// Folds keys that act alike into one kind, so the table needs one binding for both Return and the
// keypad's Enter. Shift+Tab arrives from Qt as Backtab; it becomes plain `tab`, and the Shift
// stays in the modifiers.
std::optional<Kind> namedKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return Kind::returnKey;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return Kind::tab;
    // The list's Delete is the key above Return; the forward Delete does the same.
    case Qt::Key_Backspace:
    case Qt::Key_Delete: return Kind::deleteKey;
    case Qt::Key_Escape: return Kind::escape;
    case Qt::Key_Down: return Kind::downArrow;
    case Qt::Key_Up: return Kind::upArrow;
    case Qt::Key_Home: return Kind::home;
    case Qt::Key_End: return Kind::end;
    case Qt::Key_PageUp: return Kind::pageUp;
    case Qt::Key_PageDown: return Kind::pageDown;
    default: return std::nullopt;
    }
}

// Punctuation whose key differs between layouts is read from the typed text, so "#" and "?"
// match wherever the layout puts them.
bool isTextRoutedCharacter(char32_t c)
{
    return c == U'#' || c == U'!' || c == U'/' || c == U'?' || c == U'[' || c == U']' || c == U';';
}

// Goes through a string because a code point past the first plane takes two UTF-16 units. Table
// characters are compared with this result, so letters there must be written in lower case.
QString lowered(char32_t c)
{
    return QString::fromUcs4(&c, 1).toLower();
}

} // namespace

std::optional<EmailThreadListShortcutInput> EmailThreadListShortcutInput::fromKeyEvent(int qtKey, int qtModifiers,
                                                                                       const QString &text)
{
    EmailThreadListShortcutInput input;
    // Named keys come first: their Qt codes lie above the Unicode range and their text is empty or
    // a control character, so the branches below would find no key for them.
    if (const auto named = namedKey(qtKey)) {
        input.key = EmailThreadListShortcutKey::of(*named);
    } else {
        // Decoded to code points so that a surrogate pair counts as one character; only the first
        // one is used.
        const QList<uint> typed = QStringView(text).toUcs4();
        // The text goes before the key code: if a layout reports the key 3 with the text "#", the
        // input is "#" and not "3".
        if (!typed.isEmpty() && isTextRoutedCharacter(typed.first())) {
            input.key = EmailThreadListShortcutKey::ofCharacter(lowered(typed.first()));
        } else if (qtKey >= 0x20 && qtKey <= 0x10FFFF) {
            // Printable keys carry their (upper-case) character as the key code, whatever the
            // modifiers did to the text: Ctrl+A types a control character but is still "a".
            input.key = EmailThreadListShortcutKey::ofCharacter(lowered(char32_t(qtKey)));
        } else if (!typed.isEmpty() && QChar::isPrint(typed.first())) {
            // For events whose key code names no character but whose text is printable. A dead key
            // has neither and ends in the branch below.
            input.key = EmailThreadListShortcutKey::ofCharacter(lowered(typed.first()));
        } else {
            return std::nullopt;
        }
    }
    // The bits are gathered one by one because the lookup compares the whole value: Ctrl+Shift
    // gives 1 | 2 = 3. Qt's keypad flag is left out, so an arrow on the keypad still equals the
    // table's arrow with 0.
    int modifiers = 0;
    if (qtModifiers & Qt::ControlModifier)
        modifiers |= EmailThreadListShortcutModifiers::command;
    if (qtModifiers & Qt::ShiftModifier)
        modifiers |= EmailThreadListShortcutModifiers::shift;
    if (qtModifiers & Qt::AltModifier)
        modifiers |= EmailThreadListShortcutModifiers::option;
    if (qtModifiers & Qt::MetaModifier)
        modifiers |= EmailThreadListShortcutModifiers::control;
    input.modifiers = {modifiers};
    return input;
}

namespace {

using A = EmailThreadListShortcutAction;
using M = EmailThreadListShortcutModifiers;

EmailThreadListShortcutBinding bind(Kind kind, A action, int modifiers = 0)
{
    return {{EmailThreadListShortcutKey::of(kind), {modifiers}}, action, false};
}

// The character is stored as written, without lowering, unlike the one made from an event.
EmailThreadListShortcutBinding bind(const char16_t *character, A action, int modifiers = 0)
{
    return {{EmailThreadListShortcutKey::ofCharacter(QString::fromUtf16(character)), {modifiers}}, action, false};
}

// Works on a copy of a finished binding, so the `bind` overloads can leave the flag false for the
// other entries.
EmailThreadListShortcutBinding shiftOptional(EmailThreadListShortcutBinding binding)
{
    binding.shiftOptional = true;
    return binding;
}

} // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Row order is the order of the reference; no two bindings accept the same input, so it does not
// change which action a key gets.
const QList<EmailThreadListShortcutRow> &EmailThreadListShortcutRouter::table()
{
    static const QList<EmailThreadListShortcutRow> rows = {
        {u"Navigation"_s, u"Next thread"_s, {bind(u"j", A::selectNext), bind(Kind::downArrow, A::selectNext)}},
        {u"Navigation"_s,
         u"Previous thread"_s,
         {bind(u"k", A::selectPrevious), bind(Kind::upArrow, A::selectPrevious)}},
        {u"Navigation"_s, u"First thread"_s, {bind(Kind::home, A::selectFirst)}},
        {u"Navigation"_s, u"Last thread"_s, {bind(Kind::end, A::selectLast)}},
        {u"Navigation"_s, u"A page down"_s, {bind(Kind::pageDown, A::pageDown)}},
        {u"Navigation"_s, u"A page up"_s, {bind(Kind::pageUp, A::pageUp)}},
        {u"Navigation"_s,
         u"Extend selection"_s,
         {bind(Kind::downArrow, A::extendSelectionDown, M::shift),
          bind(Kind::upArrow, A::extendSelectionUp, M::shift)}},
        {u"Navigation"_s, u"Toggle thread selection"_s, {bind(u"x", A::toggleSelection)}},
        {u"Navigation"_s, u"Clear selection"_s, {bind(Kind::escape, A::clearSelection)}},
        {u"Navigation"_s, u"Focus ask box"_s, {bind(u"/", A::focusSearch)}},
        {u"Composition"_s, u"Compose new message"_s, {bind(u"c", A::compose)}},
        {u"Composition"_s, u"Reply"_s, {bind(u"r", A::reply)}},
        {u"Composition"_s, u"Reply all"_s, {bind(Kind::returnKey, A::replyAll)}},
        {u"Composition"_s, u"Forward"_s, {bind(u"f", A::forward)}},
        {u"Actions"_s, u"Archive (advance to next)"_s, {bind(u"e", A::archiveNext), bind(u"[", A::archiveNext)}},
        {u"Actions"_s, u"Archive (back to previous)"_s, {bind(u"]", A::archivePrevious)}},
        {u"Actions"_s, u"Archive"_s, {bind(Kind::deleteKey, A::archiveNext)}},
        {u"Actions"_s, u"Move to Trash"_s, {shiftOptional(bind(u"#", A::trash))}},
        {u"Actions"_s, u"Toggle flag"_s, {bind(u"s", A::toggleFlag)}},
        {u"Actions"_s, u"Toggle read / unread"_s, {bind(u"u", A::toggleRead)}},
        {u"Actions"_s, u"Undo last action"_s, {bind(u"z", A::undoLastAction, M::command)}},
        {u"Selection"_s, u"Select from focused thread to end"_s, {bind(u"a", A::selectAllFromFocused, M::command)}},
        {u"Selection"_s, u"Select all visible threads"_s, {bind(u"a", A::selectAllVisible, M::command | M::shift)}},
        {u"Help"_s, u"Show this keyboard reference"_s, {shiftOptional(bind(u"?", A::showKeyboardShortcuts))}},
    };
    return rows;
}

std::optional<EmailThreadListShortcutAction>
EmailThreadListShortcutRouter::action(const EmailThreadListShortcutInput &input)
{
    for (const EmailThreadListShortcutRow &row : table()) {
        for (const EmailThreadListShortcutBinding &binding : row.bindings) {
            // Kind and character are both compared; named keys have an empty character on both
            // sides.
            if (binding.input.key != input.key)
                continue;
            const int wanted = binding.input.modifiers.rawValue;
            const int given = input.modifiers.rawValue;
            // Modifiers must match exactly, so Ctrl+Shift+A (3) passes over the "a" binding that
            // wants 1 and reaches the one that wants 3. With `shiftOptional`, "#" wants 0 and
            // takes 0 or 2, but Ctrl+# (1) is refused.
            if (given == wanted || (binding.shiftOptional && given == (wanted | M::shift)))
                return binding.action;
        }
    }
    // A key without a binding, such as Tab, gives no action.
    return std::nullopt;
}

QString EmailThreadListShortcutRouter::label(const EmailThreadListShortcutInput &input)
{
    // Linux names: Command is taken with Ctrl, Option with Alt, Control with the Super key.
    QString text;
    // Prefixes are added in a fixed order, whatever the bit values: 3 with "a" reads
    // "Ctrl+Shift+A". An optional Shift is not shown, since the label sees only the input and not
    // the binding.
    const int modifiers = input.modifiers.rawValue;
    if (modifiers & M::control)
        text += u"Super+"_s;
    if (modifiers & M::command)
        text += u"Ctrl+"_s;
    if (modifiers & M::option)
        text += u"Alt+"_s;
    if (modifiers & M::shift)
        text += u"Shift+"_s;
    switch (input.key.kind) {
    case Kind::character: return text + input.key.character.toUpper();
    case Kind::escape: return text + u"Esc"_s;
    case Kind::returnKey: return text + u"Enter"_s;
    case Kind::upArrow: return text + u"\u2191"_s;
    case Kind::downArrow: return text + u"\u2193"_s;
    // Two physical keys share this kind, so the prefix is repeated for each: with Ctrl it reads
    // "Ctrl+Backspace / Ctrl+Delete".
    case Kind::deleteKey: return text + u"Backspace / "_s + text + u"Delete"_s;
    case Kind::tab: return text + u"Tab"_s;
    case Kind::home: return text + u"Home"_s;
    case Kind::end: return text + u"End"_s;
    case Kind::pageUp: return text + u"Page Up"_s;
    case Kind::pageDown: return text + u"Page Down"_s;
    }
    return text;
}

// Labels follow the order of the bindings, so "e" and "[" give "E / [".
QString EmailThreadListShortcutRow::keysLabel() const
{
    QStringList labels;
    for (const EmailThreadListShortcutBinding &binding : bindings)
        labels.append(EmailThreadListShortcutRouter::label(binding.input));
    return labels.join(u" / "_s);
}

} // namespace halvic
