// The mail command model against a real owner database and the fake mailbox: recording before
// sending, the one dispatch, paging, status refresh and undo, and what a failure leaves behind.
#include "MailCommandsHarness.h"

#include "concurrency/Cancellation.h"
#include "concurrency/SharedOutcome.h"
#include "core/store/EmailStorageHelpers.h"

#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <coroutine>

using namespace halvic;
using namespace halvic::test;

// The table of failed sends keeps its errors as std::exception_ptr in a test column, and Qt's test
// data goes through the metatype system. The macro has to stand at global scope, so it cannot move
// into the anonymous namespace below.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

using Kind = HalvicMailCloudError::Kind;

// Failures are compared by display text, since failureText hands back a string. An empty string
// means that the call went through, which is why the tables below use QString() as the expected
// value of a row that succeeds.
const QString notConfigured = HalvicMailCloudError::notConfigured().displayMessage();
const QString invalid = HalvicMailCloudError::invalidResponse().displayMessage();

// One update per message, in the order of the messages and with the flag set to true. The caller
// spoils the pairing by passing a different list, not by changing the result.
QList<MailReadUpdate> readUpdates(const ChunkedList<EmailMessageProjection> &messages)
{
    QList<MailReadUpdate> updates;
    for (const EmailMessageProjection &m : messages)
        updates.append(MailReadUpdate{m.id, true});
    return updates;
}

// The ids are the prefix and a running index from 0, so messages(3) gives m0, m1 and m2, and a
// count of 0 gives an empty list. Two calls with different prefixes share no id, which the "other
// ids" row relies on.
ChunkedList<EmailMessageProjection> messages(int count, const QString &prefix = u"m"_s)
{
    ChunkedList<EmailMessageProjection> list;
    for (int i = 0; i < count; ++i)
        list.append(message(prefix + QString::number(i)));
    return list;
}

/// Resumes the coroutine on the next turn of the event loop.
struct NextTurn
{
    // Saying "not ready" forces a real suspension each time, so the caller regains control before
    // the answer exists.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        // The timer keeps a bare handle, so the coroutine frame must still exist when it fires,
        // and an event loop has to run for it to fire at all.
        QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept { }
};

/// The journal, able to hold one read of the active session (before it) or of a page (after
/// it) until `openGate`, so that two loads of one model overlap in a known order. Every read
/// answers on a later turn of the event loop, as it does when the store is busy (a quick one
/// can answer before the caller suspends).
class GatedJournal : public EmailMailCommandJournal
{
public:
    using EmailMailCommandJournal::EmailMailCommandJournal;

    /// Resumes the held read, right here.
    void openGate() { std::exchange(m_gate, std::make_shared<SharedOutcome<bool>>())->finish(true); }

    // Zero-based number of the read to hold, compared with the matching counter below. The
    // counters start at 0, so -1 holds nothing.
    int heldSessionRead = -1;
    int heldPageRead = -1;
    // A read is counted when it starts and an answer when its result is ready. The tests poll the
    // answer counters to learn how far a load has come before they take the next step.
    int sessionReads = 0;
    int sessionAnswers = 0;
    int pageReads = 0;
    int pageAnswers = 0;

    QCoro::Task<std::optional<EmailOverviewCacheSession>> activeSession() override
    {
        // The counter is compared before it is raised, so heldSessionRead = 1 lets the first read
        // through and stops the second. The local copy of the gate is needed because openGate puts
        // a new one into the member before it finishes the old one.
        if (sessionReads++ == heldSessionRead) {
            const std::shared_ptr<SharedOutcome<bool>> gate = m_gate;
            co_await gate->wait();
        }
        // The store is asked after the gate has opened, so a held read reports the session as it
        // is then and not as it was at the call.
        auto result = co_await EmailMailCommandJournal::activeSession();
        co_await NextTurn{};
        ++sessionAnswers;
        co_return result;
    }
    QCoro::Task<QList<EmailMailCommandEntry>> entries(qint64 offset, EmailOverviewCacheSession session) override
    {
        // Whether this read is held is settled before the first suspension. Reads that start in
        // the meantime raise pageReads, but no longer change which one waits.
        const bool held = pageReads++ == heldPageRead;
        // Unlike the session, the page is read first and held afterwards. What is recorded while
        // the gate is shut is therefore absent from the result, which is just the stale page the
        // overlap test needs.
        auto result = co_await EmailMailCommandJournal::entries(offset, std::move(session));
        co_await NextTurn{};
        // Counted ahead of the gate, so a test can wait until the page has been read and know that
        // it has not been handed over yet.
        ++pageAnswers;
        if (held) {
            const std::shared_ptr<SharedOutcome<bool>> gate = m_gate;
            co_await gate->wait();
        }
        co_return result;
    }

private:
    // openGate swaps in a fresh outcome each time, so one journal can hold several reads one after
    // another. A read that reaches the gate after an opening waits for the next opening.
    std::shared_ptr<SharedOutcome<bool>> m_gate = std::make_shared<SharedOutcome<bool>>();
};

} // namespace

// QTest runs these private slots one by one and calls a slot ending in _data to fill the rows of
// its namesake. The tests that need a store or a mailbox build their own harness, once per row, so
// no entry or request carries over.
class TstEmailMailCommandsViewModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newModelRefusesEverything();
    void aFailedSendIsTurnedAwayOrRefused_data();
    void retriesFollowTheEntrysMarkNotItsText_data();
    void retriesFollowTheEntrysMarkNotItsText();
    void aFailedSendIsTurnedAwayOrRefused();
    void upsertAndResetPublish();
    void recordingChecksItsInput_data();
    void recordingChecksItsInput();
    void archiveIsRecordedSentOnceAndApplied();
    void dispatchRefusesWhatItMustNotSend_data();
    void dispatchRefusesWhatItMustNotSend();
    void aFailedDispatchIsUnconfirmedAndResentOnlyWithoutACloudRecord();
    void pagingMergesAndFilters();
    void overlappingLoadsLeaveAnActionItsSessionAndEntry();
    void refreshTakesOnlyANewerRecord_data();
    void refreshTakesOnlyANewerRecord();
    void undoRestoresConfirmedMessagesOnce();
    void undoThatCannotPinRecordsNothing();
    void undoWindowMustBeOpen_data();
    void undoWindowMustBeOpen();
    void sendReceiptsFollowTheSendEndpointsRule_data();
    void sendReceiptsFollowTheSendEndpointsRule();
    void twoWritersOfOneRevision();
};

