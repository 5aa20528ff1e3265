/*
 * Pins down the rules for a saved mail operation: when an entry is valid, which outcomes still
 * need polling or remain open, which answers belong to it, and which saves are refused.
 * Table-driven tests start from a fixture that satisfies the rules, and in many of them the row
 * carries a function that alters the fixture before the check, so a failing row points at the
 * field it changed. The save tests go through free validators that throw StorageError, and compare
 * the thrown text with the row's refusal. No row depends on another, because fixtures are built
 * afresh inside the test function.
 */
#include "MailCommandFixtures.h"

#include <QtTest/QTest>

#include <limits>

using namespace halvic;
using namespace halvic::test;

namespace {

// These three texts are compared in full with the thrown message, so rewording one in the
// validators means changing it here too. Which text a row expects also shows which rule is meant
// to stop the save.
const QString refreshText = u"The saved mail operation changed. Refresh its status before continuing."_s;
const QString preservedText = u"The saved mail operation changed. Its original request was preserved."_s;
const QString unavailableText = u"The saved mail operation is unavailable."_s;

using RecordChange = std::function<void(MailboxCommandRecord &)>;
using DraftChange = std::function<void(EmailDraftWorkItem &)>;

} // namespace

// Qt Test keeps column values as meta types, so addColumn and QFETCH need these declarations for
// the function types. The macro specialises a Qt template and therefore has to stand outside the
// anonymous namespace.
Q_DECLARE_METATYPE(RecordChange)
Q_DECLARE_METATYPE(DraftChange)

class TstEmailMailCommandRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void accountIdsIncludeTheDraft();

    void validity_data();
    void validity();

    void outcomeState_data();
    void outcomeState();
    void reconciliationWindowRunsFromTheRequest();

    void messageHold_data();
    void messageHold();

    void acceptsOnlyItsOwnAnswer_data();
    void acceptsOnlyItsOwnAnswer();

    void sameRequest_data();
    void sameRequest();

    void saveRules_data();
    void saveRules();

    void discardRules_data();
    void discardRules();

    void sendGeneration_data();
    void sendGeneration();
    void sendIntentIgnoresLocalState();
    void messageHelpers();
};

void TstEmailMailCommandRules::accountIdsIncludeTheDraft()
{
    // Account a occurs on two of the three messages and must come out once, giving a set of two
    // accounts.
    EmailMailCommandEntry e =
        entry(u"archive"_s, {message(u"m1"_s, u"a"_s), message(u"m2"_s, u"b"_s), message(u"m3"_s, u"a"_s)});
    QCOMPARE(e.accountIds(), (QSet<QString>{u"a"_s, u"b"_s}));
    // For a send the account comes from the draft, so the result is the draft's account alone.
    QCOMPARE(entry(u"send"_s).accountIds(), QSet<QString>{u"acct-9"_s});
}

void TstEmailMailCommandRules::validity_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<EntryChange>("change");
    QTest::addColumn<bool>("valid");

    const auto none = [](EmailMailCommandEntry &) {};
    QTest::newRow("new archive") << u"archive"_s << EntryChange(none) << true;
    // The older schema version stays readable as long as the entry carries no stamp; a later row
    // shows that the same version with a stamp is refused.
    QTest::newRow("schema 1 without stamps")
        << u"archive"_s << EntryChange([](auto &e) { e.schemaVersion = 1; }) << true;
    // Versions 0 and 3 test the accepted range from both sides.
    QTest::newRow("schema 0") << u"archive"_s << EntryChange([](auto &e) { e.schemaVersion = 0; }) << false;
    QTest::newRow("schema 3") << u"archive"_s << EntryChange([](auto &e) { e.schemaVersion = 3; }) << false;
    QTest::newRow("valid origin on a mailbox operation")
        << u"trash"_s << EntryChange([](auto &e) { e.origin = stamp(); }) << true;
    QTest::newRow("invalid origin") << u"trash"_s << EntryChange([](auto &e) { e.origin = stamp(u"-bad"_s); }) << false;
    // The stamp is the same one that passes on the trash row above, so what makes this entry
    // invalid is combining it with schema version 1.
    QTest::newRow("schema 1 with a discard stamp") << u"send"_s << EntryChange([](auto &e) {
        e.schemaVersion = 1;
        e.discardIntent = discardIntent();
        e.discardIntent->origin = stamp();
    }) << false;
    QTest::newRow("invalid discard stamp") << u"send"_s << EntryChange([](auto &e) {
        e.discardIntent = discardIntent();
        e.discardIntent->origin = HalvicProductOperationOrigin{0, u"zovo-v1"_s, u"permanent-v1"_s};
    }) << false;
    // Without stamps the draft's operation id is not compared with the entry's id. The last row of
    // this table makes the same mismatch on a stamped send and expects a refusal.
    QTest::newRow("send without stamps, foreign operation id")
        << u"send"_s << EntryChange([](auto &e) { e.draft->sendOperationID = u"other"_s; }) << true;
    QTest::newRow("send without stamps or draft") << u"send"_s << EntryChange([](auto &e) { e.draft.reset(); }) << true;
    // A send holds its stamp twice, on the entry and on the draft. Both must be present and equal,
    // or both absent; this row and the next three cover the combinations.
    QTest::newRow("send stamped on both sides") << u"send"_s << EntryChange([](auto &e) {
        e.origin = stamp();
        e.draft->sendOrigin = stamp();
    }) << true;
    QTest::newRow("send stamped on the entry only")
        << u"send"_s << EntryChange([](auto &e) { e.origin = stamp(); }) << false;
    QTest::newRow("send stamped on the draft only")
        << u"send"_s << EntryChange([](auto &e) { e.draft->sendOrigin = stamp(); }) << false;
    QTest::newRow("send stamps differ") << u"send"_s << EntryChange([](auto &e) {
        e.origin = stamp(u"zovo-v1"_s);
        e.draft->sendOrigin = stamp(u"zovo-v2"_s);
    }) << false;
    // Equal stamps are not enough: once stamped, the draft must also name this entry as its send
    // operation.
    QTest::newRow("stamped send under another operation id") << u"send"_s << EntryChange([](auto &e) {
        e.origin = stamp();
        e.draft->sendOrigin = stamp();
        e.draft->sendOperationID = u"other"_s;
    }) << false;
}

