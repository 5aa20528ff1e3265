// The detail column's work for the focused thread over an in-memory All Mail model: the thread
// task with its 0.4 s mark-read wait, the document refresh on its key, and Save as PDF and Print
// with their texts.
#include "FakeAllMailModel.h"
#include "PoolWork.h"
#include "core/mail-ui/EmailThreadDetailPaneModel.h"
#include "core/reading/EmailProviderThreadReaderModel.h"

#include <QtCore/QPointer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <stdexcept>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

/// The fake with bodies and documents: it records the detail calls and can hold body loads
/// until released.
class DetailModel : public test::FakeAllMailModel
{
    Q_OBJECT
public:
    DetailModel()
        : FakeAllMailModel(4)
    {
    }

    // Makes the messages afresh from the thread's IDs on each call. They all share one date, so
    // the date gives no order among them.
    ChunkedList<EmailMessageProjection> threadMessages(const EmailThreadProjection &thread) const override
    {
        ChunkedList<EmailMessageProjection> messages;
        for (const QString &id : thread.messageIDs) {
            EmailMessageProjection m;
            m.id = id;
            m.subject = thread.subject;
            m.receivedAt = Date(1000);
            messages.append(m);
        }
        return messages;
    }
    // This and the getters below hand out the public fields as they are. Setting a field notifies
    // nobody, so a test that changes one while a thread is shown has to emit detailContentChanged
    // itself, or use bodyArrived.
    QHash<QString, EmailMessageContent> messageContents() const override { return contents; }
    QSet<QString> loadingContentMessageIDs() const override { return loading; }
    int messageContentRevision() const override { return revision; }
    std::optional<EmailThreadRenderDocument> selectedThreadRenderDocument() const override { return published; }
    QString threadMessageDisplayOrderValue() const override { return order; }
    // The call is recorded before any suspension, so a held load is already in the log. Without
    // holdsLoads the coroutine ends without suspending, which lets tests compare the log straight
    // after focus. The messages come by value, so the coroutine keeps its own copy while it waits.
    QCoro::Task<void> loadStoredMessageContents(ChunkedList<EmailMessageProjection> messages) override
    {
        detailCalls << u"load(%1)"_s.arg(messages.isEmpty() ? QString() : messages.first().id);
        if (holdsLoads)
            co_await qCoro(this, &DetailModel::loadsReleased);
    }
    void preloadAroundFocusedThread(int direction) override { detailCalls << u"preload(%1)"_s.arg(direction); }
    void refreshSelectedThreadRenderDocument(const EmailThreadProjection &thread,
                                             const ChunkedList<EmailMessageProjection> &,
                                             const QSet<QString> &) override
    {
        detailCalls << u"document(%1)"_s.arg(thread.id);
    }
    void refreshThreadPreloadDocuments(bool oldestFirst) override
    {
        detailCalls << u"neighbours(%1)"_s.arg(oldestFirst ? u"oldest"_s : u"newest"_s);
    }
    // Joins message and error with " | " into one string, so that a single list comparison covers
    // both and a report without an error has no bar.
    void reportDocumentAction(const QString &message, const std::optional<QString> &error) override
    {
        reports << message + (error ? u" | "_s + *error : QString());
    }
    QString selectedProviderResultSourceID() const override
    {
        const std::optional<MailSearchResult> hit = selectedHit();
        return hit ? EmailProviderThreadSource::search(*hit).id() : QString();
    }
    // Makes a new reader on each call and leaves it to the given parent to own; with no hit
    // selected it returns null.
    EmailProviderThreadReaderModel *makeSelectedProviderResultReader(QObject *parent) const override
    {
        const std::optional<MailSearchResult> hit = selectedHit();
        if (!hit)
            return nullptr;
        // No cloud client: the reader's fetch ends at once with its sign-in text.
        const auto text = [](const QString &accountID) { return accountID; };
        return new EmailProviderThreadReaderModel(EmailProviderThreadSource::search(*hit), std::nullopt, text, text,
                                                  parent);
    }
    // Rebuilds a hit from the selected ID alone. Provider and account are fixed, so p1 gives the
    // source ID "search:gmail:acct-1:p1", which the last test compares.
    std::optional<MailSearchResult> selectedHit() const
    {
        const std::optional<QString> id = providerSearchInputs().selectedResultID;
        if (!id)
            return std::nullopt;
        MailSearchResult hit;
        hit.provider = u"gmail"_s;
        hit.accountId = u"acct-1"_s;
        hit.providerMessageId = *id;
        hit.subject = u"Hit "_s + *id;
        return hit;
    }

