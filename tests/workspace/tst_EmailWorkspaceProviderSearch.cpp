/*
 * Tests the mail provider search of the workspace view model against a cloud whose replies are
 * scripted. A test sets a handler for the replies, starts a search through the fixture and
 * compares the model's providerSearch state with what is expected. While holding is set, a request
 * stays parked and is counted in waiting until release, so text, scope or session can change with
 * a page still outstanding. Before comparing, the tests that expect a late page to be dropped also
 * run the events still queued.
 */
#include "ScriptedCloud.h"
#include "WorkspaceFixture.h"

#include "core/workspace/EmailWorkspaceReading.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/PoolWork.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QUrlQuery>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::ScriptedCloud;

namespace {

// Every field follows from the two arguments or is fixed, so a second call with the same id gives
// an equal hit. Tests rely on this to compare whole result lists against freshly built hits.
MailSearchResult hit(const QString &providerMessageId, const QString &account = u"acct-1"_s)
{
    MailSearchResult result;
    result.accountId = account;
    result.provider = u"gmail"_s;
    result.providerMessageId = providerMessageId;
    result.subject = u"Subject "_s + providerMessageId;
    result.from = u"Ann"_s;
    return result;
}

MailProviderSearchFailure failure(const QString &account)
{
    return MailProviderSearchFailure{account, u"Mailbox locked"_s, u"outlook"_s};
}

// The body is made by MailSearchPage's own toJson. Leaving out the cursor makes it a last page,
// after which loadMore expects no further request.
QByteArray page(const QList<MailSearchResult> &items, const QList<MailProviderSearchFailure> &failures = {},
                const std::optional<QString> &cursor = std::nullopt)
{
    MailSearchPage p;
    p.items = items;
    p.failures = failures;
    p.nextCursor = cursor;
    return QJsonDocument(p.toJson()).toJson(QJsonDocument::Compact);
}

// Decoded fully, so a list such as a,z compares as plain text however the URL encodes it. A
// missing item gives an empty string, the same as an empty one.
QString queryItem(const MailHttpRequest &request, const QString &name)
{
    return QUrlQuery(request.url).queryItemValue(name, QUrl::FullyDecoded);
}

/// A workspace whose cloud answers searches with `reply` and records them.
struct SearchFixture
{
    test::WorkspaceFixture workspace;
    ScriptedCloud cloud;
    // Declared last, so it is destroyed first, before the cloud and the workspace its dependencies
    // came from.
    std::unique_ptr<EmailWorkspaceViewModel> model;

    explicit SearchFixture(bool authorized = true, bool withClient = true)
    {
        auto deps = workspace.dependencies(authorized);
        if (withClient)
            deps.cloudClient = cloud.client();
        model = std::make_unique<EmailWorkspaceViewModel>(std::move(deps));
    }

    // The text has to be set first: the refresh is given only the wait and takes the text from the
    // selection.
    void search(const QString &text, int debounce = 0)
    {
        model->selection()->setSearchText(text);
        model->refreshProviderSearch(debounce);
    }
    // Requests answered with a broken body count too, as the total of 3 in loadMore shows.
    qsizetype searches() const { return cloud.count(u"api/mail/search"_s); }
};

} // namespace

class TstEmailWorkspaceProviderSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstPageApplied();
    void blankTextIsEmptyAndSendsNothing();
    void typingIsDebouncedToTheLastText();
    void scopeChangeDropsThePageOfTheOldScope();
    // Qt Test pairs this slot with the test of the same name by its _data suffix and runs that
    // test once for each row.
    void unavailableWithoutSession_data();
    void unavailableWithoutSession();
    void firstPageFailure();
    void loadMore();
    void signOutDropsTheSearch();
    void openingAHitDropsTheThreadSelection();
};