void TstEmailMailCommandRules::validity()
{
    QFETCH(QString, action);
    QFETCH(EntryChange, change);
    QFETCH(bool, valid);
    // The unmodified entry has to be valid for the action, otherwise the rows expecting false
    // would pass for the wrong reason.
    EmailMailCommandEntry e = entry(action);
    change(e);
    QCOMPARE(e.isValid(), valid);
}

// The two results are separate questions: inFlight says whether to keep asking for status,
// unresolved whether the outcome is still open. In this table every row in flight is also
// unresolved, but not the reverse: an uncertain send is open yet not polled.
void TstEmailMailCommandRules::outcomeState_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<EntryChange>("change");
    QTest::addColumn<bool>("inFlight");
    QTest::addColumn<bool>("unresolved");

    // The helpers capture by copy because the returned function runs later, in outcomeState(),
    // when the helper's parameters are gone. The record is built from the entry under test at that
    // moment, so it fits whatever action the row chose.
    const auto withMailbox = [](QString status, QList<MailboxCommandRecord::Source> sources) {
        return EntryChange([=](EmailMailCommandEntry &e) { e.mailbox = record(e, status, sources); });
    };
    const auto withSend = [](QString status) {
        return EntryChange([=](EmailMailCommandEntry &e) { e.send = sendCommand(status); });
    };
    // The pair holds the receipt's status and its projection; nullopt leaves the intent without a
    // receipt. The send is set to accepted, which by itself is settled, so any open result in
    // these rows comes from the discard.
    const auto withDiscard = [](std::optional<std::pair<QString, QString>> receipt) {
        return EntryChange([=](EmailMailCommandEntry &e) {
            e.send = sendCommand(u"accepted"_s);
            e.discardIntent = discardIntent();
            if (receipt)
                e.discardReceipt = deleteCommand(e, receipt->first, receipt->second);
        });
    };
    const auto applied = source(u"m1"_s, u"confirmed"_s, u"applied"_s);

    // With no record there is nothing to poll for, but the operation counts as open until an
    // answer exists.
    QTest::newRow("mailbox: no record yet") << u"archive"_s << EntryChange([](auto &) {}) << false << true;
    // The source is already confirmed and applied, so the record's own status is what keeps this
    // row in flight.
    QTest::newRow("mailbox: pending") << u"archive"_s << withMailbox(u"pending"_s, {applied}) << true << true;
    QTest::newRow("mailbox: executing") << u"archive"_s << withMailbox(u"executing"_s, {applied}) << true << true;
    // A confirmed and applied source is not the end: the message id must also appear in
    // localAppliedIds. The next row adds m1 there and the operation closes.
    QTest::newRow("mailbox: confirmed, applied, not yet local")
        << u"archive"_s << withMailbox(u"confirmed"_s, {applied}) << false << true;
    QTest::newRow("mailbox: confirmed, applied locally") << u"archive"_s << EntryChange([=](auto &e) {
        e.mailbox = record(e, u"confirmed"_s, {applied});
        e.localAppliedIds = {u"m1"_s};
    }) << false << false;
    // An uncertain source keeps the operation open even though its projection says applied, and
    // without causing polling.
    QTest::newRow("mailbox: source uncertain")
        << u"archive"_s << withMailbox(u"partial"_s, {source(u"m1"_s, u"uncertain"_s, u"applied"_s)}) << false << true;
    QTest::newRow("mailbox: confirmed, projection pending")
        << u"archive"_s << withMailbox(u"confirmed"_s, {source(u"m1"_s, u"confirmed"_s, u"pending"_s)}) << false
        << true;
    // A failed source is final, so its pending projection no longer counts. Compare the row above,
    // where a confirmed source with the same projection stays open.
    QTest::newRow("mailbox: failed source")
        << u"trash"_s << withMailbox(u"failed"_s, {source(u"m1"_s, u"failed"_s, u"pending"_s)}) << false << false;
    // Status words are matched by case. "Pending" does not start polling and "Uncertain" does not
    // hold the operation open, so an unknown word ends up treated as settled.
    QTest::newRow("mailbox: words compare exactly")
        << u"trash"_s << withMailbox(u"Pending"_s, {source(u"m1"_s, u"Uncertain"_s, u"pending"_s)}) << false << false;

    QTest::newRow("send: no record yet") << u"send"_s << EntryChange([](auto &) {}) << false << true;
    QTest::newRow("send: prepared") << u"send"_s << withSend(u"prepared"_s) << true << true;
    QTest::newRow("send: dispatching") << u"send"_s << withSend(u"dispatching"_s) << true << true;
    QTest::newRow("send: uncertain") << u"send"_s << withSend(u"uncertain"_s) << false << true;
    QTest::newRow("send: accepted") << u"send"_s << withSend(u"accepted"_s) << false << false;
    QTest::newRow("send: rejected") << u"send"_s << withSend(u"rejected"_s) << false << false;
    // The uncertain send alone would be open, as two rows earlier in the table; an accepted later
    // attempt in relatedSend closes it.
    QTest::newRow("send: uncertain but a later attempt exists") << u"send"_s << EntryChange([](auto &e) {
        e.send = sendCommand(u"uncertain"_s);
        e.relatedSend = sendCommand(u"accepted"_s);
    }) << false << false;
    // The receipt is default constructed, so its mere presence settles the send, with no send
    // record needed.
    QTest::newRow("send: no record but an accepted receipt")
        << u"send"_s << EntryChange([](auto &e) { e.acceptedSendReceipt = MailSendReceipt{}; }) << false << false;

    // The send is overwritten after withDiscard() because that helper sets it to accepted. A
    // dispatching send would normally be polled; here the discard intent takes over, and without a
    // receipt it is open but not polled.
    QTest::newRow("discard: no receipt, whatever the send") << u"send"_s << EntryChange([=](auto &e) {
        withDiscard(std::nullopt)(e);
        e.send = sendCommand(u"dispatching"_s);
    }) << false << true;
    QTest::newRow("discard: pending") << u"send"_s << withDiscard(std::pair{u"pending"_s, u"pending"_s}) << true
                                      << true;
    // A confirmed discard is polled until its projection finishes. This differs from mailbox
    // operations, where a confirmed record with a pending projection is open but not in flight.
    QTest::newRow("discard: confirmed, projection pending")
        << u"send"_s << withDiscard(std::pair{u"confirmed"_s, u"pending"_s}) << true << true;
    QTest::newRow("discard: confirmed, applied")
        << u"send"_s << withDiscard(std::pair{u"confirmed"_s, u"applied"_s}) << false << false;
    // Preserved ends a discard just as applied does; both are final projections.
    QTest::newRow("discard: confirmed, preserved")
        << u"send"_s << withDiscard(std::pair{u"confirmed"_s, u"preserved"_s}) << false << false;
    QTest::newRow("discard: uncertain") << u"send"_s << withDiscard(std::pair{u"uncertain"_s, u"pending"_s}) << false
                                        << true;
    // A conflict is a final answer, unlike uncertain in the row above, which leaves the discard
    // open.
    QTest::newRow("discard: conflict") << u"send"_s << withDiscard(std::pair{u"conflict"_s, u"preserved"_s}) << false
                                       << false;
}

