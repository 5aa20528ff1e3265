// The review archive over the fake inbox cloud: which summaries may be archived, the archive with
// its reply checks and kept key, the history pages and their scope, undo windows and undo, the
// polling of reviews still under way, the failure texts, and the read-only saved copy.
#include "OverviewFixture.h"

#include "RawDatabase.h"
#include "core/store/EmailOverviewCacheSnapshot.h"

#include <QtCore/QDirIterator>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QScopeGuard>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::FakeInboxCloud;

namespace {

using Fault = FakeInboxCloud::Fault;

// Builds a settled review whose other ids follow from its own: review("r1", 1000) archives message
// em-r1 of summary dg-r1 at revision 1, in tenant-1. Records with different ids therefore have
// different sources. Pass pending or executing as the status where a test needs a review that is
// still to be polled.
ReviewArchiveRecord review(const QString &id, qint64 createdAt, const QString &accountId = u"acct-1"_s,
                           ReviewProviderStatus status = ReviewProviderStatus::confirmed)
{
    ReviewArchiveRecord record;
    record.id = id;
    record.createdAt = createdAt;
    record.updatedAt = createdAt;
    record.digestId = u"dg-"_s + id;
    record.digestRevision = 1;
    record.providerStatus = status;
    record.reviewStatus = u"completed"_s;
    record.revision = 1;
    record.tenantId = u"tenant-1"_s;
    record.userId = u"user-1"_s;
    ReviewArchiveSource source;
    source.accountId = accountId;
    source.emailId = u"em-"_s + id;
    source.status = ReviewSourceStatus::archived;
    record.sources = {source};
    return record;
}

// The cloud and its server are declared before the client and model, so destruction in reverse
// order takes the model down first and the cloud last.
struct ReviewFixture
{
    ReviewFixture()
    {
        cloud.summaries = {test::overviewSummary(u"dg-1"_s)};
        cloud.install(server);
        client = std::make_shared<const HalvicInboxCloudClient>(test::inboxClient(server.baseUrl()));
        model = std::make_unique<EmailReviewArchiveViewModel>(client);
        // The callback captures this, so the fixture has to stay where it was built. A test may
        // install its own callback, after which changes stands still.
        model->didChange = [this] { ++changes; };
    }

    // Compares the whole path, so a count for /api/inbox/reviews leaves out /api/inbox/reviews/r1.
    // An empty method counts requests of any method.
    qsizetype requestsTo(const QByteArray &path, const QByteArray &method = {}) const
    {
        return std::count_if(server.requests().cbegin(), server.requests().cend(), [&](const test::FakeHttpRequest &r) {
            return r.path == path && (method.isEmpty() || r.method == method);
        });
    }

    // Reads POST bodies only, because the history is fetched with GET from the same path as the
    // archive. A body without a key would add an empty string, so the list keeps one entry per
    // POST.
    QStringList keysSentTo(const QByteArray &path) const
    {
        QStringList keys;
        for (const test::FakeHttpRequest &request : server.requests()) {
            if (request.path == path && request.method == "POST")
                keys.append(QJsonDocument::fromJson(request.body).object().value(u"idempotencyKey"_s).toString());
        }
        return keys;
    }

    QStringList ids() const
    {
        QStringList list;
        for (const ReviewArchiveRecord &record : model->records())
            list.append(record.id);
        return list;
    }

    FakeInboxCloud cloud;
    test::FakeCloudServer server;
    std::shared_ptr<const HalvicInboxCloudClient> client;
    std::unique_ptr<EmailReviewArchiveViewModel> model;
    // Counts from construction on, so a test that has already loaded something compares it with a
    // value taken beforehand.
    int changes = 0;
};

} // namespace

