/*
 * Drives attachment downloads and invite imports through a workspace model whose cloud is a
 * scripted handler, then checks the disk, the file opener, the status line and the calendar.
 * AttachmentsFixture wires this together: a request goes from the model to the handler, the bytes
 * land below a temporary folder or in the recording calendar, and an opened URL is noted instead
 * of starting a program. Tests may replace the handler, the opens flag or the session after
 * construction, as the callbacks read that state when they run. The last two tests leave the
 * recording calendar out, so that the model's own calendar parses the invitation.
 */
#include "ScriptedCloud.h"
#include "WorkspaceFixture.h"

#include "core/calendar/EmailCalendarViewModel.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/workspace/EmailWorkspaceReading.h"
#include "tests/support/AwaitTask.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::awaitTask;
using halvic::test::ScriptedCloud;
using halvic::test::workspaceMessage;

namespace {

// Keeps what an import hands over, so that a test can look at the arguments without any parsing
// taking place.
class RecordingCalendar : public EmailCalendarInviteImporter
{
public:
    // Holds copies, because the importer receives its arguments by reference and the test reads
    // them after the call has ended.
    struct Ingested
    {
        QByteArray data;
        QString fileName;
        QString messageID;
        // Empty when the import knew no thread for the message; inviteImport covers both cases.
        std::optional<QString> threadID;
    };
    QList<Ingested> ingested;

    void ingestAttachmentInvite(const QByteArray &data, const EmailAttachmentProjection &attachment,
                                const EmailMessageProjection &message,
                                const std::optional<EmailThreadProjection> &thread) override
    {
        // A null thread becomes nullopt, which keeps a missing thread apart from one with an empty
        // id. The message id is taken from the message, not from the attachment.
        ingested.append({data, attachment.fileName, message.id, thread ? std::optional(thread->id) : std::nullopt});
    }
};

// The id and the message are fixed to att-1 and m1, which is why the download test expects a
// request path ending in /m1/attachments/att-1. File name and content type are what the tests
// vary.
EmailAttachmentProjection attachment(const QString &fileName, const QString &contentType = u"application/pdf"_s)
{
    EmailAttachmentProjection a;
    a.id = u"att-1"_s;
    a.messageID = u"m1"_s;
    a.fileName = fileName;
    a.contentType = contentType;
    return a;
}

/// A workspace over a scripted cloud that serves "BYTES" for every attachment, with its download
/// folder and calendar in the test's own places.
struct AttachmentsFixture
{
    // Members are destroyed in reverse order, so the model is gone before the cloud, the download
    // folder and the workspace that it works with.
    test::WorkspaceFixture workspace;
    // A fresh directory for each fixture, removed with its contents at the end, so no test sees
    // another's files.
    QTemporaryDir downloads;
    ScriptedCloud cloud;
    std::shared_ptr<RecordingCalendar> calendar = std::make_shared<RecordingCalendar>();
    std::unique_ptr<EmailWorkspaceViewModel> model;
    // What the file opener reports back to the model. False plays a system that cannot open the
    // file.
    bool opens = true;

    // With authorized false the model starts signed out. With withCalendar false the importer
    // stays as the workspace fixture made it, and the invitation reaches the model's own calendar.
    explicit AttachmentsFixture(bool authorized = true, bool withCalendar = true)
    {
        // Paths without /attachments/ get a 404, so a request that the test did not foresee fails
        // instead of receiving bytes.
        cloud.handler = [](const MailHttpRequest &request) {
            if (request.url.path().contains(u"/attachments/"_s))
                return ScriptedCloud::Reply{200, "BYTES"};
            return ScriptedCloud::Reply{404, {}};
        };
        auto deps = workspace.dependencies(authorized);
        deps.cloudClient = cloud.client();
        // The same folder name as in folder(), placed below the temporary directory, so files()
        // looks where the model writes.
        deps.downloadFolder = EmailDownloadFolder(EmailWorkspaceReading::downloadFolderName, downloads.path());
        // Captures this, so the fixture must stay at one address while the model lives. The URL is
        // recorded even when opens is false: openedURLs counts attempts, not successes.
        deps.attachmentFileOpener = [this](const QUrl &url) {
            workspace.openedURLs.append(url);
            return opens;
        };
        if (withCalendar)
            deps.calendarInviteImporter = calendar;
        // Made last, since it takes over the dependencies, and these refer to the members set up
        // before.
        model = std::make_unique<EmailWorkspaceViewModel>(std::move(deps));
    }

