/*
 * Restores a usable main window through three callbacks supplied at construction: one lists the
 * windows, one opens a new one, one tells whether the application is active. A recovery runs one
 * check at once and repeats it on timers. Each check stops at the first step that applies: a
 * visible candidate, a hidden candidate to show, then the fallback window. The fallback pointer
 * and the opening flag carry over between checks, so that repeated checks don't pile up windows.
 */
#include "EmailMacWindowRecoveryController.h"

#include "core/mail-ui/EmailAppCommandSender.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtGui/QWindow>

Q_LOGGING_CATEGORY(lcWindowRecovery, "halvic.email.mac.WindowRecovery", QtInfoMsg)

namespace halvic {

EmailMacWindowRecoveryController::EmailMacWindowRecoveryController(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
}

bool EmailMacWindowRecoveryController::isMainWindowCandidate(QWindow *window)
{
    if (!window)
        return false;
    // Menus, tool tips, popups and dialogs never become the main window.
    if (window->type() != Qt::Window)
        return false;
    // Compose windows are ordinary top-level windows too, so they are told apart by the prefix of
    // their "identifier" property. A window without that property yields an empty string and
    // passes.
    if (window->property("identifier").toString().startsWith(EmailAppCommandSender::composeWindowIdentifierPrefix))
        return false;
    if (window->windowStates() & Qt::WindowMinimized)
        return false;
    // Both limits are inclusive: 400 by 300 counts, 399 by 600 does not.
    return window->width() >= 400 && window->height() >= 300;
}

QWindow *EmailMacWindowRecoveryController::findVisibleMainWindow() const
{
    for (QWindow *window : m_dependencies.windows()) {
        if (isMainWindowCandidate(window) && window->isVisible())
            return window;
    }
    return nullptr;
}

void EmailMacWindowRecoveryController::recoverWindows()
{
    qCInfo(lcWindowRecovery, "Recovering Halvic Email windows. windowCount=%lld",
           static_cast<long long>(m_dependencies.windows().size()));
    ensureVisibleWindow();
    // The delays all count from this call, not from one another, so the checks come 250, 1000 and
    // 2000 ms after it. With this object as context, timers still pending are dropped when it is
    // destroyed.
    for (const int delay : checkDelaysMs)
        QTimer::singleShot(delay, this, &EmailMacWindowRecoveryController::ensureVisibleWindow);
}

void EmailMacWindowRecoveryController::ensureVisibleWindow()
{
    if (findVisibleMainWindow()) {
        qCInfo(lcWindowRecovery, "Found visible Halvic Email window.");
        return;
    }
    for (QWindow *window : m_dependencies.windows()) {
        if (!isMainWindowCandidate(window))
            continue;
        qCInfo(lcWindowRecovery, "Found hidden Halvic Email window; ordering front.");
        window->show();
        window->raise();
        // Focus is requested only while the application is already active, so a late check doesn't
        // pull the user out of another program.
        if (m_dependencies.isApplicationActive())
            window->requestActivate();
        return;
    }
    openFallbackWindow();
}

void EmailMacWindowRecoveryController::openFallbackWindow()
{
    // Reached when the fallback window failed the candidate test, for example because it is
    // smaller than 400 by 300. It is reused rather than joined by another one. The QPointer turns
    // null once the window is destroyed, which lets a new one open.
    if (m_fallbackWindow && !(m_fallbackWindow->windowStates() & Qt::WindowMinimized)) {
        qCInfo(lcWindowRecovery, "Fallback Halvic Email window already visible.");
        if (!m_fallbackWindow->isVisible()) {
            m_fallbackWindow->show();
            m_fallbackWindow->raise();
        }
        return;
    }
    // If a delayed check runs while openMainWindow is still working, the flag stops it from
    // opening a second window.
    if (m_isOpeningFallbackWindow) {
        qCInfo(lcWindowRecovery, "Fallback Halvic Email window is already opening.");
        return;
    }
    qCInfo(lcWindowRecovery, "Opening fallback Halvic Email window.");
    m_isOpeningFallbackWindow = true;
    m_fallbackWindow = m_dependencies.openMainWindow();
    m_isOpeningFallbackWindow = false;
    // Null when the window could not be made; the next check then tries again.
    if (m_fallbackWindow) {
        m_fallbackWindow->show();
        m_fallbackWindow->raise();
        if (m_dependencies.isApplicationActive())
            m_fallbackWindow->requestActivate();
    }
}

} // namespace halvic