    // Contents and revision are changed before the signal goes out, because a directly connected
    // listener reads them while the signal is being emitted.
    void bodyArrived(const QString &messageID)
    {
        contents.insert(messageID,
                        EmailMessageContent::make(messageID, u"Body of "_s + messageID, std::nullopt, {}, Date(500)));
        ++revision;
        Q_EMIT detailContentChanged();
    }

    QStringList detailCalls;
    QStringList reports;
    QHash<QString, EmailMessageContent> contents;
    QSet<QString> loading;
    int revision = 0;
    std::optional<EmailThreadRenderDocument> published;
    QString order;
    // While true, loads started by focus stay suspended until loadsReleased is emitted.
    bool holdsLoads = false;

Q_SIGNALS:
    void loadsReleased();
};

/// What the document actions were asked, and how they answer.
struct Actions
{
    // Unset stands for a file dialog the user cancelled.
    std::optional<QUrl> chosenFile;
    // When set, saving and printing throw with this text; choosing a file does not.
    std::optional<QString> failure;
    // False stands for a print dialog the user cancelled, which is not a failure.
    bool printed = true;
    QStringList asked;
    // The document last handed to saving or printing, stored before a failure is thrown.
    std::optional<EmailThreadRenderDocument> document;

    // The lambdas hold a pointer to this object, so it must outlive any action the pane may still
    // start with them. Their bodies contain no co_await, so each runs to its end once started.
    EmailThreadDetailPaneModel::DocumentActions make()
    {
        EmailThreadDetailPaneModel::DocumentActions actions;
        actions.choosePDFFile = [this](QString name) -> QCoro::Task<std::optional<QUrl>> {
            asked << u"choose "_s + name;
            const std::optional<QUrl> chosen = chosenFile;
            co_return chosen;
        };
        actions.savePDF = [this](EmailThreadRenderDocument document, QUrl file) -> QCoro::Task<void> {
            asked << u"save "_s + file.fileName();
            this->document = document;
            // Thrown inside a coroutine, the exception is stored in the task and comes out where
            // the task is awaited, so it reaches the pane there and not at the call.
            if (failure)
                throw std::runtime_error(failure->toStdString());
            co_return;
        };
        actions.print = [this](EmailThreadRenderDocument document, QString title) -> QCoro::Task<bool> {
            asked << u"print "_s + title;
            this->document = document;
            if (failure)
                throw std::runtime_error(failure->toStdString());
            co_return printed;
        };
        return actions;
    }
};

} // namespace

class TstEmailThreadDetailPaneModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void showingAThreadRunsItsTask();
    void leavingWithinTheWaitKeepsTheThreadUnread();
    void aThreadIsMarkedReadOncePerDisplay();
    void aLoadEndingAfterTheUserMovedOnDoesNothingMore();
    void documentsRefreshWhenTheirKeyChanges();
    void theDetailShowsOnlyThisThreadsDocument();
    void documentActions_data();
    void documentActions();
    void aDocumentActionBeforePublishingBuildsFromTheBodies();
    void anOpenedProviderHitIsReadLive();

private:
    // Declared before the pane, so that the pane, which was given a raw pointer to the model, is
    // also destroyed first if cleanup has not reset them.
    std::unique_ptr<DetailModel> m_model;
    std::unique_ptr<EmailThreadDetailPaneModel> m_pane;
};

