#pragma once

#include "core/compose/EmailComposeWorkspace.h"
#include "core/model/EmailDraftWorkItem.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>

#include <functional>

namespace halvic {

class EmailDraftComposer;

/// The sends that outlive their compose windows: one running send per draft at most.
class EmailDraftBackgroundSendCoordinator
{
public:
    /// Drafts whose background send is running; a send removes its own entry when it ends.
    QSet<QString> tasksByDraftID;
};

/// Owns every compose window: one per draft, titled by its subject, placed beside the main
/// window and cascaded from the others; saves them on request; and runs Send in the background
/// after the window has gone, bringing it back when the send did not end with the provider's
/// acceptance (unless the owner or session changed meanwhile).
class EmailComposeWindowPresenter : public QObject
{
    Q_OBJECT

public:
    static inline const QString composeWindowIdentifierPrefix = QStringLiteral("halvic-email-compose");
    /// Where the frame of the last closed compose window is kept.
    static inline const QString frameAutosaveName = QStringLiteral("EmailComposeWindow");
    static constexpr int cascadeOffset = 24;
    /// Where the drafts of the open compose windows are kept while they are open, so that a
    /// process that ends without quitting (killed, crashed) offers them again at its next start.
    static inline const QString openDraftsSettingsKey = QStringLiteral("EmailComposeOpenDrafts");
    /// What a draft reopened from the copy saved at Send says.
    static inline const QString notInWorkspaceText = QStringLiteral(
        "This draft is no longer among your drafts here. This is the copy saved when you pressed Send; check Sent "
        "mail and Mail operations before writing it again.");

    /// The process's presenter, made on first use and never released.
    static EmailComposeWindowPresenter &shared();

    explicit EmailComposeWindowPresenter(QObject *parent = nullptr);
    ~EmailComposeWindowPresenter() override;

    /// The engine compose windows are made with.
    void setEngine(QQmlEngine *engine) { m_engine = engine; }
    /// Whether the window's identifier begins with the compose prefix.
    static bool isComposeWindow(const QWindow *window);
    /// The title rule: the trimmed subject, else the kind's title.
    static QString windowTitle(const EmailDraftWorkItem &draft);

    /// Brings the draft's window to the front, or opens one.
    void open(const EmailDraftWorkItem &draft, EmailComposeWorkspace *workspace);
    /// Runs the save handler of every open compose window; closes none.
    void saveAllOpenDrafts();
    /// Saves the focused window's draft; false when the focused window is no compose window.
    bool saveDraftInKeyWindow();
    /// The title rule applied to `title` as the subject: a blank one gives the kind's title.
    void updateTitle(const QString &draftID, const QString &title);
    /// Closes the window at once and sends the draft in the background.
    void startBackgroundSend(const QString &draftID, EmailComposeWorkspace *workspace);

    QQuickWindow *window(const QString &draftID) const { return m_windowsByDraftID.value(draftID); }
    EmailDraftComposer *composer(const QString &draftID) const;
    QList<QString> openDraftIDs() const { return m_windowsByDraftID.keys(); }
    const EmailDraftBackgroundSendCoordinator &backgroundSends() const { return m_backgroundSends; }

    /// The drafts whose windows were still open when the last process ended without quitting,
    /// and that are not open again yet.
    const QStringList &draftsLeftOpen() const { return m_leftOpen; }
    /// Reopens the window of each draft left open that `workspace` holds; once `settled` (the
    /// signed-in owner's stored drafts are loaded), the ones it does not hold are let go.
    void reopenDraftsLeftOpen(EmailComposeWorkspace *workspace, bool settled);
    /// At an orderly quit, which saves every draft: the windows that close with the application
    /// are not offered again.
    void forgetOpenWindowsAtQuit();

    /// The save routine of the composer shown in each draft's window.
    QHash<QString, std::function<void()>> saveHandlersByDraftID;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void windowOpened(const QString &draftID);
    void windowClosed(const QString &draftID);
    void backgroundSendFinished(const QString &draftID, bool accepted);

private:
    void place(QQuickWindow *window);
    void cascade(QQuickWindow *window);
    void close(const QString &draftID);
    void closeWindowForSend(const QString &draftID);
    void windowShouldClose(const QString &draftID);
    void windowWillClose(QQuickWindow *window);
    void recordOpenWindows();
    /// Reopens the draft of a send that did not end accepted: the workspace's copy, else the copy
    /// saved when Send was pressed, so that the text never vanishes from view.
    void reopenAfterFailedSend(const QString &draftID, EmailComposeWorkspace *workspace,
                               const EmailComposeWorkspace::OwnershipCheck &stillCurrent,
                               const std::optional<EmailDraftWorkItem> &sent);
    static QCoro::Task<> runBackgroundSend(QPointer<EmailComposeWindowPresenter> presenter,
                                           QPointer<EmailComposeWorkspace> workspace, QString draftID,
                                           EmailComposeWorkspace::OwnershipCheck stillCurrent,
                                           std::optional<EmailDraftWorkItem> sent);

    QPointer<QQmlEngine> m_engine;
    QHash<QString, QPointer<QQuickWindow>> m_windowsByDraftID;
    /// Front-most first: on this desktop no window order is reported, so the presenter keeps its own.
    QList<QString> m_windowOrder;
    QSet<QString> m_closingWithoutSave;
    EmailDraftBackgroundSendCoordinator m_backgroundSends;
    QStringList m_leftOpen;
    bool m_quitting = false;
};

} // namespace halvic
