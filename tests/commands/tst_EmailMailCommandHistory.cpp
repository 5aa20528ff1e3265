// The operations history: the words of each card as a table, the row model, and the polling of
// operations in flight (five per pass, only while the window is active).
#include "HistoryFixture.h"
#include "MailCommandsHarness.h"
#include "PoolWork.h"

#include "core/drafts/EmailMailCommandHistoryModel.h"
#include "core/drafts/EmailMailCommandRowText.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::test;

namespace {

QVariant role(const EmailMailCommandHistoryModel &model, int row, EmailMailCommandHistoryModel::Role r)
{
    return model.data(model.index(row), r);
}

} // namespace

// The two word tests call the text functions directly. The others put entries behind a view model
// and check rows, signals or the calls that reach the recorded actions.
class TstEmailMailCommandHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cardWords_data();
    void cardWords();
    void undoNotes_data();
    void undoNotes();
    void rowsFollowTheJournal();
    void busyEntriesDisableTheirCard();
    void pollsFiveInFlightWhileActive();
    void buttonsReachTheWorkspace();
    void aSendCardSaysWhyAndOpensItsDraft_data();
    void aSendCardSaysWhyAndOpensItsDraft();
    void aStatusCheckSaysWhatItFound();
};

void TstEmailMailCommandHistory::cardWords_data()
{
    // Each row holds a function that is applied to a fresh archive entry, so it states just what
    // differs from that entry and may even replace it entirely.
    QTest::addColumn<EntryChange>("change");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("firstMessage"); // messageStatusText of the entry's first message

    // Builds an archive of m1 and m2 with the given sources. The inner lambda captures by copy
    // because it runs in cardWords(), after this function and its arguments are gone.
    const auto archiveOf = [](QList<MailboxCommandRecord::Source> sources, QString status = u"confirmed"_s) {
        return EntryChange([=](EmailMailCommandEntry &e) {
            e.messages = {message(u"m1"_s), message(u"m2"_s)};
            e.mailbox = record(e, status, sources);
        });
    };
    QTest::newRow("confirmed and applied archive")
        << archiveOf({source(u"m1"_s, u"confirmed"_s, u"applied"_s), source(u"m2"_s, u"confirmed"_s, u"applied"_s)})
        << u"Archive"_s << u"Confirmed"_s << u"Provider confirmed"_s;
    // The provider's answer and the local state are separate: m1 is confirmed at the provider but
    // still pending here, and the message text has to say both.
    QTest::newRow("confirmed, not applied locally")
        << archiveOf({source(u"m1"_s, u"confirmed"_s, u"pending"_s)}, u"partial"_s) << u"Archive"_s << u"Partial"_s
        << u"Provider confirmed; local reconciliation pending"_s;
    // The change does nothing, so this row shows the words for a plain archive entry that has no
    // mailbox record.
    QTest::newRow("no record yet") << EntryChange([](EmailMailCommandEntry &) {}) << u"Archive"_s << u"Unconfirmed"_s
                                   << u"Result unconfirmed"_s;
    // The card takes its status from the record, the message from its own source. Here m2 has a
    // source and m1 has none, so the card says "Confirmed" while its first message stays
    // unconfirmed.
    QTest::newRow("message without a source") << archiveOf({source(u"m2"_s, u"confirmed"_s, u"applied"_s)})
                                              << u"Archive"_s << u"Confirmed"_s << u"Result unconfirmed"_s;
    // The reason code is shown with its underscores turned into spaces: message_not_found becomes
    // "message not found".
    QTest::newRow("failed with a reason") << EntryChange([](EmailMailCommandEntry &e) {
        e.action = u"trash"_s;
        e.mailbox = record(e, u"failed"_s, {source(u"m1"_s, u"failed"_s, u"pending"_s)});
        e.mailbox->sources[0].reason = u"message_not_found"_s;
    }) << u"Trash"_s << u"Failed"_s << u"Failed: message not found"_s;
    // The source states equal those of the confirmed archive above; the action alone turns
    // "Provider confirmed" into "Restored".
    QTest::newRow("restore") << EntryChange([](EmailMailCommandEntry &e) {
        e.action = u"unarchive"_s;
        e.mailbox = record(e, u"confirmed"_s, {source(u"m1"_s, u"confirmed"_s, u"applied"_s)});
    }) << u"Restore archived mail"_s
                             << u"Confirmed"_s << u"Restored"_s;
    // Adds one read update per wanted value, since the title depends on the whole list: {true}
    // reads "Mark as read", {false, false} "Mark as unread", and {true, false} the neutral "Update
    // read state".
    const auto readOf = [](QList<bool> wanted) {
        return EntryChange([=](EmailMailCommandEntry &e) {
            e.action = u"set_read_state"_s;
            QList<MailReadUpdate> updates;
            for (bool w : wanted)
                updates.append({u"m1"_s, w});
            e.readUpdates = updates;
            // The source is confirmed but superseded. The message text reports that a newer read
            // state was kept, while the card still says "Pending" from the record.
            e.mailbox = record(e, u"pending"_s, {source(u"m1"_s, u"confirmed"_s, u"superseded"_s)});
        });
    };
    QTest::newRow("mark as read") << readOf({true}) << u"Mark as read"_s << u"Pending"_s
                                  << u"Newer read state preserved"_s;
    QTest::newRow("mark as unread") << readOf({false, false}) << u"Mark as unread"_s << u"Pending"_s
                                    << u"Newer read state preserved"_s;
    QTest::newRow("mixed read state") << readOf({true, false}) << u"Update read state"_s << u"Pending"_s
                                      << u"Newer read state preserved"_s;
    // Replaces the archive entry with a send before applying the row's change. A send has no
    // messages, so these rows give an empty firstMessage, which cardWords() then does not compare.
    const auto sendWith = [](std::function<void(EmailMailCommandEntry &)> more) {
        return EntryChange([=](EmailMailCommandEntry &e) {
            e = entry(u"send"_s);
            more(e);
        });
    };
    QTest::newRow("send without a record") << sendWith([](auto &) {}) << u"Send"_s << u"Unconfirmed"_s << QString();
    // Without a record of the cloud, what the app knows of its attempt: refused for good, or
    // being sent again by the app itself.
    QTest::newRow("archive refused for good") << EntryChange([](EmailMailCommandEntry &e) {
        e.dispatchedAt = e.createdAt;
        e.refusedAt = e.createdAt;
        e.error = u"The cloud refused this operation: Invalid request. It will not be sent again."_s;
    }) << u"Archive"_s << u"Refused"_s << u"Not changed"_s;
    // Differs from the refused archive above in that retriesByItself is set and refusedAt is not.
    // The message stays "Result unconfirmed", because a change may still come of it.
    QTest::newRow("archive sent again by the app") << EntryChange([](EmailMailCommandEntry &e) {
        e.dispatchedAt = e.createdAt;
        e.retriesByItself = true;
    }) << u"Archive"_s << u"Retrying"_s << u"Result unconfirmed"_s;
    // The error text is the one thing set here, and it moves the status from "Unconfirmed" to "Not
    // sent". The status thus depends on this exact constant, so code that records the case must
    // use it too.
    QTest::newRow("send the cloud has no record of")
        << sendWith([](auto &e) { e.error = EmailMailCommandsViewModel::notSentText; }) << u"Send"_s << u"Not sent"_s
        << QString();
    QTest::newRow("send refused without a record") << sendWith([](auto &e) {
        e.refusedAt = e.createdAt;
        e.error = EmailMailCommandsViewModel::sendRefusalText(u"Invalid request"_s);
    }) << u"Send"_s << u"Refused"_s << QString();
    QTest::newRow("uncertain send") << sendWith([](auto &e) { e.send = sendCommand(u"uncertain"_s); }) << u"Send"_s
                                    << u"Uncertain"_s << QString();
    QTest::newRow("accepted command") << sendWith([](auto &e) { e.send = sendCommand(u"accepted"_s); }) << u"Send"_s
                                      << u"Provider accepted"_s << QString();
    // The receipt is default-constructed: its presence is what counts as acceptance, without a
    // send command and without any field being filled in.
    QTest::newRow("accepted receipt") << sendWith([](auto &e) { e.acceptedSendReceipt = MailSendReceipt{}; })
                                      << u"Send"_s << u"Provider accepted"_s << QString();
    QTest::newRow("another attempt") << sendWith([](auto &e) { e.relatedSend = sendCommand(u"prepared"_s); })
                                     << u"Send"_s << u"Another attempt exists"_s << QString();
    // A recorded discard takes precedence over the send's own result: the command is "failed", yet
    // the card speaks of the discard.
    QTest::newRow("discard without receipt") << sendWith([](auto &e) {
        e.send = sendCommand(u"failed"_s);
        e.discardIntent = discardIntent();
    }) << u"Send"_s << u"Discard unconfirmed"_s
                                             << QString();
    // Once a receipt exists, its state replaces "Discard unconfirmed": pending here, applied in
    // the next row.
    QTest::newRow("discard pending") << sendWith([](auto &e) {
        e.discardIntent = discardIntent();
        e.discardReceipt = deleteCommand(e, u"pending"_s, u"pending"_s);
    }) << u"Send"_s << u"Discard pending"_s
                                     << QString();
    QTest::newRow("discard applied") << sendWith([](auto &e) {
        e.discardIntent = discardIntent();
        e.discardReceipt = deleteCommand(e, u"confirmed"_s, u"applied"_s);
    }) << u"Send"_s << u"Provider draft discarded"_s
                                     << QString();
}