// Each test builds a fixture of its own, so no cloud state, key or fault carries over from one
// test or data row to the next.
class TstEmailReviewArchiveViewModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void whichSummariesMayBeArchived_data();
    void whichSummariesMayBeArchived();
    void archivingASummary();
    void aFailedArchiveIsRetriedWithItsKey();
    void anArchiveReplyMustNameTheSummarysMessages_data();
    void anArchiveReplyMustNameTheSummarysMessages();
    void historyPagesAndTheirScope();
    void aHeldRecordIsReplacedOnlyByOneAsNew();
    void undoNeedsAWindowAndIsRecordedOnce();
    void anUndoReplyForAnotherRevisionIsRefused();
    void reviewsUnderWayArePolled();
    void aPollThatFindsNothingNewChangesNothing();
    void pollsWriteTheSavedOverviewOncePerRealChange();
    void failureTexts_data();
    void failureTexts();
    void aSavedCopyIsReadOnlyUntilReset();
};

// Rows for the rule that decides whether a summary may be archived. Apart from the two that are
// allowed, each row breaks a single condition.
void TstEmailReviewArchiveViewModel::whichSummariesMayBeArchived_data()
{
    QTest::addColumn<InboxDigestRecord>("digest");
    QTest::addColumn<bool>("allowed");
    const InboxDigestRecord ok = test::overviewSummary(u"dg-1"_s);
    // One id more than the limit: the first 500 make the largest summary allowed, and the whole
    // list goes over it by one.
    QStringList many;
    for (int i = 0; i < 501; ++i)
        many.append(u"em-"_s + QString::number(i));
    QTest::newRow("archivable") << ok << true;
    QTest::newRow("500 messages") << test::overviewSummary(u"dg-1"_s, many.mid(0, 500)) << true;
    QTest::newRow("501 messages") << test::overviewSummary(u"dg-1"_s, many) << false;
    QTest::newRow("no messages") << test::overviewSummary(u"dg-1"_s, {}) << false;
    InboxDigestRecord changed = ok;
    changed.revision = 0;
    QTest::newRow("revision 0") << changed << false;
    // Starting again from the good summary undoes the previous row's damage, so the next row is
    // refused for its own reason alone.
    changed = ok;
    changed.tenantId.reset();
    QTest::newRow("no tenant") << changed << false;
    changed = ok;
    changed.tenantId = u"tenant-2"_s;
    QTest::newRow("another tenant than the history's") << changed << false;
    changed = ok;
    changed.viewRevision.reset();
    QTest::newRow("no view revision") << changed << false;
    changed = ok;
    // The message itself stays in the summary and only its analysis revision goes, so a single gap
    // is enough for a refusal.
    changed.sourceAnalysisRevisions.remove(u"em-2"_s);
    QTest::newRow("a message without analysis") << changed << false;
}

void TstEmailReviewArchiveViewModel::whichSummariesMayBeArchived()
{
    QFETCH(InboxDigestRecord, digest);
    QFETCH(bool, allowed);
    ReviewFixture fixture;
    // Loading an empty history fixes the model's tenant as tenant-1. Without it the tenant-2 row
    // would have nothing to differ from, and since no review is held, no row is refused for being
    // archived already.
    test::awaitTask(fixture.model->loadHistory(u"tenant-1"_s, false, CancellationToken()));
    QCOMPARE(fixture.model->canArchive(digest), allowed);
}

