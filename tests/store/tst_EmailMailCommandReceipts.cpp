/*
 * Tests how the answer to a recorded mail operation is carried into the locally stored mail. Most
 * tests save an operation entry, let the stored mail or the answer differ in some way, hand the
 * answered entry to applyMailCommandReceipt, and compare the returned entry and the reloaded mail
 * with what should remain. One test instead stores an entry that was already applied and checks
 * whether its note survives being read back. The fixture, store and snapshot members are shared
 * and rebuilt by init(). Revisions must run in order: the request is saved against 0, a later
 * answer against 1, and applying takes the next number.
 */
#include "../commands/MailCommandFixtures.h"
#include "StoreFixture.h"

#include "core/model/EmailMessageLabelRules.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailSQLiteStore.h"

#include <QtTest/QTest>

#include <memory>

using namespace halvic;
using namespace halvic::test;

namespace {

// Tests compare the whole sentence. On reading back, the store drops this note only if it is the
// entire error text and the stored mail shows the change, so the wording here must match the
// store's exactly.
const QString refreshedText =
    u"Provider mail was refreshed after this request. Its newer state was preserved; the old receipt will not be applied again."_s;
// Expected when the message itself differs from the one the request carried, for example by a
// label gained locally. The note above belongs to a provider save made since the request.
const QString newerMailboxText =
    u"Newer mailbox changes were preserved. Refresh mail to see the provider\u2019s current state."_s;

using SnapshotChange = std::function<void(EmailWorkspaceSnapshot &)>;
using SourceChange = std::function<void(MailboxCommandRecord::Source &)>;

} // namespace

// QTest moves row values through Qt's meta-type system, so the std::function columns have to be
// declared to it. The macro specializes a Qt template and therefore stands outside the unnamed
// namespace.
Q_DECLARE_METATYPE(SnapshotChange)
Q_DECLARE_METATYPE(SourceChange)

class TstEmailMailCommandReceipts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void appliesAConfirmedArchiveOnce();
    // QtTest finds a data function by the test's name plus "_data" and runs the test once for each
    // row. Renaming only one of the pair leaves QFETCH without its columns.
    void keepsNewerLocalState_data();
    void keepsNewerLocalState();
    void appliesAConfirmedJunkLikeTheOtherActions();
    void anEarlierNoteReadsBackOnlyWhereItApplies_data();
    void anEarlierNoteReadsBackOnlyWhereItApplies();
    void refusesAnswersOfAnotherRequest();
    void appliesSendResults_data();
    void appliesSendResults();

private:
    /// Stores the snapshot and the recorded entry, then its answer as revision 2.
    EmailMailCommandEntry recordWithAnswer(EmailMailCommandEntry e, const QList<MailboxCommandRecord::Source> &sources);
    EmailMessageProjection storedMessage(const QString &id);

    std::unique_ptr<StoreFixture> m_fixture;
    std::unique_ptr<EmailSQLiteStore> m_store;
    // The mail as init() saved it. Tests change copies, so its updatedAt stays the reference for
    // telling a later provider save from a local one.
    EmailWorkspaceSnapshot m_snapshot;
};

// QtTest calls this before each test function and each data row, so no row sees mail or entries
// left by another.
void TstEmailMailCommandReceipts::init()
{
    m_fixture = std::make_unique<StoreFixture>();
    m_store = m_fixture->openStore(owner);
    m_snapshot = EmailWorkspaceSnapshot();
    m_snapshot.messages = {message(u"m1"_s), message(u"m2"_s)};
    m_snapshot.drafts = {draft()};
    m_snapshot.updatedAt = Date::fromEpochMilliseconds(1'765'000'000'000);
    // The true marks this as provider data. It is saved before any request is recorded, so it does
    // not count as newer mail when an answer is applied.
    m_store->saveSnapshot(m_snapshot, true);
}

// Takes an entry at its first revision and returns it as revision 2, the form
// applyMailCommandReceipt expects. It saves no mail itself: the messages come from init() or from
// a save the test made beforehand.
EmailMailCommandEntry TstEmailMailCommandReceipts::recordWithAnswer(EmailMailCommandEntry e,
                                                                    const QList<MailboxCommandRecord::Source> &sources)
{
    // The second argument is the revision the store must hold at this moment: 0 for an entry it
    // has not seen, then 1 for the answer that replaces it.
    m_store->saveMailCommand(e, 0);
    e.revision = 2;
    e.mailbox = record(e, u"confirmed"_s, sources);
    m_store->saveMailCommand(e, 1);
    return e;
}

