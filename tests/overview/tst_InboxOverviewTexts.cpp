/*
 * Checks the wording and small decisions behind an inbox overview: checkpoint and date texts, the
 * work, digest and review archive cards, and the form that answers an obligation. The text checks
 * pass records built in place to rule functions, with the locale, zone and current moment handed
 * in where they matter. The form tests instead drive one stateful object through choosing or
 * typing, submitting and then trying to change the answer, so the order of their steps counts.
 */
#include "TestSupport.h"

#include "core/overview/EmailOverviewScreenRules.h"
#include "core/overview/InboxDigestCardRules.h"
#include "core/overview/InboxObligationResponseFormState.h"
#include "core/overview/InboxOverviewDateText.h"
#include "core/overview/InboxReviewArchiveCardRules.h"
#include "core/overview/InboxWorkCardRules.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

using OptionalText = std::optional<QString>;

namespace {

// Texts are checked in the C locale and UTC so that no machine setting enters them.
const QLocale c = QLocale::c();
// With this zone 1'765'500'000 seconds reads as Dec 12, 2025, 00:40 wherever the test runs;
// dateForms() swaps in New York once to show the difference.
const QTimeZone utc = QTimeZone::utc();

EmailBackendAccount account(const QString &id, const QString &email, OptionalText name = std::nullopt)
{
    EmailBackendAccount result;
    result.id = id;
    result.email = email;
    result.name = std::move(name);
    return result;
}

// The cutoff is stored without a unit, since checkpointSummary_data() gives it in seconds as well
// as in milliseconds.
InboxCheckpointRecord checkpoint(InboxCheckpointState state, qint64 cutoff)
{
    InboxCheckpointRecord record;
    record.state = state;
    record.cutoffReceivedAt = cutoff;
    return record;
}

// Leaving out the last argument puts the source in account acc; pass std::nullopt to get one
// without an account. The provider id follows from the email id, m1 giving p-m1.
ReviewArchiveSource archived(const QString &emailId, ReviewSourceStatus status, OptionalText reason = std::nullopt,
                             OptionalText accountId = u"acc"_s)
{
    ReviewArchiveSource source;
    source.emailId = emailId;
    source.status = status;
    source.reason = std::move(reason);
    source.accountId = std::move(accountId);
    source.providerMessageId = u"p-"_s + emailId;
    return source;
}

ObligationResponseRequest fieldsRequest()
{
    ObligationResponseRequest request;
    request.schemaVersion = 1;
    request.kind = u"information"_s;
    request.prompt = u"Details?"_s;
    request.fields =
        QList<ObligationResponseRequest::Field>{{u"name"_s, u"Name"_s, true}, {u"note"_s, u"Note"_s, false}};
    return request;
}

// Monday has no third value and Tuesday has one, so both forms pass through the form. The order
// matters, as choiceFormSendsTheChosenOption() reads the options by index.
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

} // namespace

// QtTest runs the private slots as tests in the order declared, except those ending in _data,
// which fill the table for the slot they are named after. Renaming one of a pair alone leaves its
// QFETCH lines without a table.
class TstInboxOverviewTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accountScopeKey_data();
    void accountScopeKey();
    void checkpointSummary_data();
    void checkpointSummary();
    void dateForms();
    void relativeDates_data();
    void relativeDates();
    void resultLinksOnlyOpenWebAddresses_data();
    void resultLinksOnlyOpenWebAddresses();
    void workCardTexts();
    void workAccountLabel();
    void digestTitlesAndSources();
    void reviewReasons_data();
    void reviewReasons();
    void reviewArchiveCard();
    void choiceFormSendsTheChosenOption();
    void fieldsFormTrimsAndFixesItsAnswer();
};

