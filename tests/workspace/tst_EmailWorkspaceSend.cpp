// Sending from the workspace model against the fake cloud over a real socket: a send is stored
// and journalled before it leaves, reaches the cloud once, and ends sent, uncertain or failed as
// the cloud's answer says; a second Send waits for the first. The crash sweep kills a process at
// each step of a send and checks, in a fresh process on the same store and cloud, that no draft
// was sent twice and none was lost.
#include "WorkspaceFixture.h"

#include "FakeCloudServer.h"
#include "FakeMailbox.h"
#include "core/compose/EmailWorkspaceComposeAdapter.h"
#include "core/drafts/EmailDraftService.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailProjectionStore.h"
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
        deps.isUnderTest = true;
        model = std::make_unique<EmailWorkspaceViewModel>(std::move(deps));
        model->setCachedConnections({connectedAccount()});
    }

    void settle()
    {
        if (const auto tail = model->draftPersistenceTail())
            awaitTask(tail->waitQuietly());
    }
    std::optional<EmailMailCommandEntry> journalled(const QString &id) const
    {
        return store->mailCommand(id, *store->currentSession());
    }
};

constexpr int sendStepCount = static_cast<int>(EmailWorkspaceViewModel::SendStep::outcomeSaved) + 1;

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
    world.model->setSendStepObserver([step](EmailWorkspaceViewModel::SendStep reached) {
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
    void attachmentsAreUploadedOnceAndEditsDuringUploadWin();
    void aNewReplyAfterASentOneCanBeSent();
    void crashSweep();

private:
    QList<FakeHttpRequest> sendRequests() const;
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

void TstEmailWorkspaceSend::aSendIsJournalledAndReachesTheCloudOnce()
{
    auto world = openWorld();
    EmailWorkspaceViewModel &model = *world->model;
    model.upsertDraft(approvedDraft());

    // A second Send while the first runs waits for it instead of sending again.
    QCoro::Task<bool> first = model.sendDraft(u"d1"_s);
    QVERIFY(model.isSendingDraft(u"d1"_s));
    QCoro::Task<bool> second = model.sendDraft(u"d1"_s);
    QVERIFY(awaitTask(std::move(first)));
    QVERIFY(awaitTask(std::move(second)));
    QVERIFY(!model.isSendingDraft(u"d1"_s));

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
    // An unconfirmed send is never repeated; a failed one only as a prepared new attempt.
    QVERIFY(!awaitTask(model.sendDraft(u"d1"_s)));
    QCOMPARE(sendRequests().size(), attempts);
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

void TstEmailWorkspaceSend::crashSweep()
{
    struct Row
    {
        int step;
        qsizetype deliveries;
        EmailDraftStatus afterCrash;
        EmailDraftStatus recovered;
        bool resent;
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
        // the crash left, and the user presses Send wherever the window still offers it.
        auto world = openWorld(u"recovered"_s);
        EmailWorkspaceViewModel &model = *world->model;
        const EmailDraftStatus afterCrash = model.draft(u"d1"_s)->status;
        EmailWorkspaceComposeAdapter adapter(&model);
        awaitTask(model.loadSendEntry(u"d1"_s));
        const EmailDraftWorkItem shown = *model.draft(u"d1"_s);
        const bool offered = !adapter.isSendBlockedByLastAttempt(shown);
        if (offered)
            awaitTask(model.sendDraft(u"d1"_s));
        world->settle();

        const EmailDraftWorkItem recovered = *model.draft(u"d1"_s);
        const qsizetype deliveries = m_mailbox.deliveries().size();
        table.append({step, deliveries, afterCrash, recovered.status, offered});
        QVERIFY2(deliveries <= 1, stepName(step));
        // Nothing lost: the text survives whatever the outcome.
        QCOMPARE(recovered.plainText, approvedDraft().plainText);
        QCOMPARE(recovered.to, approvedDraft().to);
        if (deliveries == 1) {
            QVERIFY2(recovered.status == EmailDraftStatus::sent || recovered.status == EmailDraftStatus::uncertain,
                     stepName(step));
        } else {
            // Not sent and not sendable again by itself: shown as unconfirmed, with its text.
            QCOMPARE(recovered.status, EmailDraftStatus::uncertain);
            QCOMPARE(recovered.errorMessage, std::optional<QString>(EmailDraftService::uncertainSendMessage()));
        }
        world.reset();
        cleanup();
    }

    std::printf("\ncrash sweep: the send killed at each step, then a fresh process on the same store and cloud\n");
    std::printf("%-22s %-12s %-16s %-16s %s\n", "killed after", "deliveries", "after the crash", "after recovery",
                "sent again by the user");
    for (const Row &row : std::as_const(table)) {
        std::printf("%-22s %-12lld %-16s %-16s %s\n", stepName(row.step), static_cast<long long>(row.deliveries),
                    qPrintable(toRaw(row.afterCrash)), qPrintable(toRaw(row.recovered)), row.resent ? "yes" : "no");
    }
    std::fflush(stdout);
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
