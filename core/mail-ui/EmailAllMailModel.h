#pragma once

#include "EmailProviderSearchPanelRules.h"
#include "ThreadListEmptyState.h"
#include "core/model/EmailAttachmentProjection.h"
#include "core/model/EmailDraftWorkItem.h"
#include "core/model/EmailMessageContent.h"
#include "core/model/EmailThreadProjection.h"
#include "core/model/MailMessageAction.h"
#include "core/reading/EmailThreadRenderDocument.h"
#include "core/workspace/EmailSelectionCoordinator.h"
#include "foundation/Date.h"

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

class QAbstractItemModel;

namespace QCoro {
template<typename T>
class Task;
}

namespace halvic {

class EmailProviderThreadReaderModel;

/// The All Mail screen's window onto the workspace: what it reads and what it asks for, and
/// nothing else. The production form forwards to the window's workspace model; tests hand the
/// screen an in-memory one. Reads notify through the signals below; calls return at once (the
/// workspace runs its own tasks).
class EmailAllMailModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("An interface: the app or a test supplies the implementation")
    /// The derived All Mail rows in list order; every row has the roles of the
    /// workspace's thread row model ("threadID", "subject", "senderLine", "preview", "dateLabel",
    /// "sectionTitle", "isUnread", "isFlagged", "accessibleLabel").
    Q_PROPERTY(QAbstractItemModel *threadRows READ threadRows CONSTANT)
    Q_PROPERTY(QStringList renderedThreadIDs READ renderedThreadIDs NOTIFY rowsChanged)
    /// The focused thread; empty when none.
    Q_PROPERTY(QString selectedThreadID READ selectedThreadID NOTIFY focusedThreadChanged)
    /// The multi-selection.
    Q_PROPERTY(QStringList selectedThreadIDs READ selectedThreadIDList NOTIFY selectedThreadIDsChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool allMailSearchIsFocused READ allMailSearchIsFocused WRITE setAllMailSearchIsFocused NOTIFY
                   allMailSearchIsFocusedChanged)
    Q_PROPERTY(int searchFocusRequest READ searchFocusRequest NOTIFY focusRequestsChanged)
    Q_PROPERTY(int commandFocusRequest READ commandFocusRequest NOTIFY focusRequestsChanged)
    Q_PROPERTY(int allMailSearchFocusHandledRequest READ allMailSearchFocusHandledRequest WRITE
                   setAllMailSearchFocusHandledRequest NOTIFY focusRequestsChanged)
    Q_PROPERTY(int allMailCommandFocusHandledRequest READ allMailCommandFocusHandledRequest WRITE
                   setAllMailCommandFocusHandledRequest NOTIFY focusRequestsChanged)
    Q_PROPERTY(QString inboxScopeTitle READ inboxScopeTitle NOTIFY scopeChanged)
    /// Raw value of the shown mailbox: "combinedInbox", "all" or "trash".
    Q_PROPERTY(QString mailboxFilter READ mailboxFilter NOTIFY scopeChanged)
    Q_PROPERTY(QStringList connectedAccountIDs READ connectedAccountIDs NOTIFY scopeChanged)
    /// The account filter is empty: every connected account is in scope.
    Q_PROPERTY(bool allAccountsInScope READ allAccountsInScope NOTIFY scopeChanged)
    /// Hits and failed accounts of the live provider search (roles below).
    Q_PROPERTY(QAbstractItemModel *providerResults READ providerResults CONSTANT)
    Q_PROPERTY(QAbstractItemModel *providerFailures READ providerFailures CONSTANT)
    Q_PROPERTY(bool providerSearchHasMore READ providerSearchHasMore NOTIFY providerSearchChanged)
    /// The latest toast: "id", "message", "undoLabel" (absent without Undo), "postedAt"; empty when none.
    Q_PROPERTY(QVariantMap statusToastEvent READ statusToastEvent NOTIFY statusToastEventChanged)
    /// The detail pane makes no web view yet: the start waits for the whole list first.
    Q_PROPERTY(bool holdsWebViews READ holdsWebViews NOTIFY webViewsHoldChanged)

public:
    using QObject::QObject;

