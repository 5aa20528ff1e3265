// Every screen with every text that comes from outside (mail, the inbox assistant's records, the
// calendar store) set to markup that would load an address on this machine, a bold tag and an
// entity. Drawn as styled text, the image tag made the engine fetch the address (or crash in a
// button's label); drawn as plain text, the characters show as written. So: no connection reaches
// the address, the process lives, and every item that holds such a text holds it literally and
// draws it as plain text.
#include "AwaitTask.h"
#include "EmailAppHarness.h"
#include "FakeInboxCloud.h"
#include "FakeMailbox.h"
#include "calendar-ui/CalendarUiFixture.h"
#include "overview/OverviewFixture.h"

#include "core/overview/EmailOverviewRowsModel.h"
#include "core/overview/EmailOverviewScreenController.h"
#include "core/reading/EmailMailWebEngine.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

/// Where the hostile texts point: every connection is counted, and none is answered.
class Listener : public QTcpServer
{
public:
    Listener()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                ++connections;
                socket->setParent(this);
            }
        });
        if (!listen(QHostAddress::LocalHost, 0))
            qFatal("the listener of the hostile texts could not listen on loopback");
    }
    QString text() const { return u"<img src=\"http://127.0.0.1:%1/x\"><b>B</b>&amp;"_s.arg(serverPort()); }
    int connections = 0;
};

const QString marker = u"<b>B</b>&amp;"_s;

QList<QQuickItem *> itemsBelow(QQuickItem *root)
{
    QList<QQuickItem *> items;
    QList<QQuickItem *> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        items.append(item);
        pending.append(item->childItems());
    }
    return items;
}

/// The items of `window` (its pop-ups too) that draw a hostile text; notes in `faults` each one
/// that would draw it as styled text. A text input is plain by its nature; every other item that
/// draws text must say it is plain (the icon label inside a stock control has no format to say it
/// with, and is a fault).
QStringList plainHolders(QQuickWindow *window, QStringList *faults)
{
    QStringList names;
    for (QQuickItem *item : itemsBelow(window->contentItem())) {
        if (!item->isVisible())
            continue;
        const QMetaObject *meta = item->metaObject();
        // A control holds its label's text and draws it through its content item, which is
        // looked at in its turn.
        if (meta->indexOfProperty("text") < 0 || item->inherits("QQuickControl"))
            continue;
        const QString text = item->property("text").toString();
        if (!text.contains(marker))
            continue;
        const QString name = item->objectName().isEmpty() ? QString::fromLatin1(meta->className()) : item->objectName();
        const bool input = item->inherits("QQuickTextInput");
        const int format = meta->indexOfProperty("textFormat") >= 0 ? item->property("textFormat").toInt() : -1;
        if (!input && format != 0)
            faults->append(name + u" (" + QString::fromLatin1(meta->className()) + u", format "
                           + QString::number(format) + u"): " + text);
        names.append(name);
    }
    return names;
}

/// Whether `item`'s tree holds, in a visible item, `text` exactly or as part of a longer label.
bool holds(QQuickItem *item, const QString &text)
{
    for (QQuickItem *candidate : itemsBelow(item)) {
        if (candidate->isVisible() && candidate->metaObject()->indexOfProperty("text") >= 0
            && candidate->property("text").toString().contains(text))
            return true;
    }
    return false;
}

} // namespace

class TstEmailHostileTexts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void mailOverviewAndSettings();
    void calendarViews();

private:
    /// Checks the window as it is now: every hostile text plain, none fetched; `screen` names it.
    void expectPlain(QQuickWindow *window, const QString &screen, int atLeast = 1);
    /// Brings row `key` of the Overview into view and returns its item `name`.
    QQuickItem *overviewRow(const QString &key, const QString &name);
    EmailOverviewScreenController *controller() const;

    std::unique_ptr<Listener> m_listener;
    std::unique_ptr<test::EmailAppHarness> m_app;
    std::unique_ptr<test::FakeMailbox> m_mailbox;
    std::unique_ptr<test::FakeInboxCloud> m_inbox;
};

void TstEmailHostileTexts::init()
{
    m_listener = std::make_unique<Listener>();
}

void TstEmailHostileTexts::cleanup()
{
    m_app.reset();
    m_inbox.reset();
    m_mailbox.reset();
    m_listener.reset();
}