void TstEmailMailCommandHistory::cardWords()
{
    QFETCH(EntryChange, change);
    QFETCH(QString, title);
    QFETCH(QString, status);
    QFETCH(QString, firstMessage);
    // A new entry per row keeps one row's change from reaching the next.
    EmailMailCommandEntry e = entry(u"archive"_s);
    change(e);
    QCOMPARE(operationTitle(e), title);
    QCOMPARE(operationStatusText(e), status);
    // Sends have no messages, and first() on an empty list is not allowed.
    if (!e.messages.isEmpty())
        QCOMPARE(messageStatusText(e.messages.first().id, e), firstMessage);
}

void TstEmailMailCommandHistory::undoNotes_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("note");
    // This code and the next differ but share one note, since in both cases the user waits for the
    // same thing.
    QTest::newRow("projection pending") << u"archive_projection_pending"_s
                                        << u"Undo is waiting for mailbox reconciliation."_s;
    QTest::newRow("identity pending") << u"archive_identity_pending"_s
                                      << u"Undo is waiting for mailbox reconciliation."_s;
    QTest::newRow("in progress") << u"archive_in_progress"_s
                                 << u"Undo becomes available after archival is confirmed."_s;
    QTest::newRow("expired") << u"undo_expired"_s << u"The provider restore window has expired."_s;
    QTest::newRow("requested") << u"already_requested"_s
                               << u"Undo was already requested. Its result appears separately."_s;
    // A code without a note of its own falls back to a prefix plus the code with spaces for
    // underscores, so an unfamiliar reason still reads as text.
    QTest::newRow("other") << u"provider_said_no_thanks"_s << u"Undo unavailable: provider said no thanks"_s;
}