void TstEmailMailCommandsViewModel::newModelRefusesEverything()
{
    // The harness is deliberately not loaded: the model has a client but no session yet.
    // Recording, dispatching and refreshing then report the missing configuration, while applying
    // a receipt reports a cancellation.
    MailCommandsHarness h;
    QCOMPARE(
        failureText([&] { awaitTask(h.model->prepareCommand(u"archive"_s, {message(u"m1"_s)}, {}, u"op"_s, {})); }),
        notConfigured);
    QCOMPARE(failureText([&] { awaitTask(h.model->dispatch(entry(u"archive"_s))); }), notConfigured);
    QCOMPARE(failureText([&] { awaitTask(h.model->refreshStatus(u"op"_s, false)); }), notConfigured);
    QCOMPARE(failureText([&] { awaitTask(h.model->applyReceipt(entry(u"archive"_s))); }), u"cancelled"_s);
    QVERIFY(h.requests.isEmpty());

    // A model without a cloud client records nothing either, although it has a session.
    MailCommandsHarness offline(false);
    offline.load();
    QVERIFY(offline.model->session().has_value());
    QCOMPARE(failureText(
                 [&] { awaitTask(offline.model->prepareCommand(u"archive"_s, {message(u"m1"_s)}, {}, u"op"_s, {})); }),
             notConfigured);
    // Asked of the store itself, because a refusal that throws could still have left a row behind.
    QCOMPARE(offline.store->mailCommands(0, offline.session()).size(), 0);
}

// Works on the model alone, without a load, and counts signals to show which changes are published
// and which are not.
void TstEmailMailCommandsViewModel::upsertAndResetPublish()
{
    MailCommandsHarness h;
    EmailMailCommandsViewModel &model = *h.model;
    QSignalSpy entries(&model, &EmailMailCommandsViewModel::entriesChanged);
    QSignalSpy sends(&model, &EmailMailCommandsViewModel::sendsByDraftIDChanged);
    QSignalSpy generation(&model, &EmailMailCommandsViewModel::loadGenerationChanged);
    QSignalSpy error(&model, &EmailMailCommandsViewModel::errorChanged);

    EmailMailCommandEntry first = entry(u"send"_s);
    EmailMailCommandEntry archive = entry(u"archive"_s);
    archive.id = u"op-2"_s;
    model.upsert(first);
    model.upsert(archive);
    // The same id with a higher revision replaces the entry instead of adding one, so the list
    // stays at two. The entry upserted last stands first.
    first.revision = 2;
    model.upsert(first);
    QCOMPARE(model.entries().size(), 2);
    QCOMPARE(model.entries().first(), first);
    QCOMPARE(model.sendsByDraftID().value(first.draft->id), first);
    // Three upserts but two signals: both versions of the send change the map, and the archive
    // leaves it as it was.
    QCOMPARE(sends.count(), 2);

    // An older attempt of the same draft does not displace the recorded one.
    EmailMailCommandEntry older = entry(u"send"_s);
    older.id = u"op-0"_s;
    // The attempt names itself as the draft's send operation, yet the map goes on pointing at the
    // entry it already holds for that draft. The list takes the older attempt all the same.
    older.draft->sendOperationID = older.id;
    model.upsert(older);
    QCOMPARE(model.entries().first().id, older.id);
    QCOMPARE(model.sendsByDraftID().value(first.draft->id).id, first.id);

    model.reset();
    model.reset();
    QVERIFY(model.entries().isEmpty());
    QVERIFY(model.sendsByDraftID().isEmpty());
    // Each reset raises the generation, even one that finds nothing to clear. The list signal is
    // held back in that case, so the second reset adds to one count and not to the other.
    QCOMPARE(model.loadGeneration(), 2);
    QCOMPARE(generation.count(), 2);
    QCOMPARE(entries.count(), 5); // four upserts and the first reset
    QCOMPARE(error.count(), 0);
}

void TstEmailMailCommandsViewModel::recordingChecksItsInput_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("count");
    // Chooses how the updates are derived from the targets. With "none" no list is passed at all,
    // which differs from passing an empty one.
    QTest::addColumn<QString>("readShape"); // none, exact, short, other ids
    QTest::addColumn<bool>("duplicate");
    QTest::addColumn<QString>("expected");

    const QString countText = EmailMailCommandsViewModel::messageCountText;
    // The limits are tried on both sides: an archive takes 1 to 500 messages, a change of read
    // state up to 100. An empty expected text marks a row that must be recorded.
    QTest::newRow("archive of one") << u"archive"_s << 1 << u"none"_s << false << QString();
    QTest::newRow("archive of 500") << u"archive"_s << 500 << u"none"_s << false << QString();
    QTest::newRow("archive of 501") << u"archive"_s << 501 << u"none"_s << false << countText;
    QTest::newRow("archive of none") << u"archive"_s << 0 << u"none"_s << false << countText;
    // Two messages are well within the limit, so it is the repeated id alone that brings up the
    // count text.
    QTest::newRow("archive with a repeated id") << u"archive"_s << 2 << u"none"_s << true << countText;
    QTest::newRow("trash with read updates") << u"trash"_s << 1 << u"exact"_s << false << invalid;
    QTest::newRow("read state of 100") << u"set_read_state"_s << 100 << u"exact"_s << false << QString();
    QTest::newRow("read state of 101") << u"set_read_state"_s << 101 << u"exact"_s << false << invalid;
    QTest::newRow("read state without updates") << u"set_read_state"_s << 2 << u"none"_s << false << invalid;
    QTest::newRow("read state, one update short") << u"set_read_state"_s << 2 << u"short"_s << false << invalid;
    QTest::newRow("read state, other ids") << u"set_read_state"_s << 2 << u"other ids"_s << false << invalid;
    // A count of -1 is no number of messages: it makes the test use a single message of acct-2, an
    // account outside the loaded scope.
    QTest::newRow("message of another account") << u"junk"_s << -1 << u"none"_s << false << invalid;
}

