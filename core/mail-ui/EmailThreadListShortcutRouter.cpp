#include "EmailThreadListShortcutRouter.h"

#include <QtCore/QList>
#include <QtCore/QStringView>

using namespace Qt::StringLiterals;

namespace halvic {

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
    case A::showKeyboardShortcuts: return u"showKeyboardShortcuts"_s;
    }
    return {};
}

namespace {

using Kind = EmailThreadListShortcutKey::Kind;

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
    default: return std::nullopt;
    }
}

// Punctuation whose key differs between layouts is read from the typed text, so "#" and "?"
// match wherever the layout puts them.
bool isTextRoutedCharacter(char32_t c)
{
    return c == U'#' || c == U'!' || c == U'/' || c == U'?' || c == U'[' || c == U']' || c == U';';
}

QString lowered(char32_t c)
{
    return QString::fromUcs4(&c, 1).toLower();
}

} // namespace

std::optional<EmailThreadListShortcutInput> EmailThreadListShortcutInput::fromKeyEvent(int qtKey, int qtModifiers,
                                                                                       const QString &text)
{
    EmailThreadListShortcutInput input;
    if (const auto named = namedKey(qtKey)) {
        input.key = EmailThreadListShortcutKey::of(*named);
    } else {
        const QList<uint> typed = QStringView(text).toUcs4();
        if (!typed.isEmpty() && isTextRoutedCharacter(typed.first())) {
            input.key = EmailThreadListShortcutKey::ofCharacter(lowered(typed.first()));
        } else if (qtKey >= 0x20 && qtKey <= 0x10FFFF) {
            // Printable keys carry their (upper-case) character as the key code, whatever the
            // modifiers did to the text: Ctrl+A types a control character but is still "a".
            input.key = EmailThreadListShortcutKey::ofCharacter(lowered(char32_t(qtKey)));
        } else if (!typed.isEmpty() && QChar::isPrint(typed.first())) {
            input.key = EmailThreadListShortcutKey::ofCharacter(lowered(typed.first()));
        } else {
            return std::nullopt;
        }
    }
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

std::optional<EmailThreadListShortcutAction>
EmailThreadListShortcutRouter::action(const EmailThreadListShortcutInput &input)
{
    using A = EmailThreadListShortcutAction;
    using M = EmailThreadListShortcutModifiers;
    const int modifiers = input.modifiers.rawValue;
    const bool none = modifiers == 0;
    const bool shiftAlone = modifiers == M::shift;
    const bool commandAlone = modifiers == M::command;
    const bool commandShift = modifiers == (M::command | M::shift);

    switch (input.key.kind) {
    case Kind::escape: return none ? std::optional(A::clearSelection) : std::nullopt;
    case Kind::returnKey: return none ? std::optional(A::replyAll) : std::nullopt;
    case Kind::deleteKey: return none ? std::optional(A::archiveNext) : std::nullopt;
    case Kind::tab: return std::nullopt;
    case Kind::downArrow:
        if (none)
            return A::selectNext;
        return shiftAlone ? std::optional(A::extendSelectionDown) : std::nullopt;
    case Kind::upArrow:
        if (none)
            return A::selectPrevious;
        return shiftAlone ? std::optional(A::extendSelectionUp) : std::nullopt;
    case Kind::character: break;
    }

    const QString &c = input.key.character;
    if (c == u"#")
        return none || shiftAlone ? std::optional(A::trash) : std::nullopt;
    if (c == u"?")
        return none || shiftAlone ? std::optional(A::showKeyboardShortcuts) : std::nullopt;
    if (c == u"a") {
        if (commandAlone)
            return A::selectAllFromFocused;
        return commandShift ? std::optional(A::selectAllVisible) : std::nullopt;
    }
    if (c == u"z")
        return commandAlone ? std::optional(A::undoLastAction) : std::nullopt;
    if (!none)
        return std::nullopt;
    if (c == u"e" || c == u"[")
        return A::archiveNext;
    if (c == u"]")
        return A::archivePrevious;
    if (c == u"s")
        return A::toggleFlag;
    if (c == u"u")
        return A::toggleRead;
    if (c == u"x")
        return A::toggleSelection;
    if (c == u"c")
        return A::compose;
    if (c == u"r")
        return A::reply;
    if (c == u"f")
        return A::forward;
    if (c == u"/")
        return A::focusSearch;
    if (c == u"j")
        return A::selectNext;
    if (c == u"k")
        return A::selectPrevious;
    return std::nullopt;
}

} // namespace halvic
