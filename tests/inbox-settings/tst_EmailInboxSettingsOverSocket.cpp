// The settings' presenters over the Overview model and the fake inbox cloud on a loopback socket:
// connect, pair and disconnect the router; edit the bot, the policy, views and focuses; change
// lifecycles and hand rules back; undo activity; the tabs that follow the service's availability.
// Every change is checked to reach the cloud once, and a stale edit to end in the conflict with
// the user's text kept.
#include "FakeInboxCloud.h"
#include "inbox/InboxClientTesting.h"

#include "core/inbox-settings/EmailInboxActivitySettingsState.h"
#include "core/inbox-settings/EmailInboxProductSettingsState.h"
#include "core/inbox-settings/EmailInboxRulesSettingsState.h"
#include "core/inbox-settings/EmailRouterSettingsState.h"
#include "core/inbox-settings/InboxBotConfigurationEditorState.h"
#include "core/inbox-settings/InboxRuleEditorSheetState.h"
#include "core/inbox-settings/InboxSettingsRowsModel.h"
#include "core/overview/EmailZoomableInboxViewModel.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QScopeGuard>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::FakeInboxCloud;

namespace {

// The status the model shows after a change the cloud accepted as new. A change sent again under a
// key the cloud already knows ends in "That change was already applied." instead, so comparing
// with this text also tells a first application from a replay.
const QString savedText = u"Saved. Zovo will use the new revision."_s;

// Counts what the server has recorded since the record was last cleared. The method must match
// exactly but the path only at its start, so a request with an identifier or a query after the
// prefix is counted too.
qsizetype requestsTo(const test::FakeCloudServer &server, const QByteArray &method, const QByteArray &pathPrefix)
{
    return std::count_if(server.requests().cbegin(), server.requests().cend(), [&](const test::FakeHttpRequest &r) {
        return r.method == method && r.path.startsWith(pathPrefix);
    });
}

// Finds the role's number by searching roleNames() for its name. QHash::key() gives 0 for a name
// that is not there, which is Qt::DisplayRole, so a misspelt role reads the wrong data rather than
// failing here.
QVariant row(const InboxSettingsRowsModel *rows, int index, const QByteArray &role)
{
    return rows->data(rows->index(index), rows->roleNames().key(role));
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every case has
// its own server, cloud and model. The presenters are locals of the test functions and are gone
// before cleanup() destroys the model they were given. A typical test loads the settings, acts
// through a presenter, waits for the model to settle, then compares three things: the requests the
// server recorded, the cloud's own state and what the presenter shows.
class TstEmailInboxSettingsOverSocket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void routerConnectPairAndDisconnect();
    void routerAddressesThatMustNotReceiveTheKey_data();
    void routerAddressesThatMustNotReceiveTheKey();
    void botEditorSavesOnceAndCloses();
    void botEditorOnAStaleRevisionKeepsTheEdits();
    void policyEditorOnAStaleRevisionSaysSoAndSavesOverTheCurrentOne();
    void viewAndFocusEditsLifecyclesAndHandBack();
    void newViewIsCreatedOnceThoughItsReplyIsLost();
    void newViewRenamedAfterALostReplyIsOneViewWithTheLatestName();
    void focusActionIsClearedByAnEmptyInstruction();
    void activityUndoAndReplay();
    void activityDatesMoveOnWhileTheTabIsOpen();
    void tabsFollowTheServiceAvailability();

private:
    /// Loads the model's settings from the cloud and clears the server's record of requests.
    void loadSettings();

    // The model's client is built from this server's base URL, and the server's handlers call into
    // m_cloud. Both dependencies fix the order in which cleanup() lets the three go.
    std::unique_ptr<test::FakeCloudServer> m_server;
    std::unique_ptr<FakeInboxCloud> m_cloud;
    std::unique_ptr<EmailZoomableInboxViewModel> m_model;
};

// The cloud is seeded and installed before the model gets its client, so the first request already
// finds a complete configuration behind the address.
void TstEmailInboxSettingsOverSocket::init()
{
    m_server = std::make_unique<test::FakeCloudServer>();
    m_cloud = std::make_unique<FakeInboxCloud>();
    // The tests lean on this seed: a single view, a first focus about the offsite whose action
    // targets travel-bot, and a bot at revision 1 with no target bots. A change to the seed shows
    // up as wrong row counts and revision numbers below.
    m_cloud->seedConfiguration();
    m_cloud->install(*m_server);
    m_model = std::make_unique<EmailZoomableInboxViewModel>(
        std::make_shared<HalvicInboxCloudClient>(test::inboxClient(m_server->baseUrl())), nullptr);
}

// Users go before what they use: the model first, as its client talks to the server, then the
// server, whose handlers reach into the cloud, and the cloud last.
void TstEmailInboxSettingsOverSocket::cleanup()
{
    m_model.reset();
    m_server.reset();
    m_cloud.reset();
}

void TstEmailInboxSettingsOverSocket::loadSettings()
{
    // waitFor() runs an event loop until the coroutine has finished, so the configuration can be
    // checked on the next line without polling.
    QCoro::waitFor(m_model->refreshSettings(CancellationToken()));
    QVERIFY(m_model->configuration().has_value());
    // The load itself makes requests. Dropping them here lets the tests compare with exact counts
    // such as 1 or 0.
    m_server->clearRequests();
}

void TstEmailInboxSettingsOverSocket::routerConnectPairAndDisconnect()
{
    loadSettings();
    EmailRouterSettingsState router;
    router.setModel(m_model.get());
    QCOMPARE(router.chipText(), u"Not set up"_s);
    QVERIFY(!router.isConfigured());

    // The spy has to exist before the call that leads to the signal, as it records only what is
    // emitted after it was made. The same order is kept in the tests below.
    QSignalSpy saved(&router, &EmailRouterSettingsState::connectionSaved);
    const QString key = u"sk-live-0123456789wxyz"_s;
    // The address has blanks around it on purpose: it must still be accepted, and the first status
    // row then shows just the host, without the path /routine/42.
    router.saveConnection(u"  https://hooks.zovo.example/routine/42 "_s, key);
    QVERIFY(saved.wait());
    QCOMPARE(requestsTo(*m_server, "PUT", "/api/zovo/router"), 1);
    QCOMPARE(m_cloud->routerSenderKey, key);
    QVERIFY(router.isConfigured());
    QCOMPARE(router.chipText(), u"Ready to pair"_s);
    const QVariantList rows = router.statusRows();
    QCOMPARE(rows.first().toMap().value(u"value"_s).toString(), u"hooks.zovo.example"_s);
    // Of the key only the last four characters are shown, behind four bullets:
    // sk-live-0123456789wxyz becomes the bullets and "wxyz". The loop below then makes sure that
    // the digits in the middle appear in no row at all.
    QCOMPARE(rows.at(1).toMap().value(u"value"_s).toString(), u"\u2022\u2022\u2022\u2022 wxyz"_s);
    for (const QVariant &shown : rows)
        QVERIFY(!shown.toMap().value(u"value"_s).toString().contains(u"0123456789"_s));

    router.createPairingCode();
    QTRY_VERIFY(router.hasPairingCode());
    QVERIFY(!router.pairingCode().isEmpty());
    QVERIFY(router.pairingInstruction().contains(u"Call pair_router with code "_s + router.pairingCode()));
    // The code can be visible while the change that fetched it is still finishing. Waiting for the
    // end means the disconnect starts with no other change running.
    QTRY_VERIFY(!router.isMutating());

    router.disconnectRouter();
    QTRY_VERIFY(!router.isConfigured());
    QTRY_VERIFY(!router.isMutating());
    // The presenter's view was checked above; this asks the cloud itself, so a disconnect that
    // only cleared the local state would fail.
    QCOMPARE(m_cloud->router.configured, false);
    QCOMPARE(router.chipText(), u"Not set up"_s);
    QCOMPARE(m_model->statusMessage(), u"Zovo Router disconnected. Mail and Calendar continue to work normally."_s);
}

// Qt Test pairs this with the test of the same name without "_data" and runs that once for each
// row. Each row breaks one rule only: the first three have a usable key and a bad address, the
// last a good address and a key of nothing but white space. "https:/r" has a single slash, so it
// parses as a path with an empty host.
void TstEmailInboxSettingsOverSocket::routerAddressesThatMustNotReceiveTheKey_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    QTest::newRow("http") << u"http://hooks.zovo.example/r"_s << u"sk-1234"_s;
    QTest::newRow("user info") << u"https://me:pw@hooks.zovo.example/r"_s << u"sk-1234"_s;
    QTest::newRow("no host") << u"https:/r"_s << u"sk-1234"_s;
    QTest::newRow("blank key") << u"https://hooks.zovo.example/r"_s << u" \n "_s;
}