void TstEmailHostileTexts::expectPlain(QQuickWindow *window, const QString &screen, int atLeast)
{
    // Let the frame be drawn and any fetch it would start reach the listener.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->update();
    QTest::qWait(100);
    QStringList faults;
    const QStringList holders = plainHolders(window, &faults);
    QVERIFY2(faults.isEmpty(), qPrintable(screen + u": "_s + faults.join(u"; "_s)));
    QVERIFY2(holders.size() >= atLeast,
             qPrintable(screen + u": the hostile text is shown by "_s + QString::number(holders.size()) + u" items: "_s
                        + holders.join(u", "_s)));
    QVERIFY2(m_listener->connections == 0, qPrintable(screen + u": a hostile text reached for its address"_s));
}

EmailOverviewScreenController *TstEmailHostileTexts::controller() const
{
    QQuickItem *screen = m_app->shownItem(u"overview.screen"_s);
    return screen ? screen->property("controller").value<EmailOverviewScreenController *>() : nullptr;
}

QQuickItem *TstEmailHostileTexts::overviewRow(const QString &key, const QString &name)
{
    QQuickItem *column = m_app->shownItem(u"overview.column"_s);
    if (!column || !controller())
        return nullptr;
    QQuickItem *found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            const int row = controller()->rows()->rowOf(key);
            if (row < 0)
                return false;
            QMetaObject::invokeMethod(column, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
            found = test::EmailAppHarness::shownItem(column, name);
            return found && found->height() > 0;
        },
        10000);
    return shown ? found : nullptr;
}

