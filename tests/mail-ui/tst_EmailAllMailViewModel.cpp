#include "FakeAllMailModel.h"
#include "core/mail-ui/EmailAllMailViewModel.h"
#include "foundation/NotificationCenter.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::FakeAllMailModel;
using Action = EmailThreadListShortcutAction;

Q_DECLARE_METATYPE(halvic::EmailThreadListShortcutAction)

class TstEmailAllMailViewModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void shortcutCallsTheModel_data();
    void shortcutCallsTheModel();
    void toggleDecidesFromAllTargets_data();
    void toggleDecidesFromAllTargets();
    void keysRouteOnlyWhileTheListHasFocus();
    void keyboardShortcutsKeyPostsTheCommand();
    void contextMenu_data();
    void contextMenu();
    void contextMenuActsOnItsTargetsAsBuilt();
    void selectionAndScopeChangesCallTheDebounces();
    void focusRequestsAreHandledOnce();
    void documentCommandsNeedAFocusedThread_data();
    void documentCommandsNeedAFocusedThread();
    void renderPoolResets();
    void rapidMovesScrollWithoutAnimation();
    void emptyStateButtons();
    void rowsLookSelectedAsTheActionsTarget_data();
    void rowsLookSelectedAsTheActionsTarget();
    void aScreenMadeOverAFocusedThreadEnablesItsActions();

private:
    std::unique_ptr<FakeAllMailModel> m_model;
    std::unique_ptr<EmailAllMailViewModel> m_viewModel;
};

void TstEmailAllMailViewModel::init()
{
    m_model = std::make_unique<FakeAllMailModel>(6);
    m_viewModel = std::make_unique<EmailAllMailViewModel>();
    m_viewModel->setModel(m_model.get());
    m_model->clearCalls();
}

void TstEmailAllMailViewModel::cleanup()
{
    m_viewModel.reset();
    m_model.reset();
}

void TstEmailAllMailViewModel::shortcutCallsTheModel_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("expected");

    const QStringList none;
    const QStringList three = {u"t1"_s, u"t2"_s, u"t4"_s};
    QTest::newRow("archiveNext, selection")
        << Action::archiveNext << u"t1"_s << three << QStringList{u"perform(archive,automatic,t1 t2 t4)"_s};
    QTest::newRow("archiveNext, focused only")
        << Action::archiveNext << u"t3"_s << none << QStringList{u"perform(archive,automatic,t3)"_s};
    QTest::newRow("archiveNext, nothing") << Action::archiveNext << QString() << none << QStringList{};
    QTest::newRow("archivePrevious") << Action::archivePrevious << u"t3"_s << none
                                     << QStringList{u"perform(archive,previous,t3)"_s};
    QTest::newRow("trash") << Action::trash << u"t2"_s << none << QStringList{u"perform(trash,automatic,t2)"_s};
    QTest::newRow("trash, nothing") << Action::trash << QString() << none << QStringList{};
    QTest::newRow("toggleFlag, nothing") << Action::toggleFlag << QString() << none << QStringList{};
    QTest::newRow("toggleRead, nothing") << Action::toggleRead << QString() << none << QStringList{};
    QTest::newRow("toggleSelection") << Action::toggleSelection << u"t2"_s << none
                                     << QStringList{u"toggleFocusedThreadSelection"_s};
    QTest::newRow("clearSelection keeps the focus")
        << Action::clearSelection << u"t2"_s << three << QStringList{u"setSelectedThreadIDs()"_s};
    QTest::newRow("compose") << Action::compose << QString() << none << QStringList{u"composeNewMessage"_s};
    QTest::newRow("reply acts on the focused thread only")
        << Action::reply << u"t2"_s << three << QStringList{u"compose(reply,t2)"_s};
    QTest::newRow("reply without focus") << Action::reply << QString() << three << QStringList{};
    QTest::newRow("replyAll") << Action::replyAll << u"t1"_s << none << QStringList{u"compose(replyAll,t1)"_s};
    QTest::newRow("forward") << Action::forward << u"t1"_s << none << QStringList{u"compose(forward,t1)"_s};
    QTest::newRow("focusSearch") << Action::focusSearch << QString() << none << QStringList{u"requestSearchFocus"_s};
    QTest::newRow("selectNext") << Action::selectNext << u"t1"_s << none
                                << QStringList{u"selectAdjacentThread(+1,false)"_s};
    QTest::newRow("selectPrevious") << Action::selectPrevious << u"t1"_s << none
                                    << QStringList{u"selectAdjacentThread(-1,false)"_s};
    QTest::newRow("extendSelectionDown") << Action::extendSelectionDown << u"t1"_s << none
                                         << QStringList{u"selectAdjacentThread(+1,true)"_s};
    QTest::newRow("extendSelectionUp") << Action::extendSelectionUp << u"t1"_s << none
                                       << QStringList{u"selectAdjacentThread(-1,true)"_s};
    // Home and End move as far as the list is long (the move stops at its ends); a page by the default step.
    QTest::newRow("selectFirst") << Action::selectFirst << u"t3"_s << none
                                 << QStringList{u"selectAdjacentThread(-6,false)"_s};
    QTest::newRow("selectLast") << Action::selectLast << u"t3"_s << none
                                << QStringList{u"selectAdjacentThread(+6,false)"_s};
    QTest::newRow("pageDown") << Action::pageDown << u"t1"_s << none
                              << QStringList{u"selectAdjacentThread(+10,false)"_s};
    QTest::newRow("pageUp") << Action::pageUp << u"t1"_s << none << QStringList{u"selectAdjacentThread(-10,false)"_s};
    QTest::newRow("selectAllFromFocused")
        << Action::selectAllFromFocused << u"t1"_s << none << QStringList{u"selectAllFromFocused(6)"_s};
    QTest::newRow("selectAllVisible") << Action::selectAllVisible << u"t1"_s << none
                                      << QStringList{u"selectAllVisible(6)"_s};
    QTest::newRow("undoLastAction") << Action::undoLastAction << QString() << none << QStringList{u"undoLastAction"_s};
    QTest::newRow("showKeyboardShortcuts calls no model")
        << Action::showKeyboardShortcuts << u"t1"_s << none << QStringList{};
}

