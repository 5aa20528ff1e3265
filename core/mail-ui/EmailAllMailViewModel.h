#pragma once

#include "EmailAllMailModel.h"
#include "EmailThreadListShortcutRouter.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// One item of the thread list's context menu, decided when the menu is built.
struct EmailThreadContextMenuItem
{
    enum class Kind { reply, replyAll, forward, divider, markRead, markUnread, flag, unflag, archive, trash };
    Kind kind;
    QString title;
    bool operator==(const EmailThreadContextMenuItem &) const = default;
};

/// The All Mail screen's rules over its model: what the list column shows (rows, skeleton,
/// empty panel, provider panel, notice), when the key capture is on, what each list key and
/// menu item asks of the workspace, and the screen's reactions to selection and scope changes.
class EmailAllMailViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(halvic::EmailAllMailModel *model READ model WRITE setModel NOTIFY modelChanged)
    /// The thread list holds keyboard focus.
    Q_PROPERTY(
        bool isThreadListFocused READ isThreadListFocused WRITE setThreadListFocused NOTIFY isThreadListFocusedChanged)
    /// List keys are routed only while the list is focused and the search field is not.
    Q_PROPERTY(bool shortcutCaptureActive READ shortcutCaptureActive NOTIFY shortcutCaptureActiveChanged)
    Q_PROPERTY(bool hasRows READ hasRows NOTIFY presentationChanged)
    Q_PROPERTY(bool showsThreadListSkeleton READ showsThreadListSkeleton NOTIFY presentationChanged)
    Q_PROPERTY(QString emptySymbol READ emptySymbol NOTIFY presentationChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY presentationChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY presentationChanged)
    /// Empty when the panel has no button.
    Q_PROPERTY(QString emptyActionLabel READ emptyActionLabel NOTIFY presentationChanged)
    Q_PROPERTY(bool showsProviderSearchPanel READ showsProviderSearchPanel NOTIFY presentationChanged)
    /// Empty when there is no notice.
    Q_PROPERTY(QString providerSearchNotice READ providerSearchNotice NOTIFY presentationChanged)
    Q_PROPERTY(bool providerSearchIsLoading READ providerSearchIsLoading NOTIFY presentationChanged)
    Q_PROPERTY(QString providerSearchQuery READ providerSearchQuery NOTIFY presentationChanged)
    Q_PROPERTY(bool hasSelectedProviderResult READ hasSelectedProviderResult NOTIFY presentationChanged)
    Q_PROPERTY(bool showsAccountIndicator READ showsAccountIndicator NOTIFY presentationChanged)
    /// Threads the triage actions would act on (the focused one when nothing is multi-selected).
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY presentationChanged)
    /// Changes whenever the focus or the multi-selection changes, so row bindings re-read isRowSelected.
    Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionRevisionChanged)
    /// The action strip: a focused thread enables compose and the More menu, a selection the triage buttons.
    Q_PROPERTY(bool hasFocusedThread READ hasFocusedThread NOTIFY selectionRevisionChanged)
    Q_PROPERTY(bool hasSelectedThreads READ hasSelectedThreads NOTIFY presentationChanged)
    /// "envelope.open" when any selected thread is unread, else "envelope.badge".
    Q_PROPERTY(QString readToggleSymbol READ readToggleSymbol NOTIFY presentationChanged)
    /// "flag.slash" when every selected thread is flagged, else "flag".
    Q_PROPERTY(QString flagToggleSymbol READ flagToggleSymbol NOTIFY presentationChanged)
    Q_PROPERTY(QString focusedSubject READ focusedSubject NOTIFY selectionRevisionChanged)
    Q_PROPERTY(QString focusedSender READ focusedSender NOTIFY selectionRevisionChanged)
    Q_PROPERTY(QString focusedSnippet READ focusedSnippet NOTIFY selectionRevisionChanged)
    /// How many rows Page Up and Page Down move: about one screenful of the list.
    Q_PROPERTY(int pageStep MEMBER m_pageStep NOTIFY pageStepChanged)

