/*
 * Keeps one compose window per draft and carries each through opening, saving, closing and
 * sending. The window map, the save handlers, the front-to-back order and the stored list of open
 * drafts are changed together, so a path that adds or drops a window must update all of them. User
 * closes arrive through the event filter, which saves first and then cleans up; a send takes the
 * window out of the maps at once and closes it on a later turn. A send that is not accepted goes
 * back through open, provided the ownership check taken at Send still holds.
 */
#include "EmailComposeWindowPresenter.h"

#include "EmailDraftComposer.h"
#include "EmailDraftComposerRules.h"
#include "Logging.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>

namespace halvic {

namespace {

const QUrl composeWindowUrl(QStringLiteral("qrc:/Halvic/Email/EmailComposeWindow.qml"));

} // namespace

EmailComposeWindowPresenter &EmailComposeWindowPresenter::shared()
{
    // Held by pointer, so no destructor runs during static destruction, when the application
    // object may be gone.
    static auto *presenter = new EmailComposeWindowPresenter;
    return *presenter;
}

EmailComposeWindowPresenter::EmailComposeWindowPresenter(QObject *parent)
    : QObject(parent)
    , m_leftOpen(QSettings().value(openDraftsSettingsKey).toStringList())
{
    // Needs the application object to exist already; without it the stored list is not cleared at
    // quit.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this,
                &EmailComposeWindowPresenter::forgetOpenWindowsAtQuit);
}

EmailComposeWindowPresenter::~EmailComposeWindowPresenter()
{
    // A window already destroyed leaves a null pointer here, and deleting null does nothing.
    for (const QPointer<QQuickWindow> &window : std::as_const(m_windowsByDraftID))
        delete window.data();
}

bool EmailComposeWindowPresenter::isComposeWindow(const QWindow *window)
{
    if (!window)
        return false;
    const QString identifier = window->property("identifier").toString();
    // With the prefix halvic-email-compose, draft 42 has the identifier halvic-email-compose.42,
    // as set in open.
    return !identifier.isEmpty() && identifier.startsWith(composeWindowIdentifierPrefix);
}

QString EmailComposeWindowPresenter::windowTitle(const EmailDraftWorkItem &draft)
{
    return EmailDraftComposerRules::windowTitle(draft);
}

EmailDraftComposer *EmailComposeWindowPresenter::composer(const QString &draftID) const
{
    const QQuickWindow *window = m_windowsByDraftID.value(draftID);
    return window ? window->property("composer").value<EmailDraftComposer *>() : nullptr;
}

void EmailComposeWindowPresenter::open(const EmailDraftWorkItem &draft, EmailComposeWorkspace *workspace)
{
    // An open window keeps its own text: the passed draft is not loaded into it, the window only
    // comes forward.
    if (QQuickWindow *existing = m_windowsByDraftID.value(draft.id)) {
        existing->raise();
        existing->requestActivate();
        // Removing before prepending keeps each id in the order once.
        m_windowOrder.removeAll(draft.id);
        m_windowOrder.prepend(draft.id);
        return;
    }
    if (!m_engine || !workspace) {
        qCWarning(lcCompose) << "no engine or workspace to open a compose window";
        return;
    }
    QPointer<EmailComposeWindowPresenter> self(this);
    const QString draftID = draft.id;
    // The ownership check is taken now, so the composer is tied to the session and owner of this
    // moment. The close callback may outlive the presenter and so checks it first.
    auto *composer = new EmailDraftComposer(workspace, draft, workspace->draftEditorOwnership(), [self, draftID] {
        if (self)
            self->close(draftID);
    });
    QPointer<EmailComposeWorkspace> model(workspace);
    composer->startBackgroundSend = [self, model](const QString &id) {
        if (self && model)
            self->startBackgroundSend(id, model);
    };

    QQmlComponent component(m_engine, composeWindowUrl);
    // Passing the composer as an initial property sets it before the window's bindings are first
    // evaluated.
    QObject *made =
        component.createWithInitialProperties({{QStringLiteral("composer"), QVariant::fromValue(composer)}});
    auto *window = qobject_cast<QQuickWindow *>(made);
    if (!window) {
        qCWarning(lcCompose) << "compose window could not be made:" << component.errorString();
        // The root may be null or an object that is no window, and the composer has no parent yet,
        // so both are deleted by hand.
        delete made;
        delete composer;
        return;
    }
    // From here the composer is destroyed with its window.
    composer->setParent(window);
    window->setProperty("identifier", QString(composeWindowIdentifierPrefix + u'.' + draft.id));
    window->setTitle(windowTitle(draft));
    connect(composer, &EmailDraftComposer::titleChanged, this,
            [this, draftID](const QString &subject) { updateTitle(draftID, subject); });
    // Close events reach eventFilter only through this, and with them the saving and clean-up.
    window->installEventFilter(this);
    QPointer<EmailDraftComposer> edited(composer);
    connect(window, &QWindow::activeChanged, this, [this, draftID, window, edited] {
        // A window already taken out of the map, such as one being closed for a send, must not put
        // its id back into the order.
        if (window->isActive() && m_windowsByDraftID.value(draftID) == window) {
            m_windowOrder.removeAll(draftID);
            m_windowOrder.prepend(draftID);
        }
        // The user turns to another window: what was typed is written now.
        if (!window->isActive() && edited)
            edited->flushIfChanged();
    });
    // Moving between fields of the same window also writes what was typed, not just leaving the
    // window.
    connect(window, &QQuickWindow::activeFocusItemChanged, composer, [edited] {
        if (edited)
            edited->flushIfChanged();
    });

    // Placing comes before the window enters the map and the order; otherwise the first window
    // would be its own cascade reference.
    place(window);
    m_windowsByDraftID.insert(draft.id, window);
    m_windowOrder.prepend(draft.id);
    recordOpenWindows();
    window->show();
    window->requestActivate();
    composer->appear();
    QPointer<EmailDraftComposer> shown(composer);
    // The handler can be called after the composer has been destroyed, so it holds a guarded
    // pointer.
    saveHandlersByDraftID.insert(draft.id, [shown] {
        if (shown)
            shown->flushIfChanged();
    });
    qCInfo(lcCompose) << "compose window opened for draft" << draft.id;
    Q_EMIT windowOpened(draft.id);
}