    QString folder() const { return QDir(downloads.path()).filePath(EmailWorkspaceReading::downloadFolderName); }
    /// Every file below the download folder.
    QStringList files() const
    {
        QStringList found;
        const QDir root(folder());
        // Lists the files in the immediate subfolders and drops the subfolder's name, so two files
        // of one name in different subfolders give two equal entries. A missing folder gives an
        // empty list.
        for (const QString &sub : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString &name : QDir(root.filePath(sub)).entryList(QDir::Files))
                found << name;
        return found;
    }
};

} // namespace

// Each test function builds its own fixture, so the tests share no state and can run alone or in
// any order.
class TstEmailWorkspaceAttachments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void downloadWritesPrivateFileAndOpensIt_data();
    void downloadWritesPrivateFileAndOpensIt();
    void downloadThatCannotBeOpened();
    void downloadRefusedWhileSignedOut();
    void downloadFailureIsReported();
    void signOutDuringTransferWritesNothing();
    void programsWaitForConfirmation();
    void signOutRemovesDownloads();
    void inviteImport_data();
    void inviteImport();
    void inviteGoesToTheWorkspacesCalendar();
    void signOutForgetsTheOwnersInvitations();
};

void TstEmailWorkspaceAttachments::downloadWritesPrivateFileAndOpensIt_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << u"invoice.pdf"_s << u"invoice.pdf"_s;
    // A slash becomes a dash, so the name cannot add a folder level.
    QTest::newRow("slashes") << u"report/summary.pdf"_s << u"report-summary.pdf"_s;
    QTest::newRow("empty") << QString() << u"attachment"_s;
    // The six characters of ../../ come out as four dashes and the single dot before bashrc stays,
    // so nothing in the result leads to a parent folder.
    QTest::newRow("parent folder") << u"../../.bashrc"_s << u"----.bashrc"_s;
}

void TstEmailWorkspaceAttachments::downloadWritesPrivateFileAndOpensIt()
{
    QFETCH(QString, fileName);
    QFETCH(QString, written);
    AttachmentsFixture f;
    awaitTask(f.model->downloadAttachment(attachment(fileName), workspaceMessage(u"m1"_s)));

    QCOMPARE(f.cloud.requests.size(), 1);
    QVERIFY(f.cloud.requests.first().url.path().endsWith(u"/m1/attachments/att-1"_s));
    QCOMPARE(f.workspace.openedURLs.size(), 1);
    // The opener's URL is how the test learns the path, since the model chooses a subfolder
    // itself.
    const QString path = f.workspace.openedURLs.first().toLocalFile();
    QCOMPARE(QFileInfo(path).fileName(), written);
    // The added slash matters: without it a sibling folder whose name merely begins with this
    // folder's name would pass too.
    QVERIFY(path.startsWith(f.folder() + u'/'));
    // Serves for the content and then for the permissions. There the mask clears the read and
    // write bits of user and owner, so anything left over is an execute bit or a right of group or
    // others.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("BYTES"));
    // Readable by the user alone and never executable.
    QCOMPARE(int(file.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner)), 0);
    QCOMPARE(f.model->statusMessage(), u"Opened "_s + written + u'.');
    QCOMPARE(f.model->statusToastEvent()->message, f.model->statusMessage());
    QVERIFY(!f.model->statusToastEvent()->undoLabel);
}

