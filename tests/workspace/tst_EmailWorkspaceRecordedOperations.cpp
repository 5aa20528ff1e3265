// The recorded operations room over the rooms' context and the fake cloud: what an earlier
// process left in the journal goes out once the session is authorised over the loaded store, one
// sent without an answer goes out again only when the cloud has no record of it, nothing of an
// earlier sign-in goes out for the next, and a draft send cut off is only looked up: one the cloud
// has no record of is shown as not sent, and nothing of it is sent by itself.
#include "WorkspaceFixture.h"

#include "FakeCloudServer.h"
#include "FakeMailbox.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/workspace/EmailWorkspaceRecordedOperations.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/PoolWork.h"

#include <QtTest/QTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;

namespace {

EmailBackendAccount connectedAccount()
{
    EmailBackendAccount a;
    a.id = u"acct-1"_s;
    a.provider = MailProvider::gmail;
    a.email = u"me@example.com"_s;
    a.status = u"connected"_s;
    return a;
}

EmailDraftWorkItem draftLeftSending(const QString &operationID)
{
    EmailDraftWorkItem d;
    d.id = u"d1"_s;
    d.sourceThreadID = u"new:d1"_s;
    d.provider = MailProvider::gmail;
    d.accountId = u"acct-1"_s;
    d.to = QStringList{u"bob@example.com"_s};
    d.subject = u"Plans"_s;
    d.plainText = u"Lunch on Friday?"_s;
    d.status = EmailDraftStatus::sending;
    d.requiresApproval = true;
    d.sendOperationID = operationID;
    d.updatedAt = Date(100);
    return d;
}

/// The room over a context whose cloud is the fake one, with the hooks of the drafts and the
/// sends standing in for those rooms: the drafts are the snapshot's, and a save is only counted.
struct RecordedRooms
{
    explicit RecordedRooms(const QUrl &base)
    {
        HalvicMailCloudClient client(HalvicCloudConfiguration(base, u"tok"_s, 50),
                                     HalvicMailCloudClient::networkAccessFetch());
        client.retryDelayNanoseconds = 1'000'000;
        rooms = std::make_unique<test::ContextFixture>(stores, true, client);
        journal = rooms->makeMailCommands();
        rooms->context.setCachedConnections({connectedAccount()});
        operations = std::make_unique<EmailWorkspaceRecordedOperations>(rooms->context);
        operations->setDraftSends({
            .draft = [this](const QString &id) -> std::optional<EmailDraftWorkItem> {
                for (const EmailDraftWorkItem &d : rooms->context.snapshot().drafts) {
                    if (d.id == id)
                        return d;
                }
                return std::nullopt;
            },
            .isSending = [this](const QString &id) { return sendingNow.contains(id); },
            .save = [this](EmailDraftWorkItem draft) { saves.append(draft); },
        });
    }

    /// Puts `snapshot` in the store and on screen.
    void show(const EmailWorkspaceSnapshot &snapshot)
    {
        stores.store->saveSnapshot(snapshot, false, true);
        rooms->context.takeSnapshot(snapshot);
    }

    void awaitResume()
    {
        QVERIFY(operations->resumeTask());
        awaitTask(operations->resumeTask()->waitQuietly());
    }

    test::WorkspaceFixture stores;
    std::unique_ptr<test::ContextFixture> rooms;
    EmailMailCommandsViewModel *journal = nullptr;
    std::unique_ptr<EmailWorkspaceRecordedOperations> operations;
    QSet<QString> sendingNow;
    QList<EmailDraftWorkItem> saves;
};

} // namespace

class TstEmailWorkspaceRecordedOperations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void recordedOperationsGoOutOnceOverTheLoadedStore();
    void anUnansweredOperationGoesOutAgainOnlyWhenTheCloudHasNoRecord_data();
    void anUnansweredOperationGoesOutAgainOnlyWhenTheCloudHasNoRecord();
    void nothingOfAnEarlierSignInGoesOut_data();
    void nothingOfAnEarlierSignInGoesOut();
    void aCutOffSendIsOnlyLookedUp_data();
    void aCutOffSendIsOnlyLookedUp();