void TstEmailMailCommandRules::outcomeState()
{
    QFETCH(QString, action);
    QFETCH(EntryChange, change);
    QFETCH(bool, inFlight);
    QFETCH(bool, unresolved);
    EmailMailCommandEntry e = entry(action);
    change(e);
    // Called without a time, and none of the rows sets reconciliationRequestedAt, so the
    // reconciliation window plays no part in these results.
    QCOMPARE(e.needsStatusPolling(), inFlight);
    QCOMPARE(e.isUnresolved(), unresolved);
}

void TstEmailMailCommandRules::reconciliationWindowRunsFromTheRequest()
{
    EmailMailCommandEntry e = entry(u"send"_s);
    e.send = sendCommand(u"uncertain"_s);
    // A fixed time is passed to every call, which keeps the boundary checks below independent of
    // the real clock.
    const Date now = Date::fromEpochMilliseconds(1'765'100'000'000);
    // A dispatch five seconds ago must not open the window; only reconciliationRequestedAt does,
    // and it is still unset here.
    e.dispatchedAt = now.addingSeconds(-5);
    QVERIFY(!e.needsStatusPolling(now));

    e.reconciliationRequestedAt = now.addingSeconds(-10);
    QVERIFY(e.needsStatusPolling(now));
    // The window lasts 30 seconds and excludes its end: 29.999 seconds after the request still
    // polls, exactly 30 does not.
    e.reconciliationRequestedAt = now.addingSeconds(-29.999);
    QVERIFY(e.needsStatusPolling(now));
    e.reconciliationRequestedAt = now.addingSeconds(-30);
    QVERIFY(!e.needsStatusPolling(now));
    // A request time ahead of now, as after a clock change, gives a negative age. That is below 30
    // seconds, so polling goes on.
    e.reconciliationRequestedAt = now.addingSeconds(600);
    QVERIFY(e.needsStatusPolling(now));
    // A discard is judged by the discard alone, however recent the reconciliation request.
    e.discardIntent = discardIntent();
    // The request time from the previous check is still in place, so adding the intent is the only
    // thing that turns polling off.
    QVERIFY(!e.needsStatusPolling(now));
}