// Starts the same archive twice, with the second call made while the first is still waiting, then
// follows the first to the end: one POST, the record held, its undo window read and the key
// dropped.
void TstEmailReviewArchiveViewModel::archivingASummary()
{
    ReviewFixture fixture;
    EmailReviewArchiveViewModel &model = *fixture.model;
    const InboxDigestRecord digest = fixture.cloud.summaries.constFirst();
    // A QCoro task runs at once up to its first suspension, so the summary is already marked in
    // flight when the call returns.
    QCoro::Task<void> first = model.archive(digest, CancellationToken());
    QVERIFY(model.inFlight().contains(EmailReviewArchiveViewModel::archiveKey(digest)));
    // This call finds the summary in flight and ends without sending, which the count of one POST
    // below confirms.
    test::awaitTask(model.archive(digest, CancellationToken()));
    test::awaitTask(std::move(first));

    QCOMPARE(fixture.requestsTo("/api/inbox/reviews", "POST"), 1);
    // No history was loaded in this test, so the first request the server saw is the archive
    // itself.
    const QJsonObject body = QJsonDocument::fromJson(fixture.server.requests().constFirst().body).object();
    QCOMPARE(body.value(u"digestId"_s).toString(), u"dg-1"_s);
    QCOMPARE(body.value(u"expectedRevision"_s).toInteger(), 2);
    QVERIFY(body.value(u"idempotencyKey"_s).toString().startsWith(u"native-review-"_s));
    QCOMPARE(model.records(), fixture.cloud.reviews);
    QCOMPARE(model.review(digest), std::optional(fixture.cloud.reviews.constFirst()));
    // A summary whose review is held can't be archived a second time.
    QVERIFY(!model.canArchive(digest));
    // The archive stayed in flight until its undo window was read.
    QCOMPARE(fixture.server.requests().constLast().method, QByteArray("GET"));
    QVERIFY(model.undoAvailability().value(fixture.cloud.reviews.constFirst().id).available);
    QVERIFY(model.canUndo(model.records().constFirst()));
    QVERIFY(model.inFlight().isEmpty());
    QVERIFY(model.mutationKeys().isEmpty());
    // The new record and its undo window reach the owner in one report, not one each.
    QCOMPARE(fixture.changes, 1);
}

// Covers a lost reply: the cloud carries out the archive but the model sees a failure. The model
// can't tell the two apart, so it keeps the key, and the cloud recognises the second POST as the
// same operation.
void TstEmailReviewArchiveViewModel::aFailedArchiveIsRetriedWithItsKey()
{
    ReviewFixture fixture;
    EmailReviewArchiveViewModel &model = *fixture.model;
    const InboxDigestRecord digest = fixture.cloud.summaries.constFirst();
    fixture.cloud.faults.append({"/api/inbox/reviews", Fault::Kind::dropAfterApplying, "POST"});
    test::awaitTask(model.archive(digest, CancellationToken()));
    QVERIFY(model.errors().contains(EmailReviewArchiveViewModel::archiveKey(digest)));
    // No record came back, so the summary stays archivable and the user can try again.
    QVERIFY(model.canArchive(digest));
    test::awaitTask(model.archive(digest, CancellationToken()));
    const QStringList keys = fixture.keysSentTo("/api/inbox/reviews");
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys.at(0), keys.at(1));
    // Two POSTs went out under one key, yet the cloud applied the archive once.
    QCOMPARE(fixture.cloud.applications(keys.at(0)), 1);
    QCOMPARE(model.records().size(), 1);
    QVERIFY(model.errors().isEmpty());
}

// Rows that pair the messages of the summary on screen with those the cloud says it archived. The
// first shows that repeats don't count: em-1, em-1, em-2 matches em-1, em-2.
void TstEmailReviewArchiveViewModel::anArchiveReplyMustNameTheSummarysMessages_data()
{
    QTest::addColumn<QStringList>("summaryMessages");
    QTest::addColumn<QStringList>("archivedMessages");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("each message once") << QStringList{u"em-1"_s, u"em-1"_s, u"em-2"_s}
                                       << QStringList{u"em-1"_s, u"em-2"_s} << true;
    QTest::newRow("one message less") << QStringList{u"em-1"_s, u"em-2"_s} << QStringList{u"em-1"_s} << false;
    QTest::newRow("one message more") << QStringList{u"em-1"_s} << QStringList{u"em-1"_s, u"em-2"_s} << false;
}

