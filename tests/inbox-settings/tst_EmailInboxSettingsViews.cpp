// The settings' views as a user meets them over the fake inbox cloud: the sender key field
// predicts nothing and is emptied after a save and when its tab goes, a refused save keeps what
// was typed, and the record texts reach the screen as plain text.
#include "FakeInboxCloud.h"
#include "inbox/InboxClientTesting.h"
#include "tests/support/AccessibleStates.h"
#include "tests/support/RootViewQmlFixtures.h"

#include "cloud/inbox-records/InboxRecordSupport.h"
#include "core/inbox-settings/EmailInboxActivitySettingsState.h"
#include "core/inbox-settings/EmailInboxProductSettingsState.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "core/model/EmailFixtureData.h"
#include "core/overview/EmailZoomableInboxViewModel.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/UserDefaults.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAccessible>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QTest>
#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::FakeInboxCloud;

class TstEmailInboxSettingsViews : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void senderKeyIsSecretAndClearedAfterASave();
    void aRefusedSaveKeepsBothFields();
    void senderKeyGoesWithItsTab();
    void recordTextsArePlain();
    void mailCardsHoldTheirWrappedTexts_data();
    void mailCardsHoldTheirWrappedTexts();
    void theTrialSaysWhatItKeepsAndSyncs();
    void keyboardMovesBetweenTabs();
    void tabWalksThroughATabsFields();
    void tabWalksThroughTheRuleEditor();
    void rulesSayTheyAreLoading();
    void tabsCarryTheirSymbols();
    void aShortTabKeepsTheTabsMinimumHeight();
    void theRuleEditorOpensAndClosesCleanly();
    void ruleEditorFieldsCarryTheirNames_data();
    void ruleEditorFieldsCarryTheirNames();
    void relativeDatesMoveOnWhileTheTabIsOpen_data();
    void relativeDatesMoveOnWhileTheTabIsOpen();
    void controlsThatLookDisabledAreDisabledToAssistiveTechnology_data();
    void controlsThatLookDisabledAreDisabledToAssistiveTechnology();

private:
    QQuickItem *show(const QString &qml, const QVariantMap &properties = {});
    QQuickItem *item(const QString &name) const;

    std::unique_ptr<test::FakeCloudServer> m_server;
    std::unique_ptr<FakeInboxCloud> m_cloud;
    std::unique_ptr<EmailZoomableInboxViewModel> m_model;
    std::unique_ptr<QQuickView> m_window;
};

void TstEmailInboxSettingsViews::init()
{
    m_server = std::make_unique<test::FakeCloudServer>();
    m_cloud = std::make_unique<FakeInboxCloud>();
    m_cloud->seedConfiguration();
    m_cloud->install(*m_server);
    m_model = std::make_unique<EmailZoomableInboxViewModel>(
        std::make_shared<HalvicInboxCloudClient>(test::inboxClient(m_server->baseUrl())), nullptr);
    QCoro::waitFor(m_model->refreshSettings(CancellationToken()));
}

void TstEmailInboxSettingsViews::cleanup()
{
    m_window.reset();
    m_model.reset();
    m_server.reset();
    m_cloud.reset();
}

QQuickItem *TstEmailInboxSettingsViews::show(const QString &qml, const QVariantMap &properties)
{
    m_window = std::make_unique<QQuickView>();
    m_window->engine()->addImportPath(u"qrc:/"_s);
    m_window->setResizeMode(QQuickView::SizeRootObjectToView);
    m_window->resize(760, 900);
    m_window->setInitialProperties(properties.isEmpty() ? QVariantMap{{u"model"_s, QVariant::fromValue(m_model.get())}}
                                                        : properties);
    m_window->setSource(QUrl(u"qrc:/Halvic/Email/"_s + qml));
    if (m_window->status() != QQuickView::Ready) {
        qWarning() << m_window->errors();
        return nullptr;
    }
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        return nullptr;
    return m_window->rootObject();
}

