/*
 * Checks how a work event is decoded, identified and written, and when its user may approve or
 * cancel it. The approval tests start from one effect fixture, build an event and an approval
 * request that agree, and then patch either side to break one condition at a time. The request
 * must carry the hash of its effect and also match the event, so the helpers can recompute the
 * hash to separate these two checks. The remaining tests decode short JSON texts and cover
 * fallback keys, generated ids and the derived display texts. Approval is judged against a fixed
 * time, which keeps the results independent of the clock.
 */
#include "InboxTestSupport.h"
#include "WorkApprovalFixture.h"

#include "cloud/inbox-records/InboxWorkEventRecord.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;
using halvic::test::patched;

namespace {

// Before the fixture's proposal expires (1,800,000,000,000 ms).
const Date now = Date::fromEpochMilliseconds(1'750'000'000'000);

// A work event awaiting approval whose request mirrors it exactly. The effect's fields share the
// event's names, so the event starts as a copy of the effect.
QJsonObject approvableEvent(const QJsonObject &effect, const QString &payloadHash)
{
    QJsonObject event = effect;
    // The event is at revision 3 and the request below was made for proposal revision 2. The gap
    // leaves room for rows on both sides of the limit: 3 is still accepted and 4 is not.
    event.insert(u"revision"_s, 3);
    event.insert(u"status"_s, u"needs_approval"_s);
    event.insert(u"availableActions"_s, QJsonObject{{u"approve"_s, true}, {u"cancel"_s, true}});
    event.insert(u"approvalRequest"_s,
                 QJsonObject{{u"schemaVersion"_s, 1},
                             {u"proposalRevision"_s, 2},
                             {u"payloadHash"_s, payloadHash},
                             {u"requestedAt"_s, 1700000000},
                             {u"effect"_s, effect}});
    return event;
}

QJsonObject fullEffect()
{
    return test::jsonValue(test::fullApprovalEffect).toObject();
}

// Applies the patches of a table row to the approvable event; `rehash` recomputes the payload
// hash after the effect changed, so that the effect-to-event matching is what the row tests.
InboxWorkEventRecord eventFromPatches(const QJsonObject &eventPatch, const QJsonObject &requestPatch,
                                      const QJsonObject &effectPatch, bool rehash)
{
    // The effect patch reaches only the copy inside the request. A row that wants both sides
    // changed must give the same patch for the event as well.
    QJsonObject effect = patched(fullEffect(), effectPatch);
    QString hash = test::fullApprovalEffectHash;
    // Without this step a changed effect keeps the fixture's hash, and the request would be
    // refused for its hash before the row's real subject mattered.
    if (rehash)
        hash = WorkApprovalEffect::fromJson(effect).canonicalPayloadHash();
    // Built from the unpatched effect on purpose, so that event and request can differ.
    QJsonObject event = approvableEvent(fullEffect(), hash);
    // QJsonObject hands out a copy here, so the altered request has to be inserted into the event
    // again to take effect.
    QJsonObject request = event.value(u"approvalRequest"_s).toObject();
    request.insert(u"effect"_s, effect);
    // The request patch is applied after the hash and the effect are in place, so a row can still
    // override the payload hash.
    event.insert(u"approvalRequest"_s, patched(request, requestPatch));
    // The event patch comes last and works on the finished event, which lets a row remove the
    // whole approvalRequest.
    return InboxWorkEventRecord::fromJson(patched(event, eventPatch));
}

// Combines two patches; unlike patched(), removals stay removals.
QJsonObject merged(QJsonObject patch, const QJsonObject &more)
{
    // A null is stored as a value here, so patched() still sees it later and removes the key. For
    // a key in both patches, the second one wins.
    for (auto it = more.constBegin(); it != more.constEnd(); ++it)
        patch.insert(it.key(), it.value());
    return patch;
}

// Shared by two tables whose rows go through eventFromPatches(). The order of the columns is the
// order in which each row streams its values.
void addPatchColumns()
{
    QTest::addColumn<QJsonObject>("eventPatch");
    QTest::addColumn<QJsonObject>("requestPatch");
    QTest::addColumn<QJsonObject>("effectPatch");
    QTest::addColumn<bool>("rehash");
    QTest::addColumn<bool>("expected");
}

// Null marks a key for removal when it reaches patched(), so these tables cannot use it to put a
// JSON null into the event.
const QJsonValue removed = QJsonValue(QJsonValue::Null);

} // namespace

class TstInboxWorkEventRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void failsOnMalformedEvents_data();
    void failsOnMalformedEvents();
    void appliesDefaultsAndFallbackKeys();
    void appliesIdentityRule_data();
    void appliesIdentityRule();
    void writesOnlyCurrentKeys();
    void checksApprovalRequestAgainstEvent_data();
    void checksApprovalRequestAgainstEvent();
    void allowsApprovalOnlyWhenEverythingHolds_data();
    void allowsApprovalOnlyWhenEverythingHolds();
    void allowsCancellation_data();
    void allowsCancellation();
    void derivesHeadline_data();
    void derivesHeadline();
    void derivesSummary_data();
    void derivesSummary();
};

// Most rows give no id at all. That is deliberate: a missing id is not an error, so the named path
// is the only fault in the row.
void TstInboxWorkEventRecord::failsOnMalformedEvents_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failurePath");
    // A fallback key is used only when the preferred key is absent or null. A value of the wrong
    // type fails, even if a usable id stands beside it.
    QTest::newRow("eventId as a number, id present")
        << QByteArray(R"({"eventId": 5, "id": "e", "revision": 1})") << u"eventId"_s;
    QTest::newRow("missing revision") << QByteArray(R"({"id": "e"})") << u"revision"_s;
    QTest::newRow("null revision") << QByteArray(R"({"id": "e", "revision": null})") << u"revision"_s;
    // Numbers with a fraction are refused and not rounded.
    QTest::newRow("fractional revision") << QByteArray(R"({"id": "e", "revision": 1.5})") << u"revision"_s;
    // The same rule for status: the readable state beside it does not rescue a status of the wrong
    // type.
    QTest::newRow("status as a number") << QByteArray(R"({"revision": 1, "status": 2, "state": "queued"})")
                                        << u"status"_s;
    // If availableActions is given, both flags must be in it; neither is assumed to be false.
    QTest::newRow("actions without cancel")
        << QByteArray(R"({"revision": 1, "availableActions": {"approve": true}})") << u"availableActions.cancel"_s;
    QTest::newRow("receipt without approver") << QByteArray(
        R"({"revision": 1, "approvalReceipt": {"schemaVersion": 1, "proposalRevision": 1, "payloadHash": "h", "approvedAt": 1}})")
                                              << u"approvalReceipt.approvedBy"_s;
    QTest::newRow("malformed proposal") << QByteArray(R"({"revision": 1, "proposal": {"schemaVersion": 1}})")
                                        << u"proposal.kind"_s;
    QTest::newRow("message ids of wrong kind are not replaced by emailId")
        << QByteArray(R"({"revision": 1, "messageIds": "m1", "emailId": "m1"})") << u"messageIds"_s;
    QTest::newRow("bad recorded answer") << QByteArray(
        R"({"revision": 1, "obligationResponse": {"obligationId": "o"}})")
                                         << u"obligationResponse.obligationRevision"_s;
}

void TstInboxWorkEventRecord::failsOnMalformedEvents()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failurePath);
    QCOMPARE(test::decodingFailure<InboxWorkEventRecord>(json), std::optional<QString>(failurePath));
}