void TstEmailAllMailViewModel::shortcutCallsTheModel()
{
    QFETCH(Action, action);
    QFETCH(QString, focused);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, expected);

    m_model->focus(focused);
    m_model->setSelectedThreadIDs(QSet<QString>(selected.begin(), selected.end()));
    const EmailVisibleThreadActionContext context =
        m_viewModel->visibleThreadActionContext(ThreadActionFocusPreference::automatic);
    // Only the handler's own calls: the screen's reactions to the changes it causes are tested apart.
    m_viewModel->setModel(nullptr);
    m_model->clearCalls();
    EmailAllMailViewModel::handleShortcut(action, context, *m_model);
    QCOMPARE(m_model->calls(), expected);
}

void TstEmailAllMailViewModel::toggleDecidesFromAllTargets_data()
{
    // Sample threads: t0 and t3 unread, t0 flagged; others read and unflagged.
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one unread makes all read")
        << Action::toggleRead << QStringList{u"t1"_s, u"t3"_s} << u"perform(markRead,automatic,t1 t3)"_s;
    QTest::newRow("all read become unread")
        << Action::toggleRead << QStringList{u"t1"_s, u"t2"_s} << u"perform(markUnread,automatic,t1 t2)"_s;
    QTest::newRow("one unflagged flags all")
        << Action::toggleFlag << QStringList{u"t0"_s, u"t1"_s} << u"perform(flag,automatic,t0 t1)"_s;
    QTest::newRow("all flagged unflag") << Action::toggleFlag << QStringList{u"t0"_s}
                                        << u"perform(unflag,automatic,t0)"_s;
}

void TstEmailAllMailViewModel::toggleDecidesFromAllTargets()
{
    QFETCH(Action, action);
    QFETCH(QStringList, selected);
    QFETCH(QString, expected);
    m_model->setSelectedThreadIDs(QSet<QString>(selected.begin(), selected.end()));
    const EmailVisibleThreadActionContext context =
        m_viewModel->visibleThreadActionContext(ThreadActionFocusPreference::automatic);
    m_viewModel->setModel(nullptr);
    m_model->clearCalls();
    EmailAllMailViewModel::handleShortcut(action, context, *m_model);
    QCOMPARE(m_model->calls(), QStringList{expected});
}