void EmailComposeWindowPresenter::place(QQuickWindow *window)
{
    // This size counts only when no valid frame is stored, since a stored one replaces both size
    // and position.
    window->resize(820, 760);
    const QRect stored = QSettings().value(frameAutosaveName).toRect();
    if (stored.isValid()) {
        window->setGeometry(stored);
    } else {
        QWindow *anchor = QGuiApplication::focusWindow();
        if (anchor && anchor != window) {
            const QPoint center = anchor->geometry().center();
            // For an anchor centred at (1000, 600) and a window of 820 by 760, the corner lands at
            // (590, 220).
            window->setPosition(center.x() - window->width() / 2, center.y() - window->height() / 2);
        } else if (QScreen *screen = window->screen()) {
            const QPoint center = screen->availableGeometry().center();
            window->setPosition(center.x() - window->width() / 2, center.y() - window->height() / 2);
        }
    }
    // Applies to a stored frame too: with another compose window open, the position set above is
    // replaced.
    cascade(window);
}

void EmailComposeWindowPresenter::cascade(QQuickWindow *window)
{
    // The reference is the open compose window farthest back, as the window order goes.
    for (auto it = m_windowOrder.crbegin(); it != m_windowOrder.crend(); ++it) {
        if (QQuickWindow *reference = m_windowsByDraftID.value(*it)) {
            // A reference at (100, 80) puts the new window at (124, 104).
            window->setPosition(reference->x() + cascadeOffset, reference->y() + cascadeOffset);
            return;
        }
    }
}

void EmailComposeWindowPresenter::updateTitle(const QString &draftID, const QString &title)
{
    QQuickWindow *window = m_windowsByDraftID.value(draftID);
    if (!window)
        return;
    // A cleared subject is no title: the window goes back to its kind's, as it opened.
    EmailDraftWorkItem titled;
    titled.subject = title;
    // The kind comes from the composer's current draft, since the title rule needs it when the
    // subject is blank.
    if (const EmailDraftComposer *shown = composer(draftID))
        titled.kind = shown->currentDraft().kind;
    window->setTitle(windowTitle(titled));
}

void EmailComposeWindowPresenter::saveAllOpenDrafts()
{
    // The ids are copied first, so a handler that opens or closes a window does not disturb the
    // loop. An id whose handler has gone meanwhile yields an empty function and is skipped.
    const QList<QString> ids = m_windowsByDraftID.keys();
    for (const QString &id : ids) {
        if (const auto handler = saveHandlersByDraftID.value(id))
            handler();
    }
}

bool EmailComposeWindowPresenter::saveDraftInKeyWindow()
{
    QWindow *key = QGuiApplication::focusWindow();
    if (!key)
        return false;
    for (auto it = m_windowsByDraftID.cbegin(); it != m_windowsByDraftID.cend(); ++it) {
        if (it.value() == key) {
            if (const auto handler = saveHandlersByDraftID.value(it.key()))
                handler();
            // True tells that the focused window is a compose window, even if it had no handler to
            // run.
            return true;
        }
    }
    return false;
}