// Asks for one message what outcomeState() asks for the whole entry: whether the operation still
// has a hold on it.
void TstEmailMailCommandRules::messageHold_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("projection");
    QTest::addColumn<bool>("appliedLocally");
    QTest::addColumn<bool>("unsettled");

    // Status is judged before projection: uncertain and pending hold the message even where the
    // projection reads superseded or applied.
    QTest::newRow("uncertain") << u"uncertain"_s << u"superseded"_s << false << true;
    QTest::newRow("pending") << u"pending"_s << u"applied"_s << false << true;
    QTest::newRow("confirmed, projection pending") << u"confirmed"_s << u"pending"_s << false << true;
    // Applied at the far end still holds the message until its id is in localAppliedIds; the next
    // row adds the id and releases it.
    QTest::newRow("confirmed, applied, not local") << u"confirmed"_s << u"applied"_s << false << true;
    QTest::newRow("confirmed, applied, local") << u"confirmed"_s << u"applied"_s << true << false;
    // A superseded projection releases a confirmed message without any local step, since there is
    // no longer a change to apply.
    QTest::newRow("confirmed, superseded") << u"confirmed"_s << u"superseded"_s << false << false;
    // Skipped and failed are final, so the pending projection beside them does not hold the
    // message.
    QTest::newRow("skipped") << u"skipped"_s << u"pending"_s << false << false;
    QTest::newRow("failed") << u"failed"_s << u"pending"_s << false << false;
}

void TstEmailMailCommandRules::messageHold()
{
    QFETCH(QString, status);
    QFETCH(QString, projection);
    QFETCH(bool, appliedLocally);
    QFETCH(bool, unsettled);

    EmailMailCommandEntry e = entry(u"archive"_s, {message(u"m1"_s), message(u"m2"_s)});
    // Checked before any record exists: a message of a new operation is held from the start.
    QVERIFY(e.isUnsettled(u"m1"_s));
    // The record names m1 only, although the entry has two messages. That leaves m2 free for the
    // last check.
    e.mailbox = record(e, u"partial"_s, {source(u"m1"_s, status, projection)});
    if (appliedLocally)
        e.localAppliedIds = {u"m1"_s};
    QCOMPARE(e.isUnsettled(u"m1"_s), unsettled);
    // A message the record does not mention is still held.
    QVERIFY(e.isUnsettled(u"m2"_s));
}

void TstEmailMailCommandRules::acceptsOnlyItsOwnAnswer_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<RecordChange>("change");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("matching archive") << u"archive"_s << RecordChange([](auto &) {}) << true;
    QTest::newRow("another operation") << u"archive"_s << RecordChange([](auto &r) { r.operationId = u"op-2"_s; })
                                       << false;
    QTest::newRow("another action") << u"archive"_s << RecordChange([](auto &r) { r.action = u"trash"_s; }) << false;
    // Here the record itself is not valid, while its ids and sources still match the entry.
    QTest::newRow("invalid record") << u"archive"_s << RecordChange([](auto &r) { r.revision = 0; }) << false;
    // One source remains for two messages. The next row keeps the count at two but names a message
    // the entry lacks, so both count and ids have to match.
    QTest::newRow("fewer sources than messages")
        << u"archive"_s << RecordChange([](auto &r) { r.sources.removeLast(); }) << false;
    QTest::newRow("a message of another operation")
        << u"archive"_s << RecordChange([](auto &r) { r.sources.last().emailId = u"m9"_s; }) << false;
    // The altered source is the first one, which is confirmed. Account and provider id must match
    // the message wherever the record states them.
    QTest::newRow("another account") << u"archive"_s << RecordChange([](auto &r) { r.sources[0].accountId = u"x"_s; })
                                     << false;
    QTest::newRow("another provider message")
        << u"archive"_s << RecordChange([](auto &r) { r.sources[0].providerMessageId = u"pm-x"_s; }) << false;
    // Leaving out account and provider id is allowed on the second source, which is still pending;
    // only a wrong value is refused, not a missing one.
    QTest::newRow("pending source without account or provider id") << u"archive"_s << RecordChange([](auto &r) {
        r.sources[1].accountId.reset();
        r.sources[1].providerMessageId.reset();
    }) << true;
    QTest::newRow("matching read state") << u"set_read_state"_s << RecordChange([](auto &) {}) << true;
    // The entry asked for m2 to be unread, so a source claiming it was asked to mark it read
    // answers some other request.
    QTest::newRow("read state differs from the request")
        << u"set_read_state"_s << RecordChange([](auto &r) { r.sources[1].requestedIsRead = true; }) << false;
}

