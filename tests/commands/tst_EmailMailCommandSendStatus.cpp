// The status of a journalled send: the lookup chain (by operation id, then through the attempt
// the draft retried to its replacement, then by operation id again), the consistency checks of
// what the cloud returns, and the reconciliation bookkeeping.
#include "MailCommandsHarness.h"

#include "concurrency/Cancellation.h"
#include "core/store/EmailStorageHelpers.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::test;

namespace {

using Command = MailSendCommandResponse::Command;

// Three command ids that differ from sendCommandId, the one a lookup by operation id normally
// returns. The table builds its chains from them: the entry's draft names retriedId as the attempt
// it retried, that attempt names replacementId as its successor, and otherId stands wherever a
// link or an answer must not match. Each chain is laid out in the fake cloud and the stored entry,
// refreshStatus() walks it, and the result is read back from the store.
const QString retriedId = QString(64, u'1');
const QString replacementId = QString(64, u'2');
const QString otherId = QString(64, u'3');

// Only an accepted command gets a receipt here. The receipt repeats the command's account and id,
// so it is consistent with the command unless a row alters it.
Command command(const QString &id, const QString &status)
{
    Command c = sendCommand(status);
    c.id = id;
    if (status == u"accepted"_s)
        c.response = MailSendReceipt{true, true, c.accountId, u"outlook"_s, u"accepted"_s, id};
    return c;
}

/// A failed or rejected attempt that a later one replaced: no longer open to a retry.
Command replacedBy(Command c, const QString &replacement)
{
    c.retriedBy = replacement;
    // An attempt that has been replaced must not offer a retry as well, so the two fields change
    // together.
    c.canRetry.reset();
    return c;
}

// `at` is the time of the cloud's last look. The finding stays "unproven" whatever the time, so
// two commands built here from the same input differ in the check time alone.
Command checked(Command c, qint64 at)
{
    c.reconciliation = Command::Reconciliation{at, {u"unproven"_s, {}, {}, {}}};
    return c;
}

/// How one row sets up the cloud and the stored entry.
struct Setup
{
    // Runs before the entry is saved, so what it changes in the entry is part of the stored first
    // revision.
    std::function<void(FakeSendCloud &, EmailMailCommandEntry &)> apply;
};

/// The entry's fields after the refresh, in a form a table can name.
struct Outcome
{
    QString thrown;
    QString send; ///< the id of `send`, "" when absent
    QString related; ///< the id of `relatedSend`, "" when absent
    QString error;
    bool reconciliationRequested = false;
    int requests = 0;
};

// Turns the command ids into the letters used by the table: K for the entry's own command, P for
// the retried attempt, N for the replacement. An unexpected id becomes "other" instead of an empty
// string, so it can't pass for an absent command.
QString shortId(const std::optional<Command> &c)
{
    if (!c)
        return QString();
    if (c->id == sendCommandId)
        return u"K"_s;
    if (c->id == retriedId)
        return u"P"_s;
    if (c->id == replacementId)
        return u"N"_s;
    return u"other"_s;
}

} // namespace

Q_DECLARE_METATYPE(Setup)

class TstEmailMailCommandSendStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lookupChain_data();
    void lookupChain();
    void reconciliationIsAwaitedUntilTheCloudLooksAgain();
};

