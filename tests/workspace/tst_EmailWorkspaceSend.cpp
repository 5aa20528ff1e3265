// Sending from the workspace model against the fake cloud over a real socket: a send is stored
// and journalled before it leaves, reaches the cloud once, and ends sent, uncertain or failed as
// the cloud's answer says; a second Send waits for the first. An unconfirmed send is settled by
// its status check, a failed one is sent again only as one explicitly prepared new attempt, and a
// provider draft left by a failed send is discarded once through its review. The crash sweep
// kills a process at each step of a send and checks, in a fresh process on the same store and
// cloud, that every draft reached the cloud exactly once and none was lost. Mail actions recorded
// before a process ended go out when the next one starts, or when the session comes back.
#include "WorkspaceFixture.h"

#include "FakeCloudServer.h"
#include "FakeMailbox.h"
#include "core/compose/EmailWorkspaceComposeAdapter.h"
#include "core/drafts/EmailDraftService.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailStorageHelpers.h"
#include "core/workspace/EmailWorkspaceDrafts.h"
#include "core/workspace/EmailWorkspaceRecordedOperations.h"
#include "core/workspace/EmailWorkspaceSending.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/PoolWork.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtTest/QTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace halvic;
using namespace halvic::test;

namespace {

const QString owner = u"user_1"_s;

using DraftEdit = std::function<void(EmailDraftWorkItem &)>;

/// One fixed owner key, so that a second process opens what the first one sealed.
class FixedKeys final : public EmailLocalKeyProviding
{
public:
    std::optional<QByteArray> load(const QString &) override { return QByteArray(32, 'k'); }
    QByteArray create(const QString &) override { return QByteArray(32, 'k'); }
};

EmailBackendAccount connectedAccount(const QString &status = u"connected"_s)
{
    EmailBackendAccount a;
    a.id = u"acct-1"_s;
    a.provider = MailProvider::gmail;
    a.email = u"me@example.com"_s;
    a.status = status;
    return a;
}

EmailBackendAccount outlookAccount(const QString &status = u"connected"_s)
{
    EmailBackendAccount a;
    a.id = u"acct-o"_s;
    a.provider = MailProvider::outlook;
    a.email = u"me@outlook.example"_s;
    a.status = status;
    return a;
}

EmailDraftWorkItem approvedDraft(const QString &id = u"d1"_s)
{
    EmailDraftWorkItem d;
    d.id = id;
    d.sourceThreadID = u"new:"_s + id;
    d.provider = MailProvider::gmail;
    d.accountId = u"acct-1"_s;
    d.to = QStringList{u"Bob <bob@example.com>"_s};
    d.subject = u"Quarterly plan"_s;
    d.plainText = u"The plan is attached. "_s + id;
    d.htmlBody = u"<p>The plan is attached.</p>"_s;
    d.status = EmailDraftStatus::approved;
    d.requiresApproval = true;
    d.updatedAt = Date(100);
    return d;
}

const QString providerRevision = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;

/// An approved draft that also exists at Outlook, the one provider whose copy a discard deletes.
EmailDraftWorkItem outlookDraft()
{
    EmailDraftWorkItem d = approvedDraft(u"draft-o1"_s);
    d.provider = MailProvider::outlook;
    d.accountId = u"acct-o"_s;
    d.providerDraftID = d.id;
    d.providerRevision = providerRevision;
    return d;
}

/// Outlook's copy of `outlookDraft()`, as the cloud serves it.
MailDraftItem providerCopy()
{
    MailDraftItem item;
    item.id = u"draft-o1"_s;
    item.accountId = u"acct-o"_s;
    item.to = QStringList{u"bob@example.com"_s};
    item.subject = u"Quarterly plan"_s;
    item.bodyText = u"The plan is attached."_s;
    item.contentFetched = true;
    item.kind = u"new"_s;
    item.status = u"draft"_s;
    item.providerRevision = providerRevision;
    item.createdAt = 1'700'000'000'000;
    item.updatedAt = 1'700'000'000'000;
    return item;
}

/// The display text of what `task` throws; empty when it succeeds.
QString failureOf(QCoro::Task<> task)
{
    try {
        awaitTask(std::move(task));
    } catch (...) {
        return emailDisplayMessage(std::current_exception());
    }
    return QString();
}

/// A discard review of `draftID` whose result is dropped: only its failure matters.
QCoro::Task<> reviewOf(EmailWorkspaceViewModel &model, QString draftID)
{
    co_await model.prepareDiscardReview(draftID);
}

const QString invalidResponseText = HalvicMailCloudError::invalidResponse().displayMessage();
const QString notEligibleText =
    u"This send is not eligible for another attempt. Check its current status; your draft is preserved."_s;
const QString staleDiscardText = u"Some draft edits are not saved yet or changed during export. No file was created. "
                                 u"Wait for attachments and draft saving to finish, then try again."_s;

/// The owner's stores in `root` and a model over them that talks to `base`.
struct SendWorld
{
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<EmailProjectionStore> store;
    std::shared_ptr<EmailContentStore> contentStore;
    std::unique_ptr<EmailWorkspaceViewModel> model;

    SendWorld(const QString &root, const QUrl &base, const QString &name)
    {
        defaults = std::make_unique<UserDefaults>(root + u"/"_s + name + u"-defaults.json"_s);
        store = std::make_shared<EmailProjectionStore>(
            defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
            QUrl::fromLocalFile(root + u"/tenants"_s), std::nullopt, std::make_shared<FixedKeys>(), std::nullopt);
        store->activateOwner(owner);
        contentStore =
            std::make_shared<EmailContentStore>(QUrl::fromLocalFile(root + u"/content"_s), HalvicAppIdentity::emailMac,
                                                u"personal-inbox"_s, std::nullopt, false);
        EmailWorkspaceViewModel::Dependencies deps(*defaults);
        deps.store = store;
        deps.contentStore = contentStore;
        deps.ruleStore =
            std::make_shared<EmailFeedRuleStore>(defaults.get(), EmailFeedRuleStore::customRulesKey, std::nullopt);
        HalvicMailCloudClient client(HalvicCloudConfiguration(base, u"tok"_s, 50),
                                     HalvicMailCloudClient::networkAccessFetch());
        client.retryDelayNanoseconds = 1'000'000;
        deps.cloudClient = client;
        deps.cloudSessionIsAuthorized = true;
        deps.loadsSnapshotImmediately = true;
        deps.runsStartupMaintenance = false;
        model = std::make_unique<EmailWorkspaceViewModel>(std::move(deps));
        model->setCachedConnections({connectedAccount(), outlookAccount()});
        model->sending().setStatusPollInterval(10);
    }

