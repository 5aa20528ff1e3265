// A start over an owner database that already holds the mailbox, with the main window made as the
// application makes it: the stored first screen is on the list at once, the whole workspace is
// read once the window has drawn it, and frames keep coming while that read runs. On a real
// display (the xcb platform, where frames are swapped on the render thread) this is the start a
// user gets after a restart.
#include "MainWindowViews.h"
#include "app-core/identity/HalvicAppIdentity.h"
#include "core/compose/EmailComposeRouting.h"
#include "core/drafts/EmailDraftExportSettingsViewModel.h"
#include "core/drafts/EmailMailCommandHistoryViewModel.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "core/mail-ui/EmailModelRootWorkspace.h"
#include "core/mail-ui/EmailThreadDetailPaneModel.h"
#include "core/model/EmailFixtureData.h"
#include "core/model/EmailMessageContent.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/reading/EmailThreadDetailViewModel.h"
#include "core/reading/EmailThreadRenderPool.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailProjectionStore.h"
#include "core/workspace/EmailFirstScreenFrames.h"
#include "core/workspace/EmailWorkspaceSession.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

const QString owner = u"stored-start:personal"_s;
constexpr qsizetype storedMessages = 3000;

/// The model, the root view and the main window, made as the application makes them.
struct StartedWindow
{
    std::unique_ptr<EmailWorkspaceViewModel> model;
    std::unique_ptr<EmailModelRootWorkspace> workspace;
    std::unique_ptr<EmailAppRootView> rootState;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

    ~StartedWindow()
    {
        // The window goes first: it reads the models until it is gone.
        engine.reset();
        rootState.reset();
        workspace.reset();
        model.reset();
    }
    template<typename T>
    T *find(const QString &name = {}) const
    {
        return window ? window->findChild<T *>(name) : nullptr;
    }
};

} // namespace

class TstEmailStoredMailStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void framesWhileTheWholeLoadRunsLeaveOneLoad();
    void theFirstFrameShowsTheStoredRowsWhereTheListWillShowThem_data();
    void theFirstFrameShowsTheStoredRowsWhereTheListWillShowThem();
    void theReadingPanesWebViewWaitsForTheWholeListUnlessAThreadIsOpened_data();
    void theReadingPanesWebViewWaitsForTheWholeListUnlessAThreadIsOpened();

private:
    std::shared_ptr<EmailProjectionStore> ownerStore();
    /// Starts over the stored mailbox; `configure` sets the model's waits before the load starts.
    /// Frames are followed only with `followsFrames`; the window opens `width` wide, or as wide as
    /// it opens in the application with 0.
    /// With `awaitsStoredRows`, the window is made once the stored rows are on the model's list, as
    /// a start whose read of them wins the race with the window's making has them.
    std::unique_ptr<StartedWindow> start(const std::function<void(EmailWorkspaceViewModel &)> &configure,
                                         bool followsFrames, int width = 0, bool awaitsStoredRows = false);

    EmailWorkspaceSnapshot m_stored;
    std::shared_ptr<EmailContentStore> m_contentStore;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::shared_ptr<InMemoryKeychain> m_keychain;
};

std::shared_ptr<EmailProjectionStore> TstEmailStoredMailStart::ownerStore()
{
    auto store = std::make_shared<EmailProjectionStore>(
        m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
        QUrl::fromLocalFile(m_dir->filePath(u"tenants"_s)), std::nullopt,
        std::make_shared<EmailKeychainLocalKeys>(m_keychain), std::nullopt);
    store->activateOwner(owner);
    return store;
}

void TstEmailStoredMailStart::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    m_keychain = std::make_shared<InMemoryKeychain>();
    // The last run left this mailbox behind: enough mail that its whole read takes a while.
    ChunkedList<EmailMessageProjection> messages =
        EmailFixtureData::largeMailboxSnapshot(qint64(storedMessages), Date::now()).messages;
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto &a, const auto &b) { return a.receivedAt > b.receivedAt; });
    messages = messages.first(std::min(storedMessages, messages.size()));
    m_stored = ownerStore()->saveSnapshot(
        EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now()), true,
        false);
    m_contentStore =
        std::make_shared<EmailContentStore>(QUrl::fromLocalFile(m_dir->filePath(u"content"_s)),
                                            HalvicAppIdentity::emailMac, u"personal-inbox"_s, std::nullopt, false);
}

