#include "WorkspaceFixture.h"

#include "core/list/EmailArchiveCoordinator.h"
#include "core/list/EmailLocalActionOverlayCoordinator.h"
#include "core/list/EmailThreadRowListModel.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/workspace/EmailSelectionCoordinator.h"
#include "core/workspace/EmailWorkspaceThreadList.h"

#include <QtCore/QElapsedTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::workspaceMessage;

namespace {

/// The thread list over the rooms' context, with the mail actions' coordinators and the first
/// screen the model would hand it.
struct ListFixture
{
    ListFixture()
        : rooms(stores)
        , list(rooms.context, archive, overlay, firstScreen)
    {
    }

    /// Sets the snapshot of `messages` and waits until its rows are derived.
    void showMail(const ChunkedList<EmailMessageProjection> &messages)
    {
        threads = EmailProjectionBuilder::threads(messages);
        rooms.context.setSnapshot(EmailWorkspaceSnapshot::make(messages, threads, {}, {}, Date(4000)));
        settle();
    }

    void settle()
    {
        // The list queues its first derivation when it is made; it runs in this wait.
        QCoreApplication::processEvents();
        QTRY_VERIFY(!list.isDerivingAllMail());
    }

    /// The identifier of the thread of message `id`.
    QString threadOf(const QString &id) const
    {
        for (const EmailThreadProjection &thread : threads)
            if (thread.messageIDs.contains(id))
                return thread.id;
        return u"no thread of "_s + id;
    }

    /// The messages whose threads the list model shows, in its order.
    QStringList listed() const
    {
        QStringList ids;
        const EmailThreadRowListModel &rows = *list.threadRows();
        for (int row = 0; row < rows.rowCount(); ++row) {
            for (const EmailThreadProjection &thread : threads)
                if (thread.id == rows.threadID(row))
                    ids.append(thread.messageIDs.first());
        }
        return ids;
    }

    test::WorkspaceFixture stores;
    test::ContextFixture rooms;
    EmailArchiveCoordinator archive;
    EmailLocalActionOverlayCoordinator overlay;
    std::optional<EmailWorkspaceFirstScreen> firstScreen;
    EmailWorkspaceThreadList list;
    ChunkedList<EmailThreadProjection> threads;
};

EmailBackendAccount connectedAccount(const QString &id)
{
    EmailBackendAccount account;
    account.id = id;
    account.provider = MailProvider::gmail;
    account.email = id + u"@example.com"_s;
    account.status = u"connected"_s;
    return account;
}

EmailMessageProjection labelled(const QString &id, double receivedAt, const QStringList &labels)
{
    EmailMessageProjection message = workspaceMessage(id, receivedAt);
    message.labels = labels;
    return message;
}

/// Two inbox messages, an archived one and a sent one, newest first.
ChunkedList<EmailMessageProjection> mailbox()
{
    return {workspaceMessage(u"m1"_s, 3000), workspaceMessage(u"m2"_s, 2000), labelled(u"sent"_s, 1500, {u"SENT"_s}),
            labelled(u"old"_s, 1000, {u"ARCHIVE"_s})};
}

} // namespace

/// The thread list's rows, over the rooms' context alone.
class TstEmailWorkspaceThreadList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsFollowTheSnapshot_data();
    void rowsFollowTheSnapshot();
    void aPendingActionShowsOnTheRowsAlone();
    void debouncedDerivationsFoldIntoOne();
    void firstScreenRowsStandInUntilTheSnapshotsReplaceThem_data();
    void firstScreenRowsStandInUntilTheSnapshotsReplaceThem();
};

