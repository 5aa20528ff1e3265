// Files around drafts in the workspace model: attachments staged into the content store in the
// background (all or nothing, never into another sign-in's drafts), and the export and restore
// of draft backups, which wait for every edit to be on disk and refuse while a staging runs.
#include "WorkspaceFixture.h"

#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/model/StorageError.h"
#include "core/workspace/EmailWorkspaceDraftFiles.h"
#include "core/workspace/EmailWorkspaceDrafts.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/PoolWork.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;

namespace {

// Compared word for word with what both the export and the restore throw, so a change to the
// wording in the model has to be made here as well.
const QString unsettledText = u"Some draft edits are not saved yet or changed during export. No file was created. "
                              u"Wait for attachments and draft saving to finish, then try again."_s;

// Approved by default so that a test can see approval withdrawn, and dated Date(100), far in the
// past, so that a fresh edit time compares as later. The id also makes the source thread distinct:
// "d1" gives "new:d1".
EmailDraftWorkItem draftItem(const QString &id, EmailDraftStatus status = EmailDraftStatus::approved)
{
    EmailDraftWorkItem d;
    d.id = id;
    d.sourceThreadID = u"new:"_s + id;
    d.provider = MailProvider::gmail;
    d.accountId = u"acct-1"_s;
    d.to = QStringList{u"bob@example.com"_s};
    d.subject = u"Notes"_s;
    d.plainText = u"See attached."_s;
    d.status = status;
    d.updatedAt = Date(100);
    return d;
}

// Runs the body and turns what it throws into text. A body that throws nothing gives an empty
// string, so a call that wrongly succeeds fails the comparison with the expected message.
// UserFacingError is tried first, to get its display message rather than what().
template<typename F>
QString failureText(F &&body)
{
    try {
        body();
    } catch (const UserFacingError &error) {
        return error.displayMessage();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

} // namespace

// Each test builds its own fixture and model as locals; only the directory of source files is a
// member. Staging runs behind attachFiles, so a test either acts while it is pending or calls
// waitForStaging before looking at the result.
class TstEmailWorkspaceDraftFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test, while m_files still exists: the directory is replaced only by the next
    // init(), so work that still reads a source file should end here first.
    void cleanup() { test::finishPoolWork(); }
    void cleanupTestCase() { test::finishPoolWork(); }
    void init();
    void stagedFilesAreAppendedInOrder();
    void oneUnreadableFileAttachesNothing();
    void anEmptyStagingStillWithdrawsApproval();
    void aDraftLockedDuringStagingGetsNothing();
    void aSessionEndingDuringStagingReachesOnlyItsRecovery();
    void exportAndRestoreRefuseWhileStaging();
    void exportIsBoundToItsOwner();
    void restoreKeepsDraftsInMemory();

private:
    QUrl writeFile(const QString &name, const QByteArray &bytes);
    void waitForStaging(EmailWorkspaceViewModel &model);

    std::unique_ptr<QTemporaryDir> m_files;
};

void TstEmailWorkspaceDraftFiles::init()
{
    // Assigning a new directory deletes the previous one with its files, so tests can reuse names
    // such as a.txt.
    m_files = std::make_unique<QTemporaryDir>();
}

QUrl TstEmailWorkspaceDraftFiles::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(m_files->filePath(name));
    // QVERIFY cannot be used here, because on failure it returns without a value; qFatal ends the
    // run instead.
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write a test file");
    file.write(bytes);
    // The file object closes on return, which flushes the bytes, so the caller's URL names a
    // complete file.
    return QUrl::fromLocalFile(file.fileName());
}

