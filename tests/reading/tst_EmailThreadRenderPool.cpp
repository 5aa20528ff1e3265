/*
 * Runs the render pool and the two views that use it against a recording host, so pool rules can
 * be checked without a web engine. A document goes in through webView(), prewarm() or a view's
 * properties. The pool asks the host to make, load, stop or discard an item, and the host writes
 * that into the log the tests compare. The log and the pool are fixture members: init() clears the
 * log before building the pool around it, and cleanup() drops the pool first. Expected values rest
 * on use order, because the counter that marks a use also decides which entry is evicted.
 */
#include "core/reading/EmailPooledThreadHTMLView.h"
#include "core/reading/EmailThreadRenderPool.h"

#include <QtQuick/QQuickItem>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// What the host was asked to do. `made` also numbers the views, so "view2" is the second one
// created since init().
struct Log
{
    QStringList loads; // "view#:documentID"
    int made = 0;
    int stopped = 0;
    int discarded = 0;
};

// Plain items in place of web views: the pool's rules do not depend on what the view shows.
class RecordingHost final : public EmailThreadRenderPool::ViewHost
{
public:
    explicit RecordingHost(Log *log)
        : m_log(log)
    {
    }
    QQuickItem *makeView(EmailThreadRenderPool *) override
    {
        auto *item = new QQuickItem;
        // Numbers start at 1 and are not reused after a discard, so a name in `loads` identifies
        // one item for the whole test.
        item->setObjectName(u"view"_s + QString::number(++m_log->made));
        return item;
    }
    void load(QQuickItem *view, const EmailThreadRenderDocument &document) override
    {
        m_log->loads.append(view->objectName() + u':' + document.id);
    }
    void stop(QQuickItem *) override { ++m_log->stopped; }
    void discard(QQuickItem *view) override
    {
        // The host ends the view's life here, so a pointer kept from webView() is dead once its
        // entry has been evicted or the pool reset.
        ++m_log->discarded;
        view->setParentItem(nullptr);
        delete view;
    }

private:
    // Not owned. It points at the fixture's m_log, which is declared before m_pool and therefore
    // outlives the host.
    Log *m_log;
};

// Builds a document whose id changes with the version and the missing messages: "a" by default
// gives "a:1:", and the last colon stays because nothing is missing. A count of 0 messages, or an
// entry in `missing`, makes the document incomplete for prewarming.
EmailThreadRenderDocument document(const QString &threadID, const QString &version = u"1"_s, qint64 messages = 1,
                                   QStringList missing = {})
{
    EmailThreadRenderDocument d;
    d.threadID = threadID;
    // Must come before `missing` is moved from below, or the id would lose its last part.
    d.id = threadID + u':' + version + u':' + missing.join(u',');
    d.html = u"<p>"_s + d.id + u"</p>"_s;
    d.renderedMessageCount = messages;
    d.missingMessageIDs = std::move(missing);
    return d;
}

QString t(int i)
{
    return u"t"_s + QString::number(i);
}

} // namespace

class TstEmailThreadRenderPool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_log = Log{};
        m_pool = std::make_unique<EmailThreadRenderPool>();
        m_pool->setViewHost(std::make_unique<RecordingHost>(&m_log));
    }
    // Ends the pool while the log it reports into is still in place; the next init() then starts
    // from zeros.
    void cleanup() { m_pool.reset(); }

    void showingLoadsOnlyWhenTheDocumentChanges();
    void evictionDropsTheLeastRecentlyUsedButNeverThePinned();
    void withoutAPinAnyEntryMayGo();
    void prewarmTakesSixCompleteDocumentsOnePerThread();
    void resetEmptiesThePoolAndStopsEveryView();
    void pooledViewShowsTheSelectedThreadAndResolvesItsAttachments();
    void aHeldPoolMakesNoViewAndTheViewsAskedForComeWhenItIsLetGo();

private:
    Log m_log;
    std::unique_ptr<EmailThreadRenderPool> m_pool;
};

void TstEmailThreadRenderPool::showingLoadsOnlyWhenTheDocumentChanges()
{
    QQuickItem *first = m_pool->webView(document(u"a"_s));
    QCOMPARE(m_pool->webView(document(u"a"_s)), first);
    QCOMPARE(m_log.loads, QStringList{u"view1:a:1:"_s});
    // The repeated request loaded nothing but still counts as a use, so the counter and the
    // entry's stamp both reach 2.
    QCOMPARE(m_pool->useCounter(), 2);
    QCOMPARE(m_pool->lastUsed(u"a"_s), 2);

    // A changed id reloads the same view; no second view for the thread.
    QCOMPARE(m_pool->webView(document(u"a"_s, u"2"_s)), first);
    QCOMPARE(m_log.loads, (QStringList{u"view1:a:1:"_s, u"view1:a:2:"_s}));
    QCOMPARE(m_log.made, 1);
    QCOMPARE(m_pool->documentID(u"a"_s), u"a:2:"_s);

    // An incomplete document is shown all the same when it is the one asked for.
    m_pool->webView(document(u"b"_s, u"1"_s, 0));
    QVERIFY(m_pool->hasEntry(u"b"_s));
}

