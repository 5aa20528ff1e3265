/*
 * Declares the adapter that lets the All Mail screen run on an EmailWorkspaceViewModel, along with
 * the helper that titles accounts in its scope menu. QML sets the workspace property; before that,
 * and after the workspace is destroyed, the getters answer with empty or neutral values. The
 * adapter watches the workspace without owning it, but owns the item models it exposes. State
 * comes up through the getters and change signals, and user actions go down through the void
 * methods.
 */
#pragma once

#include "EmailAllMailModel.h"

#include <QtCore/QPointer>

#include <memory>

class QIdentityProxyModel;
class QStandardItemModel;

namespace halvic {

class EmailWorkspaceViewModel;

/// The title of an account item of the scope menu: provider, " - ", the account's label, and
/// " (n)" when it has unread inbox threads.
QString inboxScopeAccountTitle(MailProvider provider, const QString &email, const std::optional<QString> &name,
                               const QString &id, int unreadInboxCount);

/// The All Mail screen over the window's workspace model: `EmailAllMailView { model:
/// EmailWorkspaceAllMailModel { workspace: root.workspace } }`. Reads follow the workspace's
/// change signals; calls go to the workspace's operations.
class EmailWorkspaceAllMailModel : public EmailAllMailModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("core/workspace/EmailWorkspaceViewModel.h")
    Q_PROPERTY(halvic::EmailWorkspaceViewModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged)

public:
    // Starts without a workspace, so QML can create the object first and set the property
    // afterwards.
    explicit EmailWorkspaceAllMailModel(QObject *parent = nullptr);
    ~EmailWorkspaceAllMailModel() override;

    EmailWorkspaceViewModel *workspace() const { return m_workspace; }
    // May be called again with another workspace or with null. The caller keeps ownership, and the
    // workspace may be destroyed while it is still set here.
    void setWorkspace(EmailWorkspaceViewModel *workspace);

    QAbstractItemModel *threadRows() const override;
    QStringList renderedThreadIDs() const override;
    /// The stored first screen's rows count too while the workspace loads.
    bool listShowsRows() const override;
    bool holdsWebViews() const override;
    ChunkedList<EmailThreadProjection> threadsInList(const QSet<QString> &ids) const override;
    QString selectedThreadID() const override;
    QSet<QString> selectedThreadIDs() const override;
    ChunkedList<EmailThreadProjection> selectedThreads() const override;
    QString searchText() const override;
    bool allMailSearchIsFocused() const override;
    int searchFocusRequest() const override;
    int commandFocusRequest() const override;
    int allMailSearchFocusHandledRequest() const override;
    int allMailCommandFocusHandledRequest() const override;
    bool isRapidThreadNavigation() const override;
    ThreadListEmptyInputs emptyStateInputs() const override;
    EmailProviderSearchPanelInputs providerSearchInputs() const override;
    // This and providerFailures return models owned by this object, so callers must not delete
    // them. The pointers stay the same across workspaces while the rows are replaced.
    QAbstractItemModel *providerResults() const override;
    QAbstractItemModel *providerFailures() const override;
    bool providerSearchHasMore() const override;
    int accountsInScopeCount() const override;
    QString inboxScopeTitle() const override;
    // The mailbox in its raw text form; selectMailbox goes the other way and turns such a text
    // into the enum.
    QString mailboxFilter() const override;
    QStringList connectedAccountIDs() const override;
    QString accountMenuTitle(const QString &accountID) const override;
    bool isAccountInInboxScope(const QString &accountID) const override;
    bool allAccountsInScope() const override;
    QVariantMap statusToastEvent() const override;

    void setSearchText(const QString &text) override;
    void setAllMailSearchIsFocused(bool focused) override;
    void setAllMailSearchFocusHandledRequest(int value) override;
    void setAllMailCommandFocusHandledRequest(int value) override;
    void setSelectedThreadIDs(const QSet<QString> &ids) override;

