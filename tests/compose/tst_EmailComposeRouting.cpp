// Compose reachable from the workspace model: the draft the model selects opens its window over
// the real model (through the adapter) and the selection is cleared; the window's composer
// edits, approves and sends through the same model.
#include "core/compose/EmailComposeRouting.h"
#include "core/compose/EmailComposeWindowPresenter.h"
#include "core/compose/EmailDraftComposer.h"
#include "core/compose/EmailWorkspaceDraftExportHost.h"
#include "core/drafts/EmailDraftExportSettingsViewModel.h"
#include "core/drafts/EmailMailCommandHistoryViewModel.h"
#include "tests/support/AwaitTask.h"
#include "tests/workspace/WorkspaceFixture.h"

#include <QtCore/QSettings>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// The id "acct-1" is the one the reply test gives its thread, which ties that thread to this
// account.
EmailBackendAccount connectedAccount()
{
    EmailBackendAccount a;
    a.id = u"acct-1"_s;
    a.provider = MailProvider::gmail;
    a.email = u"me@example.com"_s;
    a.status = u"connected"_s;
    return a;
}

} // namespace

// Each slot runs against a new model, engine and presenter, since QtTest calls init() and
// cleanup() around every test function and every data row.
class TstEmailComposeRouting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void selectedDraftsOpenTheirWindow();
    void aReplyOpensOverTheRealModel();
    void exportsCollectTheOpenWindowsEdits();
    void theRecoverySectionWorksOverTheModel();
    void aFocusChangeWritesTheDraftAtOnce();
    void aWindowLeftOpenByAKillReopensAtTheNextStart_data();
    void aWindowLeftOpenByAKillReopensAtTheNextStart();

private:
    std::unique_ptr<test::WorkspaceFixture> m_fixture;
    std::unique_ptr<EmailWorkspaceViewModel> m_model;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<EmailComposeWindowPresenter> m_presenter;
    EmailComposeRouting *m_routing = nullptr;
};

void TstEmailComposeRouting::init()
{
    // Settings outlive a test, so a list of open drafts left by an earlier one could reopen
    // windows here. It has to go before the routing is made.
    QSettings().remove(EmailComposeWindowPresenter::openDraftsSettingsKey);
    m_fixture = std::make_unique<test::WorkspaceFixture>();
    m_model = m_fixture->model();
    m_model->setCachedConnections({connectedAccount()});
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(u"qrc:/"_s);
    m_presenter = std::make_unique<EmailComposeWindowPresenter>();
    m_routing = new EmailComposeRouting(m_model.get(), m_engine.get(), *m_presenter);
}

void TstEmailComposeRouting::cleanup()
{
    // The presenter goes first, while the engine its windows were made with still exists. The
    // fixture that supplied the model goes last.
    m_presenter.reset();
    m_model.reset();
    m_engine.reset();
    m_fixture.reset();
}

void TstEmailComposeRouting::selectedDraftsOpenTheirWindow()
{
    m_model->composeNewMessage();
    // Checked without waiting: the window has to be open, and the selection cleared, by the time
    // composeNewMessage() returns.
    QCOMPARE(m_presenter->openDraftIDs().size(), 1);
    const QString id = m_presenter->openDraftIDs().first();
    QVERIFY(id.startsWith(u"draft:new:"_s));
    QVERIFY(m_presenter->window(id));
    QVERIFY(!m_model->selectedDraftID());

    // Selecting it again brings the same window forward.
    m_model->setSelectedDraftID(id);
    QCOMPARE(m_presenter->openDraftIDs().size(), 1);
    QVERIFY(!m_model->selectedDraftID());

    // An id without a draft opens nothing and stays selected.
    m_model->setSelectedDraftID(u"draft:new:missing"_s);
    QCOMPARE(m_presenter->openDraftIDs().size(), 1);
    QCOMPARE(m_model->selectedDraftID(), std::optional<QString>(u"draft:new:missing"_s));
}

void TstEmailComposeRouting::aReplyOpensOverTheRealModel()
{
    EmailWorkspaceSnapshot snapshot = m_model->snapshot();
    // The thread below names "m1" as its message, so the snapshot must hold it before the reply is
    // composed.
    snapshot.messages = {test::workspaceMessage(u"m1"_s)};
    m_model->setSnapshot(snapshot);
    EmailThreadProjection thread;
    thread.id = u"t1"_s;
    thread.provider = MailProvider::gmail;
    thread.accountId = u"acct-1"_s;
    thread.messageIDs = {u"m1"_s};
    m_model->compose(EmailCompositionKind::reply, thread);

    // The draft id is made of the composition kind and the thread id, here reply and "t1".
    EmailDraftComposer *composer = m_presenter->composer(u"draft:reply:t1"_s);
    QVERIFY(composer);
    // The composer's approval reaches the model's draft.
    composer->approve();
    QTRY_COMPARE(m_model->draft(u"draft:reply:t1"_s)->status, EmailDraftStatus::approved);
}

void TstEmailComposeRouting::exportsCollectTheOpenWindowsEdits()
{
    m_model->composeNewMessage();
    const QString id = m_presenter->openDraftIDs().first();
    int saved = 0;
    // Stands under the draft's id and only counts, so a final value of 1 means the export asked
    // this window to save exactly once.
    m_presenter->saveHandlersByDraftID.insert(id, [&saved] { ++saved; });
    try {
        // The awaited export may throw; the catch turns that into an ordinary test failure.
        test::awaitTask(m_model->prepareDraftExport(false));
    } catch (...) {
        QFAIL("the export failed");
    }
    QCOMPARE(saved, 1);
}