void TstEmailStoredMailStart::cleanup()
{
    m_contentStore.reset();
    m_keychain.reset();
    m_defaults.reset();
    m_dir.reset();
}

std::unique_ptr<StartedWindow>
TstEmailStoredMailStart::start(const std::function<void(EmailWorkspaceViewModel &)> &configure, bool followsFrames,
                               int width, bool awaitsStoredRows)
{
    auto started = std::make_unique<StartedWindow>();
    EmailWorkspaceViewModel::Dependencies dependencies(*m_defaults);
    dependencies.store = ownerStore();
    dependencies.contentStore = m_contentStore;
    dependencies.ruleStore =
        std::make_shared<EmailFeedRuleStore>(m_defaults.get(), EmailFeedRuleStore::customRulesKey, std::nullopt);
    dependencies.cloudSessionIsAuthorized = false;
    started->model = std::make_unique<EmailWorkspaceViewModel>(std::move(dependencies));
    EmailWorkspaceViewModel &model = *started->model;
    model.selection()->setDestination(EmailDestination::allMail);
    started->workspace = std::make_unique<EmailModelRootWorkspace>(&model, HalvicAppIdentity::emailMac);
    EmailAppRootView::Dependencies root;
    root.workspace = started->workspace.get();
    root.defaults = m_defaults.get();
    root.usesCloudAuthentication = false;
    root.setDockBadge = [](const std::optional<QString> &) {};
    root.observesApplicationState = false;
    started->rootState = std::make_unique<EmailAppRootView>(std::move(root));

    configure(model);
    started->rootState->startUpAheadOfWindow();
    if (awaitsStoredRows && !QTest::qWaitFor([&model] { return model.threadRows()->rowCount() > 1; }, 30000))
        return nullptr;
    started->engine = std::make_unique<QQmlApplicationEngine>();
    EmailComposeRouting *routing = EmailComposeRouting::install(&model, started->engine.get());
    if (!routing)
        return nullptr;
    QVariantMap properties{{u"rootState"_s, QVariant::fromValue(started->rootState.get())},
                           {u"workspace"_s, QVariant::fromValue(&model)},
                           {u"mailCommandHistory"_s, QVariant::fromValue(routing->mailCommandHistory())},
                           {u"draftRecovery"_s, QVariant::fromValue(routing->draftRecovery())}};
    if (width > 0)
        properties.insert(u"width"_s, width);
    started->engine->setInitialProperties(properties);
    started->engine->load(QUrl::fromLocalFile(QStringLiteral(HALVIC_MAIN_WINDOW_QML)));
    if (started->engine->rootObjects().isEmpty())
        return nullptr;
    started->window = qobject_cast<QQuickWindow *>(started->engine->rootObjects().constFirst());
    if (!started->window)
        return nullptr;
    if (followsFrames)
        followFirstScreenFrames(&model, started->window);
    return started;
}

void TstEmailStoredMailStart::framesWhileTheWholeLoadRunsLeaveOneLoad()
{
    std::unique_ptr<QSignalSpy> firstScreenFrames;
    std::unique_ptr<QSignalSpy> loaded;
    // The stored mail is read while the window is made, the whole of it once the window has
    // drawn the first screen. The wait is long here so that the window's frames end it, not the
    // time, however slow this machine is.
    const std::unique_ptr<StartedWindow> started = start(
        [&](EmailWorkspaceViewModel &model) {
            firstScreenFrames = std::make_unique<QSignalSpy>(&model, &EmailWorkspaceViewModel::firstScreenWasShown);
            loaded = std::make_unique<QSignalSpy>(&model, &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged);
            model.setWholeLoadWaitsForFirstScreen(std::chrono::seconds(30));
        },
        true);
    QVERIFY(started);
    EmailWorkspaceViewModel &model = *started->model;
    QQuickWindow *window = started->window;

    // A frame after every frame: each is reported while the whole load runs on the pool.
    std::atomic<int> swapped{0};
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, &swapped] {
        ++swapped;
        window->update();
    });
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QObject *list = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((list = window->findChild<QObject *>(u"mail.list"_s)) && model.hasLoadedSnapshotFromStore()
                                 && !model.showsFirstScreenRows() && !model.isDerivingAllMail()
                                 && list->property("count").toInt() == model.allMailRows().size(),
                             120000);
    QVERIFY(firstScreenFrames->count() >= 1);
    QCOMPARE(loaded->count(), 1);
    QCOMPARE(model.snapshot().messages.size(), storedMessages);

    // Frames go on after the load, and the load is not applied again.
    const int before = swapped.load();
    QTRY_VERIFY_WITH_TIMEOUT(swapped.load() >= before + 10, 30000);
    QCOMPARE(loaded->count(), 1);
    QVERIFY(model.session().storedLoadTask()->isFinished());
}

