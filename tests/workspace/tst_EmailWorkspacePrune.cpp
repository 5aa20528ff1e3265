/*
 * Checks the storage prune by its effects: which back-dated files remain on disk, and which
 * status, error and snapshot the context holds afterwards. Each test builds a workspace fixture, a
 * context over it and a storage over that context, in this order because each is handed the one
 * before. Files and snapshot must be in place before prune is called, and awaitTask lets it finish
 * before anything is checked.
 */
#include "WorkspaceFixture.h"

#include "core/store/EmailProjectionBuilder.h"
#include "core/workspace/EmailWorkspaceStorage.h"
#include "tests/support/AwaitTask.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::workspaceMessage;

namespace {

/// Writes a file under the content root, last changed `daysAgo` days ago.
QString agedFile(const test::WorkspaceFixture &fixture, const QString &relative, int daysAgo)
{
    const QString path = fixture.dir.filePath(u"content/"_s + relative);
    // Opening a file for writing does not create missing folders, so they are made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("x");
    // Written out first, so that closing the file does not stamp it again.
    file.flush();
    // Done while the file is still open, as setFileTime requires.
    file.setFileTime(QDateTime::currentDateTime().addDays(-daysAgo), QFileDevice::FileModificationTime);
    return path;
}

} // namespace

/// The storage room's prune, over the rooms' context alone.
class TstEmailWorkspacePrune : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void monthsAndFiles_data();
    void monthsAndFiles();
    void draftAttachmentsStay();
    void snapshotFailureIsNoSuccess();
};

void TstEmailWorkspacePrune::monthsAndFiles_data()
{
    QTest::addColumn<int>("months");
    QTest::addColumn<int>("oldFiles");
    QTest::addColumn<QString>("status");
    // The rows also cover the wording: month and file are singular for 1 only, so 0 and 2 both
    // give files. The count shown is the one used after limiting to 1 to 60, not the one asked
    // for.
    QTest::newRow("0 is one month") << 0 << 0 << u"Pruned mail data older than 1 month and removed 0 cached files."_s;
    QTest::newRow("120 is sixty") << 120 << 1 << u"Pruned mail data older than 60 months and removed 1 cached file."_s;
    QTest::newRow("two files") << 3 << 2 << u"Pruned mail data older than 3 months and removed 2 cached files."_s;
}

void TstEmailWorkspacePrune::monthsAndFiles()
{
    QFETCH(int, months);
    QFETCH(int, oldFiles);
    QFETCH(QString, status);
    test::WorkspaceFixture fixture;
    test::ContextFixture rooms(fixture);
    EmailWorkspaceContext &context = rooms.context;
    EmailWorkspaceStorage storage(context);
    // Old enough for the month count, or for 60 months when that is the count.
    const int age = std::clamp(months, 1, 60) * 31 + 40;
    QStringList old;
    // For 120 months the file is 60 * 31 + 40 = 1900 days old, for 3 months the two files are 3 *
    // 31 + 40 = 133 days old. Counting 31 days a month keeps them past the limit whatever the real
    // month lengths are.
    for (int i = 0; i < oldFiles; ++i)
        old << agedFile(fixture, u"messages/old%1.json"_s.arg(i), age);
    // Two days is within even the shortest limit of one month, so this file must survive in every
    // row.
    const QString recent = agedFile(fixture, u"messages/recent.json"_s, 2);

    awaitTask(storage.prune(months)->wait());

    QCOMPARE(context.statusMessage(), status);
    for (const QString &path : std::as_const(old))
        QVERIFY(!QFileInfo::exists(path));
    QVERIFY(QFileInfo::exists(recent));
}

void TstEmailWorkspacePrune::draftAttachmentsStay()
{
    test::WorkspaceFixture fixture;
    test::ContextFixture rooms(fixture);
    EmailWorkspaceStorage storage(rooms.context);
    // Both files have the same age, far past one month, so only the status of the draft naming
    // them can decide which one stays.
    const QString preserved = agedFile(fixture, u"elsewhere/kept.pdf"_s, 400);
    const QString sentOnly = agedFile(fixture, u"elsewhere/sent.pdf"_s, 400);
    EmailDraftWorkItem unsent;
    unsent.id = u"d1"_s;
    unsent.attachments = {EmailDraftAttachment{}};
    unsent.attachments[0].localFilePath = preserved;
    EmailDraftWorkItem sent;
    sent.id = u"d2"_s;
    sent.status = EmailDraftStatus::sent;
    sent.attachments = {EmailDraftAttachment{}};
    sent.attachments[0].localFilePath = sentOnly;
    // The storage gets the drafts only through the context's snapshot, so this has to come before
    // the prune.
    rooms.context.setSnapshot(EmailWorkspaceSnapshot::make({}, {}, {unsent, sent}, {}, Date::now()));

    awaitTask(storage.prune(1)->wait());

    QVERIFY(QFileInfo::exists(preserved));
    QVERIFY(!QFileInfo::exists(sentOnly));
}

void TstEmailWorkspacePrune::snapshotFailureIsNoSuccess()
{
    // Nobody signed in to the protected store: its snapshot prune fails.
    test::WorkspaceFixture fixture(false);
    test::ContextFixture rooms(fixture);
    EmailWorkspaceContext &context = rooms.context;
    EmailWorkspaceStorage storage(context);
    // One message on screen, to show below that a failed prune leaves the snapshot in memory
    // untouched.
    const ChunkedList<EmailMessageProjection> messages{workspaceMessage(u"m1"_s)};
    context.setSnapshot(
        EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now()));
    awaitTask(storage.prune(1)->wait());
    // The failure text has to stand in place of the usual count of months and files, with an error
    // recorded beside it.
    QCOMPARE(context.statusMessage(), EmailWorkspaceStorage::pruneFailedText);
    QVERIFY(context.lastErrorMessage());
    QCOMPARE(context.snapshot().messages.size(), 1);
}

QTEST_GUILESS_MAIN(TstEmailWorkspacePrune)
#include "tst_EmailWorkspacePrune.moc"