void TstEmailComposeRouting::theRecoverySectionWorksOverTheModel()
{
    QVERIFY(m_routing->draftRecovery());
    QVERIFY(m_routing->mailCommandHistory());
    EmailWorkspaceDraftExportHost host(m_model.get());
    // Listens from before the draft is made, so the count of 1 further down also shows that
    // neither composing nor exporting renewed the revision.
    QSignalSpy renewed(&host, &EmailDraftExportHost::draftExportRevisionChanged);
    QCOMPARE(host.draftExportRevision(), m_model->draftExportRevision());
    m_model->composeNewMessage();
    const EmailDraftExportDocument document = test::awaitTask(host.prepareDraftExport(false));
    QCOMPARE(document.draftCount, 1);
    QVERIFY(document.validatesOwner());

    m_model->setCloudSessionAuthorized(false);
    QCOMPARE(renewed.count(), 1);
    QCOMPARE(host.draftExportRevision(), m_model->draftExportRevision());
    // The same document validated a moment ago; it asks about the current session each time and
    // does not keep its first answer.
    QVERIFY(!document.validatesOwner());
}

void TstEmailComposeRouting::aFocusChangeWritesTheDraftAtOnce()
{
    m_model->composeNewMessage();
    const QString id = m_presenter->openDraftIDs().first();
    QQuickWindow *window = m_presenter->window(id);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // A bare item serves as the other field. Its parent is the window's content item, which
    // deletes it with the window.
    auto *field = new QQuickItem(window->contentItem());
    // Typed, and the key goes on to another field before the typing's own save is due.
    m_presenter->composer(id)->setSubject(u"Typed, then Tab"_s);
    // Still empty here, which proves that setting the subject does not write by itself and that
    // the later value comes from the focus change.
    QCOMPARE(m_model->draft(id)->subject, QString());
    field->forceActiveFocus();
    QCOMPARE(window->activeFocusItem(), field);
    // A plain compare instead of a polling one: the write must have happened inside the focus
    // change, not on a later timer.
    QCOMPARE(m_model->draft(id)->subject, u"Typed, then Tab"_s);
}

// Each row names a way for the run to end and whether the draft's window should come back; only
// the kill brings it back.
void TstEmailComposeRouting::aWindowLeftOpenByAKillReopensAtTheNextStart_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("reopens");
    QTest::newRow("killed") << u"killed"_s << true;
    QTest::newRow("closed by the user") << u"closed"_s << false;
    QTest::newRow("quit") << u"quit"_s << false;
}

void TstEmailComposeRouting::aWindowLeftOpenByAKillReopensAtTheNextStart()
{
    QFETCH(QString, end);
    QFETCH(bool, reopens);
    m_model->composeNewMessage();
    const QString id = m_presenter->openDraftIDs().first();
    // Another window, closed before the end, is never offered again.
    m_model->composeNewMessage();
    // Finds the second draft without relying on the order of the list: if the first id is at 0 the
    // other is at 1, otherwise it is at 0.
    const QString closedEarlier = m_presenter->openDraftIDs().at(m_presenter->openDraftIDs().indexOf(id) == 0 ? 1 : 0);
    m_presenter->window(closedEarlier)->close();
    QTRY_VERIFY(!m_presenter->window(closedEarlier));
    m_presenter->composer(id)->setSubject(u"Typed before the end"_s);
    // Hands the edit to the model now instead of when the typing's own save is due. The next line
    // then gives the model up to five seconds to write it out, so the restarted model can read it.
    m_presenter->composer(id)->flushIfChanged();
    QVERIFY(m_model->flushDraftsForExit(std::chrono::seconds(5)));
    if (end == u"closed") {
        m_presenter->window(id)->close();
        QTRY_VERIFY(!m_presenter->window(id));
    } else if (end == u"quit") {
        m_presenter->forgetOpenWindowsAtQuit();
    }
    // Killed, the process closes nothing: the next start finds the store as the last write left it.
    std::unique_ptr<EmailWorkspaceViewModel> restarted = m_fixture->model(true, true);
    // A second presenter plays the next start while the first still exists, so its windows are
    // counted on their own. Being declared after the restarted model, it is destroyed before it.
    EmailComposeWindowPresenter presenter;
    new EmailComposeRouting(restarted.get(), m_engine.get(), presenter);
    // The draft has to be loaded first; until then a missing window would say nothing about
    // reopening.
    QTRY_VERIFY(restarted->draft(id));
    if (reopens) {
        QTRY_VERIFY(presenter.window(id));
        QCOMPARE(presenter.composer(id)->subject(), u"Typed before the end"_s);
    } else {
        // A window that must not appear cannot be polled for, so this leaves 200 ms in which a
        // wrong one could open before the count.
        QTest::qWait(200);
    }
    // The count is 1 and not 2 after a kill, because the window closed earlier must stay closed.
    QCOMPARE(presenter.openDraftIDs().size(), reopens ? 1 : 0);
}

QTEST_MAIN(TstEmailComposeRouting)
#include "tst_EmailComposeRouting.moc"
