#pragma once

#include "core/mail-ui/EmailAllMailModel.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QStringList>

#include <memory>

namespace halvic::test {

/// The rows of the fake: the visible threads in list order.
class FakeThreadRows : public QAbstractListModel
{
    Q_OBJECT
public:
    // The role names of the workspace's row model.
    enum Role {
        // Starting at Qt::UserRole + 1 keeps these clear of Qt's built-in roles. The values run on
        // in order, so ThreadIDRole is 257 and HelpTextRole is 271; a role inserted in the middle
        // shifts the ones after it.
        ThreadIDRole = Qt::UserRole + 1,
        SubjectRole,
        SenderLineRole,
        PreviewRole,
        IsUnreadRole,
        IsFlaggedRole,
        SectionTitleRole,
        DateLabelRole,
        AccessibleLabelRole,
        AccountIndicatorRole,
        AccountColorRole,
        LastUserActionRole,
        AttachmentCountRole,
        AttachmentTextRole,
        HelpTextRole
    };

    // A valid parent is itself a row, and rows of a flat list have no children, so it gets 0. Only
    // the invisible root reports the threads.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_threads.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Returns a reference into the model, so copy the list before changing the rows if the old
    // contents are still needed.
    const ChunkedList<EmailThreadProjection> &threads() const { return m_threads; }
    void reset(ChunkedList<EmailThreadProjection> threads);
    void remove(const QSet<QString> &ids);
    void update(const EmailThreadProjection &thread);

private:
    ChunkedList<EmailThreadProjection> m_threads;
    QStringList m_senderLines;
};

/// An in-memory All Mail model: a mailbox of `count` threads whose selection, triage, undo and
/// toasts behave like the workspace's, and which records every call it gets, in order.
class FakeAllMailModel : public EmailAllMailModel
{
    Q_OBJECT
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)
public:
    explicit FakeAllMailModel(int count = 0, QObject *parent = nullptr);
    ~FakeAllMailModel() override;

    static ChunkedList<EmailThreadProjection> sampleThreads(int count);

    // Returned by value: a list that a test has already taken stays as it was when the log grows
    // or is cleared.
    QStringList calls() const { return m_calls; }
    Q_INVOKABLE void clearCalls()
    {
        // The signal goes out even if the log was already empty. Without it, a QML binding on
        // `calls` would go on showing the old entries.
        m_calls.clear();
        Q_EMIT callsChanged();
    }
    Q_INVOKABLE void setThreadCount(int count);
    void setThreads(ChunkedList<EmailThreadProjection> threads);
    Q_INVOKABLE void setLoading(bool loading);
    Q_INVOKABLE void setAccountsInScope(int count);
    Q_INVOKABLE void setConnected(bool connected);
    Q_INVOKABLE void setLastError(const QString &error);
    /// A live provider run for `query`: `hits` results and the failed accounts' messages.
    Q_INVOKABLE void setProviderSearch(const QString &query, int hits, const QStringList &failures, bool loading);
    Q_INVOKABLE void focus(const QString &id);
    // Looks only in the set of archived ids, so an id the mailbox has never held gives false, just
    // like a thread that is still in the list.
    Q_INVOKABLE bool isArchived(const QString &id) const { return m_archived.contains(id); }
    Q_INVOKABLE bool isUnread(const QString &id) const;

    void setEmptyInputs(const ThreadListEmptyInputs &inputs);
    void setProviderInputs(const EmailProviderSearchPanelInputs &inputs);
    // Sets the flag and nothing else: it neither adds to the call log nor emits a signal.
    void setRapidNavigation(bool rapid) { m_forceRapid = rapid; }

    QAbstractItemModel *threadRows() const override;
    QStringList renderedThreadIDs() const override;
    ChunkedList<EmailThreadProjection> threadsInList(const QSet<QString> &ids) const override;
    // This is the focused thread, not a member picked from the selection. selectedThreadIDs()
    // reads a different field, so code that moves one has to decide what happens to the other.
    QString selectedThreadID() const override { return m_focused; }
    QSet<QString> selectedThreadIDs() const override { return m_selected; }
    ChunkedList<EmailThreadProjection> selectedThreads() const override;
    QString searchText() const override { return m_searchText; }
    bool allMailSearchIsFocused() const override { return m_searchFocused; }
    // The two request counters are read together with the handled values below. Both sides are
    // numbers rather than flags, so a repeated request can be told from one that was already dealt
    // with.
    int searchFocusRequest() const override { return m_searchRequest; }
    int commandFocusRequest() const override { return m_commandRequest; }
    int allMailSearchFocusHandledRequest() const override { return m_searchHandled; }
    int allMailCommandFocusHandledRequest() const override { return m_commandHandled; }
    bool isRapidThreadNavigation() const override;
    ThreadListEmptyInputs emptyStateInputs() const override;
    EmailProviderSearchPanelInputs providerSearchInputs() const override;
    QAbstractItemModel *providerResults() const override;
    QAbstractItemModel *providerFailures() const override;
    bool providerSearchHasMore() const override { return m_providerHasMore; }
    int accountsInScopeCount() const override { return m_accountsInScope; }
    QString inboxScopeTitle() const override;
    QString mailboxFilter() const override { return m_mailbox; }
    QStringList connectedAccountIDs() const override;
    QString accountMenuTitle(const QString &accountID) const override;
    bool isAccountInInboxScope(const QString &accountID) const override;
    // An empty filter stands for all accounts, not for none.
    bool allAccountsInScope() const override { return m_accountFilter.isEmpty(); }
    QVariantMap statusToastEvent() const override { return m_toast; }

