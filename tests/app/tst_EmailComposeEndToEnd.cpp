// A message written in the application's own compose window and sent through the real workspace
// model to the fake cloud: the request the cloud receives is read back, not the composer's state.
#include "EmailAppHarness.h"
#include "FakeMailbox.h"
#include "core/compose/EmailComposeWindowPresenter.h"
#include "core/compose/EmailDraftComposer.h"
#include "core/reading/EmailMailWebEngine.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

QQuickItem *findIn(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findIn(child, name))
            return found;
    }
    return nullptr;
}

void type(QQuickWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

} // namespace

class TstEmailComposeEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void theCloudGetsTheShownAccountAndTheBodysOwnMarkup();

private:
    QList<QJsonObject> sends() const;

    std::unique_ptr<test::EmailAppHarness> m_app;
    std::unique_ptr<test::FakeMailbox> m_mailbox;
};

void TstEmailComposeEndToEnd::init()
{
    m_app = std::make_unique<test::EmailAppHarness>(QUrl::fromLocalFile(QStringLiteral(HALVIC_MAIN_WINDOW_QML)));
    m_app->setUp();
    m_app->addUser(u"ada@example.com"_s, u"correct horse"_s);
    m_mailbox = std::make_unique<test::FakeMailbox>();
    m_mailbox->now = QDateTime::currentMSecsSinceEpoch();
    m_mailbox->addAccount(test::cloudAccount(u"acct-ada"_s, u"ada@example.com"_s));
    m_mailbox->addMessage(test::inboxMessage(u"ada-m000"_s, u"acct-ada"_s, m_mailbox->now - 60'000, u"Hello"_s),
                          std::nullopt);
}

void TstEmailComposeEndToEnd::cleanup()
{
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
    // The first sync is adopted before the message is written (a draft made while it runs is
    // another matter, not this test's).
    QTRY_COMPARE_WITH_TIMEOUT(int(m_app->model->snapshot().messages.size()), 1, 30000);

    // Compose from the main window's key; its window opens.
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
    type(window, u"Lunch <b>plans"_s);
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

int main(int argc, char **argv)
{
    halvic::EmailMailWebEngine::prepareApplication();
    QApplication app(argc, argv);
    TstEmailComposeEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EmailComposeEndToEnd.moc"