void TstEmailWorkspaceAttachments::downloadThatCannotBeOpened()
{
    AttachmentsFixture f;
    f.opens = false;
    awaitTask(f.model->downloadAttachment(attachment(u"report/summary.pdf"_s), workspaceMessage(u"m1"_s)));
    // The status shows the name that was written, with the dash, not the name given in the mail.
    QCOMPARE(f.model->statusMessage(), u"Downloaded report-summary.pdf, but could not open it."_s);
    // The same name again gets its own file: the first stays as it was.
    awaitTask(f.model->downloadAttachment(attachment(u"report/summary.pdf"_s), workspaceMessage(u"m1"_s)));
    QCOMPARE(f.files(), (QStringList{u"report-summary.pdf"_s, u"report-summary.pdf"_s}));
}

void TstEmailWorkspaceAttachments::downloadRefusedWhileSignedOut()
{
    // Signed out from the start, so the refusal has to come before any request; the empty request
    // list shows that the cloud was not asked.
    AttachmentsFixture f(false);
    awaitTask(f.model->downloadAttachment(attachment(u"a.pdf"_s), workspaceMessage(u"m1"_s)));
    QCOMPARE(f.model->statusMessage(), EmailWorkspaceReading::signInToDownloadText);
    QVERIFY(f.cloud.requests.isEmpty());

    awaitTask(f.model->importCalendarInvite(attachment(u"a.ics"_s), workspaceMessage(u"m1"_s)));
    QCOMPARE(f.model->statusMessage(), EmailWorkspaceReading::signInToImportText);
    QVERIFY(f.cloud.requests.isEmpty());
}

void TstEmailWorkspaceAttachments::downloadFailureIsReported()
{
    AttachmentsFixture f;
    // Answers every path alike, so the attachment request itself is refused.
    f.cloud.handler = [](const MailHttpRequest &) { return ScriptedCloud::Reply{400, "{\"error\":\"bad\"}"}; };
    awaitTask(f.model->downloadAttachment(attachment(u"a.pdf"_s), workspaceMessage(u"m1"_s)));
    QCOMPARE(f.model->statusMessage(), EmailWorkspaceReading::downloadFailedText);
    // The status line has a fixed text and the details go to lastErrorMessage. Presence and
    // content are checked apart, because an optional may hold an empty string.
    QVERIFY(f.model->lastErrorMessage());
    QVERIFY(!f.model->lastErrorMessage()->isEmpty());
    QVERIFY(f.workspace.openedURLs.isEmpty());
    QVERIFY(f.files().isEmpty());
}

void TstEmailWorkspaceAttachments::signOutDuringTransferWritesNothing()
{
    AttachmentsFixture f;
    // Replies are held back until release(), which leaves room to sign out in the middle of the
    // transfer.
    f.cloud.holding = true;
    const QString before = f.model->statusMessage();
    // Not awaited yet: the task has to be in flight when the session ends.
    auto download = f.model->downloadAttachment(attachment(u"a.pdf"_s), workspaceMessage(u"m1"_s));
    // The request must have reached the cloud first. Signing out earlier would test the refusal at
    // the start, not the one after the transfer.
    QTRY_COMPARE(f.cloud.waiting, 1);
    f.model->setCloudSessionAuthorized(false);
    f.cloud.release();
    // The checks below mean something only once the task has dealt with the late reply.
    awaitTask(std::move(download));
    // An unchanged text shows that neither a success nor a failure was reported.
    QCOMPARE(f.model->statusMessage(), before);
    QVERIFY(!f.model->statusToastEvent());
    QVERIFY(f.workspace.openedURLs.isEmpty());
    QVERIFY(f.files().isEmpty());
}