namespace {

// Items a Repeater made are not QObject children of the view: walk the item tree instead.
QQuickItem *findItem(QQuickItem *from, const QString &name)
{
    if (from->objectName() == name)
        return from;
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

QList<QQuickItem *> allItems(QQuickItem *from)
{
    QList<QQuickItem *> items{from};
    for (QQuickItem *child : from->childItems())
        items += allItems(child);
    return items;
}

} // namespace

void TstEmailInboxSettingsViews::rulesSayTheyAreLoading()
{
    // A window whose first load is still at the cloud: no configuration yet.
    m_model = std::make_unique<EmailZoomableInboxViewModel>(
        std::make_shared<HalvicInboxCloudClient>(test::inboxClient(m_server->baseUrl())), nullptr);
    m_server->setHolding(true);
    QCoro::connect(m_model->refreshOverview({u"acct-1"_s}, {u"acct-1"_s}, CancellationToken()), this, [] {});
    QTRY_VERIFY(m_model->isLoading());
    QVERIFY(show(u"EmailInboxRulesSettingsView.qml"_s));
    QQuickItem *title = nullptr;
    QTRY_VERIFY((title = item(u"inbox.rules.loading.title"_s)) != nullptr && title->isVisible());
    QCOMPARE(title->property("text").toString(), u"Loading rules\u2026"_s);
    QVERIFY(title->height() > 0);
    m_server->setHolding(false);
    m_server->releaseHeld();
    QTRY_VERIFY(!m_model->isLoading());
    QTRY_VERIFY(!item(u"inbox.rules.loading"_s)->isVisible());
}

void TstEmailInboxSettingsViews::tabsCarryTheirSymbols()
{
    QVERIFY(show(u"EmailInboxProductSettingsView.qml"_s));
    for (const QString &tab : {u"zovo"_s, u"rules"_s, u"activity"_s, u"sync"_s, u"mail"_s, u"appearance"_s}) {
        QQuickItem *button = nullptr;
        QTRY_VERIFY2((button = item(u"inbox.settings.tab."_s + tab)) != nullptr, qPrintable(tab));
        const QString symbol = button->property("iconName").toString();
        QVERIFY2(!symbol.isEmpty(), qPrintable(tab));
        // The symbol is drawn: the icon item in the tab's label is shown with its file found.
        bool drawn = false;
        for (QQuickItem *part : allItems(button)) {
            if (part->inherits("halvic::HalvicIcon") && part->isVisible()
                && part->property("name").toString() == symbol)
                drawn = QFile::exists(u":/Halvic/AppCore/icons/"_s + symbol + u".svg"_s);
        }
        QVERIFY2(drawn, qPrintable(tab + u": "_s + symbol));
    }
}

void TstEmailInboxSettingsViews::aShortTabKeepsTheTabsMinimumHeight()
{
    // Hosted as the settings page holds the tabs: in a column layout that gives them the height
    // they ask for, so a page shorter than the tabs' minimum would shrink the whole page under it.
    QTemporaryDir folder;
    QFile host(folder.filePath(u"Host.qml"_s));
    QVERIFY(host.open(QIODevice::WriteOnly));
    host.write("import QtQuick\nimport QtQuick.Layouts\nimport Halvic.Email\n"
               "Item {\n"
               "    property EmailZoomableInboxViewModel model: null\n"
               "    ColumnLayout {\n"
               "        width: parent.width\n"
               "        EmailInboxProductSettingsView { model: parent.parent.model }\n"
               "        Rectangle { objectName: \"host.below\"; Layout.fillWidth: true; implicitHeight: 40 }\n"
               "    }\n"
               "}\n");
    host.close();
    m_window = std::make_unique<QQuickView>();
    m_window->engine()->addImportPath(u"qrc:/"_s);
    m_window->setResizeMode(QQuickView::SizeRootObjectToView);
    m_window->resize(760, 900);
    m_window->setInitialProperties({{u"model"_s, QVariant::fromValue(m_model.get())}});
    m_window->setSource(QUrl::fromLocalFile(host.fileName()));
    QVERIFY2(m_window->status() == QQuickView::Ready, qPrintable(m_window->errors().value(0).toString()));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    QQuickItem *settings = item(u"inbox.settings"_s);
    QQuickItem *bar = item(u"inbox.settings.tabs"_s);
    QQuickItem *page = item(u"inbox.settings.page"_s);
    QQuickItem *below = item(u"host.below"_s);
    QVERIFY(settings && bar && page && below);
    auto *tabs = settings->property("state_").value<EmailInboxProductSettingsState *>();
    QVERIFY(tabs);
    QTRY_COMPARE(tabs->visibleTabs().size(), 6);
    QStringList shortTabs;
    const QQuickItem *shown = nullptr;
    for (const QString &tab : tabs->visibleTabs()) {
        tabs->setSelectedTab(tab);
        // The tab's own page, laid out at the height it asks for.
        const auto pageItem = [page] { return page->property("item").value<QQuickItem *>(); };
        QTRY_VERIFY2(pageItem() && pageItem() != shown && page->height() > 0
                         && page->height() == page->implicitHeight(),
                     qPrintable(tab));
        shown = pageItem();
        // What the tab's own content takes: the bar, the page, and the gaps before the page and
        // before the filler under it.
        const auto content = [&] {
            return bar->height() + 2 * settings->property("spacing").toReal() + page->height();
        };
        if (content() >= 500) {
            QTRY_COMPARE(settings->height(), content());
            continue;
        }
        shortTabs.append(tab);
        QTRY_COMPARE(settings->height(), 500.0);
        // The tab bar stays where it was, and what follows the tabs stays below their minimum.
        QCOMPARE(bar->mapToItem(settings, QPointF()).y(), 0.0);
        QCOMPARE(below->mapToItem(settings, QPointF()).y(), 500.0 + below->parentItem()->property("spacing").toReal());
    }
    // Without a page shorter than the minimum, this test would show nothing.
    QVERIFY2(!shortTabs.isEmpty(), "every tab is taller than the minimum");
}

// Opening the inbox policy's editor, closing it and opening it again runs no failing binding.
void TstEmailInboxSettingsViews::theRuleEditorOpensAndClosesCleanly()
{
    QTest::failOnWarning(QRegularExpression(u"TypeError|ReferenceError"_s));
    // A policy limited to one account: the sheet lists the account's switch.
    m_cloud->configuration.policy.accountIds = {u"acct-1"_s};
    QCoro::waitFor(m_model->refreshSettings(CancellationToken()));
    QVERIFY(show(u"EmailInboxRulesSettingsView.qml"_s));
    QQuickItem *button = nullptr;
    QTRY_VERIFY((button = item(u"inbox.rules.policy.edit"_s)) != nullptr);
    QObject *sheet = m_window->rootObject()->findChild<QObject *>(u"inbox.ruleEditor"_s);
    QVERIFY(sheet);
    for (int round = 0; round < 2; ++round) {
        QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
        QTRY_VERIFY(sheet->property("opened").toBool());
        QTRY_VERIFY(item(u"inbox.ruleEditor.account.acct-1"_s));
        QVERIFY(QMetaObject::invokeMethod(sheet, "close"));
        QTRY_VERIFY(!sheet->property("visible").toBool());
    }
}

void TstEmailInboxSettingsViews::ruleEditorFieldsCarryTheirNames_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("policy") << u"inbox.rules.policy.edit"_s << QStringList{u"matchingPrompt"_s, u"digestPrompt"_s}
                            << QStringList{u"Matching prompt"_s, u"Digest prompt"_s};
    QTest::newRow("view") << u"inbox.rules.view.view-1.edit"_s
                          << QStringList{u"name"_s, u"matchingPrompt"_s, u"synthesisPrompt"_s}
                          << QStringList{u"Name"_s, u"Matching prompt"_s, u"Synthesis prompt"_s};
    QTest::newRow("focus with an action")
        << u"inbox.rules.focus.focus-1.edit"_s
        << QStringList{u"name"_s,     u"intent"_s,  u"matchingPrompt"_s, u"actionInstruction"_s,
                       u"approval"_s, u"botLabel"_s}
        << QStringList{u"Name"_s,     u"What this is for"_s,     u"Matching prompt"_s, u"On-match action"_s,
                       u"Approval"_s, u"Target Zovo Bot label"_s};
}

