#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>

class QWindow;

namespace halvic {

/// Keeps a usable main window on screen: on launch and whenever another start of the
/// application asks for it, it finds a visible main window, else brings a hidden one forward,
/// else opens the main window again. Compose windows never count as main windows.
class EmailMacWindowRecoveryController : public QObject
{
    Q_OBJECT
public:
    static inline const QString frameAutosaveName = QStringLiteral("HalvicEmailMainWindow");
    /// The repeated checks after a recovery, in milliseconds: windows that map late still count.
    static constexpr int checkDelaysMs[] = {250, 1000, 2000};

    struct Dependencies
    {
        std::function<QList<QWindow *>()> windows;
        /// Opens a new main window; none when it could not be made.
        std::function<QWindow *()> openMainWindow;
        std::function<bool()> isApplicationActive;
    };

    explicit EmailMacWindowRecoveryController(Dependencies dependencies, QObject *parent = nullptr);

    /// Big enough, not minimised, a normal window and not a compose window.
    static bool isMainWindowCandidate(QWindow *window);

    /// One check now and the repeated checks later.
    void recoverWindows();
    /// One check.
    void ensureVisibleWindow();
    QWindow *findVisibleMainWindow() const;

private:
    void openFallbackWindow();

    Dependencies m_dependencies;
    QPointer<QWindow> m_fallbackWindow;
    bool m_isOpeningFallbackWindow = false;
};

} // namespace halvic
