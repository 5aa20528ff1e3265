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
#include "core/workspace/EmailWorkspaceLiveRefresh.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/NotificationCenter.h"

#include <QtCore/QScopeGuard>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlIncubationController>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include <optional>

using namespace Qt::StringLiterals;
using namespace halvic;
using test::awaitTask;
using test::OverviewFixture;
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

// The item under root that draws exactly this text.
QQuickItem *itemShowing(QQuickItem *root, const QString &text)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->property("text").toString() == text)
            return child;
        if (QQuickItem *found = itemShowing(child, text))
            return found;
    }
    return nullptr;
}

MailAnalysisRecord analysis(const QString &id, bool securityRisk)
{
    MailAnalysisRecord record;
    record.id = id;
    record.emailId = u"em-"_s + id;
    record.accountId = u"acct-1"_s;
    record.providerMessageId = u"pm-"_s + id;
    record.sourceRevision = u"s1"_s;
    record.threadRevision = u"t1"_s;
    record.configurationRevision = 1;
    record.policyRevision = 1;
    record.disposition = InboxDisposition::act;
    record.headline = securityRisk ? u"Password reset you did not ask for"_s : u"Invoice from a new supplier"_s;
    record.summary =
        securityRisk ? u"A link to a look-alike sign-in page."_s : u"Payment of 480 EUR requested by Friday."_s;
    record.matchedFocusExternalKeys = {u"offsite"_s};
    record.explanation =
        securityRisk ? u"The sender's domain was registered yesterday"_s : u"Two focuses claim this message"_s;
    record.createdAt = 1'700'000'000;
    record.updatedAt = 1'700'000'001;
    if (securityRisk)
        record.securityRisk = u"phishing"_s;
    else
        record.routingConflict = InboxRoutingConflictRecord{{u"offsite"_s, u"travel"_s}, {u"Travel desk"_s}};
    return record;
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

    /// Readies a window for the screen at the given size over this fixture's models; the
    /// caller loads the screen's file, so that it can set up what watches the load first.
    void prepare(QQuickView &window, int width, int height)
    {
        window.engine()->addImportPath(u"qrc:/"_s);
        window.setResizeMode(QQuickView::SizeRootObjectToView);
        window.resize(width, height);
        window.setInitialProperties({{u"workspace"_s, QVariant::fromValue(workspace.get())},
                                     {u"overviewModel"_s, QVariant::fromValue(overview.model.get())}});
    }

    /// Waits for the shown page to settle: the first load and the review history in, and the
    /// rows rebuilt after them; whether it did. The rows model gathers the models' changes into
    /// one rebuild on a later pass of the event loop: until then the screen may still show the
    /// page as loading (Refresh hidden) though the model has loaded.
    bool settle(EmailOverviewRowsModel *rows) const
    {
        const bool loaded = QTest::qWaitFor(
            [this] {
                return overview.model->hasLoaded() && !overview.model->isLoading()
                    && overview.requestsTo("/api/inbox/reviews", "GET") > 0 && !overview.model->reviews()->isLoading();
            },
            30000);
        if (!loaded)
            return false;
        const auto passEnded = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(
            rows, [passEnded] { *passEnded = true; }, Qt::QueuedConnection);
        return QTest::qWaitFor([&passEnded] { return *passEnded; });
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
    void aBurstOfChangesRedrawsOnlyTheChangedCard();
    void theLoadIsKeyedOnTheAccountScope();
    void thePollRunsOnlyWhileTheWindowIsActive();
    void thePollRunsOnlyWhileTheServiceIsEnabled();
    void theRefreshNotificationReloads();
    void cardsOpenTheirSheets();
    void aDraftReviewWithoutMailCloudSaysSo();
    void onlyListedWebLinksOpen();
    void theKeyboardReachesEveryCardAction();
    void aCardActionReachesTheFrameBeingMade_data();
    void aCardActionReachesTheFrameBeingMade();
    void aPressActsOnTheProposalAsDrawn();
    void refreshKeepsTheKeyboardThroughItsLoad();
    void aClickOnRefreshDrawsNoKeyboardRing();
    void aRequestCardsActionRowFollowsItsWidth_data();
    void aRequestCardsActionRowFollowsItsWidth();
    void longCloudTextsStayInsideTheirCards();
    void anOwningBotsLabelKeepsItsWordsWhole_data();
    void anOwningBotsLabelKeepsItsWordsWhole();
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

void TstEmailOverviewScreen::aBurstOfChangesRedrawsOnlyTheChangedCard()
{
    ScreenFixture fixture;
    fixture.show();
    EmailOverviewRowsModel *rows = fixture.controller.rows();
    QAbstractItemModelTester tester(rows);
    // Every row handed out once, as a view that shows them all.
    QList<QVariantMap> before;
    for (int row = 0; row < rows->rowCount(); ++row)
        before.append(fixture.card(row));
    const int pressed = fixture.rowOf(Kind::obligation);
    QVERIFY(pressed > 0);

    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
    fixture.controller.markDone(pressed);
    // Several more announcements in the same pass, as a reload in the middle of an action sends.
    Q_EMIT fixture.overview.model->overviewChanged();
    Q_EMIT fixture.overview.model->isLoadingChanged();
    Q_EMIT fixture.overview.model->hasLoadedChanged();
    // Queued after the press, this runs once the pass that took the burst has ended.
    bool passEnded = false;
    QMetaObject::invokeMethod(
        rows, [&passEnded] { passEnded = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(passEnded);

    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), pressed);
    QCOMPARE(changed.first().at(1).toModelIndex().row(), pressed);
    QCOMPARE(inserted.size() + removed.size() + reset.size(), 0);
    QVERIFY(fixture.card(pressed).value(u"isCompleting"_s).toBool());
    for (int row = 0; row < rows->rowCount(); ++row) {
        if (row != pressed)
            QCOMPARE(fixture.card(row), before.at(row));
    }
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

namespace {

/// A completed review of digest dg-1 (revision 2) for tenant-1's user-1, as the provider reports it.
ReviewArchiveRecord completedReview(const QString &id, ReviewProviderStatus providerStatus)
{
    ReviewArchiveRecord review;
    review.id = id;
    review.createdAt = 1000;
    review.updatedAt = 1000;
    review.digestId = u"dg-1"_s;
    review.digestRevision = 2;
    review.providerStatus = providerStatus;
    review.reviewStatus = u"completed"_s;
    review.revision = 1;
    review.tenantId = u"tenant-1"_s;
    review.userId = u"user-1"_s;
    return review;
}

} // namespace

void TstEmailOverviewScreen::thePollRunsOnlyWhileTheServiceIsEnabled()
{
    ScreenFixture fixture;
    // An archive the provider is still carrying out: each poll pass asks after it.
    ReviewArchiveRecord pending = completedReview(u"rv-pending"_s, ReviewProviderStatus::executing);
    fixture.overview.cloud.reviews = {pending};
    const QByteArray asked = "/api/inbox/reviews/rv-pending";
    fixture.controller.setPollInterval(std::chrono::milliseconds(5));
    fixture.show();
    QTRY_COMPARE(fixture.overview.model->reviews()->records().size(), 1);
    fixture.controller.setSceneActive(true);
    QVERIFY(fixture.controller.isPolling());
    QTRY_VERIFY(fixture.overview.requestsTo(asked) > 0);

    // The service is turned off for the account: the active window polls nothing.
    fixture.overview.cloud.enabled = false;
    awaitTask(fixture.overview.model->refreshCapability(CancellationToken()));
    QCOMPARE(fixture.overview.model->capability(), EmailInboxCapabilityState::disabled);
    QVERIFY(!fixture.controller.isPolling());

    // Back on, the reload brings the archive back and the poll asks after it again.
    fixture.overview.cloud.enabled = true;
    awaitTask(fixture.controller.reload());
    QCOMPARE(fixture.overview.model->capability(), EmailInboxCapabilityState::enabled);
    QVERIFY(fixture.controller.isPolling());
    const qsizetype before = fixture.overview.requestsTo(asked);
    QTRY_VERIFY(fixture.overview.requestsTo(asked) > before);
}

void TstEmailOverviewScreen::theRefreshNotificationReloads()
{
    ScreenFixture fixture;
    fixture.show();
    const qsizetype before = fixture.overview.requestsTo("/api/inbox/overview");
    QVERIFY(before > 0);
    NotificationCenter::defaultCenter().post(EmailWorkspaceLiveRefresh::inboxProjectionShouldRefreshNotification);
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

void TstEmailOverviewScreen::theKeyboardReachesEveryCardAction()
{
    ScreenFixture fixture;
    QQuickView window;
    // Shorter than the page, so that moving on has to bring rows into view.
    fixture.prepare(window, 900, 600);
    window.setSource(QUrl(u"qrc:/Halvic/Email/EmailZoomableInboxView.qml"_s));
    QVERIFY(window.status() == QQuickView::Ready);
    window.show();
    window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const auto *controller = window.rootObject()->property("controller").value<EmailOverviewScreenController *>();
    QVERIFY(controller);
    EmailOverviewRowsModel *rows = controller->rows();
    // Keys come once the page shows what was loaded: while it shows the load, Refresh is hidden
    // and Tab enters the page further on.
    QVERIFY(fixture.settle(rows));
    QQuickItem *column = shownItem(window.rootObject(), u"overview.column"_s);
    QVERIFY(column);
    QTRY_VERIFY(shownItem(window.rootObject(), u"overview.obligation.ob-1"_s));

    // A key, then what the screen does before the next frame: the focused control scrolled into
    // view and the rows that brings in made (a user's next key comes after that frame).
    const auto inView = [&](QQuickItem *item) {
        const QPointF top = item->mapToItem(column, QPointF(0, 0));
        return top.y() >= 0 && top.y() + item->height() <= column->height();
    };
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(&window, key, modifiers);
        QQuickItem *focused = window.activeFocusItem();
        QVERIFY(focused);
        if (column->isAncestorOf(focused))
            QTRY_VERIFY2(inView(focused), qPrintable(focused->objectName()));
        QMetaObject::invokeMethod(column, "forceLayout");
    };

    // Tab enters the page at its first control; from there the arrows move from row to row, as
    // the list does, with the current row outlined.
    window.rootObject()->forceActiveFocus();
    press(Qt::Key_Tab);
    QCOMPARE(window.activeFocusItem()->objectName(), u"overview.refresh"_s);
    QCOMPARE(column->property("currentIndex").toInt(), 0);
    QQuickItem *ring = shownItem(window.rootObject(), u"overview.focusRing"_s);
    QVERIFY(ring && ring->isVisible());
    press(Qt::Key_Down);
    QCOMPARE(column->property("currentIndex").toInt(), 1);
    press(Qt::Key_Up);
    QCOMPARE(column->property("currentIndex").toInt(), 0);
    window.rootObject()->forceActiveFocus();

    // Tab goes through every card's buttons in the page's order; the row holding the focus is
    // the list's current row, so the list keeps it in view.
    QStringList reached;
    QStringList framed;
    const QString last = u"overview.work.approve.evt-1"_s;
    for (int presses = 0; presses < 80 && !reached.contains(last); ++presses) {
        // The rows beyond the screen are made in the background, a little each frame; a person's
        // next key comes long after they are there, so the test waits for them as well.
        QTRY_COMPARE(window.incubationController()->incubatingObjectCount(), 0);
        press(Qt::Key_Tab);
        QQuickItem *focused = window.activeFocusItem();
        QVERIFY(focused);
        const auto *current = column->property("currentItem").value<QQuickItem *>();
        QVERIFY2(current && current->isAncestorOf(focused), qPrintable(focused->objectName()));
        if (!focused->objectName().isEmpty())
            reached.append(focused->objectName());
        // Controls drawn without chrome show the keyboard's mark themselves.
        const QString name = focused->objectName();
        if (name.startsWith(u"overview.obligation.choice."_s)
            || (name.startsWith(u"overview.summary."_s) && !name.startsWith(u"overview.summary.archive."_s))) {
            const auto *frame = focused->property("background").value<QQuickItem *>();
            QVERIFY2(frame && frame->isVisible(), qPrintable(name));
            const QObject *border = frame->property("border").value<QObject *>();
            QVERIFY2(border && border->property("width").toReal() > 0, qPrintable(name));
            framed.append(name);
        }
    }
    QVERIFY2(framed.contains(u"overview.obligation.choice.berlin"_s) && framed.contains(u"overview.summary.dg-1"_s),
             qPrintable(framed.join(u", "_s)));
    const QStringList expected{u"overview.refresh"_s,
                               u"overview.obligation.why.ob-1"_s,
                               u"overview.obligation.resolve.ob-1"_s,
                               u"overview.obligation.choice.berlin"_s,
                               u"overview.obligation.resolve.ob-2"_s,
                               u"overview.loadMore.needsYou"_s,
                               u"overview.summary.dg-1"_s,
                               u"overview.summary.archive.dg-1"_s,
                               u"overview.work.why.evt-1"_s,
                               last};
    qsizetype at = -1;
    for (const QString &name : expected) {
        const qsizetype found = reached.indexOf(name, at + 1);
        QVERIFY2(found > at, qPrintable(name + u" in "_s + reached.join(u", "_s)));
        at = found;
    }

    // Shift+Tab goes back, and Space presses the button that has the focus.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(window.activeFocusItem() != shownItem(window.rootObject(), last));
    for (int presses = 0;
         presses < 80 && window.activeFocusItem()->objectName() != u"overview.obligation.resolve.ob-1"_s; ++presses)
        press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(window.activeFocusItem()->objectName(), u"overview.obligation.resolve.ob-1"_s);
    QCOMPARE(column->property("currentIndex").toInt(), rows->rowOf(u"needsYou.ob-1"_s));
    QTest::keyClick(&window, Qt::Key_Space);
    QTRY_COMPARE(fixture.overview.requestsTo("/api/inbox/obligations/ob-1/resolve"), 1);
}

void TstEmailOverviewScreen::aCardActionReachesTheFrameBeingMade_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("underWay");
    QTest::newRow("mark done") << u"needsYou.ob-1"_s << u"overview.obligation.resolve.ob-1"_s << u"markDone"_s
                               << u"Saving…"_s;
    QTest::newRow("approve") << u"handledByZovo.evt-1"_s << u"overview.work.approve.evt-1"_s << u"approveWork"_s
                             << u"Approving…"_s;
    QTest::newRow("request stop") << u"handledByZovo.evt-1"_s << u"overview.work.stop.evt-1"_s << u"requestWorkStop"_s
                                  << u"Requesting…"_s;
    QTest::newRow("archive") << u"summaries.dg-1"_s << u"overview.summary.archive.dg-1"_s << u"archiveDigest"_s
                             << u"Saving review…"_s;
}

// A press that arrives as a frame is being made is in that very frame: the card's row alone is
// told, at once, with nothing left for a later pass of the event loop.
void TstEmailOverviewScreen::aCardActionReachesTheFrameBeingMade()
{
    QFETCH(QString, key);
    QFETCH(QString, button);
    QFETCH(QString, action);
    QFETCH(QString, underWay);
    ScreenFixture fixture;
    QQuickView window;
    fixture.prepare(window, 1000, 900);
    window.setSource(QUrl(u"qrc:/Halvic/Email/EmailZoomableInboxView.qml"_s));
    QVERIFY(window.status() == QQuickView::Ready);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *controller = window.rootObject()->property("controller").value<EmailOverviewScreenController *>();
    QVERIFY(controller);
    EmailOverviewRowsModel *rows = controller->rows();
    QVERIFY(fixture.settle(rows));
    const int row = rows->rowOf(key);
    QVERIFY(row >= 0);
    QQuickItem *column = shownItem(window.rootObject(), u"overview.column"_s);
    QMetaObject::invokeMethod(column, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
    QQuickItem *pressed = nullptr;
    QTRY_VERIFY((pressed = shownItem(window.rootObject(), button)) != nullptr && pressed->isEnabled());
    const auto showsUnderWay = [&] {
        return !pressed->isEnabled() && pressed->property("text").toString() == underWay;
    };
    QVERIFY(!showsUnderWay());

    QAbstractItemModelTester tester(rows);
    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
    QSignalSpy laidOut(rows, &QAbstractItemModel::layoutChanged);
    // The press comes once the frame's items are polished, just before they are synchronised;
    // the first frame synchronised after it is noted with what its button showed, and with what
    // the rows had told their views by then, before the cloud can have answered.
    bool done = false;
    std::optional<bool> frameShowed;
    qsizetype changesAtFrame = -1;
    qsizetype rebuildsAtFrame = -1;
    const QMetaObject::Connection press = connect(&window, &QQuickWindow::afterAnimating, this, [&] {
        if (done)
            return;
        QMetaObject::invokeMethod(controller, action.toUtf8().constData(), Q_ARG(int, row));
        done = true;
    });
    const QMetaObject::Connection synchronised = connect(
        &window, &QQuickWindow::afterSynchronizing, this,
        [&] {
            if (!done || frameShowed)
                return;
            changesAtFrame = changed.size();
            rebuildsAtFrame = inserted.size() + removed.size() + reset.size() + laidOut.size();
            frameShowed = showsUnderWay();
        },
        Qt::DirectConnection);
    window.update();
    QTRY_VERIFY(frameShowed.has_value());
    disconnect(press);
    disconnect(synchronised);
    QVERIFY2(*frameShowed, "the frame made as the card was pressed does not show it under way");
    // Only the pressed card's row, at once.
    QCOMPARE(changesAtFrame, 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), row);
    QCOMPARE(changed.first().at(1).toModelIndex().row(), row);
    QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{EmailOverviewRowsModel::CardRole});
    QCOMPARE(rebuildsAtFrame, 0);
}

// A reload can change a proposal after its card was drawn and before the card shows the change:
// an Approve pressed then is for what the user read, so it is refused and nothing is sent.
void TstEmailOverviewScreen::aPressActsOnTheProposalAsDrawn()
{
    ScreenFixture fixture;
    QQuickView window;
    fixture.prepare(window, 1000, 900);
    window.setSource(QUrl(u"qrc:/Halvic/Email/EmailZoomableInboxView.qml"_s));
    QVERIFY(window.status() == QQuickView::Ready);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *controller = window.rootObject()->property("controller").value<EmailOverviewScreenController *>();
    QVERIFY(controller);
    EmailOverviewRowsModel *rows = controller->rows();
    QVERIFY(fixture.settle(rows));
    const int row = rows->rowOf(u"handledByZovo.evt-1"_s);
    QVERIFY(row >= 0);
    QQuickItem *column = shownItem(window.rootObject(), u"overview.column"_s);
    QMetaObject::invokeMethod(column, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
    QQuickItem *approve = nullptr;
    QTRY_VERIFY((approve = shownItem(window.rootObject(), u"overview.work.approve.evt-1"_s)) != nullptr
                && approve->isEnabled());

    // The assistant rewrites the proposal; the reload brings it, and the press lands before the
    // rows are rebuilt from it.
    InboxWorkEventRecord &event = fixture.overview.cloud.workEvents[0];
    event.revision = 3;
    event.proposal->summary = u"Reply with a quote twice as high"_s;
    event.approvalRequest->effect.proposal = *event.proposal;
    event.approvalRequest->proposalRevision = 2;
    event.approvalRequest->payloadHash = event.approvalRequest->effect.canonicalPayloadHash();
    bool pressed = false;
    const QMetaObject::Connection press =
        connect(fixture.overview.model.get(), &EmailZoomableInboxViewModel::overviewChanged, this, [&] {
            if (pressed || fixture.overview.model->overview().handledByZovo.isEmpty()
                || fixture.overview.model->overview().handledByZovo.first().revision != 3)
                return;
            pressed = true;
            QVERIFY(QMetaObject::invokeMethod(approve, "clicked"));
        });
    fixture.overview.server.clearRequests();
    awaitTask(controller->reload());
    disconnect(press);
    QVERIFY(pressed);
    fixture.overview.server.roundTrip();
    QCOMPARE(fixture.overview.requestsTo("/api/inbox/work/evt-1/approve"), 0);
    QTRY_COMPARE(fixture.overview.model->workActionErrors().value(u"evt-1"_s),
                 u"This work changed. Review its current proposal before acting."_s);
    // Once the card shows the new proposal, a press approves that one.
    QVERIFY(fixture.settle(rows));
    QTRY_VERIFY((approve = shownItem(window.rootObject(), u"overview.work.approve.evt-1"_s)) != nullptr
                && approve->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(approve, "clicked"));
    QTRY_COMPARE(fixture.overview.requestsTo("/api/inbox/work/evt-1/approve"), 1);
}

// The progress indicator stands in Refresh's place while the Overview loads: the keyboard focus
// of a user who pressed Refresh goes to it and comes back, rather than being lost with the button.
void TstEmailOverviewScreen::refreshKeepsTheKeyboardThroughItsLoad()
{
    ScreenFixture fixture;
    QQuickView window;
    fixture.prepare(window, 1000, 900);
    window.setSource(QUrl(u"qrc:/Halvic/Email/EmailZoomableInboxView.qml"_s));
    QVERIFY(window.status() == QQuickView::Ready);
    window.show();
    window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *controller = window.rootObject()->property("controller").value<EmailOverviewScreenController *>();
    QVERIFY(controller);
    QVERIFY(fixture.settle(controller->rows()));
    window.rootObject()->forceActiveFocus();
    QTest::keyClick(&window, Qt::Key_Tab);
    QCOMPARE(window.activeFocusItem()->objectName(), u"overview.refresh"_s);

    fixture.overview.server.setHolding(true);
    QTest::keyClick(&window, Qt::Key_Space);
    QTRY_VERIFY(fixture.overview.model->isLoading());
    QTRY_COMPARE(window.activeFocusItem()->objectName(), u"overview.loading"_s);
    QVERIFY(!shownItem(window.rootObject(), u"overview.refresh"_s)->isVisible());
    fixture.overview.server.setHolding(false);
    fixture.overview.server.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.overview.model->isLoading(), 30000);
    QTRY_COMPARE(window.activeFocusItem()->objectName(), u"overview.refresh"_s);
}

// A click is no keyboard focus: neither the header's row nor Refresh is outlined, through the
// load it starts and after it.
void TstEmailOverviewScreen::aClickOnRefreshDrawsNoKeyboardRing()
{
    ScreenFixture fixture;
    QQuickView window;
    fixture.prepare(window, 1000, 900);
    window.setSource(QUrl(u"qrc:/Halvic/Email/EmailZoomableInboxView.qml"_s));
    QVERIFY(window.status() == QQuickView::Ready);
    window.show();
    window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *controller = window.rootObject()->property("controller").value<EmailOverviewScreenController *>();
    QVERIFY(controller);
    QVERIFY(fixture.settle(controller->rows()));
    QQuickItem *refresh = shownItem(window.rootObject(), u"overview.refresh"_s);
    QVERIFY(refresh);
    const auto ringsShown = [&] {
        QStringList shown;
        for (QQuickItem *ring : window.rootObject()->findChildren<QQuickItem *>())
            if ((ring->objectName() == u"overview.focusRing"_s || ring->objectName() == u"halvic.focusRing"_s)
                && ring->isVisible())
                shown.append(ring->parentItem() ? ring->parentItem()->objectName() : ring->objectName());
        return shown;
    };

    fixture.overview.server.setHolding(true);
    QTest::mouseClick(&window, Qt::LeftButton, {},
                      refresh->mapToScene(QPointF(refresh->width() / 2, refresh->height() / 2)).toPoint());
    QTRY_VERIFY(fixture.overview.model->isLoading());
    QTRY_COMPARE(window.activeFocusItem()->objectName(), u"overview.loading"_s);
    QVERIFY2(ringsShown().isEmpty(), qPrintable(ringsShown().join(u", "_s)));
    fixture.overview.server.setHolding(false);
    fixture.overview.server.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.overview.model->isLoading(), 30000);
    QTRY_COMPARE(window.activeFocusItem()->objectName(), u"overview.refresh"_s);
    QVERIFY2(ringsShown().isEmpty(), qPrintable(ringsShown().join(u", "_s)));
}