void TstEmailHostileTexts::mailOverviewAndSettings()
{
    const QString h = m_listener->text();
    const QString account = u"acct-ada"_s;
    m_app = std::make_unique<test::EmailAppHarness>(QUrl::fromLocalFile(QStringLiteral(HALVIC_MAIN_WINDOW_QML)));
    m_app->setUp();
    m_app->addUser(u"ada@example.com"_s, u"correct horse"_s);

    // Mail: the subject, the sender's name and the preview.
    m_mailbox = std::make_unique<test::FakeMailbox>();
    m_mailbox->now = QDateTime::currentMSecsSinceEpoch();
    m_mailbox->addAccount(test::cloudAccount(account, u"ada@example.com"_s));
    for (int i = 0; i < 3; ++i) {
        MailMessageDto message = test::inboxMessage(u"ada-m%1"_s.arg(i), account, m_mailbox->now - 60'000 * (i + 1), h);
        message.from = h + u" <sender@example.com>"_s;
        message.preview = h;
        m_mailbox->addMessage(message);
    }

    // The inbox assistant: every text of every kind of record.
    m_inbox = std::make_unique<test::FakeInboxCloud>();
    m_inbox->now = QDateTime::currentMSecsSinceEpoch();
    m_inbox->seedConfiguration();
    InboxConfigurationSnapshot &configuration = m_inbox->configuration;
    configuration.policy.triagePrompt = h;
    configuration.policy.digestPrompt = h;
    configuration.policy.accountIds = {account, h};
    for (InboxViewRecord &view : configuration.views) {
        view.name = h;
        view.matchingPrompt = h;
        view.synthesisPrompt = h;
    }
    for (FocusRecord &focus : configuration.focuses) {
        focus.name = h;
        focus.intent = h;
        focus.matchingPrompt = h;
        focus.targetBotLabel = h;
    }

    // Their sources are the mailbox's first message.
    const auto fromMailbox = [&](auto &record) {
        record.accountId = account;
        record.emailId = u"ada-m0"_s;
        record.providerMessageId = u"p-ada-m0"_s;
    };
    MailObligationRecord choice = test::overviewObligation(u"ob-choice"_s);
    fromMailbox(choice);
    choice.title = h;
    choice.detail = h;
    choice.explanation = h;
    choice.responseRequest->prompt = h;
    choice.responseRequest->options = QList<ObligationResponseRequest::Option>{{u"a"_s, h, h}, {u"b"_s, h, {}}};
    MailObligationResponse answer;
    answer.obligationId = choice.id;
    answer.obligationRevision = choice.revision;
    answer.title = h;
    answer.request = *choice.responseRequest;
    answer.response = ObligationResponse::choice(u"a"_s);
    choice.latestResponse = answer;
    MailObligationRecord information = test::overviewObligation(u"ob-info"_s);
    fromMailbox(information);
    information.title = h;
    information.detail = h;
    information.responseRequest->kind = u"information"_s;
    information.responseRequest->prompt = h;
    information.responseRequest->options.reset();
    information.responseRequest->fields = QList<ObligationResponseRequest::Field>{{u"name"_s, h, true}};
    m_inbox->obligations = {choice, information};

    InboxDigestRecord digest = test::overviewSummary(u"dg-1"_s, {u"ada-m0"_s, u"ada-m1"_s});
    digest.synthesis = h;
    digest.entries = {InboxDigestEntryRecord{u"ada-m0"_s, h, h, {u"ada-m0"_s}}};
    digest.facts = {MailAnalysisFactRecord{h, {u"ada-m0"_s}}};
    m_inbox->summaries = {digest};

    InboxWorkEventRecord approval = test::overviewWorkEvent(u"evt-approve"_s, true);
    approval.accountId = account;
    approval.messageIds = {u"ada-m0"_s};
    approval.providerMessageIds = {u"p-ada-m0"_s};
    approval.proposal->title = h;
    approval.proposal->summary = h;
    approval.approvalRequest->effect.accountId = account;
    approval.approvalRequest->effect.messageIds = approval.messageIds;
    approval.approvalRequest->effect.providerMessageIds = approval.providerMessageIds;
    approval.approvalRequest->effect.proposal = *approval.proposal;
    approval.approvalRequest->payloadHash = approval.approvalRequest->effect.canonicalPayloadHash();
    approval.explanation = h;
    approval.note = h;
    approval.instruction = h;
    approval.targetBotLabel = h;
    approval.error = h;
    approval.externalLinks = {u"https://docs.example.com/"_s + h};
    InboxWorkEventRecord draft = test::overviewWorkEvent(u"evt-draft"_s, false);
    draft.accountId = account;
    draft.messageIds = {u"ada-m0"_s};
    draft.providerMessageIds = {u"p-ada-m0"_s};
    draft.status = InboxWorkState::delegated;
    draft.draftId = u"d-1"_s;
    draft.explanation = h;
    draft.note = h;
    draft.targetBotLabel = h;
    MailObligationResponse answered = answer;
    draft.obligationResponse = answered;
    m_inbox->workEvents = {approval, draft};

    const auto analysis = [&](const QString &id, bool risk) {
        MailAnalysisRecord record;
        record.id = id;
        fromMailbox(record);
        record.sourceRevision = u"s1"_s;
        record.threadRevision = u"t1"_s;
        record.configurationRevision = 1;
        record.policyRevision = 1;
        record.disposition = InboxDisposition::act;
        record.headline = h;
        record.summary = h;
        record.explanation = h;
        record.facts = {MailAnalysisFactRecord{h, {u"ada-m0"_s}}};
        record.owningBotLabel = h;
        record.matchedRuleLabel = h;
        record.createdAt = 1'700'000'000;
        record.updatedAt = 1'700'000'001;
        if (risk)
            record.securityRisk = h;
        else
            record.routingConflict = InboxRoutingConflictRecord{{u"offsite"_s, h}, {h}};
        return record;
    };
    m_inbox->routingConflicts = {analysis(u"an-conflict"_s, false)};
    m_inbox->security = {analysis(u"an-risk"_s, true)};
    m_inbox->router.webhookHost = h;
    m_inbox->router.lastError = h;
    m_inbox->install(*m_app->cloud);

    m_app->startApp(true);
    m_app->signIn(u"ada@example.com"_s, u"correct horse"_s, m_mailbox.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_app->rootState->accountStateText(), u"ready"_s, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_app->model->snapshot().messages.size() == 3, 30000);

    // All Mail: the rows, then a thread open in the reader with its headers.
    QQuickItem *list = m_app->item(u"mail.list"_s);
    QVERIFY(list);
    QTRY_COMPARE(list->property("count").toInt(), 3);
    expectPlain(m_app->window, u"All Mail rows"_s, 3);
    list->forceActiveFocus();
    QTest::keyClick(m_app->window, Qt::Key_J);
    QTRY_VERIFY(m_app->item(u"thread.detail"_s) && m_app->item(u"thread.detail"_s)->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(holds(m_app->item(u"thread.detail"_s), h), 15000);
    expectPlain(m_app->window, u"the reader"_s, 4);

    // The Overview: every kind of card.
    m_app->rootState->selectDestination(u"feed"_s);
    QTRY_VERIFY_WITH_TIMEOUT(controller(), 15000);
    const QList<std::pair<QString, QString>> cards{
        {u"needsYou.ob-choice"_s, u"overview.obligation.ob-choice"_s},
        {u"needsYou.ob-info"_s, u"overview.obligation.ob-info"_s},
        {u"summaries.dg-1"_s, u"overview.digest.dg-1"_s},
        {u"handledByZovo.evt-approve"_s, u"overview.work.evt-approve"_s},
        {u"handledByZovo.evt-draft"_s, u"overview.work.evt-draft"_s},
        {u"routingConflicts.an-conflict"_s, u"overview.analysis.an-conflict"_s},
        {u"security.an-risk"_s, u"overview.analysis.an-risk"_s},
    };
    for (const auto &[key, name] : cards) {
        QQuickItem *card = overviewRow(key, name);
        QVERIFY2(card, qPrintable(key));
        QTRY_VERIFY2_WITH_TIMEOUT(holds(card, h), qPrintable(key), 10000);
        // Groups that start collapsed show their texts once opened.
        for (QQuickItem *item : itemsBelow(card)) {
            if (item->isVisible() && item->metaObject()->indexOfSignal("clicked()") >= 0
                && item->property("text").toString().startsWith(u"Answer to "_s))
                QMetaObject::invokeMethod(item, "clicked");
        }
        expectPlain(m_app->window, key, 2);

        // Its routing details, and the email it came from (a summary's sources are its facts').
        const int row = controller()->rows()->rowOf(key);
        controller()->showWhy(row);
        QTRY_VERIFY2(m_app->shownItem(u"inbox.why.card"_s), qPrintable(key));
        QTRY_VERIFY2(holds(m_app->shownItem(u"inbox.why.card"_s), h), qPrintable(key));
        expectPlain(m_app->window, key + u" routing details"_s, 2);
        controller()->dismissWhy();
        QTRY_VERIFY(!m_app->shownItem(u"inbox.why.card"_s));
        if (!key.startsWith(u"summaries"_s)) {
            controller()->openSource(row);
            QTRY_VERIFY2(m_app->shownItem(u"provider.reader"_s), qPrintable(key));
            QTRY_VERIFY2_WITH_TIMEOUT(holds(m_app->shownItem(u"provider.reader"_s), h), qPrintable(key), 15000);
            expectPlain(m_app->window, key + u" source"_s, 1);
            controller()->dismissSourceThread();
            QTRY_VERIFY(!m_app->shownItem(u"provider.reader"_s));
        }
    }

    // The summary archived after review, as the history shows it, and the request marked done,
    // as its reopen row shows it.
    controller()->archiveDigest(controller()->rows()->rowOf(u"summaries.dg-1"_s));
    QTRY_COMPARE_WITH_TIMEOUT(m_inbox->reviews.size(), 1, 15000);
    const QString review = m_inbox->reviews.first().id;
    QQuickItem *reviewCard = overviewRow(u"history."_s + review, u"overview.review."_s + review);
    QVERIFY(reviewCard);
    // Its source outcomes open, with the messages' subjects.
    QMetaObject::invokeMethod(controller()->rows(), "toggleSources",
                              Q_ARG(int, controller()->rows()->rowOf(u"history."_s + review)));
    QTRY_VERIFY(holds(reviewCard, h));
    expectPlain(m_app->window, u"the review history"_s, 1);
    controller()->markDone(controller()->rows()->rowOf(u"needsYou.ob-choice"_s));
    QQuickItem *resolved = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (resolved = overviewRow(u"needsYou.lastResolved"_s, u"overview.obligation.lastResolved"_s)), 15000);
    QTRY_VERIFY(holds(resolved, h));
    expectPlain(m_app->window, u"the last request done"_s, 1);

    // Every settings tab, and the rule editor over a hostile view.
    m_app->rootState->selectDestination(u"settings"_s);
    QQuickItem *settings = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((settings = m_app->shownItem(u"inbox.settings"_s)) != nullptr, 15000);
    QObject *tabs = settings->property("state_").value<QObject *>();
    QVERIFY(tabs);
    for (const QString &tab : {u"zovo"_s, u"rules"_s, u"activity"_s, u"sync"_s, u"mail"_s, u"appearance"_s}) {
        QVERIFY(tabs->setProperty("selectedTab", tab));
        QTRY_VERIFY(m_app->shownItem(u"inbox.settings.page"_s));
        QTest::qWait(300);
        expectPlain(m_app->window, u"settings tab "_s + tab, tab == u"rules"_s ? 3 : 0);
    }
    QVERIFY(tabs->setProperty("selectedTab", u"rules"_s));
    QQuickItem *edit = nullptr;
    QTRY_VERIFY((edit = m_app->shownItem(u"inbox.rules.policy.edit"_s)) != nullptr);
    QVERIFY(QMetaObject::invokeMethod(edit, "clicked"));
    QTRY_VERIFY(m_app->shownItem(u"inbox.ruleEditor.digestPrompt"_s));
    // The prompts in their fields, and the policy's accounts as switches.
    expectPlain(m_app->window, u"the rule editor"_s, 3);
}

void TstEmailHostileTexts::calendarViews()
{
    const QString h = m_listener->text();
    test::CalendarUiFixture fixture;
    fixture.store->storedCalendars[0].title = h;
    fixture.store->storedCalendars[0].sourceTitle = h;
    auto &timed = fixture.addEvent(h, test::utc(2026, 12, 7, 9), test::utc(2026, 12, 7, 10));
    timed.location = h;
    timed.notes = h;
    timed.attendees = {
        SystemCalendarParticipant{u"mailto:ada@example.com"_s, h, SystemParticipantStatus::accepted, false}};
    const QList<SystemCalendarParticipant> attendees = timed.attendees;
    auto &readOnly = fixture.addEvent(h, test::utc(2026, 12, 9, 9), test::utc(2026, 12, 9, 10), false, u"holidays"_s);
    readOnly.location = h;
    readOnly.notes = h;
    readOnly.attendees = attendees;
    fixture.addEvent(h, test::utc(2026, 12, 8), test::utc(2026, 12, 9), true);
    fixture.addInvite(u"offsite"_s, h, u"20261208T150000Z"_s, u"20261208T170000Z"_s);
    fixture.model->setVisibleDate(test::utc(2026, 12, 8, 12));

    QQuickView view;
    view.engine()->addImportPath(u"qrc:/"_s);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1280, 820);
    view.setInitialProperties({{u"screen"_s, QVariant::fromValue(fixture.screen.get())}});
    view.setSource(QUrl(u"qrc:/Halvic/Email/EmailCalendarView.qml"_s));
    QCOMPARE(view.status(), QQuickView::Ready);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // Every view: day, week, month and year. The pending panel shows the invitation's title.
    const int modes = int(fixture.screen->viewModeTitles().size());
    for (int mode = 0; mode < modes; ++mode) {
        fixture.screen->setViewMode(mode);
        test::CalendarUiFixture::settle();
        expectPlain(&view, u"calendar view "_s + fixture.screen->viewModeTitles().at(mode), 1);
    }
    fixture.screen->setViewMode(1);
    test::CalendarUiFixture::settle();

    // The inspector over an event of a writable calendar and over one of a read-only calendar,
    // each with its title, place, notes and attendee.
    fixture.screen->setInspectorVisible(true);
    for (const QString &calendar : {u"work"_s, u"holidays"_s}) {
        for (const EmailCalendarEvent &event : fixture.model->visibleEvents()) {
            if (!event.isAllDay && event.calendarID == calendar) {
                fixture.screen->select(event.id);
                break;
            }
        }
        test::CalendarUiFixture::settle();
        QTRY_VERIFY(fixture.screen->inspectorContent() != u"pending"_s);
        expectPlain(&view, u"the inspector over "_s + calendar, 3);
    }

    // The all-day event's tip, under the pointer.
    QQuickItem *allDay = nullptr;
    for (QQuickItem *item : itemsBelow(view.contentItem())) {
        if (item->objectName().startsWith(u"calendar.allDay."_s) && item->isVisible() && item->width() > 0) {
            allDay = item;
            break;
        }
    }
    QVERIFY(allDay);
    QTest::mouseMove(&view, allDay->mapToScene(QPointF(allDay->width() / 2, allDay->height() / 2)).toPoint());
    QTRY_VERIFY(allDay->property("hovered").toBool());
    // A pop-up's item is drawn in the window's overlay.
    const auto shownTip = [&] {
        for (QQuickItem *item : itemsBelow(view.contentItem())) {
            if (item->isVisible() && item->inherits("QQuickPopupItem") && holds(item, h))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(shownTip(), 5000);
    expectPlain(&view, u"the all-day event's tip"_s, 1);
}

int main(int argc, char **argv)
{
    // The main window's views may hold web views: the engine is set up before the application.
    halvic::EmailMailWebEngine::prepareApplication();
    QApplication app(argc, argv);
    TstEmailHostileTexts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EmailHostileTexts.moc"