void TstEmailReviewArchiveViewModel::anArchiveReplyMustNameTheSummarysMessages()
{
    QFETCH(QStringList, summaryMessages);
    QFETCH(QStringList, archivedMessages);
    QFETCH(bool, accepted);
    ReviewFixture fixture;
    const InboxDigestRecord digest = test::overviewSummary(u"dg-1"_s, summaryMessages);
    fixture.cloud.summaries = {digest};
    // Only the cloud's copy changes. The model still archives the digest built above, so the reply
    // can name other messages than the ones it asked for.
    fixture.cloud.summaries[0].sourceMessageIds = archivedMessages;
    test::awaitTask(fixture.model->archive(digest, CancellationToken()));
    QCOMPARE(fixture.model->records().size(), accepted ? 1 : 0);
    const QString key = EmailReviewArchiveViewModel::archiveKey(digest);
    // value() gives an empty string for a summary without an error, so one comparison serves both
    // outcomes.
    QCOMPARE(fixture.model->errors().value(key),
             accepted ? QString() : u"Halvic Inbox returned an invalid response."_s);
    // A refused reply leaves it open whether the cloud archived the summary, so the key is kept
    // for a retry. An accepted one drops it.
    QCOMPARE(fixture.model->mutationKeys().contains(key), !accepted);
}

// Walks through two pages of history, then reloads the first page, changes tenant and changes
// account scope. The counts rely on pages of 20 cloud entries that the model filters after they
// arrive.
void TstEmailReviewArchiveViewModel::historyPagesAndTheirScope()
{
    ReviewFixture fixture;
    EmailReviewArchiveViewModel &model = *fixture.model;
    for (int i = 0; i < 25; ++i)
        fixture.cloud.reviews.append(review(u"r%1"_s.arg(i, 2, 10, QChar(u'0')), 2000 - i));
    // Out of scope: another tenant, and mail of an account outside the scope.
    ReviewArchiveRecord foreign = review(u"x1"_s, 5000);
    foreign.tenantId = u"tenant-2"_s;
    fixture.cloud.reviews.prepend(foreign);
    // Both strangers now stand at the front, so the first page is x2, x1 and r00 to r17: 20
    // entries, of which 18 are in scope.
    fixture.cloud.reviews.prepend(review(u"x2"_s, 5001, u"acct-2"_s));
    // Index 5 is r03, behind x2, x1, r00, r01 and r02. It is in scope but still running.
    fixture.cloud.reviews[5].providerStatus = ReviewProviderStatus::executing;
    // The account is named twice on purpose. The scope holds it once, as the check of accountIds
    // further down shows.
    model.updateAccountScope({u"acct-1"_s, u"acct-1"_s});

    test::awaitTask(model.loadHistory(u"tenant-1"_s, false, CancellationToken()));
    QCOMPARE(model.records().size(), 18);
    QCOMPARE(model.records().constFirst().id, u"r00"_s);
    // The cursor counts the cloud's entries and not the 18 shown, otherwise the next page would
    // start too early.
    QCOMPARE(model.nextCursor(), std::optional<qint64>(20));
    // One undo window per settled review in scope of the page, none for the one still running.
    QCOMPARE(fixture.server.requests().size(), 1 + 17);
    QVERIFY(model.hasMoreHistory());

    // true asks for the page at the cursor, and a missing tenant means the one already loaded. The
    // page brings r18 to r24, and 18 + 7 = 25.
    test::awaitTask(model.loadHistory(std::nullopt, true, CancellationToken()));
    QCOMPARE(model.records().size(), 25);
    QCOMPARE(model.nextCursor(), std::nullopt);
    // With no cursor left there is no further page, so the next call has to end without a request.
    fixture.server.clearRequests();
    test::awaitTask(model.loadHistory(std::nullopt, true, CancellationToken()));
    QVERIFY(fixture.server.requests().isEmpty());

    // The first page again keeps the later pages.
    test::awaitTask(model.loadHistory(u"tenant-1"_s, false, CancellationToken()));
    QCOMPARE(model.records().size(), 25);
    // The cursor goes back to the end of the first page although the later records stay. Paging on
    // from here reads them again and merges them by id.
    QCOMPARE(model.nextCursor(), std::optional<qint64>(20));

    // Another tenant starts over, in the same account scope; none keeps the tenant.
    test::awaitTask(model.loadHistory(std::nullopt, false, CancellationToken()));
    QCOMPARE(model.tenantId(), std::optional(u"tenant-1"_s));
    // The cloud now holds tenant-2's review alone, so r-records still shown after the load could
    // only be left over from the old tenant.
    fixture.cloud.reviews = {foreign};
    test::awaitTask(model.loadHistory(u"tenant-2"_s, false, CancellationToken()));
    QCOMPARE(fixture.ids(), QStringList{u"x1"_s});
    QCOMPARE(model.accountIds(), QStringList{u"acct-1"_s});
    // The same scope in another order is no change; another scope empties the model.
    model.updateAccountScope({u"acct-1"_s});
    QCOMPARE(model.records().size(), 1);
    model.updateAccountScope({u"acct-2"_s});
    QVERIFY(model.records().isEmpty());
}

