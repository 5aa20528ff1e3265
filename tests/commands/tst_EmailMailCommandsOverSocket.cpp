// The mail command model against the fake cloud over a real socket, with the failures a network
// and a cloud produce, and with the process killed between recording and the cloud's answer:
// every operation reaches the cloud at most once per operation id, its receipt is applied once,
// and an entry left behind by a crash is settled after the store is reopened.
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

#include <cstdio>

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

/// The child process: records an archive in the owner database under `root`, says so, and then
/// either waits to be killed or dispatches it (and is killed while the request is in flight).
int runChild(const QString &root, const QUrl &base, const QString &stage)
{
    UserDefaults defaults(root + u"/child-defaults.json"_s);
    auto store = openStore(root, &defaults);
    EmailMailCommandsViewModel model(socketClient(base), store);
    try {
        awaitTask(model.loadEntries({u"acct-1"_s}, false));
        const EmailMailCommandEntry recorded =
            awaitTask(model.prepareCommand(u"archive"_s, {message(u"m1"_s)}, {}, crashOperation, {}));
        std::fputs("recorded\n", stdout);
        std::fflush(stdout);
        if (stage == u"in flight")
            awaitTask(model.dispatch(recorded), 60'000);
        else
            QTest::qWait(60'000);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "child failed: %s\n", error.what());
        return 2;
    }
    return 1; // it should never get here: the parent kills it first
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class TstEmailMailCommandsOverSocket : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void faultsNeverSendTwice_data();
    void faultsNeverSendTwice();
    void refusedSignInIsNotAnOperation();
    void aCrashLeavesAnEntryThatIsSettled_data();
    void aCrashLeavesAnEntryThatIsSettled();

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

void TstEmailMailCommandsOverSocket::faultsNeverSendTwice_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("applied");
    const QList<std::tuple<const char *, QString, QByteArray>> actions{
        {"archive", u"archive"_s, "/api/archive"},
        {"trash", u"trash"_s, "/api/mail/messages/trash"},
        {"read", u"set_read_state"_s, "/api/mail/messages/read"},
    };
    const QList<std::tuple<const char *, Fault, bool>> faults{
        {"connection dropped before the reply", Fault::dropAfterApplying, true},
        {"500", Fault::serverError, false},
        {"409 in_progress", Fault::inProgress, false},
    };
    for (const auto &[name, action, path] : actions) {
        for (const auto &[faultName, fault, applied] : faults)
            QTest::addRow("%s, %s", name, faultName) << action << path << fault << applied;
    }
}

void TstEmailMailCommandsOverSocket::faultsNeverSendTwice()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, path);
    QFETCH(Fault, fault);
    QFETCH(bool, applied);

    auto model = openModel();
    const std::optional<QList<MailReadUpdate>> updates =
        action == u"set_read_state"_s ? std::optional(QList<MailReadUpdate>{{u"m1"_s, true}}) : std::nullopt;
    const EmailMailCommandEntry recorded =
        awaitTask(model->prepareCommand(action, {message(u"m1"_s)}, {}, u"op-f"_s, updates));
    m_mailbox.faults = {{path, fault}};
    const QString dispatched = failureText([&] { awaitTask(model->dispatch(recorded)); });
    QVERIFY(m_mailbox.applications(u"op-f"_s) <= 1);
    QVERIFY(!dispatched.isEmpty());
    const EmailOverviewCacheSession session = *m_store->currentSession();
    QCOMPARE(m_store->mailCommand(u"op-f"_s, session)->error, EmailMailCommandsViewModel::unconfirmedText);
    QCOMPARE(postsFor(u"op-f"_s), 1);
    QCOMPARE(failureText([&] { awaitTask(model->dispatch(model->entries().first())); }),
             HalvicMailCloudError::notConfigured().displayMessage());

    // The status check only reads: it settles what the cloud did, and sends nothing again.
    const QString refreshed = failureText([&] { awaitTask(model->refreshStatus(u"op-f"_s, false)); });
    QCOMPARE(refreshed.isEmpty(), applied);
    QCOMPARE(postsFor(u"op-f"_s), 1);
    QCOMPARE(m_mailbox.applications(u"op-f"_s), applied ? 1 : 0);
    if (!applied)
        return;
    const EmailMailCommandEntry settled = *m_store->mailCommand(u"op-f"_s, session);
    QVERIFY(!settled.error);
    QCOMPARE(settled.mailbox->status, u"confirmed"_s);
    awaitTask(model->applyReceipt(settled));
    const EmailMailCommandEntry appliedEntry = *m_store->mailCommand(u"op-f"_s, session);
    QCOMPARE(appliedEntry.localAppliedIds, QStringList{u"m1"_s});
    // Applying the same receipt again applies nothing more to the messages.
    awaitTask(model->applyReceipt(appliedEntry));
    const EmailMailCommandEntry again = *m_store->mailCommand(u"op-f"_s, session);
    QCOMPARE(again.localAppliedIds, appliedEntry.localAppliedIds);
    QCOMPARE(again.mailbox, appliedEntry.mailbox);
    QCOMPARE(m_mailbox.applications(u"op-f"_s), 1);
}