void TstInboxWorkEventRecord::appliesDefaultsAndFallbackKeys()
{
    // Revision is the only required key, and the id is there to make the event stable. Everything
    // else shows its default.
    const auto bare = test::decoded<InboxWorkEventRecord>(R"({"id": "evt-1", "revision": 3})");
    QCOMPARE(bare.eventId, u"evt-1"_s);
    QVERIFY(bare.hasStableEventId);
    QCOMPARE(bare.type, u"work"_s);
    QCOMPARE(bare.status, InboxWorkState::unknown);
    QVERIFY(bare.messageIds.isEmpty() && bare.providerMessageIds.isEmpty() && bare.externalLinks.isEmpty());
    QVERIFY(bare.inputHash.isEmpty());
    QCOMPARE(bare.availableAt + bare.createdAt + bare.updatedAt, 0);
    QVERIFY(!bare.tenantId && !bare.note && !bare.approvalRequest && !bare.proposal && !bare.availableActions);
    // The email id is derived from the message ids, so it is absent when that list is empty.
    QCOMPARE(bare.emailId(), std::nullopt);
    // An id is offered for mutations only when it came from the JSON; the identity test covers the
    // opposite case.
    QCOMPARE(bare.mutationEventId(), std::optional(u"evt-1"_s));

    // Null in status and messageIds counts as absent, so state and emailId are read in their
    // place. The single email id becomes a list of one.
    const auto older = test::decoded<InboxWorkEventRecord>(
        R"({"id": "e", "revision": 1, "status": null, "state": "queued", "messageIds": null, "emailId": "m7",
            "message": "from the older key", "resultLinks": ["https://example.com/r"]})");
    QCOMPARE(older.state(), InboxWorkState::queued);
    QCOMPARE(older.messageIds, QStringList{u"m7"_s});
    QCOMPARE(older.emailId(), std::optional(u"m7"_s));
    QCOMPARE(older.note, std::optional(u"from the older key"_s));
    QCOMPARE(older.resultLinks(), QStringList{u"https://example.com/r"_s});

    // An empty list is a value, not an absence, so emailId "m7" must not be filled in.
    const auto emptyList =
        test::decoded<InboxWorkEventRecord>(R"({"id": "e", "revision": 1, "messageIds": [], "emailId": "m7"})");
    QVERIFY(emptyList.messageIds.isEmpty());
    // Revision 0 decodes without error and is refused only later, when approval or cancellation is
    // asked for. Status names are matched with their exact case.
    QCOMPARE(test::decoded<InboxWorkEventRecord>(R"({"id": "e", "revision": 0, "status": "Queued"})").status,
             InboxWorkState::unknown);
}

void TstInboxWorkEventRecord::appliesIdentityRule_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("eventId"); // empty: a fresh UUID
    QTest::newRow("eventId") << QByteArray(R"({"eventId": "a", "id": "b", "revision": 1})") << u"a"_s;
    QTest::newRow("id when eventId is null") << QByteArray(R"({"eventId": null, "id": "b", "revision": 1})") << u"b"_s;
    // Blankness is judged without altering the id, so the surrounding spaces remain part of it.
    QTest::newRow("spaces are kept") << QByteArray(R"({"eventId": " a ", "revision": 1})") << u" a "_s;
    // The blank eventId is neither absent nor null, so the search stops there and id "b" is not
    // used. The event gets a generated id instead.
    QTest::newRow("blank eventId ends the search")
        << QByteArray(R"({"eventId": "  \n", "id": "b", "revision": 1})") << QString();
    QTest::newRow("neither key") << QByteArray(R"({"revision": 1})") << QString();
}

void TstInboxWorkEventRecord::appliesIdentityRule()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, eventId);
    const auto event = test::decoded<InboxWorkEventRecord>(json);
    // The id came from the JSON, so it is written back and the round trip gives an equal event.
    if (!eventId.isEmpty()) {
        QCOMPARE(event.id(), eventId);
        QVERIFY(event.hasStableEventId);
        QCOMPARE(test::reencoded(event), event);
        return;
    }
    // A generated id is in upper case without braces. The expression is static so that it is
    // compiled once for all rows.
    static const QRegularExpression uuid(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    QVERIFY(uuid.match(event.eventId).hasMatch());
    QVERIFY(!event.hasStableEventId);
    QCOMPARE(event.mutationEventId(), std::nullopt);
    // A generated id means nothing outside this one object, so it must not reach the saved copy as
    // if it were real.
    QVERIFY(!event.toJson().contains(u"eventId"_s));
    // Without a stable id the record cannot be recognised again after the saved copy.
    QVERIFY(test::reencoded(event) != event);
    // Even the same bytes give a new id on each decoding, so two such events are never equal.
    QVERIFY(test::decoded<InboxWorkEventRecord>(json) != event);
}

