// The mail client against a stateful fake mailbox over a real loopback socket: what the client
// reads after its own changes, that operation ids and idempotency keys make a repeated request
// change nothing twice, and that the send commands and provider drafts it reads pass its checks.
#include "cloud/mail-client/HalvicMailCloudClient.h"

#include "AwaitTask.h"
#include "FakeCloudServer.h"
#include "FakeMailbox.h"
#include "Thrown.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// Test code builds both the seeded account and the expected one here, so a field changed in this
// helper moves both sides of a comparison such as the one on a2.
MailAccountDto account(const QString &id, const QString &email)
{
    MailAccountDto a;
    a.id = id;
    a.provider = u"gmail"_s;
    a.email = email;
    a.status = u"connected"_s;
    return a;
}

// The provider and thread ids derive from the message id, so m1 gets p-m1 and t-m1. A message
// starts out unread unless told otherwise, and carries INBOX before IMPORTANT; the label checks
// below compare that order too.
MailMessageDto message(const QString &id, const QString &accountId, qint64 receivedAt, const QString &subject,
                       bool isRead = false)
{
    MailMessageDto m;
    m.id = id;
    m.accountId = accountId;
    m.provider = u"gmail"_s;
    m.providerMessageId = u"p-"_s + id;
    m.threadId = u"t-"_s + id;
    m.from = u"sender@example.com"_s;
    m.subject = subject;
    m.receivedAt = receivedAt;
    // Starting equal to the receive time lets a test spot a change: m1 is seeded with 5000, so a
    // larger value later means something touched it.
    m.updatedAt = receivedAt;
    m.isRead = isRead;
    m.labels = QStringList{u"INBOX"_s, u"IMPORTANT"_s};
    m.state = u"active"_s;
    return m;
}

/// Two accounts; a1 holds m1-m4 (m3 and m4 share a time, so the id breaks the tie), a2 holds m5.
struct Fixture
{
    // The server has to be declared before the client, because members are built in declaration
    // order and the client's configuration reads the server's base URL. Destruction runs the other
    // way, so the client goes first.
    test::FakeCloudServer server;
    test::FakeMailbox mailbox;
    HalvicMailCloudClient client;

    // The configuration's token slot is left empty, and the coroutine passed last supplies the
    // token instead.
    Fixture()
        : client(HalvicCloudConfiguration(server.baseUrl(), std::nullopt, 50),
                 HalvicMailCloudClient::networkAccessFetch(),
                 []() -> QCoro::Task<std::optional<QString>> { co_return u"token"_s; })
    {
        // Five milliseconds, which keeps any retry from slowing the test.
        client.retryDelayNanoseconds = 5'000'000;
        mailbox.addAccount(account(u"a1"_s, u"me@example.com"_s));
        mailbox.addAccount(account(u"a2"_s, u"other@example.com"_s));
        // Newest first, the seeds read m5 (6000), m1 (5000), m2 (4000), then m3 and m4 (both
        // 3000). Most expectations below rest on these times, subjects and read flags.
        mailbox.addMessage(message(u"m1"_s, u"a1"_s, 5000, u"Invoice March"_s));
        mailbox.addMessage(message(u"m2"_s, u"a1"_s, 4000, u"Lunch"_s, true));
        mailbox.addMessage(message(u"m3"_s, u"a1"_s, 3000, u"Invoice April"_s));
        mailbox.addMessage(message(u"m4"_s, u"a1"_s, 3000, u"Trip"_s, true));
        mailbox.addMessage(message(u"m5"_s, u"a2"_s, 6000, u"invoice May"_s));
        // Messages added after this point are served as well; some tests replace a seeded message
        // later and read the new one through the client.
        mailbox.install(server);
    }