void TstEmailThreadDetailPaneModel::init()
{
    m_model = std::make_unique<DetailModel>();
    m_pane = std::make_unique<EmailThreadDetailPaneModel>();
    m_pane->setModel(m_model.get());
}

// Loads still held are released first, while model and pane both exist. Then the pane goes before
// the model it points to.
void TstEmailThreadDetailPaneModel::cleanup()
{
    Q_EMIT m_model->loadsReleased();
    m_pane.reset();
    m_model.reset();
}

void TstEmailThreadDetailPaneModel::showingAThreadRunsItsTask()
{
    QVERIFY(!m_pane->hasThread());
    // Set before focusing, so the first requests already carry it; it is what turns
    // "neighbours(newest)" into "neighbours(oldest)" below.
    m_model->order = u"oldestFirst"_s;
    m_model->focus(u"t1"_s);
    QVERIFY(m_pane->hasThread());
    QCOMPARE(m_pane->detail()->subject(), u"Thread 1: quarterly planning notes"_s);
    QVERIFY(m_pane->detail()->hasMessages());
    // Loaded, warmed around, documents asked for (by the thread task, then by the document task
    // for the new key), then a wait of 0.4 s before the thread is marked read.
    QCOMPARE(m_model->detailCalls,
             (QStringList{u"load(m1)"_s, u"preload(1)"_s, u"document(t1)"_s, u"neighbours(oldest)"_s, u"document(t1)"_s,
                          u"neighbours(oldest)"_s}));
    QVERIFY(m_pane->isAwaitingAutoMarkRead());
    // Checked at once and then waited for: the mark must come, but not together with the display.
    QVERIFY(!m_model->calls().contains(u"autoMarkReadOnDisplay(t1)"_s));
    QTRY_VERIFY(m_model->calls().contains(u"autoMarkReadOnDisplay(t1)"_s));

    // Nothing focused: no thread, no wait.
    m_model->focus(QString());
    QVERIFY(!m_pane->hasThread());
    QVERIFY(!m_pane->isAwaitingAutoMarkRead());
}

void TstEmailThreadDetailPaneModel::leavingWithinTheWaitKeepsTheThreadUnread()
{
    m_model->focus(u"t0"_s);
    QVERIFY(m_pane->isAwaitingAutoMarkRead());
    // Half of the 0.4 s wait, so t0's wait is still running when the focus moves on.
    QTest::qWait(200);
    m_model->focus(u"t3"_s);
    QTRY_VERIFY(m_model->calls().contains(u"autoMarkReadOnDisplay(t3)"_s));
    // By now t3's own wait has passed, and t0's would have ended some 200 ms earlier, so a mark
    // for t0 would already be in the calls.
    QVERIFY(!m_model->calls().contains(u"autoMarkReadOnDisplay(t0)"_s));
}

void TstEmailThreadDetailPaneModel::aThreadIsMarkedReadOncePerDisplay()
{
    const QString marked = u"autoMarkReadOnDisplay(t1)"_s;
    m_model->focus(u"t1"_s);
    QTRY_COMPARE(m_model->calls().count(marked), 1);
    // The user marks it unread while reading it; the list is derived again, once without it.
    EmailVisibleThreadActionContext context;
    context.selectedThreads = m_model->threadsInList({u"t1"_s});
    m_model->perform(MailMessageAction::markUnread, context);
    QVERIFY(m_model->isUnread(u"t1"_s));
    // A search that matches nothing empties the list, so the shown thread vanishes although the
    // user never focused another one. Clearing the text brings t1 back, and that must count as the
    // same display: a new wait here would undo the user's mark as unread.
    m_model->setSearchText(u"no thread has this subject"_s);
    m_model->scheduleAllMailDerivation(0);
    QVERIFY(!m_pane->hasThread());
    m_model->setSearchText(QString());
    m_model->scheduleAllMailDerivation(0);
    QVERIFY(m_pane->hasThread());
    // No wait runs for it, so no later mark can come.
    QVERIFY(!m_pane->isAwaitingAutoMarkRead());
    // Gives work that is already queued the chance to run before the count is compared, so a late
    // mark would be caught.
    QVERIFY(test::flushQueuedWork());
    QCOMPARE(m_model->calls().count(marked), 1);
    QVERIFY(!m_pane->isAwaitingAutoMarkRead());

    // Leaving and coming back is another display.
    m_model->focus(u"t2"_s);
    // Here the focus itself went to t2 and back, which starts a new display with a wait of its
    // own, so a second mark is expected.
    m_model->focus(u"t1"_s);
    QVERIFY(m_pane->isAwaitingAutoMarkRead());
    QTRY_COMPARE(m_model->calls().count(marked), 2);
}