// Changes the cloud's copy of one held review step by step and reloads after each, to show when
// the incoming copy wins: its revision must not be lower and its sources must be the same.
void TstEmailReviewArchiveViewModel::aHeldRecordIsReplacedOnlyByOneAsNew()
{
    ReviewFixture fixture;
    EmailReviewArchiveViewModel &model = *fixture.model;
    fixture.cloud.reviews = {review(u"r1"_s, 1000)};
    fixture.cloud.reviews[0].revision = 3;
    test::awaitTask(model.loadHistory(u"tenant-1"_s, false, CancellationToken()));
    const int changes = fixture.changes;
    // An older revision is ignored.
    fixture.cloud.reviews[0].revision = 2;
    // Marks the older copy, so that the test can tell which of the two the model holds even where
    // the revision says nothing.
    fixture.cloud.reviews[0].workflowRunId = u"older"_s;
    test::awaitTask(model.loadHistory(u"tenant-1"_s, false, CancellationToken()));
    QCOMPARE(model.records().constFirst().revision, 3);
    // Reading a copy that is then ignored also counts as no change, so nothing is reported.
    QCOMPARE(fixture.changes, changes);
    // The same revision replaces; so would a newer one, but not with other sources.
    fixture.cloud.reviews[0].revision = 3;
    test::awaitTask(model.loadHistory(u"tenant-1"_s, false, CancellationToken()));
    QCOMPARE(model.records().constFirst().workflowRunId, std::optional(u"older"_s));
    fixture.cloud.reviews[0].revision = 4;
    // The messages a review covers are part of what identifies it. Revision 4 is newer than 3 but
    // names another message, so the held copy stays.
    fixture.cloud.reviews[0].sources[0].emailId = u"em-other"_s;
    test::awaitTask(model.loadHistory(u"tenant-1"_s, false, CancellationToken()));
    QCOMPARE(model.records().constFirst().revision, 3);
}

// Undo depends on a window the cloud has reported. The first read of it fails, so undo is closed.
// A refresh reads it again and opens undo, and a recorded undo closes it for good.
void TstEmailReviewArchiveViewModel::undoNeedsAWindowAndIsRecordedOnce()
{
    ReviewFixture fixture;
    EmailReviewArchiveViewModel &model = *fixture.model;
    fixture.cloud.reviews = {review(u"r1"_s, 1000)};
    // Without a reported window there is no undo.
    fixture.cloud.faults.append({"/api/inbox/reviews/r1/undo", Fault::Kind::status, "GET", 500});
    test::awaitTask(model.loadHistory(u"tenant-1"_s, false, CancellationToken()));
    const ReviewArchiveRecord held = model.records().constFirst();
    QVERIFY(!model.canUndo(held));
    // requestUndo checks the window itself and doesn't rely on the caller having asked canUndo
    // first.
    test::awaitTask(model.requestUndo(held, CancellationToken()));
    QCOMPARE(fixture.requestsTo("/api/inbox/reviews/r1/undo", "POST"), 0);

    // The fault was used up by the load, so this time the window is read.
    test::awaitTask(model.refreshReview(held, CancellationToken()));
    QVERIFY(model.canUndo(held));
    test::awaitTask(model.requestUndo(held, CancellationToken()));
    QCOMPARE(fixture.requestsTo("/api/inbox/reviews/r1/undo", "POST"), 1);
    QCOMPARE(model.undos().value(u"r1"_s), fixture.cloud.undos.value(u"r1"_s));
    // The window may still be open, but a review with a recorded undo can't be undone again.
    QVERIFY(!model.canUndo(held));
    QVERIFY(model.mutationKeys().isEmpty());
    QVERIFY(fixture.keysSentTo("/api/inbox/reviews/r1/undo").constFirst().startsWith(u"native-review-undo-"_s));
}