void TstEmailMailCommandRules::acceptsOnlyItsOwnAnswer()
{
    QFETCH(QString, action);
    QFETCH(RecordChange, change);
    QFETCH(bool, accepted);

    EmailMailCommandEntry e = entry(action, {message(u"m1"_s), message(u"m2"_s)});
    // One source is settled and one pending, which fits the record's partial status and lets the
    // rows alter either kind.
    QList<MailboxCommandRecord::Source> sources{source(u"m1"_s, u"confirmed"_s, u"applied"_s),
                                                source(u"m2"_s, u"pending"_s, u"pending"_s)};
    // The requested read state has to be filled in on both the entry and the sources, or the
    // matching row would be refused as well.
    if (action == u"set_read_state"_s) {
        e.readUpdates = QList<MailReadUpdate>{{u"m1"_s, true}, {u"m2"_s, false}};
        sources[0].requestedIsRead = true;
        sources[1].requestedIsRead = false;
    }
    MailboxCommandRecord r = record(e, u"partial"_s, sources);
    change(r);
    QCOMPARE(e.accepts(r), accepted);
}

// Rows expecting false change what was asked for; rows expecting true change only bookkeeping or
// the outcome. A new field on the entry belongs in one of these two groups.
void TstEmailMailCommandRules::sameRequest_data()
{
    QTest::addColumn<EntryChange>("change");
    QTest::addColumn<bool>("same");

    QTest::newRow("id") << EntryChange([](auto &e) { e.id = u"op-2"_s; }) << false;
    QTest::newRow("owner") << EntryChange([](auto &e) { e.owner = u"user_2:personal"_s; }) << false;
    QTest::newRow("action") << EntryChange([](auto &e) { e.action = u"trash"_s; }) << false;
    QTest::newRow("messages") << EntryChange([](auto &e) { e.messages[0].subject = u"Changed"_s; }) << false;
    QTest::newRow("origin") << EntryChange([](auto &e) { e.origin = stamp(); }) << false;
    // An empty list of read updates is not the same as having none, so this counts as a different
    // request.
    QTest::newRow("read updates") << EntryChange([](auto &e) { e.readUpdates = QList<MailReadUpdate>(); }) << false;
    QTest::newRow("draft") << EntryChange([](auto &e) { e.draft = draft(); }) << false;
    QTest::newRow("undone archive") << EntryChange([](auto &e) { e.originalArchiveOperationId = u"op-0"_s; }) << false;
    QTest::newRow("created at") << EntryChange([](auto &e) { e.createdAt = e.createdAt.addingSeconds(1); }) << false;
    // The schema version is not part of the request. A lower version is stopped separately on
    // saving, as a row of saveRules_data() shows.
    QTest::newRow("schema version") << EntryChange([](auto &e) { e.schemaVersion = 1; }) << true;
    QTest::newRow("outcome fields") << EntryChange([](auto &e) {
        e.revision = 4;
        e.updatedAt = e.updatedAt.addingSeconds(9);
        e.dispatchedAt = e.updatedAt;
        e.localAppliedIds = {u"m1"_s};
        e.error = u"Unconfirmed."_s;
    }) << true;
}

void TstEmailMailCommandRules::sameRequest()
{
    QFETCH(EntryChange, change);
    QFETCH(bool, same);
    const EmailMailCommandEntry stored = entry(u"archive"_s);
    EmailMailCommandEntry changed = stored;
    change(changed);
    // The comparison is made in both directions, so the rule cannot depend on which side is the
    // stored entry.
    QCOMPARE(stored.hasSameRequest(changed), same);
    QCOMPARE(changed.hasSameRequest(stored), same);
}