void TstEmailOverviewScreen::aRequestCardsActionRowFollowsItsWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("oneRow");
    QTest::newRow("wide") << 1000 << true;
    QTest::newRow("narrow") << 330 << false;
}

// Mark done stands at the trailing edge of the card's one action row where the row fits, and
// under the other two where it does not; the detail line is there even when the request has none.
void TstEmailOverviewScreen::aRequestCardsActionRowFollowsItsWidth()
{
    QFETCH(int, width);
    QFETCH(bool, oneRow);
    ScreenFixture fixture;
    fixture.overview.cloud.obligations[0].detail.clear();
    QQuickView window;
    fixture.prepare(window, width, 900);
    window.setSource(QUrl(u"qrc:/Halvic/Email/EmailZoomableInboxView.qml"_s));
    QVERIFY(window.status() == QQuickView::Ready);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QQuickItem *card = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((card = shownItem(window.rootObject(), u"overview.obligation.ob-1"_s)) != nullptr, 30000);
    QQuickItem *resolve = shownItem(card, u"overview.obligation.resolve.ob-1"_s);
    QQuickItem *why = shownItem(card, u"overview.obligation.why.ob-1"_s);
    QQuickItem *title = shownItem(card, u"overview.obligation.title.ob-1"_s);
    QVERIFY(resolve && why && title);
    QTRY_VERIFY(resolve->width() > 0);
    const auto inCard = [card](QQuickItem *item) {
        return item->mapRectToItem(card, QRectF(0, 0, item->width(), item->height()));
    };
    const QRectF done = inCard(resolve);
    const QRectF reason = inCard(why);
    // The card's content column, which the title fills.
    const QRectF line = inCard(title->parentItem());
    if (oneRow) {
        QCOMPARE(done.center().y(), reason.center().y());
        // The trailing edge: where the title's full width ends.
        QVERIFY2(qAbs(done.right() - line.right()) < 1.0,
                 qPrintable(u"%1 against %2"_s.arg(done.right()).arg(line.right())));
    } else {
        QVERIFY(done.top() >= reason.bottom());
        QCOMPARE(done.left(), line.left());
    }
    QVERIFY(done.right() <= card->width());
    QQuickItem *detail = shownItem(card, u"overview.obligation.detail.ob-1"_s);
    QVERIFY(detail);
    QVERIFY(detail->isVisible());
}

