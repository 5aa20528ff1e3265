#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace halvic {

/// The desktop's own file chooser, asked through the XDG desktop portal on the session bus: the
/// dialog the user's desktop draws, sandboxed or not, instead of one of the application's own.
class DesktopFileChooser
{
public:
    struct SaveRequest
    {
        QString title;
        /// The folder the chooser opens in; the desktop's choice when empty.
        QString folder;
        /// The name it suggests.
        QString fileName;
        /// One filter of glob patterns ("*.pdf") under its name; none when `patterns` is empty.
        QString filterName;
        QStringList patterns;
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
        QUrl file;
    };

    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

    /// Asks the portal where to save and waits for the user's answer; the event loop runs
    /// meanwhile, as it does under a modal dialog.
    static Result saveFile(const SaveRequest &request);
    /// The portal's name of a top-level window of this process, for `parentWindow`.
    static QString parentWindowName(quintptr windowId);
};

} // namespace halvic