void TstEmailThreadRenderPool::evictionDropsTheLeastRecentlyUsedButNeverThePinned()
{
    // Fills the pool exactly, with t0 the oldest and the highest number the newest. The steps
    // below need t5 to be among them.
    for (int i = 0; i < EmailThreadRenderPool::capacity; ++i)
        m_pool->webView(document(t(i)));
    m_pool->setPinnedThreadID(t(0)); // the oldest entry is on screen
    m_pool->webView(document(t(5))); // touched: no longer the least recent
    QCOMPARE(m_pool->entryCount(), EmailThreadRenderPool::capacity);

    // One entry over capacity. By age t0 should go, but it is pinned, so the next oldest, t1, is
    // discarded.
    m_pool->webView(document(u"new"_s));
    QCOMPARE(m_pool->entryCount(), EmailThreadRenderPool::capacity);
    QCOMPARE(m_log.discarded, 1);
    QVERIFY(m_pool->hasEntry(t(0)));
    QVERIFY(!m_pool->hasEntry(t(1)));
    QVERIFY(m_pool->hasEntry(t(5)));
    QVERIFY(m_pool->hasEntry(u"new"_s));
}

void TstEmailThreadRenderPool::withoutAPinAnyEntryMayGo()
{
    // `<=` asks for one thread more than fits, so the last request pushes out t0, which nothing
    // pins.
    for (int i = 0; i <= EmailThreadRenderPool::capacity; ++i)
        m_pool->webView(document(t(i)));
    QCOMPARE(m_pool->entryCount(), EmailThreadRenderPool::capacity);
    QVERIFY(!m_pool->hasEntry(t(0)));
}

void TstEmailThreadRenderPool::prewarmTakesSixCompleteDocumentsOnePerThread()
{
    // "empty" has rendered no message and "missing" lacks one, so both are passed over without
    // using up any of the six places.
    QList<EmailThreadRenderDocument> list{document(u"empty"_s, u"1"_s, 0), document(u"missing"_s, u"1"_s, 2, {u"m"_s})};
    list.append(document(u"x0"_s, u"first"_s));
    list.append(document(u"x0"_s, u"second"_s)); // the first document of a thread wins
    for (int i = 1; i < 10; ++i)
        list.append(document(u"x"_s + QString::number(i)));
    m_pool->prewarm(list);

    QCOMPARE(m_pool->entryCount(), 6);
    QVERIFY(!m_pool->hasEntry(u"empty"_s));
    QVERIFY(!m_pool->hasEntry(u"missing"_s));
    QCOMPARE(m_pool->documentID(u"x0"_s), u"x0:first:"_s);
    // x0 takes one place although it is listed twice, then x1 to x5 fill the other five and x6
    // comes too late.
    QVERIFY(m_pool->hasEntry(u"x5"_s));
    QVERIFY(!m_pool->hasEntry(u"x6"_s));
    QCOMPARE(m_pool->useCounter(), 6);

    // Prewarming a thread already loaded with the same document only touches it.
    m_pool->prewarm({document(u"x0"_s, u"first"_s)});
    QCOMPARE(m_log.loads.size(), 6);
    // The six loads used stamps 1 to 6; touching x0 again gives it 7 while the load count stays at
    // 6.
    QCOMPARE(m_pool->lastUsed(u"x0"_s), 7);
}

void TstEmailThreadRenderPool::resetEmptiesThePoolAndStopsEveryView()
{
    m_pool->webView(document(u"a"_s));
    m_pool->webView(document(u"b"_s));
    m_pool->setPinnedThreadID(u"a"_s);
    EmailPooledThreadHTMLView delegate;
    m_pool->setNavigationDelegate(&delegate);

    m_pool->reset();
    QCOMPARE(m_pool->entryCount(), 0);
    QCOMPARE(m_pool->useCounter(), 0);
    QVERIFY(!m_pool->pinnedThreadID());
    QCOMPARE(m_log.stopped, 2);
    QCOMPARE(m_log.discarded, 2);
    // The delegate survives a reset, unlike the entries, the pin and the use counter.
    QCOMPARE(m_pool->navigationDelegate(), &delegate);

    m_pool->webView(document(u"a"_s));
    QCOMPARE(m_log.made, 3); // a new view after a reset
}