    // Reads.
    virtual QAbstractItemModel *threadRows() const = 0;
    virtual QStringList renderedThreadIDs() const = 0;
    /// Whether the list shows rows: the rendered ones, or rows shown while the list cannot be
    /// acted on yet (notified with `listStateChanged`).
    virtual bool listShowsRows() const { return !renderedThreadIDs().isEmpty(); }
    /// The threads of the list whose ids are in `ids`, in list order.
    virtual ChunkedList<EmailThreadProjection> threadsInList(const QSet<QString> &ids) const = 0;
    virtual QString selectedThreadID() const = 0;
    virtual QSet<QString> selectedThreadIDs() const = 0;
    QStringList selectedThreadIDList() const;
    /// The multi-selection in list order, or the focused thread alone when nothing is multi-selected.
    virtual ChunkedList<EmailThreadProjection> selectedThreads() const = 0;
    virtual QString searchText() const = 0;
    virtual bool allMailSearchIsFocused() const = 0;
    virtual int searchFocusRequest() const = 0;
    virtual int commandFocusRequest() const = 0;
    virtual int allMailSearchFocusHandledRequest() const = 0;
    virtual int allMailCommandFocusHandledRequest() const = 0;
    /// True while an adjacent move made in the last 0.35 s owns the scrolling.
    Q_INVOKABLE virtual bool isRapidThreadNavigation() const = 0;
    virtual ThreadListEmptyInputs emptyStateInputs() const = 0;
    virtual EmailProviderSearchPanelInputs providerSearchInputs() const = 0;
    /// Hits of the live provider search; roles "resultId", "from", "subject", "preview",
    /// "dateText", "footer", "isSelected".
    virtual QAbstractItemModel *providerResults() const = 0;
    /// Failed accounts of the live provider search; roles "failureId", "accountLabel", "message".
    virtual QAbstractItemModel *providerFailures() const = 0;
    virtual bool providerSearchHasMore() const = 0;
    /// Accounts in scope: the filter's size, or every connected account when the filter is empty.
    virtual int accountsInScopeCount() const = 0;
    virtual QString inboxScopeTitle() const = 0;
    virtual QString mailboxFilter() const = 0;
    virtual QStringList connectedAccountIDs() const = 0;
    Q_INVOKABLE virtual QString accountMenuTitle(const QString &accountID) const = 0;
    Q_INVOKABLE virtual bool isAccountInInboxScope(const QString &accountID) const = 0;
    virtual bool allAccountsInScope() const = 0;
    virtual QVariantMap statusToastEvent() const = 0;
    virtual bool holdsWebViews() const { return false; }

    // Writes that the screen owns.
    virtual void setSearchText(const QString &text) = 0;
    virtual void setAllMailSearchIsFocused(bool focused) = 0;
    virtual void setAllMailSearchFocusHandledRequest(int value) = 0;
    virtual void setAllMailCommandFocusHandledRequest(int value) = 0;
    virtual void setSelectedThreadIDs(const QSet<QString> &ids) = 0;

    // Calls.
    virtual void perform(MailMessageAction action, const EmailVisibleThreadActionContext &context) = 0;
    virtual void toggleFocusedThreadSelection() = 0;
    virtual void composeNewMessage() = 0;
    virtual void compose(EmailCompositionKind kind, const EmailThreadProjection &thread) = 0;
    virtual void requestSearchFocus() = 0;
    virtual void selectAdjacentThread(const QStringList &ids, int direction, bool extendingSelection) = 0;
    virtual void selectAllFromFocused(const QStringList &renderedThreadIDs) = 0;
    virtual void selectAllVisible(const QStringList &renderedThreadIDs) = 0;
    virtual void updateFocusFromSelection() = 0;
    /// Starts the undo of the newest undo-stack entry; the outcome comes back as a toast.
    Q_INVOKABLE virtual void undoLastAction() = 0;
    Q_INVOKABLE virtual void focusThread(const QString &id, bool selecting) = 0;
    virtual void scheduleAllMailDerivation(int debounceMilliseconds) = 0;
    virtual void refreshProviderSearch(int debounceMilliseconds) = 0;
    virtual void scheduleMailboxContentPreload(int debounceMilliseconds) = 0;
    virtual void preloadCurrentMailboxContent() = 0;
    virtual void refreshMailCommands() = 0;
    /// Shows the settings destination; nothing changes when it is already shown.
    Q_INVOKABLE virtual void openSettings() = 0;
    Q_INVOKABLE virtual void selectProviderSearchResult(const QString &resultID) = 0;
    Q_INVOKABLE virtual void loadMoreProviderSearchResults() = 0;
    Q_INVOKABLE virtual void showAllAccounts() = 0;
    Q_INVOKABLE virtual void toggleInboxAccountScope(const QString &accountID) = 0;
    /// `mailbox` is a raw mailbox value. The shown mailbox again still clears the folder and the
    /// multi-selection and refocuses the top of the list.
    Q_INVOKABLE virtual void selectMailbox(const QString &mailbox) = 0;
    /// Marks the thread read when it is unread, the only selected thread and All Mail is shown.
    virtual void autoMarkReadOnDisplay(const QString &threadID) = 0;