// Reloads the snapshot on each call, so a check sees what was written and not only what a method
// returned. An unknown id gives an empty projection, which makes a comparison fail instead of
// crashing.
EmailMessageProjection TstEmailMailCommandReceipts::storedMessage(const QString &id)
{
    for (const EmailMessageProjection &m : m_store->loadSnapshot().messages) {
        if (m.id == id)
            return m;
    }
    return {};
}

// The plain case: nothing changed since the request, so the archive reaches m1 and the operation
// is finished without a note.
void TstEmailMailCommandReceipts::appliesAConfirmedArchiveOnce()
{
    const EmailMailCommandEntry answered =
        recordWithAnswer(entry(u"archive"_s, {message(u"m1"_s)}), {source(u"m1"_s, u"confirmed"_s, u"applied"_s)});

    const auto [applied, snapshot] = m_store->applyMailCommandReceipt(answered);
    // The request was revision 1 and its answer 2, so recording the local result makes 3.
    QCOMPARE(applied.revision, 3);
    QCOMPARE(applied.localAppliedIds, QStringList{u"m1"_s});
    QCOMPARE(applied.error, std::nullopt);
    QVERIFY(!applied.isUnresolved());
    // The expected labels come from the shared label rules, so this test follows them if archiving
    // changes its labels. It checks that the receipt uses those rules, not what the rules say.
    const EmailMessageProjection archived = applying(message(u"m1"_s), MailMessageAction::archive);
    QCOMPARE(storedMessage(u"m1"_s).labels, archived.labels);
    QCOMPARE(storedMessage(u"m2"_s), message(u"m2"_s));
    // The returned entry must equal the saved one, or a caller's next save would start from a
    // state the store does not hold.
    QCOMPARE(m_store->mailCommand(applied.id), applied);

    // The same answer again changes no message; only the entry's revision moves.
    const auto [again, unchanged] = m_store->applyMailCommandReceipt(applied);
    QCOMPARE(again.revision, 4);
    QCOMPARE(unchanged.messages, snapshot.messages);
}

// Each row names a change to the stored mail and a change to the answer, then three results:
// whether the receipt altered m1, whether m1 counts as applied, and the note left on the entry.
void TstEmailMailCommandReceipts::keepsNewerLocalState_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<SnapshotChange>("local");
    QTest::addColumn<SourceChange>("answer");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("appliedLocally");
    QTest::addColumn<QString>("note");

    const auto noLocal = SnapshotChange([](auto &) {});
    const auto plainAnswer = SourceChange([](auto &) {});
    // Moving updatedAt by one second makes the test save this as provider data. The newer copy of
    // m1 is not archived over, yet m1 is listed as applied, so the operation ends and the note
    // says why.
    QTest::newRow("provider data stored since")
        << u"archive"_s << SnapshotChange([](auto &s) { s.updatedAt = s.updatedAt.addingSeconds(1); }) << plainAnswer
        << false << true << refreshedText;
    // A sync after the request that already shows the change: the operation is confirmed and
    // nothing newer was kept from it, so the entry carries no note.
    QTest::newRow("provider data since shows the change") << u"archive"_s << SnapshotChange([](auto &s) {
        s.messages[0] = applying(s.messages[0], MailMessageAction::archive);
        s.updatedAt = s.updatedAt.addingSeconds(1);
    }) << plainAnswer << false << true << QString();
    // The provider's own copy, synced since: out of the inbox, without the client's "archived".
    QTest::newRow("provider data since shows the change in its own words")
        << u"archive"_s << SnapshotChange([](auto &s) {
               s.messages[0].labels.removeAll(u"INBOX"_s);
               s.updatedAt = s.updatedAt.addingSeconds(1);
           })
        << plainAnswer << false << true << QString();
    // updatedAt stays put, so this is a local save. The receipt leaves m1 exactly as it is, label
    // included, and still lists it as applied.
    QTest::newRow("a user label gained") << u"archive"_s
                                         << SnapshotChange([](auto &s) { s.messages[0].labels.append(u"Receipts"_s); })
                                         << plainAnswer << false << true << newerMailboxText;
    // The stored id already equals the new one in the answer, so the difference from the request
    // is explained by the operation itself and the archive goes ahead. This is the only row where
    // the message changes.
    QTest::newRow("moved to a new provider id")
        << u"archive"_s << SnapshotChange([](auto &s) { s.messages[0].providerMessageId = u"pm-moved"_s; })
        << SourceChange([](auto &s) { s.newProviderMessageId = u"pm-moved"_s; }) << true << true << QString();
    // The request asked for read and the message was marked unread afterwards. The later choice
    // wins, with a note of its own for read state.
    QTest::newRow("read state changed since")
        << u"set_read_state"_s << SnapshotChange([](auto &s) { s.messages[0].isUnread = true; })
        << SourceChange([](auto &s) { s.requestedIsRead = true; }) << false << true
        << u"A newer read-state change was preserved."_s;
    // Without a confirmed answer nothing may be applied: m1 stays off the applied list, so a later
    // answer can still take effect.
    QTest::newRow("still pending") << u"archive"_s << noLocal << SourceChange([](auto &s) {
        s.status = u"pending"_s;
        s.projection = u"pending"_s;
    }) << false << false << QString();
}