private:
    /// An archive of `m1` recorded in the journal of `r` and never dispatched.
    EmailMailCommandEntry recordArchive(RecordedRooms &r, const QString &operationID);
    int archivesPosted() const;

    std::unique_ptr<test::FakeCloudServer> m_server;
    test::FakeMailbox m_mailbox;
};

void TstEmailWorkspaceRecordedOperations::init()
{
    m_server = std::make_unique<test::FakeCloudServer>();
    m_mailbox = test::FakeMailbox();
    m_mailbox.addAccount(test::cloudAccount(u"acct-1"_s, u"me@example.com"_s));
    m_mailbox.addMessage(test::inboxMessage(u"m1"_s, u"acct-1"_s, 1'700'000'000'000, u"A"_s));
    m_mailbox.tenantId = test::WorkspaceFixture::owner;
    m_mailbox.install(*m_server);
}

void TstEmailWorkspaceRecordedOperations::cleanup()
{
    test::finishPoolWork();
    m_server.reset();
}

int TstEmailWorkspaceRecordedOperations::archivesPosted() const
{
    const QList<test::FakeHttpRequest> &requests = m_server->requests();
    return int(std::count_if(requests.cbegin(), requests.cend(), [](const test::FakeHttpRequest &request) {
        return request.method == "POST" && request.path == "/api/archive";
    }));
}

EmailMailCommandEntry TstEmailWorkspaceRecordedOperations::recordArchive(RecordedRooms &r, const QString &operationID)
{
    EmailWorkspaceSnapshot snapshot = EmailProjectionStore::emptySnapshot();
    snapshot.messages = {
        EmailMessageProjection::fromCloudMessage(test::inboxMessage(u"m1"_s, u"acct-1"_s, 1'700'000'000'000, u"A"_s))};
    r.show(snapshot);
    awaitTask(r.journal->loadEntries({u"acct-1"_s}, false));
    return awaitTask(r.journal->prepareCommand(u"archive"_s, {snapshot.messages.first()}, {}, operationID, {}));
}

void TstEmailWorkspaceRecordedOperations::recordedOperationsGoOutOnceOverTheLoadedStore()
{
    RecordedRooms r(m_server->baseUrl());
    const QString archiveID = u"op-archive"_s;
    recordArchive(r, archiveID);

    // Until the stored workspace is on screen nothing runs.
    r.operations->follow(false);
    QCoreApplication::processEvents();
    QVERIFY(!r.operations->resumeTask());
    QCOMPARE(m_mailbox.applications(archiveID), 0);

    r.operations->setStoredWorkspaceLoaded(true);
    r.awaitResume();
    QCOMPARE(m_mailbox.applications(archiveID), 1);
    QCOMPARE(r.journal->entries().size(), 1);
    QCOMPARE(r.journal->entries().first().localAppliedIds, QStringList{u"m1"_s});
    QVERIFY(r.rooms->context.snapshot().messages.first().isArchivedMessage());

    // The same session and connections again start no second run; a new sign-in runs again and
    // finds nothing left to send.
    const auto first = r.operations->resumeTask();
    r.operations->sessionChanged();
    r.operations->setStoredWorkspaceLoaded(true);
    QCOMPARE(r.operations->resumeTask(), first);
    r.rooms->context.setCloudSessionAuthorized(false);
    r.rooms->context.setCloudSessionAuthorized(true);
    r.operations->sessionChanged();
    QVERIFY(r.operations->resumeTask() != first);
    r.awaitResume();
    QCOMPARE(m_mailbox.applications(archiveID), 1);
    QVERIFY(r.saves.isEmpty());
}