void TstEmailStoredMailStart::theFirstFrameShowsTheStoredRowsWhereTheListWillShowThem_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("the window as it opens") << 1200;
    QTest::newRow("a narrow rail") << 1000;
    QTest::newRow("the narrowest window") << 900;
}

// The window's first frame draws the stored rows before its views are made; once they are, their
// list shows the same rows in the same place, so nothing on the list moves as the window fills in.
void TstEmailStoredMailStart::theFirstFrameShowsTheStoredRowsWhereTheListWillShowThem()
{
    QFETCH(int, width);
    // The read of the stored rows runs on the pool while the window is made; on a busy machine
    // the window's first frame can come first, and draws the list without them then.
    const std::unique_ptr<StartedWindow> started = start([](EmailWorkspaceViewModel &) {}, true, width, true);
    QVERIFY(started);
    QQuickWindow *window = started->window;
    QCOMPARE(window->width(), width);

    struct FirstRow
    {
        QRectF scene;
        QString subject;
    };
    const auto firstRow = [](QObject *list) -> std::optional<FirstRow> {
        QQuickItem *row = nullptr;
        if (!list
            || !QMetaObject::invokeMethod(list, "itemAtIndex", Qt::DirectConnection, Q_RETURN_ARG(QQuickItem *, row),
                                          Q_ARG(int, 0))
            || !row)
            return std::nullopt;
        return FirstRow{row->mapRectToScene(QRectF(0, 0, row->width(), row->height())),
                        row->property("subject").toString()};
    };
    // Read as the first frame is synchronised, the GUI thread waiting for it, whichever thread
    // renders.
    bool firstFrameHadViews = true;
    int firstFrameRows = 0;
    std::optional<FirstRow> drawnFirst;
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [&] {
            firstFrameHadViews = window->property("rootView").value<QObject *>() != nullptr;
            auto *list = window->findChild<QQuickItem *>(u"email.firstFrame.list"_s);
            firstFrameRows = list && list->isVisible() ? list->property("count").toInt() : 0;
            drawnFirst = firstRow(list);
        },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(test::awaitMainWindowViews(window));

    QVERIFY(!firstFrameHadViews);
    QVERIFY2(firstFrameRows > 1, "the first frame drew no rows");
    QVERIFY(drawnFirst);
    QVERIFY(!drawnFirst->subject.isEmpty());
    QQuickItem *list = started->find<QQuickItem>(u"mail.list"_s);
    QVERIFY(list);
    // Once the split view has laid the list out.
    QTRY_COMPARE(firstRow(list).value_or(FirstRow{}).scene, drawnFirst->scene);
    QCOMPARE(firstRow(list)->subject, drawnFirst->subject);
    // The first frame's own rows are gone with it, and its list holds no rows any more.
    QVERIFY(!started->find<QQuickItem>(u"email.firstFrame"_s)->isVisible());
    QCOMPARE(started->find<QQuickItem>(u"email.firstFrame.list"_s)->property("count").toInt(), 0);
}

void TstEmailStoredMailStart::theReadingPanesWebViewWaitsForTheWholeListUnlessAThreadIsOpened_data()
{
    QTest::addColumn<bool>("opensAThread");
    QTest::newRow("the whole list's frame") << false;
    QTest::newRow("a thread opened before it") << true;
}