void TstEmailMailCommandReceipts::keepsNewerLocalState()
{
    QFETCH(QString, action);
    QFETCH(SnapshotChange, local);
    QFETCH(SourceChange, answer);
    QFETCH(bool, changed);
    QFETCH(bool, appliedLocally);
    QFETCH(QString, note);

    EmailMailCommandEntry e = entry(action, {message(u"m1"_s)});
    MailboxCommandRecord::Source s = source(u"m1"_s, u"confirmed"_s, u"applied"_s);
    answer(s);
    // The action needs its wanted value for each message, here true for m1, the same value the row
    // puts in the answer's requestedIsRead.
    if (action == u"set_read_state"_s)
        e.readUpdates = QList<MailReadUpdate>{{u"m1"_s, true}};
    m_store->saveMailCommand(e, 0);

    // What happened locally after the request was recorded; a provider save moves the
    // observation revision, a local one does not.
    EmailWorkspaceSnapshot later = m_snapshot;
    local(later);
    // The row's own updatedAt only tells the two kinds of save apart. It is then overwritten, so
    // all rows are stored with the same time, five seconds after the first snapshot.
    const bool providerSave = later.updatedAt != m_snapshot.updatedAt;
    later.updatedAt = m_snapshot.updatedAt.addingSeconds(5);
    {
        m_store->saveSnapshot(later, providerSave);
    }
    // Read after the local change is saved, so the comparison below measures only what the receipt
    // does.
    const EmailMessageProjection before = storedMessage(u"m1"_s);

    e.revision = 2;
    // The record as a whole is "partial" in all rows, while m1's own status varies. Confirmed rows
    // are applied all the same, which shows that the decision is made for each message.
    e.mailbox = record(e, u"partial"_s, {s});
    m_store->saveMailCommand(e, 1);
    const EmailMailCommandEntry applied = m_store->applyMailCommandReceipt(e).first;

    QCOMPARE(storedMessage(u"m1"_s) != before, changed);
    QCOMPARE(applied.localAppliedIds.contains(u"m1"_s), appliedLocally);
    QCOMPARE(applied.error.value_or(QString()), note);
    if (s.newProviderMessageId && changed)
        QCOMPARE(storedMessage(u"m1"_s).providerMessageId.toString(), *s.newProviderMessageId);
}