void TstEmailMailCommandsViewModel::recordingChecksItsInput()
{
    QFETCH(QString, action);
    QFETCH(int, count);
    QFETCH(QString, readShape);
    QFETCH(bool, duplicate);
    QFETCH(QString, expected);

    MailCommandsHarness h;
    h.load({u"acct-1"_s});
    ChunkedList<EmailMessageProjection> targets = count < 0 ? QList{message(u"x"_s, u"acct-2"_s)} : messages(count);
    // Done before the updates are derived, so that updates built from the targets would carry the
    // repeated id too.
    if (duplicate)
        targets[1].id = targets[0].id;
    std::optional<QList<MailReadUpdate>> updates;
    // For two targets m0 and m1, "exact" covers both, "short" skips the first and covers m1 only,
    // and "other ids" has the right number of updates but names other0 and other1.
    if (readShape == u"exact")
        updates = readUpdates(targets);
    else if (readShape == u"short")
        updates = readUpdates(ChunkedList<EmailMessageProjection>(targets.cbegin() + 1, targets.cend()));
    else if (readShape == u"other ids")
        updates = readUpdates(messages(count, u"other"_s));

    // Created after the load, so that signals of the load itself are not counted.
    QSignalSpy published(h.model.get(), &EmailMailCommandsViewModel::entriesChanged);
    QCOMPARE(failureText([&] { awaitTask(h.model->prepareCommand(action, targets, {}, u"op-1"_s, updates)); }),
             expected);
    const QList<EmailMailCommandEntry> stored = h.store->mailCommands(0, h.session());
    // Recording is all or nothing: input that is refused changes neither the store nor the
    // published list, and input that is accepted adds one row and publishes once.
    QCOMPARE(stored.size(), expected.isEmpty() ? 1 : 0);
    QCOMPARE(published.count(), expected.isEmpty() ? 1 : 0);
    if (expected.isEmpty()) {
        // The published entry has to equal the stored one, since a later dispatch compares the
        // revision it is given with the loaded one.
        QCOMPARE(stored.first(), h.model->entries().first());
        QCOMPARE(stored.first().revision, 1);
        QCOMPARE(stored.first().createdAt, stored.first().updatedAt);
        QCOMPARE(stored.first().readUpdates.has_value(), action == u"set_read_state"_s);
    }
    QVERIFY(h.requests.isEmpty());
}

void TstEmailMailCommandsViewModel::archiveIsRecordedSentOnceAndApplied()
{
    MailCommandsHarness h;
    const EmailMessageProjection m = h.addMessage(u"m1"_s);
    EmailWorkspaceSnapshot snapshot;
    snapshot.messages = {m};
    // Puts the message into the local workspace, so that applying the receipt further down has
    // something to change.
    h.store->saveSnapshot(snapshot, false, true);
    h.load();

    const EmailMailCommandEntry recorded =
        awaitTask(h.model->prepareCommand(u"archive"_s, {m}, {}, u"op-archive"_s, {}));
    QVERIFY(h.requests.isEmpty()); // recorded before anything is sent
    QSignalSpy busy(h.model.get(), &EmailMailCommandsViewModel::busyIdsChanged);
    const EmailMailCommandEntry accepted = awaitTask(h.model->dispatch(recorded));
    // Recording gives revision 1. The dispatch saves twice more: the dispatch mark before the
    // request, which gives 2, and the cloud's answer, which gives 3.
    QCOMPARE(accepted.revision, 3);
    QVERIFY(accepted.dispatchedAt.has_value());
    QVERIFY(accepted.mailbox.has_value());
    QCOMPARE(accepted.mailbox->status, u"confirmed"_s);
    QCOMPARE(h.stored(u"op-archive"_s), accepted);
    QCOMPARE(h.model->entries().first(), accepted);
    QCOMPARE(h.requestsFor(u"op-archive"_s), 1);
    // The id enters the busy set and leaves it again, hence two signals.
    QCOMPARE(busy.count(), 2);
    QVERIFY(h.model->busyIds().isEmpty());

    const EmailWorkspaceSnapshot after = awaitTask(h.model->applyReceipt(accepted)).snapshot;
    // Either outcome counts as archived: the message is gone from the snapshot, or it is still
    // there without its INBOX label.
    QVERIFY(after.messages.isEmpty() || !after.messages.first().labels.contains(u"INBOX"_s));
    const EmailMailCommandEntry applied = *h.stored(u"op-archive"_s);
    // Applying a receipt notes in the stored entry which messages were changed locally. The entry
    // read back here is therefore newer than the accepted one.
    QCOMPARE(applied.localAppliedIds, QStringList{u"m1"_s});
    QCOMPARE(h.model->entries().first(), applied);

    // The same entry is never dispatched again, whatever revision the caller holds.
    QCOMPARE(failureText([&] { awaitTask(h.model->dispatch(recorded)); }), notConfigured);
    // Tried with the revision from before the dispatch and with the latest one, so the refusal
    // does not rest on a stale revision alone.
    QCOMPARE(failureText([&] { awaitTask(h.model->dispatch(applied)); }), notConfigured);
    QCOMPARE(h.requestsFor(u"op-archive"_s), 1);
}

// The kind tells the test how to spoil a properly recorded entry. Entries that are wrong in
// themselves give the invalid response text, and those that do not match the model's present state
// give the not configured one.
void TstEmailMailCommandsViewModel::dispatchRefusesWhatItMustNotSend_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a send") << u"send"_s << invalid;
    QTest::newRow("a read change without its updates") << u"read without updates"_s << invalid;
    QTest::newRow("an unarchive") << u"unarchive"_s << invalid;
    QTest::newRow("a revision other than the loaded one") << u"stale revision"_s << notConfigured;
    QTest::newRow("another owner's entry") << u"other owner"_s << notConfigured;
    QTest::newRow("an entry being dispatched") << u"busy"_s << notConfigured;
}

void TstEmailMailCommandsViewModel::dispatchRefusesWhatItMustNotSend()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    MailCommandsHarness h;
    h.load();
    // The entry is first recorded in good form and altered only in memory afterwards. The store
    // keeps the sound revision 1, against which the end of the test checks that nothing was
    // marked.
    EmailMailCommandEntry e = entry(kind == u"send"_s ? u"send"_s : u"archive"_s);
    if (kind == u"send"_s)
        e = awaitTask(h.model->prepareCommand(u"send"_s, {}, e.draft, e.id, {}));
    else
        e = awaitTask(h.model->prepareCommand(u"archive"_s, e.messages, {}, e.id, {}));
    if (kind == u"read without updates"_s)
        e.action = u"set_read_state"_s;
    if (kind == u"unarchive"_s)
        e.action = u"unarchive"_s;
    // The loaded entry is at revision 1, so 2 is a revision the model does not hold.
    if (kind == u"stale revision"_s)
        e.revision = 2;
    if (kind == u"other owner"_s)
        e.owner = u"someone:else"_s;
    if (kind == u"busy"_s) {
        // The first dispatch holds the id while its request is in flight.
        h.counter.hook = [&](int) {
            // Acts on the first request only, while the outer dispatch is still waiting for its
            // answer.
            if (h.requests.size() == 1 && h.counter.hook) {
                // The hook is emptied before the nested dispatch, so that it cannot run a second
                // time from within. Moving it into a local first keeps the closure alive while its
                // own body is still running.
                auto hook = std::move(h.counter.hook);
                h.counter.hook = nullptr;
                // A failing QCOMPARE leaves only this lambda. The failure is still registered with
                // the test, and the outer dispatch carries on.
                QCOMPARE(failureText([&] { awaitTask(h.model->dispatch(e)); }), expected);
            }
        };
        awaitTask(h.model->dispatch(e));
        QCOMPARE(h.requestsFor(e.id), 1);
        QVERIFY(h.model->busyIds().isEmpty());
        // This entry did go out, so the checks below, which expect an untouched revision 1 and no
        // request, do not apply to it.
        return;
    }
    QCOMPARE(failureText([&] { awaitTask(h.model->dispatch(e)); }), expected);
    // Nothing was marked dispatched, so a sound call can still send it.
    QCOMPARE(h.stored(e.id)->revision, 1);
    QVERIFY(!h.stored(e.id)->dispatchedAt);
    QVERIFY(h.requests.isEmpty());
    QVERIFY(h.model->busyIds().isEmpty());
}

