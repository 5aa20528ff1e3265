// The mail command model against the fake cloud over a real socket, with the failures a network
// and a cloud produce, and with the process killed at each step between recording and applying
// the answer: every operation is carried out by the cloud exactly once per operation id (sent
// again under that id only when the cloud has no record of it), and its receipt is applied once.
#include "MailCommandFixtures.h"

#include "AwaitTask.h"
#include "FakeCloudServer.h"
#include "FakeMailbox.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "concurrency/Cancellation.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailStorageHelpers.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace halvic;
using namespace halvic::test;

namespace {

using Fault = FakeMailbox::Fault::Kind;

/// One fixed owner key, so that a second process opens what the first one sealed.
class FixedKeys final : public EmailLocalKeyProviding
{
public:
    std::optional<QByteArray> load(const QString &) override { return QByteArray(32, 'k'); }
    QByteArray create(const QString &) override { return QByteArray(32, 'k'); }
};

std::shared_ptr<EmailProjectionStore> openStore(const QString &root, UserDefaults *defaults)
{
    auto store = std::make_shared<EmailProjectionStore>(
        defaults, EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
        QUrl::fromLocalFile(root + u"/tenants"_s), std::nullopt, std::make_shared<FixedKeys>(), std::nullopt);
    store->activateOwner(owner);
    return store;
}

HalvicMailCloudClient socketClient(const QUrl &base)
{
    HalvicMailCloudClient client(HalvicCloudConfiguration(base, u"tok"_s, 50),
                                 HalvicMailCloudClient::networkAccessFetch());
    client.retryDelayNanoseconds = 1'000'000;
    return client;
}

const QString crashOperation = u"op-crash"_s;

MailMessageDto cloudMessage(const QString &id)
{
    MailMessageDto dto;
    dto.id = id;
    dto.accountId = u"acct-1"_s;
    dto.provider = u"gmail"_s;
    dto.providerMessageId = u"pm-"_s + id;
    dto.threadId = u"pt-1"_s;
    dto.receivedAt = 1'765'000'000'000;
    dto.updatedAt = dto.receivedAt;
    dto.labels = QStringList{u"INBOX"_s};
    dto.state = u"active"_s;
    return dto;
}

using Step = EmailMailCommandsViewModel::Step;

const char *stepName(Step step)
{
    switch (step) {
    case Step::recorded: return "recorded";
    case Step::dispatchMarked: return "dispatch marked";
    case Step::answered: return "answered";
    case Step::answerStored: return "answer stored";
    }
    return "";
}

/// The child process: records an archive in the owner database under `root`, dispatches it and
/// applies its answer, and dies the moment it passes `stage`.
int runChild(const QString &root, const QUrl &base, const QString &stage)
{
    UserDefaults defaults(root + u"/child-defaults.json"_s);
    auto store = openStore(root, &defaults);
    EmailMailCommandsViewModel model(socketClient(base), store);
    model.setStepObserver([stage](Step step, const QString &) {
        if (QString::fromLatin1(stepName(step)) == stage)
            ::kill(::getpid(), SIGKILL);
    });
    try {
        awaitTask(model.loadEntries({u"acct-1"_s}, false));
        const EmailMailCommandEntry recorded =
            awaitTask(model.prepareCommand(u"archive"_s, {message(u"m1"_s)}, {}, crashOperation, {}));
        const EmailMailCommandEntry answered = awaitTask(model.dispatch(recorded), 60'000);
        awaitTask(model.applyReceipt(answered));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "child failed: %s\n", error.what());
        return 2;
    }
    return 1; // it should never get here: it dies at its stage
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class TstEmailMailCommandsOverSocket : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void faultsReachTheCloudOnce_data();
    void faultsReachTheCloudOnce();
    void refusedSignInGoesOutOnceSignedInAgain();
    void aCrashAtEachStepReachesTheCloudOnce_data();
    void aCrashAtEachStepReachesTheCloudOnce();
    void resumingLeavesLaterAndAnsweredOperationsAlone();

private:
    /// POST requests that carried `operationId` in their body.
    int postsFor(const QString &operationId) const;
    std::unique_ptr<EmailMailCommandsViewModel> openModel();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<FakeCloudServer> m_server;
    FakeMailbox m_mailbox;
    std::shared_ptr<EmailProjectionStore> m_store;
};

void TstEmailMailCommandsOverSocket::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    m_server = std::make_unique<FakeCloudServer>();
    m_mailbox = FakeMailbox();
    MailAccountDto account;
    account.id = u"acct-1"_s;
    account.provider = u"gmail"_s;
    account.email = u"acct-1@example.com"_s;
    account.status = u"connected"_s;
    m_mailbox.addAccount(account);
    m_mailbox.addMessage(cloudMessage(u"m1"_s));
    m_mailbox.addMessage(cloudMessage(u"m2"_s));
    m_mailbox.install(*m_server);
    m_store = openStore(m_dir->path(), m_defaults.get());
    EmailWorkspaceSnapshot snapshot;
    snapshot.messages = {message(u"m1"_s), message(u"m2"_s)};
    m_store->saveSnapshot(snapshot, false, true);
}

