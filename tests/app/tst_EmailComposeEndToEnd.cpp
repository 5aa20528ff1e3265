// A message written in the application's own compose window and sent through the real workspace
// model to the fake cloud: the request the cloud receives is read back, not the composer's state.
#include "EmailAppHarness.h"
#include "FakeMailbox.h"
#include "QuickItemSearch.h"
#include "core/compose/EmailComposeWindowPresenter.h"
#include "core/compose/EmailDraftComposer.h"
#include "core/drafts/EmailDraftCoordinator.h"
#include "core/drafts/EmailDraftPersistenceQueue.h"
#include "core/drafts/EmailDraftService.h"
#include "core/drafts/EmailMailCommandHistoryModel.h"
#include "core/drafts/EmailMailCommandHistoryViewModel.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/workspace/EmailWorkspaceSending.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QSemaphore>
#include <QtCore/QSet>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::findIn;

namespace {

void type(QQuickWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

/// Holds the workspace's draft writes behind one of its own: every draft write handed over
/// after it reaches the store only once the latch is released.
class DraftWriteLatch
{
public:
    explicit DraftWriteLatch(EmailDraftPersistenceQueue &queue)
    {
        queue.submit([gate = m_gate] { gate->acquire(); });
    }
    ~DraftWriteLatch() { release(); }
    Q_DISABLE_COPY_MOVE(DraftWriteLatch)

    void release()
    {
        if (!std::exchange(m_released, true))
            m_gate->release();
    }

private:
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>(0);
    bool m_released = false;
};

/// When a draft made during the first sync after sign-in reaches the store, against the sync's
/// own read of the store and the adoption of what it saved.
enum class DraftOrder {
    storedBeforeTheSyncsRead,
    storedAfterTheSyncsRead,
    sentWhileTheSyncRuns,
    quitWhileTheSyncRunsThenRestart,
};

bool isListing(const test::FakeHttpRequest &request, bool laterPage)
{
    return request.method == "GET" && request.path == "/api/mail/messages"
        && request.query.contains("cursor=") == laterPage;
}

} // namespace

Q_DECLARE_METATYPE(DraftOrder)
Q_DECLARE_METATYPE(halvic::EmailCompositionKind)

class TstEmailComposeEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void theCloudGetsTheShownAccountAndTheBodysOwnMarkup();
    void eachProvidersSendEndsSentWithOneRequest_data();
    void eachProvidersSendEndsSentWithOneRequest();
    void aDraftWrittenDuringTheFirstSyncGoesOutOnce_data();
    void aDraftWrittenDuringTheFirstSyncGoesOutOnce();
    void aSendTheCloudDidNotTakeGoesOutOnlyAsTheWindowSays();
    void aRefusedSendReadsFailedAndGoesOutAgainAsANewAttempt();
    void aReplyGoesOutWithTheUsersTextAboveItsQuotes_data();
    void aReplyGoesOutWithTheUsersTextAboveItsQuotes();

private:
    QList<QJsonObject> sends() const;
    /// The send requests' idempotency keys, in order.
    QList<QByteArray> sendKeys() const;
    /// Status lookups of a send (by its operation id or command id).
    qsizetype sendLookups() const;
    /// Starts and signs in, writes a message to bob in a new compose window and presses Send; the
    /// draft's id, empty when a step did not come.
    QString composeAndSend();
    /// The compose window of `draftID`, opened again by the presenter after a failed send.
    QQuickWindow *reopenedWindow(const QString &draftID);

    std::unique_ptr<test::EmailAppHarness> m_app;
    std::unique_ptr<test::FakeMailbox> m_mailbox;
};