void TstEmailMailCommandsViewModel::aFailedDispatchIsUnconfirmedAndResentOnlyWithoutACloudRecord()
{
    MailCommandsHarness h;
    const EmailMessageProjection m = h.addMessage(u"m1"_s);
    h.load();
    // The fault is used up by one request: the first trash is answered with a server error, and
    // the one sent again later goes through.
    h.mailbox.faults.append({"/api/mail/messages/trash", FakeMailbox::Fault::Kind::serverError});
    const EmailMailCommandEntry recorded = awaitTask(h.model->prepareCommand(u"trash"_s, {m}, {}, u"op-t"_s, {}));
    QCOMPARE(failureText([&] { awaitTask(h.model->dispatch(recorded)); }),
             HalvicMailCloudError::httpStatus(500, u"{\"reason\":\"internal\"}"_s).displayMessage());
    const EmailMailCommandEntry unconfirmed = *h.stored(u"op-t"_s);
    // A failure takes as many revisions as a success: recorded at 1, marked dispatched at 2, and
    // saved with the error text at 3. The dispatch mark stays, because the request did leave.
    QCOMPARE(unconfirmed.revision, 3);
    QVERIFY(unconfirmed.dispatchedAt.has_value());
    QVERIFY(!unconfirmed.mailbox);
    // A server error turns it away for a while: the entry says it goes out again, under its id.
    QCOMPARE(unconfirmed.error, EmailMailCommandsViewModel::retryingText);
    QVERIFY(unconfirmed.isUnresolved());
    QVERIFY(h.model->hasTurnedAwayOperations());
    QCOMPARE(h.model->entries().first(), unconfirmed);
    QVERIFY(h.model->busyIds().isEmpty());
    // Although the entry is waiting to go out again, a plain dispatch of it is refused. Here the
    // status check below is what sends it a second time.
    QCOMPARE(failureText([&] { awaitTask(h.model->dispatch(unconfirmed)); }), notConfigured);
    QCOMPARE(h.requestsFor(u"op-t"_s), 1);

    // The status check finds no record of the trash at the cloud, which therefore never took
    // it: it goes out once more under the same id, marked dispatched again, and is answered.
    const EmailMailCommandEntry refreshed = awaitTask(h.model->refreshStatus(u"op-t"_s, false));
    // Sending again costs two more revisions, the renewed dispatch mark and the answer, which
    // takes 3 to 5.
    QCOMPARE(refreshed.revision, 5);
    QCOMPARE(refreshed.mailbox->operationId, u"op-t"_s);
    QVERIFY(!refreshed.error);
    QCOMPARE(*h.stored(u"op-t"_s), refreshed);
    // Counts what the mailbox carried out and not what it was asked. The first request was turned
    // away, so two sends leave one application.
    QCOMPARE(h.mailbox.applications(u"op-t"_s), 1);
    // From now on the cloud holds a record: a status check only reads it.
    const int requests = h.requestsFor(u"op-t"_s);
    awaitTask(h.model->refreshStatus(u"op-t"_s, false));
    QCOMPARE(h.requestsFor(u"op-t"_s), requests + 1);
    QCOMPARE(h.mailbox.applications(u"op-t"_s), 1);
    QVERIFY(h.model->busyIds().isEmpty());
}

void TstEmailMailCommandsViewModel::pagingMergesAndFilters()
{
    MailCommandsHarness h;
    // 150 entries: every third one belongs to acct-2, which is outside the scope loaded below.
    for (int i = 0; i < 150; ++i) {
        // Indexes 0, 3, 6 and so on up to 147 go to acct-2, which makes 50 of the 150 entries. The
        // other 100 are in scope.
        EmailMailCommandEntry e =
            entry(u"archive"_s, {message(u"m"_s + QString::number(i), i % 3 == 0 ? u"acct-2"_s : u"acct-1"_s)});
        // Padded to three digits, so that index 7 becomes op-007.
        e.id = u"op-%1"_s.arg(i, 3, 10, QLatin1Char('0'));
        // Each entry is one millisecond later than the one before it, so op-149 is the newest and
        // the order of the pages is fixed.
        e.updatedAt = Date::fromEpochMilliseconds(1'765'000'000'000 + i);
        e.revision = 2;
        e.mailbox = record(e, u"confirmed"_s, {source(e.messages.first().id, u"confirmed"_s, u"applied"_s)});
        e.mailbox->sources.first().accountId = e.messages.first().accountId;
        e.localAppliedIds = {e.messages.first().id};
        // The store is written as in real use: revision 1 on top of 0, then revision 2 on top of
        // 1. The last argument pair names the revision the writer starts from, so a bare revision
        // 2 is not saved on its own here.
        EmailMailCommandEntry first = e;
        first.revision = 1;
        first.mailbox.reset();
        first.localAppliedIds.clear();
        h.store->saveMailCommand(first, 0, h.session());
        h.store->saveMailCommand(e, 1, h.session());
    }
    h.load({u"acct-1"_s});
    // The offset counts rows read from the store and not entries shown. The page covers op-050 to
    // op-149, and the 33 rows of acct-2 still count towards it, so the next page starts at the
    // right place.
    QCOMPARE(h.model->offset(), 100);
    QVERIFY(h.model->hasMore());
    QCOMPARE(h.model->entries().size(), 67); // newest first: op-149 … op-050 without the 33 of acct-2
    QCOMPARE(h.model->entries().first().id, u"op-149"_s);

    // A change the model made after the read survives a reload of the first page.
    EmailMailCommandEntry newer = h.model->entries().first();
    // Changed in the model only; the store still holds revision 2. The high number makes it plain
    // later which of the two copies was kept.
    newer.revision = 9;
    h.model->upsert(newer);
    // With true, the next page is added to what is loaded: 50 more rows, 17 of them of acct-2, so
    // 33 entries join the 67.
    awaitTask(h.model->loadEntries({u"acct-1"_s}, true));
    QCOMPARE(h.model->offset(), 150);
    QVERIFY(!h.model->hasMore());
    QCOMPARE(h.model->entries().size(), 100);
    // With false, reading starts again at the first page and the offset falls back to 100. The
    // revision 9 held in memory wins over the 2 read from the store.
    awaitTask(h.model->loadEntries({u"acct-1"_s}, false));
    QCOMPARE(h.model->offset(), 100);
    QCOMPARE(h.model->entries().first().revision, 9);

    // A newer load overtakes an older one, and a reset drops both.
    auto older = h.model->loadEntries({u"acct-1"_s, u"acct-2"_s}, false);
    // The load has started but has not been awaited. After the reset it still has to run to its
    // end, and must then publish neither entries nor a session.
    h.model->reset();
    awaitTask(std::move(older));
    QVERIFY(h.model->entries().isEmpty());
    QVERIFY(!h.model->session());

    // Another owner: the previous owner's state is gone before the new page arrives.
    h.load({u"acct-1"_s});
    // Gives the model an entry that exists in memory only, so the check below shows that the
    // change of owner clears it instead of merging it into the new owner's page.
    h.model->upsert(entry(u"trash"_s));
    h.store->activateOwner(u"someone:else"_s);
    h.load({u"acct-1"_s});
    QVERIFY(h.model->entries().isEmpty());
    QCOMPARE(h.model->offset(), 0);
    QCOMPARE(h.model->session(), h.store->currentSession());
}