// The last column counts the requests and so pins where the chain stops. After a 404 the steps are
// the lookup by operation id (1), the retried attempt (2), its replacement (3) and the second
// lookup by operation id (4). When the first lookup finds a command that has been replaced,
// reading the replacement is request 2.
void TstEmailMailCommandSendStatus::lookupChain_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("reconciling");
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<QString>("send");
    QTest::addColumn<QString>("related");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("requests");

    const QString invalid = HalvicMailCloudError::invalidResponse().displayMessage();
    const QString noReceipt =
        HalvicMailCloudError::httpStatus(404, EmailMailCommandsViewModel::noReceiptText).displayMessage();
    const QString noReplacement = EmailMailCommandsViewModel::noReplacementText;
    // Gives the 404 rows a second way to search. Without sendRetryOf the chain ends after the
    // first lookup, as in "404 and no retry".
    const auto retrying = [](FakeSendCloud &, EmailMailCommandEntry &e) { e.draft->sendRetryOf = retriedId; };

    // Passing e.id to add() files the command under the operation id. Commands added without it
    // are found by their own id only, which is how the rows below get their 404.
    QTest::newRow("found by operation id")
        << Setup{[](FakeSendCloud &c, EmailMailCommandEntry &e) { c.add(command(sendCommandId, u"accepted"_s), e.id); }}
        << false << QString() << u"K"_s << QString() << QString() << 1;
    // The entry says in words what the cloud's missing record means: the send never went out.
    QTest::newRow("404 and no retry") << Setup{[](FakeSendCloud &, EmailMailCommandEntry &) {}} << false << noReceipt
                                      << QString() << QString() << EmailMailCommandsViewModel::notSentText << 1;
    // The retried attempt exists but has no retriedBy, so there is no third command to read and
    // the chain ends after two requests.
    QTest::newRow("404, the retried attempt is still accepted")
        << Setup{[=](FakeSendCloud &c, EmailMailCommandEntry &e) {
               retrying(c, e);
               c.add(command(retriedId, u"accepted"_s));
           }}
        << false << noReplacement << QString() << QString() << noReplacement << 2;
    // A failed attempt without a retriedBy ends the same way as an accepted one: it is the missing
    // link that decides, not the status.
    QTest::newRow("404, the retried attempt names no replacement")
        << Setup{[=](FakeSendCloud &c, EmailMailCommandEntry &e) {
               retrying(c, e);
               c.add(command(retriedId, u"failed"_s));
           }}
        << false << noReplacement << QString() << QString() << noReplacement << 2;
    // The links between P and N agree, but the second lookup still finds nothing under the
    // operation id. N therefore can't be claimed as this entry's send and is kept as the related
    // send, with a text that says so. Nothing is thrown, although the entry carries an error text.
    QTest::newRow("404, a replacement of another attempt") << Setup{[=](FakeSendCloud &c, EmailMailCommandEntry &e) {
        retrying(c, e);
        Command p = replacedBy(command(retriedId, u"failed"_s), replacementId);
        Command n = command(replacementId, u"uncertain"_s);
        n.retryOf = retriedId;
        c.add(p);
        c.add(n);
    }} << false << QString() << QString() << u"N"_s << EmailMailCommandsViewModel::relatedSendText
                                                           << 4;
    // P names N as its replacement while N says it retried something else. The link has to hold in
    // both directions, so the answer is refused before the second lookup is made and N is not
    // stored.
    QTest::newRow("404, the replacement points elsewhere") << Setup{[=](FakeSendCloud &c, EmailMailCommandEntry &e) {
        retrying(c, e);
        Command p = replacedBy(command(retriedId, u"failed"_s), replacementId);
        Command n = command(replacementId, u"uncertain"_s);
        n.retryOf = otherId;
        c.add(p);
        c.add(n);
    }} << false << invalid << QString() << QString() << invalid
                                                           << 3;
    // The same chain as for a replacement of another attempt, except that the second lookup
    // returns N. That proves N belongs to this operation, so it is stored as the send itself and
    // no error remains.
    QTest::newRow("the replacement is this entry's own attempt")
        << Setup{[=](FakeSendCloud &c, EmailMailCommandEntry &e) {
               retrying(c, e);
               Command p = replacedBy(command(retriedId, u"failed"_s), replacementId);
               Command n = command(replacementId, u"accepted"_s);
               n.retryOf = retriedId;
               c.add(p);
               c.add(n);
               // Found by the second lookup only: the cloud filed it meanwhile.
               c.lookups = {std::nullopt, n};
           }}
        << false << QString() << u"N"_s << QString() << QString() << 4;
    // The second lookup may return nothing or the replacement just read. A third command
    // contradicts the chain, and neither of the two is stored.
    QTest::newRow("the second lookup finds another command") << Setup{[=](FakeSendCloud &c, EmailMailCommandEntry &e) {
        retrying(c, e);
        Command p = replacedBy(command(retriedId, u"failed"_s), replacementId);
        Command n = command(replacementId, u"accepted"_s);
        n.retryOf = retriedId;
        c.add(p);
        c.add(n);
        c.lookups = {std::nullopt, command(otherId, u"accepted"_s)};
    }} << false << invalid << QString() << QString() << invalid
                                                             << 4;
    // The first lookup finds K, which names N as its replacement, and N points back to K. Both are
    // stored, K as the send and N as the related one. Reconciling is asked for, yet the two
    // requests are the lookup and the read of N, so a failed command that was replaced is not
    // reconciled.
    QTest::newRow("a failed attempt and its replacement") << Setup{[](FakeSendCloud &c, EmailMailCommandEntry &e) {
        Command k = replacedBy(sendCommand(u"failed"_s), replacementId);
        Command n = command(replacementId, u"prepared"_s);
        n.retryOf = sendCommandId;
        c.add(k, e.id);
        c.add(n);
    }} << true << QString() << u"K"_s << u"N"_s << EmailMailCommandsViewModel::replacedSendText
                                                          << 2;
    // The back link is checked on this path too. Because it fails, K is dropped along with N,
    // although K itself was found under the operation id.
    QTest::newRow("a rejected attempt whose replacement points elsewhere")
        << Setup{[](FakeSendCloud &c, EmailMailCommandEntry &e) {
               Command k = replacedBy(sendCommand(u"rejected"_s), replacementId);
               Command n = command(replacementId, u"prepared"_s);
               n.retryOf = otherId;
               c.add(k, e.id);
               c.add(n);
           }}
        << false << invalid << QString() << QString() << invalid << 2;
    // An entry that already holds a send accepts only the same command again. The recorded one is
    // kept, so the send column still reads "other" after the failure.
    QTest::newRow("the recorded send has another id") << Setup{[](FakeSendCloud &c, EmailMailCommandEntry &e) {
        e.send = command(otherId, u"failed"_s);
        c.add(command(sendCommandId, u"accepted"_s), e.id);
    }} << false << invalid << u"other"_s << QString() << invalid
                                                      << 1;
    // The receipt stored in the entry names otherId while the cloud returns K. An earlier receipt
    // binds the entry to its command just as a recorded send does.
    QTest::newRow("the accepted receipt belongs to another command")
        << Setup{[](FakeSendCloud &c, EmailMailCommandEntry &e) {
               MailSendReceipt receipt{true, true, e.draft->accountId, u"outlook"_s, u"accepted"_s, otherId};
               e.acceptedSendReceipt = receipt;
               c.add(command(sendCommandId, u"accepted"_s), e.id);
           }}
        << false << invalid << QString() << QString() << invalid << 1;
    // Only the draft's account is changed, so the command found under the operation id no longer
    // belongs to the account that the entry was written for.
    QTest::newRow("a command of another account") << Setup{[](FakeSendCloud &c, EmailMailCommandEntry &e) {
        e.draft->accountId = u"acct-1"_s;
        c.add(command(sendCommandId, u"accepted"_s), e.id);
    }} << false << invalid << QString() << QString()
                                                  << invalid << 1;
    // A send the cloud accepted, named in the cloud's own word for the draft's provider: an entry
    // an earlier check turned away for it is settled from the cloud's record.
    const auto namedBy = [](MailProvider provider, const QString &word) {
        // The entry starts with the invalid response error, so the rows that succeed also prove
        // that a good answer clears it. The row that is refused ends with the same text it began
        // with, and there the thrown column shows that the check ran.
        return Setup{[=](FakeSendCloud &c, EmailMailCommandEntry &e) {
            e.draft->provider = provider;
            e.error = HalvicMailCloudError::invalidResponse().displayMessage();
            Command k = command(sendCommandId, u"accepted"_s);
            k.response->provider = word;
            c.add(k, e.id);
        }};
    };
    QTest::newRow("an IMAP mailbox named icloud")
        << namedBy(MailProvider::imap, u"icloud"_s) << false << QString() << u"K"_s << QString() << QString() << 1;
    // This row also asks for reconciliation. The command is accepted, so the lookup stays the only
    // request.
    QTest::newRow("Outlook named microsoft")
        << namedBy(MailProvider::outlook, u"microsoft"_s) << true << QString() << u"K"_s << QString() << QString() << 1;
    // The counterpart to the icloud row: not every provider word passes for an IMAP draft, and a
    // wrong one is refused even though id and account match.
    QTest::newRow("an IMAP mailbox named gmail")
        << namedBy(MailProvider::imap, u"gmail"_s) << false << invalid << QString() << QString() << invalid << 1;
    QTest::newRow("reconciling an accepted send asks nothing more")
        << Setup{[](FakeSendCloud &c, EmailMailCommandEntry &e) { c.add(command(sendCommandId, u"accepted"_s), e.id); }}
        << true << QString() << u"K"_s << QString() << QString() << 1;
}