void TstEmailAllMailViewModel::keysRouteOnlyWhileTheListHasFocus()
{
    m_model->focus(u"t1"_s);
    QVERIFY(!m_viewModel->claimsKey(Qt::Key_Z, Qt::ControlModifier, u"\x1a"_s));
    QVERIFY(!m_viewModel->handleKey(Qt::Key_J, 0, u"j"_s));

    m_viewModel->setThreadListFocused(true);
    QVERIFY(m_viewModel->claimsKey(Qt::Key_Z, Qt::ControlModifier, u"\x1a"_s));
    QVERIFY(!m_viewModel->claimsKey(Qt::Key_E, Qt::ControlModifier, u"\x05"_s));
    QVERIFY(!m_viewModel->handleKey(Qt::Key_Tab, 0, u"\t"_s));
    m_model->clearCalls();
    QVERIFY(m_viewModel->handleKey(Qt::Key_J, 0, u"j"_s));
    QCOMPARE(m_model->calls().first(), u"selectAdjacentThread(+1,false)"_s);

    // Focusing the search field switches the capture off, and the list loses focus.
    QSignalSpy captureChanges(m_viewModel.get(), &EmailAllMailViewModel::shortcutCaptureActiveChanged);
    m_model->setAllMailSearchIsFocused(true);
    QVERIFY(!m_viewModel->isThreadListFocused());
    QVERIFY(!m_viewModel->shortcutCaptureActive());
    QVERIFY(!captureChanges.isEmpty());
    QVERIFY(!m_viewModel->handleKey(Qt::Key_J, 0, u"j"_s));
}

void TstEmailAllMailViewModel::keyboardShortcutsKeyPostsTheCommand()
{
    QStringList posted;
    QObject context;
    NotificationCenter::defaultCenter().observe(u"HalvicEmailCommand"_s, &context, [&](const Notification &n) {
        posted << n.userInfo.value(u"command"_s).toString();
    });
    m_viewModel->setThreadListFocused(true);
    QVERIFY(m_viewModel->handleKey(Qt::Key_Question, Qt::ShiftModifier, u"?"_s));
    QCOMPARE(posted, QStringList{u"showKeyboardShortcuts"_s});
}

void TstEmailAllMailViewModel::contextMenu_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("one unread, flagged thread")
        << QStringList{u"t0"_s} << QStringList{u"Reply"_s,     u"Reply All"_s, u"Forward"_s, QString(),
                                               u"Mark Read"_s, u"Unflag"_s,    u"Archive"_s, u"Move to Trash"_s};
    QTest::newRow("two read threads, one unflagged")
        << QStringList{u"t1"_s, u"t2"_s} << QStringList{u"Mark Unread"_s, u"Flag"_s, u"Archive"_s, u"Move to Trash"_s};
    QTest::newRow("ids not among the rows are ignored")
        << QStringList{u"gone"_s, u"t1"_s}
        << QStringList{u"Reply"_s,       u"Reply All"_s, u"Forward"_s, QString(),
                       u"Mark Unread"_s, u"Flag"_s,      u"Archive"_s, u"Move to Trash"_s};
    QTest::newRow("none among the rows") << QStringList{u"gone"_s} << QStringList{};
    QTest::newRow("empty set") << QStringList{} << QStringList{};
}

void TstEmailAllMailViewModel::contextMenu()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, titles);
    QCOMPARE(m_viewModel->threadContextMenuTitles(ids), titles);
}

void TstEmailAllMailViewModel::contextMenuActsOnItsTargetsAsBuilt()
{
    // The list's selection at the time of the choice does not matter; the title's action does.
    m_model->setSelectedThreadIDs({u"t4"_s});
    m_model->clearCalls();
    m_viewModel->chooseThreadContextMenuItem({u"t0"_s, u"t3"_s}, u"Mark Read"_s);
    // Both targets are read now; the menu built before still means "Mark Read".
    m_viewModel->chooseThreadContextMenuItem({u"t0"_s, u"t3"_s}, u"Mark Read"_s);
    m_viewModel->chooseThreadContextMenuItem({u"t0"_s, u"t3"_s}, u"Reply"_s);
    m_viewModel->chooseThreadContextMenuItem({u"t2"_s}, u"Forward"_s);
    m_viewModel->chooseThreadContextMenuItem({u"t2"_s}, u"Move to Trash"_s);
    QStringList calls = m_model->calls();
    calls.removeAll(u"updateFocusFromSelection"_s);
    QCOMPARE(calls,
             (QStringList{u"perform(markRead,automatic,t0 t3)"_s, u"perform(markRead,automatic,t0 t3)"_s,
                          u"compose(forward,t2)"_s, u"perform(trash,automatic,t2)"_s}));
}