void TstEmailThreadDetailPaneModel::aLoadEndingAfterTheUserMovedOnDoesNothingMore()
{
    // Both loads now suspend on the same signal, so one emission later resumes the outdated one
    // for t1 together with the one for t2.
    m_model->holdsLoads = true;
    m_model->focus(u"t1"_s);
    m_model->focus(u"t2"_s);
    // Drops the two load entries and the document requests that focusing made at once. What is
    // left to record is what follows a finished load, hence one document entry and not two as in
    // the first test.
    m_model->detailCalls.clear();
    Q_EMIT m_model->loadsReleased();
    // Only the thread shown now is warmed around, refreshed and waited on.
    QTRY_COMPARE(m_model->detailCalls, (QStringList{u"preload(1)"_s, u"document(t2)"_s, u"neighbours(newest)"_s}));
    QVERIFY(m_pane->isAwaitingAutoMarkRead());
    QTRY_VERIFY(m_model->calls().contains(u"autoMarkReadOnDisplay(t2)"_s));
    QVERIFY(!m_model->calls().contains(u"autoMarkReadOnDisplay(t1)"_s));
}

void TstEmailThreadDetailPaneModel::documentsRefreshWhenTheirKeyChanges()
{
    m_model->focus(u"t1"_s);
    // Drops what focusing itself asked for, so the log holds only what the changes below cause.
    m_model->detailCalls.clear();
    // A change that leaves the key alone asks for nothing.
    Q_EMIT m_model->detailContentChanged();
    QVERIFY(m_model->detailCalls.isEmpty());
    // A body arriving, a body loading, another order: each asks again.
    m_model->bodyArrived(u"m1"_s);
    // The assignment alone tells the pane nothing; the signal after it makes the pane compare its
    // key again.
    m_model->loading = {u"m1"_s};
    Q_EMIT m_model->detailContentChanged();
    m_model->order = u"oldestFirst"_s;
    Q_EMIT m_model->detailContentChanged();
    // Three changes with two entries each. The last pair says "oldest" because the order was
    // changed just before it.
    QCOMPARE(m_model->detailCalls,
             (QStringList{u"document(t1)"_s, u"neighbours(newest)"_s, u"document(t1)"_s, u"neighbours(newest)"_s,
                          u"document(t1)"_s, u"neighbours(oldest)"_s}));
}

void TstEmailThreadDetailPaneModel::theDetailShowsOnlyThisThreadsDocument()
{
    m_model->bodyArrived(u"m1"_s);
    m_model->bodyArrived(u"m2"_s);
    // Builds a document for the n-th sample thread, with the bodies that have arrived so far and
    // an empty set as last argument.
    const auto documentOf = [this](int n) {
        EmailThreadProjection thread = test::FakeAllMailModel::sampleThreads(4).at(n);
        return EmailThreadRenderDocument(thread, m_model->threadMessages(thread), m_model->contents, {});
    };
    // The model still publishes the document of t2 while t1 is focused, as happens when a refresh
    // lags behind the focus. The detail must not show it as t1's.
    m_model->published = documentOf(2);
    m_model->focus(u"t1"_s);
    QVERIFY(!m_pane->detail()->usesWebLayout());
    m_model->published = documentOf(1);
    // The published field was replaced without a notice, so the signal is what makes the pane look
    // again.
    Q_EMIT m_model->detailContentChanged();
    QVERIFY(m_pane->detail()->usesWebLayout());
    QCOMPARE(m_pane->detail()->renderDocumentValue().threadID, u"t1"_s);
}

