/*
 * Table tests for two checks on whether a draft may be sent: isSendBlockedByJournal, which takes a
 * draft and an optional recorded entry, and allowsNewAttempt, which needs an entry. Each row is a
 * set of Change bits plus the expected answer; fixture() turns the bits into a draft and an entry,
 * and the test function compares. With no bits set the state is a correctly prepared retry, so a
 * row shows what a given deviation does. The second test also requires both checks to give the
 * same answer, except where the recorded copy of the draft was altered.
 */
#include "core/commands/EmailDraftSendEligibility.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

const QString commandId = QString(64, u'a');
// Id of the recorded entry. A draft whose sendOperationID equals it still stands for the attempt
// already recorded, which is what SameOperationId sets up.
const QString entryId = u"native-send-00000000-0000-0000-0000-000000000001"_s;
const QString newAttemptId = u"native-send-00000000-0000-0000-0000-000000000002"_s;

// The id is fixed to commandId because a prepared retry names it in sendRetryOf; a row that
// changes either side breaks the match.
MailSendCommandResponse::Command command(const QString &status, bool canRetry)
{
    MailSendCommandResponse::Command c;
    c.id = commandId;
    c.accountId = u"acct"_s;
    c.status = status;
    c.canRetry = canRetry;
    return c;
}

EmailDraftWorkItem draft()
{
    EmailDraftWorkItem d;
    d.id = u"draft:new:1"_s;
    d.accountId = u"acct"_s;
    d.provider = MailProvider::gmail;
    return d;
}

/// An entry whose send failed and may be retried, recording `recorded` as its draft.
EmailMailCommandEntry retryableEntry(const EmailDraftWorkItem &recorded)
{
    EmailMailCommandEntry e;
    e.id = entryId;
    e.action = u"send"_s;
    e.draft = recorded;
    e.send = command(u"failed"_s, true);
    return e;
}

/// What each case changes, applied in order to a draft prepared as a new attempt and to its entry.
enum Change {
    // The values are bits, so a row can combine them with |. That yields an int, while a single
    // enumerator keeps the type Change; rows with one bit wrap it in int() because the "changes"
    // column is declared as int.
    None = 0,
    NoEntry = 1 << 0,
    Discard = 1 << 1,
    NoSendCommand = 1 << 2,
    NotRetryable = 1 << 3,
    NoRetryOf = 1 << 4,
    OtherRetryOf = 1 << 5,
    SameOperationId = 1 << 6,
    RelatedSend = 1 << 7,
    NoOperationId = 1 << 8,
    Sending = 1 << 9,
    Uncertain = 1 << 10,
    Sent = 1 << 11,
    Failed = 1 << 12,
    OtherAccountRecorded = 1 << 13,
    OtherProviderDraftRecorded = 1 << 14,
};

struct Fixture
{
    EmailDraftWorkItem draft;
    std::optional<EmailMailCommandEntry> entry;
};

Fixture fixture(int changes)
{
    // The entry copies the draft before the retry fields are set. The recorded copy therefore
    // lacks sendRetryOf and sendOperationID, while the live draft carries both, as it would after
    // a retry was prepared.
    Fixture f{draft(), std::nullopt};
    f.entry = retryableEntry(f.draft);
    f.draft.sendRetryOf = commandId;
    f.draft.sendOperationID = newAttemptId;
    if (changes & NoEntry)
        f.entry.reset();
    // NoEntry has been applied by now, so the entry bits have no effect in a row that also sets
    // NoEntry, and the empty optional is not dereferenced.
    if (f.entry) {
        if (changes & Discard)
            f.entry->discardIntent = EmailDraftDiscardIntent{};
        if (changes & NoSendCommand)
            f.entry->send.reset();
        // This writes through send, so a row must not combine NotRetryable with NoSendCommand,
        // which has just emptied it.
        if (changes & NotRetryable)
            f.entry->send->canRetry = false;
        if (changes & RelatedSend)
            f.entry->relatedSend = command(u"accepted"_s, false);
        // The recorded copy alone changes here; the live draft stays on "acct", so the two
        // disagree.
        if (changes & OtherAccountRecorded)
            f.entry->draft->accountId = u"other"_s;
        if (changes & OtherProviderDraftRecorded)
            f.entry->draft->providerDraftID = u"r-1"_s;
    }
    // Later bits win over earlier ones. NoRetryOf with OtherRetryOf would end with the foreign id,
    // and SameOperationId with NoOperationId would end without an id.
    if (changes & NoRetryOf)
        f.draft.sendRetryOf.reset();
    if (changes & OtherRetryOf)
        f.draft.sendRetryOf = QString(64, u'b');
    if (changes & SameOperationId)
        f.draft.sendOperationID = entryId;
    if (changes & NoOperationId)
        f.draft.sendOperationID.reset();
    // The status bits exclude each other: if two were set, the last assignment would stand, so
    // Sending | Failed gives failed.
    if (changes & Sending)
        f.draft.status = EmailDraftStatus::sending;
    if (changes & Uncertain)
        f.draft.status = EmailDraftStatus::uncertain;
    if (changes & Sent)
        f.draft.status = EmailDraftStatus::sent;
    if (changes & Failed)
        f.draft.status = EmailDraftStatus::failed;
    return f;
}

} // namespace

// Before running a test slot, Qt Test calls the slot of the same name ending in _data to fill its
// table.
class TstEmailDraftSendEligibility : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void blockedByJournal_data();
    void blockedByJournal();
    void pipelineRepeatsOnlyAPreparedAttempt_data();
    void pipelineRepeatsOnlyAPreparedAttempt();
};