void TstEmailStoredMailStart::theReadingPanesWebViewWaitsForTheWholeListUnlessAThreadIsOpened()
{
    QFETCH(bool, opensAThread);
    // The bodies of the first inbox thread, which the start focuses, are stored: its page is
    // complete and shown in a web view, whose engine must not start before the whole list is on
    // screen.
    const auto inbox = std::find_if(m_stored.threads.cbegin(), m_stored.threads.cend(),
                                    [](const EmailThreadProjection &thread) { return thread.isInboxThread; });
    QVERIFY(inbox != m_stored.threads.cend());
    const auto storeBodies = [this](const EmailThreadProjection &thread) {
        for (const QString &id : thread.messageIDs)
            m_contentStore->saveMessageContent(
                EmailMessageContent::make(id, u"Body of "_s + id, std::nullopt, {}, Date::now()));
    };
    storeBodies(*inbox);

    // The frames are not followed: the test says when the whole list is drawn.
    const std::unique_ptr<StartedWindow> started = start(
        [](EmailWorkspaceViewModel &model) {
            model.setDeferredWorkWaitsForWholeList(std::chrono::seconds(60));
            model.setWebViewsWaitForWholeList(std::chrono::seconds(60));
        },
        false);
    QVERIFY(started);
    EmailWorkspaceViewModel &model = *started->model;
    QVERIFY(QTest::qWaitForWindowExposed(started->window));
    QTRY_VERIFY_WITH_TIMEOUT(model.awaitsWholeListFrame() && !model.isDerivingAllMail(), 120000);
    QCOMPARE(model.selection()->selectedThreadID(), std::optional<QString>(inbox->id));
    auto *pane = started->find<EmailThreadDetailPaneModel>();
    QVERIFY(pane);
    // The focused thread is on screen, its page ready, and no web view made for it.
    QTRY_VERIFY_WITH_TIMEOUT(pane->detail()->usesWebLayout(), 30000);
    QQuickItem *detail = nullptr;
    QTRY_VERIFY((detail = started->find<QQuickItem>(u"thread.detail"_s)) && detail->isVisible());
    QCOMPARE(started->find<QQuickItem>(u"thread.detail.subject"_s)->property("text").toString(),
             inbox->subject.toString());
    QQuickItem *web = started->find<QQuickItem>(u"thread.detail.web"_s);
    QVERIFY(web);
    auto *pool = started->find<QQuickItem>(u"mail.allMail"_s)->property("renderPool").value<EmailThreadRenderPool *>();
    QVERIFY(pool);
    QTest::qWait(200);
    QVERIFY(!web->property("currentView").value<QQuickItem *>());
    QCOMPARE(pool->entryCount(), 0);

    if (opensAThread) {
        // The user opens the next thread before the whole list was drawn: its page shows.
        const QStringList rows = model.allMailRows().threadIDs();
        const qsizetype at = rows.indexOf(inbox->id);
        QVERIFY(at >= 0 && at + 1 < rows.size());
        const QString nextID = rows.at(at + 1);
        const auto next = std::find_if(m_stored.threads.cbegin(), m_stored.threads.cend(),
                                       [&](const EmailThreadProjection &thread) { return thread.id == nextID; });
        QVERIFY(next != m_stored.threads.cend());
        storeBodies(*next);
        QQuickItem *list = started->find<QQuickItem>(u"mail.list"_s);
        QVERIFY(list);
        list->forceActiveFocus();
        QTest::keyClick(started->window, Qt::Key_J);
        QTRY_COMPARE(model.selection()->selectedThreadID(), std::optional<QString>(next->id));
        const auto showsNextsPage = [&] {
            return pane->detail()->usesWebLayout() && pane->detail()->renderDocumentValue().threadID == nextID;
        };
        QTRY_VERIFY_WITH_TIMEOUT(showsNextsPage(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(web->property("currentView").value<QQuickItem *>(), 30000);
        QVERIFY(pool->hasEntry(next->id));
        QVERIFY(model.awaitsWholeListFrame());
        return;
    }
    // Drawn: the web view is made for the focused thread.
    model.wholeListShown();
    QTRY_VERIFY_WITH_TIMEOUT(web->property("currentView").value<QQuickItem *>(), 30000);
    QVERIFY(pool->hasEntry(inbox->id));
    QCOMPARE(web->property("currentView").value<QQuickItem *>()->parentItem(), web);
}

int main(int argc, char **argv)
{
    // The main window's views may hold web views: the engine is set up before the application.
    halvic::EmailMailWebEngine::prepareApplication();
    QApplication app(argc, argv);
    TstEmailStoredMailStart test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EmailStoredMailStart.moc"