void TstEmailMailCommandsViewModel::overlappingLoadsLeaveAnActionItsSessionAndEntry()
{
    // A mail action reloads the journal before it records and sends; so does the resumption of
    // recorded operations at sign-in, and the two can overlap.
    MailCommandsHarness h;
    const EmailMessageProjection m1 = h.addMessage(u"m1"_s);
    const EmailMessageProjection m2 = h.addMessage(u"m2"_s);
    const QSet<QString> accounts{u"acct-1"_s};
    auto journal = std::make_shared<GatedJournal>(h.store);
    // A second model over the same store and client, but reading through the gated journal. The
    // harness's own model takes no part in the loads.
    auto model = std::make_unique<EmailMailCommandsViewModel>(h.model->client(), journal);

    // The action's load is overtaken while a fresh model has no session yet: it returns only
    // once the later load has set one, so the action can be recorded and sent.
    journal->heldSessionRead = 1;
    bool sessionAtReturn = false;
    bool actionLoadDone = false;
    // Named, so that the closure the coroutine refers to outlives it.
    const auto loadAsAnAction = [&]() -> QCoro::Task<> {
        co_await model->loadEntries(accounts, false);
        sessionAtReturn = model->session().has_value();
        actionLoadDone = true;
    };
    // A QCoro task starts running at the call, up to its first suspension. The order of these two
    // lines therefore decides which load is overtaken.
    QCoro::Task<> actionLoad = loadAsAnAction();
    QCoro::Task<> laterLoad = model->loadEntries(accounts, false);
    QTRY_COMPARE(journal->sessionAnswers, 1);
    // The action's load already has its session answer, yet it has not returned: it was overtaken
    // and the model has no session until the held load sets one.
    QVERIFY(!actionLoadDone);
    journal->openGate();
    awaitTask(std::move(laterLoad));
    awaitTask(std::move(actionLoad));
    QVERIFY(sessionAtReturn);
    const EmailMailCommandEntry first = awaitTask(model->prepareCommand(u"archive"_s, {m1}, {}, u"op-1"_s, {}));
    QCOMPARE(awaitTask(model->dispatch(first)).mailbox->status, u"confirmed"_s);
    QCOMPARE(h.requestsFor(u"op-1"_s), 1);

    // A reload reads its page before an action records its entry and publishes it after: the
    // entry stays published, so its dispatch finds it as recorded.
    journal->heldPageRead = journal->pageReads;
    QCoro::Task<> reload = model->loadEntries(accounts, false);
    // From here on the reload has its page in hand and waits at the gate. That page holds op-1 but
    // not op-2, which is recorded in the next step.
    QTRY_COMPARE(journal->pageAnswers, journal->heldPageRead + 1);
    const EmailMailCommandEntry second = awaitTask(model->prepareCommand(u"archive"_s, {m2}, {}, u"op-2"_s, {}));
    journal->openGate();
    awaitTask(std::move(reload));
    // The stale page brings op-1, and op-2 has to survive from memory. Had the page simply
    // replaced the list, the dispatch below would not find its entry.
    QCOMPARE(model->entries().size(), 2);
    QCOMPARE(model->entries().first(), second);
    QCOMPARE(awaitTask(model->dispatch(second)).mailbox->status, u"confirmed"_s);
    QCOMPARE(h.requestsFor(u"op-2"_s), 1);
    QCOMPARE(model->entries().at(1).id, u"op-1"_s);

    // An overtaken load whose model goes away while it waits ends rather than waiting for good.
    journal->heldSessionRead = journal->sessionReads + 1;
    QCoro::Task<> orphaned = model->loadEntries(accounts, false);
    QCoro::Task<> held = model->loadEntries(accounts, false);
    QTRY_COMPARE(journal->sessionAnswers, journal->heldSessionRead);
    // This is the reset of the unique_ptr: it destroys the model while both loads are still under
    // way. The model's own reset is not meant.
    model.reset();
    awaitTask(std::move(orphaned), 5000);
    // The test still owns the journal, so the held read can be let go after the model is gone, and
    // its load has to end as well.
    journal->openGate();
    awaitTask(std::move(held), 5000);
}

// The cloud answers with revision 2 in each row, so the stored 1, 2 and 3 are older, equal and
// newer. The last row would pass on its revision and is refused for its id alone. A revision of 0
// means that no record is stored.
void TstEmailMailCommandsViewModel::refreshTakesOnlyANewerRecord_data()
{
    QTest::addColumn<qint64>("storedRevision");
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("nothing stored yet") << qint64(0) << QString() << true;
    QTest::newRow("older stored record") << qint64(1) << u"cmd-1"_s << true;
    QTest::newRow("equal record again") << qint64(2) << u"cmd-1"_s << true;
    QTest::newRow("newer stored record") << qint64(3) << u"cmd-1"_s << false;
    QTest::newRow("record of another id") << qint64(1) << u"cmd-other"_s << false;
}