void TstEmailWorkspaceRecordedOperations::anUnansweredOperationGoesOutAgainOnlyWhenTheCloudHasNoRecord_data()
{
    QTest::addColumn<int>("cut");
    QTest::addColumn<int>("posted");
    using Kind = test::FakeMailbox::Fault::Kind;
    // Cut off after the cloud carried it out: the lookup finds its record, and it is not sent again.
    QTest::newRow("the cloud has its record") << int(Kind::dropAfterApplying) << 1;
    // Cut off before it reached the cloud: the lookup finds nothing, and it goes out under its id.
    QTest::newRow("the cloud has no record") << int(Kind::dropBeforeApplying) << 2;
}

void TstEmailWorkspaceRecordedOperations::anUnansweredOperationGoesOutAgainOnlyWhenTheCloudHasNoRecord()
{
    QFETCH(int, cut);
    QFETCH(int, posted);
    RecordedRooms r(m_server->baseUrl());
    const QString archiveID = u"op-unanswered"_s;
    const EmailMailCommandEntry recorded = recordArchive(r, archiveID);
    m_mailbox.faults.append({"/api/archive", test::FakeMailbox::Fault::Kind(cut), "POST"});
    bool cutOff = false;
    try {
        awaitTask(r.journal->dispatch(recorded));
    } catch (...) {
        cutOff = true;
    }
    QVERIFY(cutOff);
    QCOMPARE(archivesPosted(), 1);
    QCOMPARE(r.journal->entries().size(), 1);
    QVERIFY(r.journal->entries().first().dispatchedAt);
    QVERIFY(!r.journal->entries().first().mailbox);

    r.operations->follow(true);
    QTRY_VERIFY(r.operations->resumeTask());
    r.awaitResume();
    QCOMPARE(archivesPosted(), posted);
    QCOMPARE(m_mailbox.applications(archiveID), 1);
    const EmailMailCommandEntry settled = r.journal->entries().first();
    QVERIFY(settled.mailbox);
    QVERIFY(!settled.isUnresolved());
    QCOMPARE(settled.localAppliedIds, QStringList{u"m1"_s});
    QVERIFY(r.rooms->context.snapshot().messages.first().isArchivedMessage());
}

void TstEmailWorkspaceRecordedOperations::nothingOfAnEarlierSignInGoesOut_data()
{
    QTest::addColumn<QString>("nextOwner");
    QTest::addColumn<bool>("runStarted");
    // Signed out right after the run began, the way the workspace signs out: the journal is
    // forgotten with the session, and the run finds no session to send for.
    QTest::newRow("signed out as the run starts") << QString() << true;
    // Another owner signed in: the journal is hers, and the earlier owner's operation is not in it.
    QTest::newRow("another owner signed in") << u"user_2"_s << false;
}

void TstEmailWorkspaceRecordedOperations::nothingOfAnEarlierSignInGoesOut()
{
    QFETCH(QString, nextOwner);
    QFETCH(bool, runStarted);
    RecordedRooms r(m_server->baseUrl());
    const QString archiveID = u"op-earlier"_s;
    recordArchive(r, archiveID);
    EmailWorkspaceContext &context = r.rooms->context;
    const auto signOut = [&] {
        context.setCloudSessionAuthorized(false);
        r.journal->reset();
    };
    if (runStarted) {
        r.operations->follow(true);
        QTRY_VERIFY(r.operations->resumeTask());
        signOut();
    } else {
        signOut();
        r.stores.store->activateOwner(nextOwner);
        context.setCloudSessionAuthorized(true);
        r.operations->follow(true);
        QTRY_VERIFY(r.operations->resumeTask());
    }
    r.awaitResume();
    // The run of a sign-out ends at once; nothing is sent in the turns after it either.
    QTest::qWait(100);
    QCOMPARE(archivesPosted(), 0);
    QCOMPARE(m_mailbox.applications(archiveID), 0);
    QVERIFY(!context.snapshot().messages.first().isArchivedMessage());
    if (nextOwner.isEmpty())
        return;
    QVERIFY(r.journal->entries().isEmpty());

    // Back under the owner who recorded it, it goes out.
    signOut();
    r.stores.store->activateOwner(test::WorkspaceFixture::owner);
    context.setCloudSessionAuthorized(true);
    r.operations->sessionChanged();
    QTRY_VERIFY(r.operations->resumeTask());
    r.awaitResume();
    QCOMPARE(m_mailbox.applications(archiveID), 1);
}