void TstEmailMailCommandHistory::undoNotes()
{
    QFETCH(QString, reason);
    QFETCH(QString, note);
    QCOMPARE(undoNoteText(reason), note);
}

void TstEmailMailCommandHistory::rowsFollowTheJournal()
{
    // The explicit empty list makes the history start without entries, so that the change of
    // isEmpty can be observed.
    HistoryFixture f(QList<EmailMailCommandEntry>{});
    EmailMailCommandHistoryModel &rows = *f.history->rows();
    // The tester stays attached for the rest of the test and reports inconsistent model signals or
    // indexes as test failures.
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(f.history->isEmpty());
    QSignalSpy empty(f.history.get(), &EmailMailCommandHistoryViewModel::emptyChanged);
    const QList<EmailMailCommandEntry> sample = sampleHistory();
    // An upserted entry goes to the top of the list. Adding the sample from last to first
    // therefore leaves the rows in sample order, with sample.first() at row 0.
    for (auto it = sample.crbegin(); it != sample.crend(); ++it)
        f.commands->upsert(*it);
    // Five upserts give one signal: it tells of the change from empty to filled, not of each added
    // row.
    QCOMPARE(empty.count(), 1);
    QCOMPARE(rows.rowCount(), 5);

    using R = EmailMailCommandHistoryModel;
    QCOMPARE(role(rows, 0, R::EntryIdRole).toString(), u"op-archive"_s);
    QCOMPARE(role(rows, 0, R::MessageSubjectsRole).toStringList(), (QStringList{u"Hello"_s, u"Source message"_s}));
    // Each line joins the account and the message's status text, in the same order as the subjects
    // above, so index 1 in both lists means the same message.
    QCOMPARE(role(rows, 0, R::MessageDetailsRole).toStringList(),
             (QStringList{u"acct-1 · Provider confirmed"_s,
                          u"acct-1 · Provider confirmed; local reconciliation pending"_s}));
    QVERIFY(role(rows, 0, R::CanUndoRole).toBool());
    QCOMPARE(role(rows, 1, R::SendingAccountTextRole).toString(), u"Sending account: acct-9"_s);
    QCOMPARE(role(rows, 1, R::EvidenceReasonRole).toString(), u"not in sent folder"_s);
    // Whether sent evidence can be checked is decided per entry: the uncertain card in row 1
    // offers it, while row 2 does not.
    QVERIFY(role(rows, 1, R::CanReconcileRole).toBool());
    QVERIFY(!role(rows, 2, R::CanReconcileRole).toBool());
    QCOMPARE(role(rows, 2, R::ErrorTextRole).toString(), EmailMailCommandsViewModel::unconfirmedText);
    QCOMPARE(role(rows, 3, R::MessageDetailsRole).toStringList(),
             (QStringList{u"acct-1 · Failed: provider rate limited"_s, u"acct-1 · Newer read state preserved"_s}));
    QCOMPARE(role(rows, 4, R::DraftSubjectRole).toString(), u"<b>Quarterly plan</b>"_s); // shown as written
    QCOMPARE(role(rows, 4, R::DiscardNoteRole).toString(), sample.at(4).discardOutcomeMessage());

    // Once the archive's undo is listed, its button goes, although the window is still open.
    EmailMailCommandEntry undo = entry(u"unarchive"_s);
    // originalArchiveOperationId ties the undo to the archive. The undo is an entry of its own and
    // gets its own card.
    undo.id = u"undo:op-archive"_s;
    undo.originalArchiveOperationId = u"op-archive"_s;
    f.commands->upsert(undo);
    QCOMPARE(rows.rowCount(), 6);
    // The undo took row 0 and pushed the archive down to row 1.
    QCOMPARE(role(rows, 1, R::EntryIdRole).toString(), u"op-archive"_s);
    QVERIFY(!role(rows, 1, R::CanUndoRole).toBool());

    // A new revision of a listed entry changes its card in place.
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    // Both spies start here, so the signals of the earlier upserts are not in their counts.
    QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
    EmailMailCommandEntry archive = sample.first();
    archive.revision = 2;
    // Undo is no longer available, there is no expiry time, and the code undo_expired supplies the
    // note checked below.
    archive.undoAvailability = MailboxUndoAvailability{false, {}, u"undo_expired"_s};
    f.commands->upsert(archive);
    QCOMPARE(reset.count(), 1); // it moved to the top
    QCOMPARE(role(rows, 0, R::UndoNoteRole).toString(), u"The provider restore window has expired."_s);
    // The archive is already on top, so this upsert leaves the order alone and is reported as
    // dataChanged. The count of 1 covers both upserts: the move before it was announced by the
    // reset and not by a row change as well.
    f.commands->upsert(archive);
    QCOMPARE(changed.count(), 1);
}

