// The compose window as the user drives it, with the keyboard and the mouse: recipients typed and
// picked from suggestions, the subject and the formatted body typed, attachments added (hostile
// names shown as text) and removed, approval, Send, the status of an unconfirmed send, and edits
// typed while signed out shown as not saved yet; the window is pictured in the light and the dark
// theme.
#include "ComposeWindowFixture.h"
#include "FakeComposeWorkspace.h"
#include "tests/support/QuickItemSearch.h"
#include "tests/support/Screenshots.h"

#include "app-core/theme/HalvicThemeManager.h"
#include "core/compose/EmailComposeWindowPresenter.h"
#include "core/compose/EmailDraftComposer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickTextDocument>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using namespace halvic::test;

namespace {

EmailDraftWorkItem assistantDraft()
{
    EmailDraftWorkItem d = newMessageDraft();
    d.contextSummary = u"Prepared for the Friday review."_s;
    d.requiresApproval = true;
    return d;
}

/// Items by object name through the visual tree, popups included (they live on the overlay).
QQuickItem *findItem(QQuickWindow &window, const QString &name)
{
    return findIn(window.contentItem(), name);
}

void type(QQuickWindow &window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(&window, c.toLatin1());
}

void click(QQuickWindow &window, QQuickItem *item)
{
    QVERIFY(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

/// A report of many short numbered lines, at least `size` characters long.
QString pastedReport(qsizetype size)
{
    QString text;
    for (int line = 0; text.size() < size; ++line)
        text += u"Line %1 of the pasted report, with a few words to wrap and read.\n"_s.arg(line);
    return text;
}

/// The process's resident memory in kilobytes. With `reset`, its present size, from which the
/// kernel's peak starts again; without, that peak since.
qint64 peakMemoryKb(bool reset)
{
    if (reset) {
        QFile clear(u"/proc/self/clear_refs"_s);
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(reset ? "VmRSS:" : "VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

} // namespace

class TstEmailComposerWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void typeFormatAttachApproveAndSend();
    void statusOfAnUnconfirmedSend_data();
    void statusOfAnUnconfirmedSend();
    void statusCheckIsOfferedOnceTheDraftHasASendEntry_data();
    void statusCheckIsOfferedOnceTheDraftHasASendEntry();
    void editsWhileSignedOutAreShownAsNotSavedYet();
    void fromShowsTheSendingAccount_data();
    void fromShowsTheSendingAccount();
    void sendRefusesNonAddressesAndAsksOnceAboutAnEmptySubject();
    void sendWithoutARecipientIsRefusedWithASentence();
    void aFailedSendComesBackWhenTheWorkspaceLetGoOfItsDraft_data();
    void aFailedSendComesBackWhenTheWorkspaceLetGoOfItsDraft();
    void styleKeysActOnTheBodysSelection_data();
    void styleKeysActOnTheBodysSelection();
    void styleKeysAtTheCaretStyleWhatIsTypedNext_data();
    void styleKeysAtTheCaretStyleWhatIsTypedNext();
    void theSubjectQuestionGoesWhenItHasNothingToAsk();
    void aLargePasteStaysBounded();
    void aPasteTooLargeForTheBodyIsRefusedWithASentence_data();
    void aPasteTooLargeForTheBodyIsRefusedWithASentence();

private:
    void open();
    /// Opens a draft with a recipient and nothing left to approve.
    void openReadyToSend();
    /// Opens the new message, waits for its first focus (To), and puts the focus in the body;
    /// null when the body is missing.
    QQuickItem *openAtTheBody();

    HalvicThemeSelection m_initialTheme = HalvicThemeSelection::system;
    std::unique_ptr<FakeComposeWorkspace> m_workspace;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<EmailDraftComposer> m_composer;
    std::unique_ptr<QQuickWindow> m_window;
    QStringList m_sent;
};

void TstEmailComposerWindow::initTestCase()
{
    m_initialTheme = HalvicThemeManager::shared().selection();
}

void TstEmailComposerWindow::cleanupTestCase()
{
    HalvicThemeManager::shared().select(m_initialTheme);
}

void TstEmailComposerWindow::init()
{
    // A binding that changes what it reads while it is written is a fault of the view.
    QTest::failOnWarning(QRegularExpression(u"Binding loop detected"_s));
    m_workspace = std::make_unique<FakeComposeWorkspace>();
    m_workspace->put(assistantDraft());
    m_workspace->accounts = {connectedAccount()};
    m_workspace->index =
        EmailContactSuggestionIndex({EmailContactSuggestion::make(u"carol@example.com"_s, u"Day, Carol"_s, {}, 12),
                                     EmailContactSuggestion::make(u"dave@example.com"_s, u"Dave"_s, {}, 3)});
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(u"qrc:/"_s);
    m_sent.clear();
}

void TstEmailComposerWindow::cleanup()
{
    m_window.reset();
    m_composer.reset();
    m_engine.reset();
    m_workspace.reset();
}

void TstEmailComposerWindow::open()
{
    m_composer = std::make_unique<EmailDraftComposer>(m_workspace.get(), *m_workspace->draft(u"draft:new:1"_s),
                                                      m_workspace->draftEditorOwnership(), [] {});
    m_composer->startBackgroundSend = [this](const QString &id) { m_sent.append(id); };
    showComposeWindow(*m_engine, *m_composer, m_window);
}

QQuickItem *TstEmailComposerWindow::openAtTheBody()
{
    open();
    QQuickWindow &window = *m_window;
    if (!QTest::qWaitFor([&] { return findItem(window, u"composer.address.to"_s)->hasActiveFocus(); }))
        return nullptr;
    QQuickItem *body = findItem(window, u"composer.body"_s);
    if (body)
        body->forceActiveFocus();
    return body;
}

void TstEmailComposerWindow::typeFormatAttachApproveAndSend()
{
    open();
    QQuickWindow &window = *m_window;

    // A recipient picked from the suggestions: a name with a comma stays one recipient.
    QQuickItem *to = findItem(window, u"composer.address.to"_s);
    QVERIFY(to);
    to->forceActiveFocus();
    type(window, u"car"_s);
    QTRY_VERIFY(m_composer->suggestions()->count() > 0);
    QTRY_VERIFY(findItem(window, u"composer.suggestion.0"_s));
    QTRY_VERIFY(findItem(window, u"composer.suggestion.0"_s)->isVisible());
    click(window, findItem(window, u"composer.suggestion.0"_s));
    // The pick ends with a separator, ready for the next recipient.
    QTRY_COMPARE(m_composer->to(), u"\"Day, Carol\" <carol@example.com>, "_s);

    // The subject and the body typed; the body's first word made bold from the toolbar.
    QQuickItem *subject = findItem(window, u"composer.subject"_s);
    QVERIFY(subject);
    subject->forceActiveFocus();
    type(window, u"Friday review"_s);
    QTRY_COMPARE(m_composer->subject(), u"Friday review"_s);
    QQuickItem *body = findItem(window, u"composer.body"_s);
    QVERIFY(body);
    body->forceActiveFocus();
    type(window, u"Agenda attached."_s);
    QTRY_COMPARE(m_composer->plainText(), u"Agenda attached."_s);
    QMetaObject::invokeMethod(body, "select", Q_ARG(int, 0), Q_ARG(int, 6));
    click(window, findItem(window, u"composer.format.bold"_s));
    QTRY_VERIFY(m_composer->property("htmlBody").toString().contains(u"font-weight"_s));
    QCOMPARE(m_composer->plainText(), u"Agenda attached."_s);

    // Attachments: a hostile name is only text; removing one leaves the other.
    m_composer->attachFiles(
        {QUrl::fromLocalFile(u"/tmp/agenda.pdf"_s), QUrl::fromLocalFile(u"/tmp/<img src=x onerror=alert(1)>.txt"_s)});
    QTRY_VERIFY(findItem(window, u"composer.attachment.1"_s));
    QCOMPARE(m_composer->attachments()->count(), 2);
    // The chips sit below the body, out of the window's view: the button is pressed as a
    // keyboard user would, not by a click at its place.
    QQuickItem *remove = findItem(window, u"composer.attachment.remove.0"_s);
    QVERIFY(remove && remove->isVisible());
    QVERIFY(QMetaObject::invokeMethod(remove, "clicked"));
    QTRY_COMPARE(m_composer->attachments()->count(), 1);
    QCOMPARE(m_workspace->draft(u"draft:new:1"_s)->attachments.first().fileName, u"<img src=x onerror=alert(1)>.txt"_s);

    // Approval, then Send hands the draft to the background send.
    QVERIFY(m_composer->sendDisabled());
    click(window, findItem(window, u"composer.approve"_s));
    QTRY_COMPARE(m_workspace->draft(u"draft:new:1"_s)->status, EmailDraftStatus::approved);
    QTRY_VERIFY(!m_composer->sendDisabled());
    click(window, findItem(window, u"composer.send"_s));
    QTRY_COMPARE(m_sent, QStringList{u"draft:new:1"_s});
    const EmailDraftWorkItem saved = *m_workspace->draft(u"draft:new:1"_s);
    QCOMPARE(saved.to, QStringList{u"\"Day, Carol\" <carol@example.com>"_s});
    QCOMPARE(saved.subject, u"Friday review"_s);
    QCOMPARE(saved.plainText, u"Agenda attached."_s);
}

void TstEmailComposerWindow::statusOfAnUnconfirmedSend_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << u"light"_s;
    QTest::newRow("dark") << u"dark"_s;
}

void TstEmailComposerWindow::statusOfAnUnconfirmedSend()
{
    QFETCH(QString, theme);
    HalvicThemeManager::shared().selectById(theme);
    EmailDraftWorkItem uncertain = assistantDraft();
    uncertain.to = {u"bob@example.com"_s};
    uncertain.subject = u"Quarterly plan"_s;
    uncertain.plainText = u"The plan is attached."_s;
    uncertain.status = EmailDraftStatus::uncertain;
    uncertain.sendOperationID = u"native-send-1"_s;
    uncertain.errorMessage =
        u"The send result could not be confirmed. Check Sent mail; Halvic will not send this draft again automatically."_s;
    m_workspace->put(uncertain);
    open();
    QQuickWindow &window = *m_window;
    QVERIFY(m_composer->locked());
    QVERIFY(m_composer->sendDisabled());
    QCOMPARE(m_composer->compactStatus(), u"unconfirmed"_s);
    QQuickItem *status = findItem(window, u"composer.status"_s);
    QVERIFY(status && status->isVisible());

    const QImage image = window.grabWindow();
    QVERIFY(!image.isNull());
    // The window is painted in the chosen theme.
    const int lightness = image.pixelColor(2, 2).lightness();
    QVERIFY2(theme == u"light"_s ? lightness > 200 : lightness < 80, qPrintable(QString::number(lightness)));
    QVERIFY(test::saveArtifact(image, u"composer-unconfirmed-"_s + theme));
}

void TstEmailComposerWindow::statusCheckIsOfferedOnceTheDraftHasASendEntry_data()
{
    QTest::addColumn<QString>("sendStatus");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("discard");
    QTest::addColumn<QString>("finding");
    QTest::newRow("unconfirmed") << u"uncertain"_s << false << false << u"Checked: Uncertain."_s;
    QTest::newRow("still sending") << u"dispatching"_s << false << false << u"Checked: Dispatching."_s;
    // Settled ones are checked too: the check says what the entry holds.
    QTest::newRow("accepted") << u"sent"_s << true << false << u"Checked: Provider accepted."_s;
    QTest::newRow("failed") << u"failed"_s << false << false << u"Checked: Failed."_s;
    QTest::newRow("a discard recorded") << u"rejected"_s << false << true << u"Checked: Discard unconfirmed."_s;
}

void TstEmailComposerWindow::statusCheckIsOfferedOnceTheDraftHasASendEntry()
{
    QFETCH(QString, sendStatus);
    QFETCH(bool, accepted);
    QFETCH(bool, discard);
    QFETCH(QString, finding);
    EmailDraftWorkItem d = assistantDraft();
    d.to = {u"bob@example.com"_s};
    d.sendOperationID = u"native-send-1"_s;
    d.status = accepted ? EmailDraftStatus::sent : EmailDraftStatus::uncertain;
    m_workspace->put(d);
    EmailMailCommandEntry e;
    e.id = u"native-send-1"_s;
    e.action = u"send"_s;
    e.draft = d;
    MailSendCommandResponse::Command send;
    send.id = QString(64, u'c');
    send.status = sendStatus;
    e.send = send;
    if (accepted) {
        MailSendReceipt receipt;
        receipt.ok = true;
        receipt.sent = true;
        e.acceptedSendReceipt = receipt;
    }
    if (discard) {
        EmailDraftDiscardIntent intent;
        intent.operationId = u"native-discard-1"_s;
        e.discardIntent = intent;
    }
    m_workspace->sendEntries.insert(d.id, e);
    open();
    QQuickItem *check = findItem(*m_window, discard ? u"composer.check-discard"_s : u"composer.check-send"_s);
    QVERIFY(check && check->isVisible());
    QCOMPARE(check->property("text").toString(), discard ? u"Check discard status"_s : u"Check send status"_s);
    // The section is scrolled into view for an open, sent or failed send: pressed where it
    // shows, it runs the workspace's check and then says what it found.
    QQuickItem *content = findItem(*m_window, u"composer.content"_s);
    const auto shown = [&] {
        const QPointF top = check->mapToItem(content, QPointF(0, 0));
        return top.y() >= 0 && top.y() + check->height() <= content->height();
    };
    QTRY_VERIFY(shown());
    click(*m_window, check);
    QTRY_VERIFY(m_workspace->calls.contains(u"checkSendStatus"_s));
    QQuickItem *found = findItem(*m_window, u"composer.check-finding"_s);
    QTRY_COMPARE(found->property("text").toString(), finding);
    QVERIFY(found->isVisible());
}

void TstEmailComposerWindow::editsWhileSignedOutAreShownAsNotSavedYet()
{
    open();
    QQuickWindow &window = *m_window;
    QQuickItem *notice = findItem(window, u"composer.unsaved"_s);
    QVERIFY(notice);
    QVERIFY(!notice->isVisible());
    const int upserts = m_workspace->upserts;

    // A new message opens with the recipients focused; the user moves on once that has happened.
    QTRY_COMPARE(m_composer->focusedAddressField(), int(EmailDraftComposer::ToField));
    // The session is not authorised while the window stays open; the user types and presses Save.
    m_workspace->authorized = false;
    QQuickItem *subject = findItem(window, u"composer.subject"_s);
    QVERIFY(subject);
    subject->forceActiveFocus();
    type(window, u"Typed offline"_s);
    QTRY_COMPARE(m_composer->subject(), u"Typed offline"_s);
    click(window, findItem(window, u"composer.save"_s));
    QTRY_VERIFY(notice->isVisible());
    QCOMPARE(notice->property("text").toString(), EmailDraftComposer::unsavedNoticeText);
    QCOMPARE(m_workspace->upserts, upserts);
    QCOMPARE(subject->property("text").toString(), u"Typed offline"_s);

    // Signed in again as the same owner: the text is saved and the notice goes.
    m_workspace->endSession(u"user-1:personal"_s, true);
    QTRY_VERIFY(!notice->isVisible());
    QCOMPARE(m_workspace->draft(u"draft:new:1"_s)->subject, u"Typed offline"_s);
}

void TstEmailComposerWindow::fromShowsTheSendingAccount_data()
{
    QTest::addColumn<bool>("accountsArriveLater");
    QTest::newRow("accounts known at the start") << false;
    // The connections are loaded after the window opened, as at a start with a window restored.
    QTest::newRow("accounts arrive after the window opened") << true;
}

void TstEmailComposerWindow::fromShowsTheSendingAccount()
{
    QFETCH(bool, accountsArriveLater);
    const QList<EmailBackendAccount> accounts = m_workspace->accounts;
    if (accountsArriveLater)
        m_workspace->accounts.clear();
    open();
    QQuickItem *from = findItem(*m_window, u"composer.from"_s);
    QVERIFY(from);
    if (accountsArriveLater) {
        QVERIFY(!from->isVisible());
        m_workspace->accounts = accounts;
        Q_EMIT m_workspace->changed();
    }
    QTRY_VERIFY(from->isVisible());
    QTRY_COMPARE(from->property("displayText").toString(), u"me@example.com (Gmail)"_s);
    QCOMPARE(from->property("currentValue").toString(), m_composer->currentDraft().accountId);
}

void TstEmailComposerWindow::sendRefusesNonAddressesAndAsksOnceAboutAnEmptySubject()
{
    EmailDraftWorkItem plain = assistantDraft();
    plain.requiresApproval = false;
    plain.contextSummary.clear();
    m_workspace->put(plain);
    open();
    QQuickWindow &window = *m_window;

    // A name typed where an address belongs: marked once the user moves on, with the sentence.
    QQuickItem *to = findItem(window, u"composer.address.to"_s);
    QVERIFY(to);
    to->forceActiveFocus();
    type(window, u"ann@example.com, bob"_s);
    QTRY_COMPARE(m_composer->to(), u"ann@example.com, bob"_s);
    QQuickItem *mark = findItem(window, u"composer.address.mark.to"_s);
    QVERIFY(mark);
    QVERIFY(!mark->isVisible());
    QQuickItem *body = findItem(window, u"composer.body"_s);
    QVERIFY(body);
    body->forceActiveFocus();
    type(window, u"See you there."_s);
    QTRY_COMPARE(m_composer->plainText(), u"See you there."_s);
    QTRY_VERIFY(mark->isVisible());
    QQuickItem *problem = findItem(window, u"composer.recipientProblem"_s);
    QVERIFY(problem && problem->isVisible());
    QCOMPARE(problem->property("text").toString(),
             u"\u201Cbob\u201D is not an email address. Correct it to send this message."_s);
    QVERIFY(!findItem(window, u"composer.address.mark.cc"_s)->isVisible());

    // Send is refused: nothing goes to the background send.
    QVERIFY(!m_composer->sendDisabled());
    click(window, findItem(window, u"composer.send"_s));
    QVERIFY(m_composer->sendRefused());
    QTest::qWait(50);
    QVERIFY(m_sent.isEmpty());

    // Corrected, the mark and the sentence go; the empty subject is asked about first.
    to->forceActiveFocus();
    type(window, u"@example.com"_s);
    QTRY_COMPARE(m_composer->to(), u"ann@example.com, bob@example.com"_s);
    QVERIFY(!m_composer->sendRefused());
    QVERIFY(!mark->isVisible() && !problem->isVisible());
    click(window, findItem(window, u"composer.send"_s));
    QQuickItem *question = findItem(window, u"composer.sendQuestion.text"_s);
    QTRY_VERIFY(question && question->isVisible());
    QCOMPARE(question->property("text").toString(), u"Send this message without a subject?"_s);
    QVERIFY(m_sent.isEmpty());
    // Not now: nothing is sent, and the next Send asks again.
    click(window, findItem(window, u"composer.sendQuestion.cancel"_s));
    QTRY_VERIFY(!question->isVisible());
    QVERIFY(m_sent.isEmpty());
    click(window, findItem(window, u"composer.send"_s));
    QTRY_VERIFY(question->isVisible());
    click(window, findItem(window, u"composer.sendQuestion.send"_s));
    QTRY_COMPARE(m_sent, QStringList{u"draft:new:1"_s});
    QTRY_VERIFY(!question->isVisible());
    QCOMPARE(m_workspace->draft(u"draft:new:1"_s)->to, (QStringList{u"ann@example.com"_s, u"bob@example.com"_s}));
    // Answered once, it is not asked again in this window.
    click(window, findItem(window, u"composer.send"_s));
    QTRY_COMPARE(m_sent.size(), 2);
    QVERIFY(m_composer->sendQuestion().isEmpty());
}

void TstEmailComposerWindow::sendWithoutARecipientIsRefusedWithASentence()
{
    EmailDraftWorkItem plain = assistantDraft();
    plain.requiresApproval = false;
    plain.contextSummary.clear();
    plain.subject = u"Minutes"_s;
    m_workspace->put(plain);
    open();
    QQuickWindow &window = *m_window;
    // A new message without recipients starts in To, one turn after it opens.
    QTRY_VERIFY(findItem(window, u"composer.address.to"_s)->hasActiveFocus());
    QQuickItem *body = findItem(window, u"composer.body"_s);
    QVERIFY(body);
    body->forceActiveFocus();
    type(window, u"Notes attached."_s);
    QTRY_COMPARE(m_composer->plainText(), u"Notes attached."_s);
    QQuickItem *problem = findItem(window, u"composer.recipientProblem"_s);
    QVERIFY(problem && !problem->isVisible());

    // To, Cc and Bcc empty (blanks count as empty): refused in the window, nothing handed on.
    findItem(window, u"composer.address.cc"_s)->forceActiveFocus();
    type(window, u"  "_s);
    click(window, findItem(window, u"composer.send"_s));
    QVERIFY(m_composer->sendRefused());
    QTRY_VERIFY(problem->isVisible());
    QCOMPARE(problem->property("text").toString(), u"Add a recipient in To, Cc or Bcc to send this message."_s);
    QTest::qWait(50);
    QVERIFY(m_sent.isEmpty());

    // One address in Bcc is enough: the sentence goes and Send goes on.
    findItem(window, u"composer.address.bcc"_s)->forceActiveFocus();
    type(window, u"ann@example.com"_s);
    QTRY_COMPARE(m_composer->bcc(), u"ann@example.com"_s);
    QTRY_VERIFY(!problem->isVisible());
    QVERIFY(!m_composer->sendRefused());
    click(window, findItem(window, u"composer.send"_s));
    QTRY_COMPARE(m_sent, QStringList{u"draft:new:1"_s});
}

void TstEmailComposerWindow::aFailedSendComesBackWhenTheWorkspaceLetGoOfItsDraft_data()
{
    QTest::addColumn<bool>("forgets");
    QTest::newRow("the draft still in the workspace") << false;
    QTest::newRow("the draft gone from the workspace") << true;
}

void TstEmailComposerWindow::aFailedSendComesBackWhenTheWorkspaceLetGoOfItsDraft()
{
    QFETCH(bool, forgets);
    EmailDraftWorkItem plain = assistantDraft();
    plain.requiresApproval = false;
    plain.to = {u"ann@example.com"_s};
    plain.subject = u"Minutes"_s;
    plain.plainText = u"Notes attached."_s;
    m_workspace->put(plain);
    m_workspace->sendResult = false;
    m_workspace->forgetsDraftOnSend = forgets;
    EmailComposeWindowPresenter presenter;
    presenter.setEngine(m_engine.get());
    presenter.open(*m_workspace->draft(plain.id), m_workspace.get());
    QQuickWindow *window = presenter.window(plain.id);
    QVERIFY(window && QTest::qWaitForWindowExposed(window));
    QSignalSpy ended(&presenter, &EmailComposeWindowPresenter::backgroundSendFinished);
    presenter.composer(plain.id)->send();
    QTRY_COMPARE(ended.size(), 1);

    // The window comes back with the text that was sent; one the workspace let go of says so and
    // offers nothing to send again.
    QTRY_COMPARE(presenter.openDraftIDs(), QList<QString>{plain.id});
    EmailDraftComposer *back = presenter.composer(plain.id);
    QVERIFY(back);
    QCOMPARE(back->plainText(), u"Notes attached."_s);
    QCOMPARE(back->subject(), u"Minutes"_s);
    QCOMPARE(back->sendDisabled(), forgets);
    QCOMPARE(back->errorMessage() == EmailComposeWindowPresenter::notInWorkspaceText, forgets);
    presenter.window(plain.id)->close();
    QTRY_VERIFY(presenter.openDraftIDs().isEmpty());
}

void TstEmailComposerWindow::styleKeysActOnTheBodysSelection_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("property"); // what the style sets in the body's HTML
    QTest::newRow("Ctrl+B") << int(Qt::Key_B) << u"font-weight:700"_s;
    QTest::newRow("Ctrl+I") << int(Qt::Key_I) << u"font-style:italic"_s;
    QTest::newRow("Ctrl+U") << int(Qt::Key_U) << u"text-decoration: underline"_s;
}

void TstEmailComposerWindow::styleKeysActOnTheBodysSelection()
{
    QFETCH(int, key);
    QFETCH(QString, property);
    QQuickItem *body = openAtTheBody();
    QVERIFY(body);
    QQuickWindow &window = *m_window;
    type(window, u"Agenda attached."_s);
    QTRY_COMPARE(m_composer->plainText(), u"Agenda attached."_s);
    QMetaObject::invokeMethod(body, "select", Q_ARG(int, 0), Q_ARG(int, 6));
    QTest::keyClick(&window, Qt::Key(key), Qt::ControlModifier);
    QTRY_VERIFY2(m_composer->property("htmlBody").toString().contains(property),
                 qPrintable(m_composer->property("htmlBody").toString()));
    // The key styles, it types nothing.
    QCOMPARE(m_composer->plainText(), u"Agenda attached."_s);
}

void TstEmailComposerWindow::styleKeysAtTheCaretStyleWhatIsTypedNext_data()
{
    styleKeysActOnTheBodysSelection_data();
}

void TstEmailComposerWindow::styleKeysAtTheCaretStyleWhatIsTypedNext()
{
    QFETCH(int, key);
    QFETCH(QString, property);
    QVERIFY(openAtTheBody());
    QQuickWindow &window = *m_window;
    // The style on, a word, the style off, the rest: only the word is styled.
    type(window, u"Agenda "_s);
    QTest::keyClick(&window, Qt::Key(key), Qt::ControlModifier);
    type(window, u"attached"_s);
    QTest::keyClick(&window, Qt::Key(key), Qt::ControlModifier);
    type(window, u" today."_s);
    QTRY_COMPARE(m_composer->plainText(), u"Agenda attached today."_s);
    const QString html = m_composer->property("htmlBody").toString();
    QVERIFY2(html.contains(property + u";\">attached</span> today.</p>"_s), qPrintable(html));
    QCOMPARE(html.count(property), 1);

    // Asked for and then left by moving the caret, the style waits for nothing.
    QTest::keyClick(&window, Qt::Key(key), Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Home);
    type(window, u"New "_s);
    QTRY_COMPARE(m_composer->plainText(), u"New Agenda attached today."_s);
    QCOMPARE(m_composer->property("htmlBody").toString().count(property), 1);
}

void TstEmailComposerWindow::theSubjectQuestionGoesWhenItHasNothingToAsk()
{
    EmailDraftWorkItem plain = assistantDraft();
    plain.requiresApproval = false;
    plain.contextSummary.clear();
    plain.to = {u"ann@example.com"_s};
    plain.plainText = u"Notes attached."_s;
    plain.htmlBody = u"<p>Notes attached.</p>"_s;
    m_workspace->put(plain);
    open();
    QQuickWindow &window = *m_window;
    // With a recipient, the body takes the focus one turn after the window opens; the user goes
    // to the subject.
    QTRY_VERIFY(findItem(window, u"composer.body"_s)->hasActiveFocus());
    QQuickItem *subject = findItem(window, u"composer.subject"_s);
    QVERIFY(subject);
    subject->forceActiveFocus();

    // Escape answers it as Don't Send: nothing is sent, and the next send asks again.
    QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
    QQuickItem *question = nullptr;
    QTRY_VERIFY((question = findItem(window, u"composer.sendQuestion.text"_s)) && question->isVisible());
    QCOMPARE(question->property("text").toString(), u"Send this message without a subject?"_s);
    QTest::keyClick(&window, Qt::Key_Escape);
    QTRY_VERIFY(!question->isVisible());
    QVERIFY(m_composer->sendQuestion().isEmpty());
    QVERIFY(m_sent.isEmpty());

    // Asked again, the subject is typed where the caret stands: the question goes by itself, and
    // the next send goes out without asking.
    QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
    QTRY_VERIFY(question->isVisible());
    type(window, u"Minutes"_s);
    QTRY_COMPARE(m_composer->subject(), u"Minutes"_s);
    QTRY_VERIFY(!question->isVisible());
    QVERIFY(m_composer->sendQuestion().isEmpty());
    QVERIFY(m_sent.isEmpty());
    QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
    QTRY_COMPARE(m_sent, QStringList{u"draft:new:1"_s});
    QVERIFY(!question->isVisible());
}

void TstEmailComposerWindow::openReadyToSend()
{
    EmailDraftWorkItem plain = assistantDraft();
    plain.requiresApproval = false;
    plain.contextSummary.clear();
    plain.to = {u"ann@example.com"_s};
    m_workspace->put(plain);
    open();
}

void TstEmailComposerWindow::aLargePasteStaysBounded()
{
    openReadyToSend();
    QQuickWindow &window = *m_window;
    QQuickItem *body = findItem(window, u"composer.body"_s);
    QTRY_VERIFY(body->hasActiveFocus());
    // A pasted report of many short lines: every line is a paragraph of the body.
    const QString text = pastedReport(500'000);
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(&window, Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(m_composer->plainText(), text, 60000);
    // What goes out stays in proportion to the text.
    const QString html = m_composer->property("htmlBody").toString();
    QVERIFY2(html.size() < 2 * text.size(), qPrintable(QString::number(html.size())));
    QVERIFY(html.startsWith(u"<p style=\"white-space:pre-wrap; margin:0;\">Line 0 "_s));
}

void TstEmailComposerWindow::aPasteTooLargeForTheBodyIsRefusedWithASentence_data()
{
    QTest::addColumn<bool>("asHTML");
    QTest::newRow("plain text") << false;
    QTest::newRow("HTML") << true;
}

void TstEmailComposerWindow::aPasteTooLargeForTheBodyIsRefusedWithASentence()
{
    QFETCH(bool, asHTML);
    openReadyToSend();
    QQuickWindow &window = *m_window;
    QQuickItem *body = findItem(window, u"composer.body"_s);
    QTRY_VERIFY(body->hasActiveFocus());
    // Five megabytes of short lines: laid out whole by the text area, they held the window for
    // seconds and grew the process by half a gigabyte.
    const QString text = pastedReport(5'000'000);
    auto *data = new QMimeData;
    if (asHTML) {
        data->setText(u"Line 0"_s);
        data->setHtml(u"<p>"_s + text + u"</p>"_s);
    } else {
        data->setText(text);
    }
    QGuiApplication::clipboard()->setMimeData(data);
    const QString before = m_composer->plainText();
    const qint64 peakBefore = peakMemoryKb(true);
    QTest::keyClick(&window, Qt::Key_V, Qt::ControlModifier);
    const qint64 grownKb = peakMemoryKb(false) - peakBefore;
    QVERIFY2(grownKb < 250 * 1024, qPrintable(QString::number(grownKb)));
    // Nothing went in, nothing was lost: the text is still there to paste in parts, and the user
    // is told why.
    QCOMPARE(body->property("length").toInt(), before.size());
    QCOMPARE(m_composer->plainText(), before);
    QQuickItem *notice = findItem(window, u"composer.bodyNotice"_s);
    QVERIFY(notice);
    QTRY_VERIFY(notice->isVisible());
    QVERIFY2(notice->property("text").toString().contains(u"too long to paste"_s),
             qPrintable(notice->property("text").toString()));
    QCOMPARE(asHTML ? QGuiApplication::clipboard()->mimeData()->html().size()
                    : QGuiApplication::clipboard()->text().size(),
             text.size() + (asHTML ? 7 : 0));
    // The next edit takes the sentence away.
    type(window, u"Hi"_s);
    QTRY_VERIFY(m_composer->plainText().contains(u"Hi"_s));
    QTRY_VERIFY(!notice->isVisible());
}

QTEST_MAIN(TstEmailComposerWindow)
#include "tst_EmailComposerWindow.moc"
