/*
 * Drives the All Mail model against a real workspace view model built on a test fixture, and
 * checks both directions: calls on the model change the workspace, and workspace changes come back
 * as model values and signals. Some tests put the screen's view model on top, so a change travels
 * from workspace to model to screen. Each test gets a fresh fixture, workspace and model, built in
 * that order and released in reverse because each layer uses the one before. Rows arrive only
 * after a snapshot has been set, so the tests wait for them before using thread ids.
 */
#include "core/mail-ui/EmailAllMailViewModel.h"
#include "core/mail-ui/EmailWorkspaceAllMailModel.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/workspace/EmailWorkspaceMailActions.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "tests/workspace/WorkspaceFixture.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// Builds a connected account. The name stays optional, so that an account without one can be told
// from an account with an empty one.
EmailBackendAccount account(const QString &id, MailProvider provider, const QString &email,
                            std::optional<QString> name = std::nullopt)
{
    EmailBackendAccount a;
    a.id = id;
    a.provider = provider;
    a.email = email;
    a.name = std::move(name);
    a.status = u"connected"_s;
    return a;
}

} // namespace

class TstEmailWorkspaceAllMailModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void accountTitles_data();
    void accountTitles();
    void emptyStateFollowsTheWorkspace();
    void selectionSearchAndFocusGoThroughTheWorkspace();
    void scopeTitleAndMenus();
    void toastCarriesTheEvent();
    void rowsFollowTheDerivedList();
    void keyboardCallsReachTheWorkspace();

private:
    // Declared from the lowest layer up. Members are destroyed in reverse order, which matches the
    // order used in cleanup().
    std::unique_ptr<test::WorkspaceFixture> m_fixture;
    std::unique_ptr<EmailWorkspaceViewModel> m_workspace;
    std::unique_ptr<EmailWorkspaceAllMailModel> m_model;
};

// QTest calls this before every test function and every data row, so no selection, toast or undo
// entry leaks from one test to the next.
void TstEmailWorkspaceAllMailModel::init()
{
    m_fixture = std::make_unique<test::WorkspaceFixture>();
    m_workspace = std::make_unique<EmailWorkspaceViewModel>(m_fixture->dependencies());
    m_model = std::make_unique<EmailWorkspaceAllMailModel>();
    // The model gets a plain pointer; the test keeps ownership of the workspace.
    m_model->setWorkspace(m_workspace.get());
}

void TstEmailWorkspaceAllMailModel::cleanup()
{
    // The model goes first, while the workspace it points to still exists. A test may already have
    // reset the workspace itself, and resetting an empty unique_ptr does nothing.
    m_model.reset();
    m_workspace.reset();
    m_fixture.reset();
}

void TstEmailWorkspaceAllMailModel::accountTitles_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("unread");
    QTest::addColumn<QString>("title");
    // Without an address the account is called by its name, and the unread count follows in
    // parentheses.
    QTest::newRow("outlook by name with unread")
        << int(MailProvider::outlook) << QString() << u"Work"_s << 4 << u"Outlook - Work (4)"_s;
    // Both address and name are given and the address wins. A count of zero is left out, not shown
    // as (0).
    QTest::newRow("gmail by address, none unread")
        << int(MailProvider::gmail) << u"ada@x.com"_s << u"Ada"_s << 0 << u"Gmail - ada@x.com"_s;
    // With neither address nor name the id a1, passed in by the test below, is the last resort.
    QTest::newRow("imap by id") << int(MailProvider::imap) << QString() << QString() << 1 << u"IMAP - a1 (1)"_s;
}

void TstEmailWorkspaceAllMailModel::accountTitles()
{
    QFETCH(int, provider);
    QFETCH(QString, email);
    QFETCH(QString, name);
    QFETCH(int, unread);
    QFETCH(QString, title);
    // A null string in the name column stands for "no name" and becomes nullopt.
    QCOMPARE(inboxScopeAccountTitle(MailProvider(provider), email, name.isNull() ? std::nullopt : std::optional(name),
                                    u"a1"_s, unread),
             title);
}