void TstEmailMailCommandsOverSocket::cleanup()
{
    m_store.reset();
    m_server.reset();
}

int TstEmailMailCommandsOverSocket::postsFor(const QString &operationId) const
{
    int n = 0;
    for (const FakeHttpRequest &request : m_server->requests()) {
        if (request.method == "POST" && request.body.contains(QByteArray("\"" + operationId.toUtf8() + "\"")))
            ++n;
    }
    return n;
}

std::unique_ptr<EmailMailCommandsViewModel> TstEmailMailCommandsOverSocket::openModel()
{
    auto model = std::make_unique<EmailMailCommandsViewModel>(socketClient(m_server->baseUrl()), m_store);
    awaitTask(model->loadEntries({u"acct-1"_s}, false));
    return model;
}

void TstEmailMailCommandsOverSocket::faultsReachTheCloudOnce_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<bool>("applied");
    const QList<std::tuple<const char *, QString, QByteArray>> actions{
        {"archive", u"archive"_s, "/api/archive"},
        {"trash", u"trash"_s, "/api/mail/messages/trash"},
        {"read", u"set_read_state"_s, "/api/mail/messages/read"},
    };
    // A fault of the fake cloud, or a refusal (an HTTP status) before the cloud looks at it.
    const QList<std::tuple<const char *, Fault, int, bool>> faults{
        {"connection dropped before the reply", Fault::dropAfterApplying, 0, true},
        {"500", Fault::serverError, 0, false},
        {"409 in_progress", Fault::inProgress, 0, false},
        {"429", Fault::serverError, 429, false},
        {"400", Fault::serverError, 400, false},
    };
    for (const auto &[name, action, path] : actions) {
        for (const auto &[faultName, fault, refusal, applied] : faults)
            QTest::addRow("%s, %s", name, faultName) << action << path << fault << refusal << applied;
    }
}

