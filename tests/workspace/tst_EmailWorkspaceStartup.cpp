#include "WorkspaceFixture.h"

#include "core/mail-ui/EmailWorkspaceAllMailModel.h"
#include "core/session/EmailBackendAccountStore.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/workspace/EmailWorkspaceActor.h"
#include "core/workspace/EmailWorkspaceSession.h"
#include "foundation/DateClock.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/EmailSQLiteStoreAccess.h"
#include "tests/support/PoolWork.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QMetaEnum>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::workspaceMessage;

namespace {

constexpr int storedThreads = 300;

/// Holds the owner database's lock from a thread of its own, so the whole load waits on the pool
/// while the first screen, read before it, is on the list.
class DatabaseGate
{
public:
    explicit DatabaseGate(EmailSQLiteStore &database)
        : m_database(database)
    {
    }
    ~DatabaseGate() { open(); }

    /// Returns once the lock is held.
    void close()
    {
        std::unique_lock lock(m_mutex);
        m_holder = std::thread([this] {
            std::scoped_lock held(test::EmailSQLiteStoreAccess::lock(m_database));
            std::unique_lock inner(m_mutex);
            m_closed = true;
            m_changed.notify_all();
            m_changed.wait(inner, [this] { return m_opening; });
        });
        m_changed.wait(lock, [this] { return m_closed; });
    }
    void open()
    {
        if (!m_holder.joinable())
            return;
        {
            std::scoped_lock lock(m_mutex);
            m_opening = true;
        }
        m_changed.notify_all();
        m_holder.join();
    }

private:
    EmailSQLiteStore &m_database;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_holder;
    bool m_closed = false;
    bool m_opening = false;
};

/// Blocks this thread as the making of a window does, taking no events, until the shared pool has
/// nothing left to run: whatever the stored load reads without this thread is then read.
bool poolIdleWithoutEvents()
{
    QDeadlineTimer deadline(10000);
    while (QThreadPool::globalInstance()->activeThreadCount() > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

QStringList rowIDs(const EmailThreadRowListModel &rows)
{
    QStringList ids;
    for (int row = 0; row < rows.rowCount(); ++row)
        ids.append(rows.threadID(row));
    return ids;
}

} // namespace

class TstEmailWorkspaceStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void theListShowsTheFirstScreenUntilTheWorkspaceReplacesIt_data();
    void theListShowsTheFirstScreenUntilTheWorkspaceReplacesIt();
    void anOwnerSwitchTakesTheFirstScreenOffTheList();
    void anOwnerSwitchBeforeTheFirstScreenIsTakenShowsNothingOfIt();
    void theWholeReadWaitsForTheWindowAndComesOnce_data();
    void theWholeReadWaitsForTheWindowAndComesOnce();
    void mailOfTheWorkspaceItselfReplacesTheFirstScreen();
    void aThreadsMetadataComesWhileTheCacheIsBuilt();
    void theWholeLoadWaitsUntilTheFirstScreenIsDrawn();
    void framesDuringTheWholeLoadResumeItOnce_data();
    void framesDuringTheWholeLoadResumeItOnce();
    void theWorkThatCanWaitStartsOnceTheWholeListIsShown();
    void anotherOwnersLoadWaitsForTheFrameOfItsOwnList_data();
    void anotherOwnersLoadWaitsForTheFrameOfItsOwnList();
    void theWebViewsWaitForTheWholeListUnlessSomethingNeedsThem_data();
    void theWebViewsWaitForTheWholeListUnlessSomethingNeedsThem();
    void theStoredImageShowsEveryRowBeforeTheSnapshotIsLoaded_data();
    void theStoredImageShowsEveryRowBeforeTheSnapshotIsLoaded();

private:
    /// Starts the load and waits until the first screen's rows are on the list, the whole load
    /// held back by the gate.
    void showFirstScreen();

    std::unique_ptr<test::WorkspaceFixture> m_fixture;
    EmailWorkspaceSnapshot m_stored;
    std::unique_ptr<EmailWorkspaceViewModel> m_model;
    std::unique_ptr<DatabaseGate> m_gate;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void TstEmailWorkspaceStartup::init()
{
    m_fixture = std::make_unique<test::WorkspaceFixture>();
    ChunkedList<EmailMessageProjection> messages;
    for (int n = 0; n < storedThreads; ++n) {
        EmailMessageProjection message = workspaceMessage(u"m%1"_s.arg(n, 3, 10, QChar(u'0')), n);
        message.isUnread = n % 2 == 0;
        messages.append(message);
    }
    m_stored = m_fixture->store->saveSnapshot(
        EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now()), true,
        false);
    EmailBackendAccount account;
    account.id = u"acct-1"_s;
    account.provider = MailProvider::gmail;
    account.email = u"ann.work@example.com"_s;
    account.status = u"connected"_s;
    EmailBackendAccountStore(*m_fixture->defaults).save({account});
    m_model = m_fixture->model();
    m_tester = std::make_unique<QAbstractItemModelTester>(m_model->threadRows(),
                                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    m_gate = std::make_unique<DatabaseGate>(*m_fixture->store->ownedDatabase());
}

void TstEmailWorkspaceStartup::cleanup()
{
    DateClock::setOffset(0);
    m_gate.reset();
    if (m_model && m_model->session().storedLoadTask())
        QTRY_VERIFY(m_model->session().storedLoadTask()->isFinished());
    m_tester.reset();
    m_model.reset();
    m_fixture.reset();
}

void TstEmailWorkspaceStartup::showFirstScreen()
{
    // Closed the moment the first screen is handed over, before the whole read starts.
    connect(m_model.get(), &EmailWorkspaceViewModel::initialDisplayChanged, this, [this] {
        if (m_model->initialDisplay())
            m_gate->close();
    });
    m_model->startStoredLoad();
    QTRY_VERIFY(m_model->showsFirstScreenRows());
}

void TstEmailWorkspaceStartup::theListShowsTheFirstScreenUntilTheWorkspaceReplacesIt_data()
{
    QTest::addColumn<QString>("searchText");
    QTest::addColumn<int>("firstScreenRows");
    QTest::addColumn<int>("wholeRows");
    QTest::newRow("every thread") << QString() << int(EmailWorkspaceSession::firstScreenThreadCount) << storedThreads;
    // The newest 200 are m100 to m299: a "5" is in 38 of them and in 57 of all threads.
    QTest::newRow("a search") << u"5"_s << 38 << 57;
    QTest::newRow("a search only older threads match") << u"Subject m0"_s << 0 << 100;
}

void TstEmailWorkspaceStartup::theListShowsTheFirstScreenUntilTheWorkspaceReplacesIt()
{
    QFETCH(QString, searchText);
    QFETCH(int, firstScreenRows);
    QFETCH(int, wholeRows);
    m_model->selection()->setSearchText(searchText);
    EmailWorkspaceAllMailModel screen;
    screen.setWorkspace(m_model.get());
    EmailThreadRowListModel &rows = *m_model->threadRows();
    QList<int> countsAfterFirstRows;
    const auto recordCount = [&] {
        if (rows.rowCount() > 0 || !countsAfterFirstRows.isEmpty())
            countsAfterFirstRows.append(rows.rowCount());
    };
    connect(&rows, &QAbstractItemModel::rowsInserted, this, recordCount);
    connect(&rows, &QAbstractItemModel::rowsRemoved, this, recordCount);
    connect(&rows, &QAbstractItemModel::modelReset, this, recordCount);

    showFirstScreen();
    // Among the newest threads, with the accounts' labels.
    QCOMPARE(rows.rowCount(), firstScreenRows);
    const QStringList firstScreen = rowIDs(rows);
    QStringList newest;
    for (const EmailThreadProjection &thread : m_stored.threads.first(
             std::min<qsizetype>(m_stored.threads.size(), EmailWorkspaceSession::firstScreenThreadCount)))
        newest.append(thread.id);
    for (int row = 0; row < rows.rowCount(); ++row) {
        QVERIFY(newest.contains(rows.threadID(row)));
        QCOMPARE(rows.data(rows.index(row), EmailThreadRowListModel::AccountLabelRole).toString(),
                 u"ann.work@example.com"_s);
    }
    // Shown only: nothing to act on, nothing counted, and the list no longer loading.
    QVERIFY(!m_model->hasLoadedSnapshotFromStore());
    QVERIFY(m_model->allMailRows().isEmpty());
    QVERIFY(m_model->visibleThreadIDs().isEmpty());
    QCOMPARE(m_model->unreadMailBadgeCount(), 0);
    QVERIFY(screen.renderedThreadIDs().isEmpty());
    // What the screen shows instead of rows: placeholders only while no row is on the list.
    QCOMPARE(screen.listShowsRows(), firstScreenRows > 0);
    QCOMPARE(screen.emptyStateInputs().hasRows, firstScreenRows > 0);
    // A tapped row selects its thread, which nothing can act on yet.
    const QString tapped = firstScreen.value(0);
    if (!tapped.isEmpty()) {
        QVERIFY(screen.threadsInList({tapped}).isEmpty());
        m_model->selection()->setSelectedThreadID(tapped);
        QVERIFY(m_model->selectedThreads().isEmpty());
    }

    // The whole workspace's rows begin with the first screen's: only the rest join the list.
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy removals(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy presented(&screen, &EmailAllMailModel::listStateChanged);
    // Applied while its own rows are still being derived, the loaded mailbox has nothing selected
    // from the first screen's rows that stand in for them, as nothing shows in the detail yet.
    // The pool is held from the moment the snapshot is applied until then: a derivation this small
    // can end before its start is awaited, and its rows would replace the first screen's at once.
    std::optional<qsizetype> selectedBeforeRows;
    std::optional<test::PoolHold> derivationHeld;
    connect(m_model.get(), &EmailWorkspaceViewModel::snapshotChanged, this, [&] {
        if (!derivationHeld && !m_model->snapshot().threads.isEmpty())
            derivationHeld.emplace();
    });
    connect(m_model.get(), &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged, this, [&] {
        if (m_model->showsFirstScreenRows() && !m_model->snapshot().threads.isEmpty())
            selectedBeforeRows = screen.selectedThreads().size();
        if (derivationHeld)
            derivationHeld->release();
    });
    m_gate->open();
    QTRY_VERIFY(!m_model->showsFirstScreenRows());
    QVERIFY(selectedBeforeRows.has_value());
    QCOMPARE(*selectedBeforeRows, 0);
    QVERIFY(m_model->hasLoadedSnapshotFromStore());
    QCOMPARE(m_model->snapshot(), m_stored);
    QCOMPARE(rows.rowCount(), wholeRows);
    QCOMPARE(rowIDs(rows).mid(0, firstScreenRows), firstScreen);
    QCOMPARE(rowIDs(rows), m_model->allMailRows().threadIDs());
    QCOMPARE(resets.count(), 0);
    QCOMPARE(removals.count(), 0);
    QCOMPARE(changes.count(), 0);
    QVERIFY(presented.count() > 0);
    QVERIFY(std::all_of(countsAfterFirstRows.cbegin(), countsAfterFirstRows.cend(),
                        [&](int count) { return count >= firstScreenRows; }));
    // The user's focus stays the focus of the loaded workspace, which can act on it now.
    if (!tapped.isEmpty()) {
        QCOMPARE(m_model->selection()->selectedThreadID(), std::optional<QString>(tapped));
        QCOMPARE(m_model->selectedThreads().size(), 1);
    }
    QVERIFY(m_model->unreadMailBadgeCount() > 0);
}

void TstEmailWorkspaceStartup::anOwnerSwitchTakesTheFirstScreenOffTheList()
{
    showFirstScreen();
    const QStringList firstOwners = rowIDs(*m_model->threadRows());
    QStringList shownAfterSwitch;
    connect(m_model->threadRows(), &QAbstractItemModel::rowsInserted, this,
            [&] { shownAfterSwitch += rowIDs(*m_model->threadRows()); });
    connect(m_model->threadRows(), &QAbstractItemModel::modelReset, this,
            [&] { shownAfterSwitch += rowIDs(*m_model->threadRows()); });

    // The whole read goes on; the switch waits for the database and then empties the list at once.
    m_gate->open();
    m_model->activateLocalStorageOwner(u"user_2"_s);
    QVERIFY(!m_model->showsFirstScreenRows());
    QCOMPARE(m_model->threadRows()->rowCount(), 0);
    QVERIFY(!m_model->initialDisplay());

    // The new owner has nothing stored: the load reads again for them and shows nothing of the first.
    QTRY_VERIFY(m_model->hasLoadedSnapshotFromStore());
    QTRY_VERIFY(!m_model->isDerivingAllMail());
    QVERIFY(m_model->snapshot().threads.isEmpty());
    QCOMPARE(m_model->threadRows()->rowCount(), 0);
    for (const QString &id : std::as_const(shownAfterSwitch))
        QVERIFY2(!firstOwners.contains(id), qPrintable(id));
}

void TstEmailWorkspaceStartup::anOwnerSwitchBeforeTheFirstScreenIsTakenShowsNothingOfIt()
{
    const QString second = u"user_2"_s;
    ChunkedList<EmailMessageProjection> secondMessages;
    for (int n = 0; n < 40; ++n)
        secondMessages.append(workspaceMessage(u"b%1"_s.arg(n, 2, 10, QChar(u'0')), n));
    m_fixture->store->activateOwner(second);
    m_fixture->store->saveSnapshot(EmailWorkspaceSnapshot::make(secondMessages,
                                                                EmailProjectionBuilder::threads(secondMessages), {}, {},
                                                                Date::now()),
                                   true, false);
    m_fixture->store->activateOwner(test::WorkspaceFixture::owner);
    QStringList firstOwners;
    for (const EmailThreadProjection &thread : m_stored.threads)
        firstOwners.append(thread.id);
    // Everything the screen ever holds: the workspace, the first screen and the list's rows.
    QStringList shown;
    const auto record = [&] {
        for (const EmailThreadProjection &thread : m_model->snapshot().threads)
            shown.append(thread.id);
        if (const auto &display = m_model->initialDisplay())
            for (const EmailThreadProjection &thread : display->threads)
                shown.append(thread.id);
        shown += rowIDs(*m_model->threadRows());
    };
    connect(m_model.get(), &EmailWorkspaceViewModel::snapshotChanged, this, record);
    connect(m_model.get(), &EmailWorkspaceViewModel::initialDisplayChanged, this, record);
    connect(m_model->threadRows(), &QAbstractItemModel::rowsInserted, this, record);
    connect(m_model->threadRows(), &QAbstractItemModel::modelReset, this, record);

    m_model->startStoredLoad();
    // What the load reads on the pool is read for the first owner before the GUI thread, busy
    // making the window, takes any of it; the switch comes first.
    QVERIFY(poolIdleWithoutEvents());
    m_model->activateLocalStorageOwner(second);
    QTRY_VERIFY(m_model->session().storedLoadTask()->isFinished());
    QTRY_VERIFY(!m_model->isDerivingAllMail());
    QVERIFY(m_model->hasLoadedSnapshotFromStore());
    // The second owner's mail, whichever order it was stored in.
    QStringList loadedMessages;
    for (const EmailMessageProjection &message : m_model->snapshot().messages)
        loadedMessages.append(message.id);
    loadedMessages.sort();
    QStringList secondIDs;
    for (const EmailMessageProjection &message : secondMessages)
        secondIDs.append(message.id);
    QCOMPARE(loadedMessages, secondIDs);
    QCOMPARE(m_model->threadRows()->rowCount(), secondMessages.size());
    QVERIFY(!shown.isEmpty());
    for (const QString &id : std::as_const(shown))
        QVERIFY2(!firstOwners.contains(id), qPrintable(id));
}

void TstEmailWorkspaceStartup::theWholeReadWaitsForTheWindowAndComesOnce_data()
{
    QTest::addColumn<int>("waitMs");
    QTest::newRow("without a wait for the first frame") << 0;
    // A wait for the first screen's frame comes first: the frame is what it waits for.
    QTest::newRow("with a wait for the first frame") << 60000;
}

void TstEmailWorkspaceStartup::theWholeReadWaitsForTheWindowAndComesOnce()
{
    QFETCH(int, waitMs);
    m_model->setWholeLoadWaitsForFirstScreen(std::chrono::milliseconds(waitMs));
    EmailSQLiteStore &database = *m_fixture->store->ownedDatabase();
    {
        std::scoped_lock held(test::EmailSQLiteStoreAccess::lock(database));
        test::EmailSQLiteStoreAccess::dropSnapshotCache(database);
    }
    m_model->startStoredLoad();
    // The GUI thread makes the window and takes no events meanwhile: the whole read starts only
    // once it takes the first screen, so that its decoding on every core does not slow the window.
    QVERIFY(poolIdleWithoutEvents());
    {
        std::scoped_lock held(test::EmailSQLiteStoreAccess::lock(database));
        QVERIFY(!test::EmailSQLiteStoreAccess::holdsLoadedOrder(database));
    }
    QVERIFY(!m_model->hasLoadedSnapshotFromStore());
    if (waitMs > 0) {
        QTRY_VERIFY(m_model->showsFirstScreenRows());
        m_model->firstScreenShown();
    }
    // Either way the whole workspace comes, once, and replaces the first screen.
    QSignalSpy loaded(m_model.get(), &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged);
    QTRY_VERIFY(m_model->hasLoadedSnapshotFromStore());
    QTRY_VERIFY(m_model->session().storedLoadTask()->isFinished());
    QTRY_VERIFY(!m_model->isDerivingAllMail());
    QVERIFY(!m_model->showsFirstScreenRows());
    QCOMPARE(m_model->threadRows()->rowCount(), storedThreads);
    QCOMPARE(m_model->snapshot().messages.size(), m_stored.messages.size());
    QCOMPARE(loaded.count(), 1);
}

void TstEmailWorkspaceStartup::mailOfTheWorkspaceItselfReplacesTheFirstScreen()
{
    showFirstScreen();
    // Mail the cloud delivered while the stored workspace is still being read is the
    // workspace's own: its rows replace the first screen's.
    const ChunkedList<EmailMessageProjection> arrived{workspaceMessage(u"cloud-1"_s, 5000)};
    m_model->setSnapshot(
        EmailWorkspaceSnapshot::make(arrived, EmailProjectionBuilder::threads(arrived), {}, {}, Date::now()));
    QTRY_VERIFY(!m_model->showsFirstScreenRows());
    QCOMPARE(rowIDs(*m_model->threadRows()), m_model->allMailRows().threadIDs());
    QCOMPARE(m_model->threadRows()->rowCount(), 1);
    m_gate->open();
    QTRY_VERIFY(m_model->hasLoadedSnapshotFromStore());
    QTRY_COMPARE(m_model->threadRows()->rowCount(), storedThreads);
    QVERIFY(!m_model->showsFirstScreenRows());
}

void TstEmailWorkspaceStartup::aThreadsMetadataComesWhileTheCacheIsBuilt()
{
    m_model->startStoredLoad();
    QTRY_VERIFY(m_model->hasLoadedSnapshotFromStore());
    QTRY_VERIFY(!m_model->isDerivingAllMail());
    // Asked one by one right after the load, as the detail pane asks, then for a changed
    // snapshot: each answer is the one of the whole cache for that snapshot.
    const auto answersMatchTheWholeCache = [this] {
        const ChunkedList<EmailThreadProjection> threads = m_model->snapshot().threads;
        QList<EmailThreadRowMetadata> alone;
        for (const qsizetype at : {qsizetype(0), threads.size() / 2, threads.size() - 1})
            alone.append(m_model->rowMetadata(threads.at(at)));
        const AllMailRowMetadataCache &whole = m_model->currentAllMailRowMetadataCache();
        QCOMPARE(whole.entriesByThreadID.size(), threads.size());
        int asked = 0;
        for (const qsizetype at : {qsizetype(0), threads.size() / 2, threads.size() - 1})
            QCOMPARE(alone.at(asked++), whole.metadata(threads.at(at)));
        QCOMPARE(alone.first().accountLabel, u"ann.work@example.com"_s);
    };
    answersMatchTheWholeCache();
    EmailWorkspaceSnapshot changed = m_model->snapshot();
    changed.threads.first().sender = u"Bo Lind <bo@example.org>"_s;
    for (EmailMessageProjection &message : changed.messages)
        if (message.id == changed.threads.first().messageIDs.first())
            message.sender = u"Bo Lind <bo@example.org>"_s;
    changed.updatedAt = Date(changed.updatedAt.secondsSinceReferenceDate() + 1);
    m_model->setSnapshot(changed);
    answersMatchTheWholeCache();
    QCOMPARE(m_model->rowMetadata(changed.threads.first()).senderDisplayName, u"Bo Lind"_s);
}

void TstEmailWorkspaceStartup::theWholeLoadWaitsUntilTheFirstScreenIsDrawn()
{
    m_model->setWholeLoadWaitsForFirstScreen(std::chrono::seconds(60));
    m_model->startStoredLoad();
    QTRY_VERIFY(m_model->showsFirstScreenRows());
    // All the load could do without the drawn first screen has run once the pool and the event
    // queue are idle.
    QVERIFY(test::flushQueuedWork());
    QVERIFY(!m_model->hasLoadedSnapshotFromStore());
    QCOMPARE(m_model->threadRows()->rowCount(), EmailWorkspaceSession::firstScreenThreadCount);

    // Drawn: the whole workspace is read and replaces the first screen.
    m_model->firstScreenShown();
    QTRY_VERIFY(m_model->hasLoadedSnapshotFromStore());
    QTRY_VERIFY(!m_model->showsFirstScreenRows());

    // A window that never draws holds the whole load back only for the time it was given.
    auto other = m_fixture->model();
    other->setWholeLoadWaitsForFirstScreen(std::chrono::milliseconds(50));
    other->startStoredLoad();
    QTRY_VERIFY(other->hasLoadedSnapshotFromStore());
    QTRY_VERIFY(other->session().storedLoadTask()->isFinished());
}

void TstEmailWorkspaceStartup::theWorkThatCanWaitStartsOnceTheWholeListIsShown()
{
    // The row metadata build and the store's readying wait, once the whole load's rows are on
    // the list, for the frame that shows them; a window that never draws holds them only so long.
    m_model->setDeferredWorkWaitsForWholeList(std::chrono::seconds(60));
    EmailSQLiteStore &database = *m_fixture->store->ownedDatabase();
    const auto readied = [&database] {
        std::scoped_lock held(test::EmailSQLiteStoreAccess::lock(database));
        return test::EmailSQLiteStoreAccess::cachedPositionsUsable(database) == std::optional<bool>(true);
    };
    QSignalSpy started(m_model.get(), &EmailWorkspaceViewModel::deferredWorkStarted);
    m_model->startStoredLoad();
    QTRY_VERIFY(m_model->hasLoadedSnapshotFromStore());
    QTRY_VERIFY(!m_model->isDerivingAllMail());
    QVERIFY(m_model->awaitsWholeListFrame());
    QCOMPARE(m_model->threadRows()->rowCount(), storedThreads);
    // The detail pane's thread is answered at once, its cache not built.
    const EmailThreadProjection first = m_model->snapshot().threads.first();
    const EmailThreadRowMetadata asked = m_model->rowMetadata(first);
    QCOMPARE(asked.accountLabel, u"ann.work@example.com"_s);
    // Sentinels: the pool and the event queue idle, and the store's worker past all it was handed.
    QVERIFY(test::flushQueuedWork());
    test::awaitTask(m_model->workspaceActor()->flushPendingWrites());
    QVERIFY(!m_model->hasRowMetadataBuild());
    QVERIFY(!readied());
    QCOMPARE(started.count(), 0);

    // Drawn: both start, once, whatever frames follow.
    m_model->wholeListShown();
    QVERIFY(!m_model->awaitsWholeListFrame());
    QVERIFY(m_model->hasRowMetadataBuild());
    m_model->wholeListShown();
    QCOMPARE(started.count(), 1);
    QTRY_VERIFY(readied());
    QCOMPARE(m_model->rowMetadata(first), asked);
    QCOMPARE(m_model->currentAllMailRowMetadataCache().metadata(first), asked);

    // A window that never draws.
    auto other = m_fixture->model();
    other->setDeferredWorkWaitsForWholeList(std::chrono::milliseconds(50));
    QSignalSpy otherStarted(other.get(), &EmailWorkspaceViewModel::deferredWorkStarted);
    other->startStoredLoad();
    QTRY_VERIFY(other->hasLoadedSnapshotFromStore());
    QTRY_COMPARE(otherStarted.count(), 1);
    QVERIFY(!other->awaitsWholeListFrame());
    QTRY_VERIFY(other->session().storedLoadTask()->isFinished());
}

void TstEmailWorkspaceStartup::anotherOwnersLoadWaitsForTheFrameOfItsOwnList_data()
{
    QTest::addColumn<bool>("firstListShown");
    QTest::newRow("after the first list was shown") << true;
    QTest::newRow("while the first list's frame is awaited") << false;
}

void TstEmailWorkspaceStartup::anotherOwnersLoadWaitsForTheFrameOfItsOwnList()
{
    QFETCH(bool, firstListShown);
    // A second owner with mail of their own on this device.
    const QString second = u"user_2"_s;
    ChunkedList<EmailMessageProjection> secondMessages;
    for (int n = 0; n < 40; ++n)
        secondMessages.append(workspaceMessage(u"b%1"_s.arg(n, 2, 10, QChar(u'0')), n));
    m_fixture->store->activateOwner(second);
    const EmailWorkspaceSnapshot secondStored = m_fixture->store->saveSnapshot(
        EmailWorkspaceSnapshot::make(secondMessages, EmailProjectionBuilder::threads(secondMessages), {}, {},
                                     Date::now()),
        true, false);
    m_fixture->store->activateOwner(test::WorkspaceFixture::owner);

    m_model->setDeferredWorkWaitsForWholeList(std::chrono::seconds(60));
    QSignalSpy started(m_model.get(), &EmailWorkspaceViewModel::deferredWorkStarted);
    m_model->startStoredLoad();
    QTRY_VERIFY(m_model->awaitsWholeListFrame());
    if (firstListShown) {
        m_model->wholeListShown();
        QCOMPARE(started.count(), 1);
    } else {
        // Asked for while the first owner's rows wait for their frame.
        m_model->rowMetadata(m_model->snapshot().threads.first());
        QVERIFY(!m_model->hasRowMetadataBuild());
    }

    // The switch reads the second owner's stored mail; a frame drawn meanwhile shows the first
    // owner's list, and does not count for the second one's.
    m_model->activateLocalStorageOwner(second);
    m_model->wholeListShown();
    const int startedBefore = int(started.count());
    QCOMPARE(startedBefore, 1);
    QTRY_VERIFY(m_model->session().storedLoadTask()->isFinished() && !m_model->isDerivingAllMail());
    QCOMPARE(m_model->snapshot().messages.size(), secondStored.messages.size());
    QCOMPARE(m_model->threadRows()->rowCount(), secondStored.threads.size());
    QVERIFY(m_model->awaitsWholeListFrame());
    QCOMPARE(started.count(), startedBefore);
    const EmailThreadProjection shown = m_model->snapshot().threads.first();
    const EmailThreadRowMetadata asked = m_model->rowMetadata(shown);
    QVERIFY(test::flushQueuedWork());
    QVERIFY(!m_model->hasRowMetadataBuild());

    // Its own frame starts the work held for it, for the second owner's mail.
    m_model->wholeListShown();
    QVERIFY(!m_model->awaitsWholeListFrame());
    QVERIFY(m_model->hasRowMetadataBuild());
    QCOMPARE(started.count(), startedBefore + 1);
    QCOMPARE(m_model->currentAllMailRowMetadataCache().metadata(shown), asked);
}

void TstEmailWorkspaceStartup::theWebViewsWaitForTheWholeListUnlessSomethingNeedsThem_data()
{
    QTest::addColumn<QString>("release");
    QTest::newRow("the whole list's frame") << u"frame"_s;
    QTest::newRow("a thread the user opens first") << u"open"_s;
    QTest::newRow("a move to the next thread first") << u"next"_s;
    QTest::newRow("a start that shows no whole list") << u"time"_s;
}

void TstEmailWorkspaceStartup::theWebViewsWaitForTheWholeListUnlessSomethingNeedsThem()
{
    QFETCH(QString, release);
    // The reading pane makes its web views, which start the web engine, once the window shows the
    // whole list; the user reading a thread before that, or a start that never gets there, has
    // them at once or after the time given.
    m_model->setDeferredWorkWaitsForWholeList(std::chrono::seconds(60));
    m_model->setWebViewsWaitForWholeList(release == u"time" ? std::chrono::milliseconds(50) : std::chrono::seconds(60));
    EmailWorkspaceAllMailModel screen;
    screen.setWorkspace(m_model.get());
    QSignalSpy holdChanged(&screen, &EmailAllMailModel::webViewsHoldChanged);
    QVERIFY(screen.holdsWebViews());
    if (release == u"time") {
        // Nothing loads: no stored load at all.
        QTRY_VERIFY(!screen.holdsWebViews());
        QCOMPARE(holdChanged.count(), 1);
        return;
    }
    m_model->startStoredLoad();
    QTRY_VERIFY(m_model->awaitsWholeListFrame());
    QVERIFY(test::flushQueuedWork());
    QVERIFY(screen.holdsWebViews());
    QCOMPARE(holdChanged.count(), 0);

    const QStringList rows = rowIDs(*m_model->threadRows());
    if (release == u"frame")
        m_model->wholeListShown();
    else if (release == u"open")
        screen.focusThread(rows.at(5), true);
    else
        screen.selectAdjacentThread(rows, 1, false);
    QTRY_VERIFY(!screen.holdsWebViews());
    QCOMPARE(holdChanged.count(), 1);
    // Held for the start only: neither the frame nor another owner's load holds them again.
    m_model->wholeListShown();
    m_model->activateLocalStorageOwner(u"user_2"_s);
    QTRY_VERIFY(m_model->session().storedLoadTask()->isFinished());
    QVERIFY(test::flushQueuedWork());
    QVERIFY(!screen.holdsWebViews());
    QCOMPARE(holdChanged.count(), 1);
}

void TstEmailWorkspaceStartup::framesDuringTheWholeLoadResumeItOnce_data()
{
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("fromAnotherThread");
    QTest::newRow("frames in one turn") << 60000 << false;
    QTest::newRow("frames from a render thread") << 60000 << true;
    QTest::newRow("frames as the time runs out") << 1 << false;
}

void TstEmailWorkspaceStartup::framesDuringTheWholeLoadResumeItOnce()
{
    // A window reports every frame it swaps, from its render thread, several of them before the
    // GUI thread runs again: the first one (or the time-out) ends the wait, and the load goes on
    // into the whole read, held here on the pool by the gate; the later ones must not resume it
    // again.
    QFETCH(int, waitMs);
    QFETCH(bool, fromAnotherThread);
    m_model->setWholeLoadWaitsForFirstScreen(std::chrono::milliseconds(waitMs));
    QSignalSpy loaded(m_model.get(), &EmailWorkspaceViewModel::hasLoadedSnapshotFromStoreChanged);
    bool framesDelivered = false;
    const auto frames = [this, fromAnotherThread] {
        const auto swap = [this] {
            for (int frame = 0; frame < 20; ++frame)
                m_model->firstScreenShown();
        };
        if (fromAnotherThread)
            std::thread(swap).join();
        else
            swap();
    };
    connect(m_model.get(), &EmailWorkspaceViewModel::initialDisplayChanged, this, [&, this] {
        if (!m_model->initialDisplay())
            return;
        m_gate->close();
        // Next turn, with the wait on: the frames, then past the shortest time-out before the GUI
        // thread takes its events again, then a sentinel queued behind all of them.
        QMetaObject::invokeMethod(
            this,
            [&] {
                frames();
                QThread::msleep(5);
                QMetaObject::invokeMethod(
                    this, [&framesDelivered] { framesDelivered = true; }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    });
    m_model->startStoredLoad();
    QTRY_VERIFY(framesDelivered);
    // More frames while the whole read is held.
    frames();
    QVERIFY(m_model->showsFirstScreenRows());
    QVERIFY(!m_model->hasLoadedSnapshotFromStore());

    m_gate->open();
    QTRY_VERIFY(m_model->hasLoadedSnapshotFromStore());
    QTRY_VERIFY(m_model->session().storedLoadTask()->isFinished());
    QTRY_VERIFY(!m_model->showsFirstScreenRows());
    QCOMPARE(m_model->threadRows()->rowCount(), storedThreads);
    QCOMPARE(loaded.count(), 1);
}

void TstEmailWorkspaceStartup::theStoredImageShowsEveryRowBeforeTheSnapshotIsLoaded_data()
{
    QTest::addColumn<QString>("since");
    QTest::addColumn<bool>("shown");
    QTest::newRow("nothing changed") << QString() << true;
    QTest::newRow("the next day") << u"next day"_s << true;
    QTest::newRow("a message read since") << u"read"_s << true;
    QTest::newRow("a new page since") << u"page"_s << true;
    QTest::newRow("an archive since") << u"archive"_s << true;
    QTest::newRow("a change by a build that notes none") << u"unnoted"_s << false;
    QTest::newRow("another connection label") << u"connections"_s << false;
}

void TstEmailWorkspaceStartup::theStoredImageShowsEveryRowBeforeTheSnapshotIsLoaded()
{
    QFETCH(QString, since);
    QFETCH(bool, shown);
    // Mail of the last days, so the rows' dates and sections say "Today" and "Yesterday".
    const Date madeAt = Date::now();
    const auto recent = [madeAt](const ChunkedList<EmailMessageProjection> &messages) {
        ChunkedList<EmailMessageProjection> moved;
        for (qsizetype n = 0; n < messages.size(); ++n) {
            EmailMessageProjection message = messages.at(n);
            message.receivedAt = madeAt.addingSeconds(-1800.0 * double(storedThreads - n));
            moved.append(std::move(message));
        }
        return moved;
    };
    const ChunkedList<EmailMessageProjection> stored = recent(m_stored.messages);
    m_stored = m_fixture->store->saveSnapshot(
        EmailWorkspaceSnapshot::make(stored, EmailProjectionBuilder::threads(stored), {}, {}, madeAt), true, false);
    {
        // A first start: the whole list drawn, and once it rests its image is written.
        auto first = m_fixture->model();
        first->setDeferredWorkWaitsForWholeList(std::chrono::milliseconds(1));
        first->setListImageQuietPeriod(std::chrono::milliseconds(1));
        QSignalSpy written(first.get(), &EmailWorkspaceViewModel::listImageWritten);
        first->startStoredLoad();
        QTRY_VERIFY(!written.isEmpty());
        QCOMPARE(written.first().first().toBool(), true);
        QTRY_VERIFY(first->session().storedLoadTask()->isFinished());
    }
    // Saves the stored messages, changed by `change`, as a whole snapshot.
    const auto saveChanged = [this, madeAt](const std::function<void(ChunkedList<EmailMessageProjection> &)> &change) {
        ChunkedList<EmailMessageProjection> messages = m_stored.messages;
        change(messages);
        m_fixture->store->saveSnapshot(EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages),
                                                                    {}, {}, madeAt.addingSeconds(60)),
                                       true, false);
    };
    if (since == u"next day"_s) {
        DateClock::setOffset(86400);
    } else if (since == u"read"_s) {
        // In place, as a user's action is saved.
        const std::shared_ptr<EmailSQLiteStore> database = m_fixture->store->ownedDatabase();
        database->loadSnapshot();
        QVERIFY(database->saveMessagesInPlace(
            [](const ChunkedList<EmailMessageProjection> &messages, const EmailSQLiteStore::PositionsOf &positionsOf)
                -> std::optional<QList<EmailSQLiteStore::MessageChange>> {
                const qsizetype position = positionsOf({messages.at(0).id}).value(0);
                EmailMessageProjection read = messages.at(position);
                read.isUnread = !read.isUnread;
                return QList<EmailSQLiteStore::MessageChange>{{position, read}};
            },
            madeAt.addingSeconds(60), false));
    } else if (since == u"page"_s) {
        saveChanged([madeAt](ChunkedList<EmailMessageProjection> &messages) {
            ChunkedList<EmailMessageProjection> paged;
            EmailMessageProjection arrived = workspaceMessage(u"new"_s, 0);
            arrived.receivedAt = madeAt.addingSeconds(30);
            paged.append(arrived);
            for (const EmailMessageProjection &message : std::as_const(messages))
                paged.append(message);
            messages = paged;
        });
    } else if (since == u"archive"_s) {
        saveChanged([](ChunkedList<EmailMessageProjection> &messages) {
            EmailMessageProjection archived = messages.at(3);
            archived.labels = {};
            ChunkedList<EmailMessageProjection> changed;
            for (qsizetype n = 0; n < messages.size(); ++n)
                changed.append(n == 3 ? archived : messages.at(n));
            messages = changed;
        });
    } else if (since == u"unnoted"_s) {
        // A change the store's notes of the image know nothing of.
        saveChanged([](ChunkedList<EmailMessageProjection> &messages) {
            EmailMessageProjection read = messages.at(0);
            read.isUnread = !read.isUnread;
            ChunkedList<EmailMessageProjection> changed;
            changed.append(read);
            for (qsizetype n = 1; n < messages.size(); ++n)
                changed.append(messages.at(n));
            messages = changed;
        });
        // As a build that keeps no notes moves the revision on.
        EmailSQLiteStore &database = *m_fixture->store->ownedDatabase();
        std::scoped_lock held(test::EmailSQLiteStoreAccess::lock(database));
        test::EmailSQLiteStoreAccess::execute(database, u"UPDATE state SET revision = revision + 1"_s);
    } else if (since == u"connections"_s) {
        QList<EmailBackendAccount> accounts = EmailBackendAccountStore(*m_fixture->defaults).load();
        accounts[0].email = u"ann@example.com"_s;
        EmailBackendAccountStore(*m_fixture->defaults).save(accounts);
    }

    // The next start: what the list holds the moment the image's rows come, and whether they come
    // before the snapshot is loaded.
    EmailThreadRowListModel &rows = *m_model->threadRows();
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    std::optional<QStringList> imageRows;
    // Every role of every row as the image shows it.
    QList<QList<QVariant>> imageValues;
    const QMetaEnum roles = QMetaEnum::fromType<EmailThreadRowListModel::Role>();
    bool loadedWhenShown = true;
    qsizetype listedWhenShown = -1;
    // Whether the image is still being read, each time that changes, and as its rows come: the
    // window waits for the read, and must find the rows on the list once it ends.
    QList<bool> readsImage;
    connect(m_model.get(), &EmailWorkspaceViewModel::readsListImageChanged, this,
            [&] { readsImage.append(m_model->readsListImage()); });
    bool readsImageWhenShown = false;
    QString tapped;
    connect(m_model.get(), &EmailWorkspaceViewModel::firstScreenRowsChanged, this, [&] {
        if (!imageRows && m_model->showsListImage()) {
            readsImageWhenShown = m_model->readsListImage();
            imageRows = rowIDs(rows);
            for (int row = 0; row < rows.rowCount(); ++row) {
                QList<QVariant> values;
                for (int k = 0; k < roles.keyCount(); ++k)
                    values.append(rows.data(rows.index(row), roles.value(k)));
                imageValues.append(values);
            }
            loadedWhenShown = m_model->hasLoadedSnapshotFromStore();
            listedWhenShown = m_model->allMailRows().size();
            // A click on a row of the image, before any row is loaded.
            tapped = rows.threadID(5);
            m_model->focusThread(tapped, true, false);
            resets.clear();
            removed.clear();
            inserted.clear();
            changed.clear();
        }
    });
    m_model->startStoredLoad();
    QTRY_VERIFY(m_model->hasLoadedSnapshotFromStore());
    QTRY_VERIFY(!m_model->showsFirstScreenRows());
    QTRY_VERIFY(m_model->session().storedLoadTask()->isFinished());
    QVERIFY(!m_model->showsListImage());
    QCOMPARE(rowIDs(rows), m_model->allMailRows().threadIDs());
    // Read once, shown or not, and over by the time the loaded rows are on the list.
    QCOMPARE(readsImage, (QList<bool>{true, false}));
    QVERIFY(!m_model->readsListImage());
    if (!shown) {
        QVERIFY(!imageRows);
        return;
    }
    QVERIFY(imageRows);
    QVERIFY(readsImageWhenShown);
    // Every stored thread, where the first screen has only the newest, and display only.
    QVERIFY(!loadedWhenShown);
    QCOMPARE(listedWhenShown, 0);
    QVERIFY(imageRows->size() >= storedThreads - 1);
    QVERIFY(storedThreads > EmailWorkspaceSession::firstScreenThreadCount);
    // The loaded rows agree with it, every role of every row: they take its place without a change
    // the views see.
    QCOMPARE(*imageRows, m_model->allMailRows().threadIDs());
    for (qsizetype row = 0; row < m_model->allMailRows().size(); ++row) {
        for (int k = 0; k < roles.keyCount(); ++k) {
            const QVariant loaded = EmailThreadRowListModel::roleValue(m_model->allMailRows().rows().at(row),
                                                                       EmailThreadRowListModel::Role(roles.value(k)));
            if (imageValues.at(row).at(k) != loaded)
                QFAIL(qPrintable(u"row %1, %2: %3 shown, %4 loaded"_s.arg(row).arg(
                    QLatin1StringView(roles.key(k)), imageValues.at(row).at(k).toString(), loaded.toString())));
        }
    }
    QCOMPARE(resets.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(changed.count(), 0);
    // The click was held and is acted on: the thread clicked is the one open.
    QCOMPARE(m_model->selection()->selectedThreadID(), std::optional(tapped));
    const std::optional<EmailThreadProjection> open = m_model->selectedThread();
    QVERIFY(open);
    QCOMPARE(open->id, tapped);
    if (since == u"next day"_s) {
        // The newest rows were made "Today" and are shown as of the day after.
        QCOMPARE(rows.data(rows.index(0), EmailThreadRowListModel::SectionTitleRole).toString(), u"Yesterday"_s);
    }
}

QTEST_GUILESS_MAIN(TstEmailWorkspaceStartup)
#include "tst_EmailWorkspaceStartup.moc"