void TstEmailMailCommandsOverSocket::refusedSignInIsNotAnOperation()
{
    // A 401 is answered before the operation is looked at: the client asks for the token once
    // more (the pinned one) and sends again; the cloud carries the archive out once.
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
    // Signed in again: the status check finds nothing to settle, and nothing is sent.
    QVERIFY(!failureText([&] { awaitTask(model->refreshStatus(u"op-u"_s, false)); }).isEmpty());
    QCOMPARE(postsFor(u"op-u"_s), 2);
}

void TstEmailMailCommandsOverSocket::aCrashLeavesAnEntryThatIsSettled_data()
{
    QTest::addColumn<QString>("stage");
    QTest::newRow("killed after recording") << u"recorded"_s;
    QTest::newRow("killed while the archive is in flight") << u"in flight"_s;
}

void TstEmailMailCommandsOverSocket::aCrashLeavesAnEntryThatIsSettled()
{
    QFETCH(QString, stage);
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    if (stage == u"in flight"_s) {
        // The cloud carries the archive out; the client dies before the answer reaches it.
        m_server->setHandler([&](const FakeHttpRequest &request) {
            FakeHttpReply reply = m_mailbox.handle(request);
            if (request.path == "/api/archive") {
                child.kill();
                child.waitForFinished(10'000);
            }
            return reply;
        });
    }
    child.start(QCoreApplication::applicationFilePath(),
                {u"--child"_s, m_dir->path(), m_server->baseUrl().toString(), stage});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += child.readAllStandardOutput()).contains("recorded") || child.state() == QProcess::NotRunning, 30'000);
    QVERIFY2(said.contains("recorded"), child.readAllStandardError().constData());
    if (stage == u"recorded"_s)
        child.kill();
    QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 30'000);
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    m_mailbox.install(*m_server);

    // The store reopened by a new process: a new database generation of the same owner.
    m_store->activateOwner(owner);
    auto model = openModel();
    const EmailOverviewCacheSession session = *m_store->currentSession();
    const EmailMailCommandEntry left = *m_store->mailCommand(crashOperation, session);
    QCOMPARE(left.revision, stage == u"recorded"_s ? 1 : 2);
    QCOMPARE(left.dispatchedAt.has_value(), stage != u"recorded"_s);
    QCOMPARE(model->entries().first(), left);

    if (stage == u"recorded"_s) {
        // Never sent: the cloud knows nothing of it, and it may still be sent, once.
        QVERIFY(!failureText([&] { awaitTask(model->refreshStatus(crashOperation, false)); }).isEmpty());
        QCOMPARE(postsFor(crashOperation), 0);
        awaitTask(model->dispatch(model->entries().first()));
    } else {
        awaitTask(model->refreshStatus(crashOperation, false));
    }
    const EmailMailCommandEntry settled = *m_store->mailCommand(crashOperation, session);
    QCOMPARE(settled.mailbox->status, u"confirmed"_s);
    awaitTask(model->applyReceipt(settled));
    QCOMPARE(m_store->mailCommand(crashOperation, session)->localAppliedIds, QStringList{u"m1"_s});
    QCOMPARE(postsFor(crashOperation), 1);
    QCOMPARE(m_mailbox.applications(crashOperation), 1);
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
