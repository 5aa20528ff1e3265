// A sign-in change or a reset of the model at every suspension of every journalled operation:
// from that moment on nothing is stored or published for the earlier sign-in, the operation
// fails with one of its own errors, no entry stays busy, and nothing reaches the cloud twice.
#include "MailCommandsHarness.h"

#include "concurrency/Cancellation.h"
#include "core/store/EmailStorageHelpers.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::test;

namespace {

// Interrupts each operation at every point where it suspends, either by signing in another owner
// or by resetting the model. A first run without a change counts the suspensions; then the
// operation runs again on a new harness for each index, and the counter's hook makes the change
// there. The state is copied at the moment of the change and compared with what is left once the
// operation has failed. The errors, one letter per suspension, are finally compared with the
// string in the table.
enum class Change { otherOwner, reset };

const QString cancelled = u"cancelled"_s;
const QString notConfigured = HalvicMailCloudError::notConfigured().displayMessage();
const QString invalid = HalvicMailCloudError::invalidResponse().displayMessage();

/// One operation on a prepared harness; `run` is what the change interrupts.
struct Scenario
{
    // May be empty, as for "record", so the runner tests it before the call.
    std::function<void(MailCommandsHarness &, FakeSendCloud &)> prepare;
    std::function<void(MailCommandsHarness &)> run;
    QStringList errors; ///< every error the operation may end with when interrupted
};

// Builds the operation for a table name. A name that matches none of the tests below falls through
// to the discard scenario.
Scenario scenario(const QString &name)
{
    const QString previousSignIn = EmailProjectionStore::Refusal::mailCommand;
    const QString notSaved = EmailProjectionStore::Refusal::mailCommandNotSaved;
    const QString sendRefusal = EmailProjectionStore::Refusal::send;
    const auto archive = [](MailCommandsHarness &h) {
        const EmailMessageProjection m = h.addMessage(u"m1"_s);
        return awaitTask(h.model->prepareCommand(u"archive"_s, {m}, {}, u"op-a"_s, {}));
    };
    // Stores the entry in two steps, first without its send and then as revision 2 with the failed
    // one, naming revision 1 as the one it replaces. The cloud gets the matching command and the
    // provider's draft, so both sides agree before the operation starts.
    const auto failedSend = [](MailCommandsHarness &h, FakeSendCloud &cloud) {
        EmailMailCommandEntry e = failedOutlookSend();
        EmailMailCommandEntry recorded = e;
        recorded.send.reset();
        h.store->saveMailCommand(recorded, 0, h.session());
        e.revision = 2;
        h.store->saveMailCommand(e, 1, h.session());
        cloud.add(sendCommand(u"failed"_s), e.id);
        cloud.draft = FakeSendCloud::providerDraft(*e.draft);
    };
    // Recording is itself the operation under test, so the archive goes into `run` and nothing is
    // prepared.
    if (name == u"record")
        return {{}, [=](MailCommandsHarness &h) { archive(h); }, {notConfigured, cancelled, notSaved}};
    if (name == u"dispatch")
        return {[=](MailCommandsHarness &h, FakeSendCloud &) { archive(h); },
                [](MailCommandsHarness &h) { awaitTask(h.model->dispatch(h.model->entries().first())); },
                {notConfigured, cancelled, notSaved}};
    // The archive is recorded and dispatched beforehand, so only the suspensions of the status
    // check are counted.
    if (name == u"refresh")
        return {[=](MailCommandsHarness &h, FakeSendCloud &) { awaitTask(h.model->dispatch(archive(h))); },
                [](MailCommandsHarness &h) { awaitTask(h.model->refreshStatus(u"op-a"_s, false)); },
                {notConfigured, cancelled, previousSignIn, notSaved}};
    if (name == u"undo")
        return {[=](MailCommandsHarness &h, FakeSendCloud &) {
                    // The undo window closes one hour from now (3,600,000 ms), which keeps it open
                    // for the whole run.
                    h.mailbox.undoExpiresAt = QDateTime::currentMSecsSinceEpoch() + 3'600'000;
                    awaitTask(h.model->dispatch(archive(h)));
                },
                [](MailCommandsHarness &h) { awaitTask(h.model->undoArchive(u"op-a"_s)); },
                {notConfigured, invalid, cancelled, previousSignIn, notSaved}};
    if (name == u"send status")
        return {failedSend,
                [](MailCommandsHarness &h) { awaitTask(h.model->refreshStatus(u"op-1"_s, true)); },
                {notConfigured, cancelled, previousSignIn, notSaved}};
    // discard: the review, then the deletion of the reviewed draft
    return {failedSend,
            [](MailCommandsHarness &h) {
                // The deletion takes the review that the first call returns. A change during the
                // review therefore ends the operation before discardDraft() is reached.
                const EmailDraftDiscardReview review = awaitTask(h.model->prepareDiscardReview(u"draft:new:1"_s));
                awaitTask(h.model->discardDraft(review, u"native-discard-1"_s));
            },
            {notConfigured, invalid, cancelled, previousSignIn, notSaved, sendRefusal}};
}

struct Run
{
    // Counts the suspensions of `run` alone, since the counter is set to zero after the
    // preparation.
    int suspensions = 0;
    QString error;
};

} // namespace