// A link's host, the target bot's label, an owning bot's label, an explanation and a source's
// account come from the cloud as long unbroken words: each wraps within its card (on the screen and
// in the routing-details sheet), and the card draws nothing past its own edges.
void TstEmailOverviewScreen::longCloudTextsStayInsideTheirCards()
{
    ScreenFixture fixture;
    QString host;
    for (const char letter : {'a', 'b', 'c', 'd', 'e'})
        host += QString(59, QLatin1Char(letter)) + u'.';
    host += u"example.com"_s;
    const QString word(300, u'x');
    InboxWorkEventRecord &work = fixture.overview.cloud.workEvents[1];
    work.externalLinks = {u"https://"_s + host + u"/quote"_s};
    work.targetBotLabel = word;
    MailAnalysisRecord conflict = analysis(u"an-conflict"_s, false);
    conflict.owningBotLabel = word;
    const QString explanation(300, u'y');
    conflict.explanation = explanation;
    fixture.overview.cloud.routingConflicts = {conflict};
    ReviewArchiveRecord review = completedReview(u"rv-long"_s, ReviewProviderStatus::partial);
    ReviewArchiveSource source;
    source.accountId = word;
    source.emailId = u"em-long"_s;
    // A failed source is listed without asking.
    source.status = ReviewSourceStatus::failed;
    review.sources = {source};
    fixture.overview.cloud.reviews = {review};

    QQuickView window;
    fixture.prepare(window, 600, 900);
    window.setSource(QUrl(u"qrc:/Halvic/Email/EmailZoomableInboxView.qml"_s));
    QVERIFY(window.status() == QQuickView::Ready);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *controller = window.rootObject()->property("controller").value<EmailOverviewScreenController *>();
    QVERIFY(controller);
    QVERIFY(fixture.settle(controller->rows()));
    QQuickItem *column = shownItem(window.rootObject(), u"overview.column"_s);
    QVERIFY(column);

    struct Case
    {
        QString row, card, text; ///< the row's key, its card's name, the text drawn in it
        bool why = false; ///< the card of the row's routing-details sheet, not the row's own
    };
    const QList<Case> cases{
        {u"handledByZovo.evt-2"_s, u"overview.work.evt-2"_s, host},
        {u"handledByZovo.evt-2"_s, u"overview.work.evt-2"_s, word},
        {u"routingConflicts.an-conflict"_s, u"overview.analysis.an-conflict"_s, word},
        {u"history.rv-long"_s, u"overview.review.rv-long"_s, word},
        // The owning bot's label again, as the conflict's routing details list it.
        {u"routingConflicts.an-conflict"_s, u"inbox.why.card"_s, word, true},
        {u"routingConflicts.an-conflict"_s, u"inbox.why.card"_s, explanation, true},
    };
    for (const Case &shown : cases) {
        QTRY_VERIFY2_WITH_TIMEOUT(controller->rows()->rowOf(shown.row) >= 0, qPrintable(shown.row), 30000);
        QMetaObject::invokeMethod(column, "positionViewAtIndex", Q_ARG(int, controller->rows()->rowOf(shown.row)),
                                  Q_ARG(int, 0));
        if (shown.why) {
            // The sheet of the case before has gone first, so that its card is not taken for this one's.
            QTRY_VERIFY(!shownItem(window.contentItem(), shown.card));
            controller->showWhy(controller->rows()->rowOf(shown.row));
        }
        const auto closing = qScopeGuard([&] {
            if (shown.why)
                controller->dismissWhy();
        });
        // Found again at each look: a sheet's rows are made again as its details come in. The sheets
        // are on the window's overlay, outside the screen's own item.
        QQuickItem *card = nullptr;
        QQuickItem *text = nullptr;
        const auto found = [&] {
            card = shownItem(window.contentItem(), shown.card);
            text = card ? itemShowing(card, shown.text) : nullptr;
            return card && card->width() > 0 && card->height() > 0 && text && text->isVisible();
        };
        QTRY_VERIFY2(found(), qPrintable(shown.card));
        const auto area = [&] { return text->mapRectToItem(card, QRectF(0, 0, text->width(), text->height())); };
        // The card grows to its wrapped text on the next polish of the layouts.
        QTRY_VERIFY2(found() && area().left() >= 0 && area().right() <= card->width()
                         && area().bottom() <= card->height(),
                     qPrintable(u"%1: %2..%3 of %4, bottom %5 of %6"_s.arg(shown.card)
                                    .arg(area().left())
                                    .arg(area().right())
                                    .arg(card->width())
                                    .arg(area().bottom())
                                    .arg(card->height())));
        // Wrapped, not cut: the text's lines take all the height they need.
        QVERIFY2(text->property("lineCount").toInt() > 1, qPrintable(shown.card));
        QVERIFY2(!text->property("truncated").toBool(), qPrintable(shown.card));
        QVERIFY2(card->clip(), qPrintable(shown.card));
    }
}