public:
    explicit EmailAllMailViewModel(QObject *parent = nullptr);

    EmailAllMailModel *model() const { return m_model; }
    void setModel(EmailAllMailModel *model);

    bool isThreadListFocused() const { return m_threadListFocused; }
    void setThreadListFocused(bool focused);
    bool shortcutCaptureActive() const;

    bool hasRows() const;
    bool showsThreadListSkeleton() const;
    QString emptySymbol() const { return emptyDescriptor().symbol; }
    QString emptyTitle() const { return emptyDescriptor().title; }
    QString emptyMessage() const { return emptyDescriptor().message; }
    QString emptyActionLabel() const { return emptyDescriptor().ctaLabel.value_or(QString()); }
    ThreadListEmptyDescriptor emptyDescriptor() const;
    bool showsProviderSearchPanel() const;
    QString providerSearchNotice() const;
    bool providerSearchIsLoading() const;
    QString providerSearchQuery() const;
    bool hasSelectedProviderResult() const;
    bool showsAccountIndicator() const;
    int selectedCount() const;
    int selectionRevision() const { return m_selectionRevision; }
    bool hasFocusedThread() const;
    bool hasSelectedThreads() const { return selectedCount() > 0; }
    QString readToggleSymbol() const;
    QString flagToggleSymbol() const;
    QString focusedSubject() const;
    QString focusedSender() const;
    QString focusedSnippet() const;

    /// What the list shows now, for an action started by a key: the multi-selection or the
    /// focused thread alone, as found among the rows.
    EmailVisibleThreadActionContext visibleThreadActionContext(ThreadActionFocusPreference preference) const;
    /// Carries out one list action against `model`.
    static void handleShortcut(EmailThreadListShortcutAction action, const EmailVisibleThreadActionContext &context,
                               EmailAllMailModel &model, int pageStep = 10);
    /// The context menu for the threads in `ids` that are among the list's rows.
    static QList<EmailThreadContextMenuItem> threadContextMenu(const ChunkedList<EmailThreadProjection> &targets);

    /// A key of the focused list (Keys.onPressed): true when it was a list shortcut and was carried out.
    Q_INVOKABLE bool handleKey(int key, int modifiers, const QString &text);
    /// Shortcut override: true when the key belongs to the list now, so no menu shortcut takes it.
    Q_INVOKABLE bool claimsKey(int key, int modifiers, const QString &text) const;
    Q_INVOKABLE void performEmptyStateAction();
    Q_INVOKABLE QStringList threadContextMenuTitles(const QStringList &ids) const;
    Q_INVOKABLE void chooseThreadContextMenuItem(const QStringList &ids, const QString &title);
    /// The platform move command: -1 up, +1 down.
    Q_INVOKABLE void moveCommand(int direction);
    Q_INVOKABLE void deleteCommand();
    Q_INVOKABLE void rowTapped(const QString &threadID);
    Q_INVOKABLE bool isRowSelected(const QString &threadID) const;
    /// The list came on screen.
    Q_INVOKABLE void listShown();
    /// The screen and its list area came on screen.
    Q_INVOKABLE void screenShown();
    /// Brings the handled focus counters level with the requests; true when one was pending
    /// (the header then focuses the search field).
    Q_INVOKABLE bool takePendingSearchFocus();
    Q_INVOKABLE void searchFieldFocusChanged(bool focused);
    Q_INVOKABLE void clearSearch();
    /// The row of a thread in the list, or -1.
    Q_INVOKABLE int rowOfThread(const QString &threadID) const;
    /// The tip of the list's row `row`: its help text, or over its paperclip the count of its
    /// attachments ("2 attachments"); empty for a row the list does not have.
    Q_INVOKABLE QString rowTip(int row, bool overPaperclip) const;
    /// The threads a right click on `threadID` is about: the selection when the row is part of
    /// it, else the row alone.
    Q_INVOKABLE QStringList contextMenuThreadIDs(const QString &threadID) const;
    /// The strip's compose buttons: "reply", "replyAll" or "forward" on the focused thread.
    Q_INVOKABLE void composeFocused(const QString &kind);
    /// The strip's triage buttons: "read", "flag", "archive" or "trash" on the selected threads.
    Q_INVOKABLE void triageSelected(const QString &button);
    /// "Save as PDF…" and "Print…": posts "saveThreadPDF" or "printThread".
    Q_INVOKABLE void postDocumentCommand(const QString &command);

Q_SIGNALS:
    void pageStepChanged();
    void modelChanged();
    void isThreadListFocusedChanged();
    void shortcutCaptureActiveChanged();
    void presentationChanged();
    void selectionRevisionChanged();
    /// The web views of the detail must go: nothing is focused any more, or the user signed out.
    void renderPoolResetRequested();
    void scrollToThreadRequested(const QString &threadID, bool animated);
    /// "saveThreadPDF" or "printThread" for the focused thread.
    void documentActionRequested(const QString &command, const QString &threadID);

private:
    void connectModel();
    void onCommand(const QVariantMap &userInfo);

    QPointer<EmailAllMailModel> m_model;
    std::optional<EmailThreadProjection> focusedThread() const;

    bool m_threadListFocused = false;
    int m_selectionRevision = 0;
    int m_pageStep = 10;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace halvic