void TstEmailInboxSettingsOverSocket::routerAddressesThatMustNotReceiveTheKey()
{
    QFETCH(QString, url);
    QFETCH(QString, key);
    loadSettings();
    EmailRouterSettingsState router;
    router.setModel(m_model.get());
    QSignalSpy refused(&router, &EmailRouterSettingsState::connectionRefused);
    QSignalSpy saved(&router, &EmailRouterSettingsState::connectionSaved);
    router.saveConnection(url, key);
    // Polling the count passes whether the refusal is emitted inside saveConnection() or later;
    // wait() would miss a signal that had come before it was called.
    QTRY_COMPARE(refused.count(), 1);
    // A check that nothing was sent proves little if it runs too early. The round trip gives a PUT
    // sent by mistake the time to reach the record before the counts are compared with 0.
    m_server->roundTrip();
    QCOMPARE(saved.count(), 0);
    QCOMPARE(requestsTo(*m_server, "PUT", "/api/zovo/router"), 0);
    QCOMPARE(router.errorMessage(), EmailRouterSettingsState::invalidConnectionText);
    QVERIFY(m_cloud->routerSenderKey.isEmpty());
}

void TstEmailInboxSettingsOverSocket::botEditorSavesOnceAndCloses()
{
    loadSettings();
    EmailRouterSettingsState router;
    router.setModel(m_model.get());
    std::unique_ptr<InboxBotConfigurationEditorState> editor(router.makeBehaviorEditor(nullptr));
    QVERIFY(editor);
    QAbstractItemModelTester tester(editor->targetBots());
    editor->setRouterInstructions(u"Route with care"_s);
    // Commas and line breaks both separate capabilities, and repeats are dropped: this text must
    // reach the cloud as the two entries billing and receipts.
    editor->setCapabilities(u"billing, billing\nreceipts"_s);
    // The new target bot starts without a label, and that alone blocks saving. As the seed has
    // none, it is row 0, and " Mailer " given to it below is saved without its blanks.
    editor->addTargetBot();
    QVERIFY(!editor->canSave());
    editor->setTargetBotField(0, u"label"_s, u" Mailer "_s);
    QVERIFY(editor->canSave());

    QSignalSpy saved(editor.get(), &InboxBotConfigurationEditorState::saved);
    editor->save();
    QVERIFY(saved.wait());
    QCOMPARE(requestsTo(*m_server, "PATCH", "/api/inbox/configuration"), 1);
    QCOMPARE(m_cloud->configuration.bot.routerInstructions, u"Route with care"_s);
    QCOMPARE(m_cloud->configuration.bot.capabilities, (QStringList{u"billing"_s, u"receipts"_s}));
    QCOMPARE(m_cloud->configuration.bot.targetBots.value(0).label, u"Mailer"_s);
    QCOMPARE(m_model->statusMessage(), savedText);
    QCOMPARE(router.behaviorCounts(), u"1 target Bot \u00B7 2 declared capabilities"_s);
    // The seeded bot is at revision 1 and one accepted save takes it to 2. A second save slipping
    // through would show here as r3, besides failing the request count.
    QCOMPARE(router.behaviorOwner(), u"You \u00B7 r2"_s);
}