void EmailComposeWindowPresenter::close(const QString &draftID)
{
    if (QQuickWindow *window = m_windowsByDraftID.value(draftID)) {
        // The mark makes the event filter skip the save for this one close, and the filter removes
        // it again.
        m_closingWithoutSave.insert(draftID);
        window->close();
    }
}

bool EmailComposeWindowPresenter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    auto *window = qobject_cast<QQuickWindow *>(watched);
    if (!window)
        return false;
    // Stays empty for a window that a send has already taken out of the map, so that window is not
    // saved again.
    QString draftID;
    for (auto it = m_windowsByDraftID.cbegin(); it != m_windowsByDraftID.cend(); ++it) {
        if (it.value() == window)
            draftID = it.key();
    }
    // A compose window never refuses to close; closed by the user, it saves first.
    if (!draftID.isEmpty() && !m_closingWithoutSave.remove(draftID))
        windowShouldClose(draftID);
    // Must follow the save, because the clean-up removes the save handler.
    windowWillClose(window);
    return false;
}

void EmailComposeWindowPresenter::windowShouldClose(const QString &draftID)
{
    if (const auto handler = saveHandlersByDraftID.value(draftID))
        handler();
}

void EmailComposeWindowPresenter::windowWillClose(QQuickWindow *window)
{
    // Both the event filter and the deferred close of a send can get here for one window; the
    // property lets only the first through.
    if (window->property("halvicClosed").toBool())
        return;
    window->setProperty("halvicClosed", true);
    // The next window opened starts from this frame in place.
    QSettings().setValue(frameAutosaveName, window->geometry());
    QString draftID;
    for (auto it = m_windowsByDraftID.begin(); it != m_windowsByDraftID.end();) {
        if (it.value() == window) {
            draftID = it.key();
            it = m_windowsByDraftID.erase(it);
        } else {
            ++it;
        }
    }
    // After a send the id is no longer in the map: its records were dropped earlier, and
    // windowClosed is not emitted.
    if (!draftID.isEmpty()) {
        saveHandlersByDraftID.remove(draftID);
        m_windowOrder.removeAll(draftID);
        recordOpenWindows();
    }
    if (EmailDraftComposer *composer = window->property("composer").value<EmailDraftComposer *>())
        composer->disappear();
    // The window may still be handling its close event, so it is deleted once control is back in
    // the event loop.
    window->deleteLater();
    if (!draftID.isEmpty())
        Q_EMIT windowClosed(draftID);
}

void EmailComposeWindowPresenter::startBackgroundSend(const QString &draftID, EmailComposeWorkspace *workspace)
{
    if (!workspace || !workspace->cloudSessionIsAuthorized())
        return;
    // Taken when Send is pressed, so a change of owner or session before the send begins is
    // noticed.
    EmailComposeWorkspace::OwnershipCheck stillCurrent = workspace->draftEditorOwnership();
    // If a send for this draft is still running, no second one starts; the window is closed all
    // the same.
    if (!m_backgroundSends.tasksByDraftID.contains(draftID)) {
        m_backgroundSends.tasksByDraftID.insert(draftID);
        QPointer<EmailComposeWindowPresenter> self(this);
        QPointer<EmailComposeWorkspace> model(workspace);
        // The send begins on a later turn, when the window is already forgotten.
        // The draft as Send saved it: what comes back if the send fails after the workspace has
        // let go of it.
        const std::optional<EmailDraftWorkItem> sent = workspace->draft(draftID);
        QTimer::singleShot(0, workspace, [self, model, draftID, stillCurrent, sent] {
            QCoro::connect(runBackgroundSend(self, model, draftID, stillCurrent, sent), model.data(), [] {});
        });
        qCInfo(lcCompose) << "background send started for draft" << draftID;
    }
    closeWindowForSend(draftID);
}