// A field is named for a screen reader by its own accessible name, not by the placeholder that goes
// as soon as there is text in it; the names are read as the accessibility layer reports them.
void TstEmailInboxSettingsViews::ruleEditorFieldsCarryTheirNames()
{
    QFETCH(QString, edit);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, names);
    QVERIFY(show(u"EmailInboxRulesSettingsView.qml"_s));
    QQuickItem *button = nullptr;
    QTRY_VERIFY((button = item(edit)) != nullptr);
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
    QObject *sheet = m_window->rootObject()->findChild<QObject *>(u"inbox.ruleEditor"_s);
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->property("opened").toBool());
    QQuickItem *form = sheet->property("contentItem").value<QQuickItem *>();
    QVERIFY(form);
    // As a screen reader coming up finds them: the controls made so far take their roles and texts.
    QAccessible::setActive(true);
    const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });

    // Every field the sheet shows for this kind, and only those, each under its own name.
    QStringList shown;
    for (QQuickItem *part : allItems(form)) {
        const bool field =
            part->inherits("QQuickTextField") || part->inherits("QQuickTextArea") || part->inherits("QQuickComboBox");
        // A choice box draws its choice in a read-only field of its own, named by the box.
        const bool insideChoice = part->parentItem() && part->parentItem()->inherits("QQuickComboBox");
        if (field && !insideChoice && part->isVisible())
            shown.append(part->objectName().isEmpty()
                             ? QString::fromUtf8(part->metaObject()->className())
                             : part->objectName().mid(QStringLiteral("inbox.ruleEditor.").size()));
    }
    QCOMPARE(shown.join(u' '), fields.join(u' '));
    for (qsizetype at = 0; at < fields.size(); ++at) {
        QQuickItem *field = item(u"inbox.ruleEditor."_s + fields[at]);
        QVERIFY2(field, qPrintable(fields[at]));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
        QVERIFY2(accessible, qPrintable(fields[at]));
        QCOMPARE(accessible->text(QAccessible::Name), names[at]);
        // Text typed into the field leaves its name as it was.
        if (!field->inherits("QQuickComboBox")) {
            field->setProperty("text", u"typed"_s);
            QCOMPARE(accessible->text(QAccessible::Name), names[at]);
        }
    }
}