// previousRevision is the revision the caller believes is stored, with 0 for a new entry. The new
// entry must carry exactly one more: 0 leads to 1, and 1 leads to 2.
void TstEmailMailCommandRules::saveRules_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<qint64>("previousRevision");
    QTest::addColumn<EntryChange>("change");
    QTest::addColumn<QString>("refusal");

    const auto none = EntryChange([](auto &) {});
    const auto nextRevision = [](qint64 revision) { return EntryChange([=](auto &e) { e.revision = revision; }); };
    QTest::newRow("new entry") << false << qint64(0) << none << QString();
    QTest::newRow("new entry at revision 2") << false << qint64(0) << nextRevision(2) << refreshText;
    QTest::newRow("entry of another owner")
        << false << qint64(0) << EntryChange([](auto &e) { e.owner = u"user_2:personal"_s; }) << refreshText;
    QTest::newRow("invalid entry") << false << qint64(0) << EntryChange([](auto &e) { e.schemaVersion = 3; })
                                   << refreshText;
    QTest::newRow("revision 3 from 1") << true << qint64(1) << nextRevision(3) << refreshText;
    // One past the largest qint64 cannot be represented. If the check added one and wrapped, it
    // would arrive at the smallest value, which is why the row offers just that revision and
    // expects a refusal.
    QTest::newRow("top of the revision range") << true << std::numeric_limits<qint64>::max()
                                               << nextRevision(std::numeric_limits<qint64>::min()) << refreshText;
    // The step from 1 to 2 is correct in itself; the save fails because there is no stored entry
    // to update.
    QTest::newRow("update of an entry never stored") << false << qint64(1) << nextRevision(2) << unavailableText;
    QTest::newRow("new entry carrying a discard")
        << false << qint64(0) << EntryChange([](auto &e) { e.discardIntent = discardIntent(); })
        << u"A discard must extend its saved rejected send."_s;
    QTest::newRow("next revision") << true << qint64(1) << EntryChange([](auto &e) {
        e.revision = 2;
        e.dispatchedAt = e.createdAt;
    }) << QString();
    // The entry is at revision 1 with 0 expected before it, as a new one should be, but its id is
    // already taken. The stored entry wins.
    QTest::newRow("new entry under a stored id") << true << qint64(0) << none << preservedText;
    // Going from 2 to 3 is consistent, yet the store holds revision 1, so the caller's idea of the
    // stored entry is wrong.
    QTest::newRow("stale revision") << true << qint64(2) << nextRevision(3) << preservedText;
    // The revision is right, so it is the added message that gets the save refused: an update may
    // record outcomes but not alter the request.
    QTest::newRow("changed request under the same id") << true << qint64(1) << EntryChange([](auto &e) {
        e.revision = 2;
        e.messages.append(message(u"m2"_s));
    }) << preservedText;
    QTest::newRow("lower schema version") << true << qint64(1) << EntryChange([](auto &e) {
        e.revision = 2;
        e.schemaVersion = 1;
    }) << preservedText;
}

void TstEmailMailCommandRules::saveRules()
{
    QFETCH(bool, stored);
    QFETCH(qint64, previousRevision);
    QFETCH(EntryChange, change);
    QFETCH(QString, refusal);

    // What the database holds: the entry at revision 1.
    const EmailMailCommandEntry saved = entry(u"archive"_s);
    EmailMailCommandEntry next = saved;
    change(next);
    // The same value serves as the stored entry and as the lookup result below, so both agree on
    // whether anything was saved.
    const std::optional<EmailMailCommandEntry> storedEntry = stored ? std::optional(saved) : std::nullopt;

    QCOMPARE(test::thrownMessage<StorageError>([&] {
                 // The first check sees only the new entry, the expected revision and the owner;
                 // the second compares with what is stored. A row's refusal is the first one
                 // thrown, so the order decides which text appears when both would object.
                 validateMailCommandSave(next, previousRevision, owner);
                 validateMailCommandRevision(next, previousRevision, storedEntry,
                                             [&](const QString &) { return storedEntry; });
             }),
             refusal);
}