void TstEmailInboxSettingsOverSocket::botEditorOnAStaleRevisionKeepsTheEdits()
{
    loadSettings();
    EmailRouterSettingsState router;
    router.setModel(m_model.get());
    std::unique_ptr<InboxBotConfigurationEditorState> editor(router.makeBehaviorEditor(nullptr));
    editor->setRouterInstructions(u"Mine"_s);

    // Zovo changes the bot meanwhile, and the model learns of it while the editor is open.
    m_cloud->configuration.bot.routerInstructions = u"Zovo's"_s;
    // The cloud is changed directly, without a request, as if by someone else. The refresh then
    // brings revision 7 into the model while the open editor still holds revision 1.
    m_cloud->configuration.bot.revision = 7;
    QCoro::waitFor(m_model->refreshSettings(CancellationToken()));
    QCOMPARE(m_model->configuration()->bot.revision, qint64(7));
    m_server->clearRequests();

    QSignalSpy saved(editor.get(), &InboxBotConfigurationEditorState::saved);
    editor->save();
    QTRY_VERIFY(!m_model->errorMessage().value_or(QString()).isEmpty());
    QTRY_VERIFY(!m_model->isMutating());
    QCOMPARE(saved.count(), 0);
    // One PATCH and no more: a refused save must not be retried on its own, as a retry could
    // overwrite the other side's text.
    QCOMPARE(requestsTo(*m_server, "PATCH", "/api/inbox/configuration"), 1);
    // The editor stays on the revision it was opened with, although the model already knows
    // revision 7. Had it quietly taken over the 7, the save would have been accepted and would
    // have replaced the other text without the user having seen it.
    QCOMPARE(editor->bot().revision, qint64(1));
    QCOMPARE(editor->routerInstructions(), u"Mine"_s);
    QCOMPARE(m_cloud->configuration.bot.routerInstructions, u"Zovo's"_s);
    QVERIFY(editor->canSave());
}

