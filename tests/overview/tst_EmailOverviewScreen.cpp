// The Overview screen over the Overview model and the fake inbox cloud: what its rows show, the
// load keyed on the account scope, the poll while the window is active, reloads, the sheets, the
// prepared-draft review without a mail cloud, result links, and the screen's QML in both themes.
#include "OverviewFixture.h"
#include "Screenshots.h"

#include "app-core/theme/HalvicThemeManager.h"
#include "core/overview/EmailOverviewRowsModel.h"
#include "core/overview/EmailOverviewScreenController.h"
#include "core/overview/InboxWhyTarget.h"
#include "core/workspace/EmailSelectionCoordinator.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/NotificationCenter.h"

#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QAbstractItemModelTester>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::OverviewFixture;
using test::awaitTask;
using Kind = EmailOverviewRowsModel::Kind;

namespace {

// The list's rows are items of the view, not QObject children of it.
QQuickItem *shownItem(QQuickItem *root, const QString &name)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = shownItem(child, name))
            return found;
    }
    return nullptr;
}

struct ScreenFixture
{
    ScreenFixture()
        : defaults(folder.filePath(u"workspace.json"_s))
        , workspace(EmailWorkspaceViewModel::performanceFixture(defaults, folder.path()))
    {
        overview.cloud.workEvents[1].draftId = u" d-1 "_s;
        overview.cloud.workEvents[1].externalLinks = {u"https://docs.example.com/quote"_s, u"file:///etc/passwd"_s};
        awaitTask(overview.model->refreshCapability(CancellationToken()));
    }

    /// Shows the screen and waits for its first load.
    void show()
    {
        controller.setWorkspace(workspace.get());
        controller.setModel(overview.model.get());
        QTRY_VERIFY_WITH_TIMEOUT(overview.model->hasLoaded() && !overview.model->isLoading(), 30000);
    }

    int rowOf(Kind kind, int nth = 0) const
    {
        const EmailOverviewRowsModel *rows = controller.rows();
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (rows->kindAt(row) == kind && nth-- == 0)
                return row;
        }
        return -1;
    }

    QVariantMap card(int row) const
    {
        return controller.rows()->data(controller.rows()->index(row), EmailOverviewRowsModel::CardRole).toMap();
    }

    OverviewFixture overview;
    QTemporaryDir folder;
    UserDefaults defaults;
    std::unique_ptr<EmailWorkspaceViewModel> workspace;
    EmailOverviewScreenController controller;
};

} // namespace

class TstEmailOverviewScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_theme = HalvicThemeManager::shared().selection(); }
    void cleanupTestCase() { HalvicThemeManager::shared().select(m_theme); }
    void rowsFollowThePage();
    void markDoneShowsItsProgressAndTheReopenRow();
    void theLoadIsKeyedOnTheAccountScope();
    void thePollRunsOnlyWhileTheWindowIsActive();
    void theRefreshNotificationReloads();
    void cardsOpenTheirSheets();
    void aDraftReviewWithoutMailCloudSaysSo();
    void onlyListedWebLinksOpen();
    void theScreenRenders_data();
    void theScreenRenders();

private:
    HalvicThemeSelection m_theme = HalvicThemeSelection::system;
};

void TstEmailOverviewScreen::rowsFollowThePage()
{
    ScreenFixture fixture;
    QAbstractItemModelTester tester(fixture.controller.rows());
    fixture.show();
    const EmailOverviewRowsModel *rows = fixture.controller.rows();
    QStringList keys;
    for (int row = 0; row < rows->rowCount(); ++row)
        keys.append(rows->keyAt(row));
    QCOMPARE(keys.first(), u"header"_s);
    // Needs you, Summaries and Handled by Zovo stand in that order with their cards.
    const int needsYou = keys.indexOf(u"needsYou.title"_s);
    const int summaries = keys.indexOf(u"summaries.title"_s);
    const int handled = keys.indexOf(u"handledByZovo.title"_s);
    QVERIFY(needsYou > 0 && needsYou < summaries && summaries < handled);
    // The fake cloud pages two requests at a time: the third waits behind Load more.
    QCOMPARE(keys.mid(needsYou + 1, 3), (QStringList{u"needsYou.ob-1"_s, u"needsYou.ob-2"_s, u"needsYou.more"_s}));
    QCOMPARE(keys.mid(handled + 1, 2), (QStringList{u"handledByZovo.evt-1"_s, u"handledByZovo.evt-2"_s}));
    QVERIFY(!keys.contains(u"checkpointClear"_s));
    QCOMPARE(fixture.card(needsYou).value(u"count"_s).toString(), u"2"_s);
    QCOMPARE(fixture.card(handled).value(u"count"_s).toString(), u"2"_s);

    const QVariantMap work = fixture.card(handled + 1);
    QCOMPARE(work.value(u"statusText"_s).toString(), u"Needs approval"_s);
    QVERIFY(work.value(u"showsApprove"_s).toBool());
    QVERIFY(work.value(u"approveEnabled"_s).toBool());
    const QVariantMap draftWork = fixture.card(handled + 2);
    QVERIFY(draftWork.value(u"showsDraft"_s).toBool());
    QVERIFY(!draftWork.value(u"showsApprove"_s).toBool());
    // Only the web address of the two links is offered, with its host.
    const QVariantList links = draftWork.value(u"resultLinks"_s).toList();
    QCOMPARE(links.size(), 1);
    QCOMPARE(links.first().toMap().value(u"host"_s).toString(), u"docs.example.com"_s);

    // A page with nothing left to review says so, last.
    fixture.overview.cloud.obligations.clear();
    fixture.overview.cloud.summaries.clear();
    fixture.overview.cloud.workEvents.clear();
    awaitTask(fixture.controller.reload());
    QCOMPARE(rows->keyAt(rows->rowCount() - 1), u"checkpointClear"_s);
    QCOMPARE(fixture.rowOf(Kind::obligation), -1);
}