void TstEmailMailCommandsOverSocket::faultsReachTheCloudOnce()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, path);
    QFETCH(Fault, fault);
    QFETCH(int, refusal);
    QFETCH(bool, applied);

    auto model = openModel();
    const std::optional<QList<MailReadUpdate>> updates =
        action == u"set_read_state"_s ? std::optional(QList<MailReadUpdate>{{u"m1"_s, true}}) : std::nullopt;
    const EmailMailCommandEntry recorded =
        awaitTask(model->prepareCommand(action, {message(u"m1"_s)}, {}, u"op-f"_s, updates));
    // A refusal is answered in place of the cloud, which then has no record of the operation.
    if (!refusal)
        m_mailbox.faults = {{path, fault}};
    const auto refusals = std::make_shared<int>(refusal ? 1 : 0);
    m_server->setHandler([this, refusals, refusal, path](const FakeHttpRequest &request) {
        if (*refusals > 0 && request.method == "POST" && request.path == path) {
            --*refusals;
            return FakeHttpReply::json(refusal, R"({"reason":"refused"})");
        }
        return m_mailbox.handle(request);
    });
    const QString dispatched = failureText([&] { awaitTask(model->dispatch(recorded)); });
    QVERIFY(m_mailbox.applications(u"op-f"_s) <= 1);
    QVERIFY(!dispatched.isEmpty());
    const EmailOverviewCacheSession session = *m_store->currentSession();
    const EmailMailCommandEntry failed = *m_store->mailCommand(u"op-f"_s, session);
    QCOMPARE(postsFor(u"op-f"_s), 1);
    QCOMPARE(failureText([&] { awaitTask(model->dispatch(model->entries().first())); }),
             HalvicMailCloudError::notConfigured().displayMessage());
    if (refusal == 400) {
        // Refused for good: settled with the cloud's reason, and never sent again, the status
        // check included.
        QVERIFY(failed.refusedAt && !failed.isUnresolved());
        QVERIFY(failed.error && failed.error->endsWith(EmailMailCommandsViewModel::refusedText));
        // The cloud's reason in words, not its status line.
        QVERIFY2(failed.error->contains(u": Refused."_s), qPrintable(*failed.error));
        QCOMPARE(awaitTask(model->refreshStatus(u"op-f"_s, false)), failed);
        QCOMPARE(postsFor(u"op-f"_s), 1);
        QCOMPARE(m_mailbox.applications(u"op-f"_s), 0);
        return;
    }
    // Turned away for a while: the entry says it goes out again under its id.
    QCOMPARE(failed.error, EmailMailCommandsViewModel::retryingText);
    QVERIFY(!failed.refusedAt && failed.isUnresolved());

    // The status check settles what the cloud did. Where the cloud has no record of the
    // operation id, the operation goes out once more under that id; where it has one, nothing
    // is sent again.
    QVERIFY(failureText([&] { awaitTask(model->refreshStatus(u"op-f"_s, false)); }).isEmpty());
    QCOMPARE(postsFor(u"op-f"_s), applied ? 1 : 2);
    QCOMPARE(m_mailbox.applications(u"op-f"_s), 1);
    const EmailMailCommandEntry settled = *m_store->mailCommand(u"op-f"_s, session);
    QVERIFY(!settled.error);
    QCOMPARE(settled.mailbox->status, u"confirmed"_s);
    awaitTask(model->applyReceipt(settled));
    const EmailMailCommandEntry appliedEntry = *m_store->mailCommand(u"op-f"_s, session);
    QCOMPARE(appliedEntry.localAppliedIds, QStringList{u"m1"_s});
    // Applying the same receipt again applies nothing more to the messages, and a further
    // status check only reads.
    awaitTask(model->applyReceipt(appliedEntry));
    const EmailMailCommandEntry again = *m_store->mailCommand(u"op-f"_s, session);
    QCOMPARE(again.localAppliedIds, appliedEntry.localAppliedIds);
    QCOMPARE(again.mailbox, appliedEntry.mailbox);
    awaitTask(model->refreshStatus(u"op-f"_s, false));
    QCOMPARE(postsFor(u"op-f"_s), applied ? 1 : 2);
    QCOMPARE(m_mailbox.applications(u"op-f"_s), 1);
}

void TstEmailMailCommandsOverSocket::refusedSignInGoesOutOnceSignedInAgain()
{
    // A 401 is answered before the operation is looked at: the client asks for the token once
    // more (the pinned one) and sends again; the cloud carries nothing out.
    auto model = openModel();
    const EmailMailCommandEntry recorded =
        awaitTask(model->prepareCommand(u"archive"_s, {message(u"m1"_s)}, {}, u"op-u"_s, {}));
    m_mailbox.faults = {{"/api/archive", Fault::unauthorized}, {"/api/archive", Fault::unauthorized}};
    QCOMPARE(failureText([&] { awaitTask(model->dispatch(recorded)); }),
             HalvicMailCloudError::unauthorized().displayMessage());
    QCOMPARE(postsFor(u"op-u"_s), 2);
    QCOMPARE(m_mailbox.applications(u"op-u"_s), 0);
    const EmailOverviewCacheSession session = *m_store->currentSession();
    QCOMPARE(m_store->mailCommand(u"op-u"_s, session)->error, EmailMailCommandsViewModel::unconfirmedText);
    // Signed in again: the cloud has no record of it, so the status check sends it, once.
    awaitTask(model->refreshStatus(u"op-u"_s, false));
    QCOMPARE(postsFor(u"op-u"_s), 3);
    QCOMPARE(m_mailbox.applications(u"op-u"_s), 1);
    QCOMPARE(m_store->mailCommand(u"op-u"_s, session)->mailbox->status, u"confirmed"_s);
}