void TstEmailThreadDetailPaneModel::documentActions_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("chooses");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("printed");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("reports");
    const QString subject = u"Thread 1: quarterly planning notes"_s;
    // The suggested name is the subject made fit for a file: the ": " after "Thread 1" becomes
    // "-", and ".pdf" is added.
    const QString choose = u"choose Thread 1-quarterly planning notes.pdf"_s;
    QTest::newRow("saved") << u"saveThreadPDF"_s << true << QString() << true << QStringList{choose, u"save out.pdf"_s}
                           << QStringList{u"Saved PDF to out.pdf."_s};
    // No file chosen means the save step is not asked at all and nothing is reported; a cancel is
    // no error.
    QTest::newRow("save cancelled") << u"saveThreadPDF"_s << false << QString() << true << QStringList{choose}
                                    << QStringList();
    QTest::newRow("save failed") << u"saveThreadPDF"_s << true << u"disk full"_s << true
                                 << QStringList{choose, u"save out.pdf"_s}
                                 << QStringList{u"Message document action failed. | PDF export failed: disk full"_s};
    QTest::newRow("printed") << u"printThread"_s << false << QString() << true << QStringList{u"print "_s + subject}
                             << QStringList{u"Printed "_s + subject + u"."_s};
    // Printing was asked but answered false, so neither a success nor a failure is reported.
    QTest::newRow("print cancelled") << u"printThread"_s << false << QString() << false
                                     << QStringList{u"print "_s + subject} << QStringList();
    QTest::newRow("print failed") << u"printThread"_s << false << u"no page"_s << true
                                  << QStringList{u"print "_s + subject}
                                  << QStringList{u"Message document action failed. | Print failed: no page"_s};
    // A command that is not a document action is ignored: nothing asked, nothing reported.
    QTest::newRow("another command") << u"archive"_s << false << QString() << true << QStringList() << QStringList();
}

void TstEmailThreadDetailPaneModel::documentActions()
{
    QFETCH(QString, command);
    QFETCH(bool, chooses);
    QFETCH(QString, failure);
    QFETCH(bool, printed);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, reports);
    Actions actions;
    if (chooses)
        actions.chosenFile = QUrl::fromLocalFile(u"/tmp/out.pdf"_s);
    // An empty column stands for no failure. The field has to stay unset then, because the actions
    // throw whenever it holds a value, even an empty one.
    if (!failure.isEmpty())
        actions.failure = failure;
    actions.printed = printed;
    m_pane->setDocumentActions(actions.make());
    m_model->focus(u"t1"_s);

    // Set up before the action starts, so that a finish within the call itself is counted too.
    QSignalSpy finished(m_pane.get(), &EmailThreadDetailPaneModel::documentActionFinished);
    m_pane->performDocumentAction(command);
    // The action belongs to the thread it started for, whatever the user does next.
    m_model->focus(u"t2"_s);
    // Waiting is limited to rows that start an action. The "another command" row finishes nothing,
    // and waiting for its signal would run into the timeout.
    if (!asked.isEmpty())
        QTRY_COMPARE(finished.size(), 1);
    // The count of running actions has to fall back to zero after a cancel or a failure as well as
    // after a success.
    QCOMPARE(m_pane->runningDocumentActions(), 0);
    QCOMPARE(actions.asked, asked);
    QCOMPARE(m_model->reports, reports);
}