// The note goes only when both messages show the requested change. With m1 archived and m2
// untouched, or m2 missing, it stays, since the change cannot be seen on all of them.
void TstEmailMailCommandReceipts::anEarlierNoteReadsBackOnlyWhereItApplies_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<SnapshotChange>("stored"); // the stored mail when the entry is read back
    QTest::addColumn<QString>("written"); // the note the entry was stored with
    QTest::addColumn<QString>("readBack");

    const auto archived = SnapshotChange([](auto &s) {
        s.messages[0] = applying(s.messages[0], MailMessageAction::archive);
        s.messages[1] = applying(s.messages[1], MailMessageAction::archive);
    });
    QTest::newRow("the stored mail shows the archive") << u"archive"_s << archived << refreshedText << QString();
    QTest::newRow("the provider's copies show the archive") << u"archive"_s << SnapshotChange([](auto &s) {
        s.messages[0].labels.removeAll(u"INBOX"_s);
        s.messages[1].labels.removeAll(u"INBOX"_s);
    }) << refreshedText << QString();
    QTest::newRow("one message does not show it") << u"archive"_s << SnapshotChange([](auto &s) {
        s.messages[0] = applying(s.messages[0], MailMessageAction::archive);
    }) << refreshedText << refreshedText;
    QTest::newRow("none shows it") << u"archive"_s << SnapshotChange([](auto &) {}) << refreshedText << refreshedText;
    QTest::newRow("the stored mail shows the read change") << u"set_read_state"_s << SnapshotChange([](auto &s) {
        s.messages[0].isUnread = false;
        s.messages[1].isUnread = false;
    }) << refreshedText << QString();
    QTest::newRow("a message is gone from the stored mail") << u"archive"_s << SnapshotChange([](auto &s) {
        s.messages[0] = applying(s.messages[0], MailMessageAction::archive);
        s.messages.removeAt(1);
    }) << refreshedText << refreshedText;
    QTest::newRow("another text stays") << u"archive"_s << archived << newerMailboxText << newerMailboxText;
    // Guards against matching by search: a longer text that merely contains the note must come
    // back whole.
    QTest::newRow("the note within other text stays")
        << u"archive"_s << archived << refreshedText + u" More."_s << refreshedText + u" More."_s;
}

// Builds the finished entry by hand, bypassing applyMailCommandReceipt, because the note has to be
// present whatever the stored mail shows.
void TstEmailMailCommandReceipts::anEarlierNoteReadsBackOnlyWhereItApplies()
{
    QFETCH(QString, action);
    QFETCH(SnapshotChange, stored);
    QFETCH(QString, written);
    QFETCH(QString, readBack);

    // As an earlier build left it: applied, with the note on the card whatever the stored mail
    // showed.
    EmailMailCommandEntry e = entry(action, {message(u"m1"_s), message(u"m2"_s)});
    QList<MailboxCommandRecord::Source> sources{source(u"m1"_s, u"confirmed"_s, u"applied"_s),
                                                source(u"m2"_s, u"confirmed"_s, u"applied"_s)};
    if (action == u"set_read_state"_s) {
        e.readUpdates = QList<MailReadUpdate>{{u"m1"_s, true}, {u"m2"_s, true}};
        for (MailboxCommandRecord::Source &s : sources)
            s.requestedIsRead = true;
    }
    e = recordWithAnswer(e, sources);
    e.revision = 3;
    e.localAppliedIds = {u"m1"_s, u"m2"_s};
    e.error = written;
    m_store->saveMailCommand(e, 2);

    EmailWorkspaceSnapshot later = m_snapshot;
    stored(later);
    later.updatedAt = m_snapshot.updatedAt.addingSeconds(5);
    // The mail is saved after the entry, so the note must be judged when the entry is read,
    // against the mail stored by then.
    m_store->saveSnapshot(later, true);

    QCOMPARE(m_store->mailCommand(e.id)->error.value_or(QString()), readBack);
    // The single lookup and the page must agree, or the same operation would show a note in one
    // place and not in the other.
    const QList<EmailMailCommandEntry> page = m_store->mailCommands(0);
    QCOMPARE(page.size(), 1);
    QCOMPARE(page.first().error.value_or(QString()), readBack);
    // Read back so, the entry takes its next revision as any other.
    EmailMailCommandEntry next = *m_store->mailCommand(e.id);
    // The entry read back may lack the note that its stored revision 3 still has. Saving revision
    // 4 from it must not be refused as a changed operation.
    next.revision = 4;
    m_store->saveMailCommand(next, 3);
    QCOMPARE(m_store->mailCommand(e.id)->error.value_or(QString()), readBack);
}