void TstEmailWorkspaceProviderSearch::firstPageApplied()
{
    SearchFixture f;
    f.cloud.handler = [](const MailHttpRequest &) {
        // The same provider message twice keeps its first; a failure named twice stays twice.
        return ScriptedCloud::Reply{
            200, page({hit(u"p1"_s), hit(u"p2"_s), hit(u"p1"_s)}, {failure(u"b"_s), failure(u"b"_s)}, u"c1"_s)};
    };
    // Given as z, a and expected as a, z in both the request and the state, so the order of
    // selection must not show in either.
    f.model->selection()->setSelectedAccountFilterIDs({u"z"_s, u"a"_s});
    f.cloud.holding = true;
    f.search(u"  invoice \n"_s);
    // Trimmed and set at once, before any reply: the spaces and the line break around invoice are
    // gone.
    QCOMPARE(f.model->providerSearch().query, u"invoice"_s);
    QVERIFY(f.model->providerSearch().isLoading);
    QTRY_COMPARE(f.cloud.waiting, 1);
    f.cloud.release();
    QTRY_VERIFY(!f.model->providerSearch().isLoading);

    const MailHttpRequest &request = f.cloud.requests.first();
    QCOMPARE(queryItem(request, u"q"_s), u"invoice"_s);
    QCOMPARE(queryItem(request, u"limit"_s), u"30"_s);
    QCOMPARE(queryItem(request, u"accountIds"_s), u"a,z"_s);
    // Asked by presence, since queryItem could not tell a missing cursor from an empty one.
    QVERIFY(!QUrlQuery(request.url).hasQueryItem(u"cursor"_s));
    const EmailProviderSearchState &state = f.model->providerSearch();
    QCOMPARE(state.accountIDs, (QStringList{u"a"_s, u"z"_s}));
    QCOMPARE(state.items, (QList<MailSearchResult>{hit(u"p1"_s), hit(u"p2"_s)}));
    QCOMPARE(state.failures.size(), 2);
    QCOMPARE(state.nextCursor, u"c1"_s);
    QVERIFY(state.hasProviderResponse);
    QVERIFY(!state.errorMessage);
}

void TstEmailWorkspaceProviderSearch::blankTextIsEmptyAndSendsNothing()
{
    SearchFixture f;
    f.cloud.holding = true;
    f.search(u"abc"_s);
    // The first search must already be at the cloud, so that the blank text cancels a running
    // request and not just a pending wait.
    QTRY_COMPARE(f.cloud.waiting, 1);
    f.search(u" \t\n "_s);
    QCOMPARE(f.model->providerSearch(), EmailProviderSearchState::empty());
    f.cloud.holding = false;
    f.cloud.handler = [](const MailHttpRequest &) { return ScriptedCloud::Reply{200, page({hit(u"late"_s)})}; };
    f.cloud.release();
    QTRY_COMPARE(f.cloud.waiting, 0);
    // Gives a page delivered late its chance to reach the state; without this turn the compare
    // below could pass too early.
    QCoreApplication::processEvents();
    // The page of the cancelled search never shows.
    QCOMPARE(f.model->providerSearch(), EmailProviderSearchState::empty());
    QCOMPARE(f.searches(), 1);
}

void TstEmailWorkspaceProviderSearch::typingIsDebouncedToTheLastText()
{
    SearchFixture f;
    // The hit is named after the text asked for, so the result itself tells which of the typed
    // texts was sent.
    f.cloud.handler = [](const MailHttpRequest &r) {
        return ScriptedCloud::Reply{200, page({hit(queryItem(r, u"q"_s))})};
    };
    f.search(u"i"_s, 250);
    f.search(u"in"_s, 250);
    f.search(u"inv"_s, 250);
    // Nothing may go out from within the calls themselves; the request is due only once the wait
    // is over.
    QCOMPARE(f.searches(), 0);
    QTRY_COMPARE(f.model->providerSearch().items, QList<MailSearchResult>{hit(u"inv"_s)});
    QCOMPARE(f.searches(), 1);
    QCOMPARE(queryItem(f.cloud.requests.first(), u"q"_s), u"inv"_s);
    // A search typed later with the same wait goes out after any wait the burst left running:
    // it is the second search of all.
    f.search(u"invoice"_s, 250);
    QTRY_COMPARE(f.model->providerSearch().items, QList<MailSearchResult>{hit(u"invoice"_s)});
    QCOMPARE(f.searches(), 2);
}