void TstEmailMailCommandsOverSocket::aCrashAtEachStepReachesTheCloudOnce_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<int>("revision");
    QTest::addColumn<bool>("dispatched");
    // Killed after the entry was recorded (nothing sent), after it was marked dispatched (the
    // request never left), after the cloud carried it out (its answer lost), and after the
    // answer was stored (not yet applied to the local mailbox).
    QTest::newRow("killed after recording") << u"recorded"_s << 1 << false;
    QTest::newRow("killed after the dispatch mark") << u"dispatch marked"_s << 2 << true;
    QTest::newRow("killed once the cloud answered") << u"answered"_s << 2 << true;
    QTest::newRow("killed after the answer was stored") << u"answer stored"_s << 3 << true;
}

void TstEmailMailCommandsOverSocket::aCrashAtEachStepReachesTheCloudOnce()
{
    QFETCH(QString, stage);
    QFETCH(int, revision);
    QFETCH(bool, dispatched);
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {u"--child"_s, m_dir->path(), m_server->baseUrl().toString(), stage});
    QVERIFY(child.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 60'000);
    QVERIFY2(child.exitStatus() == QProcess::CrashExit, child.readAllStandardError().constData());

    // The store reopened by a new process: a new database generation of the same owner.
    m_store->activateOwner(owner);
    auto model = openModel();
    const EmailOverviewCacheSession session = *m_store->currentSession();
    const EmailMailCommandEntry left = *m_store->mailCommand(crashOperation, session);
    QCOMPARE(left.revision, revision);
    QCOMPARE(left.dispatchedAt.has_value(), dispatched);
    QVERIFY(left.localAppliedIds.isEmpty());

    // What the start does once the session is there: settle the journal, then apply outcomes.
    const QList<EmailMailCommandEntry> outcomes = awaitTask(model->resumeRecordedOperations(Date::now()), 30'000);
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first().id, crashOperation);
    awaitTask(model->applyReceipt(outcomes.first()));
    const EmailMailCommandEntry settled = *m_store->mailCommand(crashOperation, session);
    QCOMPARE(settled.mailbox->status, u"confirmed"_s);
    QCOMPARE(settled.localAppliedIds, QStringList{u"m1"_s});
    QVERIFY(!settled.isUnresolved());
    QCOMPARE(m_mailbox.applications(crashOperation), 1);
    QCOMPARE(postsFor(crashOperation), 1);

    // A second start finds nothing left to do.
    m_store->activateOwner(owner);
    auto restarted = openModel();
    QVERIFY(awaitTask(restarted->resumeRecordedOperations(Date::now())).isEmpty());
    QCOMPARE(postsFor(crashOperation), 1);
    QCOMPARE(m_mailbox.applications(crashOperation), 1);
}

void TstEmailMailCommandsOverSocket::resumingLeavesLaterAndAnsweredOperationsAlone()
{
    auto model = openModel();
    const EmailOverviewCacheSession session = *m_store->currentSession();
    // One archive carried out and applied, one trash recorded after the start: neither is
    // touched. One read change recorded before it goes out.
    const EmailMailCommandEntry done =
        awaitTask(model->prepareCommand(u"archive"_s, {message(u"m1"_s)}, {}, u"op-done"_s, {}));
    awaitTask(model->applyReceipt(awaitTask(model->dispatch(done))));
    awaitTask(model->prepareCommand(u"set_read_state"_s, {message(u"m2"_s)}, {}, u"op-read"_s,
                                    QList<MailReadUpdate>{{u"m2"_s, true}}));
    const Date start = Date::now().addingSeconds(0.001);
    QTRY_VERIFY(Date::now() > start);
    awaitTask(model->prepareCommand(u"trash"_s, {message(u"m1"_s, u"acct-1"_s)}, {}, u"op-later"_s, {}));
    m_server->clearRequests();

    const QList<EmailMailCommandEntry> outcomes = awaitTask(model->resumeRecordedOperations(start));
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first().id, u"op-read"_s);
    QCOMPARE(postsFor(u"op-read"_s), 1);
    QCOMPARE(postsFor(u"op-done"_s), 0);
    QCOMPARE(postsFor(u"op-later"_s), 0);
    QVERIFY(!m_store->mailCommand(u"op-later"_s, session)->dispatchedAt);
    QCOMPARE(m_server->requests().size(), 1);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 5 && arguments.at(1) == u"--child"_s)
        return runChild(arguments.at(2), QUrl(arguments.at(3)), arguments.at(4));
    TstEmailMailCommandsOverSocket test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EmailMailCommandsOverSocket.moc"
