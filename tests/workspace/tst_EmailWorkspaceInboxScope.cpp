// Changing the account scope and the mailbox: the stored scope, the selection reset and the
// focus on the top of the new list, also through the All Mail screen's adapter.
#include "tests/workspace/WorkspaceFixture.h"

#include "core/mail-ui/EmailWorkspaceAllMailModel.h"
#include "core/store/EmailProjectionBuilder.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::test;
using namespace Qt::StringLiterals;

namespace {

EmailBackendAccount connected(const QString &id)
{
    EmailBackendAccount account;
    account.id = id;
    account.provider = MailProvider::gmail;
    account.email = id + u"@example.com"_s;
    account.status = u"connected"_s;
    return account;
}

// Empty parts are skipped, so "" gives an empty set, which the scope reads as all accounts, and
// not a set holding one empty id. Being sets, "a1,a3" and "a3,a1" compare equal.
QSet<QString> ids(const QString &commaSeparated)
{
    const QStringList list = commaSeparated.split(u',', Qt::SkipEmptyParts);
    return QSet<QString>(list.cbegin(), list.cend());
}

} // namespace

// Qt Test runs init() and cleanup() around each test function, and around each data row of
// toggle(), so no row starts from the model another one left.
class TstEmailWorkspaceInboxScope : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void toggle_data();
    void toggle();
    void scopeChangeResetsSelectionAndFocusesTheTop();
    void selectingAMailbox();
    void theScreensMenusReachTheModel();

private:
    // Declared before the model that is built from its dependencies: members are destroyed in
    // reverse order, so the model goes first here as well.
    std::unique_ptr<WorkspaceFixture> m_fixture;
    std::unique_ptr<EmailWorkspaceViewModel> m_model;
};

void TstEmailWorkspaceInboxScope::init()
{
    m_fixture = std::make_unique<WorkspaceFixture>();
    // Inbox threads of a1 (newest), a2 and a3, and one trashed thread of a1.
    ChunkedList<EmailMessageProjection> messages;
    // Each account's thread is 100 older than the one before: a1 at 9000, a2 at 8900, a3 at 8800.
    // The focus tests rely on this order.
    double at = 9000;
    for (const QString &account : {u"a1"_s, u"a2"_s, u"a3"_s}) {
        messages.append(workspaceMessage(u"in-"_s + account, at, account));
        at -= 100;
    }
    EmailMessageProjection trashed = workspaceMessage(u"bin-a1"_s, 100, u"a1"_s);
    // Replaces the labels, so trash is the only one: four messages are stored, but the inbox shows
    // three rows.
    trashed.labels = {u"trash"_s};
    messages.append(trashed);
    // Stored before the model is made, as nothing later in init() hands it the messages.
    m_fixture->store->saveSnapshot(
        EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now()), true,
        false);
    m_model = std::make_unique<EmailWorkspaceViewModel>(m_fixture->dependencies(true, true));
    // The rows arrive through the event loop. Waiting here lets the tests take the first and
    // second row at once.
    QTRY_COMPARE(m_model->allMailRows().size(), 3);
}

void TstEmailWorkspaceInboxScope::cleanup()
{
    // The model was built from the fixture's dependencies, so it has to go first.
    m_model.reset();
    m_fixture.reset();
}