void TstEmailWorkspaceProviderSearch::scopeChangeDropsThePageOfTheOldScope()
{
    SearchFixture f;
    // The hit carries the account scope of its request: from-a for the old scope, from-b for the
    // new one.
    f.cloud.handler = [](const MailHttpRequest &r) {
        return ScriptedCloud::Reply{200, page({hit(u"from-"_s + queryItem(r, u"accountIds"_s))})};
    };
    f.cloud.holding = true;
    f.model->selection()->setSelectedAccountFilterIDs({u"a"_s});
    f.search(u"x"_s);
    QTRY_COMPARE(f.cloud.waiting, 1);
    f.model->selection()->setSelectedAccountFilterIDs({u"b"_s});
    f.model->refreshProviderSearch(0);
    // Both requests are now outstanding, so the release below answers the old scope as well as the
    // new one.
    QTRY_COMPARE(f.cloud.waiting, 2);
    f.cloud.release();
    QTRY_VERIFY(!f.model->providerSearch().isLoading);
    QCoreApplication::processEvents();
    QCOMPARE(f.model->providerSearch().accountIDs, QStringList{u"b"_s});
    QCOMPARE(f.model->providerSearch().items, QList<MailSearchResult>{hit(u"from-b"_s)});
}

void TstEmailWorkspaceProviderSearch::unavailableWithoutSession_data()
{
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<bool>("withClient");
    // Each row takes away just one of the two conditions, which shows that either one missing is
    // enough to make the search unavailable.
    QTest::newRow("signed out") << false << true;
    QTest::newRow("no cloud configured") << true << false;
}

void TstEmailWorkspaceProviderSearch::unavailableWithoutSession()
{
    QFETCH(bool, authorized);
    QFETCH(bool, withClient);
    SearchFixture f(authorized, withClient);
    f.search(u"invoice"_s);
    const EmailProviderSearchState &state = f.model->providerSearch();
    // The text typed is kept beside the error, and the state is final without waiting for
    // anything.
    QCOMPARE(state.query, u"invoice"_s);
    QVERIFY(!state.isLoading);
    QVERIFY(!state.hasProviderResponse);
    QCOMPARE(state.errorMessage, EmailWorkspaceReading::providerSearchUnavailableText);
    // Lets queued work finish first, so that a request sent from it would be in the count.
    QVERIFY(test::flushQueuedWork());
    QCOMPARE(f.searches(), 0);
}

void TstEmailWorkspaceProviderSearch::firstPageFailure()
{
    SearchFixture f;
    // The status is a success and only the body is unreadable, so this covers a failure in reading
    // the page and not one reported by the cloud.
    f.cloud.handler = [](const MailHttpRequest &) { return ScriptedCloud::Reply{200, "not json"}; };
    f.search(u"x"_s);
    QTRY_VERIFY(!f.model->providerSearch().isLoading);
    const EmailProviderSearchState &state = f.model->providerSearch();
    QVERIFY(state.errorMessage);
    // The check above returns from the test when there is no message, so the value can be read
    // here. The size check then asks for a reason after the prefix.
    QVERIFY(state.errorMessage->startsWith(EmailWorkspaceReading::providerSearchFailedPrefix));
    QVERIFY(state.errorMessage->size() > EmailWorkspaceReading::providerSearchFailedPrefix.size());
    QVERIFY(!state.hasProviderResponse);
    QCOMPARE(state.query, u"x"_s);
}