void TstEmailOverviewScreen::anOwningBotsLabelKeepsItsWordsWhole_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("label");
    for (const int width : {1000, 1600})
        for (const QString &label : {u"Builder"_s, u"Routing Builder"_s})
            QTest::addRow("%d, %s", width, qPrintable(label)) << width << label;
}

// An owning bot's label with room beside the conflict card's buttons is drawn on one line: the
// card gives it its whole width, and never breaks a word of it for want of a fraction of a pixel.
void TstEmailOverviewScreen::anOwningBotsLabelKeepsItsWordsWhole()
{
    QFETCH(int, width);
    QFETCH(QString, label);
    ScreenFixture fixture;
    MailAnalysisRecord conflict = analysis(u"an-conflict"_s, false);
    conflict.owningBotLabel = label;
    fixture.overview.cloud.routingConflicts = {conflict};
    QQuickView window;
    fixture.prepare(window, width, 1000);
    window.setSource(QUrl(u"qrc:/Halvic/Email/EmailZoomableInboxView.qml"_s));
    QVERIFY(window.status() == QQuickView::Ready);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *controller = window.rootObject()->property("controller").value<EmailOverviewScreenController *>();
    QVERIFY(controller);
    QVERIFY(fixture.settle(controller->rows()));
    QQuickItem *column = shownItem(window.rootObject(), u"overview.column"_s);
    QVERIFY(column);
    QTRY_VERIFY_WITH_TIMEOUT(controller->rows()->rowOf(u"routingConflicts.an-conflict"_s) >= 0, 30000);
    QMetaObject::invokeMethod(column, "positionViewAtIndex",
                              Q_ARG(int, controller->rows()->rowOf(u"routingConflicts.an-conflict"_s)), Q_ARG(int, 0));
    QQuickItem *owner = nullptr;
    QTRY_VERIFY((owner = shownItem(window.rootObject(), u"overview.analysis.owner.an-conflict"_s))
                && owner->width() > 0);
    // Laid out again once the card has its width.
    QTRY_VERIFY2(owner->property("lineCount").toInt() == 1,
                 qPrintable(u"\"%1\" takes %2 lines, %3 wide of its %4"_s.arg(label)
                                .arg(owner->property("lineCount").toInt())
                                .arg(owner->width())
                                .arg(owner->implicitWidth())));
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
    // Every kind of card: a request of each form, and both kinds of analysis.
    fixture.overview.cloud.obligations[1] = test::overviewObligation(u"ob-info"_s);
    MailObligationRecord &information = fixture.overview.cloud.obligations[1];
    information.title = u"Who is coming to the offsite?"_s;
    information.responseRequest->kind = u"information"_s;
    information.responseRequest->prompt = u"Tell the organiser"_s;
    information.responseRequest->options.reset();
    information.responseRequest->fields =
        QList<ObligationResponseRequest::Field>{{u"name"_s, u"Names"_s, true}, {u"note"_s, u"Note"_s, false}};
    fixture.overview.cloud.routingConflicts = {analysis(u"an-conflict"_s, false)};
    fixture.overview.cloud.security = {analysis(u"an-risk"_s, true)};
    QQuickView window;
    fixture.prepare(window, 1000, 1400);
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

    // Each kind of card alone, as the page shows it.
    auto *controller = window.rootObject()->property("controller").value<EmailOverviewScreenController *>();
    QVERIFY(controller);
    QQuickItem *column = shownItem(window.rootObject(), u"overview.column"_s);
    const auto shoot = [&](const QString &key, const QString &name, const QString &file) {
        const int row = controller->rows()->rowOf(key);
        QVERIFY2(row >= 0, qPrintable(key));
        QMetaObject::invokeMethod(column, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
        QQuickItem *card = nullptr;
        QTRY_VERIFY2((card = shownItem(window.rootObject(), name)) != nullptr, qPrintable(name));
        QTRY_VERIFY(card->height() > 0 && card->width() > 0);
        const QImage page = test::saveWindowShot(&window, u"overview-page-"_s + theme);
        const QRectF area = card->mapRectToScene(QRectF(-8, -8, card->width() + 16, card->height() + 16));
        const QImage alone = page.copy(area.toAlignedRect().intersected(page.rect()));
        QVERIFY(test::saveArtifact(alone, u"overview-card-"_s + file + u'-' + theme));
    };
    shoot(u"header"_s, u"overview.header"_s, u"header"_s);
    shoot(u"needsYou.ob-1"_s, u"overview.obligation.ob-1"_s, u"request-choice"_s);
    shoot(u"needsYou.ob-info"_s, u"overview.obligation.ob-info"_s, u"request-information"_s);
    shoot(u"summaries.dg-1"_s, u"overview.digest.dg-1"_s, u"summary"_s);
    shoot(u"handledByZovo.evt-1"_s, u"overview.work.evt-1"_s, u"work-approval"_s);
    shoot(u"handledByZovo.evt-2"_s, u"overview.work.evt-2"_s, u"work-draft"_s);
    shoot(u"routingConflicts.an-conflict"_s, u"overview.analysis.an-conflict"_s, u"routing-conflict"_s);
    shoot(u"security.an-risk"_s, u"overview.analysis.an-risk"_s, u"security"_s);

    // A summary archived after review, with its undo; a request marked done, with its own.
    controller->archiveDigest(controller->rows()->rowOf(u"summaries.dg-1"_s));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.overview.cloud.reviews.size(), 1, 30000);
    const QString review = fixture.overview.cloud.reviews.first().id;
    QTRY_VERIFY_WITH_TIMEOUT(controller->rows()->rowOf(u"history."_s + review) >= 0, 30000);
    // Once the cloud said the archive may be undone.
    const auto shownCard = [&](const QString &key) {
        const EmailOverviewRowsModel *rows = controller->rows();
        return rows->data(rows->index(rows->rowOf(key)), EmailOverviewRowsModel::CardRole).toMap();
    };
    QTRY_VERIFY_WITH_TIMEOUT(shownCard(u"history."_s + review).value(u"undoEnabled"_s).toBool(), 30000);
    shoot(u"history."_s + review, u"overview.review."_s + review, u"review"_s);
    controller->markDone(controller->rows()->rowOf(u"needsYou.ob-1"_s));
    QTRY_VERIFY_WITH_TIMEOUT(controller->rows()->rowOf(u"needsYou.lastResolved"_s) >= 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(shownCard(u"needsYou.lastResolved"_s).value(u"enabled"_s).toBool(), 30000);
    shoot(u"needsYou.lastResolved"_s, u"overview.obligation.lastResolved"_s, u"last-resolved"_s);

    // Nothing left to review.
    fixture.overview.cloud.obligations.clear();
    fixture.overview.cloud.summaries.clear();
    fixture.overview.cloud.workEvents.clear();
    fixture.overview.cloud.routingConflicts.clear();
    fixture.overview.cloud.security.clear();
    awaitTask(controller->reload());
    shoot(u"checkpointClear"_s, u"overview.checkpointClear"_s, u"checkpoint-clear"_s);
}

QTEST_MAIN(TstEmailOverviewScreen)
#include "tst_EmailOverviewScreen.moc"