void TstInboxWorkEventRecord::writesOnlyCurrentKeys()
{
    // Reads the event entirely from fallback keys, to show that they are understood on input and
    // replaced by the current keys on output.
    const auto event = test::decoded<InboxWorkEventRecord>(
        R"({"id": "e", "revision": 1, "state": "claimed", "emailId": "m", "message": "n", "resultLinks": ["l"]})");
    const QJsonObject written = event.toJson();
    for (const QString &key : {u"id"_s, u"state"_s, u"message"_s, u"emailId"_s, u"resultLinks"_s})
        QVERIFY2(!written.contains(key), qPrintable(key));
    // Unset optional fields must be left out, not written as null. Only the top level is looked at
    // here.
    for (auto it = written.constBegin(); it != written.constEnd(); ++it)
        QVERIFY2(!it.value().isNull(), qPrintable(it.key()));
    QCOMPARE(written.value(u"status"_s).toString(), u"claimed"_s);
    QCOMPARE(test::reencoded(event), event);

    // A second round trip with the full fixture takes in the approval request and the nested
    // effect.
    const auto full = InboxWorkEventRecord::fromJson(approvableEvent(fullEffect(), test::fullApprovalEffectHash));
    QCOMPARE(test::reencoded(full), full);
}

void TstInboxWorkEventRecord::checksApprovalRequestAgainstEvent_data()
{
    addPatchColumns();
    const QString hash = test::fullApprovalEffectHash;
    // Same proposal with another title. It is put on the event only, so the request still
    // describes the earlier one.
    QJsonObject changedProposal = fullEffect().value(u"proposal"_s).toObject();
    changedProposal.insert(u"title"_s, u"Send a different quote"_s);

    // The unpatched baseline must be accepted; otherwise the refusals below would prove nothing
    // about their own patches.
    QTest::newRow("matching") << QJsonObject() << QJsonObject() << QJsonObject() << false << true;
    QTest::newRow("no request") << QJsonObject{{u"approvalRequest"_s, removed}} << QJsonObject() << QJsonObject()
                                << false << false;
    QTest::newRow("schema 2") << QJsonObject() << QJsonObject{{u"schemaVersion"_s, 2}} << QJsonObject() << false
                              << false;
    // Proposal revisions start at 1, so 0 is refused although it is below the event's 3.
    QTest::newRow("proposal revision 0") << QJsonObject() << QJsonObject{{u"proposalRevision"_s, 0}} << QJsonObject()
                                         << false << false;
    QTest::newRow("proposal revision equal to the event's")
        << QJsonObject() << QJsonObject{{u"proposalRevision"_s, 3}} << QJsonObject() << false << true;
    QTest::newRow("proposal revision above the event's")
        << QJsonObject() << QJsonObject{{u"proposalRevision"_s, 4}} << QJsonObject() << false << false;
    // The hash must have exactly 64 characters. These two rows cut one off and add one.
    QTest::newRow("63-character hash") << QJsonObject() << QJsonObject{{u"payloadHash"_s, hash.left(63)}}
                                       << QJsonObject() << false << false;
    QTest::newRow("65-character hash") << QJsonObject() << QJsonObject{{u"payloadHash"_s, QString(hash + u'0')}}
                                       << QJsonObject() << false << false;
    // The comparison is exact, so the right digits in capitals are still the wrong hash.
    QTest::newRow("hash in capitals") << QJsonObject() << QJsonObject{{u"payloadHash"_s, hash.toUpper()}}
                                      << QJsonObject() << false << false;
    // No rehash here: the effect has changed under the old hash, which is exactly the mismatch to
    // be caught.
    QTest::newRow("hash of another effect")
        << QJsonObject() << QJsonObject() << QJsonObject{{u"inputHash"_s, u"x"_s}} << false << false;
    // Rehashed, so the hash fits its effect and the refusal can only come from the differing event
    // id.
    QTest::newRow("effect of another event")
        << QJsonObject() << QJsonObject() << QJsonObject{{u"eventId"_s, u"evt-8"_s}} << true << false;
    QTest::newRow("event without tenant")
        << QJsonObject{{u"tenantId"_s, removed}} << QJsonObject() << QJsonObject() << false << false;
    QTest::newRow("account on one side only")
        << QJsonObject{{u"accountId"_s, removed}} << QJsonObject() << QJsonObject() << false << false;
    // Absence on both sides counts as agreement, while the row before shows that absence on one
    // side does not.
    QTest::newRow("account absent on both sides") << QJsonObject{{u"accountId"_s, removed}} << QJsonObject()
                                                  << QJsonObject{{u"accountId"_s, removed}} << true << true;
    // The order of the message ids is part of the match, so the same ids in another order are
    // refused.
    QTest::newRow("message ids reordered")
        << QJsonObject() << QJsonObject() << QJsonObject{{u"messageIds"_s, QJsonArray{u"m2"_s, u"m1"_s}}} << true
        << false;
    QTest::newRow("other thread revision")
        << QJsonObject{{u"threadRevision"_s, u"t-2"_s}} << QJsonObject() << QJsonObject() << false << false;
    QTest::newRow("other focus revision")
        << QJsonObject{{u"focusRevision"_s, 4}} << QJsonObject() << QJsonObject() << false << false;
    QTest::newRow("recorded answer gone")
        << QJsonObject{{u"obligationResponse"_s, removed}} << QJsonObject() << QJsonObject() << false << false;
    QTest::newRow("proposal changed without a new request")
        << QJsonObject{{u"proposal"_s, changedProposal}} << QJsonObject() << QJsonObject() << false << false;
    // The note is compared while the event needs approval. The next row has the same difference in
    // the delegated status, where it no longer matters.
    QTest::newRow("note differs while awaiting approval")
        << QJsonObject() << QJsonObject() << QJsonObject{{u"note"_s, u"other"_s}} << true << false;
    QTest::newRow("note differs once delegated") << QJsonObject{{u"status"_s, u"delegated"_s}} << QJsonObject()
                                                 << QJsonObject{{u"note"_s, u"other"_s}} << true << true;
    // The explanation is not part of what was approved, so the request stays current when it
    // changes.
    QTest::newRow("field outside the effect changed")
        << QJsonObject{{u"explanation"_s, u"new"_s}} << QJsonObject() << QJsonObject() << false << true;
}