void TstEmailInboxSettingsViews::relativeDatesMoveOnWhileTheTabIsOpen_data()
{
    QTest::addColumn<QString>("tab");
    QTest::newRow("activity") << u"activity"_s;
    QTest::newRow("sync") << u"sync"_s;
}

// "now" becomes "5 minutes ago" on the screen while the tab stays open and nothing else changes:
// the tab's clock is moved on, and its refresh comes round every 20 ms instead of every half minute.
void TstEmailInboxSettingsViews::relativeDatesMoveOnWhileTheTabIsOpen()
{
    QFETCH(QString, tab);
    // An entry of the activity, made at the cloud's now.
    QVERIFY(QCoro::waitFor(m_model->setFocusLifecycle(m_model->configuration()->focuses.first(),
                                                      InboxLifecycleState::paused, CancellationToken())));
    QCOMPARE(m_model->activity().size(), 1);
    const Date started = halvicInboxDate(m_model->activity().constFirst().createdAt);
    // A sync run that started at the same moment.
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(u"defaults.json"_s));
    const auto workspace = EmailWorkspaceViewModel::performanceFixture(defaults, folder.path());
    EmailSyncRun run;
    run.id = u"run-1"_s;
    run.accountId = u"acct-1"_s;
    run.status = EmailSyncStatus::succeeded;
    run.startedAt = started;
    workspace->showPerformanceFixture(EmailWorkspaceSnapshot::make({}, {}, {}, {run}, started),
                                      EmailFixtureData::performanceFixtureConnection(started));
    const auto closing = qScopeGuard([this] { m_window.reset(); });
    m_window = std::make_unique<QQuickView>();
    m_window->engine()->addImportPath(u"qrc:/"_s);
    m_window->setResizeMode(QQuickView::SizeRootObjectToView);
    m_window->resize(760, 900);
    m_window->setInitialProperties(
        {{u"model"_s, QVariant::fromValue(m_model.get())}, {u"workspace"_s, QVariant::fromValue(workspace.get())}});
    m_window->setSource(QUrl(u"qrc:/Halvic/Email/EmailInboxProductSettingsView.qml"_s));
    QCOMPARE(m_window->status(), QQuickView::Ready);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *tabs = m_window->rootObject()->property("state_").value<EmailInboxProductSettingsState *>();
    QVERIFY(tabs);
    tabs->setSelectedTab(tab);

    const auto clock = std::make_shared<Date>(started);
    const auto now = [clock] { return *clock; };
    QString shown;
    if (tab == u"activity"_s) {
        QQuickItem *page = nullptr;
        QTRY_VERIFY((page = item(u"inbox.activity"_s)) != nullptr);
        auto *activity = page->property("state_").value<EmailInboxActivitySettingsState *>();
        QVERIFY(activity);
        activity->setClock(now);
        activity->setDateRefreshInterval(std::chrono::milliseconds(20));
        shown = u"inbox.activity.date."_s + m_model->activity().constFirst().id;
    } else {
        tabs->setClock(now);
        tabs->setDateRefreshInterval(std::chrono::milliseconds(20));
        shown = u"inbox.sync.run.started"_s;
    }
    const auto drawn = [&] {
        const QQuickItem *date = item(shown);
        return date ? date->property("text").toString() : QString();
    };
    QTRY_COMPARE(drawn(), u"now"_s);
    *clock = Date::fromSecondsSince1970(started.secondsSince1970() + 5 * 60);
    QTRY_COMPARE(drawn(), u"5 minutes ago"_s);
}

QQuickItem *TstEmailInboxSettingsViews::item(const QString &name) const
{
    // From the window's content item, so that the open sheets of the overlay are searched too.
    return findItem(m_window->contentItem(), name);
}

void TstEmailInboxSettingsViews::senderKeyIsSecretAndClearedAfterASave()
{
    QVERIFY(show(u"EmailRouterSettingsView.qml"_s));
    QQuickItem *url = item(u"inbox.router.webhookURL"_s);
    QQuickItem *key = item(u"inbox.router.senderKey"_s);
    QVERIFY(url && key);
    QCOMPARE(key->property("echoMode").toInt(), 2); // TextInput.Password
    const int hints = key->property("inputMethodHints").toInt();
    QVERIFY(hints & Qt::ImhSensitiveData);
    QVERIFY(hints & Qt::ImhNoPredictiveText);

    QQuickItem *save = item(u"inbox.router.save"_s);
    QVERIFY(!save->isEnabled());
    url->setProperty("text", u"https://hooks.zovo.example/routine/7"_s);
    key->setProperty("text", u"sk-abcd-efgh"_s);
    QVERIFY(save->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(save, "clicked"));
    QTRY_COMPARE(m_cloud->routerSenderKey, u"sk-abcd-efgh"_s);
    QTRY_COMPARE(key->property("text").toString(), QString());
    QCOMPARE(url->property("text").toString(), QString());
    QTRY_COMPARE(item(u"inbox.router.chip"_s)->property("text").toString(), u"Ready to pair"_s);
}