// The steps build on each other, each adding one piece of workspace state, so their order matters:
// not loaded, loaded without accounts, account connected, error reported, syncing.
void TstEmailWorkspaceAllMailModel::emptyStateFollowsTheWorkspace()
{
    EmailAllMailViewModel screen;
    screen.setModel(m_model.get());
    QSignalSpy presentation(&screen, &EmailAllMailViewModel::presentationChanged);
    // Until the owner's snapshot is loaded the list shows skeleton rows.
    QVERIFY(screen.showsThreadListSkeleton());
    m_workspace->setHasLoadedSnapshotFromStore(true);
    QVERIFY(!presentation.isEmpty());
    QVERIFY(!screen.showsThreadListSkeleton());
    QCOMPARE(screen.emptyTitle(), u"Connect a mail account"_s);
    // One account is enough to move from the connect prompt to the ordinary empty inbox.
    m_workspace->setCachedConnections({account(u"a1"_s, MailProvider::gmail, u"ada@x.com"_s)});
    QCOMPARE(screen.emptyTitle(), u"Inbox zero"_s);
    // The error takes precedence over "Inbox zero". Its surrounding blanks and line break must be
    // gone when it is shown.
    m_workspace->setLastErrorMessage(u" Token expired \n"_s);
    QCOMPARE(screen.emptyTitle(), u"Sync paused"_s);
    QCOMPARE(screen.emptyMessage(), u"Token expired"_s);
    // What the button does depends on the current empty state; with an error showing it leads to
    // settings.
    screen.performEmptyStateAction();
    QCOMPARE(m_workspace->selection()->destination(), EmailDestination::settings);
    // Syncing brings the skeleton back even though the snapshot has loaded and the error is still
    // set.
    m_workspace->setIsSyncing(true);
    QVERIFY(screen.showsThreadListSkeleton());
}

void TstEmailWorkspaceAllMailModel::selectionSearchAndFocusGoThroughTheWorkspace()
{
    // The spies are set up before the first change, so they count every signal that the calls
    // below cause.
    QSignalSpy search(m_model.get(), &EmailAllMailModel::searchTextChanged);
    QSignalSpy focused(m_model.get(), &EmailAllMailModel::focusedThreadChanged);
    QSignalSpy requests(m_model.get(), &EmailAllMailModel::focusRequestsChanged);
    // The text is stored in the workspace's selection, and the model announces it once; a second
    // signal would mean the change was echoed.
    m_model->setSearchText(u"lunch"_s);
    QCOMPARE(m_workspace->selection()->searchText(), u"lunch"_s);
    QCOMPARE(search.count(), 1);
    // The opposite direction: the workspace is changed directly, and the model must report the new
    // thread and signal it.
    m_workspace->selection()->setSelectedThreadID(u"t1"_s);
    QCOMPARE(m_model->selectedThreadID(), u"t1"_s);
    QCOMPARE(focused.count(), 1);
    // A focus request is a counter, not a flag. It goes to 1 here, and it counts as pending until
    // the handled number catches up.
    m_model->requestSearchFocus();
    QCOMPARE(m_workspace->searchFocusRequest(), 1);
    QVERIFY(!requests.isEmpty());
    // The screen is created after the request was made and must still find it, as happens when
    // asking for search opens the list.
    EmailAllMailViewModel screen;
    screen.setModel(m_model.get());
    QVERIFY(screen.takePendingSearchFocus());
    // Taking the request records its number as handled, which keeps the same request from being
    // served again.
    QCOMPARE(m_workspace->allMailSearchFocusHandledRequest(), 1);
    screen.searchFieldFocusChanged(true);
    QVERIFY(m_workspace->allMailSearchIsFocused());
}