void TstEmailInboxSettingsOverSocket::policyEditorOnAStaleRevisionSaysSoAndSavesOverTheCurrentOne()
{
    loadSettings();
    EmailInboxRulesSettingsState rules;
    rules.setModel(m_model.get());
    std::unique_ptr<InboxRuleEditorSheetState> editor(rules.editPolicy(nullptr));
    QCOMPARE(editor->kind(), u"policy"_s);
    editor->setMatchingPrompt(u"My triage"_s);

    // The assistant changes the policy while the editor is open; the page learns of it later.
    m_cloud->configuration.policy.digestPrompt = u"Zovo's digest"_s;
    // Unlike in the bot's test, the model is not refreshed here, so it is the cloud's refusal of
    // the save that first reveals revision 5.
    m_cloud->configuration.policy.revision = 5;
    m_server->clearRequests();

    QSignalSpy saved(editor.get(), &InboxRuleEditorSheetState::saved);
    editor->save();
    QTRY_VERIFY(!m_model->isMutating());
    QTRY_COMPARE(
        editor->property("message").toString(),
        u"This was changed elsewhere. Your edits are kept on the current version: review them and save again."_s);
    // No signal so far means that the wait() after the second save can only be ended by that save,
    // though the spy is the same.
    QCOMPARE(saved.count(), 0);
    QCOMPARE(requestsTo(*m_server, "PATCH", "/api/inbox/configuration"), 1);
    // The current configuration is loaded under the edits: the page shows revision 5, the
    // editor keeps the user's triage prompt and takes the digest prompt it did not touch.
    QTRY_COMPARE(m_model->configuration()->policy.revision, qint64(5));
    QCOMPARE(editor->matchingPrompt(), u"My triage"_s);
    QCOMPARE(editor->digestPrompt(), u"Zovo's digest"_s);

    // Saved again from the same editor: the current revision goes with it, and it is accepted.
    editor->save();
    QVERIFY(saved.wait());
    QCOMPARE(requestsTo(*m_server, "PATCH", "/api/inbox/configuration"), 2);
    QJsonObject second;
    // Each PATCH overwrites the one before, so after the loop the body of the last, the accepted
    // second save, is left.
    for (const test::FakeHttpRequest &request : m_server->requests()) {
        if (request.method == "PATCH")
            second = QJsonDocument::fromJson(request.body).object();
    }
    QCOMPARE(second.value(u"ifRevision"_s).toInteger(), qint64(5));
    QCOMPARE(m_cloud->configuration.policy.triagePrompt, u"My triage"_s);
    QCOMPARE(m_cloud->configuration.policy.digestPrompt, u"Zovo's digest"_s);
    // The save went out against revision 5 and makes revision 6: the user's edit follows the
    // assistant's change rather than replacing it.
    QCOMPARE(rules.policyOwner(), u"You \u00B7 r6"_s);
    QVERIFY(editor->property("message").toString().isEmpty());
}