// Waits in two steps: first for staging to end, then for the saves queued by then. The tail is
// read only after the first wait, so that a save caused by the staging is covered too. A failed
// wait returns from this helper only; the calling test goes on.
void TstEmailWorkspaceDraftFiles::waitForStaging(EmailWorkspaceViewModel &model)
{
    QTRY_VERIFY_WITH_TIMEOUT(!model.draftFiles().hasPendingAttachmentStaging(), 10'000);
    if (const auto tail = model.drafts().persistenceTail())
        awaitTask(tail->waitQuietly());
}

void TstEmailWorkspaceDraftFiles::stagedFilesAreAppendedInOrder()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->upsertDraft(draftItem(u"d1"_s));
    model->attachFiles(u"d1"_s, {writeFile(u"a.txt"_s, "alpha"), writeFile(u"b.pdf"_s, "%PDF-1.4")});
    // Checked before the event loop turns: attachFiles has to report the staging as pending by the
    // time it returns, or the edit below would not overlap it.
    QVERIFY(model->draftFiles().hasPendingAttachmentStaging());
    // An edit made while the files copy survives: staging appends to the draft as it is then.
    EmailDraftWorkItem edited = *model->draft(u"d1"_s);
    edited.plainText = u"Edited meanwhile"_s;
    model->upsertDraft(edited);
    waitForStaging(*model);

    const EmailDraftWorkItem after = *model->draft(u"d1"_s);
    QCOMPARE(after.attachments.size(), 2);
    QCOMPARE(after.attachments.at(0).fileName, u"a.txt"_s);
    QCOMPARE(after.attachments.at(1).fileName, u"b.pdf"_s);
    // "alpha" is five bytes long.
    QCOMPARE(after.attachments.at(0).size, 5);
    // Staging only makes a local copy, so there is no upload id yet.
    QVERIFY(!after.attachments.at(0).uploadId);
    QCOMPARE(after.plainText, u"Edited meanwhile"_s);
    QCOMPARE(after.status, EmailDraftStatus::prepared); // what was approved had no attachments
    // Read back from the store rather than the model, to show that the attachments and the edit
    // made meanwhile were both saved. The matching id below shows it is the same attachment, not a
    // second copy.
    const EmailDraftWorkItem stored = fixture.store->loadSnapshot(false).drafts.value(0);
    QCOMPARE(stored.attachments.size(), 2);
    QCOMPARE(stored.attachments.at(1).id, after.attachments.at(1).id);
    QCOMPARE(stored.plainText, after.plainText);
}

void TstEmailWorkspaceDraftFiles::oneUnreadableFileAttachesNothing()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->upsertDraft(draftItem(u"d1"_s));
    // The first file can be read and the second was never written, so a good copy must be given up
    // because of a later failure.
    model->attachFiles(u"d1"_s, {writeFile(u"a.txt"_s, "alpha"), QUrl::fromLocalFile(m_files->filePath(u"gone"_s))});
    waitForStaging(*model);
    QVERIFY(model->draft(u"d1"_s)->attachments.isEmpty());
    // The draft's content did not change, so its approval stands.
    QCOMPARE(model->draft(u"d1"_s)->status, EmailDraftStatus::approved);
    QCOMPARE(model->statusMessage(), u"Could not attach one or more files."_s);
    QVERIFY(model->lastErrorMessage() && !model->lastErrorMessage()->isEmpty());

    // Nothing is staged for a draft that does not exist, or while signed out.
    model->attachFiles(u"missing"_s, {writeFile(u"c.txt"_s, "c")});
    // There is no wait before this check: the refusal has to happen inside attachFiles, without
    // starting a staging.
    QVERIFY(!model->draftFiles().hasPendingAttachmentStaging());
    model->setCloudSessionAuthorized(false);
    model->attachFiles(u"d1"_s, {writeFile(u"d.txt"_s, "d")});
    QVERIFY(!model->draftFiles().hasPendingAttachmentStaging());
}

void TstEmailWorkspaceDraftFiles::anEmptyStagingStillWithdrawsApproval()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->upsertDraft(draftItem(u"d1"_s));
    // No files are given, yet the call counts as an edit: the status goes back to prepared and the
    // edit time moves on from Date(100).
    model->attachFiles(u"d1"_s, {});
    waitForStaging(*model);
    QCOMPARE(model->draft(u"d1"_s)->status, EmailDraftStatus::prepared);
    QVERIFY(model->draft(u"d1"_s)->updatedAt > Date(100));
}