    void settle()
    {
        if (const auto tail = model->drafts().persistenceTail())
            awaitTask(tail->waitQuietly());
    }
    std::optional<EmailMailCommandEntry> journalled(const QString &id) const
    {
        return store->mailCommand(id, *store->currentSession());
    }
};

constexpr int sendStepCount = static_cast<int>(EmailWorkspaceSending::SendStep::outcomeSaved) + 1;

const char *stepName(int step)
{
    static const char *const names[] = {
        "token pinned",   "journal reloaded", "send entry loaded", "attachments uploaded", "earlier writes done",
        "sending stored", "send journalled",  "request answered",  "acceptance recorded",  "outcome saved"};
    return step < sendStepCount ? names[step] : "never (no crash)";
}

/// The child process of the sweep: sends the stored draft and dies at `step`.
int runSendChild(const QString &root, const QUrl &base, int step)
{
    SendWorld world(root, base, u"child"_s);
    world.model->sending().setSendStepObserver([step](EmailWorkspaceSending::SendStep reached) {
        if (static_cast<int>(reached) == step)
            ::kill(::getpid(), SIGKILL);
    });
    const bool sent = awaitTask(world.model->sendDraft(u"d1"_s), 60'000);
    world.settle();
    std::fputs(sent ? "sent\n" : "not sent\n", stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(halvic::test::FakeMailbox::SendFate)
Q_DECLARE_METATYPE(DraftEdit)

class TstEmailWorkspaceSend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void aSendIsJournalledAndReachesTheCloudOnce();
    void refusalsSendNothing_data();
    void refusalsSendNothing();
    void outcomesOfTheCloudsAnswer_data();
    void outcomesOfTheCloudsAnswer();
    void aNewAttemptAfterARefusalKeepsItsKeyOnlyWithItsBody_data();
    void aNewAttemptAfterARefusalKeepsItsKeyOnlyWithItsBody();
    void attachmentsAreUploadedOnceAndEditsDuringUploadWin();
    void aNewReplyAfterASentOneCanBeSent();
    void aStatusCheckSettlesAnUnconfirmedSend_data();
    void aStatusCheckSettlesAnUnconfirmedSend();
    void aNewAttemptIsPreparedOnceAndSentOnce_data();
    void aNewAttemptIsPreparedOnceAndSentOnce();
    void aSignOutDuringTheStatusCheckAdoptsNothing();
    void newAttemptRefusals_data();
    void newAttemptRefusals();
    void aProviderDraftIsDiscardedOnceThroughItsReview();
    void aLostDiscardReplyIsRecoveredByItsStatusCheck();
    void aProviderDraftChangedSinceTheReviewIsKept();
    void discardRefusals_data();
    void discardRefusals();
    void crashSweep();
    void actionsRecordedBeforeTheEndGoOutAtStartAndSignIn();

private:
    QList<FakeHttpRequest> sendRequests() const;
    QList<FakeHttpRequest> requestsTo(const QByteArray &method, const QByteArray &pathStart) const;
    /// A failed and checked send of the Outlook draft whose provider copy waits at the cloud.
    EmailMailCommandEntry failedOutlookSend(SendWorld &world);
    std::unique_ptr<SendWorld> openWorld(const QString &name = u"main"_s)
    {
        return std::make_unique<SendWorld>(m_dir->path(), m_server->baseUrl(), name);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeCloudServer> m_server;
    FakeMailbox m_mailbox;
};

void TstEmailWorkspaceSend::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<FakeCloudServer>();
    m_mailbox = FakeMailbox();
    m_mailbox.addAccount(test::cloudAccount(u"acct-1"_s, u"me@example.com"_s));
    MailAccountDto outlook = test::cloudAccount(u"acct-o"_s, u"me@outlook.example"_s);
    outlook.provider = u"outlook"_s;
    m_mailbox.addAccount(outlook);
    m_mailbox.tenantId = owner;
    m_mailbox.install(*m_server);
}

void TstEmailWorkspaceSend::cleanup()
{
    test::finishPoolWork();
    m_server.reset();
    m_dir.reset();
}

QList<FakeHttpRequest> TstEmailWorkspaceSend::sendRequests() const
{
    QList<FakeHttpRequest> sends;
    for (const FakeHttpRequest &request : m_server->requests()) {
        if (request.method == "POST" && request.path == "/api/mail/send")
            sends.append(request);
    }
    return sends;
}

QList<FakeHttpRequest> TstEmailWorkspaceSend::requestsTo(const QByteArray &method, const QByteArray &pathStart) const
{
    QList<FakeHttpRequest> found;
    for (const FakeHttpRequest &request : m_server->requests()) {
        if (request.method == method && request.path.startsWith(pathStart))
            found.append(request);
    }
    return found;
}

EmailMailCommandEntry TstEmailWorkspaceSend::failedOutlookSend(SendWorld &world)
{
    m_mailbox.addDraft(providerCopy());
    m_mailbox.sendFates = {FakeMailbox::SendFate::refused};
    world.model->upsertDraft(outlookDraft());
    if (awaitTask(world.model->sendDraft(u"draft-o1"_s)))
        qFatal("the refused send was reported as sent");
    // A discard is offered once the journal holds the cloud's word that the send failed for good.
    awaitTask(world.model->checkSendStatus(u"draft-o1"_s));
    const std::optional<QString> operation = world.model->draft(u"draft-o1"_s)->sendOperationID;
    return world.journalled(operation.value()).value();
}

void TstEmailWorkspaceSend::aSendIsJournalledAndReachesTheCloudOnce()
{
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    model.upsertDraft(approvedDraft());

    // A second Send while the first runs waits for it instead of sending again.
    QCoro::Task<bool> first = model.sendDraft(u"d1"_s);
    QVERIFY(model.sending().isSendingDraft(u"d1"_s));
    QCoro::Task<bool> second = model.sendDraft(u"d1"_s);
    QVERIFY(awaitTask(std::move(first)));
    QVERIFY(awaitTask(std::move(second)));
    QVERIFY(!model.sending().isSendingDraft(u"d1"_s));

    QCOMPARE(m_mailbox.deliveries().size(), 1);
    const QList<FakeHttpRequest> sends = sendRequests();
    QCOMPARE(sends.size(), 1);
    const EmailDraftWorkItem sent = *model.draft(u"d1"_s);
    QCOMPARE(sent.status, EmailDraftStatus::sent);
    QVERIFY(!sent.errorMessage);
    QCOMPARE(sent.sentProviderMessageID, std::optional<QString>(u"provider-sent-1"_s));
    const QString operation = sent.sendOperationID.value_or(QString());
    QVERIFY(operation.startsWith(u"native-send-"_s));
    QCOMPARE(QString::fromUtf8(*sends.first().header("idempotency-key")), operation);
    QCOMPARE(m_mailbox.deliveries().first().to.first().identifier, u"bob@example.com"_s);

    // The journal holds the send under the same identifier, with the cloud's acceptance.
    const std::optional<EmailMailCommandEntry> entry = world->journalled(operation);
    QVERIFY(entry);
    QCOMPARE(entry->action, u"send"_s);
    QVERIFY(entry->acceptedSendReceipt);
    world->settle();
    QCOMPARE(world->store->loadSnapshot(false).drafts.value(0).status, EmailDraftStatus::sent);

    // A sent draft is never sent again.
    QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
    QCOMPARE(sendRequests().size(), 1);
}

void TstEmailWorkspaceSend::refusalsSendNothing_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<EmailDraftStatus>("status");
    QTest::addColumn<QString>("accountStatus");
    QTest::addColumn<MailProvider>("accountProvider");
    QTest::addColumn<QString>("draftError"); // empty: the draft is unchanged
    QTest::addColumn<QString>("statusLine"); // empty: the status line is unchanged

    const QString connected = u"Connected"_s;
    QTest::newRow("offline and unapproved: offline wins")
        << true << true << EmailDraftStatus::prepared << connected << MailProvider::gmail
        << u"Reconnect before sending. Your draft is saved on this device."_s << QString();
    QTest::newRow("needs approval") << true << false << EmailDraftStatus::prepared << connected << MailProvider::gmail
                                    << QString() << u"Review and approve the current draft before sending."_s;
    QTest::newRow("account of another provider")
        << true << false << EmailDraftStatus::approved << connected << MailProvider::outlook
        << u"Connect the source account before sending this draft."_s << QString();
    QTest::newRow("account not connected")
        << true << false << EmailDraftStatus::approved << u"error"_s << MailProvider::gmail
        << u"Reconnect me@example.com before sending this draft."_s << QString();
    QTest::newRow("signed out: nothing is written")
        << false << false << EmailDraftStatus::approved << connected << MailProvider::gmail << QString() << QString();
}

void TstEmailWorkspaceSend::refusalsSendNothing()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, offline);
    QFETCH(EmailDraftStatus, status);
    QFETCH(QString, accountStatus);
    QFETCH(MailProvider, accountProvider);
    QFETCH(QString, draftError);
    QFETCH(QString, statusLine);
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    EmailBackendAccount account = connectedAccount(accountStatus);
    account.provider = accountProvider;
    model.setCachedConnections({account});
    EmailDraftWorkItem d = approvedDraft();
    d.status = status;
    model.upsertDraft(d);
    model.setIsOffline(offline);
    if (!signedIn)
        model.setCloudSessionAuthorized(false);
    const QString statusBefore = model.statusMessage();

    QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
    const EmailDraftWorkItem after = *model.draft(u"d1"_s);
    if (draftError.isEmpty()) {
        QCOMPARE(after, d);
    } else {
        QCOMPARE(after.status, EmailDraftStatus::failed);
        QCOMPARE(after.errorMessage, std::optional<QString>(draftError));
    }
    QCOMPARE(model.statusMessage(), statusLine.isEmpty() ? statusBefore : statusLine);
    QVERIFY(m_server->requests().isEmpty());
}

void TstEmailWorkspaceSend::outcomesOfTheCloudsAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<EmailDraftStatus>("outcome");
    const QByteArray none;
    QTest::newRow("503") << 503 << QByteArray("busy") << false << EmailDraftStatus::uncertain;
    QTest::newRow("connection dropped") << 0 << none << true << EmailDraftStatus::uncertain;
    QTest::newRow("409 delivery_uncertain")
        << 409 << QByteArray(R"({"error":"delivery_uncertain"})") << false << EmailDraftStatus::uncertain;
    QTest::newRow("409 in_progress") << 409 << QByteArray(R"({"error":"in_progress"})") << false
                                     << EmailDraftStatus::uncertain;
    QTest::newRow("409 draft_send_owned")
        << 409 << QByteArray(R"({"error":"draft_send_owned"})") << false << EmailDraftStatus::uncertain;
    QTest::newRow("200 unreadable") << 200 << QByteArray("{not json") << false << EmailDraftStatus::uncertain;
    QTest::newRow("409 other") << 409 << QByteArray(R"({"error":"conflict"})") << false << EmailDraftStatus::failed;
    QTest::newRow("400") << 400 << QByteArray(R"({"error":"bad recipient"})") << false << EmailDraftStatus::failed;
    QTest::newRow("429") << 429 << none << false << EmailDraftStatus::failed;
    QTest::newRow("401") << 401 << none << false << EmailDraftStatus::failed;
}

void TstEmailWorkspaceSend::outcomesOfTheCloudsAnswer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, drop);
    QFETCH(EmailDraftStatus, outcome);
    m_server->setHandler([&](const FakeHttpRequest &request) {
        if (request.path != "/api/mail/send")
            return m_mailbox.handle(request);
        return drop ? FakeHttpReply::dropped() : FakeHttpReply::json(status, body);
    });
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    model.upsertDraft(approvedDraft());

    QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
    const EmailDraftWorkItem after = *model.draft(u"d1"_s);
    QCOMPARE(after.status, outcome);
    if (outcome == EmailDraftStatus::uncertain)
        QCOMPARE(after.errorMessage, std::optional<QString>(EmailDraftService::uncertainSendMessage()));
    else
        QVERIFY(after.errorMessage && !after.errorMessage->isEmpty());
    // The send was journalled before it left, and the operation id stays with the draft.
    QVERIFY(after.sendOperationID);
    QVERIFY(world->journalled(*after.sendOperationID));
    const qsizetype attempts = sendRequests().size();
    QVERIFY(attempts >= 1);

    // The cloud answers again. An unconfirmed send is never repeated. A refused one (the cloud
    // kept no record of its id) goes out on the next Send, under the same id, and once; like
    // every draft that asks for approval, it is approved again first.
    m_mailbox.install(*m_server);
    model.approveDraft(u"d1"_s);
    const bool sentAgain = awaitTask(model.sendDraft(u"d1"_s));
    const QList<FakeHttpRequest> sends = sendRequests();
    if (outcome == EmailDraftStatus::uncertain) {
        QVERIFY(!sentAgain);
        QCOMPARE(sends.size(), attempts);
        QVERIFY(m_mailbox.deliveries().isEmpty());
        return;
    }
    QVERIFY(sentAgain);
    QCOMPARE(sends.size(), attempts + 1);
    QCOMPARE(sends.last().header("idempotency-key"), std::optional(after.sendOperationID->toUtf8()));
    QCOMPARE(m_mailbox.deliveries().size(), 1);
    const EmailDraftWorkItem sent = *model.draft(u"d1"_s);
    QCOMPARE(sent.status, EmailDraftStatus::sent);
    QCOMPARE(sent.sendOperationID, after.sendOperationID);
    QVERIFY(world->journalled(*after.sendOperationID)->acceptedSendReceipt);
    // Sent: a further Send sends nothing.
    QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
    QCOMPARE(sendRequests().size(), sends.size());
}

void TstEmailWorkspaceSend::aNewAttemptAfterARefusalKeepsItsKeyOnlyWithItsBody_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<DraftEdit>("edit"); // null: sent again as it was
    QTest::addColumn<QString>("shown"); // the draft's error after the refusal
    const QByteArray envelope = R"({"error":"no_recipients","message":"Add at least one recipient."})";
    const DraftEdit unchanged;
    const DraftEdit text = [](EmailDraftWorkItem &d) { d.plainText += u" Now with figures."_s; };
    const DraftEdit recipient = [](EmailDraftWorkItem &d) { d.to = {u"Carol <carol@example.com>"_s}; };
    QTest::newRow("400, the same body") << 400 << envelope << unchanged << u"Add at least one recipient."_s;
    QTest::newRow("400, the body edited") << 400 << envelope << text << u"Add at least one recipient."_s;
    QTest::newRow("400 without a message, a recipient changed")
        << 400 << QByteArray(R"({"error":"bad_request"})") << recipient << u"Mail request failed with HTTP 400."_s;
    QTest::newRow("422 of a proxy's page, the body edited")
        << 422 << QByteArray("<html>refused</html>") << text << u"Mail request failed with HTTP 422."_s;
}