void TstEmailInboxSettingsOverSocket::viewAndFocusEditsLifecyclesAndHandBack()
{
    loadSettings();
    EmailInboxRulesSettingsState rules;
    rules.setModel(m_model.get());
    // The testers check the models' consistency at each change they signal and fail the test when,
    // say, rows are inserted without the matching notifications.
    QAbstractItemModelTester viewTester(rules.views());
    QAbstractItemModelTester focusTester(rules.focuses());
    QCOMPARE(rules.displayState(), u"configured"_s);
    QCOMPARE(rules.views()->rowCount(), 1);
    QCOMPARE(row(rules.focuses(), 0, "detail").toString(), u"Plan the offsite"_s);

    std::unique_ptr<InboxRuleEditorSheetState> view(rules.editView(0, nullptr));
    view->setName(u"Trips"_s);
    view->setMatchingPrompt(u"Flights and hotels"_s);
    QVERIFY(!view->canSave()); // no synthesis prompt yet
    view->setSynthesisPrompt(u"Sum up trips"_s);
    QSignalSpy viewSaved(view.get(), &InboxRuleEditorSheetState::saved);
    view->save();
    QVERIFY(viewSaved.wait());
    QCOMPARE(m_cloud->configuration.views.first().name, u"Trips"_s);
    QCOMPARE(row(rules.views(), 0, "name").toString(), u"Trips"_s);
    QCOMPARE(row(rules.views(), 0, "owner").toString(), u"You \u00B7 r2"_s);
    QCOMPARE(row(rules.views(), 0, "isUserManaged").toBool(), true);

    // Rows are addressed by index. Each step below waits first for the row to show the new state
    // and then for the model to be idle, so that no change starts while the one before it is
    // running.
    rules.setViewLifecycle(0, u"paused"_s);
    QTRY_COMPARE(row(rules.views(), 0, "chipText").toString(), u"paused"_s);
    QTRY_VERIFY(!m_model->isMutating());
    QCOMPARE(m_cloud->configuration.views.first().lifecycle.state, InboxLifecycleState::paused);
    rules.setViewLifecycle(0, u"active"_s);
    QTRY_COMPARE(row(rules.views(), 0, "chipText").toString(), u"active"_s);
    QTRY_VERIFY(!m_model->isMutating());

    rules.setFocusLifecycle(0, u"completed"_s);
    QTRY_COMPARE(row(rules.focuses(), 0, "chipText").toString(), u"completed"_s);
    QTRY_VERIFY(!m_model->isMutating());

    // The edit above made the view the user's own; handing it back must clear that mark again.
    rules.returnViewToZovo(0);
    QTRY_COMPARE(row(rules.views(), 0, "isUserManaged").toBool(), false);
    QTRY_VERIFY(!m_model->isMutating());
    // Edit, pause, activate, complete and the hand-back: five changes, each sent once.
    QCOMPARE(m_cloud->activity.size(), 5);
}