void TstEmailMailCommandHistory::busyEntriesDisableTheirCard()
{
    MailCommandsHarness h;
    const EmailMessageProjection m = h.addMessage(u"m1"_s);
    h.load();
    // The command is recorded before the row model is built, so its card is at row 0 when
    // dispatch() starts.
    const EmailMailCommandEntry recorded = awaitTask(h.model->prepareCommand(u"archive"_s, {m}, {}, u"op-b"_s, {}));
    EmailMailCommandHistoryModel rows(h.model.get());
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Left empty until a sample is taken, so the comparison with true fails both when the card was
    // not busy and when the hook never got to look.
    std::optional<bool> busyInFlight;
    // The hook samples the busy role while dispatch() is under way. It waits until a request has
    // gone out and then keeps the first sample, so a later call, when the card may be free again,
    // cannot overwrite it.
    h.counter.hook = [&](int) {
        if (!h.requests.isEmpty() && !busyInFlight)
            busyInFlight = role(rows, 0, EmailMailCommandHistoryModel::BusyRole).toBool();
    };
    awaitTask(h.model->dispatch(recorded));
    QCOMPARE(busyInFlight, true);
    // The flag has to be cleared once dispatch() is done, or the card would stay disabled.
    QVERIFY(!role(rows, 0, EmailMailCommandHistoryModel::BusyRole).toBool());
}