void TstEmailWorkspaceAllMailModel::scopeTitleAndMenus()
{
    // One account has only an address and the other only a name, so both ways of naming an account
    // are present.
    m_workspace->setCachedConnections({account(u"a1"_s, MailProvider::gmail, u"ada@x.com"_s),
                                       account(u"a2"_s, MailProvider::outlook, QString(), u"Work"_s)});
    // No filter is set, which means all accounts are in scope and the title needs no account name.
    QCOMPARE(m_model->inboxScopeTitle(), u"Inbox"_s);
    QVERIFY(m_model->allAccountsInScope());
    QCOMPARE(m_model->connectedAccountIDs(), (QStringList{u"a1"_s, u"a2"_s}));
    QCOMPARE(m_model->accountMenuTitle(u"a2"_s), u"Outlook - Work"_s);
    QCOMPARE(m_model->accountsInScopeCount(), 2);
    // With a single account filtered, its name goes into the title, and the other account drops
    // out of the scope and its count.
    m_workspace->selection()->setSelectedAccountFilterIDs({u"a2"_s});
    QCOMPARE(m_model->inboxScopeTitle(), u"Work Inbox"_s);
    QVERIFY(!m_model->isAccountInInboxScope(u"a1"_s));
    QCOMPARE(m_model->accountsInScopeCount(), 1);
    m_workspace->selection()->setMailboxFilter(EmailMailboxFilter::trash);
    // Several accounts chosen by filter are given as a number after the mailbox name, not listed
    // by name.
    m_workspace->selection()->setSelectedAccountFilterIDs({u"a1"_s, u"a2"_s});
    QCOMPARE(m_model->inboxScopeTitle(), u"Trash \u00B7 2 accounts"_s);
}

void TstEmailWorkspaceAllMailModel::toastCarriesTheEvent()
{
    // Nothing has been reported yet, so the event is an empty map; report() must then raise
    // exactly one signal.
    QSignalSpy toasts(m_model.get(), &EmailAllMailModel::statusToastEventChanged);
    QVERIFY(m_model->statusToastEvent().isEmpty());
    m_workspace->report(u"Archive requested."_s);
    QCOMPARE(toasts.count(), 1);
    const QVariantMap event = m_model->statusToastEvent();
    QCOMPARE(event.value(u"message"_s).toString(), u"Archive requested."_s);
    // A plain report offers no undo, and the key is absent instead of empty. The id must be filled
    // in all the same.
    QVERIFY(!event.contains(u"undoLabel"_s));
    QVERIFY(!event.value(u"id"_s).toString().isEmpty());
}

void TstEmailWorkspaceAllMailModel::rowsFollowTheDerivedList()
{
    // Fetched before there is any data and kept, to show later that the model fills this same
    // object and never swaps it.
    QAbstractItemModel *rows = m_model->threadRows();
    // Watches the row model for the rest of the test and fails it if signals, indexes or counts
    // break Qt's model rules, also while the rows are removed at the end.
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy changed(m_model.get(), &EmailAllMailModel::rowsChanged);
    ChunkedList<EmailMessageProjection> messages;
    // Three messages with falling times, each turned into its own thread by the projection
    // builder.
    for (const auto &[id, at] : QList<std::pair<QString, double>>{{u"a"_s, 300}, {u"b"_s, 200}, {u"c"_s, 100}})
        messages.append(test::workspaceMessage(id, at));
    m_workspace->setSnapshot(
        EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now()));
    // The rows may be derived after setSnapshot returns, so this runs the event loop until they
    // appear or the wait times out.
    QTRY_COMPARE(rows->rowCount(), 3);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(m_model->renderedThreadIDs(), m_workspace->allMailRows().threadIDs());
    const QStringList ids = m_model->renderedThreadIDs();
    QCOMPARE(rows->data(rows->index(0, 0), EmailThreadRowListModel::ThreadIDRole).toString(), ids.at(0));
    QCOMPARE(rows->roleNames().value(EmailThreadRowListModel::SubjectRole), QByteArray("subject"));
    // The ids are asked for in the order 2, 0 and the threads come back as 0, 2: the list's order
    // counts, not the caller's.
    const ChunkedList<EmailThreadProjection> inList = m_model->threadsInList({ids.at(2), ids.at(0)});
    QCOMPARE(inList.size(), 2);
    QCOMPARE(inList.at(0).id, ids.at(0));
    QCOMPARE(inList.at(1).id, ids.at(2));
    // One identifier alone (the focused thread): its row's thread, and none for an unlisted one.
    const ChunkedList<EmailThreadProjection> focused = m_model->threadsInList({ids.at(1)});
    QCOMPARE(focused.size(), 1);
    QCOMPARE(focused.at(0).id, ids.at(1));
    QVERIFY(m_model->threadsInList({u"absent"_s}).isEmpty());

    // The same row model stays bound when the workspace goes.
    m_workspace.reset();
    // A view bound to the row model must not be left with a dead pointer, so the object stays and
    // only its rows go.
    QCOMPARE(m_model->threadRows(), rows);
    QCOMPARE(rows->rowCount(), 0);
    QVERIFY(m_model->renderedThreadIDs().isEmpty());
}