void TstEmailInboxSettingsOverSocket::newViewIsCreatedOnceThoughItsReplyIsLost()
{
    loadSettings();
    EmailInboxRulesSettingsState rules;
    rules.setModel(m_model.get());
    QAbstractItemModelTester viewTester(rules.views());
    QCOMPARE(rules.views()->rowCount(), 1);
    // Gives the one existing view a recognisable place, and the refresh makes the model aware of
    // it. The view created below must then come right after it, at 41.
    m_cloud->configuration.views.first().displayOrder = 40;
    QCoro::waitFor(m_model->refreshSettings(CancellationToken()));

    std::unique_ptr<InboxRuleEditorSheetState> editor(rules.newView(nullptr));
    QVERIFY(editor);
    QVERIFY(editor->creates());
    QCOMPARE(editor->kind(), u"view"_s);
    QVERIFY(!editor->canSave());
    editor->setName(u"Receipts"_s);
    editor->setMatchingPrompt(u"Invoices and receipts"_s);
    editor->setSynthesisPrompt(u"Totals by vendor"_s);
    QVERIFY(editor->canSave());

    // The cloud creates the view but its answer never arrives.
    bool dropNextWrite = true;
    m_server->setHandler([this, &dropNextWrite](const test::FakeHttpRequest &request) {
        // The cloud handles the request before the connection is dropped, so the change has taken
        // effect and just the answer is lost. Requests the cloud does not handle get a 404.
        test::FakeHttpReply reply = m_cloud->handle(request).value_or(test::FakeHttpReply::json(404, "{}"));
        // The method is tested first, so a GET does not use up the flag. exchange() returns true
        // for the first PATCH and leaves false behind, so later ones are answered normally.
        if (request.method == "PATCH" && std::exchange(dropNextWrite, false))
            reply.dropConnection = true;
        return reply;
    });
    m_server->clearRequests();
    QSignalSpy saved(editor.get(), &InboxRuleEditorSheetState::saved);
    editor->save();
    QTRY_VERIFY(!m_model->errorMessage().value_or(QString()).isEmpty());
    QTRY_VERIFY(!m_model->isMutating());
    QCOMPARE(saved.count(), 0);
    QCOMPARE(editor->name(), u"Receipts"_s);
    // The cloud has two views although the editor was told of a failure. This is the state in
    // which a repeated save could create a third.
    QCOMPARE(m_cloud->configuration.views.size(), 2);

    // Saved again, the same key: the cloud answers with what it did, and nothing is made twice.
    editor->save();
    QVERIFY(saved.wait());
    QCOMPARE(requestsTo(*m_server, "PATCH", "/api/inbox/configuration"), 2);
    QCOMPARE(m_model->statusMessage(), u"That change was already applied."_s);
    // Two PATCH requests arrived, yet the key was applied once: the cloud recognises the repeat by
    // the key that the editor kept from its first attempt.
    QCOMPARE(m_cloud->applications(editor->createKey()), 1);
    QCOMPARE(m_cloud->configuration.views.size(), 2);
    const InboxViewRecord &created = m_cloud->configuration.views.last();
    QVERIFY(created.externalKey.startsWith(u"view-"_s));
    QCOMPARE(created.name, u"Receipts"_s);
    QCOMPARE(created.matchingPrompt, u"Invoices and receipts"_s);
    QCOMPARE(created.synthesisPrompt, u"Totals by vendor"_s);
    QCOMPARE(created.displayOrder, qint64(41));
    QCOMPARE(created.lifecycle.state, InboxLifecycleState::active);

    // Shown after the views there were, as the user's own, and changed like any other.
    QCOMPARE(rules.views()->rowCount(), 2);
    QCOMPARE(row(rules.views(), 1, "name").toString(), u"Receipts"_s);
    QCOMPARE(row(rules.views(), 1, "isUserManaged").toBool(), true);
    rules.setViewLifecycle(1, u"completed"_s);
    QTRY_COMPARE(row(rules.views(), 1, "chipText").toString(), u"completed"_s);
    QTRY_VERIFY(!m_model->isMutating());

    // A second new view is another view, under another key.
    std::unique_ptr<InboxRuleEditorSheetState> another(rules.newView(nullptr));
    QVERIFY(another->targetId() != editor->targetId());
    QVERIFY(another->createKey() != editor->createKey());
}

void TstEmailInboxSettingsOverSocket::newViewRenamedAfterALostReplyIsOneViewWithTheLatestName()
{
    loadSettings();
    EmailInboxRulesSettingsState rules;
    rules.setModel(m_model.get());
    std::unique_ptr<InboxRuleEditorSheetState> editor(rules.newView(nullptr));
    editor->setName(u"Receipts"_s);
    editor->setMatchingPrompt(u"Invoices and receipts"_s);
    editor->setSynthesisPrompt(u"Totals by vendor"_s);

    // The cloud makes the view but its answer never arrives.
    bool dropNextWrite = true;
    m_server->setHandler([this, &dropNextWrite](const test::FakeHttpRequest &request) {
        test::FakeHttpReply reply = m_cloud->handle(request).value_or(test::FakeHttpReply::json(404, "{}"));
        if (request.method == "PATCH" && std::exchange(dropNextWrite, false))
            reply.dropConnection = true;
        return reply;
    });
    QSignalSpy saved(editor.get(), &InboxRuleEditorSheetState::saved);
    editor->save();
    QTRY_VERIFY(!m_model->isMutating());
    QCOMPARE(saved.count(), 0);
    QCOMPARE(m_cloud->configuration.views.size(), 2);

    // Renamed, then saved: the view that was made takes the new name; nothing is refused.
    editor->setName(u"Receipts and bills"_s);
    // This save differs in content from the first, so having the cloud repeat its earlier answer
    // would not be enough: the new name has to arrive as well, on the view already made. The count
    // stays at 2 and the matching prompt is unchanged.
    editor->save();
    QVERIFY(saved.wait());
    QCOMPARE(m_cloud->configuration.views.size(), 2);
    QCOMPARE(m_cloud->configuration.views.last().name, u"Receipts and bills"_s);
    QCOMPARE(m_cloud->configuration.views.last().matchingPrompt, u"Invoices and receipts"_s);
    // 409 is the HTTP status for a conflict, which a changed body under a used key, or an outdated
    // revision, could bring up to the user.
    QVERIFY(!m_model->errorMessage().value_or(QString()).contains(u"409"_s));
    QVERIFY(!m_model->errorMessage().has_value());
    QCOMPARE(rules.views()->rowCount(), 2);
    QCOMPARE(row(rules.views(), 1, "name").toString(), u"Receipts and bills"_s);
}

