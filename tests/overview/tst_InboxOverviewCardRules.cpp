/*
 * Checks the rules that decide what an overview card shows and offers: the source email it opens,
 * its action buttons, the wording about its source, its answer form, its approval tag and the key
 * of its explanation target. Helper functions build records in memory and the rules are called on
 * them directly, so no server or view model takes part. Most checks are pairs of slots, where a
 * `_data` slot fills the rows and its partner fetches them by column name; names and types must
 * agree in both. The time is a constant passed in, which keeps expiry independent of the clock.
 */
#include "../inbox/WorkApprovalFixture.h"
#include "TestSupport.h"

#include "core/overview/InboxFocusApprovalTag.h"
#include "core/overview/InboxObligationCardRules.h"
#include "core/overview/InboxWhyTarget.h"
#include "core/overview/InboxWorkCardActionAvailability.h"

#include <QtCore/QJsonObject>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

using OptionalText = std::optional<QString>;

namespace {

// Before the fixture's proposal expires (1,800,000,000,000 ms).
const Date now = Date::fromEpochMilliseconds(1'750'000'000'000);

// Work awaiting approval whose request mirrors it; `draftId` is the only field the rows vary
// beside status and actions, so the request is built from the event as it ends up.
InboxWorkEventRecord approvableEvent(const QJsonObject &patch)
{
    // Parsed anew on each call, so one row's patch cannot carry over into the next.
    QJsonObject effect = test::jsonValue(test::fullApprovalEffect).toObject();
    // A null in the patch removes the field and another value replaces it. An empty patch keeps
    // the fixture's own draft id, which the row about a draft ruling out approval depends on.
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it) {
        // These two belong to the event and not to the proposed effect. They are applied further
        // down, which keeps them out of the effect that is hashed.
        if (it.key() == u"status" || it.key() == u"availableActions")
            continue;
        if (it.value().isNull())
            effect.remove(it.key());
        else
            effect.insert(it.key(), it.value());
    }
    // A separate copy: the fields added from here on do not reach `effect`, so the event mirrors
    // the proposal while the proposal stays free of event fields.
    QJsonObject event = effect;
    event.insert(u"revision"_s, 3);
    // Falls back to awaiting approval when the patch names no status, so a row states one only if
    // it tests it.
    event.insert(u"status"_s, patch.value(u"status"_s).toString(u"needs_approval"_s));
    event.insert(u"availableActions"_s,
                 patch.contains(u"availableActions"_s) ? patch.value(u"availableActions"_s)
                                                       : QJsonObject{{u"approve"_s, true}, {u"cancel"_s, true}});
    // A null from the patch was inserted just above; removing it makes the key absent instead of
    // present with a null value.
    if (event.value(u"availableActions"_s).isNull())
        event.remove(u"availableActions"_s);
    // The hash is taken from the same patched effect that is embedded, so the two agree in every
    // row and a refused approval comes from the field being varied. The approvable row also shows
    // that an event at revision 3 may carry a proposal of revision 2.
    event.insert(u"approvalRequest"_s,
                 QJsonObject{{u"schemaVersion"_s, 1},
                             {u"proposalRevision"_s, 2},
                             {u"payloadHash"_s, WorkApprovalEffect::fromJson(effect).canonicalPayloadHash()},
                             {u"requestedAt"_s, 1700000000},
                             {u"effect"_s, effect}});
    return InboxWorkEventRecord::fromJson(event);
}

// Sets the id and the source fields alone and passes the texts on untrimmed, since trimming is
// part of what the rows test.
InboxWorkEventRecord sourcedEvent(QStringList messageIds, QStringList providerMessageIds,
                                  OptionalText threadId = std::nullopt, OptionalText accountId = std::nullopt)
{
    InboxWorkEventRecord event;
    event.eventId = u"e-1"_s;
    event.messageIds = std::move(messageIds);
    event.providerMessageIds = std::move(providerMessageIds);
    event.providerThreadId = std::move(threadId);
    event.accountId = std::move(accountId);
    return event;
}

