// The application's side of the launch benchmark (bench/launch.py): the main window, its root
// view and the workspace model exactly as the application makes them, over an owner database
// that already holds the mailbox. Sign-in and the update driver are left out: the owner is the
// one the database was written for, and no cloud is reached.
//
//   launch_app prepare <folder> <messages>   writes the synthetic mailbox (realistic, or the
//                                             uniform fixture with HALVIC_BENCH_MAILBOX=uniform),
//                                             cut to <messages> messages, once through the store,
//                                             and starts on it without a window until the
//                                             list's image is written, as a first start leaves
//                                             it (not with HALVIC_BENCH_LIST_IMAGE=0)
//   launch_app change <folder>                changes the stored mailbox as a session after the
//                                             image's does: the newest three messages read or
//                                             unread in place and a page with one new message
//                                             merged, no new image written
//   launch_app run <folder>                   starts (with the clock HALVIC_BENCH_CLOCK_DAYS
//                                             days on, as the first start of a later day does
//                                             when set), prints the wall-clock time (nanoseconds
//                                             since the epoch) of the first frame that shows
//                                             list rows ("first-rows-frame"), then that of the
//                                             first frame that shows the whole mailbox's rows
//                                             ("whole-rows-frame", from the stored list image
//                                             or the loaded snapshot), then that of the loaded
//                                             snapshot's own rows ("snapshot-rows-frame"), and
//                                             quits; before them,
//                                             the moments the main window's QML starts and
//                                             ends being made ("window-loading",
//                                             "window-created"), its compilation ends
//                                             ("window-compiled") and OpenGL is set up and
//                                             the shared context installed ("opengl-ready"),
//                                             those of the way there
//                                             ("main-entered", "app-created",
//                                             "model-created", "engine-created"), and the
//                                             moments the whole load is applied and its rows
//                                             come ("whole-load-applied", "whole-rows-listed");
//                                             and the first frame of any kind ("first-frame"),
//                                             before which the window shows black; and the
//                                             first frame that draws the main window's views
//                                             ("views-frame"), its first frame drawing only its
//                                             frame, the menu bar and the list's rows
#include "../BenchMailbox.h"
#include "app-core/desktop/HalvicHeap.h"
#include "app-core/desktop/HalvicSceneBatches.h"
#include "app-core/desktop/HalvicWindowUpdates.h"
#include "app-core/desktop/HalvicWorkerThreads.h"
#include "app-core/identity/HalvicAppIdentity.h"
#include "app-core/theme/HalvicThemeManager.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "core/mail-ui/EmailModelRootWorkspace.h"
#include "core/model/EmailFixtureData.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailSQLiteStore.h"
#include "core/workspace/EmailFirstScreenFrames.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/DateClock.h"
#include "foundation/UserDefaults.h"
#include "keychain/Keychain.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

const QString owner = u"launch-benchmark:personal"_s;

/// The database keys of the benchmark's synthetic owner, kept in a file of the benchmark's own
/// folder between the run that writes the mailbox and the runs that open it. Only for the
/// synthetic mailbox: the application keeps its keys in the desktop's secret service.
class FolderKeychain final : public Keychain
{
public:
    explicit FolderKeychain(QString path)
        : m_path(std::move(path))
    {
        QFile file(m_path);
        if (file.open(QIODevice::ReadOnly))
            m_items = QJsonDocument::fromJson(file.readAll()).object();
    }
    std::optional<QByteArray> read(const KeychainItem &item) override
    {
        const QJsonValue value = m_items.value(key(item));
        if (value.isUndefined())
            return std::nullopt;
        return QByteArray::fromBase64(value.toString().toLatin1());
    }
    void write(const KeychainItem &item, const QByteArray &secret) override
    {
        m_items.insert(key(item), QString::fromLatin1(secret.toBase64()));
        save();
    }
    bool remove(const KeychainItem &item) override
    {
        const bool had = m_items.contains(key(item));
        m_items.remove(key(item));
        save();
        return had;
    }

private:
    static QString key(const KeychainItem &item)
    {
        return item.service + u'|' + item.account + u'|' + item.accessGroup;
    }
    void save() const
    {
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.write(QJsonDocument(m_items).toJson(QJsonDocument::Compact));
        }
    }

    QString m_path;
    QJsonObject m_items;
};

/// An event of the run with its wall-clock time, for bench/launch.py.
void printEvent(const char *event)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::printf("%s %lld\n", event,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
}

qint64 threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

std::shared_ptr<EmailProjectionStore> ownerStore(const QDir &folder, UserDefaults &defaults)
{
    auto keys =
        std::make_shared<EmailKeychainLocalKeys>(std::make_shared<FolderKeychain>(folder.filePath(u"keys.json"_s)));
    auto store = std::make_shared<EmailProjectionStore>(
        &defaults, EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
        QUrl::fromLocalFile(folder.filePath(u"tenants"_s)), std::nullopt, keys, std::nullopt);
    store->activateOwner(owner);
    return store;
}