void TstEmailThreadRenderPool::pooledViewShowsTheSelectedThreadAndResolvesItsAttachments()
{
    EmailPooledThreadHTMLView view;
    view.setSize(QSizeF(400, 300));
    view.setPool(m_pool.get());

    EmailThreadRenderDocument selected = document(u"sel"_s);
    EmailAttachmentProjection attachment;
    attachment.id = u"a1"_s;
    EmailMessageProjection message;
    message.id = u"m1"_s;
    // The link is stored under a key made of message id and attachment id, the same pair
    // openAttachmentLink() is given below.
    selected.attachmentLinksByKey.insert(EmailThreadRenderDocument::attachmentLinkKey(u"m1"_s, u"a1"_s),
                                         EmailThreadAttachmentLink{attachment, message});
    view.setSelectedDocument(selected);
    // n2 lacks a message, so it is not prewarmed and the log below ends with n1.
    view.setPreloadDocuments(
        {QVariant::fromValue(document(u"n1"_s)), QVariant::fromValue(document(u"n2"_s, u"1"_s, 1, {u"m"_s}))});

    // The selected thread heads the prewarm, so it is loaded once and ends as the most recent.
    QCOMPARE(m_log.loads, (QStringList{u"view1:sel:1:"_s, u"view2:n1:1:"_s}));
    QCOMPARE(m_pool->pinnedThreadID(), std::optional<QString>(u"sel"_s));
    QVERIFY(m_pool->lastUsed(u"sel"_s) > m_pool->lastUsed(u"n1"_s));
    QVERIFY(view.currentView());
    QCOMPARE(view.currentView()->parentItem(), &view);
    QCOMPARE(view.currentView()->size(), QSizeF(400, 300));
    QCOMPARE(m_pool->navigationDelegate(), &view);

    QSignalSpy opened(&view, &EmailPooledThreadHTMLView::attachmentOpened);
    view.openAttachmentLink(u"m1"_s, u"a1"_s);
    // No link is stored for this pair, so the request is dropped without a signal and the count
    // stays at 1.
    view.openAttachmentLink(u"m1"_s, u"forged"_s);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first(), (QVariantList{u"m1"_s, u"a1"_s}));

    // Moving to a neighbour swaps the view in place.
    QQuickItem *before = view.currentView();
    view.setSelectedDocument(document(u"n1"_s));
    QVERIFY(view.currentView() != before);
    // The old view is detached but stays in the pool; it was not discarded, so the pointer is
    // still valid here.
    QCOMPARE(before->parentItem(), nullptr);
    QCOMPARE(view.childItems().size(), 1);
    QCOMPARE(m_log.loads.size(), 2); // the neighbour was already warm
}

void TstEmailThreadRenderPool::aHeldPoolMakesNoViewAndTheViewsAskedForComeWhenItIsLetGo()
{
    m_pool->setHoldsViews(true);
    EmailPooledThreadHTMLView view;
    view.setSize(QSizeF(400, 300));
    view.setPool(m_pool.get());
    EmailThreadRenderPoolPrewarmView prewarm;
    prewarm.setPool(m_pool.get());
    view.setSelectedDocument(document(u"sel"_s));
    view.setPreloadDocuments({QVariant::fromValue(document(u"n1"_s))});
    prewarm.setPreloadDocuments({QVariant::fromValue(document(u"p1"_s))});
    QCOMPARE(m_log.made, 0);
    QVERIFY(!view.currentView());
    // The pin follows the selection even while views are held back.
    QCOMPARE(m_pool->pinnedThreadID(), std::optional<QString>(u"sel"_s));

    // Let go: what was asked for while held is made and shown, the selected thread first.
    QSignalSpy shown(&view, &EmailPooledThreadHTMLView::currentViewChanged);
    m_pool->setHoldsViews(false);
    // Three views are made on release, yet the displayed one changes once.
    QCOMPARE(shown.count(), 1);
    QVERIFY(view.currentView());
    QCOMPARE(view.currentView()->parentItem(), &view);
    QCOMPARE(view.currentView()->size(), QSizeF(400, 300));
    QCOMPARE(m_log.loads.first(), u"view1:sel:1:"_s);
    QCOMPARE(m_pool->documentID(u"sel"_s), u"sel:1:"_s);
    QVERIFY(m_pool->hasEntry(u"n1"_s));
    QVERIFY(m_pool->hasEntry(u"p1"_s));

    // Held again: the views it has are still shown and loaded; a thread without one shows no
    // other thread's page.
    m_pool->setHoldsViews(true);
    view.setSelectedDocument(document(u"n1"_s, u"2"_s));
    // A log entry such as "view2:n1:2:" starts with the view's name, so the first section tells
    // which item took the last load.
    QCOMPARE(view.currentView()->objectName(), m_log.loads.last().section(u':', 0, 0));
    QCOMPARE(m_pool->documentID(u"n1"_s), u"n1:2:"_s);
    const int made = m_log.made;
    view.setSelectedDocument(document(u"other"_s));
    QCOMPARE(m_log.made, made);
    // "other" has no view and none may be made, so the previous thread's view is taken off instead
    // of staying under the wrong selection.
    QVERIFY(!view.currentView());
    QVERIFY(view.childItems().isEmpty());
}

QTEST_MAIN(TstEmailThreadRenderPool)
#include "tst_EmailThreadRenderPool.moc"