// A choice with two options, one without the third value and one with it. Two matter: with one
// removed, the form counts as one that cannot be presented.
ObligationResponseRequest choiceRequest()
{
    ObligationResponseRequest request;
    request.schemaVersion = 1;
    request.kind = u"choice"_s;
    request.prompt = u"Which day?"_s;
    request.options = QList<ObligationResponseRequest::Option>{{u"mon"_s, u"Monday"_s, std::nullopt},
                                                               {u"tue"_s, u"Tuesday"_s, u"9:00"_s}};
    return request;
}

// The baseline is open, at revision 3 and schema 1, with a form that can be presented. With a
// current source it accepts answers, so a row that changes one field shows the effect of that
// field.
MailObligationRecord obligation(MailObligationSourceState state, OptionalText reason = std::nullopt)
{
    MailObligationRecord record;
    record.schemaVersion = 1;
    record.id = u"ob-1"_s;
    record.revision = 3;
    record.status = MailObligationStatus::open;
    record.sourceState = state;
    record.sourceStateReason = std::move(reason);
    record.responseRequest = choiceRequest();
    return record;
}

} // namespace

class TstInboxOverviewCardRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sourceNavigation_data();
    void sourceNavigation();
    void actionAvailability_data();
    void actionAvailability();
    void availabilitiesDifferInTheirSource();
    void sourceStatus_data();
    void sourceStatus();
    void answerFormFollowsTheRecord_data();
    void answerFormFollowsTheRecord();
    void approvalTag_data();
    void approvalTag();
    void whyTargetsAreKeyedByKindAndRecord();
};

// When `present` is false the id columns are fillers that the test does not read. In the first row
// "  m1\n" becomes "m1" and the blank account becomes no account at all, not an empty one.
void TstInboxOverviewCardRules::sourceNavigation_data()
{
    QTest::addColumn<InboxWorkEventRecord>("event");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("emailID");
    QTest::addColumn<QString>("providerMessageID");
    QTest::addColumn<OptionalText>("threadID");
    QTest::addColumn<OptionalText>("accountID");

    QTest::newRow("trimmed first ids, blank account")
        << sourcedEvent({u"  m1\n"_s, u"m2"_s}, {u"p1"_s}, std::nullopt, u"  "_s) << true << u"m1"_s << u"p1"_s
        << OptionalText() << OptionalText();
    // Only the first id of a list counts. Here " " trims to nothing, so there is no navigation
    // even though "m2" would be usable.
    QTest::newRow("blank first id is not replaced by the second")
        << sourcedEvent({u" "_s, u"m2"_s}, {u"p1"_s}) << false << QString() << QString() << OptionalText()
        << OptionalText();
    // Both an email id and a provider message id are required; the thread and the account are
    // optional, as the first row shows.
    QTest::newRow("no provider message") << sourcedEvent({u"m1"_s}, {}) << false << QString() << QString()
                                         << OptionalText() << OptionalText();
    QTest::newRow("blank provider message") << sourcedEvent({u"m1"_s}, {u"\t"_s, u"p2"_s}) << false << QString()
                                            << QString() << OptionalText() << OptionalText();
    QTest::newRow("thread and account trimmed")
        << sourcedEvent({u"m1"_s}, {u"p1"_s}, u" t9 "_s, u"acc"_s) << true << u"m1"_s << u"p1"_s
        << OptionalText(u"t9"_s) << OptionalText(u"acc"_s);
}

void TstInboxOverviewCardRules::sourceNavigation()
{
    QFETCH(InboxWorkEventRecord, event);
    QFETCH(bool, present);
    const std::optional<InboxWorkSourceNavigation> source = InboxWorkSourceNavigation::forEvent(event);
    QCOMPARE(source.has_value(), present);
    // Leaves before the optional is dereferenced, which would be undefined for an event without a
    // source.
    if (!present)
        return;
    QFETCH(QString, emailID);
    QFETCH(QString, providerMessageID);
    QFETCH(OptionalText, threadID);
    QFETCH(OptionalText, accountID);
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    QCOMPARE(*source, (InboxWorkSourceNavigation{emailID, providerMessageID, threadID, accountID}));
}