/// The workspace model over the owner's database, made exactly as the application makes it.
struct Workspace
{
    explicit Workspace(const QDir &folder)
        : defaults(folder.filePath(u"defaults.json"_s))
        , model(dependencies(folder, defaults))
        , workspace(&model, HalvicAppIdentity::emailMac)
        , rootState(rootDependencies(workspace, defaults))
    {
        model.selection()->setDestination(EmailDestination::allMail);
    }

    static EmailWorkspaceViewModel::Dependencies dependencies(const QDir &folder, UserDefaults &defaults)
    {
        EmailWorkspaceViewModel::Dependencies made(defaults);
        made.store = ownerStore(folder, defaults);
        made.contentStore =
            std::make_shared<EmailContentStore>(QUrl::fromLocalFile(folder.filePath(u"content"_s)),
                                                HalvicAppIdentity::emailMac, u"personal-inbox"_s, std::nullopt, false);
        made.ruleStore =
            std::make_shared<EmailFeedRuleStore>(&defaults, EmailFeedRuleStore::customRulesKey, std::nullopt);
        made.cloudSessionIsAuthorized = false;
        return made;
    }

    static EmailAppRootView::Dependencies rootDependencies(EmailModelRootWorkspace &workspace, UserDefaults &defaults)
    {
        EmailAppRootView::Dependencies root;
        root.workspace = &workspace;
        root.defaults = &defaults;
        root.usesCloudAuthentication = false;
        root.setDockBadge = [](const std::optional<QString> &) {};
        return root;
    }

    UserDefaults defaults;
    EmailWorkspaceViewModel model;
    EmailModelRootWorkspace workspace;
    EmailAppRootView rootState;
};

int prepare(const QDir &folder, qsizetype count)
{
    // The newest `count` messages of the mailbox HALVIC_BENCH_MAILBOX chooses (realistic unless
    // "uniform").
    const ChunkedList<EmailMessageProjection> messages = bench::mailboxMessages(qint64(count), Date::now());
    const ChunkedList<EmailThreadProjection> threads = EmailProjectionBuilder::threads(messages);
    {
        UserDefaults defaults(folder.filePath(u"defaults.json"_s));
        ownerStore(folder, defaults)
            ->saveSnapshot(EmailWorkspaceSnapshot::make(messages, threads, {}, {}, Date::now()), true, false);
    }
    std::printf("wrote %lld messages in %lld threads (%s)\n", static_cast<long long>(messages.size()),
                static_cast<long long>(threads.size()), bench::mailboxShapeName());
    // As a first start leaves the store once it has shown the whole list: readied, and the list's
    // image written (unless HALVIC_BENCH_LIST_IMAGE is "0": as a first start finds it). Without a
    // window, the whole list's frame is its wait's end.
    if (qEnvironmentVariable("HALVIC_BENCH_LIST_IMAGE") == u"0"_s)
        return 0;
    Workspace started(folder);
    started.model.setDeferredWorkWaitsForWholeList(std::chrono::milliseconds(1));
    started.model.setListImageQuietPeriod(std::chrono::milliseconds(1));
    int exitCode = 1;
    QObject::connect(&started.model, &EmailWorkspaceViewModel::listImageWritten, &started.model,
                     [&exitCode](bool written) {
                         if (!written)
                             return;
                         std::printf("wrote the list image\n");
                         exitCode = 0;
                         QCoreApplication::quit();
                     });
    QTimer::singleShot(std::chrono::minutes(2), qApp, [] { QCoreApplication::quit(); });
    started.rootState.startUpAheadOfWindow();
    QApplication::exec();
    if (exitCode != 0)
        std::fprintf(stderr, "no list image was written\n");
    return exitCode;
}