void TstEmailWorkspaceSend::aNewAttemptAfterARefusalKeepsItsKeyOnlyWithItsBody()
{
    // A cloud that keeps its answers by key: the same key with another body is refused for good,
    // so what the app sends under a key it used before must be what it sent then.
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(DraftEdit, edit);
    QFETCH(QString, shown);
    QHash<QByteArray, QByteArray> bodiesByKey;
    bool refuse = true;
    m_server->setHandler([&](const FakeHttpRequest &request) {
        // Only the sends are refused: their status lookups reach the cloud, which has no record.
        if (request.method != "POST" || request.path != "/api/mail/send")
            return m_mailbox.handle(request);
        const QByteArray key = request.header("Idempotency-Key").value_or(QByteArray());
        if (bodiesByKey.contains(key) && bodiesByKey.value(key) != request.body)
            return FakeHttpReply::json(409, R"({"error":"idempotency_key_reused"})");
        bodiesByKey.insert(key, request.body);
        if (refuse)
            return FakeHttpReply::json(status, body);
        return m_mailbox.handle(request);
    });
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    model.upsertDraft(approvedDraft());
    QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
    const EmailDraftWorkItem refused = *model.draft(u"d1"_s);
    QCOMPARE(refused.status, EmailDraftStatus::failed);
    // The cloud's own sentence, or the status line: never the body it answered with.
    QCOMPARE(refused.errorMessage, std::optional(shown));
    QCOMPARE(sendRequests().size(), 1);
    // Looked up at once and found nowhere, its entry reads as refused, with the same reason.
    const EmailMailCommandEntry settled = world->journalled(*refused.sendOperationID).value();
    QVERIFY(settled.refusedAt);
    QCOMPARE(settled.error, std::optional(EmailMailCommandsViewModel::sendRefusalText(shown)));

    refuse = false;
    if (edit) {
        EmailDraftWorkItem edited = refused;
        edit(edited);
        model.upsertDraft(edited);
    }
    model.approveDraft(u"d1"_s);
    QVERIFY(awaitTask(model.sendDraft(u"d1"_s)));
    const QList<FakeHttpRequest> sends = sendRequests();
    QCOMPARE(sends.size(), 2);
    QCOMPARE(sends.last().header("Idempotency-Key") == sends.first().header("Idempotency-Key"), !edit);
    QCOMPARE(m_mailbox.deliveries().size(), 1);
    const EmailDraftWorkItem sent = *model.draft(u"d1"_s);
    QCOMPARE(sent.status, EmailDraftStatus::sent);
    QCOMPARE(sent.sendOperationID.value_or(QString()).toUtf8(), sends.last().header("Idempotency-Key").value());
    // Sent again under the same key, the entry no longer reads as refused.
    if (!edit) {
        const EmailMailCommandEntry again = world->journalled(*refused.sendOperationID).value();
        QVERIFY(!again.refusedAt);
        QVERIFY(again.acceptedSendReceipt);
    }
    QVERIFY(world->journalled(*sent.sendOperationID)->acceptedSendReceipt);
}