void TstEmailMailCommandHistory::pollsFiveInFlightWhileActive()
{
    QList<EmailMailCommandEntry> inFlight;
    // Seven entries in flight are more than the five one pass may take, so the limit shows.
    for (int i = 0; i < 7; ++i) {
        EmailMailCommandEntry e = entry(u"archive"_s, {message(u"m"_s + QString::number(i))});
        e.id = u"op-"_s + QString::number(i);
        e.mailbox = record(e, u"pending"_s, {source(e.messages.first().id, u"pending"_s, u"pending"_s)});
        QVERIFY(e.needsStatusPolling());
        inFlight.append(e);
    }
    // The settled entry goes in at position 1, inside the first five. The pass must skip it before
    // counting: the list starts op-0, settled, op-1, op-2, op-3, op-4, and taking the first five
    // rows and filtering afterwards would poll just four.
    EmailMailCommandEntry settled = sampleHistory().at(2);
    QVERIFY(!settled.needsStatusPolling());
    inFlight.insert(1, settled);
    HistoryFixture f(inFlight);
    const QStringList firstFive{u"status op-0"_s, u"status op-1"_s, u"status op-2"_s, u"status op-3"_s,
                                u"status op-4"_s};

    // The window is made inactive before the history appears, so that appeared() loads the first
    // page but starts no poll.
    f.history->setWindowActive(false);
    f.history->appeared();
    QCOMPARE(f.actions->calls, QStringList{u"load first"_s}); // a background window polls nothing
    f.actions->calls.clear();
    f.history->setWindowActive(true);
    // Compared without running the event loop, so the first pass has to make its calls within
    // setWindowActive() itself.
    QCOMPARE(f.actions->calls, firstFive); // an immediate pass, in list order
    f.actions->calls.clear();
    // The second pass starts from the top again. As long as the first five are in flight, op-5 and
    // op-6 are not polled.
    QTRY_COMPARE_WITH_TIMEOUT(f.actions->calls, firstFive, 5000); // the next pass, after the pause
    // The poll holds the actions while it runs; an ended poll has returned at once, not stayed
    // suspended in its pause.
    QCOMPARE(f.actions.use_count(), 3);
    // Checked straight after the call: the poll must give up its reference at once, leaving the
    // fixture's and the view model's.
    f.history->disappeared();
    QCOMPARE(f.actions.use_count(), 2);
    f.actions->calls.clear();
    // Lets queued work run before the check, so a poll that merely had its next pass waiting would
    // be caught.
    QVERIFY(flushQueuedWork());
    QVERIFY(f.actions->calls.isEmpty());

    // Second way to end a poll: the view model is destroyed while it runs. The count falls from 3
    // to 1, so neither the view model nor the poll may keep the actions alive.
    f.history->appeared();
    QCOMPARE(f.actions.use_count(), 3);
    f.history.reset();
    QCOMPARE(f.actions.use_count(), 1);
}

void TstEmailMailCommandHistory::buttonsReachTheWorkspace()
{
    HistoryFixture f;
    QSignalSpy thread(f.history.get(), &EmailMailCommandHistoryViewModel::providerThreadRequested);
    f.history->loadOlder();
    f.history->checkStatus(u"op-trash"_s);
    // Checking for sent evidence goes through the same status action as checkStatus(), with
    // reconciling switched on; the recorded call differs by that word.
    f.history->checkSentEvidence(u"op-send"_s);
    f.history->undoArchive(u"op-archive"_s);
    // A send's card opens its draft; a card of another operation has none to open.
    f.history->openDraft(u"op-send"_s);
    f.history->openDraft(u"op-trash"_s);
    // Six calls were made above and five are expected, in order: opening a draft from the trash
    // card must not reach the actions at all.
    QCOMPARE(f.actions->calls,
             (QStringList{u"load appending"_s, u"status op-trash"_s, u"status op-send reconciling"_s,
                          u"undo op-archive"_s, u"open draft:new:1"_s}));
    // Row 0 is the archive and index 1 its second message, m2. Index 7 is out of range and has to
    // be ignored, so a single signal is expected.
    f.history->openMessage(0, 1);
    f.history->openMessage(0, 7);
    QCOMPARE(thread.count(), 1);
    QCOMPARE(thread.first(), (QVariantList{u"m2"_s, u"acct-1"_s, u"pm-m2"_s}));
}