// The queued reply matches the request in tenant, account and message, and differs in the review
// revision it claims to undo.
void TstEmailReviewArchiveViewModel::anUndoReplyForAnotherRevisionIsRefused()
{
    ReviewFixture fixture;
    EmailReviewArchiveViewModel &model = *fixture.model;
    fixture.cloud.reviews = {review(u"r1"_s, 1000)};
    test::awaitTask(model.loadHistory(u"tenant-1"_s, false, CancellationToken()));
    ReviewUndoRecord undo;
    undo.id = u"r1"_s;
    undo.tenantId = u"tenant-1"_s;
    undo.revision = 1;
    // The held review is at revision 1, so an undo of revision 7 doesn't answer this request.
    undo.originalReviewRevision = 7;
    undo.status = ReviewProviderStatus::pending;
    ReviewUndoSource source;
    source.accountId = u"acct-1"_s;
    source.emailId = u"em-r1"_s;
    undo.sources = {source};
    // Queued after the history load, because the next request takes it. Queued earlier, it would
    // have answered the load instead of the undo.
    fixture.server.enqueue(test::FakeHttpReply::json(
        200, QJsonDocument(ReviewUndoMutationResult{undo, false}.toJson()).toJson(QJsonDocument::Compact)));
    test::awaitTask(model.requestUndo(model.records().constFirst(), CancellationToken()));
    QCOMPARE(model.errors().value(u"r1"_s), u"Halvic Inbox returned an invalid response."_s);
    QVERIFY(model.undos().isEmpty());
    // The undo may have been recorded all the same, so its key stays for the retry, while the
    // in-flight mark is cleared to allow one.
    QCOMPARE(model.mutationKeys().size(), 1);
    QVERIFY(model.inFlight().isEmpty());
}

// Follows one review from pending to settled next to one that was settled from the start. Only the
// first is ever polled.
void TstEmailReviewArchiveViewModel::reviewsUnderWayArePolled()
{
    ReviewFixture fixture;
    EmailReviewArchiveViewModel &model = *fixture.model;
    fixture.cloud.reviews = {review(u"r1"_s, 1000, u"acct-1"_s, ReviewProviderStatus::pending), review(u"r2"_s, 900)};
    test::awaitTask(model.loadHistory(u"tenant-1"_s, false, CancellationToken()));
    QCOMPARE(model.pendingReviewIds(), QStringList{u"r1"_s});
    // While the providers are still at work there is nothing to undo yet, so no window is
    // requested.
    QCOMPARE(fixture.requestsTo("/api/inbox/reviews/r1/undo"), 0);

    fixture.server.clearRequests();
    test::awaitTask(model.refreshPendingReviews(CancellationToken()));
    QCOMPARE(fixture.server.requests().size(), 1);
    QCOMPARE(fixture.server.requests().constFirst().path, QByteArray("/api/inbox/reviews/r1"));

    // Settled at the providers: re-read once more, then its undo window is asked for.
    fixture.cloud.reviews[0].providerStatus = ReviewProviderStatus::partial;
    // partial counts as settled just as confirmed does, so this poll is the last one for r1.
    fixture.cloud.reviews[0].revision = 2;
    test::awaitTask(model.refreshPendingReviews(CancellationToken()));
    QCOMPARE(model.records().constFirst().providerStatus, ReviewProviderStatus::partial);
    QCOMPARE(fixture.requestsTo("/api/inbox/reviews/r1/undo"), 1);
    QVERIFY(model.pendingReviewIds().isEmpty());
    fixture.server.clearRequests();
    // With nothing pending, a poll costs no request.
    test::awaitTask(model.refreshPendingReviews(CancellationToken()));
    QVERIFY(fixture.server.requests().isEmpty());
}