void TstEmailAllMailViewModel::selectionAndScopeChangesCallTheDebounces()
{
    m_model->setSearchText(u"plan"_s);
    QCOMPARE(m_model->calls(),
             (QStringList{u"scheduleMailboxContentPreload(250)"_s, u"scheduleAllMailDerivation(200)"_s,
                          u"refreshProviderSearch(250)"_s}));
    m_model->clearCalls();
    m_model->selectMailbox(u"trash"_s);
    QCOMPARE(
        m_model->calls(),
        (QStringList{u"selectMailbox(trash)"_s, u"preloadCurrentMailboxContent"_s, u"scheduleAllMailDerivation(0)"_s}));
    m_model->clearCalls();
    m_model->showAllAccounts();
    QCOMPARE(m_model->calls(),
             (QStringList{u"showAllAccounts"_s, u"preloadCurrentMailboxContent"_s, u"scheduleAllMailDerivation(0)"_s,
                          u"refreshProviderSearch(0)"_s}));
    m_model->clearCalls();
    m_viewModel->screenShown();
    QCOMPARE(m_model->calls(),
             (QStringList{u"preloadCurrentMailboxContent"_s, u"scheduleAllMailDerivation(0)"_s,
                          u"refreshProviderSearch(0)"_s, u"refreshMailCommands"_s}));

    // A selection change keeps the focus inside it and gives the list focus, unless the
    // search field holds it.
    m_model->clearCalls();
    m_model->setSelectedThreadIDs({u"t2"_s});
    QCOMPARE(m_model->calls(), (QStringList{u"setSelectedThreadIDs(t2)"_s, u"updateFocusFromSelection"_s}));
    QVERIFY(m_viewModel->isThreadListFocused());
    m_model->setAllMailSearchIsFocused(true);
    m_model->setSelectedThreadIDs({u"t3"_s});
    QVERIFY(!m_viewModel->isThreadListFocused());
}

void TstEmailAllMailViewModel::focusRequestsAreHandledOnce()
{
    QVERIFY(!m_viewModel->takePendingSearchFocus());
    m_model->requestSearchFocus();
    m_model->requestSearchFocus();
    m_model->clearCalls();
    QVERIFY(m_viewModel->takePendingSearchFocus());
    QCOMPARE(m_model->calls(), QStringList{u"setAllMailSearchFocusHandledRequest(2)"_s});
    QVERIFY(!m_viewModel->takePendingSearchFocus());
    m_model->requestCommandFocus();
    QVERIFY(m_viewModel->takePendingSearchFocus());
    QVERIFY(!m_viewModel->takePendingSearchFocus());
}

void TstEmailAllMailViewModel::documentCommandsNeedAFocusedThread_data()
{
    QTest::addColumn<QVariantMap>("userInfo");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QString>("expected");
    QTest::newRow("save with a focused thread")
        << QVariantMap{{u"command"_s, u"saveThreadPDF"_s}} << u"t1"_s << u"saveThreadPDF t1"_s;
    QTest::newRow("print with a focused thread")
        << QVariantMap{{u"command"_s, u"printThread"_s}} << u"t2"_s << u"printThread t2"_s;
    QTest::newRow("save with nothing focused")
        << QVariantMap{{u"command"_s, u"saveThreadPDF"_s}} << QString() << QString();
    QTest::newRow("another command") << QVariantMap{{u"command"_s, u"archive"_s}} << u"t1"_s << QString();
    QTest::newRow("no user info") << QVariantMap{} << u"t1"_s << QString();
    QTest::newRow("not a string") << QVariantMap{{u"command"_s, 3}} << u"t1"_s << QString();
    QTest::newRow("case matters") << QVariantMap{{u"command"_s, u"SaveThreadPDF"_s}} << u"t1"_s << QString();
}

void TstEmailAllMailViewModel::documentCommandsNeedAFocusedThread()
{
    QFETCH(QVariantMap, userInfo);
    QFETCH(QString, focused);
    QFETCH(QString, expected);
    m_model->focus(focused);
    QSignalSpy requested(m_viewModel.get(), &EmailAllMailViewModel::documentActionRequested);
    NotificationCenter::defaultCenter().post(u"HalvicEmailCommand"_s, nullptr, userInfo);
    if (expected.isEmpty()) {
        QCOMPARE(requested.count(), 0);
    } else {
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.at(0).at(0).toString() + u' ' + requested.at(0).at(1).toString(), expected);
    }
}