void TstEmailComposeEndToEnd::init()
{
    auto [app, mailbox] = test::adaAtTheWindow(QUrl::fromLocalFile(QStringLiteral(HALVIC_MAIN_WINDOW_QML)));
    m_app = std::move(app);
    m_mailbox = std::move(mailbox);
    m_mailbox->addMessage(test::inboxMessage(u"ada-m000"_s, u"acct-ada"_s, m_mailbox->now - 60'000, u"Hello"_s),
                          std::nullopt);
}

void TstEmailComposeEndToEnd::cleanup()
{
    // A window a failed row left open goes with its application.
    EmailComposeWindowPresenter &presenter = EmailComposeWindowPresenter::shared();
    const QList<QString> open = presenter.openDraftIDs();
    for (const QString &id : open)
        presenter.window(id)->close();
    QTRY_VERIFY(presenter.openDraftIDs().isEmpty());
    m_app.reset();
}

QList<QJsonObject> TstEmailComposeEndToEnd::sends() const
{
    QList<QJsonObject> found;
    for (const test::FakeHttpRequest &request : m_app->cloud->requests())
        if (request.method == "POST" && request.path == "/api/mail/send")
            found.append(QJsonDocument::fromJson(request.body).object());
    return found;
}

void TstEmailComposeEndToEnd::theCloudGetsTheShownAccountAndTheBodysOwnMarkup()
{
    m_app->startApp();
    m_app->signIn(u"ada@example.com"_s, u"correct horse"_s, m_mailbox.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_app->rootState->accountStateText(), u"ready"_s, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->model->cachedConnections().isEmpty(), 30000);

    // Compose from the main window's key, the first sync perhaps still running; its window opens.
    QTest::keySequence(m_app->window, QKeySequence(u"Ctrl+N"_s));
    EmailComposeWindowPresenter &presenter = EmailComposeWindowPresenter::shared();
    QTRY_COMPARE_WITH_TIMEOUT(presenter.openDraftIDs().size(), 1, 15000);
    const QString draftID = presenter.openDraftIDs().first();
    QQuickWindow *window = presenter.window(draftID);
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    EmailDraftComposer *composer = presenter.composer(draftID);
    QVERIFY(composer);
    const auto item = [window](const QString &name) { return findIn(window->contentItem(), name); };

    // From shows the account the message goes out from.
    QQuickItem *from = item(u"composer.from"_s);
    QVERIFY(from);
    QTRY_VERIFY(from->isVisible());
    QTRY_COMPARE(from->property("displayText").toString(), u"ada@example.com (Gmail)"_s);
    const QString shownAccount = from->property("currentValue").toString();
    QVERIFY(!shownAccount.isEmpty());

    // A name where an address belongs, then the subject and a body with a bold word.
    QQuickItem *to = item(u"composer.address.to"_s);
    QVERIFY(to);
    to->forceActiveFocus();
    type(window, u"bob"_s);
    QQuickItem *subject = item(u"composer.subject"_s);
    subject->forceActiveFocus();
    // The window's title follows the subject, back to the kind's title when it is cleared.
    QCOMPARE(window->title(), u"New Message"_s);
    type(window, u"Draft"_s);
    QTRY_COMPARE(window->title(), u"Draft"_s);
    QTest::keySequence(window, QKeySequence::SelectAll);
    QTest::keyClick(window, Qt::Key_Backspace);
    QTRY_COMPARE(composer->subject(), QString());
    QTRY_COMPARE(window->title(), u"New Message"_s);
    type(window, u"Lunch <b>plans"_s);
    QTRY_COMPARE(window->title(), u"Lunch <b>plans"_s);
    QQuickItem *body = item(u"composer.body"_s);
    body->forceActiveFocus();
    type(window, u"See you at one."_s);
    QTRY_COMPARE(composer->plainText(), u"See you at one."_s);
    QVERIFY(QMetaObject::invokeMethod(body, "select", Q_ARG(int, 8), Q_ARG(int, 14)));
    QQuickItem *bold = item(u"composer.format.bold"_s);
    QVERIFY(bold);
    QVERIFY(QMetaObject::invokeMethod(bold, "clicked"));
    QTRY_VERIFY(composer->property("htmlBody").toString().contains(u"font-weight"_s));

    // Send is refused with a sentence, and nothing reaches the cloud.
    QQuickItem *send = item(u"composer.send"_s);
    QVERIFY(send && send->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(send, "clicked"));
    QVERIFY(composer->sendRefused());
    QTRY_VERIFY(item(u"composer.recipientProblem"_s)->isVisible());
    QTest::qWait(500);
    QCOMPARE(sends().size(), 0);
    QCOMPARE(presenter.openDraftIDs(), QList<QString>{draftID});

    // Corrected, it goes out.
    to->forceActiveFocus();
    type(window, u"@example.com"_s);
    QTRY_COMPARE(composer->to(), u"bob@example.com"_s);
    QSignalSpy sendEnded(&presenter, &EmailComposeWindowPresenter::backgroundSendFinished);
    QVERIFY(QMetaObject::invokeMethod(send, "clicked"));
    QTRY_COMPARE_WITH_TIMEOUT(sends().size(), 1, 30000);
    // The send's own end, the cloud's answer taken in: nothing of it is left running when the
    // application goes.
    QTRY_COMPARE_WITH_TIMEOUT(sendEnded.size(), 1, 30000);
    QCOMPARE(sendEnded.first().at(1).toBool(), true);
    const QJsonObject request = sends().first();
    QCOMPARE(request.value(u"accountId"_s).toString(), shownAccount);
    QCOMPARE(request.value(u"to"_s).toArray().size(), 1);
    QCOMPARE(request.value(u"to"_s).toArray().first().toObject().value(u"identifier"_s).toString(),
             u"bob@example.com"_s);
    QCOMPARE(request.value(u"subject"_s).toString(), u"Lunch <b>plans"_s);
    QCOMPARE(request.value(u"bodyText"_s).toString(), u"See you at one."_s);
    const QString html = request.value(u"bodyHtml"_s).toString();
    for (const QString &internal : {u"qrichtext"_s, u"DOCTYPE"_s, u"<style"_s, u"<head"_s, u"<body"_s})
        QVERIFY2(!html.contains(internal, Qt::CaseInsensitive), qPrintable(html));
    QVERIFY2(html.startsWith(u"<p"_s) && html.contains(u"font-weight:700;\">at one</span>"_s), qPrintable(html));
}

void TstEmailComposeEndToEnd::eachProvidersSendEndsSentWithOneRequest_data()
{
    QTest::addColumn<QString>("provider"); // the cloud's word for the account's provider
    QTest::addColumn<bool>("reply");
    QTest::newRow("a Gmail message") << u"gmail"_s << false;
    QTest::newRow("an iCloud message") << u"icloud"_s << false;
    QTest::newRow("a reply in an iCloud thread") << u"icloud"_s << true;
}

void TstEmailComposeEndToEnd::eachProvidersSendEndsSentWithOneRequest()
{
    QFETCH(QString, provider);
    QFETCH(bool, reply);
    MailAccountDto account = test::cloudAccount(u"acct-ada"_s, u"ada@example.com"_s);
    account.provider = provider;
    m_mailbox->addAccount(account);
    MailMessageDto received = test::inboxMessage(u"ada-m000"_s, u"acct-ada"_s, m_mailbox->now - 60'000, u"Hello"_s);
    received.provider = provider;
    m_mailbox->addMessage(received, std::nullopt);
    m_app->startApp();
    m_app->signIn(u"ada@example.com"_s, u"correct horse"_s, m_mailbox.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_app->rootState->accountStateText(), u"ready"_s, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->model->cachedConnections().isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->model->allMailRows().threadIDs().isEmpty(), 30000);

    EmailComposeWindowPresenter &presenter = EmailComposeWindowPresenter::shared();
    if (reply) {
        const QString threadID = m_app->model->allMailRows().threadIDs().first();
        m_app->model->compose(EmailCompositionKind::reply, *m_app->model->allMailRows().thread(threadID));
    } else {
        QTest::keySequence(m_app->window, QKeySequence(u"Ctrl+N"_s));
    }
    QTRY_COMPARE_WITH_TIMEOUT(presenter.openDraftIDs().size(), 1, 15000);
    const QString draftID = presenter.openDraftIDs().first();
    QQuickWindow *window = presenter.window(draftID);
    QVERIFY(window && QTest::qWaitForWindowExposed(window));
    EmailDraftComposer *composer = presenter.composer(draftID);
    QVERIFY(composer);
    const auto item = [window](const QString &name) { return findIn(window->contentItem(), name); };
    if (!reply) {
        QTRY_VERIFY(item(u"composer.address.to"_s)->hasActiveFocus());
        type(window, u"bob@example.com"_s);
        item(u"composer.subject"_s)->forceActiveFocus();
        type(window, u"Lunch"_s);
    }
    QQuickItem *body = item(u"composer.body"_s);
    // A reply takes the body's focus by itself, one turn after it opens.
    if (reply)
        QTRY_VERIFY(body->hasActiveFocus());
    body->forceActiveFocus();
    type(window, u"See you at one."_s);
    QTRY_VERIFY2(composer->plainText().contains(u"See you at one."_s), qPrintable(composer->plainText()));

    QSignalSpy sendEnded(&presenter, &EmailComposeWindowPresenter::backgroundSendFinished);
    QQuickItem *send = item(u"composer.send"_s);
    QVERIFY(send && send->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(send, "clicked"));
    QTRY_COMPARE_WITH_TIMEOUT(sendEnded.size(), 1, 30000);
    // Sent, as the cloud accepted it: no window back, the draft and its journal entry confirmed.
    QVERIFY2(sendEnded.first().at(1).toBool(),
             qPrintable(m_app->model->draft(draftID)->errorMessage.value_or(QString())));
    QVERIFY(presenter.openDraftIDs().isEmpty());
    QCOMPARE(m_app->model->draft(draftID)->status, EmailDraftStatus::sent);
    const EmailMailCommandEntry entry = m_app->model->mailCommands()->sendsByDraftID().value(draftID);
    QVERIFY(entry.acceptedSendReceipt);
    QCOMPARE(entry.acceptedSendReceipt->provider, std::optional(provider));
    QTest::qWait(300);
    QCOMPARE(sends().size(), 1);
    QCOMPARE(m_mailbox->deliveries().size(), 1);
    if (reply)
        QCOMPARE(sends().first().value(u"mode"_s).toString(), u"reply"_s);
}

void TstEmailComposeEndToEnd::aDraftWrittenDuringTheFirstSyncGoesOutOnce_data()
{
    QTest::addColumn<DraftOrder>("order");
    QTest::newRow("stored before the sync's read") << DraftOrder::storedBeforeTheSyncsRead;
    QTest::newRow("stored after the sync's read") << DraftOrder::storedAfterTheSyncsRead;
    QTest::newRow("sent while the sync runs") << DraftOrder::sentWhileTheSyncRuns;
    QTest::newRow("quit while the sync runs, then restart") << DraftOrder::quitWhileTheSyncRunsThenRestart;
}

void TstEmailComposeEndToEnd::aDraftWrittenDuringTheFirstSyncGoesOutOnce()
{
    QFETCH(DraftOrder, order);
    const bool quits = order == DraftOrder::quitWhileTheSyncRunsThenRestart;
    // A quit comes while the sync still has a page to list: the mailbox holds a second one.
    for (int i = 1; quits && i <= 200; ++i)
        m_mailbox->addMessage(test::inboxMessage(u"ada-m%1"_s.arg(i, 3, 10, QChar(u'0')), u"acct-ada"_s,
                                                 m_mailbox->now - 60'000 * (i + 1), u"Older %1"_s.arg(i)),
                              std::nullopt);
    const int firstPage = quits ? 200 : 1;
    const int whole = int(m_mailbox->messageCount());

    // The first sync's listing is answered only when the test lets it go.
    m_app->cloud->holdWhere([](const test::FakeHttpRequest &request) { return isListing(request, false); });
    m_app->startApp();
    m_app->signIn(u"ada@example.com"_s, u"correct horse"_s, m_mailbox.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_app->cloud->heldCount(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->model->cachedConnections().isEmpty(), 30000);
    QVERIFY(m_app->model->snapshot().messages.isEmpty());

    EmailDraftPersistenceQueue &writes = *m_app->model->draftCoordinator().persistenceQueue();
    std::optional<DraftWriteLatch> latch;
    if (order != DraftOrder::storedBeforeTheSyncsRead)
        latch.emplace(writes);

    QTest::keySequence(m_app->window, QKeySequence(u"Ctrl+N"_s));
    EmailComposeWindowPresenter &presenter = EmailComposeWindowPresenter::shared();
    QTRY_COMPARE_WITH_TIMEOUT(presenter.openDraftIDs().size(), 1, 15000);
    const QString draftID = presenter.openDraftIDs().first();
    QQuickWindow *window = presenter.window(draftID);
    QVERIFY(window && QTest::qWaitForWindowExposed(window));
    EmailDraftComposer *composer = presenter.composer(draftID);
    QVERIFY(composer);
    const auto item = [&window](const QString &name) { return findIn(window->contentItem(), name); };
    QQuickItem *to = item(u"composer.address.to"_s);
    QVERIFY(to);
    to->forceActiveFocus();
    type(window, u"bob@example.com"_s);
    item(u"composer.subject"_s)->forceActiveFocus();
    type(window, u"Lunch <b>plans"_s);
    QQuickItem *body = item(u"composer.body"_s);
    body->forceActiveFocus();
    type(window, u"See you at one."_s);
    QTRY_COMPARE(composer->plainText(), u"See you at one."_s);
    presenter.saveAllOpenDrafts();
    if (order == DraftOrder::storedBeforeTheSyncsRead)
        QVERIFY(writes.waitForDone(std::chrono::seconds(10)));

    const auto steps = std::make_shared<QList<EmailWorkspaceSending::SendStep>>();
    m_app->model->sending().setSendStepObserver([steps](EmailWorkspaceSending::SendStep step) { steps->append(step); });
    QSignalSpy sendEnded(&presenter, &EmailComposeWindowPresenter::backgroundSendFinished);
    const auto pressSend = [&] {
        QQuickItem *send = item(u"composer.send"_s);
        QVERIFY(send && send->isEnabled());
        QVERIFY(QMetaObject::invokeMethod(send, "clicked"));
        QTRY_VERIFY(presenter.openDraftIDs().isEmpty());
    };
    if (order == DraftOrder::sentWhileTheSyncRuns) {
        // The send gets as far as waiting for the draft's writes, and the sync goes on meanwhile.
        pressSend();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(steps->contains(EmailWorkspaceSending::SendStep::attachmentsUploaded), 15000);
        QVERIFY(!steps->contains(EmailWorkspaceSending::SendStep::persistenceSettled));
    }

    // The sync reads the store, saves its page and adopts it; a quit comes while the next page
    // is still being listed.
    m_app->cloud->releaseHeld();
    if (quits)
        m_app->cloud->holdWhere([](const test::FakeHttpRequest &request) { return isListing(request, true); });
    QTRY_COMPARE_WITH_TIMEOUT(int(m_app->model->snapshot().messages.size()), firstPage, 30000);
    if (latch)
        latch->release();
    QVERIFY(writes.waitForDone(std::chrono::seconds(10)));

    QString bodyText = u"See you at one."_s;
    if (quits) {
        // Typed after the sync's adoption, then the application quits with a listing in flight.
        QTRY_COMPARE_WITH_TIMEOUT(m_app->cloud->heldCount(), 1, 30000);
        body->forceActiveFocus();
        type(window, u" Bring the slides."_s);
        bodyText += u" Bring the slides."_s;
        QTRY_COMPARE(composer->plainText(), bodyText);
        // As the application's quit: the open drafts are saved, then everything ends (the window
        // first here, since the next start in this process would find it still open).
        QVERIFY(m_app->model->flushDraftsForExit());
        window->close();
        QTRY_VERIFY(presenter.openDraftIDs().isEmpty());
        m_app->quitApp();

        // The next start finds the draft as it was typed, and the sync that runs then keeps it.
        m_app->cloud->releaseHeld();
        m_app->startApp();
        QTRY_VERIFY_WITH_TIMEOUT(m_app->model->draft(draftID).has_value(), 30000);
        QCOMPARE(m_app->model->draft(draftID)->subject, u"Lunch <b>plans"_s);
        QCOMPARE(m_app->model->draft(draftID)->plainText, bodyText);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_app->model->snapshot().messages.size()), whole, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->model->cachedConnections().isEmpty(), 30000);
        QVERIFY(m_app->model->draft(draftID).has_value());
        m_app->model->setSelectedDraftID(draftID);
        QTRY_COMPARE_WITH_TIMEOUT(presenter.openDraftIDs(), QList<QString>{draftID}, 15000);
        window = presenter.window(draftID);
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE(presenter.composer(draftID)->plainText(), bodyText);
    }
    if (order != DraftOrder::sentWhileTheSyncRuns) {
        pressSend();
        if (QTest::currentTestFailed())
            return;
    }

    // The cloud's own record: exactly one send, of what was typed.
    QTRY_COMPARE_WITH_TIMEOUT(sendEnded.size(), 1, 30000);
    QVERIFY2(sendEnded.first().at(1).toBool(),
             presenter.openDraftIDs().contains(draftID) ? "the send was refused; its window came back"
                                                        : "the send was refused and no window came back");
    QCOMPARE(m_mailbox->deliveries().size(), 1);
    const MailSendRequest delivered = m_mailbox->deliveries().first();
    QCOMPARE(delivered.subject, u"Lunch <b>plans"_s);
    QCOMPARE(delivered.bodyText, std::optional<QString>(bodyText));
    QCOMPARE(delivered.to.size(), 1);
    QCOMPARE(delivered.to.first().identifier, u"bob@example.com"_s);
    QVERIFY(presenter.openDraftIDs().isEmpty());
    QTest::qWait(300);
    QCOMPARE(sends().size(), 1);
}

QList<QByteArray> TstEmailComposeEndToEnd::sendKeys() const
{
    QList<QByteArray> keys;
    for (const test::FakeHttpRequest &request : m_app->cloud->requests())
        if (request.method == "POST" && request.path == "/api/mail/send")
            keys.append(request.header("Idempotency-Key").value_or(QByteArray()));
    return keys;
}

qsizetype TstEmailComposeEndToEnd::sendLookups() const
{
    return std::count_if(m_app->cloud->requests().cbegin(), m_app->cloud->requests().cend(),
                         [](const test::FakeHttpRequest &request) {
                             return request.method == "GET" && request.path.startsWith("/api/mail/send");
                         });
}

QString TstEmailComposeEndToEnd::composeAndSend()
{
    m_app->startApp();
    m_app->signIn(u"ada@example.com"_s, u"correct horse"_s, m_mailbox.get());
    if (!QTest::qWaitFor([&] { return m_app->rootState->accountStateText() == u"ready"_s; }, 30000)
        || !QTest::qWaitFor([&] { return !m_app->model->cachedConnections().isEmpty(); }, 30000))
        return {};
    QTest::keySequence(m_app->window, QKeySequence(u"Ctrl+N"_s));
    EmailComposeWindowPresenter &presenter = EmailComposeWindowPresenter::shared();
    if (!QTest::qWaitFor([&] { return presenter.openDraftIDs().size() == 1; }, 15000))
        return {};
    const QString draftID = presenter.openDraftIDs().first();
    QQuickWindow *window = presenter.window(draftID);
    if (!window || !QTest::qWaitForWindowExposed(window))
        return {};
    EmailDraftComposer *composer = presenter.composer(draftID);
    const auto item = [window](const QString &name) { return findIn(window->contentItem(), name); };
    item(u"composer.address.to"_s)->forceActiveFocus();
    type(window, u"bob@example.com"_s);
    item(u"composer.subject"_s)->forceActiveFocus();
    type(window, u"Lunch"_s);
    item(u"composer.body"_s)->forceActiveFocus();
    type(window, u"See you at one."_s);
    if (!QTest::qWaitFor([&] { return composer->plainText() == u"See you at one."_s; }, 5000))
        return {};
    QQuickItem *send = item(u"composer.send"_s);
    if (!send || !send->isEnabled() || !QMetaObject::invokeMethod(send, "clicked"))
        return {};
    return draftID;
}

QQuickWindow *TstEmailComposeEndToEnd::reopenedWindow(const QString &draftID)
{
    EmailComposeWindowPresenter &presenter = EmailComposeWindowPresenter::shared();
    if (!QTest::qWaitFor([&] { return presenter.openDraftIDs() == QList<QString>{draftID}; }, 30000))
        return nullptr;
    QQuickWindow *window = presenter.window(draftID);
    return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

void TstEmailComposeEndToEnd::aSendTheCloudDidNotTakeGoesOutOnlyAsTheWindowSays()
{
    using Fault = test::FakeMailbox::Fault;
    m_mailbox->faults = {Fault{"/api/mail/send", Fault::Kind::serverError, "POST"}};
    EmailComposeWindowPresenter &presenter = EmailComposeWindowPresenter::shared();
    QSignalSpy sendEnded(&presenter, &EmailComposeWindowPresenter::backgroundSendFinished);
    const QString draftID = composeAndSend();
    QVERIFY(!draftID.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(sendEnded.size(), 1, 30000);
    QCOMPARE(sendEnded.last().at(1).toBool(), false);

    const QString unconfirmed = EmailDraftService::uncertainSendMessage();
    const QString notSent =
        u"Halvic Mail cloud has no record of this send, so it was not sent. Send it again when ready."_s;
    QQuickWindow *window = nullptr;
    const auto item = [&window](const QString &name) { return findIn(window->contentItem(), name); };
    // What the window says of an open outcome, and that nothing goes out while it says so.
    const auto saysUnconfirmed = [&](const char *step) {
        window = reopenedWindow(draftID);
        QVERIFY2(window, step);
        EmailDraftComposer *composer = presenter.composer(draftID);
        QTRY_COMPARE(item(u"composer.error"_s)->property("text").toString(), unconfirmed);
        QCOMPARE(composer->compactStatus(), u"unconfirmed"_s);
        QVERIFY2(!item(u"composer.send"_s)->isEnabled(), step);
        QVERIFY2(!item(u"composer.body"_s)->isEnabled(), step);
        QTRY_VERIFY2(item(u"composer.check-send"_s) && item(u"composer.check-send"_s)->isVisible(), step);
    };
    // The window's own check asks the cloud, which has no record of the send: not sent, and
    // Send is offered again.
    const auto checkFindsNotSent = [&](const char *step) {
        const qsizetype lookups = sendLookups();
        QVERIFY(QMetaObject::invokeMethod(item(u"composer.check-send"_s), "clicked"));
        QTRY_VERIFY2_WITH_TIMEOUT(sendLookups() > lookups, step, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(item(u"composer.error"_s)->property("text").toString(), notSent, 15000);
        QTRY_VERIFY2(item(u"composer.check-finding"_s), step);
        QTRY_COMPARE(item(u"composer.check-finding"_s)->property("text").toString(), u"Checked: Not sent."_s);
        QCOMPARE(presenter.composer(draftID)->compactStatus(), u"failed"_s);
        QVERIFY2(item(u"composer.send"_s)->isEnabled(), step);
    };
    // A 500: unconfirmed, and never sent again by itself, in the session or at the next start.
    saysUnconfirmed("after the 500");
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(1500);
    QCOMPARE(sends().size(), 1);
    QVERIFY(m_app->model->flushDraftsForExit());
    window->close();
    QTRY_VERIFY(presenter.openDraftIDs().isEmpty());
    m_app->quitApp();
    m_app->startApp();
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->model->cachedConnections().isEmpty(), 30000);
    // The next start looks the send up, finds no record of it and sends nothing: the draft comes
    // back as not sent.
    QTRY_VERIFY_WITH_TIMEOUT(m_app->model->draft(draftID)->status != EmailDraftStatus::uncertain, 30000);
    QCOMPARE(m_app->model->draft(draftID)->status, EmailDraftStatus::failed);
    QCOMPARE(m_app->model->draft(draftID)->errorMessage, std::optional(notSent));
    QTest::qWait(1500);
    QCOMPARE(sends().size(), 1);
    QSignalSpy laterEnded(&presenter, &EmailComposeWindowPresenter::backgroundSendFinished);
    m_app->model->setSelectedDraftID(draftID);
    window = reopenedWindow(draftID);
    QVERIFY(window);
    QTRY_COMPARE(item(u"composer.error"_s)->property("text").toString(), notSent);
    QVERIFY(item(u"composer.send"_s)->isEnabled());

    // Sent by the user into a fault: unconfirmed, nothing more goes out while it waits (longer
    // than any wait the cloud asked for), and the window's check finds it not sent.
    const auto sendIntoFault = [&](Fault fault, const char *step, int waitMs) {
        const qsizetype before = sends().size();
        m_mailbox->faults = {fault};
        QVERIFY(QMetaObject::invokeMethod(item(u"composer.send"_s), "clicked"));
        QTRY_COMPARE_WITH_TIMEOUT(laterEnded.size(), int(before), 30000);
        QCOMPARE(laterEnded.last().at(1).toBool(), false);
        saysUnconfirmed(step);
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(waitMs);
        QCOMPARE(sends().size(), before + 1);
        checkFindsNotSent(step);
    };
    // A 503 asking for 3 s, then a 409 "in_progress".
    sendIntoFault(Fault{"/api/mail/send", Fault::Kind::unavailable, "POST", 3}, "after the 503", 4000);
    if (QTest::currentTestFailed())
        return;
    sendIntoFault(Fault{"/api/mail/send", Fault::Kind::inProgress, "POST"}, "after the 409", 1500);
    if (QTest::currentTestFailed())
        return;
    // Then the user's Send goes out, and the cloud takes it.
    QVERIFY(QMetaObject::invokeMethod(item(u"composer.send"_s), "clicked"));
    QTRY_COMPARE_WITH_TIMEOUT(laterEnded.size(), 3, 30000);
    QCOMPARE(laterEnded.last().at(1).toBool(), true);
    QTRY_VERIFY(presenter.openDraftIDs().isEmpty());

    // Sent once, under the one key every attempt carried.
    QCOMPARE(m_app->model->draft(draftID)->status, EmailDraftStatus::sent);
    QCOMPARE(m_mailbox->deliveries().size(), 1);
    const QList<QByteArray> keys = sendKeys();
    QCOMPARE(keys.size(), 4);
    QCOMPARE(QSet<QByteArray>(keys.cbegin(), keys.cend()).size(), 1);
    QTest::qWait(1000);
    QCOMPARE(sends().size(), 4);
}

void TstEmailComposeEndToEnd::aRefusedSendReadsFailedAndGoesOutAgainAsANewAttempt()
{
    m_mailbox->sendFates = {test::FakeMailbox::SendFate::refused};
    EmailComposeWindowPresenter &presenter = EmailComposeWindowPresenter::shared();
    QSignalSpy sendEnded(&presenter, &EmailComposeWindowPresenter::backgroundSendFinished);
    const QString draftID = composeAndSend();
    QVERIFY(!draftID.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(sendEnded.size(), 1, 30000);
    QCOMPARE(sendEnded.last().at(1).toBool(), false);
    QQuickWindow *window = reopenedWindow(draftID);
    QVERIFY(window);
    const auto item = [&window](const QString &name) { return findIn(window->contentItem(), name); };
    EmailDraftComposer *composer = presenter.composer(draftID);

    // "Send failed" with the cloud's reason, and a new attempt offered as the cloud allows one.
    QTRY_COMPARE(item(u"composer.error"_s)->property("text").toString(), u"Provider rejected"_s);
    QCOMPARE(composer->compactStatus(), u"failed"_s);
    QTRY_VERIFY(item(u"composer.prepare-retry"_s) && item(u"composer.prepare-retry"_s)->isVisible());
    QVERIFY(!item(u"composer.send"_s)->isEnabled());
    // The operations sheet's card says the same.
    {
        EmailMailCommandHistoryModel rows(m_app->model->mailCommands());
        const EmailMailCommandEntry entry = m_app->model->mailCommands()->sendsByDraftID().value(draftID);
        int row = -1;
        for (int i = 0; i < rows.rowCount(); ++i)
            if (rows.data(rows.index(i), EmailMailCommandHistoryModel::EntryIdRole).toString() == entry.id)
                row = i;
        QVERIFY(row >= 0);
        QCOMPARE(rows.data(rows.index(row), EmailMailCommandHistoryModel::StatusTextRole).toString(), u"Failed"_s);
        QCOMPARE(rows.data(rows.index(row), EmailMailCommandHistoryModel::ErrorTextRole).toString(),
                 u"The provider refused this message."_s);
    }

    // The window's check asks the cloud, failed draft or not, and says what it found.
    QVERIFY(item(u"composer.check-send"_s)->isVisible());
    const qsizetype lookups = sendLookups();
    QVERIFY(QMetaObject::invokeMethod(item(u"composer.check-send"_s), "clicked"));
    QTRY_VERIFY_WITH_TIMEOUT(sendLookups() > lookups, 15000);
    QTRY_VERIFY(item(u"composer.check-finding"_s));
    QTRY_COMPARE(item(u"composer.check-finding"_s)->property("text").toString(), u"Checked: Failed."_s);

    // Closed, the window comes back from the send's card in Mail operations.
    window->close();
    QTRY_VERIFY(presenter.openDraftIDs().isEmpty());
    {
        auto *history = m_app->window->property("mailCommandHistory").value<EmailMailCommandHistoryViewModel *>();
        QVERIFY(history);
        const QString entryID = m_app->model->mailCommands()->sendsByDraftID().value(draftID).id;
        const int row = [&] {
            for (int i = 0; i < history->rows()->rowCount(); ++i)
                if (history->rows()->data(history->rows()->index(i), EmailMailCommandHistoryModel::EntryIdRole)
                    == entryID)
                    return i;
            return -1;
        }();
        QVERIFY(row >= 0);
        QVERIFY(history->rows()
                    ->data(history->rows()->index(row), EmailMailCommandHistoryModel::CanOpenDraftRole)
                    .toBool());
        history->openDraft(entryID);
    }
    window = reopenedWindow(draftID);
    QVERIFY(window);
    composer = presenter.composer(draftID);
    QTRY_VERIFY(item(u"composer.prepare-retry"_s) && item(u"composer.prepare-retry"_s)->isVisible());

    // Prepared, edited and sent under a new key that names the refused send.
    QVERIFY(QMetaObject::invokeMethod(item(u"composer.prepare-retry"_s), "clicked"));
    QTRY_VERIFY_WITH_TIMEOUT(item(u"composer.retry-ready"_s)->isVisible(), 15000);
    QTRY_VERIFY(item(u"composer.send"_s)->isEnabled());
    QQuickItem *body = item(u"composer.body"_s);
    QVERIFY(body->isEnabled());
    body->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
    type(window, u" Or two."_s);
    QTRY_COMPARE(composer->plainText(), u"See you at one. Or two."_s);
    QVERIFY(QMetaObject::invokeMethod(item(u"composer.send"_s), "clicked"));
    QTRY_COMPARE_WITH_TIMEOUT(sendEnded.size(), 2, 30000);
    QCOMPARE(sendEnded.last().at(1).toBool(), true);
    QTRY_VERIFY(presenter.openDraftIDs().isEmpty());
    const QList<QByteArray> keys = sendKeys();
    QCOMPARE(keys.size(), 2);
    QVERIFY(keys.first() != keys.last());
    QVERIFY(!sends().last().value(u"retryOf"_s).toString().isEmpty());
    QCOMPARE(m_mailbox->deliveries().size(), 1);
    QCOMPARE(m_mailbox->deliveries().first().bodyText, std::optional<QString>(u"See you at one. Or two."_s));
}

void TstEmailComposeEndToEnd::aReplyGoesOutWithTheUsersTextAboveItsQuotes_data()
{
    QTest::addColumn<EmailCompositionKind>("kind");
    QTest::newRow("reply") << EmailCompositionKind::reply;
    QTest::newRow("reply all") << EmailCompositionKind::replyAll;
}

void TstEmailComposeEndToEnd::aReplyGoesOutWithTheUsersTextAboveItsQuotes()
{
    QFETCH(EmailCompositionKind, kind);
    // A thread of two messages: the reply quotes both, newest first.
    MailMessageDto first = test::inboxMessage(u"ada-p1"_s, u"acct-ada"_s, m_mailbox->now - 120'000, u"Plans"_s);
    first.threadId = u"t-plans"_s;
    first.from = u"Ann <ann@example.com>"_s;
    first.to = QStringList{u"ada@example.com"_s, u"carol@example.com"_s};
    first.preview = u"Shall we meet on Friday?"_s;
    MailMessageDto second = first;
    second.id = u"ada-p2"_s;
    second.providerMessageId = u"p-ada-p2"_s;
    second.receivedAt = second.updatedAt = m_mailbox->now - 60'000;
    second.from = u"bob@example.com"_s;
    second.to = QStringList{u"ada@example.com"_s, u"ann@example.com"_s};
    second.preview = u"Friday suits me."_s;
    m_mailbox->addMessage(first, std::nullopt);
    m_mailbox->addMessage(second, std::nullopt);
    m_app->startApp();
    m_app->signIn(u"ada@example.com"_s, u"correct horse"_s, m_mailbox.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_app->rootState->accountStateText(), u"ready"_s, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->model->cachedConnections().isEmpty(), 30000);
    const auto plansThread = [this]() -> QString {
        for (const QString &id : m_app->model->allMailRows().threadIDs())
            if (id.endsWith(u"t-plans"_s))
                return id;
        return {};
    };
    QTRY_VERIFY_WITH_TIMEOUT(!plansThread().isEmpty(), 30000);
    m_app->model->compose(kind, *m_app->model->allMailRows().thread(plansThread()));

    EmailComposeWindowPresenter &presenter = EmailComposeWindowPresenter::shared();
    QTRY_COMPARE_WITH_TIMEOUT(presenter.openDraftIDs().size(), 1, 15000);
    const QString draftID = presenter.openDraftIDs().first();
    QQuickWindow *window = presenter.window(draftID);
    QVERIFY(window && QTest::qWaitForWindowExposed(window));
    EmailDraftComposer *composer = presenter.composer(draftID);
    QVERIFY(composer);
    QQuickItem *body = findIn(window->contentItem(), u"composer.body"_s);
    QVERIFY(body);
    // The body takes the focus by itself, its caret at the first place; the user types there.
    QTRY_VERIFY(body->hasActiveFocus());
    QCOMPARE(body->property("cursorPosition").toInt(), 0);
    type(window, u"See you at one."_s);
    QTRY_VERIFY2(composer->plainText().startsWith(u"See you at one.\n\nOn "_s), qPrintable(composer->plainText()));

    QSignalSpy sendEnded(&presenter, &EmailComposeWindowPresenter::backgroundSendFinished);
    QQuickItem *send = findIn(window->contentItem(), u"composer.send"_s);
    QVERIFY(send && send->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(send, "clicked"));
    QTRY_COMPARE_WITH_TIMEOUT(sendEnded.size(), 1, 30000);
    QVERIFY(sendEnded.first().at(1).toBool());
    QCOMPARE(sends().size(), 1);
    const QJsonObject request = sends().first();

    // The plain body: the user's line, an empty line, then each quote with its header.
    const QString text = request.value(u"bodyText"_s).toString();
    QVERIFY2(text.startsWith(u"See you at one.\n\nOn "_s), qPrintable(text));
    QCOMPARE(text.count(u"See you at one."_s), 1);
    QCOMPARE(text.count(u" wrote:\n"_s), 2);
    QVERIFY2(text.indexOf(u" wrote:\nFriday suits me.\n\nOn "_s) > 0, qPrintable(text));
    QVERIFY2(text.endsWith(u" wrote:\nShall we meet on Friday?"_s), qPrintable(text));

    // The HTML: the user's paragraph outside the quotes, then one blockquote per message, each
    // opening with its header paragraph.
    const QString html = request.value(u"bodyHtml"_s).toString();
    const qsizetype quoteStart = html.indexOf(u"<blockquote>"_s);
    QVERIFY2(quoteStart > 0, qPrintable(html));
    const QString above = html.left(quoteStart);
    QVERIFY2(above.startsWith(u"<p"_s) && above.trimmed().endsWith(u">See you at one.</p>"_s), qPrintable(html));
    QVERIFY2(!above.contains(u"wrote:"_s) && !above.contains(u"#667085"_s), qPrintable(html));
    QCOMPARE(html.count(u"See you at one."_s), 1);
    QCOMPARE(html.count(u"<blockquote>"_s), 2);
    QCOMPARE(html.count(u"</blockquote>"_s), 2);
    const QStringList quotes = html.mid(quoteStart).split(u"<blockquote>"_s, Qt::SkipEmptyParts);
    QCOMPARE(quotes.size(), 2);
    static const QRegularExpression tags(u"<[^>]*>"_s);
    for (const QString &quote : quotes) {
        const QString opening = quote.left(quote.indexOf(u"</p>"_s)).remove(tags).trimmed();
        QVERIFY2(quote.startsWith(u"\n<p"_s) && opening.startsWith(u"On "_s) && opening.endsWith(u" wrote:"_s),
                 qPrintable(html));
    }
    QVERIFY2(quotes.at(0).contains(u"Friday suits me."_s) && quotes.at(1).contains(u"Shall we meet on Friday?"_s),
             qPrintable(html));
}

int main(int argc, char **argv)
{
    halvic::EmailMailWebEngine::prepareApplication();
    QApplication app(argc, argv);
    TstEmailComposeEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EmailComposeEndToEnd.moc"