void TstEmailWorkspaceSend::attachmentsAreUploadedOnceAndEditsDuringUploadWin()
{
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    QFile file(m_dir->filePath(u"plan.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Q3 plan");
    file.close();
    EmailDraftWorkItem d = approvedDraft();
    d.attachments = {world->contentStore->stageAttachment(QUrl::fromLocalFile(file.fileName()))};
    EmailDraftAttachment uploaded = d.attachments.first();
    uploaded.id = u"already-uploaded"_s;
    uploaded.uploadId = u"upload-earlier"_s;
    d.attachments.append(uploaded);
    model.upsertDraft(d);

    // The recipients change while the file uploads: the send stops and keeps the edit.
    m_server->setHandler([&](const FakeHttpRequest &request) {
        if (request.path == "/api/mail/attachments")
            model.updateDraft(u"d1"_s, {u"carol@example.com"_s}, {}, {}, d.subject, d.plainText, d.htmlBody);
        return m_mailbox.handle(request);
    });
    QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
    QCOMPARE(model.statusMessage(),
             u"Your draft changed while preparing the send. Review its current version before sending."_s);
    QCOMPARE(model.draft(u"d1"_s)->to, QStringList{u"carol@example.com"_s});
    QVERIFY(m_mailbox.deliveries().isEmpty());

    m_mailbox.install(*m_server);
    model.approveDraft(u"d1"_s);
    QVERIFY(awaitTask(model.sendDraft(u"d1"_s)));
    QCOMPARE(m_mailbox.uploadCount(), 2); // the cut-off upload, then this send's
    const QList<MailSendAttachmentRef> refs =
        m_mailbox.deliveries().first().attachments.value_or(QList<MailSendAttachmentRef>());
    QCOMPARE(refs, (QList<MailSendAttachmentRef>{{u"upload-2"_s}, {u"upload-earlier"_s}}));
    QCOMPARE(model.draft(u"d1"_s)->attachments.first().uploadId, std::optional<QString>(u"upload-2"_s));
}

void TstEmailWorkspaceSend::aNewReplyAfterASentOneCanBeSent()
{
    // A reply composed again after the first was sent reuses its id; the journal's entry of
    // the earlier send must neither block nor refuse it.
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    EmailWorkspaceComposeAdapter adapter(&model);
    model.upsertDraft(approvedDraft(u"draft:reply:t1"_s));
    QVERIFY(awaitTask(model.sendDraft(u"draft:reply:t1"_s)));
    awaitTask(model.loadSendEntry(u"draft:reply:t1"_s));
    QVERIFY(adapter.sendEntry(u"draft:reply:t1"_s));

    EmailDraftWorkItem again = approvedDraft(u"draft:reply:t1"_s);
    again.plainText = u"A second answer"_s;
    model.upsertDraft(again);
    QVERIFY(!adapter.sendEntry(u"draft:reply:t1"_s));
    QVERIFY(!adapter.isSendBlockedByLastAttempt(again));
    const bool sentAgain = awaitTask(model.sendDraft(u"draft:reply:t1"_s));
    QVERIFY2(sentAgain, qPrintable(model.draft(u"draft:reply:t1"_s)->errorMessage.value_or(model.statusMessage())));
    QCOMPARE(m_mailbox.deliveries().size(), 2);
    QCOMPARE(m_mailbox.deliveries().last().bodyText, std::optional<QString>(u"A second answer"_s));
}

void TstEmailWorkspaceSend::aStatusCheckSettlesAnUnconfirmedSend_data()
{
    QTest::addColumn<int>("fault"); // 0 none, 1 reply lost after the cloud applied it, 2 refused before it
    QTest::addColumn<FakeMailbox::SendFate>("fate");
    QTest::addColumn<EmailDraftStatus>("afterSend");
    QTest::addColumn<EmailDraftStatus>("afterCheck");
    QTest::addColumn<int>("reconciles");
    QTest::addColumn<int>("sentMessages");
    QTest::addColumn<int>("sends"); // requests to the send endpoint, all under the draft's one id
    using Fate = FakeMailbox::SendFate;
    const auto uncertain = EmailDraftStatus::uncertain;
    const auto sent = EmailDraftStatus::sent;
    // An accepted send is recorded plainly: there is nothing to look for in Sent.
    QTest::newRow("reply lost, accepted") << 1 << Fate::accepted << uncertain << sent << 0 << 1 << 1;
    QTest::newRow("answered late, found in Sent") << 0 << Fate::acceptedLate << uncertain << sent << 1 << 1 << 1;
    QTest::newRow("reply lost, refused by the provider")
        << 1 << Fate::refused << uncertain << EmailDraftStatus::failed << 0 << 0 << 1;
    QTest::newRow("unanswered, not in Sent")
        << 0 << Fate::uncertain << uncertain << EmailDraftStatus::failed << 1 << 0 << 1;
    QTest::newRow("refused") << 0 << Fate::refused << EmailDraftStatus::failed << EmailDraftStatus::failed << 0 << 0
                             << 1;
    // The cloud has no record of the id: the check sends nothing, and shows the draft not sent.
    QTest::newRow("never reached the cloud")
        << 2 << Fate::accepted << uncertain << EmailDraftStatus::approved << 0 << 0 << 1;
}

void TstEmailWorkspaceSend::aStatusCheckSettlesAnUnconfirmedSend()
{
    QFETCH(int, fault);
    QFETCH(FakeMailbox::SendFate, fate);
    QFETCH(EmailDraftStatus, afterSend);
    QFETCH(EmailDraftStatus, afterCheck);
    QFETCH(int, reconciles);
    QFETCH(int, sentMessages);
    QFETCH(int, sends);
    using Fault = FakeMailbox::Fault;
    if (fault != 0) {
        const Fault::Kind kind = fault == 1 ? Fault::Kind::dropAfterApplying : Fault::Kind::serverError;
        m_mailbox.faults = {Fault{"/api/mail/send", kind, "POST"}};
    }
    m_mailbox.sendFates = {fate};
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    model.upsertDraft(approvedDraft());

    QCOMPARE(awaitTask(model.sendDraft(u"d1"_s)), false);
    QCOMPARE(model.draft(u"d1"_s)->status, afterSend);
    const QString operation = model.draft(u"d1"_s)->sendOperationID.value();

    awaitTask(model.checkSendStatus(u"d1"_s));
    world->settle();
    const EmailDraftWorkItem checked = *model.draft(u"d1"_s);
    QCOMPARE(checked.status, afterCheck);
    // The check reads and reconciles; it never sends.
    const QList<FakeHttpRequest> posted = sendRequests();
    QCOMPARE(posted.size(), sends);
    for (const FakeHttpRequest &request : posted)
        QCOMPARE(request.header("Idempotency-Key"), std::optional(operation.toUtf8()));
    QCOMPARE(m_mailbox.reconcileCount(), reconciles);
    QCOMPARE(m_mailbox.sentMessageCount(), sentMessages);
    const std::optional<MailSendCommandResponse::Command> command = m_mailbox.sendCommand(operation);
    if (fault == 2) {
        // Not sent, as the check found: the next Send goes out under the same id, once.
        QCOMPARE(checked.errorMessage, std::optional(EmailMailCommandsViewModel::notSentText));
        QCOMPARE(world->journalled(operation)->error, std::optional(EmailMailCommandsViewModel::notSentText));
        QVERIFY(!model.isSendBlockedByJournal(checked));
        QVERIFY(awaitTask(model.sendDraft(u"d1"_s)));
        QCOMPARE(sendRequests().size(), 2);
        QCOMPARE(sendRequests().last().header("Idempotency-Key"), std::optional(operation.toUtf8()));
        QCOMPARE(m_mailbox.deliveries().size(), 1);
        return;
    }
    if (afterCheck == EmailDraftStatus::sent) {
        QVERIFY(!checked.errorMessage);
        QCOMPARE(checked.sentProviderMessageID, command->response->acceptedMessageId());
    } else if (afterCheck == EmailDraftStatus::failed) {
        QCOMPARE(checked.errorMessage, command->failure->message);
    }
    const std::optional<EmailMailCommandEntry> journalled = world->journalled(operation);
    QVERIFY(journalled);
    QVERIFY2(!journalled->error, qPrintable(journalled->error.value_or(QString())));
    QVERIFY2(!model.lastErrorMessage(), qPrintable(model.lastErrorMessage().value_or(QString())));
    QCOMPARE(journalled->send, command);
    // What the window shows is what the store keeps.
    QCOMPARE(world->store->loadSnapshot(false).drafts.value(0).status, afterCheck);
    // Whatever the outcome, the recorded send holds the draft until a new attempt is prepared.
    QVERIFY(model.isSendBlockedByJournal(checked));
    QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
    QCOMPARE(sendRequests().size(), sends);
}

void TstEmailWorkspaceSend::aNewAttemptIsPreparedOnceAndSentOnce_data()
{
    QTest::addColumn<FakeMailbox::SendFate>("fate");
    QTest::addColumn<bool>("retryReplyLost");
    QTest::newRow("refused by the provider") << FakeMailbox::SendFate::refused << false;
    QTest::newRow("unconfirmed, then not found in Sent") << FakeMailbox::SendFate::uncertain << false;
    QTest::newRow("the new attempt's reply lost") << FakeMailbox::SendFate::refused << true;
}

void TstEmailWorkspaceSend::aNewAttemptIsPreparedOnceAndSentOnce()
{
    QFETCH(FakeMailbox::SendFate, fate);
    QFETCH(bool, retryReplyLost);
    m_mailbox.sendFates = {fate};
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    model.upsertDraft(approvedDraft());
    QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
    const QString first = model.draft(u"d1"_s)->sendOperationID.value();

    if (fate == FakeMailbox::SendFate::uncertain) {
        // While the cloud cannot tell, no new attempt is allowed: it could send the message twice.
        const EmailDraftWorkItem before = *model.draft(u"d1"_s);
        awaitTask(model.prepareSendRetry(u"d1"_s));
        QCOMPARE(model.statusMessage(), notEligibleText);
        QCOMPARE(*model.draft(u"d1"_s), before);
        awaitTask(model.checkSendStatus(u"d1"_s));
        QCOMPARE(model.draft(u"d1"_s)->status, EmailDraftStatus::failed);
    }
    const QString failedCommand = m_mailbox.sendCommand(first)->id;
    // Once the command is known (a refusal is looked up at once, an unconfirmed send by its status
    // check) the journal holds the draft until a new attempt is prepared.
    QCOMPARE(world->journalled(first)->send.value().id, failedCommand);
    QVERIFY(model.isSendBlockedByJournal(*model.draft(u"d1"_s)));

    awaitTask(model.prepareSendRetry(u"d1"_s));
    const EmailDraftWorkItem prepared = *model.draft(u"d1"_s);
    QCOMPARE(model.statusMessage(), u"New send attempt prepared. Review this draft and send it when ready."_s);
    QCOMPARE(prepared.status, EmailDraftStatus::prepared);
    QVERIFY(!prepared.errorMessage);
    QCOMPARE(prepared.sendRetryOf, std::optional(failedCommand));
    QVERIFY(prepared.sendOperationID->startsWith(u"native-send-"_s));
    QVERIFY(*prepared.sendOperationID != first);
    QCOMPARE(prepared.plainText, approvedDraft().plainText);
    QVERIFY(!model.isSendBlockedByJournal(prepared));
    world->settle();
    QCOMPARE(world->store->loadSnapshot(false).drafts.value(0), prepared);

    // A second preparation finds the attempt and changes nothing, silently.
    model.setStatusMessage(QString());
    awaitTask(model.prepareSendRetry(u"d1"_s));
    QCOMPARE(*model.draft(u"d1"_s), prepared);
    QCOMPARE(model.statusMessage(), QString());

    model.approveDraft(u"d1"_s);
    if (retryReplyLost) {
        m_mailbox.faults = {FakeMailbox::Fault{"/api/mail/send", FakeMailbox::Fault::Kind::dropAfterApplying, "POST"}};
        QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
        QCOMPARE(model.draft(u"d1"_s)->status, EmailDraftStatus::uncertain);
        // Not even the new attempt may be prepared again while its own outcome is unknown.
        awaitTask(model.prepareSendRetry(u"d1"_s));
        QCOMPARE(model.statusMessage(), notEligibleText);
        awaitTask(model.checkSendStatus(u"d1"_s));
    } else {
        QVERIFY(awaitTask(model.sendDraft(u"d1"_s)));
    }
    QCOMPARE(model.draft(u"d1"_s)->status, EmailDraftStatus::sent);
    QCOMPARE(m_mailbox.sentMessageCount(), 1);
    QCOMPARE(m_mailbox.deliveries().size(), 1);
    QCOMPARE(m_mailbox.deliveries().first().retryOf, std::optional(failedCommand));
    QCOMPARE(m_mailbox.sendCommand(first)->retriedBy,
             std::optional(m_mailbox.sendCommand(*prepared.sendOperationID)->id));

    // Nothing opens the door again: Send, another preparation and a status check send nothing.
    QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
    awaitTask(model.prepareSendRetry(u"d1"_s));
    QCOMPARE(model.statusMessage(), notEligibleText);
    awaitTask(model.checkSendStatus(u"d1"_s));
    QCOMPARE(model.draft(u"d1"_s)->status, EmailDraftStatus::sent);
    QCOMPARE(sendRequests().size(), 2);
    QCOMPARE(m_mailbox.sentMessageCount(), 1);
}

void TstEmailWorkspaceSend::aSignOutDuringTheStatusCheckAdoptsNothing()
{
    m_mailbox.faults = {FakeMailbox::Fault{"/api/mail/send", FakeMailbox::Fault::Kind::dropAfterApplying, "POST"}};
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    model.upsertDraft(approvedDraft());
    QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
    const EmailDraftWorkItem unconfirmed = *model.draft(u"d1"_s);
    const EmailMailCommandEntry before = world->journalled(*unconfirmed.sendOperationID).value();
    model.setLastErrorMessage(std::nullopt);

    // The lookup is held at the cloud until the user has signed out.
    m_server->setHolding(true);
    QCoro::Task<> check = model.checkSendStatus(u"d1"_s);
    QTRY_VERIFY(!requestsTo("GET", "/api/mail/send").isEmpty());
    model.setCloudSessionAuthorized(false);
    m_server->releaseHeld();
    awaitTask(std::move(check));

    QCOMPARE(*model.draft(u"d1"_s), unconfirmed);
    QCOMPARE(model.lastErrorMessage(), std::nullopt);
    const EmailMailCommandEntry after = world->journalled(unconfirmed.sendOperationID.value()).value();
    QCOMPARE(after.revision, before.revision);
    QVERIFY(!after.send);
    QCOMPARE(sendRequests().size(), 1);
}

void TstEmailWorkspaceSend::newAttemptRefusals_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("statusLine"); // empty: the status line is unchanged
    QTest::newRow("retried from another device") << 0 << notEligibleText;
    QTest::newRow("account disconnected since the send") << 1 << invalidResponseText;
    QTest::newRow("signed out") << 2 << QString();
}

