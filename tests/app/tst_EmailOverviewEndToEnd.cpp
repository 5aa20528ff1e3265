// The Overview in the running application: signed in through the fake sign-in service, opened from
// the rail, and every kind of card action pressed as a user presses it, against the fake cloud's
// inbox assistant. Each change reaches the cloud once, under a key of its own, and a second press
// while the first is under way sends nothing.
#include "AwaitTask.h"
#include "EmailAppHarness.h"
#include "FakeInboxCloud.h"
#include "FakeMailbox.h"
#include "overview/OverviewFixture.h"

#include "core/overview/EmailOverviewRowsModel.h"
#include "core/overview/EmailOverviewScreenController.h"
#include "core/reading/EmailMailWebEngine.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

const QString account = u"acct-ada"_s;

MailObligationRecord request(const QString &id, const QString &title)
{
    MailObligationRecord record = test::overviewObligation(id);
    record.accountId = account;
    record.title = title;
    return record;
}

/// An "information" request: a name the answer must give and a note it may leave empty.
MailObligationRecord informationRequest(const QString &id)
{
    MailObligationRecord record = request(id, u"Who is coming?"_s);
    ObligationResponseRequest form;
    form.schemaVersion = 1;
    form.kind = u"information"_s;
    form.prompt = u"Tell the organiser"_s;
    form.fields = QList<ObligationResponseRequest::Field>{{u"name"_s, u"Name"_s, true}, {u"note"_s, u"Note"_s, false}};
    record.responseRequest = form;
    return record;
}

InboxWorkEventRecord work(const QString &id, bool approvable)
{
    InboxWorkEventRecord event = test::overviewWorkEvent(id, approvable);
    event.accountId = account;
    if (event.approvalRequest) {
        event.approvalRequest->effect.accountId = account;
        event.approvalRequest->payloadHash = event.approvalRequest->effect.canonicalPayloadHash();
    }
    return event;
}

/// One change as the cloud received it.
struct Mutation
{
    QByteArray method;
    QByteArray path;
    QString key;
};

} // namespace

class TstEmailOverviewEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void everyCardActionReachesTheCloudOnce();
    void theSourceSheetShowsItsThreadAndEndsWithIt_data();
    void theSourceSheetShowsItsThreadAndEndsWithIt();

private:
    /// Starts the application signed in as Ada and opens the Overview from the rail.
    void openOverview();
    EmailOverviewScreenController *controller() const;
    /// Brings row `key` into view and returns its item named `name`, once it is shown.
    QQuickItem *inRow(const QString &key, const QString &name);
    /// Clicks the middle of `item` with the mouse.
    void click(QQuickItem *item);
    /// Changes the cloud received, in order: every request that carried an idempotency key.
    QList<Mutation> mutations() const;
    qsizetype requestsTo(const QByteArray &path) const;
    /// Waits until every request sent so far has reached the cloud.
    void settle();

    std::unique_ptr<test::EmailAppHarness> m_app;
    std::unique_ptr<test::FakeMailbox> m_mailbox;
    std::unique_ptr<test::FakeInboxCloud> m_inbox;
};