Q_DECLARE_METATYPE(Change)

class TstEmailMailCommandSessionChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nothingOutlivesTheSession_data();
    void nothingOutlivesTheSession();

private:
    /// Runs the scenario, changing the session at suspension `at` (never when negative).
    Run runScenario(const QString &name, int at, Change change);
};

// Every call builds its own harness and cloud, so an interrupted run leaves nothing behind for the
// next one.
Run TstEmailMailCommandSessionChanges::runScenario(const QString &name, int at, Change change)
{
    MailCommandsHarness h;
    FakeSendCloud cloud;
    h.handler = [&](const FakeHttpRequest &request) {
        // The send cloud is asked first, and whatever it does not answer goes to the mailbox.
        if (std::optional<FakeHttpReply> reply = cloud.handle(request))
            return *reply;
        return h.mailbox.handle(request);
    };
    h.load();
    const Scenario s = scenario(name);
    if (s.prepare)
        s.prepare(h, cloud);
    // Taken before the change, because the hook needs the session of the earlier sign-in to read
    // its entries.
    const EmailOverviewCacheSession before = h.session();

    QList<EmailMailCommandEntry> publishedAtChange;
    QHash<QString, EmailMailCommandEntry> sendsAtChange;
    QList<EmailMailCommandEntry> storedAtChange;
    int requestsAtChange = 0;
    bool changed = false;
    // Set to zero after load() and the preparation, so that index 0 is the first suspension of the
    // operation itself.
    h.counter.count = 0;
    h.counter.hook = [&](int index) {
        if (index != at)
            return;
        changed = true;
        // All copies are taken before the change below. Afterwards another owner's store would be
        // active or the model's list would be empty, and there would be nothing to compare with.
        publishedAtChange = h.model->entries();
        sendsAtChange = h.model->sendsByDraftID();
        storedAtChange = h.store->mailCommands(0, before);
        requestsAtChange = h.requests.size();
        if (change == Change::otherOwner)
            h.store->activateOwner(u"someone:else"_s);
        else
            h.model->reset();
    };
    Run result;
    const qsizetype requestsBefore = h.requests.size();
    result.error = failureText([&] { s.run(h); });
    result.suspensions = h.counter.count;
    // Removed before the checks, so that nothing they do can set off the change.
    h.counter.hook = nullptr;

    // The clean run must succeed, or its count of suspensions would be worthless. The comparison
    // sits in a lambda because QCOMPARE leaves with a plain `return`, which does not compile in a
    // function that returns a Run. The caller looks at currentTestFailed() instead.
    if (at < 0) {
        [&] { QCOMPARE(result.error, QString()); }();
        return result;
    }
    // The operation ended before it reached suspension `at`, so there is no state to compare. Its
    // empty error then becomes a '?' in the caller's string and fails the row.
    if (!changed)
        return result;
    [&] {
        QVERIFY2(s.errors.contains(result.error), qPrintable(result.error));
        QVERIFY(h.model->busyIds().isEmpty());
        // A reset empties the published list and it has to stay empty. With another owner signed
        // in, the list stays as it was at the change.
        QCOMPARE(h.model->entries(), change == Change::reset ? QList<EmailMailCommandEntry>() : publishedAtChange);
        if (change == Change::otherOwner)
            QCOMPARE(h.model->sendsByDraftID(), sendsAtChange);
        // What the earlier sign-in left in its database is exactly what was there at the change.
        if (change == Change::otherOwner)
            h.store->activateOwner(owner);
        // With the first owner active again the session is fetched anew, since `before` belongs to
        // the earlier activation.
        const EmailOverviewCacheSession reopened = h.session();
        QCOMPARE(h.store->mailCommands(0, reopened), storedAtChange);
        // Whatever was published before the change had been stored first.
        for (const EmailMailCommandEntry &published : std::as_const(publishedAtChange)) {
            const auto stored = std::find_if(storedAtChange.cbegin(), storedAtChange.cend(),
                                             [&](const auto &e) { return e.id == published.id; });
            QVERIFY(stored != storedAtChange.cend());
            QVERIFY(stored->revision >= published.revision);
        }
        // No request leaves after the change, and no operation reached the cloud twice.
        QCOMPARE(h.requests.size(), requestsAtChange);
        QVERIFY(h.requests.size() - requestsBefore <= 6);
        QVERIFY(h.mailbox.applications(u"op-a"_s) <= 1);
        QVERIFY(cloud.deletions.size() <= 1);
    }();
    return result;
}