    // Follows the cursor from page to page and joins the ids in the order received. It asks only
    // for messages in the active state, so trashed and junked ones drop out. No limit leaves the
    // page size to the server, and `pages`, when given, receives the number of requests made.
    QStringList pageThrough(std::optional<qint64> limit, std::optional<QString> accountId, bool unreadOnly,
                            int *pages = nullptr)
    {
        QStringList ids;
        std::optional<QString> cursor;
        int count = 0;
        do {
            const MailMessageListResponse page =
                test::awaitTask(client.listEmails(cursor, limit, accountId, u"active"_s, unreadOnly));
            for (const MailMessageDto &m : page.items)
                ids.append(m.id);
            cursor = page.nextCursor;
            // A cursor that never ends would loop forever. The loop gives up after its 21st page,
            // and the caller's comparison then fails instead of hanging.
            if (++count > 20)
                break;
        } while (cursor);
        if (pages)
            *pages = count;
        return ids;
    }
};

// Everything but the subject is fixed. Two calls with one subject therefore give equal requests,
// and another subject under a used key counts as a different request.
MailSendRequest sendRequest(const QString &subject)
{
    MailSendRequest request;
    request.accountId = u"a1"_s;
    request.mode = u"new"_s;
    request.to = {MailAddress{u"friend@example.com"_s, u"Friend"_s}};
    request.subject = subject;
    request.bodyText = u"See you there."_s;
    return request;
}

} // namespace