void TstEmailOverviewEndToEnd::init()
{
    m_app = std::make_unique<test::EmailAppHarness>(QUrl::fromLocalFile(QStringLiteral(HALVIC_MAIN_WINDOW_QML)));
    m_app->setUp();
    m_app->addUser(u"ada@example.com"_s, u"correct horse"_s);
    m_mailbox = std::make_unique<test::FakeMailbox>();
    m_mailbox->now = QDateTime::currentMSecsSinceEpoch();
    m_mailbox->addAccount(test::cloudAccount(account, u"ada@example.com"_s));
    m_mailbox->addMessage(test::inboxMessage(u"ada-m000"_s, account, m_mailbox->now - 60'000, u"Offsite"_s));

    m_inbox = std::make_unique<test::FakeInboxCloud>();
    m_inbox->now = QDateTime::currentMSecsSinceEpoch();
    m_inbox->seedConfiguration();
    m_inbox->obligations = {request(u"ob-choice"_s, u"Pick a venue"_s), informationRequest(u"ob-info"_s),
                            request(u"ob-3"_s, u"Confirm the dates"_s), request(u"ob-4"_s, u"Book the rooms"_s)};
    m_inbox->summaries = {test::overviewSummary(u"dg-1"_s)};
    m_inbox->workEvents = {work(u"evt-approve"_s, true), work(u"evt-stop"_s, false)};
    // Handed to a bot, which may still be stopped.
    m_inbox->workEvents[1].status = InboxWorkState::delegated;
    m_inbox->install(*m_app->cloud);
}

void TstEmailOverviewEndToEnd::cleanup()
{
    m_app.reset();
    m_inbox.reset();
    m_mailbox.reset();
}

void TstEmailOverviewEndToEnd::openOverview()
{
    m_app->startApp(true);
    m_app->signIn(u"ada@example.com"_s, u"correct horse"_s, m_mailbox.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_app->rootState->accountStateText(), u"ready"_s, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->model->cachedConnections().isEmpty(), 30000);

    QQuickItem *rail = nullptr;
    QTRY_VERIFY((rail = m_app->shownItem(u"email.rail.feed.button"_s)) != nullptr);
    click(rail);
    QTRY_COMPARE(m_app->rootState->destinationText(), u"feed"_s);
    QTRY_VERIFY(controller());
}

EmailOverviewScreenController *TstEmailOverviewEndToEnd::controller() const
{
    QQuickItem *screen = m_app->shownItem(u"overview.screen"_s);
    return screen ? screen->property("controller").value<EmailOverviewScreenController *>() : nullptr;
}

QQuickItem *TstEmailOverviewEndToEnd::inRow(const QString &key, const QString &name)
{
    QQuickItem *column = m_app->shownItem(u"overview.column"_s);
    if (!column)
        return nullptr;
    // Rows above may still be settling their heights: the row is brought to the list's top again
    // until its item rests inside the list.
    QQuickItem *found = nullptr;
    QPointF rest(-1, -1);
    const bool shown = QTest::qWaitFor(
        [&] {
            const int row = controller()->rows()->rowOf(key);
            if (row < 0)
                return false;
            // ListView.Beginning: the row's top at the list's top.
            QMetaObject::invokeMethod(column, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
            found = test::EmailAppHarness::shownItem(column, name);
            if (!found)
                return false;
            const QPointF middle = found->mapToItem(column, QPointF(found->width() / 2, found->height() / 2));
            const bool inside = middle.y() > 0 && middle.y() < column->height();
            return std::exchange(rest, middle) == middle && inside;
        },
        5000);
    return shown ? found : nullptr;
}

void TstEmailOverviewEndToEnd::click(QQuickItem *item)
{
    QVERIFY(item);
    QVERIFY2(item->isVisible() && item->isEnabled(), qPrintable(item->objectName()));
    // Rows above may still be settling their heights: the button is clicked where it rests, and a
    // row that grew above it after it was brought into view scrolls it back into view.
    QQuickItem *column = m_app->shownItem(u"overview.column"_s);
    const QPointF centre(item->width() / 2, item->height() / 2);
    QPointF middle(-1, -1);
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     if (column && column->isAncestorOf(item)) {
                         const qreal y = item->mapToItem(column, centre).y();
                         if (y < 0 || y > column->height())
                             column->setProperty("contentY",
                                                 column->property("contentY").toReal() + y - column->height() / 2);
                     }
                     const QPointF now = item->mapToScene(centre);
                     return std::exchange(middle, now) == now && m_app->window->contentItem()->contains(now);
                 },
                 5000),
             qPrintable(item->objectName()));
    QTest::mouseClick(m_app->window, Qt::LeftButton, {}, middle.toPoint());
}

QList<Mutation> TstEmailOverviewEndToEnd::mutations() const
{
    QList<Mutation> list;
    for (const test::FakeHttpRequest &request : m_app->cloud->requests()) {
        if (request.method == "GET" || !request.path.startsWith("/api/inbox/"))
            continue;
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        list.append({request.method, request.path, body.value(u"idempotencyKey"_s).toString()});
    }
    return list;
}

qsizetype TstEmailOverviewEndToEnd::requestsTo(const QByteArray &path) const
{
    const QList<test::FakeHttpRequest> &requests = m_app->cloud->requests();
    return std::count_if(requests.cbegin(), requests.cend(),
                         [&](const test::FakeHttpRequest &r) { return r.path == path; });
}

void TstEmailOverviewEndToEnd::settle()
{
    m_app->cloud->roundTrip();
}