// saved prepares the stored entry, and change then edits a copy of it one revision on. Together
// the rows follow a discard from its first intent to its receipts, where nothing already saved may
// be lost or altered.
void TstEmailMailCommandRules::discardRules_data()
{
    QTest::addColumn<EntryChange>("saved");
    QTest::addColumn<EntryChange>("change");
    QTest::addColumn<bool>("stillLatestSend");
    QTest::addColumn<QString>("refusal");

    const QString changedText = u"This draft's send or discard request changed. Review its current state."_s;
    const QString intentText = u"The original discard request must be preserved."_s;
    const QString receiptText = u"The newer discard receipt must be preserved."_s;
    const auto none = EntryChange([](auto &) {});
    // Starts from an intent that is accepted as it stands, as the first row shows, and lets the
    // row spoil one field of it.
    const auto addIntent = [](std::function<void(EmailDraftDiscardIntent &)> tweak) {
        return EntryChange([=](EmailMailCommandEntry &e) {
            e.discardIntent = discardIntent();
            tweak(*e.discardIntent);
        });
    };
    const auto intentSaved = EntryChange([](auto &e) { e.discardIntent = discardIntent(); });
    const auto receiptSaved = [](qint64 revision) {
        return EntryChange([=](EmailMailCommandEntry &e) {
            e.discardIntent = discardIntent();
            e.discardReceipt = deleteCommand(e, u"pending"_s, u"pending"_s);
            e.discardReceipt->revision = revision;
        });
    };
    // The projection follows the status, applied for confirmed and pending otherwise, so that the
    // receipt's two words agree and only the revision or the change of content is under test.
    const auto withReceipt = [](qint64 revision, QString status) {
        return EntryChange([=](EmailMailCommandEntry &e) {
            e.discardReceipt = deleteCommand(e, status, status == u"confirmed"_s ? u"applied"_s : u"pending"_s);
            e.discardReceipt->revision = revision;
        });
    };

    QTest::newRow("first intent") << none << addIntent([](auto &) {}) << true << QString();
    QTest::newRow("intent on a send that is no longer the latest")
        << none << addIntent([](auto &) {}) << false << changedText;
    // The string is 64 characters long, one upper-case A and 63 lower-case, so its length is right
    // and only the case is wrong.
    QTest::newRow("revision with an upper-case digit")
        << none << addIntent([](auto &i) { i.providerRevision = u"A"_s + QString(63, u'a'); }) << true << changedText;
    QTest::newRow("intent extending another send")
        << none << addIntent([](auto &i) { i.discardOf = QString(64, u'c'); }) << true << changedText;
    QTest::newRow("empty operation id") << none << addIntent([](auto &i) { i.operationId.clear(); }) << true
                                        << changedText;
    // Together with the row above, this bounds the operation id at both ends: it may be neither
    // empty nor 201 characters long.
    QTest::newRow("operation id of 201 characters")
        << none << addIntent([](auto &i) { i.operationId = QString(201, u'o'); }) << true << changedText;
    // Accepting the send happens in the stored entry, and the copy inherits it. Only a rejected
    // send can be discarded.
    QTest::newRow("intent on an accepted send") << EntryChange([](auto &e) { e.send = sendCommand(u"accepted"_s); })
                                                << addIntent([](auto &) {}) << true << changedText;
    QTest::newRow("saved intent kept") << intentSaved << none << true << QString();
    // Even the intent's creation time is fixed once saved, since the whole intent is compared.
    QTest::newRow("saved intent changed")
        << intentSaved << EntryChange([](auto &e) { e.discardIntent->createdAt = e.createdAt; }) << true << intentText;
    QTest::newRow("saved intent dropped")
        << intentSaved << EntryChange([](auto &e) { e.discardIntent.reset(); }) << true << intentText;
    QTest::newRow("first receipt") << intentSaved << withReceipt(1, u"pending"_s) << true << QString();
    QTest::newRow("newer receipt") << receiptSaved(2) << withReceipt(3, u"confirmed"_s) << true << QString();
    // Saving the same receipt at an unchanged revision is allowed, so an entry can be updated for
    // other reasons while a receipt exists.
    QTest::newRow("same receipt again") << receiptSaved(2) << none << true << QString();
    // Both receipts are at revision 2, but one is pending and the other confirmed. Equal revisions
    // must mean equal content.
    QTest::newRow("different receipt of the same revision")
        << receiptSaved(2) << withReceipt(2, u"confirmed"_s) << true << receiptText;
    QTest::newRow("older receipt") << receiptSaved(2) << withReceipt(1, u"pending"_s) << true << receiptText;
    QTest::newRow("receipt dropped") << receiptSaved(2) << EntryChange([](auto &e) { e.discardReceipt.reset(); })
                                     << true << receiptText;
    // The receipt is built to fit the entry and then pointed at another draft, leaving the draft
    // id as its only mismatch.
    QTest::newRow("receipt of another draft") << intentSaved << EntryChange([](auto &e) {
        e.discardReceipt = deleteCommand(e, u"confirmed"_s, u"applied"_s);
        e.discardReceipt->draftId = u"draft:new:2"_s;
    }) << true << u"The discard receipt does not match its original request."_s;
}

void TstEmailMailCommandRules::discardRules()
{
    QFETCH(EntryChange, saved);
    QFETCH(EntryChange, change);
    QFETCH(bool, stillLatestSend);
    QFETCH(QString, refusal);

    EmailMailCommandEntry stored = failedOutlookSend();
    saved(stored);
    EmailMailCommandEntry next = stored;
    // Set before the row's change is applied, so the revision step is correct and the refusal must
    // come from the discard rules.
    next.revision = stored.revision + 1;
    change(next);
    // Stands in for the store's search for the newest send of a draft. When the row says the send
    // is no longer the latest, it returns the same entry under the id op-2, so the validator can
    // only notice by comparing ids.
    const auto latest = [&](const QString &draftId) -> std::optional<EmailMailCommandEntry> {
        if (draftId != stored.draft->id)
            return std::nullopt;
        EmailMailCommandEntry later = stored;
        later.id = u"op-2"_s;
        return stillLatestSend ? stored : later;
    };
    QCOMPARE(
        test::thrownMessage<StorageError>([&] { validateMailCommandRevision(next, stored.revision, stored, latest); }),
        refusal);
}