void TstEmailMailCommandHistory::aSendCardSaysWhyAndOpensItsDraft_data()
{
    QTest::addColumn<EntryChange>("change");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("opensDraft");
    // The entry's own error is not set here, so the text on the card comes from the failure inside
    // the send command.
    QTest::newRow("refused by the provider") << EntryChange([](EmailMailCommandEntry &e) {
        e.send = sendCommand(u"failed"_s);
        e.send->failure = MailSendCommandResponse::Command::Failure{422, u"provider_rejected"_s,
                                                                    u"The provider refused this message."_s};
    }) << u"Failed"_s << u"The provider refused this message."_s
                                             << true;
    QTest::newRow("not sent") << EntryChange(
        [](EmailMailCommandEntry &e) { e.error = EmailMailCommandsViewModel::notSentText; })
                              << u"Not sent"_s << EmailMailCommandsViewModel::notSentText << true;
    // An accepted send has no error to show, and its draft can no longer be opened from the card.
    QTest::newRow("accepted") << EntryChange([](EmailMailCommandEntry &e) { e.send = sendCommand(u"accepted"_s); })
                              << u"Provider accepted"_s << QString() << false;
    // The command failed as in the first row, but the recorded discard changes everything the card
    // shows: the status speaks of the discard, there is no error, and the draft cannot be opened.
    QTest::newRow("discard recorded") << EntryChange([](EmailMailCommandEntry &e) {
        e.send = sendCommand(u"failed"_s);
        e.discardIntent = discardIntent();
    }) << u"Discard unconfirmed"_s << QString()
                                      << false;
}

void TstEmailMailCommandHistory::aSendCardSaysWhyAndOpensItsDraft()
{
    QFETCH(EntryChange, change);
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(bool, opensDraft);
    EmailMailCommandEntry e = entry(u"send"_s);
    e.id = u"op-send"_s;
    change(e);
    // The history holds just this entry, so its card is row 0. Reading through the model also
    // checks that the roles pass on the words for this entry.
    HistoryFixture f(QList<EmailMailCommandEntry>{e});
    EmailMailCommandHistoryModel &rows = *f.history->rows();
    QCOMPARE(rows.rowCount(), 1);
    const QModelIndex card = rows.index(0);
    QCOMPARE(rows.data(card, EmailMailCommandHistoryModel::StatusTextRole).toString(), status);
    QCOMPARE(rows.data(card, EmailMailCommandHistoryModel::ErrorTextRole).toString(), error);
    QCOMPARE(rows.data(card, EmailMailCommandHistoryModel::CanOpenDraftRole).toBool(), opensDraft);
}

void TstEmailMailCommandHistory::aStatusCheckSaysWhatItFound()
{
    // A settled card looks the same after its check: the sheet says what the check found.
    HistoryFixture f;
    QSignalSpy found(f.history.get(), &EmailMailCommandHistoryViewModel::checkFindingChanged);
    QVERIFY(f.history->checkFinding().isEmpty());
    // The finding is put together from the card's title and status: "Archive" and "Confirmed" give
    // "Checked Archive: Confirmed."
    f.history->checkStatus(u"op-archive"_s);
    // The check finishes asynchronously, so the test waits for the signal before it reads the
    // finding.
    QTRY_COMPARE(found.count(), 1);
    QCOMPARE(f.history->checkFinding(), u"Checked Archive: Confirmed."_s);

    // A check the cloud did not answer says so, and that the card keeps what was known.
    f.actions->onCall = [](const QString &) { throw HalvicMailCloudError::offline(); };
    // From here on the recorded action throws an offline error when called. The check has to turn
    // that into a finding and not let the error escape or leave the previous text standing.
    f.history->checkStatus(u"op-trash"_s);
    // The spy is not cleared in between, so 2 means one more change after the first check.
    QTRY_COMPARE(found.count(), 2);
    QCOMPARE(f.history->checkFinding(),
             u"Checked Trash: the cloud could not be asked now; the card shows what was known before."_s);
}

QTEST_GUILESS_MAIN(TstEmailMailCommandHistory)
#include "tst_EmailMailCommandHistory.moc"