// Starts from an event that can be approved and varies its draft, actions, status or type, so each
// row shows what takes a button away or keeps it.
void TstInboxOverviewCardRules::actionAvailability_data()
{
    QTest::addColumn<InboxWorkEventRecord>("event");
    QTest::addColumn<bool>("approve");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("draft");

    // JSON null is the helper's sign for removing a field. Most rows use it on the draft id,
    // because the fixture's own draft would rule out approval by itself.
    const QJsonValue removed(QJsonValue::Null);
    QTest::newRow("approvable") << approvableEvent({{u"draftId"_s, removed}}) << true << true << false;
    QTest::newRow("a draft rules out approval") << approvableEvent({}) << false << true << true;
    // A blank draft id still rules out approval, yet offers nothing to review, which leaves
    // cancelling as the one action. Approval and review thus treat the same blank text
    // differently.
    QTest::newRow("blank draft offers no review")
        << approvableEvent({{u"draftId"_s, u"\n\t"_s}}) << false << true << false;
    QTest::newRow("padded draft is reviewed") << approvableEvent({{u"draftId"_s, u" d1 "_s}}) << false << true << true;
    QTest::newRow("no available actions")
        << approvableEvent({{u"draftId"_s, removed}, {u"availableActions"_s, removed}}) << false << false << false;
    // The available actions still permit cancelling here; the status overrides them. Uncertain
    // work, in the next row, keeps the cancel button but loses approval.
    QTest::newRow("queued work cannot be stopped")
        << approvableEvent({{u"draftId"_s, removed}, {u"status"_s, u"queued"_s}}) << false << false << false;
    QTest::newRow("uncertain work can be stopped")
        << approvableEvent({{u"draftId"_s, removed}, {u"status"_s, u"uncertain"_s}}) << false << true << false;
    // The type makes the difference: with the proposal removed, this event can still be approved.
    QTest::newRow("bot setup needs no proposal of its own")
        << approvableEvent({{u"draftId"_s, removed}, {u"type"_s, u"bot.setup_requested"_s}, {u"proposal"_s, removed}})
        << true << true << false;
}

void TstInboxOverviewCardRules::actionAvailability()
{
    QFETCH(InboxWorkEventRecord, event);
    QFETCH(bool, approve);
    QFETCH(bool, cancel);
    QFETCH(bool, draft);
    const InboxWorkCardActionAvailability availability = InboxWorkCardActionAvailability::forEvent(event, now);
    QCOMPARE(availability.showsApprove, approve);
    QCOMPARE(availability.showsCancel, cancel);
    QCOMPARE(availability.showsDraftReview, draft);
    // The source is not counted as an action. In the row without available actions all three flags
    // are false and so is `hasActions`, although the source checked below is still present.
    QCOMPARE(availability.hasActions(), approve || cancel || draft);
    // The fixture names message m1 and provider message pm1 in account acct-1.
    QVERIFY(availability.source);
    QCOMPARE(availability.source->emailID, u"m1"_s);
    QCOMPARE(availability.source->accountID, OptionalText(u"acct-1"_s));
}

// The two events are alike except for the account id, which reaches the availability through its
// source. Equality must therefore compare the source too, or a change of account alone would go
// unnoticed. The last check compares two separately built values, so equality goes by content.
void TstInboxOverviewCardRules::availabilitiesDifferInTheirSource()
{
    const InboxWorkEventRecord withAccount = sourcedEvent({u"m1"_s}, {u"p1"_s}, std::nullopt, u"acc"_s);
    const InboxWorkEventRecord without = sourcedEvent({u"m1"_s}, {u"p1"_s});
    QVERIFY(InboxWorkCardActionAvailability::forEvent(withAccount, now)
            != InboxWorkCardActionAvailability::forEvent(without, now));
    QVERIFY(InboxWorkCardActionAvailability::forEvent(without, now)
            == InboxWorkCardActionAvailability::forEvent(without, now));
}