void TstEmailWorkspaceDraftFiles::aDraftLockedDuringStagingGetsNothing()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->upsertDraft(draftItem(u"d1"_s));
    model->attachFiles(u"d1"_s, {writeFile(u"a.txt"_s, "alpha")});
    // Same id, so this replaces the approved draft while its file is still being staged.
    model->upsertDraft(draftItem(u"d1"_s, EmailDraftStatus::sent));
    // Taken before the wait, so the last comparison shows that dropping the staged file leaves the
    // status message alone.
    const QString status = model->statusMessage();
    waitForStaging(*model);
    QVERIFY(model->draft(u"d1"_s)->attachments.isEmpty());
    QCOMPARE(model->draft(u"d1"_s)->status, EmailDraftStatus::sent);
    QCOMPARE(model->statusMessage(), status);
}

void TstEmailWorkspaceDraftFiles::aSessionEndingDuringStagingReachesOnlyItsRecovery()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->upsertDraft(draftItem(u"d1"_s));
    model->upsertDraft(draftItem(u"d2"_s));
    model->attachFiles(u"d1"_s, {writeFile(u"a.txt"_s, "alpha")});
    model->setCloudSessionAuthorized(false); // the owner's database is still open
    waitForStaging(*model);

    QVERIFY(model->draft(u"d1"_s)->attachments.isEmpty());
    const auto &recovery = model->drafts().signOutRecovery();
    QVERIFY(recovery);
    QCOMPARE(recovery->owner, fixture.store->currentSession());
    QCOMPARE(recovery->drafts.size(), 2);
    // The file staged for d1 lands in the recovery copy, while the model's own d1 stays without
    // it; d2, which had no staging, gets nothing.
    QCOMPARE(recovery->drafts.at(0).attachments.size(), 1);
    QVERIFY(recovery->drafts.at(1).attachments.isEmpty());
    // Approval stays in the recovery copy, unlike in the live draft of
    // stagedFilesAreAppendedInOrder.
    QCOMPARE(recovery->drafts.at(0).status, EmailDraftStatus::approved);

    // Another owner by the time the files are copied: nothing reaches anyone.
    test::WorkspaceFixture other;
    auto second = other.model();
    second->upsertDraft(draftItem(u"d1"_s));
    second->attachFiles(u"d1"_s, {writeFile(u"b.txt"_s, "beta")});
    second->setCloudSessionAuthorized(false);
    // The owner changes after sign-out but before the staging is awaited, so the copied file comes
    // back to a store that belongs to someone else.
    other.store->activateOwner(u"user_2"_s);
    waitForStaging(*second);
    QVERIFY(!second->drafts().signOutRecovery());
}

void TstEmailWorkspaceDraftFiles::exportAndRestoreRefuseWhileStaging()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->upsertDraft(draftItem(u"d1"_s));
    model->attachFiles(u"d1"_s, {writeFile(u"a.txt"_s, "alpha")});
    QCOMPARE(failureText([&] { awaitTask(model->prepareDraftExport(false)); }), unsettledText);
    // The file holds only "{}", but the expected text is the staging refusal, not a complaint
    // about its contents.
    QCOMPARE(failureText([&] { awaitTask(model->restoreDraftBackup(writeFile(u"b.json"_s, "{}"))); }), unsettledText);
    waitForStaging(*model);
    // The same call succeeds once staging has ended, so the refusal was only temporary.
    const EmailDraftExportDocument document = awaitTask(model->prepareDraftExport(false));
    QCOMPARE(document.draftCount, 1);
}