void TstEmailWorkspaceSend::newAttemptRefusals()
{
    QFETCH(int, change);
    QFETCH(QString, statusLine);
    m_mailbox.sendFates = {FakeMailbox::SendFate::refused};
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    model.upsertDraft(approvedDraft());
    QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
    const QString failedCommand = m_mailbox.sendCommand(*model.draft(u"d1"_s)->sendOperationID)->id;

    if (change == 0) {
        HalvicMailCloudClient other(HalvicCloudConfiguration(m_server->baseUrl(), u"tok"_s, 50),
                                    HalvicMailCloudClient::networkAccessFetch());
        MailSendRequest request;
        request.accountId = u"acct-1"_s;
        request.mode = u"new"_s;
        request.to = {MailAddress{u"bob@example.com"_s, std::nullopt}};
        request.subject = u"Quarterly plan"_s;
        request.retryOf = failedCommand;
        const QString key = u"native-send-OTHER-DEVICE"_s;
        QVERIFY(awaitTask(other.send(request, key)).isAcceptedSend());
    } else if (change == 1) {
        model.setCachedConnections({connectedAccount(u"error"_s), outlookAccount()});
    } else {
        model.setCloudSessionAuthorized(false);
    }
    const EmailDraftWorkItem before = *model.draft(u"d1"_s);
    const qsizetype sends = sendRequests().size();
    model.setStatusMessage(u"unchanged"_s);

    awaitTask(model.prepareSendRetry(u"d1"_s));
    QCOMPARE(model.statusMessage(), statusLine.isEmpty() ? u"unchanged"_s : statusLine);
    QCOMPARE(*model.draft(u"d1"_s), before);
    model.approveDraft(u"d1"_s);
    QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
    QCOMPARE(sendRequests().size(), sends);
}

void TstEmailWorkspaceSend::aProviderDraftIsDiscardedOnceThroughItsReview()
{
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    const EmailMailCommandEntry send = failedOutlookSend(*world);
    QVERIFY(m_mailbox.draft(u"draft-o1"_s)); // a refused send leaves the provider's copy behind

    const EmailDraftDiscardReview review = awaitTask(model.prepareDiscardReview(u"draft-o1"_s));
    QCOMPARE(review.item, providerCopy());
    QCOMPARE(review.entry.id, send.id);
    QVERIFY(model.isDiscardReviewCurrent(review));
    QCOMPARE(failureOf(model.confirmDraftDiscard(review)), QString());

    QVERIFY(!m_mailbox.draft(u"draft-o1"_s));
    QCOMPARE(m_mailbox.deletedDraftCount(), 1);
    const QList<FakeHttpRequest> deletions = requestsTo("DELETE", "/api/mail/drafts/");
    QCOMPARE(deletions.size(), 1);
    const QString operation = QString::fromUtf8(deletions.first().header("idempotency-key").value());
    QVERIFY(operation.startsWith(u"native-discard-"_s));
    // The cloud closed the failed send for good, and the journal holds the confirmed discard.
    const QString deleteCommand = MailDraftDeleteCommand::canonicalID(owner, operation);
    QCOMPARE(m_mailbox.sendCommand(send.id)->discardRequestedBy, std::optional(deleteCommand));
    const EmailMailCommandEntry discarded = world->journalled(send.id).value();
    QCOMPARE(discarded.discardIntent->operationId, operation);
    QCOMPARE(discarded.discardReceipt->id, deleteCommand);
    QCOMPARE(discarded.discardOutcomeMessage(), u"Provider draft discarded. Local edits remain saved for export."_s);
    QCOMPARE(discarded.revision, send.revision + 3); // the refresh of the review, the intent, the receipt

    // The local draft and its text stay; it can no longer be sent or discarded again.
    world->settle();
    QCOMPARE(model.draft(u"draft-o1"_s)->plainText, outlookDraft().plainText);
    QCOMPARE(world->store->loadSnapshot(false).drafts.value(0).plainText, outlookDraft().plainText);
    awaitTask(model.loadSendEntry(u"draft-o1"_s));
    QVERIFY(model.isSendBlockedByJournal(*model.draft(u"draft-o1"_s)));
    QVERIFY(!failureOf(model.confirmDraftDiscard(review)).isEmpty());
    QCOMPARE(failureOf(reviewOf(model, u"draft-o1"_s)), invalidResponseText);
    QCOMPARE(requestsTo("DELETE", "/api/mail/drafts/").size(), 1);
    QCOMPARE(sendRequests().size(), 1);
}