// The key is the selected ids, a bar, then the connected ids, each side sorted and joined by
// commas. With nothing on either side just the bar is left.
void TstInboxOverviewTexts::accountScopeKey_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("connected");
    QTest::addColumn<QString>("key");

    QTest::newRow("nothing") << QStringList() << QStringList() << u"|"_s;
    QTest::newRow("sorted both sides") << QStringList{u"b"_s, u"a"_s} << QStringList{u"c"_s, u"a"_s} << u"a,b|a,c"_s;
    // The selection is a set, but connections are a list, so an id listed twice stays twice: b, a,
    // b becomes a,b,b.
    QTest::newRow("duplicate connections stay")
        << QStringList{u"a"_s} << QStringList{u"b"_s, u"a"_s, u"b"_s} << u"a|a,b,b"_s;
}

void TstInboxOverviewTexts::accountScopeKey()
{
    QFETCH(QStringList, selected);
    QFETCH(QStringList, connected);
    QFETCH(QString, key);
    QList<EmailBackendAccount> connections;
    for (const QString &id : connected)
        connections.append(account(id, id + u"@example.com"_s));
    QCOMPARE(EmailZoomableInboxView::accountScopeKey(QSet<QString>(selected.cbegin(), selected.cend()), connections),
             key);
    // The same connections in reverse must give the same key, or a mere reordering of accounts
    // would look like another scope.
    std::reverse(connections.begin(), connections.end());
    QCOMPARE(EmailZoomableInboxView::accountScopeKey(QSet<QString>(selected.cbegin(), selected.cend()), connections),
             key);
}