void TstEmailWorkspaceAttachments::programsWaitForConfirmation()
{
    AttachmentsFixture f;
    // Connected before the download, as the signal is sent while that task runs.
    QSignalSpy asked(f.model.get(), &EmailWorkspaceViewModel::attachmentOpenConfirmationRequested);
    awaitTask(f.model->downloadAttachment(attachment(u"setup.desktop"_s, u"application/x-desktop"_s),
                                          workspaceMessage(u"m1"_s)));
    QVERIFY(f.workspace.openedURLs.isEmpty());
    QCOMPARE(asked.size(), 1);
    const QUrl file = asked.first().at(0).toUrl();
    QCOMPARE(f.model->reading().attachmentsAwaitingConfirmation(), QList<QUrl>{file});

    // Only the held-back file may be opened through the confirmation, and only once.
    QVERIFY(!f.model->openConfirmedAttachment(QUrl::fromLocalFile(u"/etc/passwd"_s)));
    QVERIFY(f.workspace.openedURLs.isEmpty());
    QVERIFY(f.model->openConfirmedAttachment(file));
    QCOMPARE(f.workspace.openedURLs, QList<QUrl>{file});
    QCOMPARE(f.model->statusMessage(), u"Opened setup.desktop."_s);
    QVERIFY(!f.model->openConfirmedAttachment(file));
    // Still one opening, so a repeated confirmation cannot start the program twice.
    QCOMPARE(f.workspace.openedURLs.size(), 1);
}

void TstEmailWorkspaceAttachments::signOutRemovesDownloads()
{
    AttachmentsFixture f;
    awaitTask(f.model->downloadAttachment(attachment(u"a.pdf"_s), workspaceMessage(u"m1"_s)));
    // Without a folder to remove, the last check would pass even if no cleanup took place.
    QVERIFY(QFileInfo::exists(f.folder()));
    f.model->handleCloudSignInChanged(false, HalvicAppIdentity::emailMac, false);
    // The cleanup is a task of its own that may still be running when the sign-out call returns,
    // so the disk is looked at after it; its result must be true as well.
    QVERIFY(awaitTask(f.model->cloudSignOutCleanupTask()->wait()));
    QVERIFY(!QFileInfo::exists(f.folder()));
}

void TstEmailWorkspaceAttachments::inviteImport_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<bool>("inThread");
    QTest::addColumn<QString>("status");
    // The content type is generic here, so the extension alone decides, whatever its case.
    QTest::newRow("capital extension") << u"MEETING.ICS"_s << u"application/octet-stream"_s << true
                                       << u"Opened Calendar with MEETING.ICS."_s;
    // No extension at all: the content type is enough.
    QTest::newRow("calendar type") << u"invite"_s << u"text/calendar"_s << true << u"Opened Calendar with invite."_s;
    QTest::newRow("message in no thread")
        << u"a.ics"_s << u"text/calendar"_s << false << u"Opened Calendar with a.ics."_s;
    // Neither the name nor the type speaks for an invite, so the import ends before a request is
    // made.
    QTest::newRow("not an invite") << u"invite.txt"_s << u"text/plain"_s << true
                                   << u"invite.txt is not a calendar invite."_s;
}