void TstEmailOverviewScreen::markDoneShowsItsProgressAndTheReopenRow()
{
    ScreenFixture fixture;
    QAbstractItemModelTester tester(fixture.controller.rows());
    fixture.show();
    const int row = fixture.rowOf(Kind::obligation);
    QCOMPARE(fixture.card(row).value(u"id"_s).toString(), u"ob-1"_s);
    fixture.controller.markDone(row);
    // The press reaches the card at once, before the cloud answers.
    QVERIFY(fixture.card(row).value(u"isCompleting"_s).toBool());
    QVERIFY(!fixture.card(row).value(u"markDoneEnabled"_s).toBool());
    // A second press while it runs sends nothing more.
    fixture.controller.markDone(row);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.rowOf(Kind::lastResolved) >= 0, 30000);
    QCOMPARE(fixture.overview.requestsTo("/api/inbox/obligations/ob-1/resolve"), 1);
    const QVariantMap last = fixture.card(fixture.rowOf(Kind::lastResolved));
    QCOMPARE(last.value(u"buttonTitle"_s).toString(), u"Undo"_s);
    QVERIFY(last.value(u"statusText"_s).toString().startsWith(u"Marked done: "_s));
    QCOMPARE(fixture.card(fixture.rowOf(Kind::obligation)).value(u"id"_s).toString(), u"ob-2"_s);

    // The Undo button is enabled once the Mark done has ended, as a user sees it.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.card(fixture.rowOf(Kind::lastResolved)).value(u"enabled"_s).toBool(), 30000);
    fixture.controller.reopenLastResolved();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rowOf(Kind::lastResolved), -1, 30000);
    QVERIFY(fixture.controller.rows()->rowOf(u"needsYou.ob-1"_s) >= 0);
}

void TstEmailOverviewScreen::theLoadIsKeyedOnTheAccountScope()
{
    ScreenFixture fixture;
    QSignalSpy keyChanges(&fixture.controller, &EmailOverviewScreenController::accountScopeKeyChanged);
    fixture.show();
    QCOMPARE(fixture.controller.accountScopeKey(), fixture.controller.accountScopeKey());
    QCOMPARE(fixture.overview.model->selectedAccountIds(), QStringList());
    const int changesAfterStart = keyChanges.count();

    EmailSelectionCoordinator *selection = fixture.workspace->selection();
    selection->setSelectedAccountFilterIDs({u"acct-9"_s, u"acct-1"_s});
    QCOMPARE(keyChanges.count(), changesAfterStart + 1);
    QVERIFY(fixture.controller.accountScopeKey().startsWith(u"acct-1,acct-9|"_s));
    QTRY_COMPARE(fixture.overview.model->selectedAccountIds(), (QStringList{u"acct-1"_s, u"acct-9"_s}));

    // The same set again is the same scope: nothing restarts.
    selection->modifySelectedAccountFilterIDs([](QSet<QString> &ids) { ids = {u"acct-1"_s, u"acct-9"_s}; });
    QCOMPARE(keyChanges.count(), changesAfterStart + 1);
}

void TstEmailOverviewScreen::thePollRunsOnlyWhileTheWindowIsActive()
{
    ScreenFixture fixture;
    fixture.controller.setPollInterval(std::chrono::milliseconds(5));
    fixture.show();
    QVERIFY(!fixture.controller.isPolling());
    fixture.controller.setSceneActive(true);
    QVERIFY(fixture.controller.isPolling());
    fixture.controller.setSceneActive(false);
    QVERIFY(!fixture.controller.isPolling());
}

void TstEmailOverviewScreen::theRefreshNotificationReloads()
{
    ScreenFixture fixture;
    fixture.show();
    const qsizetype before = fixture.overview.requestsTo("/api/inbox/overview");
    QVERIFY(before > 0);
    NotificationCenter::defaultCenter().post(EmailWorkspaceViewModel::inboxProjectionShouldRefreshNotification);
    QTRY_VERIFY(fixture.overview.requestsTo("/api/inbox/overview") > before);
}