void TstEmailWorkspaceRecordedOperations::aCutOffSendIsOnlyLookedUp_data()
{
    QTest::addColumn<bool>("journalled");
    QTest::addColumn<bool>("sendingNow");
    QTest::addColumn<QString>("accountID");
    QTest::addColumn<EmailDraftStatus>("status");
    QTest::addColumn<bool>("shownNotSent");
    QTest::newRow("never journalled: never reached the cloud")
        << false << false << u"acct-1"_s << EmailDraftStatus::sending << true;
    QTest::newRow("journalled, unanswered, the cloud has no record")
        << true << false << u"acct-1"_s << EmailDraftStatus::sending << true;
    QTest::newRow("left uncertain, the cloud has no record")
        << true << false << u"acct-1"_s << EmailDraftStatus::uncertain << true;
    QTest::newRow("a send of it runs now") << false << true << u"acct-1"_s << EmailDraftStatus::sending << false;
    QTest::newRow("its account is not connected")
        << false << false << u"acct-2"_s << EmailDraftStatus::sending << false;
    QTest::newRow("not left sending") << false << false << u"acct-1"_s << EmailDraftStatus::approved << false;
}

void TstEmailWorkspaceRecordedOperations::aCutOffSendIsOnlyLookedUp()
{
    QFETCH(bool, journalled);
    QFETCH(bool, sendingNow);
    QFETCH(QString, accountID);
    QFETCH(EmailDraftStatus, status);
    QFETCH(bool, shownNotSent);
    RecordedRooms r(m_server->baseUrl());
    const QString operationID = u"native-send-1"_s;
    EmailDraftWorkItem draft = draftLeftSending(operationID);
    draft.accountId = accountID;
    draft.status = status;
    EmailWorkspaceSnapshot snapshot = EmailProjectionStore::emptySnapshot();
    snapshot.drafts = {draft};
    r.show(snapshot);
    if (journalled) {
        awaitTask(r.journal->loadEntries({u"acct-1"_s}, false));
        awaitTask(r.journal->prepareCommand(u"send"_s, {}, draft, operationID, {}));
    }
    if (sendingNow)
        r.sendingNow.insert(draft.id);

    r.operations->follow(true);
    QTRY_VERIFY(r.operations->resumeTask());
    r.awaitResume();
    // Nothing of it is sent by itself, whatever the cloud has of it.
    const QList<test::FakeHttpRequest> &requests = m_server->requests();
    QVERIFY(std::none_of(requests.cbegin(), requests.cend(), [](const test::FakeHttpRequest &request) {
        return request.method == "POST" && request.path == "/api/mail/send";
    }));
    QVERIFY(m_mailbox.deliveries().isEmpty());
    QCOMPARE(r.saves.size(), shownNotSent ? 1 : 0);
    if (!shownNotSent)
        return;
    // Shown as the unsent draft it is, with its text, its approval and its operation id kept for
    // the next Send.
    const EmailDraftWorkItem &shown = r.saves.first();
    QCOMPARE(shown.id, draft.id);
    QCOMPARE(shown.status, EmailDraftStatus::approved);
    QCOMPARE(shown.errorMessage, std::optional(EmailMailCommandsViewModel::notSentText));
    QCOMPARE(shown.sendOperationID, std::optional(operationID));
    QCOMPARE(shown.plainText, draft.plainText);
    QVERIFY(!r.rooms->context.lastErrorMessage());
    if (journalled)
        QCOMPARE(r.journal->entries().first().error, std::optional(EmailMailCommandsViewModel::notSentText));
}

QTEST_GUILESS_MAIN(TstEmailWorkspaceRecordedOperations)
#include "tst_EmailWorkspaceRecordedOperations.moc"