void TstEmailWorkspaceAttachments::inviteImport()
{
    QFETCH(QString, fileName);
    QFETCH(QString, contentType);
    QFETCH(bool, inThread);
    QFETCH(QString, status);
    AttachmentsFixture f;
    const EmailMessageProjection message = workspaceMessage(u"m1"_s);
    // With inThread false the snapshot holds a different message, so it is not empty and yet has
    // no thread for m1.
    const ChunkedList<EmailMessageProjection> messages{inThread ? message : workspaceMessage(u"other"_s)};
    f.model->setSnapshot(
        EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date::now()));
    QSignalSpy destination(f.model->selection(), &EmailSelectionCoordinator::destinationChanged);

    awaitTask(f.model->importCalendarInvite(attachment(fileName, contentType), message));

    QCOMPARE(f.model->statusMessage(), status);
    // The expected outcome is read off the row's text, so a new row must start with Opened exactly
    // when its import should succeed.
    const bool imports = status.startsWith(u"Opened"_s);
    QCOMPARE(f.cloud.requests.size(), imports ? 1 : 0);
    QCOMPARE(f.calendar->ingested.size(), imports ? 1 : 0);
    QCOMPARE(f.model->selection()->destination(), imports ? EmailDestination::calendar : EmailDestination::feed);
    // The checks below call first(), which must not be used on an empty list.
    if (!imports)
        return;
    QCOMPARE(f.calendar->ingested.first().data, QByteArray("BYTES"));
    QCOMPARE(f.calendar->ingested.first().threadID.has_value(), inThread);
    if (inThread)
        QCOMPARE(*f.calendar->ingested.first().threadID, f.model->snapshot().threads.first().id);
    // Shown again while the calendar is already shown: its observers hear nothing new.
    destination.clear();
    // The second import hands the invite over again, hence two entries; only the change of
    // destination is not repeated.
    awaitTask(f.model->importCalendarInvite(attachment(fileName, contentType), message));
    QCOMPARE(destination.size(), 0);
    QCOMPARE(f.calendar->ingested.size(), 2);
}

void TstEmailWorkspaceAttachments::inviteGoesToTheWorkspacesCalendar()
{
    AttachmentsFixture f(true, false);
    f.cloud.handler = [](const MailHttpRequest &) {
        // The bytes have to form a real invitation here, with CRLF line ends as iCalendar
        // prescribes, because a real calendar parses them. SUMMARY supplies the title checked
        // below.
        return ScriptedCloud::Reply{200,
                                    "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:offsite-1\r\nSUMMARY:Offsite\r\n"
                                    "DTSTART:20300301T090000Z\r\nDTEND:20300301T100000Z\r\nEND:VEVENT\r\n"
                                    "END:VCALENDAR\r\n"};
    };
    awaitTask(f.model->importCalendarInvite(attachment(u"a.ics"_s), workspaceMessage(u"m1"_s)));
    QCOMPARE(f.model->selection()->destination(), EmailDestination::calendar);
    // The invitation is parsed off the GUI thread; the calendar's badge counts it once published.
    QTRY_COMPARE(f.model->calendar()->statusMessage(), u"Found Offsite in a.ics."_s);
    QTRY_COMPARE(f.model->navigationBadgeCount(EmailDestination::calendar), 1);
    QCOMPARE(f.model->calendar()->pendingInvites().first().title, u"Offsite"_s);
}