    // The detail pane: the shown thread's bodies and rendered documents. Each has a harmless
    // default (nothing loaded, nothing rendered), so a model without reading shows the
    // thread's snippet.
    /// The thread's messages in thread order.
    virtual ChunkedList<EmailMessageProjection> threadMessages(const EmailThreadProjection &thread) const;
    virtual QHash<QString, EmailMessageContent> messageContents() const;
    virtual QSet<QString> loadingContentMessageIDs() const;
    virtual int messageContentRevision() const;
    virtual std::optional<EmailThreadRenderDocument> selectedThreadRenderDocument() const;
    virtual QList<EmailThreadRenderDocument> threadPreloadRenderDocuments() const;
    virtual int lastThreadNavigationDirection() const;
    /// The stored "halvic.email.thread.messageDisplayOrder" as it is; empty when unset.
    virtual QString threadMessageDisplayOrderValue() const;
    /// The first `count` thread ids of the list.
    virtual QStringList leadingThreadIDs(int count) const;
    /// The account's label and colour code shown on the thread.
    virtual QString threadAccountLabel(const EmailThreadProjection &thread) const;
    virtual QString threadAccountColorCode(const EmailThreadProjection &thread) const;
    /// Loads the stored (else fetched) bodies of `messages`; failures are the model's to report.
    virtual QCoro::Task<void> loadStoredMessageContents(ChunkedList<EmailMessageProjection> messages);
    virtual void preloadAroundFocusedThread(int direction);
    virtual void refreshSelectedThreadRenderDocument(const EmailThreadProjection &thread,
                                                     const ChunkedList<EmailMessageProjection> &messages,
                                                     const QSet<QString> &loadingMessageIDs);
    virtual void refreshThreadPreloadDocuments(bool oldestFirst);
    virtual void downloadAttachment(const EmailAttachmentProjection &attachment, const EmailMessageProjection &message);
    virtual void importCalendarInvite(const EmailAttachmentProjection &attachment,
                                      const EmailMessageProjection &message);
    /// Shows `message` on the status line and as a toast without Undo; with `error`, keeps it
    /// as the last error too.
    virtual void reportDocumentAction(const QString &message, const std::optional<QString> &error);

    // The live provider hit the user opened, read in the detail column.
    /// The reader identity of the selected hit ("search:" and its provider identity); empty
    /// when no hit is selected.
    virtual QString selectedProviderResultSourceID() const;
    /// A new reader of the selected hit, owned by `parent`, that has not fetched yet; null when
    /// no hit is selected.
    virtual EmailProviderThreadReaderModel *makeSelectedProviderResultReader(QObject *parent) const;

Q_SIGNALS:
    void rowsChanged();
    void focusedThreadChanged();
    void selectedThreadIDsChanged();
    void searchTextChanged();
    void allMailSearchIsFocusedChanged();
    void focusRequestsChanged();
    /// The mailbox or the folder changed.
    void mailboxScopeChanged();
    void accountScopeChanged();
    /// Anything the menus show: title, mailbox, accounts, unread counts.
    void scopeChanged();
    void listStateChanged();
    void providerSearchChanged();
    void statusToastEventChanged();
    /// Bodies, their loading state or the rendered documents changed.
    void detailContentChanged();
    void webViewsHoldChanged();
};

} // namespace halvic