void TstEmailThreadDetailPaneModel::aDocumentActionBeforePublishingBuildsFromTheBodies()
{
    Actions actions;
    m_pane->setDocumentActions(actions.make());
    // The body is there before the focus, so the document built for printing can be complete
    // without any load.
    m_model->bodyArrived(u"m1"_s);
    m_model->focus(u"t1"_s);
    QVERIFY(!m_model->published);
    m_pane->performDocumentAction(u"printThread"_s);
    QTRY_VERIFY(actions.document);
    QCOMPARE(actions.document->threadID, u"t1"_s);
    QVERIFY(actions.document->isComplete());
    QVERIFY(actions.document->html.contains(u"Body of m1"_s));

    // A published document of the thread is the one used.
    const EmailThreadProjection thread = test::FakeAllMailModel::sampleThreads(2).at(1);
    // Made without any bodies, although the model still holds the body of m1. The comparison by id
    // below shows that this document was passed on and no new one was built.
    EmailThreadRenderDocument published(thread, m_model->threadMessages(thread), {}, {u"m1"_s});
    m_model->published = published;
    // Without this the wait below would pass at once on the document of the first print.
    actions.document.reset();
    m_pane->performDocumentAction(u"printThread"_s);
    QTRY_VERIFY(actions.document);
    QCOMPARE(actions.document->id, published.id);
}

void TstEmailThreadDetailPaneModel::anOpenedProviderHitIsReadLive()
{
    // Counts reader changes, so the later check can tell a kept reader from one replaced without a
    // visible difference.
    QSignalSpy changes(m_pane.get(), &EmailThreadDetailPaneModel::providerReaderChanged);
    // A hit selected while the column does not show it makes no reader, and the other way round.
    m_model->selectProviderSearchResult(u"p1"_s);
    QVERIFY(!m_pane->providerReader());
    // The selection is cleared by writing the inputs back without an ID, so that turning the
    // column on next happens with no hit selected.
    EmailProviderSearchPanelInputs none = m_model->providerSearchInputs();
    none.selectedResultID.reset();
    m_model->setProviderInputs(none);
    m_pane->setShowsProviderResult(true);
    QVERIFY(!m_pane->providerReader());

    m_model->selectProviderSearchResult(u"p1"_s);
    // A QPointer turns null when the reader is destroyed, which is how the test later sees that
    // the old one is gone.
    QPointer<EmailProviderThreadReaderModel> first = m_pane->providerReader();
    QVERIFY(first);
    QCOMPARE(first->source().id(), u"search:gmail:acct-1:p1"_s);
    // It fetched as it was made: without a cloud client that ends in the sign-in text.
    QCOMPARE(first->errorMessage(), u"Sign in to Halvic to fetch this source from the provider."_s);

    // The same hit again keeps the reader and what it fetched; another hit gets a fresh one.
    const qsizetype before = changes.size();
    // A change notice with the same selection must neither make a new reader nor announce one,
    // since that would repeat the fetch.
    Q_EMIT m_model->providerSearchChanged();
    QCOMPARE(m_pane->providerReader(), first.data());
    QCOMPARE(changes.size(), before);
    m_model->selectProviderSearchResult(u"p2"_s);
    QVERIFY(m_pane->providerReader());
    QVERIFY(m_pane->providerReader() != first.data());
    QCOMPARE(m_pane->providerReader()->source().id(), u"search:gmail:acct-1:p2"_s);
    // The old reader may still exist right after the switch; QTRY runs the event loop until it has
    // been deleted.
    QTRY_VERIFY(!first);

    // The column back on the list: no reader.
    m_pane->setShowsProviderResult(false);
    // The hit p2 is still selected here, so hiding the result is enough to drop the reader.
    QVERIFY(!m_pane->providerReader());
}

QTEST_MAIN(TstEmailThreadDetailPaneModel)
#include "tst_EmailThreadDetailPaneModel.moc"