// Plays a keyboard session on three threads. Focus and selection carry over from step to step, so
// the expected sets depend on all the calls before them.
void TstEmailWorkspaceAllMailModel::keyboardCallsReachTheWorkspace()
{
    ChunkedList<EmailMessageProjection> messages;
    for (const auto &[id, at] : QList<std::pair<QString, double>>{{u"a"_s, 300}, {u"b"_s, 200}, {u"c"_s, 100}})
        messages.append(test::workspaceMessage(id, at));
    m_workspace->setSnapshot(
        EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now()));
    QTRY_COMPARE(m_model->renderedThreadIDs().size(), 3);
    const QStringList ids = m_model->renderedThreadIDs();

    // A first focus on its own is not rapid navigation; the step to the neighbour below turns that
    // state on.
    m_model->focusThread(ids.at(0), true);
    QCOMPARE(m_model->selectedThreadID(), ids.at(0));
    QVERIFY(!m_model->isRapidThreadNavigation());
    // Moves one row down while extending: the focus goes to the second thread, and the first stays
    // selected beside it.
    m_model->selectAdjacentThread(ids, 1, true);
    QCOMPARE(m_model->selectedThreadID(), ids.at(1));
    QCOMPARE(m_model->selectedThreadIDs(), (QSet<QString>{ids.at(0), ids.at(1)}));
    QVERIFY(m_model->isRapidThreadNavigation());
    QCOMPARE(m_model->selectedThreads().size(), 2);
    // The focused second thread is already selected, so toggling takes it out and leaves the
    // first.
    m_model->toggleFocusedThreadSelection();
    QCOMPARE(m_model->selectedThreadIDs(), QSet<QString>{ids.at(0)});
    m_model->selectAllVisible(ids);
    QCOMPARE(m_model->selectedThreadIDs().size(), 3);
    // Clearing the selection leaves the focus on the second thread. Selecting from there takes the
    // second and third, not the first.
    m_model->setSelectedThreadIDs({});
    m_model->selectAllFromFocused(ids);
    QCOMPARE(m_model->selectedThreadIDs(), (QSet<QString>{ids.at(1), ids.at(2)}));

    // An action reaches the workspace's own checks; its text comes back as a toast.
    QSignalSpy toasts(m_model.get(), &EmailAllMailModel::statusToastEventChanged);
    // The context carries what the action applies to and the list as shown, both taken from the
    // model at this moment.
    EmailVisibleThreadActionContext context;
    context.selectedThreads = m_model->selectedThreads();
    context.renderedThreadIDs = ids;
    // Nobody is signed in, so the workspace refuses the archive. The refusal has to reach the user
    // as exactly one toast.
    m_model->perform(MailMessageAction::archive, context);
    QCOMPARE(toasts.count(), 1);
    QCOMPARE(m_model->statusToastEvent().value(u"message"_s).toString(),
             u"Sign in to Halvic Cloud before changing messages."_s);

    // An undo entry whose only thread is not in the snapshot, as when the messages have gone since
    // the action.
    EmailUndoEntry gone;
    gone.id = QUuid::createUuid();
    gone.originalAction = MailMessageAction::markRead;
    gone.threadIDs = {u"gone"_s};
    // The entry is pushed straight onto the stack, because an action performed here would be
    // refused before it recorded anything.
    m_workspace->mailActions().modifyUndoStack([&gone](EmailUndoStack &stack) { stack.push(gone); });
    m_model->undoLastAction();
    // The answer may come later, so the test waits for the toast. The useless entry must also be
    // gone from the stack, or undo would stay on offer.
    QTRY_COMPARE(m_model->statusToastEvent().value(u"message"_s).toString(),
                 u"Nothing to undo \u2014 those messages are no longer available."_s);
    QVERIFY(!m_workspace->canUndoLastAction());
}

// Unlike the applessly run tests, this one creates an application object, which the waits above
// need for event processing.
QTEST_MAIN(TstEmailWorkspaceAllMailModel)
#include "tst_EmailWorkspaceAllMailModel.moc"