// Polls often return the record already held. They must reach the cloud but report nothing, by
// callback or by signal, until the record really differs.
void TstEmailReviewArchiveViewModel::aPollThatFindsNothingNewChangesNothing()
{
    ReviewFixture fixture;
    EmailReviewArchiveViewModel &model = *fixture.model;
    fixture.cloud.reviews = {review(u"r1"_s, 1000, u"acct-1"_s, ReviewProviderStatus::pending)};
    test::awaitTask(model.loadHistory(u"tenant-1"_s, false, CancellationToken()));
    // Each change report makes the Overview write its whole saved copy again.
    int reports = 0;
    // Takes the place of the fixture's counter after the load, so the count starts at 0 with r1
    // already held.
    model.didChange = [&reports] { ++reports; };
    QSignalSpy records(&model, &EmailReviewArchiveViewModel::recordsChanged);
    fixture.server.clearRequests();
    for (int poll = 0; poll < 5; ++poll)
        test::awaitTask(model.refreshPendingReviews(CancellationToken()));
    QCOMPARE(fixture.requestsTo("/api/inbox/reviews/r1"), 5);
    QCOMPARE(reports, 0);
    QCOMPARE(records.count(), 0);
    QCOMPARE(model.pendingReviewIds(), QStringList{u"r1"_s});

    // A real change is reported once, and the polls after it again nothing.
    fixture.cloud.reviews[0].revision = 2;
    // The first of the three polls finds revision 2, and the other two find what is already held.
    for (int poll = 0; poll < 3; ++poll)
        test::awaitTask(model.refreshPendingReviews(CancellationToken()));
    QCOMPARE(reports, 1);
    QCOMPARE(records.count(), 1);
    QCOMPARE(model.records().constFirst().revision, 2);
}

// The writes counted where they land: the store's database counts every write of its saved-Overview
// row by triggers of the test's own connection, whatever the models report.
void TstEmailReviewArchiveViewModel::pollsWriteTheSavedOverviewOncePerRealChange()
{
    test::OverviewFixture fixture;
    fixture.cloud.reviews = {review(u"r1"_s, 1000, u"acct-1"_s, ReviewProviderStatus::pending)};
    fixture.load();
    QString file;
    // The store chooses where below the directory its database goes, so the file is searched for
    // by name.
    for (QDirIterator found(fixture.dir.path(), {u"mail.sqlite"_s}, QDir::Files, QDirIterator::Subdirectories);
         found.hasNext();)
        file = found.next();
    QVERIFY(!file.isEmpty());
    test::RawDatabase database(file);
    // Counting starts after the fixture's own load, so writes made by that load are left out.
    database.countRecordWrites();
    const auto writes = [&database] {
        return database.value("SELECT COUNT(*) FROM record_writes WHERE kind = 'overview'").toInt();
    };
    // The saved copy's revision of the review; 0 while the copy holds none.
    const auto savedRevision = [&fixture] {
        const std::optional<EmailOverviewCacheSession> session = fixture.store->currentSession();
        const std::optional<EmailOverviewCacheSnapshot> copy =
            fixture.cache->load(EmailOverviewCacheScope({u"acct-1"_s}, {u"acct-1"_s, u"acct-2"_s}), *session).snapshot;
        return copy && !copy->reviews.isEmpty() ? copy->reviews.constFirst().revision : 0;
    };
    EmailReviewArchiveViewModel &reviews = *fixture.model->reviews();
    test::awaitTask(reviews.loadHistory(u"tenant-1"_s, false, CancellationToken()));
    // The save lands after the load has returned, so the test waits for it. It also makes sure the
    // first write is in before the polls begin.
    QTRY_COMPARE(savedRevision(), 1);
    fixture.server.clearRequests();

    // The copy is written on the model's one thread, in the order the writes were asked for: once
    // the copy holds a change made after the polls, every write the polls asked for has landed too.
    const auto pollThenChange = [&](int polls, qint64 revision) {
        for (int poll = 0; poll < polls; ++poll)
            test::awaitTask(reviews.refreshPendingReviews(CancellationToken()));
        fixture.cloud.reviews[0].revision = revision;
        test::awaitTask(reviews.refreshPendingReviews(CancellationToken()));
    };
    pollThenChange(5, 2);
    // Five polls without news and one that finds revision 2.
    QCOMPARE(fixture.requestsTo("/api/inbox/reviews/r1"), 6);
    QTRY_COMPARE(savedRevision(), 2);
    // The review as it came in, once, and its change, once; the five polls between wrote nothing.
    QCOMPARE(writes(), 2);
    pollThenChange(3, 3);
    QTRY_COMPARE(savedRevision(), 3);
    // Two writes so far and one for revision 3. The three idle polls add none.
    QCOMPARE(writes(), 3);
}