    void perform(MailMessageAction action, const EmailVisibleThreadActionContext &context) override;
    void toggleFocusedThreadSelection() override;
    void composeNewMessage() override;
    void compose(EmailCompositionKind kind, const EmailThreadProjection &thread) override;
    void requestSearchFocus() override;
    void selectAdjacentThread(const QStringList &ids, int direction, bool extendingSelection) override;
    void selectAllFromFocused(const QStringList &renderedThreadIDs) override;
    void selectAllVisible(const QStringList &renderedThreadIDs) override;
    void updateFocusFromSelection() override;
    void undoLastAction() override;
    void focusThread(const QString &id, bool selecting) override;
    void scheduleAllMailDerivation(int debounceMilliseconds) override;
    void refreshProviderSearch(int debounceMilliseconds) override;
    void scheduleMailboxContentPreload(int debounceMilliseconds) override;
    void preloadCurrentMailboxContent() override;
    void refreshMailCommands() override;
    void openSettings() override;
    // Expects the value of the resultId role of a providerResults row, which is the hit's own id.
    void selectProviderSearchResult(const QString &resultID) override;
    void loadMoreProviderSearchResults() override;
    void showAllAccounts() override;
    void toggleInboxAccountScope(const QString &accountID) override;
    void selectMailbox(const QString &mailbox) override;
    void autoMarkReadOnDisplay(const QString &threadID) override;

    ChunkedList<EmailMessageProjection> threadMessages(const EmailThreadProjection &thread) const override;
    QHash<QString, EmailMessageContent> messageContents() const override;
    QSet<QString> loadingContentMessageIDs() const override;
    int messageContentRevision() const override;
    std::optional<EmailThreadRenderDocument> selectedThreadRenderDocument() const override;
    QList<EmailThreadRenderDocument> threadPreloadRenderDocuments() const override;
    int lastThreadNavigationDirection() const override;
    QString threadMessageDisplayOrderValue() const override;
    QStringList leadingThreadIDs(int count) const override;
    QString threadAccountLabel(const EmailThreadProjection &thread) const override;
    QString threadAccountColorCode(const EmailThreadProjection &thread) const override;
    // The messages are taken by value because a reference parameter could dangle once the
    // coroutine is suspended; don't change it to a const reference.
    QCoro::Task<void> loadStoredMessageContents(ChunkedList<EmailMessageProjection> messages) override;
    void preloadAroundFocusedThread(int direction) override;
    void refreshSelectedThreadRenderDocument(const EmailThreadProjection &thread,
                                             const ChunkedList<EmailMessageProjection> &messages,
                                             const QSet<QString> &loadingMessageIDs) override;
    void refreshThreadPreloadDocuments(bool oldestFirst) override;
    void downloadAttachment(const EmailAttachmentProjection &attachment,
                            const EmailMessageProjection &message) override;
    void importCalendarInvite(const EmailAttachmentProjection &attachment,
                              const EmailMessageProjection &message) override;
    // Pass no error for a success; the message is reported in both cases.
    void reportDocumentAction(const QString &message, const std::optional<QString> &error) override;
    QString selectedProviderResultSourceID() const override;
    EmailProviderThreadReaderModel *makeSelectedProviderResultReader(QObject *parent) const override;

Q_SIGNALS:
    // Sent by setWorkspace once the new workspace is linked, ahead of the other change signals.
    // Changes inside a workspace don't send it.
    void workspaceChanged();

private:
    // Only adds links, so the old ones have to be dropped first, as setWorkspace does. With no
    // workspace it does nothing.
    void connectWorkspace();
    /// Refills the hit and failure lists from the workspace's provider search.
    void rebuildProviderResults();
    QString accountLabel(const QString &accountID) const;

    // Becomes null by itself when the workspace is destroyed, which is why the methods test it on
    // each call.
    QPointer<EmailWorkspaceViewModel> m_workspace;
    // Handles of the links to the current workspace and to its selection object. They must be
    // disconnected and cleared before new ones are added, or an earlier workspace would go on
    // sending signals to the screen.
    QList<QMetaObject::Connection> m_connections;
    /// Stays the same object whatever workspace is set: the screen binds to it once.
    std::unique_ptr<QIdentityProxyModel> m_rows;
    // Single-column copies of the provider search hits and failures, read through named roles.
    // They hold values worked out at the last rebuild, so account labels and the selected mark are
    // as fresh as that rebuild.
    std::unique_ptr<QStandardItemModel> m_providerResults;
    std::unique_ptr<QStandardItemModel> m_providerFailures;
};

} // namespace halvic