void TstEmailMailCommandRules::sendGeneration_data()
{
    QTest::addColumn<DraftChange>("previous");
    QTest::addColumn<DraftChange>("next");
    QTest::addColumn<QString>("refusal");

    // sendGeneration() looks for the word "invalid" in this text to choose which rows to repeat
    // without a saved draft. The next text must not contain that word.
    const QString invalidText = u"This draft's saved send generation is invalid. Existing work was preserved."_s;
    const QString preserveText =
        u"The original send generation must be preserved. Review a new send intention before changing it."_s;
    // Sets operation id and stamp together, because the rule ties them: the id identifies the
    // intention and the stamp has to stay with it.
    const auto intention = [](QString operation, std::optional<HalvicProductOperationOrigin> origin) {
        return DraftChange([=](EmailDraftWorkItem &d) {
            d.sendOperationID = operation;
            d.sendOrigin = origin;
        });
    };
    const auto nothing = DraftChange([](auto &) {});

    QTest::newRow("no send intention") << nothing << nothing << QString();
    QTest::newRow("stamped intention") << nothing << intention(u"op-1"_s, stamp()) << QString();
    QTest::newRow("stamp without operation id")
        << nothing << DraftChange([](auto &d) { d.sendOrigin = stamp(); }) << invalidText;
    // An id of only whitespace counts as missing, so the stamp has nothing to belong to.
    QTest::newRow("stamp with a blank operation id") << nothing << intention(u" \n"_s, stamp()) << invalidText;
    QTest::newRow("invalid stamp") << nothing << intention(u"op-1"_s, stamp(u""_s)) << invalidText;
    QTest::newRow("same intention, same stamp")
        << intention(u"op-1"_s, stamp()) << intention(u"op-1"_s, stamp()) << QString();
    // For one operation id the stamp can be neither changed, dropped nor added later; this row and
    // the next two try each in turn.
    QTest::newRow("same intention, stamp changed")
        << intention(u"op-1"_s, stamp()) << intention(u"op-1"_s, stamp(u"zovo-v2"_s)) << preserveText;
    QTest::newRow("same intention, stamp dropped")
        << intention(u"op-1"_s, stamp()) << intention(u"op-1"_s, std::nullopt) << preserveText;
    QTest::newRow("same intention, stamp added")
        << intention(u"op-1"_s, std::nullopt) << intention(u"op-1"_s, stamp()) << preserveText;
    // A new operation id is a new intention and may bring its own stamp, even though the draft had
    // another one before.
    QTest::newRow("new intention, new stamp")
        << intention(u"op-1"_s, stamp()) << intention(u"op-2"_s, stamp(u"zovo-v2"_s)) << QString();
}

void TstEmailMailCommandRules::sendGeneration()
{
    QFETCH(DraftChange, previous);
    QFETCH(DraftChange, next);
    QFETCH(QString, refusal);

    // Both versions start from the same fixture draft, so they differ only by what the row's two
    // functions set.
    EmailDraftWorkItem before = draft();
    previous(before);
    EmailDraftWorkItem after = draft();
    next(after);
    QCOMPARE(test::thrownMessage<StorageError>([&] { validateSendGeneration(after, before); }), refusal);
    // Without a saved version only the draft's own stamp is judged.
    if (refusal.isEmpty() || refusal.contains(u"invalid"_s))
        QCOMPARE(test::thrownMessage<StorageError>([&] { validateSendGeneration(after, std::nullopt); }), refusal);
}

void TstEmailMailCommandRules::sendIntentIgnoresLocalState()
{
    const EmailDraftWorkItem sent = draft();
    // Status, error, approval, update time and context summary describe the local handling of a
    // draft, not what would be sent, so changing them together must leave the intention the same.
    EmailDraftWorkItem local = sent;
    local.status = EmailDraftStatus::uncertain;
    local.errorMessage = u"Send is unconfirmed."_s;
    local.requiresApproval = true;
    local.updatedAt = sent.updatedAt.addingSeconds(60);
    local.contextSummary = u"Prepared by the assistant"_s;
    QVERIFY(hasSameSendIntent(sent, local));

    // A changed blind-copy recipient does alter what is sent and has to be noticed on top of the
    // local differences.
    local.bcc = {u"eve@example.com"_s};
    QVERIFY(!hasSameSendIntent(sent, local));
    // Going back to the sent draft removes the bcc change, so the retry link alone must account
    // for the next difference.
    local = sent;
    local.sendRetryOf = sendCommandId;
    QVERIFY(!hasSameSendIntent(sent, local));
}

void TstEmailMailCommandRules::messageHelpers()
{
    EmailMessageProjection m = message(u"m1"_s);
    // Labels for read, starred and important state are dropped whatever their case, as "Unread"
    // and "STARRED" show. INBOX and the user's own label stay.
    m.labels = {u"INBOX"_s, u"Unread"_s, u"STARRED"_s, u"Important"_s, u"Label/Work"_s};
    QCOMPARE(labelsExcludingMailboxState(m), (QSet<QString>{u"INBOX"_s, u"Label/Work"_s}));

    const EmailMessageProjection moved = replacingProviderMessageId(m, u"pm-new"_s);
    QCOMPARE(moved.providerMessageId.toString(), u"pm-new"_s);
    // Putting the old provider id back must give an equal message, which proves that the
    // replacement touched no other compared field.
    EmailMessageProjection back = moved;
    back.providerMessageId = m.providerMessageId;
    QCOMPARE(back, m);
}

// The tests need an application object but no GUI. The moc include below is required because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstEmailMailCommandRules)
#include "tst_EmailMailCommandRules.moc"
