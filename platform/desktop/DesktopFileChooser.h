#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace QCoro {
template<typename T>
class Task;
}

namespace halvic {

/// The desktop's own file chooser, asked through the XDG desktop portal on the session bus: the
/// dialog the user's desktop draws, sandboxed or not, instead of one of the application's own.
class DesktopFileChooser
{
public:
    struct Request
    {
        QString title;
        /// The folder the chooser opens in; the desktop's choice when empty.
        QString folder;
        /// The name a save suggests; unused when opening.
        QString fileName;
        /// One filter of glob patterns ("*.pdf") under its name; none when `patterns` is empty.
        QString filterName;
        QStringList patterns;
        /// Opening only: more than one file may be chosen.
        bool multiple = false;
        /// The window the chooser belongs to, as the portal names windows ("x11:1e00007"); empty
        /// for none.
        QString parentWindow;
    };

    enum class Outcome {
        chosen,
        cancelled,
        /// No portal answered on the session bus: the caller shows a dialog of its own.
        unavailable,
    };

    struct Result
    {
        Outcome outcome = Outcome::unavailable;
        /// The files chosen, local ones as file URLs; at least one when chosen.
        QList<QUrl> files;

        QUrl file() const { return files.value(0); }
    };

    /// Asks the portal where to save, and waits for the user's answer with the event loop running.
    static QCoro::Task<Result> saveFile(Request request);
    /// Asks the portal for a file, or several with `multiple`, to open.
    static QCoro::Task<Result> openFiles(Request request);
    /// Where a dialog opens by default: the user's Documents folder as the desktop names it,
    /// else Downloads, else home. A folder that does not exist is passed over, as it would leave a
    /// dialog in the process's working folder.
    static QString documentsFolder();
};

} // namespace halvic