// Each row gives the connected accounts, the scope before, the account toggled and the scope
// expected, as comma-separated ids. An empty scope stands for all accounts: with a1, a2 and a3
// connected, taking a2 out of "" leaves a1,a3.
void TstEmailWorkspaceInboxScope::toggle_data()
{
    QTest::addColumn<QString>("connections");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("toggled");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all accounts: every other one") << "a1,a2,a3"
                                                   << ""
                                                   << "a2"
                                                   << "a1,a3";
    // Taking out the only account would leave none, and an empty set already means all.
    QTest::newRow("all of one account stays all") << "a1"
                                                  << ""
                                                  << "a1"
                                                  << "";
    // a1,a3 plus a2 covers all three connected accounts, so the scope becomes the empty set and
    // not a list of three.
    QTest::newRow("adding the last missing one is all") << "a1,a2,a3"
                                                        << "a1,a3"
                                                        << "a2"
                                                        << "";
    QTest::newRow("removing the only one is all") << "a1,a2"
                                                  << "a2"
                                                  << "a2"
                                                  << "";
    QTest::newRow("adding one") << "a1,a2,a3"
                                << "a1"
                                << "a3"
                                << "a1,a3";
    QTest::newRow("removing one") << "a1,a2,a3"
                                  << "a1,a3"
                                  << "a1"
                                  << "a3";
    // "old" is not connected but keeps its place. With a2 added, a3 is still missing, so the scope
    // does not become all.
    QTest::newRow("a gone account stays") << "a1,a2,a3"
                                          << "a1,old"
                                          << "a2"
                                          << "a1,a2,old";
    // a1 and a2 are all the connected accounts, so the scope becomes empty and "old" is dropped
    // with it.
    QTest::newRow("covering every connected one is all, gone ones too") << "a1,a2"
                                                                        << "a1,old"
                                                                        << "a2"
                                                                        << "";
    QTest::newRow("without connections nothing is all") << ""
                                                        << ""
                                                        << "a1"
                                                        << "";
}

void TstEmailWorkspaceInboxScope::toggle()
{
    QFETCH(QString, connections);
    QFETCH(QString, scope);
    QFETCH(QString, toggled);
    QFETCH(QString, expected);
    QList<EmailBackendAccount> accounts;
    for (const QString &id : connections.split(u',', Qt::SkipEmptyParts))
        accounts.append(connected(id));
    // Set before the toggle, whose result depends on which accounts are connected.
    m_model->setCachedConnections(accounts);
    m_model->selection()->setSelectedAccountFilterIDs(ids(scope));

    m_model->toggleInboxAccountScope(toggled);
    QCOMPARE(m_model->selection()->selectedAccountFilterIDs(), ids(expected));
    // Stored at once, and all accounts as no stored scope at all.
    QCOMPARE(EmailInboxScopeStore(*m_fixture->defaults).load(), ids(expected));
    // Checks the key itself: an empty set from load() would not tell a missing key from an empty
    // list that was stored.
    QCOMPARE(m_fixture->defaults->contains(EmailInboxScopeStore::defaultsKey), !expected.isEmpty());
}

void TstEmailWorkspaceInboxScope::scopeChangeResetsSelectionAndFocusesTheTop()
{
    m_model->setCachedConnections({connected(u"a1"_s), connected(u"a2"_s), connected(u"a3"_s)});
    QTRY_VERIFY(!m_model->isDerivingAllMail());
    QCOMPARE(m_model->allMailRows().size(), 3);
    const QString first = m_model->allMailRows().threadIDs().first();
    m_model->selection()->setSelectedThreadID(first);
    m_model->selection()->setSelectedThreadIDs({first});
    m_model->selection()->setSelectedFolderID(u"folder-1"_s);

    m_model->setInboxAccountScope({u"a2"_s, u"a3"_s});
    QVERIFY(m_model->selection()->selectedThreadIDs().isEmpty());
    QVERIFY(!m_model->selection()->selectedFolderID());
    // Read without waiting: the focus must have moved by the time the scope call returns. With a1
    // out of scope, a2 at 8900 is above a3 at 8800.
    const auto focused = m_model->selectedThread();
    QVERIFY(focused);
    QCOMPARE(focused->accountId, u"a2"_s);
    QCOMPARE(m_model->inboxScopeTitle(), u"Inbox \u00B7 2 accounts"_s);

    // A model made later reads the scope back.
    EmailWorkspaceViewModel later(m_fixture->dependencies(true, false));
    // No scope was set on this model, so a2,a3 can only come from what the first one stored.
    QCOMPARE(later.selection()->selectedAccountFilterIDs(), ids(u"a2,a3"_s));

    // A scope with no thread leaves nothing focused.
    m_model->setInboxAccountScope({u"none"_s});
    QVERIFY(!m_model->selection()->selectedThreadID());
    // The empty set brings all accounts back: the stored key goes and the focus returns to a1's
    // thread at the top.
    m_model->setInboxAccountScope({});
    QVERIFY(!m_fixture->defaults->contains(EmailInboxScopeStore::defaultsKey));
    QCOMPARE(m_model->selection()->selectedThreadID(), std::optional<QString>(first));
}