void TstEmailInboxSettingsViews::aRefusedSaveKeepsBothFields()
{
    QVERIFY(show(u"EmailRouterSettingsView.qml"_s));
    QQuickItem *url = item(u"inbox.router.webhookURL"_s);
    QQuickItem *key = item(u"inbox.router.senderKey"_s);
    url->setProperty("text", u"https://me:pw@hooks.zovo.example/r"_s);
    key->setProperty("text", u"sk-abcd"_s);
    QVERIFY(QMetaObject::invokeMethod(item(u"inbox.router.save"_s), "clicked"));
    QTRY_COMPARE(item(u"inbox.router.error"_s)->property("text").toString(),
                 u"Enter the HTTPS Routine webhook URL and sender key from Zovo desktop."_s);
    QCOMPARE(url->property("text").toString(), u"https://me:pw@hooks.zovo.example/r"_s);
    QCOMPARE(key->property("text").toString(), u"sk-abcd"_s);
    m_server->roundTrip();
    QVERIFY(m_cloud->routerSenderKey.isEmpty());
}

void TstEmailInboxSettingsViews::senderKeyGoesWithItsTab()
{
    QVERIFY(show(u"EmailInboxProductSettingsView.qml"_s));
    QTRY_VERIFY(item(u"inbox.router.senderKey"_s));
    QPointer<QQuickItem> key = item(u"inbox.router.senderKey"_s);
    key->setProperty("text", u"sk-typed-but-not-saved"_s);
    QObject *tabs = m_window->rootObject()->property("state_").value<QObject *>();
    tabs->setProperty("selectedTab", u"mail"_s);
    QTRY_VERIFY(item(u"inbox.settings.mail"_s));
    QTRY_VERIFY(key.isNull());
    tabs->setProperty("selectedTab", u"zovo"_s);
    QTRY_VERIFY(item(u"inbox.router.senderKey"_s));
    QCOMPARE(item(u"inbox.router.senderKey"_s)->property("text").toString(), QString());
}

void TstEmailInboxSettingsViews::recordTextsArePlain()
{
    m_cloud->configuration.views.first().matchingPrompt = u"<img src=\"https://tracker.example/p.png\"><b>x</b>"_s;
    QCoro::waitFor(m_model->refreshSettings(CancellationToken()));
    QVERIFY(show(u"EmailInboxRulesSettingsView.qml"_s));
    QQuickItem *card = nullptr;
    QTRY_VERIFY((card = item(u"inbox.rules.view.view-1"_s)));
    const QList<QQuickItem *> texts = allItems(card);
    bool found = false;
    for (QQuickItem *text : texts) {
        if (text->property("text").toString() == m_cloud->configuration.views.first().matchingPrompt) {
            found = true;
            QCOMPARE(text->property("textFormat").toInt(), 0); // Text.PlainText
        }
    }
    QVERIFY(found);
}

void TstEmailInboxSettingsViews::mailCardsHoldTheirWrappedTexts_data()
{
    QTest::addColumn<bool>("chosenBeforeShown");
    QTest::addColumn<int>("firstWidth");
    QTest::addColumn<int>("width");
    QTest::newRow("chosen before the window showed") << true << 760 << 760;
    QTest::newRow("chosen in a shown window") << false << 760 << 760;
    QTest::newRow("wide") << false << 1200 << 1200;
    QTest::newRow("narrow") << false << 520 << 520;
    QTest::newRow("narrowed after it was shown wide") << false << 1200 << 520;
    QTest::newRow("widened after it was shown narrow") << false << 520 << 1200;
}

