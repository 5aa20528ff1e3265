/*
 * Turns menu and key requests into posted application commands, giving the focused editor or a
 * compose window first claim. Editors are reached by property and method name, so no editor type
 * is needed here. Compose windows are known through one process-wide pair of callbacks, which
 * setComposeWindows replaces.
 */
#include "EmailAppCommandSender.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QWindow>

namespace halvic {

namespace {

bool windowIsCompose(QWindow *window)
{
    if (!window)
        return false;
    // Compose windows carry their identifier as a property; any other window does not.
    return window->property("identifier").toString().startsWith(EmailAppCommandSender::composeWindowIdentifierPrefix);
}

EmailAppCommandSender::ComposeWindows &composeWindows()
{
    static EmailAppCommandSender::ComposeWindows windows{windowIsCompose, [] { return false; }};
    return windows;
}

bool canAndDoes(QObject *editor, const char *can, const char *action)
{
    if (!editor || !editor->property(can).toBool())
        return false;
    // Also false when the editor has no invokable method of that name, so undo moves on to its
    // next choice.
    return QMetaObject::invokeMethod(editor, action);
}

} // namespace

void EmailAppCommandSender::setComposeWindows(ComposeWindows windows)
{
    // Calling an empty std::function throws, so a missing callback gets its default.
    if (!windows.isComposeWindow)
        windows.isComposeWindow = windowIsCompose;
    if (!windows.saveDraftInKeyWindow)
        windows.saveDraftInKeyWindow = [] { return false; };
    composeWindows() = std::move(windows);
}

bool EmailAppCommandSender::post(const QString &command)
{
    const std::optional<EmailAppCommand> parsed = fromRaw<EmailAppCommand>(command);
    if (!parsed)
        return false;
    // Qualified because the member post hides the namespace function.
    halvic::post(*parsed);
    return true;
}

void EmailAppCommandSender::undo()
{
    undo(QGuiApplication::focusObject(), QGuiApplication::focusWindow());
}

void EmailAppCommandSender::undo(QObject *focusObject, QWindow *keyWindow)
{
    if (canAndDoes(focusObject, "canUndo", "undo"))
        return;
    // Checked after the editor: a compose window with nothing to undo must not undo a mail action.
    if (composeWindows().isComposeWindow(keyWindow))
        return;
    halvic::post(EmailAppCommand::undoMailAction);
}

void EmailAppCommandSender::redo()
{
    redo(QGuiApplication::focusObject());
}

void EmailAppCommandSender::redo(QObject *focusObject)
{
    canAndDoes(focusObject, "canRedo", "redo");
}

void EmailAppCommandSender::saveAsPDF()
{
    // This call does the saving itself; only false leads to the export.
    if (composeWindows().saveDraftInKeyWindow())
        return;
    halvic::post(EmailAppCommand::saveThreadPDF);
}

QString EmailAppCommandSender::shortcutText(const QString &sequence)
{
    return QKeySequence(sequence, QKeySequence::PortableText).toString(QKeySequence::NativeText);
}

} // namespace halvic