void TstEmailMailCommandSendStatus::lookupChain()
{
    QFETCH(Setup, setup);
    QFETCH(bool, reconciling);
    QFETCH(QString, thrown);
    QFETCH(QString, send);
    QFETCH(QString, related);
    QFETCH(QString, error);
    QFETCH(int, requests);

    MailCommandsHarness h;
    FakeSendCloud cloud;
    // An account outside the default scope would end the refresh before the lookup.
    h.handler = [&](const FakeHttpRequest &r) { return cloud.handle(r).value_or(FakeHttpReply::json(404, "{}")); };
    EmailMailCommandEntry e = entry(u"send"_s);
    // The order matters: the row edits the entry, the store saves it as a new one, and load() then
    // publishes it to the model that is about to refresh it.
    setup.apply(cloud, e);
    h.store->saveMailCommand(e, 0, h.session());
    h.load();

    QString caught;
    try {
        awaitTask(h.model->refreshStatus(e.id, reconciling));
    } catch (const std::exception &failure) {
        // Uses the display text, the form in which the thrown column holds its errors. An empty
        // string means that nothing was thrown.
        caught = emailDisplayMessage(failure);
    }
    QCOMPARE(caught, thrown);
    const EmailMailCommandEntry after = *h.stored(e.id);
    // Holds for every row, including those that throw: the refresh writes the entry exactly once,
    // so a failure is recorded as well as reported.
    QCOMPARE(after.revision, 2);
    QCOMPARE(shortId(after.send), send);
    QCOMPARE(shortId(after.relatedSend), related);
    QCOMPARE(after.error.value_or(QString()), error);
    // The model must publish what it stored, or the list on screen and the journal would drift
    // apart.
    QCOMPARE(h.model->entries().first(), after);
    QCOMPARE(h.requests.size(), requests);
    QVERIFY(h.model->busyIds().isEmpty());
    // Checking a status must never send the mail again, whatever the cloud answers.
    QVERIFY(std::none_of(h.requests.cbegin(), h.requests.cend(),
                         [](const FakeHttpRequest &r) { return r.method == "POST" && r.path == "/api/mail/send"; }));
}