void TstEmailMailCommandsViewModel::refreshTakesOnlyANewerRecord()
{
    QFETCH(qint64, storedRevision);
    QFETCH(QString, storedId);
    QFETCH(bool, accepted);
    MailCommandsHarness h;
    h.load();
    EmailMailCommandEntry e = entry(u"archive"_s);
    h.store->saveMailCommand(e, 0, h.session());
    if (storedRevision > 0) {
        EmailMailCommandEntry withRecord = e;
        withRecord.revision = 2;
        withRecord.mailbox = record(e, u"pending"_s, {source(u"m1"_s, u"pending"_s, u"pending"_s)});
        withRecord.mailbox->id = storedId;
        withRecord.mailbox->revision = storedRevision;
        // An old failure text, so the accepted rows can show that a good answer clears it.
        withRecord.error = u"Earlier failure"_s;
        h.store->saveMailCommand(withRecord, 1, h.session());
        e = withRecord;
    }
    MailboxCommandRecord answer = record(e, u"confirmed"_s, {source(u"m1"_s, u"confirmed"_s, u"applied"_s)});
    answer.revision = 2;
    const MailboxUndoAvailability undo{true, 4'000'000'000'000, std::nullopt};
    // Answers each request with the same record, so the result depends on what is stored and not
    // on the fake mailbox.
    h.handler = [&](const FakeHttpRequest &) {
        return FakeHttpReply::json(200, json::encode(MailboxCommandResponse{answer, undo}.toJson()));
    };
    const QString thrown = failureText([&] { awaitTask(h.model->refreshStatus(e.id, false)); });
    const EmailMailCommandEntry after = *h.stored(e.id);
    // Refused answers cost a revision too, because their error text is saved. The stored and the
    // published entry stay equal either way.
    QCOMPARE(after.revision, e.revision + 1);
    QCOMPARE(h.model->entries().first(), after);
    QVERIFY(h.model->busyIds().isEmpty());
    if (accepted) {
        QCOMPARE(thrown, QString());
        QCOMPARE(after.mailbox, answer);
        QCOMPARE(after.undoAvailability, undo);
        QVERIFY(!after.error);
    } else {
        QCOMPARE(thrown, invalid);
        QCOMPARE(after.mailbox, e.mailbox); // the last accepted record stays
        QCOMPARE(after.error, invalid);
    }
}

void TstEmailMailCommandsViewModel::undoRestoresConfirmedMessagesOnce()
{
    MailCommandsHarness h;
    // One hour from now in milliseconds, so the undo window is open for the whole test.
    h.mailbox.undoExpiresAt = QDateTime::currentMSecsSinceEpoch() + 3'600'000;
    const EmailMessageProjection a = h.addMessage(u"a"_s);
    const EmailMessageProjection b = h.addMessage(u"b"_s);
    h.load();
    EmailMessageProjection gone = message(u"gone"_s); // unknown to the cloud: its source fails
    // The message that fails stands between the two others, so the undo has to drop it and still
    // keep a and b in their order.
    const EmailMailCommandEntry recorded =
        awaitTask(h.model->prepareCommand(u"archive"_s, {a, gone, b}, {}, u"op-a"_s, {}));
    awaitTask(h.model->dispatch(recorded));

    const EmailMailCommandEntry undo = awaitTask(h.model->undoArchive(u"op-a"_s));
    // The id is derived from the archive's, so one archive can have only one undo entry, and a
    // repeated undo meets the first one.
    QCOMPARE(undo.id, u"undo:op-a"_s);
    QCOMPARE(undo.originalArchiveOperationId, u"op-a"_s);
    // Two saves suffice here, where a dispatched archive ends at 3.
    QCOMPARE(undo.revision, 2);
    QCOMPARE(undo.messages.size(), 2);
    QCOMPARE(undo.messages.at(0).id, u"a"_s);
    QCOMPARE(undo.messages.at(1).id, u"b"_s);
    QVERIFY(!undo.messages.at(0).labels.contains(u"INBOX"_s)); // as the archive left them
    QCOMPARE(undo.mailbox->action, u"unarchive"_s);
    QCOMPARE(h.stored(undo.id), undo);
    QCOMPARE(h.stored(u"op-a"_s)->revision, 4); // refreshed once before the undo
    QVERIFY(h.model->busyIds().isEmpty());

    QCOMPARE(failureText([&] { awaitTask(h.model->undoArchive(u"op-a"_s)); }), invalid);
    // Both counts are needed: the cloud applied the undo once, and the refused second attempt did
    // not even reach the undo endpoint.
    QCOMPARE(h.mailbox.applications(u"undo:op-a"_s), 1);
    const auto undoRequests = std::count_if(h.requests.cbegin(), h.requests.cend(),
                                            [](const FakeHttpRequest &r) { return r.path == "/api/archive/undo"; });
    QCOMPARE(undoRequests, 1);
}

void TstEmailMailCommandsViewModel::undoThatCannotPinRecordsNothing()
{
    MailCommandsHarness h;
    h.mailbox.undoExpiresAt = QDateTime::currentMSecsSinceEpoch() + 3'600'000;
    const EmailMessageProjection a = h.addMessage(u"a"_s);
    h.load();
    // The archive is recorded and sent by the harness's model. The one under test shares only its
    // journal and mailbox, and finds the entry by loading it.
    awaitTask(h.model->dispatch(awaitTask(h.model->prepareCommand(u"archive"_s, {a}, {}, u"op-a"_s, {}))));

    // The token is gone when the undo is about to be recorded (the second pinning of the model).
    int pinnings = 0;
    EmailMailCommandsViewModel tokenless(
        HalvicMailCloudClient(HalvicCloudConfiguration(QUrl(u"https://cloud.test/"_s), std::nullopt, 50),
                              inProcessFetch(h.handler, &h.counter, &h.requests),
                              [&]() -> QCoro::Task<std::optional<QString>> {
                                  // The second request for a token comes back empty and the ones
                                  // after it succeed again, so the same model can repeat the undo
                                  // below.
                                  if (++pinnings == 2)
                                      co_return std::nullopt;
                                  co_return u"tok"_s;
                              }),
        h.journal);
    awaitTask(tokenless.loadEntries({u"acct-1"_s}, false));
    QCOMPARE(failureText([&] { awaitTask(tokenless.undoArchive(u"op-a"_s)); }), notConfigured);
    // The refusal comes before the save. An undo entry left behind without a request would stand
    // in the way of the next attempt, since it has the same id.
    QCOMPARE(h.stored(u"undo:op-a"_s), std::nullopt);
    QVERIFY(tokenless.busyIds().isEmpty());

    // With the token back, the same undo goes through.
    const EmailMailCommandEntry undo = awaitTask(tokenless.undoArchive(u"op-a"_s));
    QCOMPARE(undo.revision, 2);
    QVERIFY(!undo.error);
}