// One receipt with two outcomes: m1 is unchanged and becomes junk, while m2 has a new label and is
// left alone. Both are listed as applied, and one note covers the entry.
void TstEmailMailCommandReceipts::appliesAConfirmedJunkLikeTheOtherActions()
{
    // The entry carries m2 without the extra label, so the stored copy saved below differs from
    // what was requested.
    EmailMailCommandEntry e = entry(u"junk"_s, {message(u"m1"_s), message(u"m2"_s)});
    EmailWorkspaceSnapshot later = m_snapshot;
    later.messages[1].labels.append(u"Receipts"_s); // a user label gained since the request
    later.updatedAt = m_snapshot.updatedAt.addingSeconds(5);
    {
        m_store->saveSnapshot(later, false);
    }
    const EmailMailCommandEntry answered = recordWithAnswer(
        e, {source(u"m1"_s, u"confirmed"_s, u"applied"_s), source(u"m2"_s, u"confirmed"_s, u"applied"_s)});

    const auto [applied, snapshot] = m_store->applyMailCommandReceipt(answered);
    QCOMPARE(applied.revision, 3);
    QCOMPARE(applied.localAppliedIds, (QStringList{u"m1"_s, u"m2"_s}));
    QCOMPARE(applied.error, newerMailboxText);
    // Marked as junk: the client's own inbox marker goes, the provider's folder label stays, and
    // the junk marker keeps the message out of the inbox.
    const EmailMessageProjection junk = storedMessage(u"m1"_s);
    QCOMPARE(junk.labels, (QStringList{u"INBOX"_s, u"junk"_s}));
    QVERIFY(junk.isJunkMessage());
    QVERIFY(!junk.isInboxResident());
    QCOMPARE(storedMessage(u"m2"_s), later.messages[1]);

    const auto [again, unchanged] = m_store->applyMailCommandReceipt(applied);
    QCOMPARE(again.revision, 4);
    QCOMPARE(unchanged.messages, snapshot.messages);
}

// Applying must check that the answer names the operation it is attached to, and must fail before
// any message is touched.
void TstEmailMailCommandReceipts::refusesAnswersOfAnotherRequest()
{
    EmailMailCommandEntry second = entry(u"archive"_s, {message(u"m2"_s)});
    second.id = u"op-2"_s;
    EmailMailCommandEntry foreign = recordWithAnswer(second, {source(u"m2"_s, u"confirmed"_s, u"applied"_s)});
    // Changed only in memory after both saves, so it is the apply call that has to notice
    // "op-other" against "op-2".
    foreign.mailbox->operationId = u"op-other"_s;
    QCOMPARE(test::thrownMessage<StorageError>([&] { m_store->applyMailCommandReceipt(foreign); }),
             u"The mail receipt does not match its saved request."_s);
    QCOMPARE(storedMessage(u"m2"_s), message(u"m2"_s));
}