void TstEmailMailCommandSessionChanges::nothingOutlivesTheSession_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<Change>("change");
    // The error at each suspension in turn: N not configured, I invalid response, C cancelled.
    QTest::addColumn<QString>("errors");
    // One letter per suspension, in order. "NCC" for "record" means three suspensions: a change at
    // the first ends in "not configured", at the second and third in "cancelled". The same string
    // applies to both kinds of change.
    const QList<std::pair<const char *, QString>> operations{
        {"record", u"NCC"_s},           {"dispatch", u"NCCCCCCC"_s},
        {"refresh", u"NNNCCCCC"_s},     {"undo", u"NNNCCCCCICCCCCCC"_s},
        {"send status", u"NNNCCCCC"_s}, {"discard", u"INCCNNNCCCCCICIICCICCCCCCCC"_s},
    };
    for (const auto &[operation, errors] : operations) {
        QTest::addRow("%s, another owner signs in", operation)
            << QString::fromLatin1(operation) << Change::otherOwner << errors;
        QTest::addRow("%s, the model is reset", operation) << QString::fromLatin1(operation) << Change::reset << errors;
    }
}

void TstEmailMailCommandSessionChanges::nothingOutlivesTheSession()
{
    QFETCH(QString, operation);
    QFETCH(Change, change);
    QFETCH(QString, errors);
    const Run clean = runScenario(operation, -1, change);
    if (QTest::currentTestFailed())
        return;
    // Guards against a counter that is not connected: with no suspensions the loop below would not
    // interrupt anything.
    QVERIFY(clean.suspensions > 2);
    QString seen;
    for (int at = 0; at < clean.suspensions; ++at) {
        const Run interrupted = runScenario(operation, at, change);
        if (QTest::currentTestFailed()) {
            qWarning("interrupted at suspension %d of %d", at, clean.suspensions);
            return;
        }
        // The scenario's list also allows errors that have no letter, such as notSaved. They pass
        // the check in runScenario() but appear here as '?', which no expected string contains.
        seen += interrupted.error == notConfigured ? u'N'
            : interrupted.error == invalid         ? u'I'
            : interrupted.error == cancelled       ? u'C'
                                                   : u'?';
    }
    // The length counts as well: a suspension added to or removed from an operation changes
    // `seen`, and the string in the table has to follow.
    QCOMPARE(seen, errors);
}

QTEST_GUILESS_MAIN(TstEmailMailCommandSessionChanges)
#include "tst_EmailMailCommandSessionChanges.moc"