void TstEmailWorkspaceProviderSearch::loadMore()
{
    SearchFixture f;
    // Numbers the answers: 1 is the first page with cursor c1, 2 cannot be read, and later ones
    // are the last page without a cursor.
    int call = 0;
    f.cloud.handler = [&call](const MailHttpRequest &) {
        ++call;
        if (call == 1)
            return ScriptedCloud::Reply{200, page({hit(u"p1"_s)}, {failure(u"b"_s)}, u"c1"_s)};
        if (call == 2)
            return ScriptedCloud::Reply{200, "broken"};
        // Paging drops the hits and failures already shown.
        return ScriptedCloud::Reply{200, page({hit(u"p1"_s), hit(u"p2"_s)}, {failure(u"b"_s), failure(u"c"_s)})};
    };
    f.cloud.holding = true;
    f.search(u"x"_s);
    QTRY_COMPARE(f.cloud.waiting, 1);
    // Nothing while the first page is outstanding.
    f.model->loadMoreProviderSearchResults();
    f.cloud.holding = false;
    f.cloud.release();
    QTRY_VERIFY(!f.model->providerSearch().isLoading);
    // Still one request, so the call made during loading was ignored and not queued for later.
    QCOMPARE(f.searches(), 1);

    f.cloud.holding = true;
    f.model->loadMoreProviderSearchResults();
    QVERIFY(f.model->providerSearch().isLoading);
    QTRY_COMPARE(f.cloud.waiting, 1);
    f.cloud.holding = false;
    f.cloud.release();
    QTRY_VERIFY(!f.model->providerSearch().isLoading);
    QVERIFY(f.model->providerSearch().errorMessage->startsWith(EmailWorkspaceReading::providerSearchMoreFailedPrefix));
    // A failed further page leaves the hits and the cursor as they were, so the next call can ask
    // for the same page again.
    QCOMPARE(f.model->providerSearch().items, QList<MailSearchResult>{hit(u"p1"_s)});
    QCOMPARE(f.model->providerSearch().nextCursor, u"c1"_s);

    f.model->loadMoreProviderSearchResults();
    QTRY_VERIFY(!f.model->providerSearch().isLoading);
    QCOMPARE(queryItem(f.cloud.requests.last(), u"cursor"_s), u"c1"_s);
    QCOMPARE(f.model->providerSearch().items, (QList<MailSearchResult>{hit(u"p1"_s), hit(u"p2"_s)}));
    // Failure b came with both pages and is listed once. Within a first page repeats stay, as
    // firstPageApplied expects.
    QCOMPARE(f.model->providerSearch().failures, (QList<MailProviderSearchFailure>{failure(u"b"_s), failure(u"c"_s)}));
    QVERIFY(!f.model->providerSearch().nextCursor);
    QVERIFY(!f.model->providerSearch().errorMessage);

    // The last page reached: nothing more is asked for.
    f.model->loadMoreProviderSearchResults();
    QVERIFY(test::flushQueuedWork());
    // The three are the first page, the broken reply and its repeat with the same cursor.
    QCOMPARE(f.searches(), 3);
}

void TstEmailWorkspaceProviderSearch::signOutDropsTheSearch()
{
    SearchFixture f;
    f.cloud.handler = [](const MailHttpRequest &) { return ScriptedCloud::Reply{200, page({hit(u"p1"_s)})}; };
    f.cloud.holding = true;
    f.search(u"x"_s);
    QTRY_COMPARE(f.cloud.waiting, 1);
    // The request is still held here, so the state must be emptied by the sign-out itself and not
    // by a reply.
    f.model->setCloudSessionAuthorized(false);
    QCOMPARE(f.model->providerSearch(), EmailProviderSearchState::empty());
    f.cloud.release();
    QTRY_COMPARE(f.cloud.waiting, 0);
    QCoreApplication::processEvents();
    QCOMPARE(f.model->providerSearch(), EmailProviderSearchState::empty());
}

void TstEmailWorkspaceProviderSearch::openingAHitDropsTheThreadSelection()
{
    SearchFixture f;
    f.model->selection()->setSelectedThreadID(u"t1"_s);
    f.model->selection()->setSelectedThreadIDs({u"t1"_s, u"t2"_s});
    // Created after the thread selection is set up, so it counts only what the calls below emit.
    QSignalSpy changed(f.model.get(), &EmailWorkspaceViewModel::providerSearchChanged);

    f.model->selectProviderSearchResult(std::nullopt);
    // Clearing a result when none was selected still signals once, and it leaves the thread
    // selection alone.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f.model->selection()->selectedThreadID(), u"t1"_s);

    f.model->selectProviderSearchResult(hit(u"p1"_s));
    QCOMPARE(f.model->providerSearch().selectedResultID, hit(u"p1"_s).id());
    // Opening a hit clears both the single selected thread and the set of selected ones.
    QVERIFY(!f.model->selection()->selectedThreadID());
    QVERIFY(f.model->selection()->selectedThreadIDs().isEmpty());
}

// Runs under a QCoreApplication, whose event loop the waits above depend on; no display is needed.
QTEST_GUILESS_MAIN(TstEmailWorkspaceProviderSearch)
#include "tst_EmailWorkspaceProviderSearch.moc"