// The size of the number decides whether a cutoff is in seconds or milliseconds, so the first two
// dated rows must name the same minute. The state picks the sentence: completed has its own, while
// open and unknown share one.
void TstInboxOverviewTexts::checkpointSummary_data()
{
    QTest::addColumn<std::optional<InboxCheckpointRecord>>("record");
    QTest::addColumn<QString>("text");

    using S = InboxCheckpointState;
    QTest::newRow("none") << std::optional<InboxCheckpointRecord>() << u"Halvic is establishing a stable checkpoint."_s;
    QTest::newRow("open, seconds") << std::optional(checkpoint(S::open, 1'765'500'000))
                                   << u"Stable through Dec 12, 2025, 00:40. New arrivals wait behind this view."_s;
    QTest::newRow("open, milliseconds") << std::optional(checkpoint(S::open, 1'765'500'000'000))
                                        << u"Stable through Dec 12, 2025, 00:40. New arrivals wait behind this view."_s;
    // The boundary value itself still counts as seconds. Read as milliseconds it would fall in
    // April 1970.
    QTest::newRow("ten billion is seconds")
        << std::optional(checkpoint(S::unknown, 10'000'000'000))
        << u"Stable through Nov 20, 2286, 17:46. New arrivals wait behind this view."_s;
    QTest::newRow("completed") << std::optional(checkpoint(S::completed, 1'765'500'000))
                               << u"Completed through Dec 12, 2025, 00:40."_s;
}

void TstInboxOverviewTexts::checkpointSummary()
{
    QFETCH(std::optional<InboxCheckpointRecord>, record);
    QFETCH(QString, text);
    QCOMPARE(EmailZoomableInboxView::checkpointSummary(record, c, utc), text);
}

void TstInboxOverviewTexts::dateForms()
{
    // Midnight shows that hour, minute and second are each padded to two digits. The two short
    // forms below leave the seconds out.
    const Date epoch = Date::fromEpochMilliseconds(0);
    QCOMPARE(InboxOverviewDateText::abbreviatedDateStandardTime(epoch, c, utc), u"Jan 1, 1970, 00:00:00"_s);
    QCOMPARE(InboxOverviewDateText::shortTime(Date::fromSecondsSince1970(1'765'500'000), c, utc), u"00:40"_s);
    // The zone moves the wall clock, and with it the day.
    const QTimeZone newYork("America/New_York");
    // New York is five hours behind UTC in December, so 00:40 on the 12th becomes 19:40 on the
    // 11th.
    QCOMPARE(InboxOverviewDateText::abbreviatedDateShortTime(Date::fromSecondsSince1970(1'765'500'000), c, newYork),
             u"Dec 11, 2025, 19:40"_s);
}

// Offsets are seconds from a fixed moment, negative for the past. The unit grows with the distance
// and the remainder is not shown: 61 seconds is 1 minute, 15 days is 2 weeks. A distance of one
// day, week or year gets a word such as yesterday, while one minute keeps its number.
void TstInboxOverviewTexts::relativeDates_data()
{
    QTest::addColumn<double>("offset");
    QTest::addColumn<QString>("text");

    QTest::newRow("now") << 0.4 << u"now"_s;
    QTest::newRow("seconds ahead") << 30.0 << u"in 30 seconds"_s;
    QTest::newRow("one minute ago") << -61.0 << u"1 minute ago"_s;
    QTest::newRow("five minutes ahead") << 300.0 << u"in 5 minutes"_s;
    QTest::newRow("two hours ago") << -7200.0 << u"2 hours ago"_s;
    // From noon this reaches 11:00 the next day and is still told in hours; the thirty-hour rows
    // below use the day words.
    QTest::newRow("23 hours ahead") << 23 * 3600.0 << u"in 23 hours"_s;
    QTest::newRow("yesterday") << -30 * 3600.0 << u"yesterday"_s;
    QTest::newRow("tomorrow") << 30 * 3600.0 << u"tomorrow"_s;
    QTest::newRow("three days ahead") << 3 * 86400.0 << u"in 3 days"_s;
    QTest::newRow("last week") << -8 * 86400.0 << u"last week"_s;
    QTest::newRow("two weeks ahead") << 15 * 86400.0 << u"in 2 weeks"_s;
    QTest::newRow("two months ago") << -62 * 86400.0 << u"2 months ago"_s;
    // 400 days after June 15, 2026 is July 20, 2027. The next row goes back 1098 days to June 13,
    // 2023, just past three years.
    QTest::newRow("next year") << 400 * 86400.0 << u"next year"_s;
    QTest::newRow("three years ago") << -3 * 366 * 86400.0 << u"3 years ago"_s;
}

void TstInboxOverviewTexts::relativeDates()
{
    QFETCH(double, offset);
    QFETCH(QString, text);
    // Noon, so that an offset under a day never crosses midnight by accident.
    const Date now = Date::fromDateTime(QDateTime(QDate(2026, 6, 15), QTime(12, 0), QTimeZone::utc()));
    QCOMPARE(InboxOverviewDateText::relative(now.addingSeconds(offset), now, c, utc), text);
}

// The second column is the host the card should show; an empty one means that the link must be
// dropped.
void TstInboxOverviewTexts::resultLinksOnlyOpenWebAddresses_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("host");

    QTest::newRow("https") << u"https://docs.example.com/a?b=c"_s << u"docs.example.com"_s;
    QTest::newRow("http") << u"http://example.org/x"_s << u"example.org"_s;
    QTest::newRow("upper-case scheme") << u"HTTPS://example.org/"_s << u"example.org"_s;
    QTest::newRow("file") << u"file:///etc/passwd"_s << QString();
    QTest::newRow("custom scheme") << u"smb://server/share"_s << QString();
    QTest::newRow("javascript") << u"javascript:alert(1)"_s << QString();
    // What stands before the @ is user info, so this address leads to evil.example although it
    // starts like bank.example. It must give no link at all.
    QTest::newRow("user info") << u"https://bank.example@evil.example/"_s << QString();
    QTest::newRow("no host") << u"https:///path"_s << QString();
    QTest::newRow("relative") << u"/relative/path"_s << QString();
    QTest::newRow("not a URL") << u"see the attached file"_s << QString();
}

void TstInboxOverviewTexts::resultLinksOnlyOpenWebAddresses()
{
    QFETCH(QString, link);
    QFETCH(QString, host);
    InboxWorkEventRecord event;
    event.externalLinks = {link};
    const QList<InboxWorkCard::ResultLink> links = InboxWorkCard::resultLinks(event);
    // The size is checked first because a failing QCOMPARE returns from the test, so first() is
    // not reached on an empty list.
    QCOMPARE(links.size(), host.isEmpty() ? 0 : 1);
    if (!host.isEmpty())
        QCOMPARE(links.first().host, host);
}

// One event is changed step by step, so later checks depend on earlier ones: the invalidation time
// and the approval request stay set to the end.
void TstInboxOverviewTexts::workCardTexts()
{
    QCOMPARE(InboxWorkCard::statusText(InboxWorkState::unknown), u"Updated"_s);
    QCOMPARE(InboxWorkCard::statusTone(InboxWorkState::failed), u"danger"_s);
    QCOMPARE(InboxWorkCard::statusTone(InboxWorkState::queued), u"watch"_s);
    QCOMPARE(InboxWorkCard::statusTone(InboxWorkState::needsApproval), u"warning"_s);

    InboxWorkEventRecord event;
    // With a time but no reason, a general sentence ends the text. A reason code takes its place
    // with underscores turned into spaces, and gains neither a capital nor a full stop.
    event.proposalInvalidatedAt = 1'700'000'000;
    QCOMPARE(InboxWorkCard::invalidationText(event),
             u"This proposal is no longer available for approval. Ask Zovo to review the current source."_s);
    event.proposalInvalidationReason = u"source_changed"_s;
    QCOMPARE(InboxWorkCard::invalidationText(event),
             u"This proposal is no longer available for approval. source changed"_s);

    WorkApprovalRequest request;
    request.proposalRevision = 3;
    request.effect.messageIds = {u"m1"_s, u"m2"_s};
    event.approvalRequest = request;
    QCOMPARE(InboxWorkCard::proposalLine(event), u"Proposal 3 · 2 source messages"_s);
    // Status and type decide together: the notice appears for reply.prepared awaiting approval,
    // but not for bot.setup_requested in the same status, nor for reply.prepared once delegated.
    // The approval request set above is still there, so its presence alone does not empty the
    // text.
    event.status = InboxWorkState::needsApproval;
    event.type = u"bot.setup_requested"_s;
    QVERIFY(InboxWorkCard::missingProposalText(event).isEmpty());
    event.type = u"reply.prepared"_s;
    QCOMPARE(InboxWorkCard::missingProposalText(event),
             u"Zovo needs to describe the exact action before you can approve it."_s);
    event.status = InboxWorkState::delegated;
    QVERIFY(InboxWorkCard::missingProposalText(event).isEmpty());
}

// The label falls back from email to name to id: c has both and shows its email, a has an empty
// email and shows Work, b has neither and shows b.
void TstInboxOverviewTexts::workAccountLabel()
{
    const QList<EmailBackendAccount> accounts{account(u"a"_s, u""_s, u"Work"_s), account(u"b"_s, u""_s),
                                              account(u"c"_s, u"c@example.com"_s, u"Home"_s)};
    InboxWorkEventRecord event;
    QCOMPARE(InboxWorkCard::accountLabel(event, accounts), OptionalText());
    event.accountId = u"a"_s;
    QCOMPARE(InboxWorkCard::accountLabel(event, accounts), OptionalText(u"Work"_s));
    event.accountId = u"b"_s;
    QCOMPARE(InboxWorkCard::accountLabel(event, accounts), OptionalText(u"b"_s));
    event.accountId = u"c"_s;
    QCOMPARE(InboxWorkCard::accountLabel(event, accounts), OptionalText(u"c@example.com"_s));
    // Ids are compared exactly, so the leading space prevents a match. An unknown account gives no
    // label rather than its raw id.
    event.accountId = u" c"_s;
    QCOMPARE(InboxWorkCard::accountLabel(event, accounts), OptionalText());
}

void TstInboxOverviewTexts::digestTitlesAndSources()
{
    InboxDigestRecord digest;
    // One key, two ways to split it: title() breaks at hyphens and underscores, historyTitle() at
    // hyphens alone, so finance_updates stays one word there.
    digest.externalKey = u"weekly-finance_updates"_s;
    QCOMPARE(InboxDigestCard::title(digest), u"Weekly Finance Updates"_s);
    QCOMPARE(InboxDigestCard::historyTitle(digest), u"Weekly Finance_updates"_s);
    QCOMPARE(InboxDigestCard::messageCountText(1), u"1 messages"_s);

    // s1 occurs in both e2 and e3, s7 in no entry, and e4 has no sources. These give the tie, the
    // miss and the fallback checked below.
    digest.entries = {{u"e1"_s, u"First"_s, u""_s, {u"s9"_s}},
                      {u"e2"_s, u"Second"_s, u""_s, {u"s1"_s}},
                      {u"e3"_s, u"Third"_s, u""_s, {u"s1"_s, u"s2"_s}},
                      {u"e4"_s, u"Fourth"_s, u""_s, {}}};
    // The lookup takes s1 and stops at the first entry that holds it, e2, although e3 holds both
    // ids. The title counts the ids of the fact, not of the entry, hence 2 sources.
    const auto source = InboxDigestCard::factSource(digest, {u"fact"_s, {u"s1"_s, u"s2"_s}});
    QVERIFY(source);
    QCOMPARE(source->emailId, u"e2"_s);
    QCOMPARE(source->sourceMessageId, u"s1"_s);
    QCOMPARE(source->title, u"2 sources"_s);
    QCOMPARE(InboxDigestCard::factSource(digest, {u"one"_s, {u"s9"_s}})->title, u"1 source"_s);
    // Only the first source id is looked up.
    QVERIFY(!InboxDigestCard::factSource(digest, {u"fact"_s, {u"s7"_s, u"s1"_s}}));
    QVERIFY(!InboxDigestCard::factSource(digest, {u"fact"_s, {}}));
    // Without any source message the entry's own id is returned instead.
    QCOMPARE(InboxDigestCard::entrySourceMessageId(digest.entries.at(3)), u"e4"_s);
    QCOMPARE(InboxDigestCard::entryHeadline(digest, u"e3"_s), OptionalText(u"Third"_s));
    QCOMPARE(InboxDigestCard::entryHeadline(digest, u"e9"_s), OptionalText());
}

// A listed code gives a fixed sentence. Other codes are turned into words, with spaces for
// underscores and a capital at the start of each word. An absent reason stays absent.
void TstInboxOverviewTexts::reviewReasons_data()
{
    QTest::addColumn<OptionalText>("reason");
    QTest::addColumn<OptionalText>("text");

    QTest::newRow("absent") << OptionalText() << OptionalText();
    QTest::newRow("listed") << OptionalText(u"already_in_inbox"_s) << OptionalText(u"Already in Inbox."_s);
    QTest::newRow("second code of a text")
        << OptionalText(u"provider_result_missing"_s)
        << OptionalText(u"Provider confirmation is missing. This operation will not be repeated automatically."_s);
    QTest::newRow("unlisted") << OptionalText(u"some_new_code"_s) << OptionalText(u"Some New Code"_s);
    QTest::newRow("unlisted word") << OptionalText(u"quota"_s) << OptionalText(u"Quota"_s);
    // The lookup is case-sensitive, so capitals miss the list and take the general path. That path
    // also lowers the remaining letters, and the result lacks the full stop of the listed
    // sentence.
    QTest::newRow("listed code in capitals")
        << OptionalText(u"ALREADY_IN_INBOX"_s) << OptionalText(u"Already In Inbox"_s);
}

void TstInboxOverviewTexts::reviewReasons()
{
    QFETCH(OptionalText, reason);
    QFETCH(OptionalText, text);
    QCOMPARE(InboxReviewArchiveCard::reasonText(reason), text);
}

// The review starts with two archived sources and a kept one, which is removed halfway. After
// that, indexes 0 and 1 of review.sources are m1 and m2, to be matched against the undo.
void TstInboxOverviewTexts::reviewArchiveCard()
{
    using S = ReviewSourceStatus;
    ReviewArchiveRecord review;
    review.providerStatus = ReviewProviderStatus::confirmed;
    review.sources = {archived(u"m1"_s, S::archived), archived(u"m2"_s, S::archived),
                      archived(u"m3"_s, S::skipped, u"already_in_inbox"_s)};
    QCOMPARE(InboxReviewArchiveCard::providerStatusText(review.providerStatus, false), u"Archive finished"_s);
    QCOMPARE(InboxReviewArchiveCard::providerStatusText(ReviewProviderStatus::unknown, true),
             u"Undo status unavailable"_s);
    // A skipped source counts as kept, and the last number is the total: 2 + 1 = 3.
    QCOMPARE(InboxReviewArchiveCard::countsText(review), u"2 archived · 1 kept · 3 captured sources"_s);
    QVERIFY(!InboxReviewArchiveCard::isWarning(review.providerStatus));
    QVERIFY(InboxReviewArchiveCard::isWarning(ReviewProviderStatus::uncertain));

    // A kept source opens the list until the user decides.
    QVERIFY(InboxReviewArchiveCard::isShowingSources(review, std::nullopt));
    QVERIFY(!InboxReviewArchiveCard::isShowingSources(review, false));
    review.sources.removeLast();
    QVERIFY(!InboxReviewArchiveCard::isShowingSources(review, std::nullopt));
    QVERIFY(InboxReviewArchiveCard::isShowingSources(review, true));

    ReviewUndoRecord undo;
    // Two entries name m1 and differ in the account alone. Both are restored and counted, hence 2
    // restored; the failed m2 is not.
    undo.sources = {{std::nullopt, u"m1"_s, std::nullopt, std::nullopt, ReviewUndoSourceStatus::restored},
                    {u"acc"_s, u"m1"_s, std::nullopt, std::nullopt, ReviewUndoSourceStatus::restored},
                    {u"acc"_s, u"m2"_s, std::nullopt, u"archive_outcome_uncertain"_s, ReviewUndoSourceStatus::failed}};
    QCOMPARE(InboxReviewArchiveCard::restoredText(undo),
             u"2 restored. Request completion and delegated work are unchanged."_s);
    // The account takes part in the match: the first undo source has none.
    const ReviewUndoSource *first = InboxReviewArchiveCard::matchingUndoSource(review.sources.at(0), undo);
    // The result points into undo.sources and is no copy, so undo must outlive it and its list
    // must stay unchanged meanwhile.
    QCOMPARE(first, &undo.sources.at(1));
    // The trailing space stays when there is no reason; in the failed case below the reason's
    // sentence follows it.
    QCOMPARE(InboxReviewArchiveCard::undoOutcomeText(*first), u"Undo: restored. "_s);
    QCOMPARE(InboxReviewArchiveCard::undoOutcomeText(
                 *InboxReviewArchiveCard::matchingUndoSource(review.sources.at(1), undo)),
             u"Undo: failed. The archive outcome is uncertain; no restore was attempted."_s);
    QVERIFY(!InboxReviewArchiveCard::matchingUndoSource(archived(u"m1"_s, S::archived, {}, std::nullopt),
                                                        ReviewUndoRecord{}));
    // A source without an account matches the entry without one, not the m1 entry of acc. With the
    // empty undo above, the result is null, so callers must check it before use.
    QCOMPARE(InboxReviewArchiveCard::matchingUndoSource(archived(u"m1"_s, S::archived, {}, std::nullopt), undo),
             &undo.sources.at(0));

    QCOMPARE(InboxReviewArchiveCard::sourceStatusTitle(S::uncertain), u"Uncertain"_s);
    // Opening needs an account. Having one is not enough, though: the failed source below belongs
    // to acc and still cannot be opened.
    QVERIFY(InboxReviewArchiveCard::canOpenSource(review.sources.at(0)));
    QVERIFY(!InboxReviewArchiveCard::canOpenSource(archived(u"m1"_s, S::archived, {}, std::nullopt)));
    QVERIFY(!InboxReviewArchiveCard::canOpenSource(archived(u"m1"_s, S::failed, u"source_unavailable"_s)));
}

void TstInboxOverviewTexts::choiceFormSendsTheChosenOption()
{
    InboxObligationResponseFormState form(choiceRequest());
    // The spy must exist before the first submit(), as it records just the signals sent after its
    // creation.
    QSignalSpy submitted(&form, &InboxObligationResponseFormState::submitted);
    QVERIFY(!form.canSubmit());
    // With nothing chosen, submit() must send nothing, even when a caller has not asked
    // canSubmit() first.
    form.submit();
    QCOMPARE(submitted.count(), 0);

    // The second choice replaces the first, so one option is selected and tue is what gets sent.
    form.choose(u"mon"_s);
    form.choose(u"tue"_s);
    QVERIFY(form.canSubmit());
    QCOMPARE(form.options().at(1).toMap().value(u"selected"_s).toBool(), true);
    QCOMPARE(form.options().at(0).toMap().value(u"selected"_s).toBool(), false);
    form.submit();
    QCOMPARE(submitted.count(), 1);
    QCOMPARE(submitted.at(0).at(0).value<ObligationResponse>(), ObligationResponse::choice(u"tue"_s));

    // Fixed while pending: a new choice is ignored, and Retry sends the same answer.
    QVERIFY(form.isPending());
    form.choose(u"mon"_s);
    // A pending form still accepts submit() and sends its signal again, which is what makes a
    // retry possible.
    form.submit();
    QCOMPARE(submitted.count(), 2);
    QCOMPARE(submitted.at(1).at(0).value<ObligationResponse>(), ObligationResponse::choice(u"tue"_s));
}

void TstInboxOverviewTexts::fieldsFormTrimsAndFixesItsAnswer()
{
    InboxObligationResponseFormState form(fieldsRequest());
    QCOMPARE(form.fields().at(0).toMap().value(u"label"_s).toString(), u"Name (required)"_s);
    QCOMPARE(form.fields().at(1).toMap().value(u"label"_s).toString(), u"Note (optional)"_s);
    // Whitespace alone does not fill a required field. Length blocks submission as well: the 2001
    // characters set next are not blank and are still refused.
    form.setValue(u"name"_s, u" \n "_s);
    QVERIFY(!form.canSubmit());
    form.setValue(u"name"_s, QString(2001, u'x'));
    QVERIFY(!form.canSubmit());
    form.setValue(u"name"_s, u"  Ann\nLee \n"_s);
    QVERIFY(form.canSubmit());
    // Outer whitespace is trimmed while the line break between the words stays. The note was not
    // set and goes out as an empty text rather than being left out.
    QCOMPARE(form.response(), ObligationResponse::information({{u"name"_s, u"Ann\nLee"_s}, {u"note"_s, u""_s}}));
    // From here on the answer is fixed, so Bob must not show up in response().
    form.submit();
    form.setValue(u"name"_s, u"Bob"_s);
    QCOMPARE(form.response(), ObligationResponse::information({{u"name"_s, u"Ann\nLee"_s}, {u"note"_s, u""_s}}));
}

// Runs on QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstInboxOverviewTexts)
#include "tst_InboxOverviewTexts.moc"