void TstInboxWorkEventRecord::checksApprovalRequestAgainstEvent()
{
    QFETCH(QJsonObject, eventPatch);
    QFETCH(QJsonObject, requestPatch);
    QFETCH(QJsonObject, effectPatch);
    QFETCH(bool, rehash);
    QFETCH(bool, expected);
    // Asks only whether the request matches the event. Being current is one condition of approval,
    // not the whole of it.
    QCOMPARE(eventFromPatches(eventPatch, requestPatch, effectPatch, rehash).hasCurrentApprovalRequest(), expected);
}

void TstInboxWorkEventRecord::allowsApprovalOnlyWhenEverythingHolds_data()
{
    addPatchColumns();
    // The full fixture names a draft; approvable work has none, on either side.
    const QJsonObject noDraft{{u"draftId"_s, removed}};
    // Serves as the patch for both sides, so the effect still matches the event after the type
    // changes and the proposal goes.
    const QJsonObject botSetup{
        {u"draftId"_s, removed}, {u"type"_s, u"bot.setup_requested"_s}, {u"proposal"_s, removed}};
    QJsonObject expiredProposal = fullEffect().value(u"proposal"_s).toObject();
    // Sets the end of validity to the very moment of the check. A proposal is valid only before
    // validUntil, so this one has already expired.
    expiredProposal.insert(u"validUntil"_s, now.toEpochMilliseconds());
    const QJsonObject expired{{u"draftId"_s, removed}, {u"proposal"_s, expiredProposal}};

    // Baseline for this table. Removing the draft changes the effect, so the hash must be
    // recomputed here and in the rows that build on it.
    QTest::newRow("approvable") << noDraft << QJsonObject() << noDraft << true << true;
    // The unpatched fixture has a current request, as the "matching" row above shows, so the draft
    // alone stands in the way.
    QTest::newRow("with a draft") << QJsonObject() << QJsonObject() << QJsonObject() << false << false;
    QTest::newRow("revision 0") << merged(noDraft, {{u"revision"_s, 0}}) << QJsonObject{{u"proposalRevision"_s, 0}}
                                << noDraft << true << false;
    // An invalidated proposal blocks approval even though the request still matches the event.
    QTest::newRow("proposal invalidated")
        << merged(noDraft, {{u"proposalInvalidatedAt"_s, 1700000000}}) << QJsonObject() << noDraft << true << false;
    QTest::newRow("request not current") << noDraft << QJsonObject{{u"schemaVersion"_s, 2}} << noDraft << true << false;
    // The request remains current in the delegated status, so this row tests the status condition
    // by itself.
    QTest::newRow("not awaiting approval")
        << merged(noDraft, {{u"status"_s, u"delegated"_s}}) << QJsonObject() << noDraft << true << false;
    // Approval must be offered explicitly: a false flag and, in the next row, missing actions both
    // refuse it.
    QTest::newRow("approve not offered") << merged(
        noDraft, {{u"availableActions"_s, QJsonObject{{u"approve"_s, false}, {u"cancel"_s, true}}}})
                                         << QJsonObject() << noDraft << true << false;
    QTest::newRow("no actions") << merged(noDraft, {{u"availableActions"_s, removed}}) << QJsonObject() << noDraft
                                << true << false;
    QTest::newRow("proposal expires now") << expired << QJsonObject() << expired << true << false;
    // Bot setup is approvable without a proposal. The row after it removes the proposal from the
    // fixture's own type and is refused.
    QTest::newRow("bot setup needs no proposal") << botSetup << QJsonObject() << botSetup << true << true;
    QTest::newRow("other work needs a proposal") << merged(noDraft, {{u"proposal"_s, removed}}) << QJsonObject()
                                                 << merged(noDraft, {{u"proposal"_s, removed}}) << true << false;
}