void TstEmailWorkspaceSend::aLostDiscardReplyIsRecoveredByItsStatusCheck()
{
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    const EmailMailCommandEntry send = failedOutlookSend(*world);
    const EmailDraftDiscardReview review = awaitTask(model.prepareDiscardReview(u"draft-o1"_s));
    m_mailbox.faults = {
        FakeMailbox::Fault{"/api/mail/drafts/draft-o1", FakeMailbox::Fault::Kind::dropAfterApplying, "DELETE"}};

    QVERIFY(!failureOf(model.confirmDraftDiscard(review)).isEmpty());
    QCOMPARE(m_mailbox.deletedDraftCount(), 1);
    const EmailMailCommandEntry unconfirmed = world->journalled(send.id).value();
    QVERIFY(unconfirmed.discardIntent && !unconfirmed.discardReceipt);
    QCOMPARE(unconfirmed.error,
             std::optional(u"Discard is unconfirmed. Check discard status; no deletion will be repeated."_s));

    // The status check reads the deletion's record; it never deletes again.
    awaitTask(model.refreshMailCommandStatus(send.id, false));
    const EmailMailCommandEntry settled = world->journalled(send.id).value();
    QVERIFY(settled.discardReceipt);
    QVERIFY(settled.discardReceipt->isApplied());
    QCOMPARE(settled.discardOutcomeMessage(), u"Provider draft discarded. Local edits remain saved for export."_s);
    QCOMPARE(requestsTo("DELETE", "/api/mail/drafts/").size(), 1);
    QCOMPARE(requestsTo("GET", "/api/mail/draft-commands").size(), 1);
    QCOMPARE(model.draft(u"draft-o1"_s)->plainText, outlookDraft().plainText);
}

void TstEmailWorkspaceSend::aProviderDraftChangedSinceTheReviewIsKept()
{
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    const EmailMailCommandEntry send = failedOutlookSend(*world);
    const EmailDraftDiscardReview review = awaitTask(model.prepareDiscardReview(u"draft-o1"_s));
    MailDraftItem edited = providerCopy();
    edited.bodyText = u"Edited in the provider's own app."_s;
    edited.providerRevision = QString(64, u'b');
    m_mailbox.addDraft(edited);

    QCOMPARE(failureOf(model.confirmDraftDiscard(review)), QString());
    QCOMPARE(m_mailbox.draft(u"draft-o1"_s), std::optional(edited));
    QCOMPARE(m_mailbox.deletedDraftCount(), 0);
    const EmailMailCommandEntry entry = world->journalled(send.id).value();
    QCOMPARE(entry.discardReceipt->status, u"conflict"_s);
    QCOMPARE(entry.discardOutcomeMessage(),
             u"The provider draft changed and was preserved. Local edits remain saved."_s);
    // The discard was asked once; it is not asked again for this send.
    QVERIFY(!failureOf(model.confirmDraftDiscard(review)).isEmpty());
    QCOMPARE(requestsTo("DELETE", "/api/mail/drafts/").size(), 1);
}

void TstEmailWorkspaceSend::discardRefusals_data()
{
    QTest::addColumn<bool>("atReview"); // refused at the review; otherwise at the confirmation
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("error");
    const QString notConfigured = HalvicMailCloudError::notConfigured().displayMessage();
    QTest::newRow("review: signed out") << true << 0 << notConfigured;
    QTest::newRow("review: a Gmail draft has no provider copy to discard") << true << 1 << invalidResponseText;
    QTest::newRow("confirm: signed out") << false << 0 << staleDiscardText;
    QTest::newRow("confirm: signed in as another owner") << false << 2 << staleDiscardText;
    QTest::newRow("confirm: account disconnected since the review") << false << 3 << staleDiscardText;
}

void TstEmailWorkspaceSend::discardRefusals()
{
    QFETCH(bool, atReview);
    QFETCH(int, change);
    QFETCH(QString, error);
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    const EmailMailCommandEntry send = failedOutlookSend(*world);
    std::optional<EmailDraftDiscardReview> review;
    if (!atReview)
        review = awaitTask(model.prepareDiscardReview(u"draft-o1"_s));
    QString draftID = u"draft-o1"_s;

    switch (change) {
    case 0: model.setCloudSessionAuthorized(false); break;
    case 1: {
        m_mailbox.sendFates = {FakeMailbox::SendFate::refused};
        model.upsertDraft(approvedDraft());
        QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
        draftID = u"d1"_s;
        break;
    }
    case 2:
        model.setCloudSessionAuthorized(false);
        world->store->activateOwner(u"user_2"_s);
        model.setCloudSessionAuthorized(true);
        break;
    case 3: model.setCachedConnections({connectedAccount(), outlookAccount(u"error"_s)}); break;
    }
    const qsizetype draftReads = requestsTo("GET", "/api/mail/drafts/").size();

    if (atReview) {
        QCOMPARE(failureOf(reviewOf(model, draftID)), error);
        QCOMPARE(requestsTo("GET", "/api/mail/drafts/").size(), draftReads);
    } else {
        QCOMPARE(failureOf(model.confirmDraftDiscard(*review)), error);
    }
    QVERIFY(requestsTo("DELETE", "/api/mail/drafts/").isEmpty());
    QVERIFY(m_mailbox.draft(u"draft-o1"_s));
    if (change == 2)
        world->store->activateOwner(owner);
    // Nothing was recorded, and the draft is kept as it was.
    QVERIFY(!world->journalled(send.id)->discardIntent);
    world->settle();
    const QList<EmailDraftWorkItem> stored = world->store->loadSnapshot(false).drafts;
    const auto kept =
        std::find_if(stored.cbegin(), stored.cend(), [](const EmailDraftWorkItem &d) { return d.id == u"draft-o1"_s; });
    QVERIFY(kept != stored.cend());
    QCOMPARE(kept->plainText, outlookDraft().plainText);
}