void TstEmailOverviewEndToEnd::everyCardActionReachesTheCloudOnce()
{
    openOverview();
    EmailOverviewRowsModel *rows = controller()->rows();
    QTRY_VERIFY_WITH_TIMEOUT(rows->rowOf(u"needsYou.ob-choice"_s) >= 0, 30000);
    // The first load opened a checkpoint over all her accounts (none is chosen in the rail).
    QTRY_COMPARE(m_inbox->checkpoints.size(), 1);
    QCOMPARE(m_inbox->checkpoints.first().accountIds, QStringList());

    // Paging: two requests at a time, the rest behind Load more.
    QCOMPARE(rows->rowOf(u"needsYou.ob-3"_s), -1);
    click(inRow(u"needsYou.more"_s, u"overview.loadMore.needsYou"_s));
    QTRY_VERIFY(rows->rowOf(u"needsYou.ob-4"_s) >= 0);
    QVERIFY(rows->rowOf(u"needsYou.ob-3"_s) >= 0);
    QCOMPARE(rows->rowOf(u"needsYou.more"_s), -1);

    // A choice: the option, then Submit answer. While the cloud holds the answer the card shows
    // it under way, and pressing again sends nothing.
    QQuickItem *choiceCard = inRow(u"needsYou.ob-choice"_s, u"overview.obligation.ob-choice"_s);
    QVERIFY(choiceCard);
    click(test::EmailAppHarness::shownItem(choiceCard, u"overview.obligation.choice.paris"_s));
    QQuickItem *submit = test::EmailAppHarness::shownItem(choiceCard, u"overview.obligation.respond"_s);
    QTRY_VERIFY(submit && submit->isEnabled());
    m_app->cloud->setHolding(true);
    click(submit);
    const QByteArray respondChoice = "/api/inbox/obligations/ob-choice/respond";
    QTRY_COMPARE(requestsTo(respondChoice), 1);
    QCOMPARE(submit->property("text").toString(), u"Retry answer"_s);
    QVERIFY(QMetaObject::invokeMethod(submit, "clicked"));
    m_app->cloud->releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(m_inbox->obligations.at(0).latestResponse.has_value(), 15000);
    QCOMPARE(m_inbox->obligations.at(0).latestResponse->response, ObligationResponse::choice(u"paris"_s));
    QTRY_COMPARE(rows->rowOf(u"needsYou.ob-choice"_s), -1);
    settle();
    QCOMPARE(requestsTo(respondChoice), 1);

    // Information: Submit stays off until the required field holds text.
    QQuickItem *infoCard = inRow(u"needsYou.ob-info"_s, u"overview.obligation.ob-info"_s);
    QVERIFY(infoCard);
    submit = test::EmailAppHarness::shownItem(infoCard, u"overview.obligation.respond"_s);
    QVERIFY(submit && !submit->isEnabled());
    click(test::EmailAppHarness::shownItem(infoCard, u"overview.obligation.field.name"_s));
    for (const QChar c : u"Ada and Bob"_s)
        QTest::keyClick(m_app->window, c.toLatin1());
    QTRY_VERIFY(submit->isEnabled());
    click(submit);
    QTRY_VERIFY_WITH_TIMEOUT(m_inbox->obligations.at(1).latestResponse.has_value(), 15000);
    QCOMPARE(m_inbox->obligations.at(1).latestResponse->response,
             ObligationResponse::information({{u"name"_s, u"Ada and Bob"_s}, {u"note"_s, QString()}}));

    // Approve work: the card shows the approval under way at once; a second press sends nothing.
    QQuickItem *approve = inRow(u"handledByZovo.evt-approve"_s, u"overview.work.approve.evt-approve"_s);
    m_app->cloud->setHolding(true);
    click(approve);
    const QByteArray approvePath = "/api/inbox/work/evt-approve/approve";
    QTRY_COMPARE(requestsTo(approvePath), 1);
    QVERIFY(!approve->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(approve, "clicked"));
    m_app->cloud->releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(m_inbox->workEvents.at(0).approvalReceipt.has_value(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_app->model->property("workActionsInFlight").toMap().size(), 0, 15000);
    settle();
    QCOMPARE(requestsTo(approvePath), 1);

    // Stop work.
    QQuickItem *stop = inRow(u"handledByZovo.evt-stop"_s, u"overview.work.stop.evt-stop"_s);
    m_app->cloud->setHolding(true);
    click(stop);
    const QByteArray stopPath = "/api/inbox/work/evt-stop/cancel";
    QTRY_COMPARE(requestsTo(stopPath), 1);
    QVERIFY(!stop->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(stop, "clicked"));
    m_app->cloud->releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(m_inbox->workEvents.at(1).status, InboxWorkState::cancelRequested, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_app->model->property("workActionsInFlight").toMap().size(), 0, 15000);
    settle();
    QCOMPARE(requestsTo(stopPath), 1);

    // A summary archived after review, then its archive undone.
    QQuickItem *archive = inRow(u"summaries.dg-1"_s, u"overview.summary.archive.dg-1"_s);
    m_app->cloud->setHolding(true);
    click(archive);
    QTRY_COMPARE(requestsTo("/api/inbox/reviews"), 1);
    QCOMPARE(archive->property("text").toString(), u"Saving review…"_s);
    QVERIFY(QMetaObject::invokeMethod(archive, "clicked"));
    m_app->cloud->releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(m_inbox->reviews.size(), 1, 15000);
    const QString review = m_inbox->reviews.first().id;
    QQuickItem *undo = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((undo = inRow(u"history."_s + review, u"overview.review.undo."_s + review)) != nullptr
                                 && undo->isEnabled(),
                             15000);
    const QByteArray undoPath = "/api/inbox/reviews/" + review.toUtf8() + "/undo";
    m_app->cloud->setHolding(true);
    click(undo);
    QTRY_VERIFY(std::any_of(m_app->cloud->requests().cbegin(), m_app->cloud->requests().cend(),
                            [&](const test::FakeHttpRequest &r) { return r.method == "POST" && r.path == undoPath; }));
    QVERIFY(!undo->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(undo, "clicked"));
    m_app->cloud->releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(m_inbox->undos.contains(review), 15000);
    settle();

    // The checkpoint: complete the open one, then start the next.
    QQuickItem *checkpoint = inRow(u"header"_s, u"overview.checkpoint"_s);
    QTRY_COMPARE(checkpoint->property("text").toString(), u"Complete checkpoint"_s);
    QTRY_VERIFY(checkpoint->isEnabled());
    m_app->cloud->setHolding(true);
    click(checkpoint);
    const QByteArray completePath = "/api/inbox/checkpoints/" + m_inbox->checkpoints.first().id.toUtf8() + "/complete";
    QTRY_COMPARE(requestsTo(completePath), 1);
    QVERIFY(!checkpoint->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(checkpoint, "clicked"));
    m_app->cloud->releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(m_inbox->checkpoints.first().state, InboxCheckpointState::completed, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(checkpoint->property("text").toString(), u"Start next checkpoint"_s, 15000);
    QTRY_VERIFY(checkpoint->isEnabled());
    click(checkpoint);
    QTRY_COMPARE_WITH_TIMEOUT(m_inbox->checkpoints.size(), 2, 15000);
    QCOMPARE(m_inbox->checkpoints.last().state, InboxCheckpointState::open);
    QTRY_COMPARE_WITH_TIMEOUT(checkpoint->property("text").toString(), u"Complete checkpoint"_s, 15000);
    settle();

    // The cloud's journal: each change once, in the order pressed, each under a key of its own
    // that the cloud carried out once.
    const QList<Mutation> sent = mutations();
    QStringList paths;
    QSet<QString> keys;
    for (const Mutation &mutation : sent) {
        paths.append(QString::fromLatin1(mutation.method + ' ' + mutation.path));
        QVERIFY2(!mutation.key.isEmpty(), mutation.path.constData());
        QCOMPARE(m_inbox->applications(mutation.key), 1);
        keys.insert(mutation.key);
    }
    const QString first = m_inbox->checkpoints.first().id;
    QCOMPARE(paths,
             (QStringList{u"POST /api/inbox/checkpoints"_s, u"POST /api/inbox/obligations/ob-choice/respond"_s,
                          u"POST /api/inbox/obligations/ob-info/respond"_s,
                          u"POST /api/inbox/work/evt-approve/approve"_s, u"POST /api/inbox/work/evt-stop/cancel"_s,
                          u"POST /api/inbox/reviews"_s, QString(u"POST "_s + QString::fromUtf8(undoPath)),
                          QString(u"POST /api/inbox/checkpoints/"_s + first + u"/complete"_s),
                          u"POST /api/inbox/checkpoints"_s}));
    QCOMPARE(keys.size(), sent.size());
}

void TstEmailOverviewEndToEnd::theSourceSheetShowsItsThreadAndEndsWithIt_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("emailId");
    QTest::addColumn<bool>("known");
    QTest::newRow("request") << u"needsYou.ob-choice"_s << u"ada-m000"_s << true;
    QTest::newRow("work") << u"handledByZovo.evt-approve"_s << u"ada-m000"_s << true;
    QTest::newRow("routing conflict") << u"routingConflicts.an-conflict"_s << u"ada-m000"_s << true;
    QTest::newRow("security") << u"security.an-risk"_s << u"ada-m000"_s << true;
    QTest::newRow("summary fact") << u"summaries.dg-1"_s << u"ada-m000"_s << true;
    QTest::newRow("refused") << u"needsYou.ob-choice"_s << u"gone-1"_s << false;
}

void TstEmailOverviewEndToEnd::theSourceSheetShowsItsThreadAndEndsWithIt()
{
    QFETCH(QString, key);
    QFETCH(QString, emailId);
    QFETCH(bool, known);
    // Every card's source is the mailbox's one message (or one the cloud does not know).
    const QString providerMessageId = u"p-"_s + emailId;
    m_inbox->obligations[0].emailId = emailId;
    m_inbox->obligations[0].providerMessageId = providerMessageId;
    InboxWorkEventRecord &event = m_inbox->workEvents[0];
    event.messageIds = {emailId};
    event.providerMessageIds = {providerMessageId};
    event.approvalRequest->effect.messageIds = event.messageIds;
    event.approvalRequest->effect.providerMessageIds = event.providerMessageIds;
    event.approvalRequest->payloadHash = event.approvalRequest->effect.canonicalPayloadHash();
    for (const auto &[id, risk] : {std::pair{u"an-conflict"_s, false}, std::pair{u"an-risk"_s, true}}) {
        MailAnalysisRecord record;
        record.id = id;
        record.emailId = emailId;
        record.accountId = account;
        record.providerMessageId = providerMessageId;
        record.sourceRevision = u"s1"_s;
        record.threadRevision = u"t1"_s;
        record.configurationRevision = 1;
        record.policyRevision = 1;
        record.disposition = InboxDisposition::act;
        record.headline = u"Offsite"_s;
        record.summary = u"A message to route"_s;
        record.createdAt = 1'700'000'000;
        record.updatedAt = 1'700'000'001;
        if (risk) {
            record.securityRisk = u"phishing"_s;
            m_inbox->security = {record};
        } else {
            record.routingConflict = InboxRoutingConflictRecord{{u"offsite"_s, u"travel"_s}, {u"Travel desk"_s}};
            m_inbox->routingConflicts = {record};
        }
    }
    m_inbox->summaries.first().facts = {MailAnalysisFactRecord{u"Venue booked"_s, {emailId}}};
    openOverview();
    EmailOverviewRowsModel *rows = controller()->rows();
    QTRY_VERIFY_WITH_TIMEOUT(rows->rowOf(key) >= 0, 30000);

    if (key.startsWith(u"summaries."_s))
        controller()->openDigestSource(emailId, emailId);
    else
        controller()->openSource(rows->rowOf(key));
    QVERIFY(!controller()->sourceThreadId().isEmpty());
    QQuickItem *reader = nullptr;
    QTRY_VERIFY((reader = m_app->shownItem(u"provider.reader"_s)) != nullptr);
    const QPointer<QObject> readerModel = reader->property("reader").value<QObject *>();
    QVERIFY(readerModel);
    if (known) {
        // The thread as the cloud holds it: its message's subject in the sheet.
        QTRY_VERIFY2_WITH_TIMEOUT(readerModel->property("hasResponse").toBool(),
                                  qPrintable(readerModel->property("errorMessage").toString()), 15000);
        QTRY_VERIFY(test::EmailAppHarness::shownItem(reader, u"provider.loading"_s) == nullptr);
        bool subjectShown = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QList<QQuickItem *> pending{reader};
                while (!pending.isEmpty() && !subjectShown) {
                    QQuickItem *item = pending.takeFirst();
                    subjectShown = item->isVisible() && item->property("text").toString() == u"Offsite"_s;
                    pending.append(item->childItems());
                }
                return subjectShown;
            }(),
            15000);
    } else {
        // Refused: the reader's own error, no spinner.
        QQuickItem *unavailable = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (unavailable = test::EmailAppHarness::shownItem(reader, u"provider.unavailable"_s)) != nullptr, 15000);
        QVERIFY(!readerModel->property("errorMessage").toString().isEmpty());
        QVERIFY(!readerModel->property("isLoading").toBool());
    }

    // Closed with Done: the sheet and its reader go.
    QQuickItem *done = m_app->shownItem(u"provider.sheet.done"_s);
    QVERIFY(done);
    QVERIFY(QMetaObject::invokeMethod(done, "clicked"));
    QTRY_VERIFY(controller()->sourceThreadId().isEmpty());
    QTRY_VERIFY(readerModel.isNull());
    QVERIFY(!m_app->shownItem(u"provider.reader"_s));
}

int main(int argc, char **argv)
{
    // The main window's views may hold web views: the engine is set up before the application.
    halvic::EmailMailWebEngine::prepareApplication();
    QApplication app(argc, argv);
    TstEmailOverviewEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EmailOverviewEndToEnd.moc"