// Bodies of a failed request and the text shown for each. A text under "error" is shown as it is;
// a missing or non-text one gives way to a sentence with the HTTP status.
void TstEmailReviewArchiveViewModel::failureTexts_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::newRow("the cloud's own text")
        << QByteArray(R"({"error":"Archive quota reached"})") << u"Archive quota reached"_s;
    QTest::newRow("empty body") << QByteArray() << u"Halvic Inbox request failed with HTTP 500."_s;
    QTest::newRow("error that is no text")
        << QByteArray(R"({"error":5})") << u"Halvic Inbox request failed with HTTP 500."_s;
}

void TstEmailReviewArchiveViewModel::failureTexts()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    ReviewFixture fixture;
    fixture.cloud.faults.append({"/api/inbox/reviews", Fault::Kind::status, "GET", 500, body});
    test::awaitTask(fixture.model->loadHistory(u"tenant-1"_s, false, CancellationToken()));
    QCOMPARE(fixture.model->historyError(), std::optional(text));
    // A failed load has to end the loading state too, or the history would look busy for ever.
    QVERIFY(!fixture.model->isLoading());
}

// Restores a saved copy over a live history, checks that undo and archive are both closed, and
// then resets to open the model again.
void TstEmailReviewArchiveViewModel::aSavedCopyIsReadOnlyUntilReset()
{
    ReviewFixture fixture;
    EmailReviewArchiveViewModel &model = *fixture.model;
    fixture.cloud.reviews = {review(u"r1"_s, 1000)};
    test::awaitTask(model.loadHistory(u"tenant-1"_s, false, CancellationToken()));
    QVERIFY(model.canUndo(model.records().constFirst()));

    EmailOverviewCacheSnapshot snapshot;
    snapshot.overview.checkpoint = InboxCheckpointRecord();
    // The saved copy names its tenant through the checkpoint of its overview.
    snapshot.overview.checkpoint->tenantId = u"tenant-1"_s;
    snapshot.reviews = model.records();
    // The live history has a single review, so a cursor of 40 can only have come from the
    // snapshot.
    snapshot.reviewCursor = 40;
    const int changes = fixture.changes;
    model.restoreSavedOverview(snapshot);
    QVERIFY(model.isReadOnly());
    // The window read during the live load is dropped, which closes undo for the same record that
    // allowed it above.
    QVERIFY(model.undoAvailability().isEmpty());
    QVERIFY(!model.canUndo(model.records().constFirst()));
    QVERIFY(!model.canArchive(test::overviewSummary(u"dg-1"_s)));
    QCOMPARE(model.nextCursor(), std::optional<qint64>(40));
    // Restoring isn't a change to save: a report here would have the Overview write back the copy
    // it has just read.
    QCOMPARE(fixture.changes, changes);

    QSignalSpy generation(&model, &EmailReviewArchiveViewModel::generationChanged);
    model.reset();
    QCOMPARE(generation.count(), 1);
    QVERIFY(!model.isReadOnly());
    QVERIFY(model.records().isEmpty());
    // The same summary was refused while read-only, so that state alone was the obstacle. With no
    // tenant loaded there is none to disagree with.
    QVERIFY(model.canArchive(test::overviewSummary(u"dg-1"_s)));
    QCOMPARE(fixture.changes, changes);
}

QTEST_MAIN(TstEmailReviewArchiveViewModel)
#include "tst_EmailReviewArchiveViewModel.moc"