void TstEmailWorkspaceInboxScope::selectingAMailbox()
{
    const QString first = m_model->allMailRows().threadIDs().first();
    const QString second = m_model->allMailRows().threadIDs().at(1);
    QSignalSpy mailbox(m_model->selection(), &EmailSelectionCoordinator::mailboxFilterChanged);

    // The mailbox already shown: no change told, but the selection is reset all the same.
    m_model->selection()->setSelectedThreadID(second);
    // The focus is on the second row and two rows are selected, so both the cleared selection and
    // the move to the top can be seen.
    m_model->selection()->setSelectedThreadIDs({second, first});
    m_model->selection()->setSelectedFolderID(u"folder-1"_s);
    m_model->selectMailbox(EmailMailboxFilter::combinedInbox);
    QCOMPARE(mailbox.size(), 0);
    QVERIFY(m_model->selection()->selectedThreadIDs().isEmpty());
    QVERIFY(!m_model->selection()->selectedFolderID());
    QCOMPARE(m_model->selection()->selectedThreadID(), std::optional<QString>(first));

    m_model->selectMailbox(EmailMailboxFilter::trash);
    // The spy counts from the start of the test: none for the repeated mailbox, one for this
    // change.
    QCOMPARE(mailbox.size(), 1);
    const auto focused = m_model->selectedThread();
    QVERIFY(focused);
    QVERIFY(focused->messageIDs.contains(u"bin-a1"_s));
    // The scope is the screen's business here: nothing was stored.
    QVERIFY(!m_fixture->defaults->contains(EmailInboxScopeStore::defaultsKey));

    // An empty mailbox focuses nothing.
    m_model->setInboxAccountScope({u"a2"_s});
    m_model->selectMailbox(EmailMailboxFilter::trash);
    QVERIFY(!m_model->selection()->selectedThreadID());
}

void TstEmailWorkspaceInboxScope::theScreensMenusReachTheModel()
{
    m_model->setCachedConnections({connected(u"a1"_s), connected(u"a2"_s)});
    EmailWorkspaceAllMailModel screen;
    screen.setWorkspace(m_model.get());
    QSignalSpy scope(&screen, &EmailAllMailModel::accountScopeChanged);

    // From all of a1 and a2, toggling a1 leaves a2 alone, and the screen tells of it once.
    screen.toggleInboxAccountScope(u"a1"_s);
    QCOMPARE(m_model->selection()->selectedAccountFilterIDs(), ids(u"a2"_s));
    QCOMPARE(scope.size(), 1);
    QVERIFY(!screen.isAccountInInboxScope(u"a1"_s));
    screen.showAllAccounts();
    QVERIFY(screen.allAccountsInScope());
    screen.selectMailbox(u"all"_s);
    QCOMPARE(screen.mailboxFilter(), u"all"_s);
    // An unknown mailbox name changes nothing: the filter stays at "all" and does not fall back to
    // the inbox it started from.
    screen.selectMailbox(u"nonsense"_s);
    QCOMPARE(screen.mailboxFilter(), u"all"_s);
}

// The test class is declared in this .cpp, so its moc output has to be included below for the
// build to link.
QTEST_MAIN(TstEmailWorkspaceInboxScope)
#include "tst_EmailWorkspaceInboxScope.moc"