void TstEmailInboxSettingsViews::mailCardsHoldTheirWrappedTexts()
{
    // A card's height follows its texts as they wrap, whenever its width was first given; a card
    // that kept the height of its unwrapped texts cut its last line off.
    QFETCH(bool, chosenBeforeShown);
    QFETCH(int, firstWidth);
    QFETCH(int, width);
    m_window = std::make_unique<QQuickView>();
    m_window->engine()->addImportPath(u"qrc:/"_s);
    m_window->setResizeMode(QQuickView::SizeRootObjectToView);
    m_window->resize(firstWidth, 900);
    m_window->setInitialProperties({{u"model"_s, QVariant::fromValue(m_model.get())}});
    m_window->setSource(QUrl(u"qrc:/Halvic/Email/EmailInboxProductSettingsView.qml"_s));
    QCOMPARE(m_window->status(), QQuickView::Ready);
    QObject *tabs = m_window->rootObject()->property("state_").value<QObject *>();
    if (chosenBeforeShown)
        tabs->setProperty("selectedTab", u"mail"_s);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    tabs->setProperty("selectedTab", u"mail"_s);
    QTRY_VERIFY(item(u"inbox.mail.cache"_s));
    QTRY_VERIFY(item(u"inbox.mail.cache"_s)->height() > 0);
    m_window->resize(width, 900);
    for (const QString &name : {u"inbox.mail.behavior"_s, u"inbox.mail.cache"_s}) {
        QQuickItem *card = item(name);
        QVERIFY2(card, qPrintable(name));
        const auto lastTextBottom = [card] {
            qreal bottom = 0;
            for (QQuickItem *text : allItems(card)) {
                if (text->inherits("QQuickText") && text->isVisible())
                    bottom = std::max(bottom, text->mapRectToItem(card, text->boundingRect()).bottom());
            }
            return bottom;
        };
        // The card's bottom padding is 14 px below its last line.
        QTRY_COMPARE_WITH_TIMEOUT(qRound(card->height() - lastTextBottom()), 14, 2000);
    }
    // The cache's three figures spread across their card in equal shares.
    QQuickItem *cache = item(u"inbox.mail.cache"_s);
    const auto leftOf = [&](const QString &label) {
        QQuickItem *figure = item(u"inbox.mail.count."_s + label);
        return figure ? figure->mapToItem(cache, QPointF()).x() : -1.0;
    };
    const auto share = [&] { return leftOf(u"messages"_s) - leftOf(u"accounts"_s); };
    QTRY_VERIFY2(share() > cache->width() / 4, qPrintable(QString::number(share())));
    QCOMPARE(qRound(leftOf(u"threads"_s) - leftOf(u"messages"_s)), qRound(share()));
}

// The trial's made-up mailbox of 1,000 threads: the cache card says that nothing is kept on the
// device (not "0 accounts, 0 messages, 0 threads" beside a full list), and the sync card says what
// the connections panel says of it, that no account is connected (not "1 Connected, Synced").
void TstEmailInboxSettingsViews::theTrialSaysWhatItKeepsAndSyncs()
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(u"defaults.json"_s));
    const auto trial = EmailWorkspaceViewModel::performanceFixture(defaults, folder.path());
    const Date now(800000000);
    trial->showPerformanceFixture(EmailFixtureData::largeMailboxSnapshot(1000, now),
                                  EmailFixtureData::performanceFixtureConnection(now));
    QCOMPARE(trial->snapshot().threads.size(), 1000);
    m_window = std::make_unique<QQuickView>();
    m_window->engine()->addImportPath(u"qrc:/"_s);
    m_window->setResizeMode(QQuickView::SizeRootObjectToView);
    m_window->resize(760, 900);
    m_window->setInitialProperties(
        {{u"model"_s, QVariant::fromValue(m_model.get())}, {u"workspace"_s, QVariant::fromValue(trial.get())}});
    m_window->setSource(QUrl(u"qrc:/Halvic/Email/EmailInboxProductSettingsView.qml"_s));
    QCOMPARE(m_window->status(), QQuickView::Ready);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QObject *tabs = m_window->rootObject()->property("state_").value<QObject *>();

    tabs->setProperty("selectedTab", u"mail"_s);
    QTRY_VERIFY(item(u"inbox.mail.cache"_s));
    QQuickItem *said = item(u"inbox.mail.cache.trial"_s);
    QVERIFY2(said && said->isVisible(), "the cache card says nothing of the trial");
    QVERIFY(said->property("text").toString().contains(u"keeps nothing on this device"_s));
    for (const QString &label : {u"accounts"_s, u"messages"_s, u"threads"_s}) {
        QQuickItem *figure = item(u"inbox.mail.count."_s + label);
        QVERIFY2(!figure || !figure->isVisible(), qPrintable(label + u" counted for the trial"_s));
    }

    tabs->setProperty("selectedTab", u"sync"_s);
    QTRY_VERIFY(item(u"inbox.sync.badge"_s));
    QCOMPARE(item(u"inbox.sync.badge"_s)->property("text").toString(), u"No Accounts"_s);
    const QString summary = item(u"inbox.sync.summary"_s)->property("text").toString();
    QVERIFY2(summary.contains(u"trial"_s) && !summary.contains(u"Synced"_s), qPrintable(summary));
}

namespace {

QString focusedName(QQuickWindow *window)
{
    // The focus may sit inside a control (a text field's editor): name the nearest named item.
    for (QQuickItem *at = window->activeFocusItem(); at; at = at->parentItem()) {
        if (!at->objectName().isEmpty())
            return at->objectName();
    }
    return {};
}

/// The named items focus passes through on `presses` presses of `key`.
QStringList focusWalk(QQuickWindow *window, Qt::Key key, int presses)
{
    QStringList walk;
    for (int i = 0; i < presses; ++i) {
        QTest::keyClick(window, key);
        walk.append(focusedName(window));
    }
    return walk;
}

} // namespace