// The source line is hidden only for a current source without the exact reason "archived". Opening
// is a separate matter: current and stale sources open, unavailable and unknown ones do not.
void TstInboxOverviewCardRules::sourceStatus_data()
{
    QTest::addColumn<MailObligationRecord>("record");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("line");
    QTest::addColumn<bool>("opens");

    using S = MailObligationSourceState;
    QTest::newRow("current") << obligation(S::current) << u"Source is current."_s << false << true;
    QTest::newRow("current, archived") << obligation(S::current, u"archived"_s)
                                       << u"Email archived. Request completion is tracked separately."_s << true
                                       << true;
    // The reason must match exactly. "Archived" and " archived " both count as plain current,
    // unlike the message ids above, which are trimmed.
    QTest::newRow("current, other case") << obligation(S::current, u"Archived"_s) << u"Source is current."_s << false
                                         << true;
    QTest::newRow("current, padded") << obligation(S::current, u" archived "_s) << u"Source is current."_s << false
                                     << true;
    // The state is decided before the reason: a stale source keeps its own warning even when it is
    // archived.
    QTest::newRow("stale, archived") << obligation(S::stale, u"archived"_s)
                                     << u"Source changed. Review the latest email before acting."_s << true << true;
    QTest::newRow("unavailable") << obligation(S::unavailable)
                                 << u"Source unavailable. This request remains visible for your review."_s << true
                                 << false;
    QTest::newRow("unknown") << obligation(S::unknown) << u"Source status is unavailable."_s << true << false;
}

void TstInboxOverviewCardRules::sourceStatus()
{
    QFETCH(MailObligationRecord, record);
    QFETCH(QString, text);
    QFETCH(bool, line);
    QFETCH(bool, opens);
    QCOMPARE(InboxObligationCard::sourceStatusText(record), text);
    QCOMPARE(InboxObligationCard::showsSourceLine(record), line);
    QCOMPARE(InboxObligationCard::canOpenSource(record), opens);
}

// Showing the form and accepting answers are separate results. Status, source state and the form's
// shape decide whether it appears; the record's schema and revision decide whether a visible form
// is enabled.
void TstInboxOverviewCardRules::answerFormFollowsTheRecord_data()
{
    QTest::addColumn<MailObligationRecord>("record");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("accepting");

    using S = MailObligationSourceState;
    // Each variant starts from a fresh baseline and changes one thing, so its row has a single
    // cause.
    MailObligationRecord resolved = obligation(S::current);
    resolved.status = MailObligationStatus::resolved;
    MailObligationRecord unsupported = obligation(S::current);
    // Leaves "mon" as the only option, and a choice of one is not presented. The dereference
    // relies on the helper having set a request.
    unsupported.responseRequest->options->removeLast();
    MailObligationRecord newerSchema = obligation(S::current);
    newerSchema.schemaVersion = 2;
    MailObligationRecord unrevised = obligation(S::current);
    unrevised.revision = 0;

    QTest::newRow("open and current") << obligation(S::current) << true << true;
    QTest::newRow("archived source keeps the form") << obligation(S::current, u"archived"_s) << true << true;
    QTest::newRow("stale") << obligation(S::stale) << false << false;
    QTest::newRow("resolved") << resolved << false << false;
    QTest::newRow("form this client cannot present") << unsupported << false << false;
    // Shown as the request asks, but disabled: the model would drop the answer unsent.
    QTest::newRow("newer record schema") << newerSchema << true << false;
    QTest::newRow("revision 0") << unrevised << true << false;
}

