#pragma once

#include "core/model/EmailAppCommand.h"

#include <QtCore/QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QWindow;

namespace halvic {

/// How menu items and keys send application commands, and the three menu items that decide
/// something first: Undo and Redo let the focused editor act, and Save as PDF lets a compose
/// window save its draft.
class EmailAppCommandSender : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    /// What the menu needs of the compose windows.
    struct ComposeWindows
    {
        std::function<bool(QWindow *window)> isComposeWindow;
        /// Saves the draft of the key window when it is a compose window; false otherwise.
        std::function<bool()> saveDraftInKeyWindow;
    };

    static inline const QString composeWindowIdentifierPrefix = QStringLiteral("halvic-email-compose.");

    using QObject::QObject;

    static void setComposeWindows(ComposeWindows windows);

    /// Posts the named command; false (and nothing posted) for a name that is no command.
    Q_INVOKABLE bool post(const QString &command);
    /// The focused editor undoes when it can; a compose window keeps its undo to itself;
    /// otherwise the newest mail action is undone.
    Q_INVOKABLE void undo();
    /// Only the focused editor redoes: an undone mail action cannot be redone from the menu.
    Q_INVOKABLE void redo();
    /// Saves the compose window's draft, or exports the selected thread.
    Q_INVOKABLE void saveAsPDF();
    /// A menu item's key as the desktop writes it ("Ctrl+Shift+N"); empty for no key.
    Q_INVOKABLE static QString shortcutText(const QString &sequence);

    /// The decisions themselves, given the focused object and the key window.
    static void undo(QObject *focusObject, QWindow *keyWindow);
    static void redo(QObject *focusObject);
};

} // namespace halvic