// Each row breaks a single condition and leaves the others intact, so a check that went missing
// would show up in its own row.
void TstEmailMailCommandsViewModel::undoWindowMustBeOpen_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("no expiry") << u"no expiry"_s;
    QTest::newRow("expired") << u"expired"_s;
    QTest::newRow("not available") << u"not available"_s;
    QTest::newRow("not an archive") << u"trash"_s;
}

void TstEmailMailCommandsViewModel::undoWindowMustBeOpen()
{
    QFETCH(QString, window);
    MailCommandsHarness h;
    h.load();
    EmailMailCommandEntry e = entry(window == u"trash"_s ? u"trash"_s : u"archive"_s);
    h.store->saveMailCommand(e, 0, h.session());
    // Begins as an open window of one hour; the rows then take away the expiry, the time or the
    // availability. The trash row keeps the window open and is refused for its action.
    MailboxUndoAvailability undo{true, QDateTime::currentMSecsSinceEpoch() + 3'600'000, std::nullopt};
    if (window == u"no expiry"_s)
        undo.expiresAt.reset();
    if (window == u"expired"_s)
        undo.expiresAt = QDateTime::currentMSecsSinceEpoch() - 1;
    if (window == u"not available"_s)
        undo.available = false;
    // The record itself is a confirmed success, so it cannot be the reason for the refusal.
    const MailboxCommandRecord answer = record(e, u"confirmed"_s, {source(u"m1"_s, u"confirmed"_s, u"applied"_s)});
    h.handler = [&](const FakeHttpRequest &) {
        return FakeHttpReply::json(200, json::encode(MailboxCommandResponse{answer, undo}.toJson()));
    };
    QCOMPARE(failureText([&] { awaitTask(h.model->undoArchive(e.id)); }), invalid);
    QCOMPARE(h.stored(u"undo:"_s + e.id), std::nullopt);
    // The window is judged by the cloud's fresh answer and not by what is stored, so one request
    // is expected even when the undo is refused.
    QCOMPARE(h.requests.size(), 1); // the refresh only
}

// A receipt without an acceptance counts as accepted, while one that says something else does not.
// The provider is compared by meaning: several words can stand for one kind of mailbox.
void TstEmailMailCommandsViewModel::sendReceiptsFollowTheSendEndpointsRule_data()
{
    QTest::addColumn<MailProvider>("draftProvider");
    QTest::addColumn<std::optional<QString>>("acceptance");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("operationId");
    QTest::addColumn<bool>("recorded");
    const auto outlook = MailProvider::outlook;
    QTest::newRow("accepted") << outlook << std::optional(u"accepted"_s) << u"outlook"_s << u"cmd"_s << true;
    QTest::newRow("acceptance left out") << outlook << std::optional<QString>() << u"outlook"_s << u"cmd"_s << true;
    QTest::newRow("pending acceptance") << outlook << std::optional(u"pending"_s) << u"outlook"_s << u"cmd"_s << false;
    QTest::newRow("another provider") << outlook << std::optional(u"accepted"_s) << u"gmail"_s << u"cmd"_s << false;
    QTest::newRow("empty operation id") << outlook << std::optional(u"accepted"_s) << u"outlook"_s << QString()
                                        << false;
    // The cloud's own words for a provider confirm its drafts; a word of another provider or an
    // unknown one does not.
    const auto accepted = std::optional(u"accepted"_s);
    QTest::newRow("icloud for an IMAP mailbox") << MailProvider::imap << accepted << u"icloud"_s << u"cmd"_s << true;
    QTest::newRow("imap for an IMAP mailbox") << MailProvider::imap << accepted << u"imap"_s << u"cmd"_s << true;
    QTest::newRow("microsoft for Outlook") << outlook << accepted << u"microsoft"_s << u"cmd"_s << true;
    QTest::newRow("google for Gmail") << MailProvider::gmail << accepted << u"google"_s << u"cmd"_s << true;
    QTest::newRow("icloud for Gmail") << MailProvider::gmail << accepted << u"icloud"_s << u"cmd"_s << false;
    QTest::newRow("yahoo for an IMAP mailbox") << MailProvider::imap << accepted << u"yahoo"_s << u"cmd"_s << false;
}

void TstEmailMailCommandsViewModel::sendReceiptsFollowTheSendEndpointsRule()
{
    QFETCH(MailProvider, draftProvider);
    QFETCH(std::optional<QString>, acceptance);
    QFETCH(QString, provider);
    QFETCH(QString, operationId);
    QFETCH(bool, recorded);
    MailCommandsHarness h;
    h.load();
    EmailMailCommandEntry e = entry(u"send"_s);
    // The draft's provider is set before recording, since the receipt is later measured against
    // the recorded draft.
    e.draft->provider = draftProvider;
    awaitTask(h.model->prepareCommand(u"send"_s, {}, e.draft, e.id, {}));
    // Success, sending and account are right in each row, so the outcome depends only on the
    // fields taken from the table.
    MailSendReceipt receipt;
    receipt.ok = true;
    receipt.sent = true;
    receipt.accountId = e.draft->accountId;
    receipt.provider = provider;
    receipt.acceptance = acceptance;
    receipt.operationId = operationId;
    QCOMPARE(failureText([&] { awaitTask(h.model->recordSendReceipt(receipt, e.id)); }),
             recorded ? QString() : invalid);
    const EmailMailCommandEntry after = *h.stored(e.id);
    // A receipt that fits is saved as revision 2. One that does not leaves the entry at revision
    // 1, without an error text being saved as a new revision.
    QCOMPARE(after.revision, recorded ? 2 : 1);
    QCOMPARE(after.acceptedSendReceipt.has_value(), recorded);
    if (recorded)
        QCOMPARE(h.model->sendsByDraftID().value(e.draft->id), after);
}

void TstEmailMailCommandsViewModel::twoWritersOfOneRevision()
{
    // Two models over one owner database, as two windows of the same workspace: both start from
    // revision 1 of one entry. The store takes the first change and refuses the second.
    MailCommandsHarness h;
    const EmailMessageProjection m = h.addMessage(u"m1"_s);
    h.load();
    const EmailMailCommandEntry recorded = awaitTask(h.model->prepareCommand(u"archive"_s, {m}, {}, u"op-r"_s, {}));
    EmailMailCommandsViewModel second(h.model->client(), h.journal);
    // Loaded before the first model dispatches, so this one goes on holding revision 1 after the
    // store has moved on.
    awaitTask(second.loadEntries({u"acct-1"_s}, false));
    QCOMPARE(second.entries().first(), recorded);

    const EmailMailCommandEntry accepted = awaitTask(h.model->dispatch(recorded));
    // The second model's own check passes, because its loaded revision matches. It is the save of
    // the dispatch mark, still based on revision 1, that the store refuses, and as it comes before
    // the request nothing is sent twice.
    QCOMPARE(failureText([&] { awaitTask(second.dispatch(recorded)); }),
             u"The saved mail operation changed. Its original request was preserved."_s);
    QCOMPARE(*h.stored(u"op-r"_s), accepted);
    QCOMPARE(h.requestsFor(u"op-r"_s), 1);
    QVERIFY(second.busyIds().isEmpty());
}