void TstEmailWorkspaceSend::crashSweep()
{
    struct Row
    {
        int step;
        qsizetype deliveries;
        EmailDraftStatus afterCrash;
        EmailDraftStatus recovered;
        bool resent;
        EmailDraftStatus checked;
    };
    QList<Row> table;
    for (int step = 0; step <= sendStepCount; ++step) {
        init();
        {
            auto parent = openWorld(u"parent"_s);
            EmailWorkspaceSnapshot snapshot = parent->model->snapshot();
            snapshot.drafts = {approvedDraft()};
            parent->store->saveSnapshot(snapshot, false, true);
        }
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--send-child"_s, m_dir->path(), m_server->baseUrl().toString(), QString::number(step)});
        QVERIFY(child.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 60'000);
        const bool crashed = step < sendStepCount;
        QVERIFY2(crashed == (child.exitStatus() == QProcess::CrashExit), child.readAllStandardError().constData());

        // A fresh process on the same store and cloud: the window's compose side settles what
        // the crash left, what the cloud has no record of is shown as not sent (nothing goes out
        // by itself), and the user presses Send wherever the window offers it.
        auto world = openWorld(u"recovered"_s);
        EmailWorkspaceViewModel &model = *world->model;
        const EmailDraftStatus afterCrash = model.draft(u"d1"_s)->status;
        EmailWorkspaceComposeAdapter adapter(&model);
        QVERIFY(model.recordedOperations().resumeTask());
        awaitTask(model.recordedOperations().resumeTask()->waitQuietly());
        world->settle();
        awaitTask(model.loadSendEntry(u"d1"_s));
        const EmailDraftWorkItem shown = *model.draft(u"d1"_s);
        const bool offered = !adapter.isSendBlockedByLastAttempt(shown);
        if (offered)
            awaitTask(model.sendDraft(u"d1"_s));
        world->settle();

        const EmailDraftWorkItem recovered = *model.draft(u"d1"_s);
        // An unconfirmed draft is then checked with the cloud, as its window offers.
        if (recovered.status == EmailDraftStatus::uncertain)
            awaitTask(model.checkSendStatus(u"d1"_s));
        world->settle();
        const EmailDraftWorkItem checked = *model.draft(u"d1"_s);
        const qsizetype deliveries = m_mailbox.deliveries().size();
        table.append({step, deliveries, afterCrash, recovered.status, offered, checked.status});
        // Whatever the step, the draft reached the cloud exactly once, and nothing was lost.
        QVERIFY2(deliveries == 1, stepName(step));
        QCOMPARE(recovered.plainText, approvedDraft().plainText);
        QCOMPARE(recovered.to, approvedDraft().to);
        QCOMPARE(checked.plainText, approvedDraft().plainText);
        QVERIFY2(recovered.status == EmailDraftStatus::sent || recovered.status == EmailDraftStatus::uncertain,
                 stepName(step));
        // Whatever the step, it ends sent: the journal held the cloud's acceptance, the cloud had
        // a record of it (looked up by its id), or it had none, the draft came back as not sent,
        // and the user's Send took it. None is left unconfirmed.
        QVERIFY2(recovered.status == EmailDraftStatus::sent, stepName(step));
        if (recovered.status == EmailDraftStatus::sent)
            QCOMPARE(recovered.sentProviderMessageID, m_mailbox.messages().last().providerMessageId);
        // What the cloud delivered, its status check confirms.
        QCOMPARE(checked.status, EmailDraftStatus::sent);
        QVERIFY2(sendRequests().size() == 1, stepName(step));
        QCOMPARE(m_mailbox.deliveries().size(), deliveries);
        world.reset();
        cleanup();
    }

    std::printf("\ncrash sweep: the send killed at each step, then a fresh process on the same store and cloud\n");
    std::printf("%-22s %-12s %-16s %-16s %-24s %s\n", "killed after", "deliveries", "after the crash", "after recovery",
                "sent again by the user", "after the status check");
    for (const Row &row : std::as_const(table)) {
        std::printf("%-22s %-12lld %-16s %-16s %-24s %s\n", stepName(row.step), static_cast<long long>(row.deliveries),
                    qPrintable(toRaw(row.afterCrash)), qPrintable(toRaw(row.recovered)), row.resent ? "yes" : "no",
                    qPrintable(toRaw(row.checked)));
    }
    std::fflush(stdout);
}

void TstEmailWorkspaceSend::actionsRecordedBeforeTheEndGoOutAtStartAndSignIn()
{
    const EmailMessageProjection first =
        EmailMessageProjection::fromCloudMessage(test::inboxMessage(u"m1"_s, u"acct-1"_s, 1'700'000'000'000, u"A"_s));
    const EmailMessageProjection second =
        EmailMessageProjection::fromCloudMessage(test::inboxMessage(u"m2"_s, u"acct-1"_s, 1'700'000'100'000, u"B"_s));
    m_mailbox.addMessage(test::inboxMessage(u"m1"_s, u"acct-1"_s, 1'700'000'000'000, u"A"_s));
    m_mailbox.addMessage(test::inboxMessage(u"m2"_s, u"acct-1"_s, 1'700'000'100'000, u"B"_s));
    const QString archiveID = u"op-archive"_s;
    {
        // The process records an archive and ends before it is dispatched.
        auto ended = openWorld(u"ended"_s);
        awaitTask(ended->model->recordedOperations().resumeTask()->waitQuietly());
        EmailWorkspaceSnapshot snapshot = ended->model->snapshot();
        snapshot.messages = {first, second};
        ended->store->saveSnapshot(snapshot, false, true);
        EmailMailCommandsViewModel *journal = ended->model->mailCommands();
        awaitTask(journal->loadEntries({u"acct-1"_s, u"acct-o"_s}, false));
        awaitTask(journal->prepareCommand(u"archive"_s, {first}, {}, archiveID, {}));
    }
    QCOMPARE(m_mailbox.applications(archiveID), 0);

    // The next start sends it once and shows its outcome.
    auto world = openWorld(u"next"_s);
    EmailWorkspaceViewModel &model = *world->model;
    awaitTask(model.recordedOperations().resumeTask()->waitQuietly());
    QCOMPARE(m_mailbox.applications(archiveID), 1);
    const EmailMailCommandEntry archived = *world->journalled(archiveID);
    QCOMPARE(archived.localAppliedIds, QStringList{u"m1"_s});
    const auto shown = std::find_if(model.snapshot().messages.cbegin(), model.snapshot().messages.cend(),
                                    [](const EmailMessageProjection &m) { return m.id == u"m1"_s; });
    QVERIFY(shown != model.snapshot().messages.cend());
    QVERIFY(shown->isArchivedMessage());

    // A read change recorded while the session lasts, then the session ends and comes back: it
    // goes out then, once; the archive is not sent again.
    const QString readID = u"op-read"_s;
    awaitTask(model.mailCommands()->prepareCommand(u"set_read_state"_s, {second}, {}, readID,
                                                   QList<MailReadUpdate>{{u"m2"_s, true}}));
    model.setCloudSessionAuthorized(false);
    model.setCloudSessionAuthorized(true);
    awaitTask(model.recordedOperations().resumeTask()->waitQuietly());
    QCOMPARE(m_mailbox.applications(readID), 1);
    QCOMPARE(m_mailbox.applications(archiveID), 1);
    QCOMPARE(world->journalled(readID)->localAppliedIds, QStringList{u"m2"_s});
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 5 && arguments.at(1) == u"--send-child"_s)
        return runSendChild(arguments.at(2), QUrl(arguments.at(3)), arguments.at(4).toInt());
    TstEmailWorkspaceSend test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EmailWorkspaceSend.moc"