void TstEmailWorkspaceDraftFiles::exportIsBoundToItsOwner()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    int flushes = 0;
    // Stands in for an open editor with an unsaved edit: when the export calls it, it adds a
    // second draft, which makes the count below 2.
    model->registerDraftEditor([&] {
        ++flushes;
        model->upsertDraft(draftItem(u"from-editor"_s));
    });
    int saves = 0;
    model->setOpenDraftsSaver([&] { ++saves; });
    model->upsertDraft(draftItem(u"d1"_s));

    const EmailDraftExportDocument document = awaitTask(model->prepareDraftExport(true));
    QCOMPARE(flushes, 1);
    QCOMPARE(saves, 1);
    QCOMPARE(document.draftCount, 2); // the editor's pending edit is in the file
    QVERIFY(document.data.contains("from-editor"));
    // The document checks its owner at the time of asking: it is valid now and stops being so
    // after the sign-out below, though its data is unchanged.
    QVERIFY(document.validatesOwner());
    model->setCloudSessionAuthorized(false);
    QVERIFY(!document.validatesOwner());

    QCOMPARE(failureText([&] { awaitTask(model->prepareDraftExport(false)); }),
             u"Sign in to the Halvic account that owns these local drafts before exporting."_s);
    // The URL is empty, yet the sign-in message is expected: the session is checked before the
    // file matters.
    QCOMPARE(failureText([&] { awaitTask(model->restoreDraftBackup(QUrl())); }),
             u"Sign in to the Halvic account that owns the backup before restoring."_s);
    model->setCloudSessionAuthorized(true);
    // The session is authorized again but the store has no owner, and export still refuses: it
    // needs both.
    fixture.store->activateOwner(std::nullopt);
    QCOMPARE(failureText([&] { awaitTask(model->prepareDraftExport(false)); }),
             u"Sign in to the Halvic account that owns these local drafts before exporting."_s);
}

void TstEmailWorkspaceDraftFiles::restoreKeepsDraftsInMemory()
{
    test::WorkspaceFixture fixture;
    auto model = fixture.model();
    model->upsertDraft(draftItem(u"d1"_s));
    model->upsertDraft(draftItem(u"d2"_s));
    const EmailDraftExportDocument backup = awaitTask(model->prepareDraftExport(true));
    const QUrl file = writeFile(u"backup.json"_s, backup.data);

    // A workspace of the same owner whose memory holds an edited d1 only.
    auto restoring = fixture.model();
    EmailDraftWorkItem edited = draftItem(u"d1"_s);
    edited.plainText = u"Edited here"_s;
    EmailWorkspaceSnapshot snapshot = restoring->snapshot();
    // Leaves d2 out, so the backup meets one draft that differs in memory and one that memory
    // lacks.
    snapshot.drafts = {edited};
    restoring->setSnapshot(snapshot);
    const Date before = restoring->snapshot().updatedAt;
    // The snapshot's time has milliseconds: a restore within the same one could not be told apart.
    while (Date::now().toEpochMilliseconds() <= before.toEpochMilliseconds())
        QThread::msleep(1);
    const EmailWorkspaceViewModel::DraftRestoreResult result = awaitTask(restoring->restoreDraftBackup(file));
    // Each of the two backup drafts is either restored or counted as preserved. The test fixes the
    // sum, not the split.
    QCOMPARE(result.restored.size() + result.preservedCount, 2);
    QCOMPARE(restoring->draft(u"d1"_s)->plainText, u"Edited here"_s); // never replaced by the backup's copy
    for (const EmailDraftWorkItem &restored : result.restored)
        QVERIFY(restoring->draft(restored.id));
    // The restore has to stamp the snapshot anew, which the wait above makes visible.
    QVERIFY(restoring->snapshot().updatedAt > before);
}

// No GUI is needed, but staging and awaited tasks need an event loop, which the core application
// provides.
QTEST_GUILESS_MAIN(TstEmailWorkspaceDraftFiles)
#include "tst_EmailWorkspaceDraftFiles.moc"
