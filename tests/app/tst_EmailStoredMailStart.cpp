// A start over an owner database that already holds the mailbox, with the main window made as the
// application makes it: the stored first screen is on the list at once, the whole workspace is
// read once the window has drawn it, and frames keep coming while that read runs. On a real
// display (the xcb platform, where frames are swapped on the render thread) this is the start a
// user gets after a restart.
#include "app-core/identity/HalvicAppIdentity.h"
#include "core/compose/EmailComposeRouting.h"
#include "core/drafts/EmailDraftExportSettingsViewModel.h"
#include "core/drafts/EmailMailCommandHistoryViewModel.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "core/mail-ui/EmailModelRootWorkspace.h"
#include "core/model/EmailFixtureData.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailProjectionStore.h"
#include "core/workspace/EmailFirstScreenFrames.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

const QString owner = u"stored-start:personal"_s;
constexpr qsizetype storedMessages = 3000;

} // namespace

class TstEmailStoredMailStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void framesWhileTheWholeLoadRunsLeaveOneLoad();

private:
    std::shared_ptr<EmailProjectionStore> ownerStore();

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
    QList<EmailMessageProjection> messages =
        EmailFixtureData::largeMailboxSnapshot(qint64(storedMessages), Date::now()).messages;
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto &a, const auto &b) { return a.receivedAt > b.receivedAt; });
    messages = messages.first(std::min(storedMessages, messages.size()));
    ownerStore()->saveSnapshot(
        EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now()), true,
        false);
}

void TstEmailStoredMailStart::cleanup()
{
    m_keychain.reset();
    m_defaults.reset();
    m_dir.reset();
}

void TstEmailStoredMailStart::framesWhileTheWholeLoadRunsLeaveOneLoad()
{
    EmailWorkspaceViewModel::Dependencies dependencies(*m_defaults);
    dependencies.store = ownerStore();
    dependencies.contentStore =
        std::make_shared<EmailContentStore>(QUrl::fromLocalFile(m_dir->filePath(u"content"_s)),
                                            HalvicAppIdentity::emailMac, u"personal-inbox"_s, std::nullopt, false);
    dependencies.ruleStore =
        std::make_shared<EmailFeedRuleStore>(m_defaults.get(), EmailFeedRuleStore::customRulesKey, std::nullopt);
    dependencies.cloudSessionIsAuthorized = false;
    EmailWorkspaceViewModel model(std::move(dependencies));
    model.selection()->setDestination(EmailDestination::allMail);
    EmailModelRootWorkspace workspace(&model, HalvicAppIdentity::emailMac);
    EmailAppRootView::Dependencies root;
    root.workspace = &workspace;
    root.defaults = m_defaults.get();
    root.usesCloudAuthentication = false;
    root.setDockBadge = [](const std::optional<QString> &) {};
    root.observesApplicationState = false;
    EmailAppRootView rootState(std::move(root));
    QSignalSpy firstScreenFrames(&model, &EmailWorkspaceViewModel::firstScreenWasShown);
    QSignalSpy loaded(&model, &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged);

    // As the application does: the stored mail is read while the window is made, the whole of it
    // once the window has drawn the first screen. The wait is long here so that the window's
    // frames end it, not the time, however slow this machine is.
    model.setWholeLoadWaitsForFirstScreen(std::chrono::seconds(30));
    rootState.startUpAheadOfWindow();
    QQmlApplicationEngine engine;
    EmailComposeRouting *routing = EmailComposeRouting::install(&model, &engine);
    QVERIFY(routing);
    engine.setInitialProperties({{u"rootState"_s, QVariant::fromValue(&rootState)},
                                 {u"workspace"_s, QVariant::fromValue(&model)},
                                 {u"mailCommandHistory"_s, QVariant::fromValue(routing->mailCommandHistory())},
                                 {u"draftRecovery"_s, QVariant::fromValue(routing->draftRecovery())}});
    engine.load(QUrl::fromLocalFile(QStringLiteral(HALVIC_MAIN_WINDOW_QML)));
    QVERIFY(!engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    QVERIFY(window);
    followFirstScreenFrames(&model, window);

    // A frame after every frame: each is reported while the whole load runs on the pool.
    std::atomic<int> swapped{0};
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, &swapped] {
        ++swapped;
        window->update();
    });
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QObject *list = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (list = window->findChild<QObject *>(u"mail.list"_s)) && model.hasLoadedSnapshotFromStore()
            && !model.showsFirstScreenRows() && !model.isDerivingAllMail()
            && list->property("count").toInt() == model.allMailRows().size(),
        120000);
    QVERIFY(firstScreenFrames.count() >= 1);
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(model.snapshot().messages.size(), storedMessages);

    // Frames go on after the load, and the load is not applied again.
    const int before = swapped.load();
    QTRY_VERIFY_WITH_TIMEOUT(swapped.load() >= before + 10, 30000);
    QCOMPARE(loaded.count(), 1);
    QVERIFY(model.storedLoadTask()->isFinished());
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