void TstInboxWorkEventRecord::allowsApprovalOnlyWhenEverythingHolds()
{
    QFETCH(QJsonObject, eventPatch);
    QFETCH(QJsonObject, requestPatch);
    QFETCH(QJsonObject, effectPatch);
    QFETCH(bool, rehash);
    QFETCH(bool, expected);
    // The fixed time lies before the fixture's own expiry, so only the row that moves validUntil
    // runs into the time limit.
    QCOMPARE(eventFromPatches(eventPatch, requestPatch, effectPatch, rehash).allowsUserApproval(now), expected);
}

// The accepted rows have approve set to false and carry no approval request, so cancelling depends
// on neither.
void TstInboxWorkEventRecord::allowsCancellation_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("expected");
    QTest::newRow("delegated") << QByteArray(
        R"({"id": "e", "revision": 1, "status": "delegated", "availableActions": {"approve": false, "cancel": true}})")
                               << true;
    QTest::newRow("needs approval") << QByteArray(
        R"({"id": "e", "revision": 1, "status": "needs_approval", "availableActions": {"approve": false, "cancel": true}})")
                                    << true;
    QTest::newRow("uncertain") << QByteArray(
        R"({"id": "e", "revision": 1, "status": "uncertain", "availableActions": {"approve": false, "cancel": true}})")
                               << true;
    // The offered cancel flag is not enough: the status must permit cancelling too, and claimed or
    // cancel_requested does not.
    QTest::newRow("claimed") << QByteArray(
        R"({"id": "e", "revision": 1, "status": "claimed", "availableActions": {"approve": false, "cancel": true}})")
                             << false;
    QTest::newRow("cancel requested") << QByteArray(
        R"({"id": "e", "revision": 1, "status": "cancel_requested", "availableActions": {"approve": false, "cancel": true}})")
                                      << false;
    QTest::newRow("no actions") << QByteArray(R"({"id": "e", "revision": 1, "status": "delegated"})") << false;
    QTest::newRow("cancel not offered") << QByteArray(
        R"({"id": "e", "revision": 1, "status": "delegated", "availableActions": {"approve": true, "cancel": false}})")
                                        << false;
    // Cancelling needs a positive revision, as approval does.
    QTest::newRow("revision 0") << QByteArray(
        R"({"id": "e", "revision": 0, "status": "delegated", "availableActions": {"approve": false, "cancel": true}})")
                                << false;
    // The blank id is replaced by a generated one, so there is no stable event to cancel, although
    // status, revision and flag would all allow it.
    QTest::newRow("unstable id") << QByteArray(
        R"({"id": " ", "revision": 1, "status": "delegated", "availableActions": {"approve": false, "cancel": true}})")
                                 << false;
}