// Each test builds its own Fixture, so operation ids, keys and mailbox changes never carry over
// from one test or data row to the next.
class TstMailCloudAgainstFakeMailbox : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the ids in order and the exact page count. The optionals are spelled out in
    // full because QTest checks a streamed value's type against its column.
    void pagesThroughToTheEnd_data()
    {
        QTest::addColumn<std::optional<qint64>>("limit");
        QTest::addColumn<std::optional<QString>>("accountId");
        QTest::addColumn<bool>("unreadOnly");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("pages");
        const QStringList all{u"m5"_s, u"m1"_s, u"m2"_s, u"m3"_s, u"m4"_s};
        // Five messages at one per page take five requests, so the fifth page must already come
        // without a cursor.
        QTest::newRow("one per page") << std::optional<qint64>(1) << std::optional<QString>() << false << all << 5;
        // Pages of two, two and one.
        QTest::newRow("pages of two") << std::optional<qint64>(2) << std::optional<QString>() << false << all << 3;
        QTest::newRow("exact fit has no empty page")
            << std::optional<qint64>(5) << std::optional<QString>() << false << all << 1;
        QTest::newRow("server's default size")
            << std::optional<qint64>() << std::optional<QString>() << false << all << 1;
        // The limit of three cuts right between m3 and m4, which share the time 3000. A cursor
        // holding the time alone would skip m4 or repeat m3 on the second page.
        QTest::newRow("one account, tie broken by id") << std::optional<qint64>(3) << std::optional<QString>(u"a1"_s)
                                                       << false << QStringList{u"m1"_s, u"m2"_s, u"m3"_s, u"m4"_s} << 2;
        // m2 and m4 are seeded as read, which leaves three messages and so three pages of one.
        QTest::newRow("unread only") << std::optional<qint64>(1) << std::optional<QString>() << true
                                     << QStringList{u"m5"_s, u"m1"_s, u"m3"_s} << 3;
    }

    void pagesThroughToTheEnd()
    {
        QFETCH(std::optional<qint64>, limit);
        QFETCH(std::optional<QString>, accountId);
        QFETCH(bool, unreadOnly);
        QFETCH(QStringList, expected);
        QFETCH(int, pages);
        Fixture f;
        int count = 0;
        // This comparison has to come first, since running pageThrough is what fills `count`.
        QCOMPARE(f.pageThrough(limit, accountId, unreadOnly, &count), expected);
        QCOMPARE(count, pages);
    }

    void readsAccountsContentAndSearch()
    {
        Fixture f;
        MailMessageContent body;
        body.messageId = u"m1"_s;
        body.plainText = u"Please pay by Friday."_s;
        body.fetchedAt = 7000;
        // Adding m1 again under its own id replaces the seeded message and attaches a body; the
        // search below still finds it once.
        f.mailbox.addMessage(message(u"m1"_s, u"a1"_s, 5000, u"Invoice March"_s), body);

        const QList<MailAccountDto> accounts = test::awaitTask(f.client.listAccounts());
        QCOMPARE(accounts.size(), 2);
        QCOMPARE(accounts.at(1), account(u"a2"_s, u"other@example.com"_s));

        QCOMPARE(test::awaitTask(f.client.emailContent(u"m1"_s)), body);
        // m2 exists but was seeded without a body, so asking for its content is answered with 404.
        const auto missing =
            test::thrown<HalvicMailCloudError>([&] { test::awaitTask(f.client.emailContent(u"m2"_s)); });
        QVERIFY(missing);
        QCOMPARE(missing->status(), 404);

        // Search matches case-insensitively and pages like the listing; the account filter narrows it.
        QStringList hits;
        std::optional<QString> cursor;
        do {
            // With two hits per page this takes two rounds, m5 and m1, then m3. The ten-hit cap in
            // the loop condition stops a cursor that keeps returning the same hits.
            const MailSearchPage page =
                test::awaitTask(f.client.search(u"INVOICE"_s, 2, cursor, {}, std::nullopt, std::nullopt));
            for (const MailSearchResult &hit : page.items)
                hits.append(hit.id());
            cursor = page.nextCursor;
        } while (cursor && hits.size() < 10);
        QCOMPARE(hits, (QStringList{u"m5"_s, u"m1"_s, u"m3"_s}));
        // Each filter removes something: account a1 drops m5, and the lower time bound of 4000
        // drops m3 at 3000. Only m1 at 5000 is left.
        const MailSearchPage narrowed =
            test::awaitTask(f.client.search(u"invoice"_s, std::nullopt, std::nullopt, {u"a1"_s}, 4000, std::nullopt));
        QCOMPARE(narrowed.items.size(), 1);
        QCOMPARE(narrowed.items.at(0).providerMessageId, u"p-m1"_s);
        QCOMPARE(narrowed.items.at(0).accountId, u"a1"_s);
    }

    void archiveThenReadBackLabels()
    {
        Fixture f;
        // One unknown id does not fail the batch. The known ones are confirmed in the order
        // requested, m2 before m1, the unknown one becomes an issue, and the command ends as
        // partial.
        const MailBatchActionReceipt receipt =
            test::awaitTask(f.client.archive({u"m2"_s, u"m1"_s, u"gone"_s}, u"op-archive"_s));
        QCOMPARE(receipt.confirmedEmailIds(), (QStringList{u"m2"_s, u"m1"_s}));
        QCOMPARE(receipt.issues().size(), 1);
        QCOMPARE(receipt.issues().at(0).emailId(), u"gone"_s);
        QCOMPARE(receipt.command->status, u"partial"_s);

        const MailBatchGetResponse back = test::awaitTask(f.client.emails({u"m1"_s, u"m3"_s}));
        QCOMPARE(back.items.size(), 2);
        // Archiving takes INBOX away and appends ARCHIVE, keeping the other labels in place. The
        // state stays active, unlike after trash or junk.
        QCOMPARE(back.items.at(0).labels, (QStringList{u"IMPORTANT"_s, u"ARCHIVE"_s}));
        QVERIFY(back.items.at(0).updatedAt > 5000);
        QCOMPARE(back.items.at(0).state, u"active"_s);
        QCOMPARE(back.items.at(1).labels, (QStringList{u"INBOX"_s, u"IMPORTANT"_s}));

        // The operation id alone is enough to find the command again, and it must equal the one
        // the receipt carried.
        const MailboxCommandResponse status = test::awaitTask(f.client.mailboxCommand(u"op-archive"_s));
        QCOMPARE(status.command, *receipt.command);
    }

    void replayedArchiveChangesNothingTwice()
    {
        Fixture f;
        const MailBatchActionReceipt first = test::awaitTask(f.client.archive({u"m1"_s}, u"op-1"_s));
        // The provider moves the message back to the inbox; a replay must not archive it again.
        MailMessageDto restored = *f.mailbox.message(u"m1"_s);
        // The copy was taken after the archive, so it has the newer update time. INBOX as its sole
        // label makes a second archive visible, since that would swap it for ARCHIVE.
        restored.labels = QStringList{u"INBOX"_s};
        f.mailbox.addMessage(restored);

        const MailBatchActionReceipt replay = test::awaitTask(f.client.archive({u"m1"_s}, u"op-1"_s));
        // The replay returns the whole stored receipt, although the mailbox has changed in
        // between.
        QCOMPARE(replay, first);
        QCOMPARE(*f.mailbox.message(u"m1"_s), restored);

        // An operation id is tied to its request. Using op-1 for m2 is a conflict, and m2 must
        // keep its labels.
        const auto reused =
            test::thrown<HalvicMailCloudError>([&] { test::awaitTask(f.client.archive({u"m2"_s}, u"op-1"_s)); });
        QVERIFY(reused);
        QCOMPARE(reused->status(), 409);
        QCOMPARE(f.mailbox.message(u"m2"_s)->labels, (QStringList{u"INBOX"_s, u"IMPORTANT"_s}));
    }

    void trashAndJunkLeaveTheMailbox_data()
    {
        QTest::addColumn<bool>("junk");
        QTest::addColumn<QString>("label");
        QTest::newRow("trash") << false << u"TRASH"_s;
        QTest::newRow("junk") << true << u"SPAM"_s;
    }

    void trashAndJunkLeaveTheMailbox()
    {
        QFETCH(bool, junk);
        QFETCH(QString, label);
        Fixture f;
        const QStringList ids{u"m1"_s, u"m5"_s};
        // Only the chosen branch is evaluated, so a single request goes out. The ids span both
        // accounts, which one batch may do.
        const MailBatchActionReceipt receipt =
            test::awaitTask(junk ? f.client.junk(ids, u"op-2"_s) : f.client.trash(ids, u"op-2"_s));
        // Junk reports its ids in the same `deleted` list as trash; only the label put on the
        // message tells them apart.
        QCOMPARE(receipt.details.deleted, std::optional(ids));
        QCOMPARE(f.pageThrough(2, std::nullopt, false), (QStringList{u"m2"_s, u"m3"_s, u"m4"_s}));
        QCOMPARE(f.mailbox.message(u"m5"_s)->labels, (QStringList{u"IMPORTANT"_s, label}));
        // A message already gone is reported, not moved twice.
        const MailBatchActionReceipt again = test::awaitTask(f.client.trash({u"m1"_s}, u"op-3"_s));
        // op-3 is a fresh id, so this answer is not a replay of op-2's receipt.
        QCOMPARE(again.issues().size(), 1);
        QCOMPARE(again.issues().at(0).reason(), u"not_found"_s);
    }

    void readStateIsAppliedOnce()
    {
        Fixture f;
        const QList<MailReadUpdate> updates{{u"m1"_s, true}, {u"m2"_s, false}};
        // Names the account each message is expected to belong to; the last part of this test
        // gives a wrong one.
        const QHash<QString, QString> accounts{{u"m1"_s, u"a1"_s}, {u"m2"_s, u"a1"_s}};
        const MailboxCommandRecord command = test::awaitTask(f.client.setRead(updates, accounts, u"op-read"_s));
        QCOMPARE(command.appliedEmailIds(), (QStringList{u"m1"_s, u"m2"_s}));
        // m1 has become read and m2 unread, so a1's unread list changes from m1 and m3 to m2 and
        // m3.
        QCOMPARE(f.pageThrough(std::nullopt, u"a1"_s, true), (QStringList{u"m2"_s, u"m3"_s}));

        // Taken after the first run, so that an unchanged value after the replay shows that
        // nothing was written again.
        const qint64 changedAt = f.mailbox.message(u"m1"_s)->updatedAt;
        QCOMPARE(test::awaitTask(f.client.setRead(updates, accounts, u"op-read"_s)), command);
        QCOMPARE(f.mailbox.message(u"m1"_s)->updatedAt, changedAt);

        // A message named under another account is refused per message, and left as it was.
        const MailboxCommandRecord refused =
            test::awaitTask(f.client.setRead({{u"m5"_s, true}}, {{u"m5"_s, u"a1"_s}}, u"op-other"_s));
        // m5 belongs to a2. The mismatch comes back inside the command instead of as a thrown
        // error, and the status is failed because no other message succeeded.
        QCOMPARE(refused.status, u"failed"_s);
        QCOMPARE(refused.issues().size(), 1);
        QCOMPARE(refused.issues().at(0).reason(), u"account_mismatch"_s);
        QCOMPARE(f.mailbox.message(u"m5"_s)->isRead, std::optional(false));
    }

    void sendRetriedWithSameKeyDeliversOnce()
    {
        Fixture f;
        const MailSendReceipt first = test::awaitTask(f.client.send(sendRequest(u"Dinner"_s), u"key-1"_s));
        QCOMPARE(first.acceptance, std::optional(u"accepted"_s));
        // The receipt names the cloud's command of the send, the one its status lookup returns.
        QCOMPARE(first.operationId, std::optional(f.mailbox.sendCommand(u"key-1"_s).value().id));
        // The same key and an equal request, as a client would send after losing the first answer.
        const MailSendReceipt retried = test::awaitTask(f.client.send(sendRequest(u"Dinner"_s), u"key-1"_s));
        QCOMPARE(retried, first);
        // Comparing the whole list checks both that there was one delivery and that its content
        // arrived intact.
        QCOMPARE(f.mailbox.deliveries(), QList<MailSendRequest>{sendRequest(u"Dinner"_s)});

        // The sent copy is an ordinary mailbox message: it has only the SENT label, and its
        // recipients are bare addresses without the display name.
        const MailMessageDto sent = *f.mailbox.message(*first.sentEmailId);
        QCOMPARE(sent.labels, (QStringList{u"SENT"_s}));
        QCOMPARE(sent.to, (QStringList{u"friend@example.com"_s}));
        // The copy sorts ahead of m1, the newest seeded message in a1, so its time must be later
        // than 5000.
        QCOMPARE(f.pageThrough(std::nullopt, u"a1"_s, false).first(), sent.id);

        const auto reused = test::thrown<HalvicMailCloudError>(
            [&] { test::awaitTask(f.client.send(sendRequest(u"Other"_s), u"key-1"_s)); });
        QVERIFY(reused);
        QCOMPARE(reused->kind(), HalvicMailCloudError::Kind::httpStatus);
        QCOMPARE(reused->status(), 409);

        // The key decides, not the content: an equal request under a new key is a second delivery.
        const MailSendReceipt second = test::awaitTask(f.client.send(sendRequest(u"Dinner"_s), u"key-2"_s));
        QVERIFY(second.sentEmailId != first.sentEmailId);
        QCOMPARE(f.mailbox.deliveries().size(), 2);
    }

    void sendCommandsAndProviderDraftsPassTheClientsChecks()
    {
        Fixture f;
        using Fate = test::FakeMailbox::SendFate;
        // Fates are used up in order, one per send. The first send below is refused and the second
        // is accepted too late for the client to learn of it, so the two sendFails calls must not
        // be swapped.
        f.mailbox.sendFates = {Fate::refused, Fate::acceptedLate};
        const auto sendFails = [&](const QString &key) {
            return test::thrownKind<HalvicMailCloudError>(
                [&] { test::awaitTask(f.client.send(sendRequest(u"Dinner"_s), key)); });
        };
        QCOMPARE(sendFails(u"send-refused"_s), HalvicMailCloudError::Kind::httpStatus);
        // The client cannot tell whether the message went out, so it reports uncertainty instead
        // of a plain HTTP failure.
        QCOMPARE(sendFails(u"send-late"_s), HalvicMailCloudError::Kind::deliveryUncertain);

        // Both lookups find the refused send, which the cloud allows to retry.
        const MailSendCommandResponse::Command refused =
            test::awaitTask(f.client.sendCommandByOperation(u"send-refused"_s, u"a1"_s)).command;
        // This must hold now, because the draft deletion at the end is expected to turn it off.
        QVERIFY(refused.permitsExplicitRetry());
        QCOMPARE(test::awaitTask(f.client.sendCommand(refused.id, u"a1"_s)).command, refused);
        QCOMPARE(test::thrownKind<HalvicMailCloudError>(
                     [&] { test::awaitTask(f.client.sendCommandByOperation(u"never-sent"_s, u"a1"_s)); }),
                 HalvicMailCloudError::Kind::httpStatus);

        // A late answer is found in Sent by the reconcile, with evidence that names the message.
        const QString late = test::awaitTask(f.client.sendCommandByOperation(u"send-late"_s, u"a1"_s)).command.id;
        // The send threw and left no receipt, so the command id had to come from the lookup by
        // key.
        const MailSendCommandResponse::Command settled = test::awaitTask(f.client.reconcileSend(late, u"a1"_s)).command;
        QCOMPARE(settled.status, u"accepted"_s);
        QCOMPARE(settled.reconciliation->evidence.providerMessageId, settled.response->acceptedMessageId());
        // The late send counts as the one delivery. The refused send adds none, and reconciling
        // only looks for the message without sending it again.
        QCOMPARE(f.mailbox.deliveries().size(), 1);

        // A draft written twice under one key is saved once; each saved version has its own revision.
        MailDraftItem written;
        written.id = u"pd-1"_s;
        written.accountId = u"a1"_s;
        written.subject = u"Plan"_s;
        const MailDraftItem saved = test::awaitTask(f.client.putDraft(written, u"put-1"_s));
        QCOMPARE(test::awaitTask(f.client.putDraft(written, u"put-1"_s)), saved);
        // The revision is assigned on saving; the draft as written had none.
        QVERIFY(saved.providerRevision && saved.providerRevision->size() == 64);
        QCOMPARE(test::awaitTask(f.client.getDraft(u"pd-1"_s)), saved);
        QCOMPARE(test::awaitTask(f.client.listDrafts()), QList<MailDraftItem>{saved});

        // A stale revision is preserved; the current one is deleted once, and closes the failed send.
        const MailDraftDeleteResponse conflict =
            test::awaitTask(f.client.deleteDraft(u"pd-1"_s, u"a1"_s, QString(64, u'f'), u"del-stale"_s, std::nullopt));
        // The stale revision of 64 f's has the right length but the wrong value. A conflict is a
        // normal answer with its own status, not a thrown error, and the draft has to survive it.
        QCOMPARE(conflict.command.status, u"conflict"_s);
        QVERIFY(f.mailbox.draft(u"pd-1"_s));
        // The last argument links the deletion to the refused send, which is how deleting the
        // draft also closes that send.
        const MailDraftDeleteResponse deleted =
            test::awaitTask(f.client.deleteDraft(u"pd-1"_s, u"a1"_s, *saved.providerRevision, u"del-1"_s, refused.id));
        QVERIFY(deleted.deleted && deleted.command.isApplied());
        const MailDraftDeleteResponse replayed =
            test::awaitTask(f.client.deleteDraft(u"pd-1"_s, u"a1"_s, *saved.providerRevision, u"del-1"_s, refused.id));
        // Only the command is compared, since the response around it also carries the replayed
        // flag.
        QCOMPARE(replayed.command, deleted.command);
        QCOMPARE(replayed.replayed, std::optional(true));
        // Three delete calls were made, but the conflict and the replay remove nothing.
        QCOMPARE(f.mailbox.deletedDraftCount(), 1);
        QCOMPARE(test::awaitTask(
                     f.client.draftDeleteCommand(u"del-1"_s, u"pd-1"_s, u"a1"_s, *saved.providerRevision, refused.id))
                     .command,
                 deleted.command);
        // The send command records the id of the delete command that closed it, and from then on
        // it no longer permits a retry.
        QCOMPARE(f.mailbox.sendCommand(u"send-refused"_s)->discardRequestedBy, std::optional(deleted.command.id));
        QVERIFY(!test::awaitTask(f.client.sendCommand(refused.id, u"a1"_s)).command.permitsExplicitRetry());
        QCOMPARE(test::thrownKind<HalvicMailCloudError>([&] { test::awaitTask(f.client.getDraft(u"pd-1"_s)); }),
                 HalvicMailCloudError::Kind::httpStatus);
    }
};

// Creates a QCoreApplication without a GUI, which gives the loopback sockets the event loop they
// need.
QTEST_GUILESS_MAIN(TstMailCloudAgainstFakeMailbox)
#include "tst_MailCloudAgainstFakeMailbox.moc"