void TstInboxOverviewCardRules::answerFormFollowsTheRecord()
{
    QFETCH(MailObligationRecord, record);
    QFETCH(bool, shown);
    QFETCH(bool, accepting);
    QCOMPARE(InboxObligationCard::showsResponseForm(record), shown);
    QCOMPARE(InboxObligationCard::acceptsAnswers(record), accepting);
    // An explanation is due exactly when the form is visible but disabled. Revision 0 gives shown
    // and not accepting, so the text must not be empty; a stale record shows no form, so its text
    // must be empty.
    QCOMPARE(InboxObligationCard::responseBlockedText(record).isEmpty(), !shown || accepting);
}

// Three spellings are kept as they are and the other rows fall back to "always". Nothing is
// trimmed, case-folded or respelled first, so "never " with a trailing space becomes "always" and
// not "never".
void TstInboxOverviewCardRules::approvalTag_data()
{
    QTest::addColumn<OptionalText>("stored");
    QTest::addColumn<QString>("tag");

    QTest::newRow("absent") << OptionalText() << u"always"_s;
    QTest::newRow("always") << OptionalText(u"always"_s) << u"always"_s;
    QTest::newRow("never") << OptionalText(u"never"_s) << u"never"_s;
    QTest::newRow("safe_only") << OptionalText(u"safe_only"_s) << u"safe_only"_s;
    QTest::newRow("other case") << OptionalText(u"Never"_s) << u"always"_s;
    QTest::newRow("hyphen") << OptionalText(u"safe-only"_s) << u"always"_s;
    QTest::newRow("empty") << OptionalText(u""_s) << u"always"_s;
    QTest::newRow("trailing space") << OptionalText(u"never "_s) << u"always"_s;
}

void TstInboxOverviewCardRules::approvalTag()
{
    QFETCH(OptionalText, stored);
    QFETCH(QString, tag);
    QCOMPARE(normalizedApprovalTag(stored), tag);
}

// An id is the kind, a colon and the record's own id, so records of different kinds that share an
// id still get different keys.
void TstInboxOverviewCardRules::whyTargetsAreKeyedByKindAndRecord()
{
    MailAnalysisRecord analysis;
    analysis.id = u"a-1"_s;
    InboxDigestRecord digest;
    digest.id = u"d-1"_s;
    InboxWorkEventRecord work;
    work.eventId = u"e-1"_s;

    // The outer call is the target's factory; the inner one is the helper above, which supplies
    // the id ob-1.
    const InboxWhyTarget target = InboxWhyTarget::obligation(obligation(MailObligationSourceState::current));
    QCOMPARE(target.id(), u"obligation:ob-1"_s);
    // A target carries the record of its own kind, and the accessor for another kind comes back
    // empty.
    QVERIFY(target.obligationRecord() && !target.workRecord());
    QCOMPARE(InboxWhyTarget::analysis(analysis).id(), u"analysis:a-1"_s);
    QCOMPARE(InboxWhyTarget::digest(digest).id(), u"digest:d-1"_s);
    QCOMPARE(InboxWhyTarget::work(work).id(), u"work:e-1"_s);
    QCOMPARE(InboxWhyTarget::work(work).workRecord()->eventId, u"e-1"_s);

    // QML reads the value's identity through its properties.
    const QVariant held = QVariant::fromValue(InboxWhyTarget::digest(digest));
    const QMetaObject &meta = InboxWhyTarget::staticMetaObject;
    // Looked up by name, as QML does. Were the property renamed, the index would be -1 and the
    // read would give an invalid variant, whose empty text fails the comparison. `readOnGadget` is
    // needed because the target is a value and not a QObject.
    const QMetaProperty id = meta.property(meta.indexOfProperty("id"));
    QCOMPARE(id.readOnGadget(held.constData()).toString(), u"digest:d-1"_s);
    // Taking the value out of the variant must give a target equal to a newly built one, so the
    // stored copy lost nothing that equality compares.
    QCOMPARE(held.value<InboxWhyTarget>(), InboxWhyTarget::digest(digest));
}

// These rules need no windowing system, so the test runs on a plain QCoreApplication.
QTEST_GUILESS_MAIN(TstInboxOverviewCardRules)
#include "tst_InboxOverviewCardRules.moc"