// Two owners use one workspace in turn. She dismisses one invitation, starts importing another and
// signs out; then bob imports the first one. Neither the list, the selection, the badge nor the
// stored decision may pass from her to him.
void TstEmailWorkspaceAttachments::signOutForgetsTheOwnersInvitations()
{
    AttachmentsFixture f(true, false);
    QByteArray served;
    // Reads served by reference at the time of the request, so each step sets it before starting
    // its import.
    f.cloud.handler = [&served](const MailHttpRequest &) { return ScriptedCloud::Reply{200, served}; };
    // The written return type turns the joined text into a QByteArray, even where Qt joins lazily
    // and would hand back a builder that refers to temporaries.
    const auto invitation = [](const char *uid, const char *title) -> QByteArray {
        return "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:"_ba + uid + "\r\nSUMMARY:"_ba + title
            + "\r\nDTSTART:20300301T090000Z\r\nDTEND:20300301T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"_ba;
    };
    // Used across the sign-out as well, so the test relies on the model keeping the same calendar
    // object.
    EmailCalendarViewModel *calendar = f.model->calendar();
    const auto titles = [calendar] {
        QStringList shown;
        for (const EmailCalendarPendingInvite &invite : calendar->pendingInvites())
            shown.append(invite.title);
        return shown;
    };

    // Her invitation, dismissed: the decision is remembered for her.
    served = invitation("offsite-1", "Offsite");
    awaitTask(f.model->importCalendarInvite(attachment(u"a.ics"_s), workspaceMessage(u"m1"_s)));
    QTRY_COMPARE(f.model->navigationBadgeCount(EmailDestination::calendar), 1);
    // A copy, because the list is emptied at sign-out and the id is needed again at the end.
    const EmailCalendarPendingInvite offsite = calendar->pendingInvites().first();
    // Selected too, so that the sign-out has a selection to clear.
    calendar->setSelectedInviteID(offsite.id);
    calendar->dismissInvite(offsite);
    // A dismissed invitation stays in the list under its new status but no longer counts for the
    // badge.
    QTRY_COMPARE(calendar->pendingInvites().first().status, EmailCalendarPendingInviteStatus::dismissed);
    QCOMPARE(f.model->navigationBadgeCount(EmailDestination::calendar), 0);
    // The key has to exist now, or its absence after the sign-out would show nothing.
    QVERIFY(f.workspace.defaults->contains(EmailCalendarInviteStateStore::standardKey));
    // Another of hers is still being parsed when she signs out.
    served = invitation("late-1", "Late");
    awaitTask(f.model->importCalendarInvite(attachment(u"b.ics"_s), workspaceMessage(u"m2"_s)));

    QList<QStringList> publishedSinceSignOut;
    connect(calendar, &EmailCalendarViewModel::pendingInvitesChanged, calendar,
            [&] { publishedSinceSignOut.append(titles()); });
    f.model->handleCloudSignInChanged(false, HalvicAppIdentity::emailMac, false);
    QVERIFY(awaitTask(f.model->cloudSignOutCleanupTask()->wait()));
    QVERIFY(calendar->pendingInvites().isEmpty());
    QCOMPARE(calendar->selectedInviteID(), std::nullopt);
    QCOMPARE(f.model->navigationBadgeCount(EmailDestination::calendar), 0);
    QVERIFY(!f.workspace.defaults->contains(EmailCalendarInviteStateStore::standardKey));
    // Nothing of hers was shown from the sign-out on: the late parse was dropped. His import
    // below publishes after hers would have, so it is the sentinel.
    const qsizetype beforeHisImport = publishedSinceSignOut.size();

    // The next owner gets the same invitation: what she decided is not his.
    f.model->activateLocalStorageOwner(u"bob"_s);
    f.model->setCloudSessionAuthorized(true);
    served = invitation("offsite-1", "Offsite");
    awaitTask(f.model->importCalendarInvite(attachment(u"a.ics"_s), workspaceMessage(u"m1"_s)));
    QTRY_COMPARE(f.model->navigationBadgeCount(EmailDestination::calendar), 1);
    QCOMPARE(titles(), QStringList{u"Offsite"_s});
    // The id equals hers, so a remembered dismissal would have applied to it; the pending status
    // shows that it was forgotten.
    QCOMPARE(calendar->pendingInvites().first().id, offsite.id);
    QCOMPARE(calendar->pendingInvites().first().status, EmailCalendarPendingInviteStatus::pending);
    // Without an entry from the sign-out itself the loop would have nothing of that phase to
    // examine.
    QVERIFY(beforeHisImport > 0);
    for (qsizetype i = 0; i < publishedSinceSignOut.size(); ++i) {
        const QStringList &published = publishedSinceSignOut.at(i);
        // With beforeHisImport at 1, entry 0 must be empty, while entry 1 may be empty or hold
        // Offsite alone. A published Late fails in either phase.
        const QStringList allowed = i < beforeHisImport ? QStringList{} : QStringList{u"Offsite"_s};
        QVERIFY2(published.isEmpty() || published == allowed, qPrintable(published.join(u", "_s)));
    }
}

QTEST_GUILESS_MAIN(TstEmailWorkspaceAttachments)
#include "tst_EmailWorkspaceAttachments.moc"