// Takes everything by value, because the coroutine outlives its caller, and guards both objects,
// since either may be destroyed while the send is awaited.
QCoro::Task<> EmailComposeWindowPresenter::runBackgroundSend(QPointer<EmailComposeWindowPresenter> presenter,
                                                             QPointer<EmailComposeWorkspace> workspace, QString draftID,
                                                             EmailComposeWorkspace::OwnershipCheck stillCurrent,
                                                             std::optional<EmailDraftWorkItem> sent)
{
    bool accepted = false;
    if (workspace && stillCurrent && stillCurrent()) {
        auto awaited = co_await workspace->sendDraft(draftID);
        accepted = std::move(awaited);
    }
    // Also reached when the ownership check failed and nothing was sent; the reopening repeats
    // that check and then opens nothing.
    if (!accepted && presenter && workspace)
        presenter->reopenAfterFailedSend(draftID, workspace, stillCurrent, sent);
    if (presenter) {
        presenter->m_backgroundSends.tasksByDraftID.remove(draftID);
        qCInfo(lcCompose) << "background send ended for draft" << draftID << "accepted:" << accepted;
        Q_EMIT presenter->backgroundSendFinished(draftID, accepted);
    }
}

void EmailComposeWindowPresenter::closeWindowForSend(const QString &draftID)
{
    // Taken out of the map at once, so that a failed send opens a fresh window instead of raising
    // this hidden one.
    QPointer<QQuickWindow> window = m_windowsByDraftID.take(draftID);
    if (!window)
        return;
    saveHandlersByDraftID.remove(draftID);
    m_windowOrder.removeAll(draftID);
    recordOpenWindows();
    window->hide();
    // The request comes from the window's own composer, so the window is hidden now and closed on
    // a later turn.
    QTimer::singleShot(0, this, [this, window, draftID] {
        if (!window)
            return;
        m_closingWithoutSave.insert(draftID);
        window->close();
        // A hidden window is not told of its closing on every platform; the clean-up runs once either way.
        if (window)
            windowWillClose(window);
        // The event filter found no id for this window and left the mark in place. If it stayed, a
        // later window of the same draft would close once without saving.
        m_closingWithoutSave.remove(draftID);
    });
}

void EmailComposeWindowPresenter::recordOpenWindows()
{
    // Windows that close during the quit must not write the list again after it was removed.
    if (m_quitting)
        return;
    // Ids still waiting to be reopened stay in the list: with a waiting and b open, both are
    // stored, so another crash loses neither.
    QStringList open = m_leftOpen;
    for (const QString &id : m_windowsByDraftID.keys()) {
        if (!open.contains(id))
            open.append(id);
    }
    QSettings settings;
    if (open.isEmpty())
        settings.remove(openDraftsSettingsKey);
    else
        settings.setValue(openDraftsSettingsKey, open);
}

void EmailComposeWindowPresenter::reopenDraftsLeftOpen(EmailComposeWorkspace *workspace, bool settled)
{
    if (m_leftOpen.isEmpty() || !workspace || !workspace->cloudSessionIsAuthorized())
        return;
    // The member is emptied first, so that ids can be put back while the old list is walked. With
    // a and b left open and only a held, a reopens; b is kept if not settled and dropped if
    // settled.
    const QStringList leftOpen = std::exchange(m_leftOpen, {});
    for (const QString &id : leftOpen) {
        if (const std::optional<EmailDraftWorkItem> draft = workspace->draft(id)) {
            qCInfo(lcCompose) << "compose window reopened for draft" << id << "left open by the last process";
            open(*draft, workspace);
        } else if (!settled) {
            m_leftOpen.append(id);
        }
    }
    recordOpenWindows();
}

void EmailComposeWindowPresenter::forgetOpenWindowsAtQuit()
{
    // Set before the windows go, so that recordOpenWindows does nothing from here on.
    m_quitting = true;
    m_leftOpen.clear();
    QSettings().remove(openDraftsSettingsKey);
}

void EmailComposeWindowPresenter::reopenAfterFailedSend(const QString &draftID, EmailComposeWorkspace *workspace,
                                                        const EmailComposeWorkspace::OwnershipCheck &stillCurrent,
                                                        const std::optional<EmailDraftWorkItem> &sent)
{
    // After a change of owner or session the draft is not shown, as it belongs to the earlier one.
    if (!stillCurrent || !stillCurrent())
        return;
    if (const std::optional<EmailDraftWorkItem> draft = workspace->draft(draftID)) {
        open(*draft, workspace);
        return;
    }
    // The workspace no longer holds the draft: the copy Send saved comes back, locked, saying
    // what it is. Nothing of it can be sent from here, since how the send ended is not known.
    if (sent && sent->id == draftID) {
        qCInfo(lcCompose) << "reopening failed send from the copy saved at Send for draft" << draftID;
        // The status and message are changed on a local copy, so the saved draft passed in stays
        // as it was.
        EmailDraftWorkItem kept = *sent;
        kept.status = EmailDraftStatus::uncertain;
        kept.errorMessage = notInWorkspaceText;
        open(kept, workspace);
    }
}

} // namespace halvic