void TstEmailInboxSettingsViews::keyboardMovesBetweenTabs()
{
    QVERIFY(show(u"EmailInboxProductSettingsView.qml"_s));
    QObject *tabs = m_window->rootObject()->property("state_").value<QObject *>();
    QQuickItem *first = nullptr;
    QTRY_VERIFY((first = item(u"inbox.settings.tab.zovo"_s)));
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    first->forceActiveFocus(Qt::TabFocusReason);

    // Arrows on the tab bar pick the neighbouring tab and keep the keyboard on the bar.
    QTest::keyClick(m_window.get(), Qt::Key_Right);
    QCOMPARE(tabs->property("selectedTab").toString(), u"rules"_s);
    QCOMPARE(focusedName(m_window.get()), u"inbox.settings.tab.rules"_s);
    QTRY_VERIFY(item(u"inbox.rules"_s));
    QTest::keyClick(m_window.get(), Qt::Key_Left);
    QCOMPARE(tabs->property("selectedTab").toString(), u"zovo"_s);
    QCOMPARE(focusedName(m_window.get()), u"inbox.settings.tab.zovo"_s);
    QTest::keyClick(m_window.get(), Qt::Key_Left);
    QCOMPARE(tabs->property("selectedTab").toString(), u"appearance"_s);

    // Ctrl+Tab and Ctrl+Shift+Tab work from inside a page too, and wrap around.
    QTest::keyClick(m_window.get(), Qt::Key_Right);
    QCOMPARE(tabs->property("selectedTab").toString(), u"zovo"_s);
    QQuickItem *url = nullptr;
    QTRY_VERIFY((url = item(u"inbox.router.webhookURL"_s)));
    url->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(m_window.get(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(tabs->property("selectedTab").toString(), u"rules"_s);
    QCOMPARE(focusedName(m_window.get()), u"inbox.settings.tab.rules"_s);
    QTest::keyClick(m_window.get(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(tabs->property("selectedTab").toString(), u"zovo"_s);
    QTest::keyClick(m_window.get(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(tabs->property("selectedTab").toString(), u"appearance"_s);

    // Without the service the bar holds three tabs; the keys walk those.
    m_cloud->enabled = false;
    QCoro::waitFor(m_model->refreshSettings(CancellationToken()));
    QTRY_VERIFY(!item(u"inbox.settings.tab.zovo"_s));
    item(u"inbox.settings.tab.appearance"_s)->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(m_window.get(), Qt::Key_Right);
    QCOMPARE(tabs->property("selectedTab").toString(), u"sync"_s);
    QTest::keyClick(m_window.get(), Qt::Key_Right);
    QCOMPARE(tabs->property("selectedTab").toString(), u"mail"_s);
}

void TstEmailInboxSettingsViews::tabWalksThroughATabsFields()
{
    QVERIFY(show(u"EmailInboxProductSettingsView.qml"_s));
    QQuickItem *first = nullptr;
    QTRY_VERIFY((first = item(u"inbox.settings.tab.zovo"_s)));
    QTRY_VERIFY(item(u"inbox.router.webhookURL"_s));
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    first->forceActiveFocus(Qt::TabFocusReason);

    // Tab leaves the bar for the page (the other tabs are reached with the arrows), then walks
    // the page's controls in reading order; Shift+Tab walks back.
    const QStringList forward = focusWalk(m_window.get(), Qt::Key_Tab, 4);
    QCOMPARE(forward,
             (QStringList{u"inbox.router.behavior.edit"_s, u"inbox.router.webhookURL"_s, u"inbox.router.senderKey"_s,
                          u"inbox.router.refresh"_s}));
    const QStringList back = focusWalk(m_window.get(), Qt::Key_Backtab, 4);
    QCOMPARE(back,
             (QStringList{u"inbox.router.senderKey"_s, u"inbox.router.webhookURL"_s, u"inbox.router.behavior.edit"_s,
                          u"inbox.settings.tab.zovo"_s}));

    // Typed text turns Save on, and Save is then next after the key.
    item(u"inbox.router.webhookURL"_s)->setProperty("text", u"https://hooks.zovo.example/r"_s);
    item(u"inbox.router.senderKey"_s)->forceActiveFocus(Qt::TabFocusReason);
    for (const char c : {'s', 'k', '1'})
        QTest::keyClick(m_window.get(), c);
    QCOMPARE(focusWalk(m_window.get(), Qt::Key_Tab, 1), QStringList{u"inbox.router.save"_s});
}

void TstEmailInboxSettingsViews::tabWalksThroughTheRuleEditor()
{
    m_cloud->configuration.views.first().matchingPrompt = u"Flights"_s;
    QCoro::waitFor(m_model->refreshSettings(CancellationToken()));
    QVERIFY(show(u"EmailInboxRulesSettingsView.qml"_s));
    QQuickItem *edit = nullptr;
    QTRY_VERIFY((edit = item(u"inbox.rules.view.view-1.edit"_s)));
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    edit->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(m_window.get(), Qt::Key_Space);
    QQuickItem *name = nullptr;
    QTRY_VERIFY((name = item(u"inbox.ruleEditor.name"_s)) && name->isVisible());
    QTRY_COMPARE(focusedName(m_window.get()), u"inbox.ruleEditor.name"_s);

    // Tab leaves a prompt for the next field instead of typing a tab into it, and stays in the
    // sheet: Save is passed over while the form is incomplete (no synthesis prompt yet).
    QCOMPARE(focusWalk(m_window.get(), Qt::Key_Tab, 4),
             (QStringList{u"inbox.ruleEditor.matchingPrompt"_s, u"inbox.ruleEditor.synthesisPrompt"_s,
                          u"inbox.ruleEditor.cancel"_s, u"inbox.ruleEditor.name"_s}));
    QVERIFY(!item(u"inbox.ruleEditor.matchingPrompt"_s)->property("text").toString().contains(u'\t'));
    QCOMPARE(focusWalk(m_window.get(), Qt::Key_Backtab, 2),
             (QStringList{u"inbox.ruleEditor.cancel"_s, u"inbox.ruleEditor.synthesisPrompt"_s}));
    for (const char c : {'s', 'u', 'm'})
        QTest::keyClick(m_window.get(), c);
    QCOMPARE(item(u"inbox.ruleEditor.synthesisPrompt"_s)->property("text").toString(), u"sum"_s);
    QCOMPARE(focusWalk(m_window.get(), Qt::Key_Tab, 2),
             (QStringList{u"inbox.ruleEditor.cancel"_s, u"inbox.ruleEditor.save"_s}));

    // Escape closes the editor without a write.
    m_server->clearRequests();
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QObject *sheet = m_window->rootObject()->findChild<QObject *>(u"inbox.ruleEditor"_s);
    QVERIFY(sheet);
    QTRY_VERIFY(!sheet->property("visible").toBool());
    m_server->roundTrip();
    QVERIFY(m_server->requests().isEmpty());
}

void TstEmailInboxSettingsViews::controlsThatLookDisabledAreDisabledToAssistiveTechnology_data()
{
    QTest::addColumn<QString>("screen");
    // A control drawn dimmed there, which does nothing when pressed.
    QTest::addColumn<QString>("control");
    QTest::newRow("a new view, not yet named") << u"EmailInboxRulesSettingsView.qml"_s << u"inbox.ruleEditor.save"_s;
    QTest::newRow("the router, nothing typed") << u"EmailRouterSettingsView.qml"_s << u"inbox.router.save"_s;
    // A build without the cloud's configuration (the trial) shows the header's sign-in dimmed.
    QTest::newRow("the trial's header") << u"EmailRootHeader.qml"_s << u"email.signIn"_s;
}

// On each screen every control that looks disabled is disabled, and out of the focus order, to
// assistive technology, and every other control is enabled to it.
void TstEmailInboxSettingsViews::controlsThatLookDisabledAreDisabledToAssistiveTechnology()
{
    QFETCH(QString, screen);
    QFETCH(QString, control);
    test::RootViewQmlFixtures roots;
    const auto closed = qScopeGuard([this] { m_window.reset(); });
    if (screen == u"EmailRootHeader.qml") {
        EmailAppRootView *trial = roots.rootState(u"allMail"_s, false);
        QCOMPARE(trial->property("accountState").toString(), u"unavailable"_s);
        QVERIFY(show(screen, {{u"rootState"_s, QVariant::fromValue(trial)}}));
    } else {
        QVERIFY(show(screen));
    }
    if (control == u"inbox.ruleEditor.save") {
        QQuickItem *newView = nullptr;
        QTRY_VERIFY((newView = item(u"inbox.rules.newView"_s)) && newView->isVisible());
        QVERIFY(QMetaObject::invokeMethod(newView, "clicked"));
    }
    QQuickItem *dimmed = nullptr;
    QTRY_VERIFY2((dimmed = item(control)) && dimmed->isVisible(), qPrintable(control));
    QVERIFY(!dimmed->isEnabled());
    QVERIFY(dimmed->opacity() < 1);
    // A screen reader comes: every control shown describes itself to it.
    QAccessible::setActive(true);
    const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(dimmed);
    QVERIFY(accessible);
    QVERIFY(accessible->state().disabled);
    QVERIFY(!accessible->state().focusable);
    QStringList disabled;
    const QStringList wrong = test::misannouncedControls(m_window->contentItem(), disabled);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u", "_s)));
    QVERIFY2(disabled.contains(control), qPrintable(disabled.join(u", "_s)));
}

QTEST_MAIN(TstEmailInboxSettingsViews)
#include "tst_EmailInboxSettingsViews.moc"