void TstEmailWorkspaceThreadList::rowsFollowTheSnapshot_data()
{
    QTest::addColumn<QString>("searchText");
    QTest::addColumn<int>("filter");
    /// Messages whose threads are archived here and not yet confirmed.
    QTest::addColumn<QStringList>("archiving");
    QTest::addColumn<QStringList>("rows");
    const int inbox = int(EmailMailboxFilter::combinedInbox);
    const int all = int(EmailMailboxFilter::all);
    QTest::newRow("the inbox, newest first") << QString() << inbox << QStringList() << QStringList{u"m1"_s, u"m2"_s};
    QTest::newRow("all mail") << QString() << all << QStringList()
                              << QStringList{u"m1"_s, u"m2"_s, u"sent"_s, u"old"_s};
    QTest::newRow("a search") << u"Subject m2"_s << all << QStringList() << QStringList{u"m2"_s};
    QTest::newRow("a search nothing matches") << u"nowhere"_s << inbox << QStringList() << QStringList();
    QTest::newRow("an archive on its way leaves the inbox")
        << QString() << inbox << QStringList{u"m1"_s} << QStringList{u"m2"_s};
    QTest::newRow("and all mail") << QString() << all << QStringList{u"m1"_s}
                                  << QStringList{u"m2"_s, u"sent"_s, u"old"_s};
    // Sent mail stays in All Mail when it is archived.
    QTest::newRow("sent mail archived stays in all mail")
        << QString() << all << QStringList{u"sent"_s} << QStringList{u"m1"_s, u"m2"_s, u"sent"_s, u"old"_s};
}

void TstEmailWorkspaceThreadList::rowsFollowTheSnapshot()
{
    QFETCH(QString, searchText);
    QFETCH(int, filter);
    QFETCH(QStringList, archiving);
    QFETCH(QStringList, rows);
    ListFixture f;
    EmailSelectionCoordinator &selection = *f.rooms.context.selection();
    selection.setSearchText(searchText);
    selection.setMailboxFilter(EmailMailboxFilter(filter));
    f.showMail(mailbox());
    QSet<QString> archived;
    for (const QString &id : std::as_const(archiving))
        archived.insert(f.threadOf(id));
    if (!archived.isEmpty()) {
        f.archive.markPending(archived);
        f.list.scheduleAllMailDerivation(0);
        f.settle();
    }

    QCOMPARE(f.listed(), rows);
    QStringList threadIDs;
    for (const QString &id : std::as_const(rows))
        threadIDs.append(f.threadOf(id));
    // What the actions and the counts read is what the list shows.
    QCOMPARE(f.list.allMailRows().threadIDs(), threadIDs);
    QCOMPARE(f.list.visibleThreadIDs(), threadIDs);
    QVERIFY(!f.list.showsFirstScreenRows());
}

void TstEmailWorkspaceThreadList::aPendingActionShowsOnTheRowsAlone()
{
    ListFixture f;
    ChunkedList<EmailMessageProjection> unread{workspaceMessage(u"m1"_s, 3000), workspaceMessage(u"m2"_s, 2000)};
    for (EmailMessageProjection &message : unread)
        message.isUnread = true;
    f.showMail(unread);
    const QString first = f.threadOf(u"m1"_s);
    QVERIFY(f.list.allMailRows().thread(first)->isUnread);
    QSignalSpy rowsChanged(&f.list, &EmailWorkspaceThreadList::allMailRowsChanged);

    f.overlay.add(MailMessageAction::markRead, {{first, f.list.allMailRows().messages(first)}});
    f.list.scheduleAllMailDerivation(0);
    f.settle();
    QVERIFY(!f.list.allMailRows().thread(first)->isUnread);
    QVERIFY(f.list.allMailRows().thread(f.threadOf(u"m2"_s))->isUnread);
    QCOMPARE(rowsChanged.count(), 1);
    // The snapshot itself still has the thread unread until the change is confirmed.
    for (const EmailThreadProjection &thread : f.rooms.context.snapshot().threads)
        QVERIFY(thread.isUnread);

    // The action ends without taking effect: the row is as the snapshot has it again.
    f.overlay.removeAll();
    f.list.scheduleAllMailDerivation(0);
    f.settle();
    QVERIFY(f.list.allMailRows().thread(first)->isUnread);
    QCOMPARE(rowsChanged.count(), 2);
}