void TstInboxWorkEventRecord::allowsCancellation()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, expected);
    QCOMPARE(test::decoded<InboxWorkEventRecord>(json).allowsUserCancellation(), expected);
}

// Known types have fixed titles. For other types, dots and underscores become spaces and each word
// gets a capital first letter, with the rest in lower case.
void TstInboxWorkEventRecord::derivesHeadline_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("headline");
    QTest::newRow("bot setup") << u"bot.setup_requested"_s << u"Bot setup"_s;
    QTest::newRow("cancellation") << u"cancel.requested"_s << u"Cancellation requested"_s;
    QTest::newRow("configuration") << u"configuration.changed"_s << u"Configuration updated"_s;
    QTest::newRow("focus") << u"focus.matched"_s << u"Focus matched"_s;
    QTest::newRow("answer") << u"obligation.responded"_s << u"Answer sent to Router"_s;
    QTest::newRow("batch") << u"mail.batch_ready"_s << u"Mail ready"_s;
    // Known types are matched with exact case, so this one takes the general route and gives
    // "Setup Requested" with capitals, not the fixed "Bot setup".
    QTest::newRow("known type in other case") << u"Bot.Setup_requested"_s << u"Bot Setup Requested"_s;
    QTest::newRow("other type") << u"draft.reply_prepared"_s << u"Draft Reply Prepared"_s;
    QTest::newRow("upper case lowered") << u"WORK"_s << u"Work"_s;
    // The word starts with a digit, which has no capital form, and the letter after it stays lower
    // case.
    QTest::newRow("leading digit") << u"2fa_setup"_s << u"2fa Setup"_s;
    // Each separator becomes its own space: two dots give two spaces, and the last underscore
    // leaves one at the end.
    QTest::newRow("nothing collapsed") << u"a..b_"_s << u"A  B "_s;
}

void TstInboxWorkEventRecord::derivesHeadline()
{
    QFETCH(QString, type);
    QFETCH(QString, headline);
    // No decoding is needed, because the headline is derived from the type and the other fields
    // can keep their defaults.
    InboxWorkEventRecord event;
    event.type = type;
    QCOMPARE(event.headline(), headline);
}

void TstInboxWorkEventRecord::derivesSummary_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("summary");
    QTest::newRow("note first") << QByteArray(R"({"note": "n", "instruction": "i", "error": "e"})") << u"n"_s;
    // Presence decides, not content: an empty note is still a note, so the instruction is not
    // shown in its place.
    QTest::newRow("empty note still wins") << QByteArray(R"({"note": "", "instruction": "i"})") << QString();
    QTest::newRow("instruction next") << QByteArray(R"({"instruction": "i", "error": "e"})") << u"i"_s;
    QTest::newRow("error last") << QByteArray(R"({"error": "e"})") << u"e"_s;
    QTest::newRow("nothing") << QByteArray("{}") << QString();
}

void TstInboxWorkEventRecord::derivesSummary()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, summary);
    QJsonObject object = test::jsonValue(json).toObject();
    // Revision is the one key without which decoding fails, so it is added here and the rows can
    // hold only the texts under test.
    object.insert(u"revision"_s, 1);
    QCOMPARE(InboxWorkEventRecord::fromJson(object).summary(), summary);
}

// Each test source has its own main function, so the two cannot be linked into one program.
QTEST_GUILESS_MAIN(TstInboxWorkEventRecord)
#include "tst_InboxWorkEventRecord.moc"