void TstEmailDraftSendEligibility::blockedByJournal_data()
{
    QTest::addColumn<int>("changes");
    QTest::addColumn<bool>("blocked");

    // Rule 1: without an entry only a locked draft is held back.
    QTest::newRow("1 no entry, new draft") << (NoEntry | NoRetryOf | NoOperationId) << false;
    // This row and the next three keep the retry id and the new operation id from fixture(), so
    // nothing but the draft's status separates the false from the trues.
    QTest::newRow("1 no entry, failed draft") << (NoEntry | Failed) << false;
    QTest::newRow("1 no entry, sending") << (NoEntry | Sending) << true;
    QTest::newRow("1 no entry, uncertain") << (NoEntry | Uncertain) << true;
    QTest::newRow("1 no entry, sent") << (NoEntry | Sent) << true;
    // Rules 2 to 6 each hold the draft back on their own, whatever comes later.
    QTest::newRow("2 discard intent") << int(Discard) << true;
    QTest::newRow("3 no send command") << int(NoSendCommand) << true;
    // The draft's own attempt that the cloud never answered: Send asks the cloud first, and sends
    // it again under its id only when the cloud has no record of it; a locked draft stays held.
    QTest::newRow("2b own unanswered attempt, failed") << (NoSendCommand | SameOperationId | Failed) << false;
    // Same bits as the row above apart from the status: failed lets the draft go, uncertain locks
    // it.
    QTest::newRow("2b own unanswered attempt, uncertain") << (NoSendCommand | SameOperationId | Uncertain) << true;
    // The operation id matches the entry here too, but the entry recorded the draft under another
    // account, so it does not count as the draft's own attempt.
    QTest::newRow("2b own attempt of another account")
        << (NoSendCommand | SameOperationId | Failed | OtherAccountRecorded) << true;
    QTest::newRow("3 send not retryable") << int(NotRetryable) << true;
    QTest::newRow("4 no retry prepared") << int(NoRetryOf) << true;
    QTest::newRow("4 retry of another command") << int(OtherRetryOf) << true;
    // Unlike the 2b rows, the entry has a send command here. An unchanged operation id then blocks
    // the draft even though that command is retryable.
    QTest::newRow("5 operation not renewed") << int(SameOperationId) << true;
    QTest::newRow("6 another attempt recorded") << int(RelatedSend) << true;
    // Rule 7: a prepared new attempt of exactly this send.
    QTest::newRow("7 prepared attempt") << int(None) << false;
    // A missing operation id is accepted, whereas one equal to the entry's id is not: the check
    // refuses reuse and does not demand that a new id exists yet.
    QTest::newRow("7 prepared attempt without operation id") << int(NoOperationId) << false;
    // With an entry, the draft's own status is not consulted: the pipeline refuses locked drafts.
    QTest::newRow("7 prepared attempt, draft marked sending") << int(Sending) << false;
    QTest::newRow("2 before 7: discard on a prepared attempt") << (Discard | NoOperationId) << true;
}

void TstEmailDraftSendEligibility::blockedByJournal()
{
    QFETCH(int, changes);
    QFETCH(bool, blocked);
    const Fixture f = fixture(changes);
    QCOMPARE(EmailDraftSendEligibility::isSendBlockedByJournal(f.draft, f.entry), blocked);
}

void TstEmailDraftSendEligibility::pipelineRepeatsOnlyAPreparedAttempt_data()
{
    QTest::addColumn<int>("changes");
    QTest::addColumn<bool>("allowed");

    // No row uses NoEntry, because allowsNewAttempt is called with a dereferenced entry.
    QTest::newRow("prepared attempt") << int(None) << true;
    QTest::newRow("prepared attempt, no operation id yet") << int(NoOperationId) << true;
    QTest::newRow("discard intent") << int(Discard) << false;
    QTest::newRow("not retryable") << int(NotRetryable) << false;
    QTest::newRow("no send command") << int(NoSendCommand) << false;
    QTest::newRow("no retry prepared") << int(NoRetryOf) << false;
    QTest::newRow("retry of another command") << int(OtherRetryOf) << false;
    QTest::newRow("operation not renewed") << int(SameOperationId) << false;
    QTest::newRow("another attempt recorded") << int(RelatedSend) << false;
    // This row and the next alter the copy inside the entry. They are left out of the comparison
    // with the journal check at the end of the test.
    QTest::newRow("recorded for another account") << int(OtherAccountRecorded) << false;
    QTest::newRow("recorded with another provider draft") << int(OtherProviderDraftRecorded) << false;
}

void TstEmailDraftSendEligibility::pipelineRepeatsOnlyAPreparedAttempt()
{
    QFETCH(int, changes);
    QFETCH(bool, allowed);
    const Fixture f = fixture(changes);
    // QVERIFY returns from the test on failure, so the dereferences below are not reached with an
    // empty entry.
    QVERIFY(f.entry);
    // Both entry parameters get the same entry, so a difference between the two is not covered
    // here.
    QCOMPARE(EmailDraftSendEligibility::allowsNewAttempt(f.draft, *f.entry, *f.entry), allowed);
    // The journal view and the pipeline agree wherever both speak.
    if (!(changes & (OtherAccountRecorded | OtherProviderDraftRecorded)))
        QCOMPARE(!EmailDraftSendEligibility::isSendBlockedByJournal(f.draft, f.entry), allowed);
}

QTEST_GUILESS_MAIN(TstEmailDraftSendEligibility)
#include "tst_EmailDraftSendEligibility.moc"