int change(const QDir &folder)
{
    UserDefaults defaults(folder.filePath(u"defaults.json"_s));
    const std::shared_ptr<EmailSQLiteStore> database = ownerStore(folder, defaults)->ownedDatabase();
    const EmailWorkspaceSnapshot stored = database->loadSnapshot();
    // As a session saves them: the newest three messages read or unread in place, then a page with one new
    // message merged.
    const bool read =
        database
            ->saveMessagesInPlace(
                [](const ChunkedList<EmailMessageProjection> &messages,
                   const EmailSQLiteStore::PositionsOf &) -> std::optional<QList<EmailSQLiteStore::MessageChange>> {
                    QList<EmailSQLiteStore::MessageChange> changes;
                    for (qsizetype position = 0; position < std::min<qsizetype>(3, messages.size()); ++position) {
                        EmailMessageProjection message = messages.at(position);
                        message.isUnread = false;
                        changes.append({position, std::move(message)});
                    }
                    return changes;
                },
                Date::now(), false)
            .has_value();
    EmailMessageProjection arrived = stored.messages.at(0);
    arrived.id = u"launch-benchmark-new-message"_s;
    arrived.providerMessageId = u"launch-benchmark-new-message"_s;
    arrived.providerThreadId = u"launch-benchmark-new-thread"_s;
    arrived.inReplyToProviderMessageId = {};
    arrived.subject = u"A message that came after the list's image"_s;
    arrived.receivedAt = Date::now();
    arrived.isUnread = true;
    ChunkedList<EmailMessageProjection> page;
    page.append(arrived);
    const bool merged = database->mergeMessagesInPlace(page, Date::now(), false).has_value();
    std::printf("changed the mailbox: read in place %d, merged in place %d\n", int(read), int(merged));
    return read && merged ? 0 : 1;
}