void TstEmailAllMailViewModel::renderPoolResets()
{
    QSignalSpy resets(m_viewModel.get(), &EmailAllMailViewModel::renderPoolResetRequested);
    m_model->focus(u"t1"_s);
    m_model->focus(u"t2"_s);
    QCOMPARE(resets.count(), 0);
    m_model->focus(QString());
    QCOMPARE(resets.count(), 1);

    NotificationCenter::defaultCenter().post(
        u"HalvicEmailCloudSignInDidChange"_s, nullptr,
        {{u"signedIn"_s, true}, {u"sessionID"_s, u"s1"_s}, {u"userID"_s, u"u1"_s}});
    QCOMPARE(resets.count(), 1);
    NotificationCenter::defaultCenter().post(u"HalvicEmailCloudSignInDidChange"_s, nullptr, {{u"signedIn"_s, false}});
    QCOMPARE(resets.count(), 2);
}

void TstEmailAllMailViewModel::rapidMovesScrollWithoutAnimation()
{
    QSignalSpy scrolls(m_viewModel.get(), &EmailAllMailViewModel::scrollToThreadRequested);
    m_model->focusThread(u"t3"_s, true);
    QCOMPARE(scrolls.count(), 1);
    QCOMPARE(scrolls.at(0).at(1).toBool(), true);
    m_model->selectAdjacentThread(m_model->renderedThreadIDs(), 1, false);
    QCOMPARE(scrolls.count(), 2);
    QCOMPARE(scrolls.at(1).at(0).toString(), u"t4"_s);
    QCOMPARE(scrolls.at(1).at(1).toBool(), false);
}

void TstEmailAllMailViewModel::emptyStateButtons()
{
    m_model->setThreadCount(0);
    m_model->setSearchText(u"  lunch "_s);
    QCOMPARE(m_viewModel->emptyTitle(), u"No matches"_s);
    m_model->clearCalls();
    m_viewModel->performEmptyStateAction();
    QCOMPARE(m_model->searchText(), QString());
    m_model->setLastError(u"Token expired"_s);
    QCOMPARE(m_viewModel->emptyActionLabel(), u"Open Settings"_s);
    m_model->clearCalls();
    m_viewModel->performEmptyStateAction();
    QCOMPARE(m_model->calls(), QStringList{u"openSettings"_s});
}

void TstEmailAllMailViewModel::rowsLookSelectedAsTheActionsTarget_data()
{
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("looksSelected");
    QTest::newRow("the focused thread alone") << u"t1"_s << QStringList{} << QStringList{u"t1"_s};
    QTest::newRow("a selection with the focus in it")
        << u"t1"_s << QStringList{u"t1"_s, u"t2"_s} << QStringList{u"t1"_s, u"t2"_s};
    // "x" took the focused thread out of the selection: the count drops, and so does its look.
    QTest::newRow("the focus taken out") << u"t1"_s << QStringList{u"t2"_s, u"t3"_s} << QStringList{u"t2"_s, u"t3"_s};
    QTest::newRow("nothing") << QString() << QStringList{} << QStringList{};
}

void TstEmailAllMailViewModel::rowsLookSelectedAsTheActionsTarget()
{
    QFETCH(QString, focused);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, looksSelected);
    m_model->focus(focused);
    m_model->setSelectedThreadIDs(QSet<QString>(selected.begin(), selected.end()));
    QStringList shown;
    for (int n = 0; n < 6; ++n) {
        const QString id = u"t%1"_s.arg(n);
        if (m_viewModel->isRowSelected(id))
            shown.append(id);
    }
    QCOMPARE(shown, looksSelected);
    QCOMPARE(m_viewModel->selectedCount(), looksSelected.size());
}

void TstEmailAllMailViewModel::aScreenMadeOverAFocusedThreadEnablesItsActions()
{
    m_model->focus(u"t2"_s);
    EmailAllMailViewModel screen;
    QVERIFY(!screen.hasFocusedThread());
    QSignalSpy focus(&screen, &EmailAllMailViewModel::selectionRevisionChanged);
    screen.setModel(m_model.get());
    QCOMPARE(focus.count(), 1);
    QVERIFY(screen.hasFocusedThread());
    QCOMPARE(screen.focusedSubject(), m_model->threadsInList({u"t2"_s}).first().subject.toString());
}

QTEST_MAIN(TstEmailAllMailViewModel)
#include "tst_EmailAllMailViewModel.moc"