void TstEmailOverviewScreen::cardsOpenTheirSheets()
{
    ScreenFixture fixture;
    fixture.show();
    QSignalSpy whyChanges(&fixture.controller, &EmailOverviewScreenController::whyTargetChanged);
    const int request = fixture.rowOf(Kind::obligation);
    fixture.controller.showWhy(request);
    QCOMPARE(fixture.controller.whyTargetId(), u"obligation:ob-1"_s);
    QCOMPARE(fixture.controller.whyTarget()->obligationRecord()->id, u"ob-1"_s);
    QCOMPARE(fixture.controller.whyTargetValue().value<InboxWhyTarget>().id(), u"obligation:ob-1"_s);
    fixture.controller.showWhy(fixture.rowOf(Kind::work));
    QCOMPARE(fixture.controller.whyTargetId(), u"work:evt-1"_s);
    fixture.controller.showWhy(fixture.rowOf(Kind::digest));
    QCOMPARE(fixture.controller.whyTargetId(), u"digest:dg-1"_s);
    QCOMPARE(whyChanges.count(), 3);
    fixture.controller.dismissWhy();
    QVERIFY(!fixture.controller.whyTarget());

    const MailObligationRecord &shown = *fixture.controller.rows()->obligationAt(request);
    fixture.controller.openSource(request);
    QVERIFY(fixture.controller.sourceThread());
    QCOMPARE(*fixture.controller.sourceThread(),
             EmailProviderThreadSource::email(shown.emailId, shown.accountId, shown.providerMessageId));
    fixture.controller.dismissSourceThread();
    QVERIFY(fixture.controller.sourceThreadId().isEmpty());
}

void TstEmailOverviewScreen::aDraftReviewWithoutMailCloudSaysSo()
{
    ScreenFixture fixture;
    fixture.show();
    QVERIFY(!fixture.workspace->cloudClient());
    QSignalSpy loading(&fixture.controller, &EmailOverviewScreenController::loadingDraftIDChanged);
    fixture.controller.reviewDraft(fixture.rowOf(Kind::work, 1));
    QTRY_VERIFY(fixture.controller.hasDraftReviewError());
    QCOMPARE(fixture.controller.draftReviewErrorText(), u"Sign in to Halvic to review this prepared draft."_s);
    QCOMPARE(loading.count(), 0);
    fixture.controller.dismissDraftReviewError();
    QVERIFY(!fixture.controller.hasDraftReviewError());
    // An event without a draft starts nothing.
    fixture.controller.reviewDraft(fixture.rowOf(Kind::work, 0));
    QVERIFY(!fixture.controller.hasDraftReviewError());
}

void TstEmailOverviewScreen::onlyListedWebLinksOpen()
{
    ScreenFixture fixture;
    QList<QUrl> opened;
    fixture.controller.setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    fixture.show();
    const int row = fixture.rowOf(Kind::work, 1);
    QVERIFY(!fixture.controller.openResultLink(row, u"file:///etc/passwd"_s));
    QVERIFY(!fixture.controller.openResultLink(row, u"https://elsewhere.example/"_s));
    QVERIFY(fixture.controller.openResultLink(row, u"https://docs.example.com/quote"_s));
    QCOMPARE(opened, (QList<QUrl>{QUrl(u"https://docs.example.com/quote"_s)}));
}

void TstEmailOverviewScreen::theScreenRenders_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << u"light"_s;
    QTest::newRow("dark") << u"dark"_s;
}

void TstEmailOverviewScreen::theScreenRenders()
{
    QFETCH(QString, theme);
    HalvicThemeManager::shared().selectById(theme);
    ScreenFixture fixture;
    QQuickView window;
    window.engine()->addImportPath(u"qrc:/"_s);
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.resize(1000, 1400);
    window.setInitialProperties({{u"workspace"_s, QVariant::fromValue(fixture.workspace.get())},
                                 {u"overviewModel"_s, QVariant::fromValue(fixture.overview.model.get())}});
    // Any warning of the screen's own files fails (the web engine's registrations warn elsewhere).
    QTest::failOnWarning(QRegularExpression(u"^qrc:/Halvic/"_s));
    window.setSource(QUrl(u"qrc:/Halvic/Email/EmailZoomableInboxView.qml"_s));
    QVERIFY2(window.status() == QQuickView::Ready,
             qPrintable(window.errors().isEmpty() ? QString() : window.errors().first().toString()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY2_WITH_TIMEOUT(fixture.overview.model->hasLoaded() && !fixture.overview.model->isLoading(),
                 qPrintable(fixture.overview.model->errorMessage().value_or(u"no error"_s) + u" scope "_s
                            + fixture.overview.model->selectedAccountIds().join(u',')),
                 30000);
    QQuickItem *firstCard = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((firstCard = shownItem(window.rootObject(), u"overview.obligation.ob-1"_s)) != nullptr,
                             30000);
    QVERIFY(firstCard->height() > 0);
    QVERIFY(shownItem(window.rootObject(), u"overview.header"_s));
    QVERIFY(!test::saveWindowShot(&window, u"overview-"_s + theme).isNull());
}

QTEST_MAIN(TstEmailOverviewScreen)
#include "tst_EmailOverviewScreen.moc"