    void setSearchText(const QString &text) override;
    void setAllMailSearchIsFocused(bool focused) override;
    void setAllMailSearchFocusHandledRequest(int value) override;
    void setAllMailCommandFocusHandledRequest(int value) override;
    void setSelectedThreadIDs(const QSet<QString> &ids) override;

    void perform(MailMessageAction action, const EmailVisibleThreadActionContext &context) override;
    void toggleFocusedThreadSelection() override;
    void composeNewMessage() override;
    void compose(EmailCompositionKind kind, const EmailThreadProjection &thread) override;
    Q_INVOKABLE void requestSearchFocus() override;
    Q_INVOKABLE void requestCommandFocus();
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
    void selectProviderSearchResult(const QString &resultID) override;
    void loadMoreProviderSearchResults() override;
    void showAllAccounts() override;
    void toggleInboxAccountScope(const QString &accountID) override;
    void selectMailbox(const QString &mailbox) override;
    void autoMarkReadOnDisplay(const QString &threadID) override;

Q_SIGNALS:
    void callsChanged();

private:
    void record(const QString &call);
    void postToast(const QString &message, const QString &undoLabel = {});
    void setFocused(const QString &id);
    void applyDerivation();

    ChunkedList<EmailThreadProjection> m_all;
    QSet<QString> m_archived;
    // Each entry is a whole thread list rather than a single change, so going back means putting a
    // list in place, not reversing an action.
    QList<ChunkedList<EmailThreadProjection>> m_undo;
    // Owned by this object and destroyed with it. A view that holds the raw pointer must not use
    // it after the fake is gone.
    std::unique_ptr<FakeThreadRows> m_rows;
    std::unique_ptr<QAbstractItemModel> m_providerResults;
    std::unique_ptr<QAbstractItemModel> m_providerFailures;
    QString m_focused;
    QSet<QString> m_selected;
    QString m_searchText;
    bool m_searchFocused = false;
    // Requests and handled values all start at 0, so a new model begins with the two sides equal.
    int m_searchRequest = 0;
    int m_commandRequest = 0;
    int m_searchHandled = 0;
    int m_commandHandled = 0;
    // A QElapsedTimer is invalid until it is started, and its elapsed time is undefined until
    // then, so check isValid() before reading it.
    QElapsedTimer m_lastAdjacentMove;
    bool m_forceRapid = false;
    ThreadListEmptyInputs m_emptyInputs;
    EmailProviderSearchPanelInputs m_providerInputs;
    bool m_providerHasMore = false;
    // accountsInScopeCount() returns this number as it stands and does not count the entries of
    // m_accountFilter.
    int m_accountsInScope = 1;
    QString m_mailbox = QStringLiteral("combinedInbox");
    QSet<QString> m_accountFilter;
    QVariantMap m_toast;
    QStringList m_calls;
};

} // namespace halvic::test

// Declared at global scope because the class is Qt's. The same line inside halvic::test would
// declare a different type, and registerIn() would no longer accept a real engine.
class QQmlEngine;

namespace halvic::test {

/// Gives the All Mail screen's Qt Quick tests fake models ("AllMailFixtures" in "Halvic.TestFixtures").
class AllMailQmlFixtures : public QObject
{
    Q_OBJECT
    /// The application commands posted since the fixtures were made, oldest first.
    Q_PROPERTY(QStringList postedCommands READ postedCommands NOTIFY postedCommandsChanged)
public:
    explicit AllMailQmlFixtures(QObject *parent = nullptr);
    QStringList postedCommands() const { return m_commands; }
    /// A fake mailbox of `count` threads, owned by the caller's JavaScript.
    Q_INVOKABLE QObject *model(int count);
    /// Writes the window of `item` to build/<preset>/artifacts/<name>.png.
    Q_INVOKABLE bool saveScreenshot(QObject *item, const QString &name);
    /// Switches the app's theme by its raw value ("light", "dark", "paper", …).
    Q_INVOKABLE void selectTheme(const QString &theme);

    // Static, so an engine can be set up before a fixtures object exists.
    static void registerIn(QQmlEngine *engine);

Q_SIGNALS:
    void postedCommandsChanged();

private:
    // QML reads this through a property and refreshes on postedCommandsChanged, so a change to the
    // list has to be followed by that signal.
    QStringList m_commands;
};

} // namespace halvic::test