int run(const QDir &folder)
{
    Workspace started(folder);
    EmailWorkspaceViewModel &model = started.model;
    EmailAppRootView &rootState = started.rootState;
    // As the application does: the stored mail is read while the window's QML is made, the
    // whole of it right after the first screen's threads, and the work that can wait (the
    // reading pane's web views among it) once the window has drawn the whole list.
    model.setDeferredWorkWaitsForWholeList(std::chrono::milliseconds(1000));
    model.setWebViewsWaitForWholeList(std::chrono::milliseconds(3000));
    rootState.startUpAheadOfWindow();
    printEvent("model-created");
    // The moments the whole load is applied ("whole-load-applied") and its rows come, before the
    // window's views take them ("whole-rows-listed"): from the load's end to the rows is their
    // derivation, from the rows to the frame the GUI's and the render thread's share.
    QObject::connect(&model, &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged, &model,
                     [] { printEvent("whole-load-applied"); });
    bool listedWholeRows = false;
    QObject::connect(&model, &EmailWorkspaceViewModel::allMailRowsChanged, &model, [&model, &listedWholeRows] {
        if (!listedWholeRows && model.hasLoadedSnapshotFromStore() && !model.isDerivingAllMail()) {
            listedWholeRows = true;
            printEvent("whole-rows-listed");
        }
    });

    QQmlApplicationEngine engine;
    printEvent("engine-created");
    engine.setInitialProperties(
        {{u"rootState"_s, QVariant::fromValue(&rootState)}, {u"workspace"_s, QVariant::fromValue(&model)}});
    printEvent("window-loading");
    const qint64 cpuBefore = threadCpuMicroseconds();
    // Modules compiled into the executable are found under qrc:/, as in the application.
    engine.addImportPath(u"qrc:/"_s);
    // As the application does: the window's QML is compiled while OpenGL is set up, and the
    // window made once it is.
    const QUrl mainWindowUrl(u"qrc:/Halvic/EmailApp/EmailMainWindow.qml"_s);
    const QQmlComponent mainWindowType(&engine, mainWindowUrl);
    printEvent("window-compiled");
    EmailMailWebEngine::installSharedContext();
    printEvent("opengl-ready");
    engine.load(mainWindowUrl);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    printEvent("window-created");
    // The GUI thread's own time for it: what a loaded machine adds to the wall time is not in it.
    std::printf("window-cpu-us %lld\n", static_cast<long long>(threadCpuMicroseconds() - cpuBefore));
    // The first rows may be the stored first screen's; the run goes on until the whole mailbox
    // is on the list, so its peak memory includes the whole load.
    bool shownFirstRows = false;
    bool shownWholeRows = false;
    bool shownSnapshotRows = false;
    // The first frame of any kind: until it the window is black on the screen.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [] { printEvent("first-frame"); }, Qt::SingleShotConnection);
    followFirstScreenFrames(&model, window);
    // Rows that join below the visible ones may not change a pixel: a frame is asked for anyway.
    QObject::connect(&model, &EmailWorkspaceViewModel::allMailRowsChanged, window, [window] { window->update(); });
    // The main window's first frame shows its frame and the rows of its first frame's own list,
    // its views from the next one on: the rows of a frame are those of the views' list once the
    // views were drawn, before that those of the first frame's list. Read on the render thread
    // while the GUI thread waits for the frame's synchronisation.
    std::atomic<bool> drewViews = false;
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [window, &drewViews] {
            const QVariant views = window->property("rootView");
            drewViews = !views.isValid() || views.value<QObject *>() != nullptr;
        },
        Qt::DirectConnection);
    bool shownViews = false;
    // The row tapped in the whole list's frame, and whether the reading pane has shown it.
    const bool opensRow = qEnvironmentVariableIsSet("HALVIC_LAUNCH_OPEN_ROW");
    QString tapped;
    bool opened = !opensRow;
    const auto finish = [] {
        // With HALVIC_LAUNCH_SETTLE_MS the run goes on that long, so the memory the work after
        // the whole list takes (the readying, the deferred work, the web views) is measured.
        const int settle = qEnvironmentVariableIntValue("HALVIC_LAUNCH_SETTLE_MS");
        if (settle <= 0) {
            QCoreApplication::quit();
            return;
        }
        QTimer::singleShot(settle, qApp, [] {
            printEvent("settled");
            QCoreApplication::quit();
        });
    };
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window, &model, &shownFirstRows, &shownWholeRows, &shownSnapshotRows, &shownViews, &drewViews, opensRow,
         &tapped, &opened, finish] {
            if (drewViews && !std::exchange(shownViews, true))
                printEvent("views-frame");
            const auto showsRows = [](const QObject *list) {
                return list && list->property("visible").toBool() && list->property("count").toInt() >= 1;
            };
            QObject *list = drewViews ? window->findChild<QObject *>(u"mail.list"_s)
                                      : window->findChild<QObject *>(u"email.firstFrame.list"_s);
            if (!showsRows(list))
                return;
            if (!shownFirstRows) {
                shownFirstRows = true;
                printEvent("first-rows-frame");
            }
            const int count = list->property("count").toInt();
            // Every row of the mailbox is on the list from the stored image (display only) or from
            // the loaded snapshot, whichever comes first; the run goes on until the snapshot's.
            const bool whole = !shownWholeRows && model.showsListImage() && count == model.threadRows()->rowCount();
            if (whole) {
                shownWholeRows = true;
                printEvent("whole-rows-frame");
            }
            const bool loaded = !shownSnapshotRows && model.hasLoadedSnapshotFromStore()
                && !model.showsFirstScreenRows() && !model.isDerivingAllMail() && count == model.allMailRows().size();
            if (loaded) {
                shownSnapshotRows = true;
                if (!std::exchange(shownWholeRows, true))
                    printEvent("whole-rows-frame");
                printEvent("snapshot-rows-frame");
            }
            if (opened && loaded) {
                finish();
                return;
            }
            if (opensRow && tapped.isEmpty() && shownWholeRows && count > 3) {
                // As a click on the row does (EmailAllMailViewModel::rowTapped).
                tapped = model.threadRows()->threadID(3);
                model.focusThread(tapped, true, false);
                window->update();
                return;
            }
            const QObject *placeholder = window->findChild<QObject *>(u"mail.detail.placeholder"_s);
            if (!opened && !tapped.isEmpty() && placeholder && !placeholder->property("visible").toBool()) {
                const std::optional<EmailThreadProjection> shown = model.selectedThread();
                if (shown && shown->id == tapped) {
                    opened = true;
                    printEvent("opened-row-frame");
                    if (shownSnapshotRows)
                        finish();
                }
            }
            if (!opened)
                window->update();
        });
    return QApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    printEvent("main-entered");
    // As the application does, before any other thread exists.
    halvic::HalvicHeap::prepareApplication();
    halvic::EmailMailWebEngine::prepareApplication(halvic::EmailMailWebEngine::SharedContext::madeBeforeFirstWindow);
    halvic::HalvicWindowUpdates::prepareApplication();
    halvic::HalvicSceneBatches::prepareApplication();
    QApplication app(argc, argv);
    halvic::EmailMailWebEngine::startSharedContext();
    HalvicWorkerThreads::limitPool();
    printEvent("app-created");
    QApplication::setOrganizationName(u"Halvic"_s);
    QApplication::setApplicationName(u"halvic-email-launch-benchmark"_s);
    HalvicThemeManager::shared().bootstrap();
    // As the application does: the fonts load on the pool while the window is made.
    QFuture<void> fonts = HalvicThemeManager::loadFontsInBackground();
    const auto fontsLoaded = qScopeGuard([&fonts] { fonts.waitForFinished(); });
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() >= 4 && arguments.at(1) == u"prepare")
        return prepare(QDir(arguments.at(2)), arguments.at(3).toLongLong());
    if (arguments.size() >= 3 && arguments.at(1) == u"change")
        return change(QDir(arguments.at(2)));
    if (arguments.size() >= 3 && arguments.at(1) == u"run") {
        // The first start of a later day: only the benchmark moves the clock the app reads.
        const double days = qEnvironmentVariable("HALVIC_BENCH_CLOCK_DAYS").toDouble();
        if (days != 0)
            DateClock::setOffset(days * 86400);
        return run(QDir(arguments.at(2)));
    }
    std::fprintf(stderr, "usage: launch_app prepare <folder> <messages> | change <folder> | run <folder>\n");
    return 2;
}