void TstEmailMailCommandsViewModel::aFailedSendIsTurnedAwayOrRefused_data()
{
    using Refusal = EmailMailCommandsViewModel::Refusal;
    QTest::addColumn<std::exception_ptr>("error");
    // Carried as an int, like the value it is compared with, so the enum needs no metatype of its
    // own.
    QTest::addColumn<int>("refusal");
    QTest::addColumn<int>("retryAfter"); // -1: none
    // The error comes in as auto so that std::make_exception_ptr stores it with its own type.
    // Through a common base it would be cut down, and the classification could no longer tell the
    // types apart.
    const auto row = [](const char *name, auto error, Refusal refusal, int retryAfter = -1) {
        QTest::newRow(name) << std::make_exception_ptr(error) << int(refusal) << retryAfter;
    };
    row("429 with Retry-After", HalvicMailCloudError::rateLimited(7), Refusal::passing, 7);
    row("429 without it", HalvicMailCloudError::rateLimited(std::nullopt), Refusal::passing);
    row("500", HalvicMailCloudError::httpStatus(500, u"internal"_s), Refusal::passing);
    row("503", HalvicMailCloudError::httpStatus(503, {}), Refusal::passing);
    row("408", HalvicMailCloudError::httpStatus(408, {}), Refusal::passing);
    // For a 409 the body decides: work in progress passes, while a reused operation id further
    // down is final.
    row("409 still in progress", HalvicMailCloudError::httpStatus(409, u"{\"error\":\"in_progress\"}"_s),
        Refusal::passing);
    row("offline: cut off or no answer in time", HalvicMailCloudError::offline(), Refusal::passing);
    row("another transport failure", MailTransportError(MailTransportError::Code::other), Refusal::passing);
    row("400", HalvicMailCloudError::httpStatus(400, u"invalid_request"_s), Refusal::final);
    row("403", HalvicMailCloudError::httpStatus(403, {}), Refusal::final);
    row("404", HalvicMailCloudError::httpStatus(404, {}), Refusal::final);
    row("409 operation id reused", HalvicMailCloudError::httpStatus(409, u"operation_id_reused"_s), Refusal::final);
    // Neither: the status check settles these, as before.
    row("401 after a token refresh", HalvicMailCloudError::unauthorized(), Refusal::unknown);
    row("an answer that does not answer", HalvicMailCloudError::invalidResponse(), Refusal::unknown);
    row("cancelled", MailTransportError(MailTransportError::Code::cancelled), Refusal::unknown);
    row("the session ended", CancellationError(), Refusal::unknown);
}

void TstEmailMailCommandsViewModel::aFailedSendIsTurnedAwayOrRefused()
{
    QFETCH(std::exception_ptr, error);
    QFETCH(int, refusal);
    QFETCH(int, retryAfter);
    QCOMPARE(int(EmailMailCommandsViewModel::refusalOf(error)), refusal);
    // The table's -1 stands for no waiting time and becomes an empty optional. Only the 429 row
    // with a value gives one, the 7 seconds.
    QCOMPARE(EmailMailCommandsViewModel::retryAfterSecondsOf(error),
             retryAfter < 0 ? std::nullopt : std::optional<qint64>(retryAfter));
}

void TstEmailMailCommandsViewModel::retriesFollowTheEntrysMarkNotItsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("marked"); // the stored key, absent when false
    QTest::addColumn<bool>("retried");
    // Spelled out here instead of taken from the model, because it has to match word for word what
    // older entries hold. Those have no mark, so this text is the only sign that they are to be
    // sent again.
    const QString earlier =
        u"The cloud did not take this operation yet. Halvic sends it again under the same id when the cloud answers."_s;
    QTest::newRow("stored before the mark, with the text of then") << earlier << false << true;
    QTest::newRow("marked, with today's text") << EmailMailCommandsViewModel::retryingText << true << true;
    QTest::newRow("marked, whatever its text") << u"Anything at all."_s << true << true;
    // The reverse of the first row: today's wording without the mark is not enough, so only the
    // earlier text is read as a mark.
    QTest::newRow("unmarked, with today's text") << EmailMailCommandsViewModel::retryingText << false << false;
    QTest::newRow("unconfirmed") << EmailMailCommandsViewModel::unconfirmedText << false << false;
}

void TstEmailMailCommandsViewModel::retriesFollowTheEntrysMarkNotItsText()
{
    // A dispatched trash without a record of the cloud, as the store holds it.
    QFETCH(QString, text);
    QFETCH(bool, marked);
    QFETCH(bool, retried);
    MailCommandsHarness h;
    const EmailMessageProjection m = h.addMessage(u"m1"_s);
    EmailMailCommandEntry e = entry(u"trash"_s, {m});
    e.dispatchedAt = e.createdAt;
    e.error = text;
    // The mark is put into the JSON by hand and not set on the entry, so that the reading side is
    // tested with the key present and with it absent.
    QJsonObject stored = e.toJson();
    if (marked)
        stored.insert(u"retriesByItself"_s, true);
    const EmailMailCommandEntry read = EmailMailCommandEntry::fromJson(stored);
    QCOMPARE(read.retriesByItself, retried);
    // Written again, it reads back the same, so the mark outlives a rewording of the text.
    QCOMPARE(EmailMailCommandEntry::fromJson(read.toJson()), read);
    // Saved before the load, as after a restart: the model learns of the waiting operation from
    // the store alone.
    h.store->saveMailCommand(read, 0, h.session());
    h.load();
    QCOMPARE(h.model->hasTurnedAwayOperations(), retried);
    awaitTask(h.model->retryTurnedAwayOperations());
    // One application for an entry that is retried and none for the others, which the retry must
    // pass over without sending them.
    QCOMPARE(h.mailbox.applications(e.id), retried ? 1 : 0);
}

// Runs on a QCoreApplication, which gives the timers and coroutines their event loop without
// needing a display. The moc output is included below because the Q_OBJECT class is defined in
// this source and not in a header.
QTEST_GUILESS_MAIN(TstEmailMailCommandsViewModel)
#include "tst_EmailMailCommandsViewModel.moc"