// Follows one uncertain send through four refreshes. The cloud's check time is 100 when the
// reconcile is asked for, stays 100 for a plain refresh, becomes 200 and so settles the request,
// and is finally 300 in the answer to a second reconcile.
void TstEmailMailCommandSendStatus::reconciliationIsAwaitedUntilTheCloudLooksAgain()
{
    MailCommandsHarness h;
    FakeSendCloud cloud;
    h.handler = [&](const FakeHttpRequest &r) { return cloud.handle(r).value_or(FakeHttpReply::json(404, "{}")); };
    const EmailMailCommandEntry e = entry(u"send"_s);
    h.store->saveMailCommand(e, 0, h.session());
    h.load();
    cloud.add(checked(sendCommand(u"uncertain"_s), 100), e.id);

    // The reconcile answers with the check time already known: the request is remembered.
    const EmailMailCommandEntry asked = awaitTask(h.model->refreshStatus(e.id, true));
    QVERIFY(asked.reconciliationRequestedAt.has_value());
    // The baseline is the check time known when the request was made. Only a different time shows
    // that the cloud has looked since, because the status stays "uncertain" throughout.
    QCOMPARE(asked.reconciliationBaseline, 100);
    QVERIFY(asked.needsStatusPolling());
    // The reconcile is addressed to the command's id, which the lookup has just returned, and not
    // to the operation id.
    QCOMPARE(h.requests.last().path, "/api/mail/send/"_ba + sendCommandId.toUtf8() + "/reconcile");

    // A plain refresh that finds the same check time keeps waiting.
    const EmailMailCommandEntry waiting = awaitTask(h.model->refreshStatus(e.id, false));
    QCOMPARE(waiting.reconciliationRequestedAt, asked.reconciliationRequestedAt);
    QCOMPARE(waiting.reconciliationBaseline, 100);

    // The cloud looked again: the finding is in the command, the request is settled.
    cloud.add(checked(sendCommand(u"uncertain"_s), 200), e.id);
    const EmailMailCommandEntry settled = awaitTask(h.model->refreshStatus(e.id, false));
    QVERIFY(!settled.reconciliationRequestedAt);
    QVERIFY(!settled.reconciliationBaseline);
    QCOMPARE(settled.send->reconciliation->checkedAt, 200);
    // The entry was saved as revision 1, and the three refreshes so far bring it to 4.
    QCOMPARE(settled.revision, 4);

    // A reconcile that already brings a new check time is recorded at once.
    cloud.reconciled.insert(sendCommandId, checked(sendCommand(u"uncertain"_s), 300));
    const EmailMailCommandEntry found = awaitTask(h.model->refreshStatus(e.id, true));
    QVERIFY(!found.reconciliationRequestedAt);
    QCOMPARE(found.send->reconciliation->checkedAt, 300);
}

QTEST_GUILESS_MAIN(TstEmailMailCommandSendStatus)
#include "tst_EmailMailCommandSendStatus.moc"