// A receipt counts as proof of sending only if its account and provider fit the draft. Otherwise
// the draft becomes uncertain, neither sent nor failed, so that it is not sent a second time.
void TstEmailMailCommandReceipts::appliesSendResults_data()
{
    QTest::addColumn<EntryChange>("answer");
    QTest::addColumn<EmailDraftStatus>("status");
    QTest::addColumn<QString>("errorMessage");

    const auto receipt = [](QString provider, QString account) {
        MailSendReceipt r;
        r.ok = true;
        r.sent = true;
        r.accountId = account;
        r.provider = provider;
        r.sentMessageId = u"sent-1"_s;
        return r;
    };
    // The lambdas capture by value because they run after this function has returned, when the
    // local receipt helper no longer exists.
    QTest::newRow("accepted by outlook") << EntryChange([=](auto &e) {
        e.acceptedSendReceipt = receipt(u"outlook"_s, u"acct-9"_s);
    }) << EmailDraftStatus::sent << QString();
    // An IMAP draft accepts "icloud" as its provider word, while "yahoo" further down is not
    // accepted and leaves the send unconfirmed.
    QTest::newRow("accepted by icloud") << EntryChange([=](auto &e) {
        e.draft->provider = MailProvider::imap;
        e.acceptedSendReceipt = receipt(u"icloud"_s, u"acct-9"_s);
    }) << EmailDraftStatus::sent << QString();
    QTest::newRow("receipt of another account")
        << EntryChange([=](auto &e) { e.acceptedSendReceipt = receipt(u"outlook"_s, u"acct-1"_s); })
        << EmailDraftStatus::uncertain << u"This send remains unconfirmed. Halvic will not send it again."_s;
    QTest::newRow("unknown provider word on an IMAP draft") << EntryChange([=](auto &e) {
        e.draft->provider = MailProvider::imap;
        e.acceptedSendReceipt = receipt(u"yahoo"_s, u"acct-9"_s);
    }) << EmailDraftStatus::uncertain << u"This send remains unconfirmed. Halvic will not send it again."_s;
    QTest::newRow("cloud word of the draft's provider") << EntryChange([=](auto &e) {
        e.draft->provider = MailProvider::gmail;
        e.acceptedSendReceipt = receipt(u"Google"_s, u"acct-9"_s);
    }) << EmailDraftStatus::sent << QString();
    QTest::newRow("receipt of another provider")
        << EntryChange([=](auto &e) { e.acceptedSendReceipt = receipt(u"gmail"_s, u"acct-9"_s); })
        << EmailDraftStatus::uncertain << u"This send remains unconfirmed. Halvic will not send it again."_s;
    QTest::newRow("rejected without a message")
        << EntryChange([](auto &e) { e.send = sendCommand(u"rejected"_s); }) << EmailDraftStatus::failed
        << u"The provider did not accept this send."_s;
    // The entry gets the old subject and the stored draft keeps the current one, so the two
    // differ. The draft stays prepared although the send went through.
    QTest::newRow("draft edited since") << EntryChange([=](auto &e) {
        e.acceptedSendReceipt = receipt(u"outlook"_s, u"acct-9"_s);
        e.draft->subject = u"Before the edit"_s;
    }) << EmailDraftStatus::prepared << QString();
    // A failed send would normally mark the draft failed. With a discard under way its result no
    // longer changes the draft.
    QTest::newRow("a discard took over") << EntryChange([=](auto &e) {
        e.send = sendCommand(u"failed"_s);
        e.discardIntent = discardIntent();
    }) << EmailDraftStatus::prepared << QString();
}

void TstEmailMailCommandReceipts::appliesSendResults()
{
    QFETCH(EntryChange, answer);
    QFETCH(EmailDraftStatus, status);
    QFETCH(QString, errorMessage);

    EmailMailCommandEntry send = entry(u"send"_s);
    // Applied before anything is saved, so the stored draft below takes over a provider the row
    // has set.
    answer(send);
    // The stored draft is the one the send carried, apart from its send state.
    EmailWorkspaceSnapshot snapshot = m_snapshot;
    snapshot.drafts = {*send.draft};
    // Restoring the fixture's subject matters only for the edited row, where the entry's draft
    // says "Before the edit". In other rows it changes nothing.
    snapshot.drafts[0].subject = draft().subject;
    // Ties the stored draft to this send, so the result has a draft to act on.
    snapshot.drafts[0].sendOperationID = send.id;
    snapshot.updatedAt = snapshot.updatedAt.addingSeconds(1);
    {
        m_store->saveSnapshot(snapshot, false);
    }
    EmailMailCommandEntry recorded = send;
    // The send is recorded alone first, and the discard follows as revision 2, as it would when a
    // user discards a draft after sending it.
    recorded.discardIntent.reset();
    m_store->saveMailCommand(recorded, 0);
    if (send.discardIntent) {
        send.revision = 2;
        m_store->saveMailCommand(send, 1);
    }

    const auto [applied, stored] = m_store->applyMailCommandReceipt(send);
    // The result is revision 2 for a plain send and 3 where a discard was added.
    QCOMPARE(applied.revision, send.revision + 1);
    QCOMPARE(stored.drafts.first().status, status);
    QCOMPARE(stored.drafts.first().errorMessage.value_or(QString()), errorMessage);
    if (status == EmailDraftStatus::sent)
        QCOMPARE(stored.drafts.first().sentProviderMessageID, u"sent-1"_s);
    // This message belongs to the operation, not the draft, whose own error stays empty in this
    // row.
    if (QByteArray(QTest::currentDataTag()) == "draft edited since")
        QCOMPARE(applied.error, u"The original send result was recovered. Your newer draft edits were preserved."_s);
}

QTEST_GUILESS_MAIN(TstEmailMailCommandReceipts)
#include "tst_EmailMailCommandReceipts.moc"