void TstEmailWorkspaceThreadList::debouncedDerivationsFoldIntoOne()
{
    ListFixture f;
    f.rooms.context.setCachedConnections({connectedAccount(u"acct-1"_s)});
    f.showMail({workspaceMessage(u"m1"_s), workspaceMessage(u"m2"_s)});
    QCOMPARE(f.list.allMailRows().size(), 2);

    // Keystrokes of a search: each one moves the one wait, and only the last text is derived, once,
    // a whole wait after the last keystroke (a coarse timer may fire up to 5% early).
    QSignalSpy rows(&f.list, &EmailWorkspaceThreadList::allMailRowsChanged);
    QElapsedTimer sinceLastKeystroke;
    qint64 changedAfter = -1;
    connect(&f.list, &EmailWorkspaceThreadList::allMailRowsChanged, this, [&] {
        if (changedAfter < 0)
            changedAfter = sinceLastKeystroke.elapsed();
    });
    for (const QString &text : {u"Sub"_s, u"Subject"_s, u"Subject m2"_s}) {
        f.rooms.context.selection()->setSearchText(text);
        sinceLastKeystroke.start();
        f.list.scheduleAllMailDerivation(200);
    }
    QVERIFY(f.list.isDerivingAllMail());
    QTRY_VERIFY(!f.list.isDerivingAllMail());
    QCOMPARE(rows.count(), 1);
    QCOMPARE(f.list.allMailRows().size(), 1);
    QCOMPARE_GE(changedAfter, 180);

    // An immediate restart replaces a waiting one.
    f.rooms.context.selection()->setSearchText(QString());
    f.list.scheduleAllMailDerivation(60000);
    f.list.scheduleAllMailDerivation(0);
    QTRY_VERIFY(!f.list.isDerivingAllMail());
    QCOMPARE(f.list.allMailRows().size(), 2);
}

void TstEmailWorkspaceThreadList::firstScreenRowsStandInUntilTheSnapshotsReplaceThem_data()
{
    QTest::addColumn<QString>("searchText");
    QTest::addColumn<QStringList>("firstRows");
    QTest::addColumn<QStringList>("wholeRows");
    QTest::newRow("every thread") << QString() << QStringList{u"m3"_s, u"m2"_s}
                                  << QStringList{u"m3"_s, u"m2"_s, u"m1"_s};
    QTest::newRow("a search") << u"Subject m2"_s << QStringList{u"m2"_s} << QStringList{u"m2"_s};
    QTest::newRow("a search only older mail matches") << u"Subject m1"_s << QStringList() << QStringList{u"m1"_s};
}

void TstEmailWorkspaceThreadList::firstScreenRowsStandInUntilTheSnapshotsReplaceThem()
{
    QFETCH(QString, searchText);
    QFETCH(QStringList, firstRows);
    QFETCH(QStringList, wholeRows);
    ListFixture f;
    f.settle();
    f.rooms.context.selection()->setSearchText(searchText);
    const ChunkedList<EmailMessageProjection> messages{workspaceMessage(u"m3"_s, 3000), workspaceMessage(u"m2"_s, 2000),
                                                       workspaceMessage(u"m1"_s, 1000)};
    // The first screen holds the two newest threads of the stored mail.
    const ChunkedList<EmailThreadProjection> threads = EmailProjectionBuilder::threads(messages);
    f.threads = threads;
    f.firstScreen = EmailWorkspaceFirstScreen{threads.first(2), messages.first(2), Date(4000)};
    QSignalSpy firstScreenRows(&f.list, &EmailWorkspaceThreadList::firstScreenRowsChanged);
    QSignalSpy rowsChanged(&f.list, &EmailWorkspaceThreadList::allMailRowsChanged);
    f.list.scheduleAllMailDerivation(0);

    // Derived at once, and shown only: the actions and the counts see no row.
    QVERIFY(f.list.showsFirstScreenRows());
    QCOMPARE(firstScreenRows.count(), 1);
    QCOMPARE(f.listed(), firstRows);
    QVERIFY(f.list.allMailRows().isEmpty());
    QVERIFY(f.list.visibleThreadIDs().isEmpty());
    QCOMPARE(rowsChanged.count(), 0);

    // The snapshot's own rows begin with the first screen's: only the rest join the list.
    QSignalSpy resets(f.list.threadRows(), &QAbstractItemModel::modelReset);
    QSignalSpy removals(f.list.threadRows(), &QAbstractItemModel::rowsRemoved);
    f.showMail(messages);
    QVERIFY(!f.list.showsFirstScreenRows());
    QCOMPARE(firstScreenRows.count(), 2);
    QCOMPARE(f.listed(), wholeRows);
    QCOMPARE(f.list.allMailRows().size(), wholeRows.size());
    QCOMPARE(resets.count(), 0);
    QCOMPARE(removals.count(), 0);
}

QTEST_GUILESS_MAIN(TstEmailWorkspaceThreadList)
#include "tst_EmailWorkspaceThreadList.moc"