void TstEmailInboxSettingsOverSocket::focusActionIsClearedByAnEmptyInstruction()
{
    loadSettings();
    EmailInboxRulesSettingsState rules;
    rules.setModel(m_model.get());
    std::unique_ptr<InboxRuleEditorSheetState> focus(rules.editFocus(0, nullptr));
    QVERIFY(focus->focusHasAction());
    QCOMPARE(focus->actionTargetBotLabel(), u"travel-bot"_s);
    // An instruction of blanks counts as empty. With the target bot cleared as well the focus can
    // still be saved, and the save removes the action altogether instead of storing an empty one.
    focus->setActionInstruction(u"  "_s);
    focus->setActionTargetBotLabel(QString());
    QVERIFY(focus->showsActionDetails());
    QVERIFY(focus->canSave());
    QSignalSpy saved(focus.get(), &InboxRuleEditorSheetState::saved);
    focus->save();
    QVERIFY(saved.wait());
    QCOMPARE(m_cloud->configuration.focuses.first().action, std::nullopt);
    QCOMPARE(requestsTo(*m_server, "PATCH", "/api/inbox/configuration"), 1);
}

void TstEmailInboxSettingsOverSocket::activityDatesMoveOnWhileTheTabIsOpen()
{
    loadSettings();
    EmailInboxActivitySettingsState activity;
    // The clock starts at the cloud's own time, so the entry's age does not depend on when the
    // test runs. The lambda below holds it by reference: assigning to it later moves the
    // presenter's time.
    Date clock = Date::fromEpochMilliseconds(m_cloud->now);
    activity.setClock([&clock] { return clock; });
    // Short enough for many refreshes to fall within the time QTRY_VERIFY keeps polling.
    activity.setDateRefreshInterval(std::chrono::milliseconds(20));
    activity.setModel(m_model.get());
    QVERIFY(QCoro::waitFor(m_model->setFocusLifecycle(m_model->configuration()->focuses.first(),
                                                      InboxLifecycleState::paused, CancellationToken())));
    QCOMPARE(activity.entries()->rowCount(), 1);
    const QString first = row(activity.entries(), 0, "date").toString();
    QVERIFY(!first.isEmpty());

    // Nothing else changes: the tab stays open while time passes.
    clock = Date::fromEpochMilliseconds(m_cloud->now + 5 * 60'000);
    QTRY_VERIFY(row(activity.entries(), 0, "date").toString() != first);
    QVERIFY2(row(activity.entries(), 0, "date").toString().contains(u"5"_s),
             qPrintable(row(activity.entries(), 0, "date").toString()));
}

void TstEmailInboxSettingsOverSocket::activityUndoAndReplay()
{
    loadSettings();
    EmailInboxActivitySettingsState activity;
    activity.setModel(m_model.get());
    QAbstractItemModelTester tester(activity.entries());
    QCOMPARE(activity.entries()->rowCount(), 0);

    QVERIFY(QCoro::waitFor(m_model->setFocusLifecycle(m_model->configuration()->focuses.first(),
                                                      InboxLifecycleState::paused, CancellationToken())));
    QCOMPARE(activity.entries()->rowCount(), 1);
    QCOMPARE(row(activity.entries(), 0, "isUndone").toBool(), false);
    QVERIFY(row(activity.entries(), 0, "title").toString().endsWith(u": offsite"_s));
    const QString pausedEntry = row(activity.entries(), 0, "entryId").toString();
    // The undo puts a new row in front and so shifts the others, which is why the paused entry is
    // found again by its identifier. -1 means it is no longer listed.
    const auto rowOf = [&activity](const QString &id) {
        for (int i = 0; i < activity.entries()->rowCount(); ++i) {
            if (row(activity.entries(), i, "entryId").toString() == id)
                return i;
        }
        return -1;
    };

    m_server->clearRequests();
    activity.undo(0);
    // The undo is itself a change and comes first; the entry it took back is marked.
    QTRY_COMPARE(activity.entries()->rowCount(), 2);
    QCOMPARE(row(activity.entries(), rowOf(pausedEntry), "isUndone").toBool(), true);
    QTRY_VERIFY(!activity.isMutating());
    QCOMPARE(requestsTo(*m_server, "POST", "/api/inbox/activity"), 1);
    QCOMPARE(m_cloud->configuration.focuses.first().lifecycle.state, InboxLifecycleState::active);
    QCOMPARE(m_model->statusMessage(), savedText);

    // An undone entry offers nothing more to send.
    const int undoneRow = rowOf(pausedEntry);
    // The record is emptied so that the first undo's POST is not counted; after the round trip,
    // the count must still be 0.
    m_server->clearRequests();
    activity.undo(undoneRow);
    m_server->roundTrip();
    QCOMPARE(requestsTo(*m_server, "POST", "/api/inbox/activity"), 0);

    // A change the cloud already took under the same key is reported as such, not applied again.
    const HalvicInboxCloudClient client = test::inboxClient(m_server->baseUrl());
    const FocusRecord focus = m_model->configuration()->focuses.first();
    // Client and focus are captured by value, so both runs send the same record under the same
    // key. The focus is the one read before the first run, yet the second run succeeds: the key
    // decides before the state of the record matters.
    const auto pause = [client, focus]() {
        return client.setFocusLifecycle(focus, InboxLifecycleState::paused, std::nullopt, u"key-replayed"_s);
    };
    QVERIFY(QCoro::waitFor(m_model->runConfigurationMutation(pause, CancellationToken())));
    QCOMPARE(m_model->statusMessage(), savedText);
    QVERIFY(QCoro::waitFor(m_model->runConfigurationMutation(pause, CancellationToken())));
    QCOMPARE(m_model->statusMessage(), u"That change was already applied."_s);
    QCOMPARE(m_cloud->applications(u"key-replayed"_s), 1);
}

void TstEmailInboxSettingsOverSocket::tabsFollowTheServiceAvailability()
{
    EmailInboxProductSettingsState settings;
    settings.setModel(m_model.get());
    // The first three tabs depend on the cloud service, the last three do not. Nothing has been
    // loaded yet, and all six are shown until a load says otherwise.
    const QStringList all{u"zovo"_s, u"rules"_s, u"activity"_s, u"sync"_s, u"mail"_s, u"appearance"_s};
    QCOMPARE(settings.visibleTabs(), all);
    QCOMPARE(settings.selectedTab(), u"zovo"_s);

    // Unavailable at the start: the load moves the selection to Sync, whatever was chosen.
    m_cloud->enabled = false;
    settings.setSelectedTab(u"mail"_s);
    QCoro::waitFor(settings.runStart());
    QCOMPARE(settings.visibleTabs(), (QStringList{u"sync"_s, u"mail"_s, u"appearance"_s}));
    QCOMPARE(settings.selectedTab(), u"sync"_s);

    // Back: the cloud tabs return in front, the selection stays.
    m_cloud->enabled = true;
    settings.setSelectedTab(u"appearance"_s);
    QCoro::waitFor(m_model->refreshSettings(CancellationToken()));
    QCOMPARE(settings.visibleTabs(), all);
    QCOMPARE(settings.selectedTab(), u"appearance"_s);

    // Gone while a cloud tab is shown moves to Sync; while a local one is shown, it stays.
    settings.setSelectedTab(u"rules"_s);
    m_cloud->enabled = false;
    QCoro::waitFor(m_model->refreshSettings(CancellationToken()));
    QCOMPARE(settings.selectedTab(), u"sync"_s);
    // The service has to come back in between: the last case is about the change from available to
    // unavailable, which a second refresh while it was still off would not produce.
    m_cloud->enabled = true;
    QCoro::waitFor(m_model->refreshSettings(CancellationToken()));
    settings.setSelectedTab(u"mail"_s);
    m_cloud->enabled = false;
    QCoro::waitFor(m_model->refreshSettings(CancellationToken()));
    QCOMPARE(settings.selectedTab(), u"mail"_s);

    // Tab names are matched exactly, so "Mail" is not a tab and the selection stays as it was.
    settings.setSelectedTab(u"Mail"_s);
    QCOMPARE(settings.selectedTab(), u"mail"_s);
}

// Supplies main() with the application object that the timers and sockets need. The .moc file is
// included because the class with Q_OBJECT is declared in this source file rather than in a
// header.
QTEST_MAIN(TstEmailInboxSettingsOverSocket)
#include "tst_EmailInboxSettingsOverSocket.moc"
