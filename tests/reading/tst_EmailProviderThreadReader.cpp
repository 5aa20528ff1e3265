// The live provider thread reader against the fake cloud over a loopback socket, and the private
// download folder its attachments go to.
#include "core/reading/EmailDownloadFolder.h"
#include "core/reading/EmailProviderThreadReaderModel.h"
#include "core/reading/EmailThreadDetailViewModel.h"

#include "FakeCloudServer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <sys/stat.h>

using namespace halvic;
using namespace Qt::StringLiterals;
using test::FakeHttpReply;

namespace {

// Hands back a client whose requests go over the real network fetch function to the fake server's
// address. The token callback finishes at once with a fixed token, so no test depends on a
// sign-in. The address is read here, so the server has to exist first; the tests also declare it
// before the reader, which makes it outlive the reader.
HalvicMailCloudClient clientFor(const test::FakeCloudServer &server)
{
    HalvicMailCloudClient client(HalvicCloudConfiguration(server.baseUrl(), std::nullopt, 50),
                                 HalvicMailCloudClient::networkAccessFetch(),
                                 []() -> QCoro::Task<std::optional<QString>> { co_return u"token-1"_s; });
    // 5,000,000 nanoseconds are 5 ms. The wait between retries has to stay far below the timeout
    // of the QTRY macros, or the test that answers with 500 would give up before the client does.
    client.retryDelayNanoseconds = 5'000'000;
    return client;
}

// Builds one provider thread reply by hand. Message i carries the ids "att-i" and "pm-i" without
// the second dash, so i = 0 gives att-0 and pm0, the ids the attachment test later looks for in
// the request target. Subject, sender and thread id are the same in each message.
QByteArray threadJson(bool complete, int messages)
{
    QByteArray list;
    for (int i = 0; i < messages; ++i) {
        // The comma goes before each message but the first, so two messages give one comma and
        // zero messages leave a valid empty array.
        if (i)
            list += ',';
        // The slash in "a/b.pdf" is there for the attachment test, which expects the saved file to
        // be called a-b.pdf. The size of 4 matches the four bytes of "%PDF" served for the first
        // download.
        list += R"({"attachments":[{"id":"att-)" + QByteArray::number(i)
            + R"(","fileName":"a/b.pdf","contentType":"application/pdf","size":4}],"cc":[],"from":"Ann","headers":{},)"
              R"("plainText":"Body","providerMessageId":"pm)"
            + QByteArray::number(i)
            + R"(","receivedAt":1700000000000,"subject":"Hello","threadId":"th","to":["b@x.com"]})";
    }
    // The flag is wrapped in a QByteArray because two plain character pointers cannot be joined
    // with +.
    return R"({"accountId":"acct","complete":)" + QByteArray(complete ? "true" : "false")
        + R"(,"fetchedAt":1700000000000,"messages":[)" + list + R"(],"provider":"gmail"})";
}

// The optional id decides which endpoint the reader asks: with an id the cloud's own message
// thread, without one the provider lookup made from account, message id and subject. Those three
// values reappear in the expected query string, so a change here must be matched there.
MailSearchResult hit(std::optional<QString> emailId)
{
    MailSearchResult r;
    r.accountId = u"acct"_s;
    r.emailId = std::move(emailId);
    r.provider = u"gmail"_s;
    r.providerMessageId = u"pm0"_s;
    r.subject = u"Hello"_s;
    return r;
}

// Reads the permission bits with lstat, which describes the entry itself and not what a symlink
// points to. The struct starts zeroed, so a path that cannot be read gives 0, which fails a
// comparison with 0600 or 0700.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &info);
    // The mask drops the file type but keeps setuid, setgid and sticky along with the nine rwx
    // bits, so a stray special bit also breaks the exact comparison.
    return info.st_mode & 07777;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its rows. The class has no fields: servers, readers and temporary folders are
// local to each test, so no test depends on another having run.
class TstEmailProviderThreadReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsTheSourcesThroughTheirEndpoints_data();
    void readsTheSourcesThroughTheirEndpoints();
    void partialConversationsSayHowMuchIsShown();
    void failuresAndMissingClient();
    void attachmentsAreFetchedOneAtATimeIntoPrivateFiles();
    void downloadFolderRefusesWhatIsNotOurs();
    void programsWaitForTheUser_data();
    void programsWaitForTheUser();
};

// The kind column picks how the source is made: 0 from an email id, 1 from a search hit that has
// an email id, 2 from a hit that has none. The target column is the exact path and query the
// server must see.
void TstEmailProviderThreadReader::readsTheSourcesThroughTheirEndpoints_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("target");
    // The id is "e/1"; its slash has to travel as %2F, or the path would gain a segment and name
    // another resource.
    QTest::newRow("email") << 0 << "/api/mail/messages/e%2F1/thread"_ba;
    QTest::newRow("search hit known to the cloud") << 1 << "/api/mail/messages/e9/thread"_ba;
    QTest::newRow("search hit only at the provider")
        << 2 << "/api/mail/provider-thread?accountId=acct&messageId=pm0&subject=Hello"_ba;
}

void TstEmailProviderThreadReader::readsTheSourcesThroughTheirEndpoints()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, target);
    test::FakeCloudServer server;
    server.enqueue(FakeHttpReply::json(200, threadJson(true, 2)));
    const EmailProviderThreadSource source = kind == 0 ? EmailProviderThreadSource::email(u"e/1"_s, u"acct"_s)
        : kind == 1                                    ? EmailProviderThreadSource::search(hit(u"e9"_s))
                                                       : EmailProviderThreadSource::search(hit(std::nullopt));
    // The two callbacks turn an account id into a label and a colour. The label is built from the
    // id it is given, so the later check for "label acct" proves that the account of the thread
    // was passed in.
    EmailProviderThreadReaderModel reader(
        source, clientFor(server), [](const QString &id) -> QString { return u"label "_s + id; },
        [](const QString &) -> QString { return u"teal"_s; });
    // Loading is asynchronous: the loading flag can be checked right after the call because the
    // answer is only handled once QTRY_VERIFY runs the event loop.
    reader.load();
    QVERIFY(reader.isLoading());
    QTRY_VERIFY(reader.hasResponse());
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().target, target);
    QVERIFY(reader.partialBannerText().isEmpty());
    QCOMPARE(reader.detail()->accountLabel(), u"label acct"_s);
    QCOMPARE(reader.detail()->messages()->rowCount(), 2);
    QVERIFY(!reader.detail()->usesWebLayout()); // the reader has no render document
}

void TstEmailProviderThreadReader::partialConversationsSayHowMuchIsShown()
{
    test::FakeCloudServer server;
    // The reply is marked incomplete and holds one message. The banner needs both facts: the flag
    // makes it appear and the message count goes into its text.
    server.enqueue(FakeHttpReply::json(200, threadJson(false, 1)));
    EmailProviderThreadReaderModel reader(EmailProviderThreadSource::email(u"e1"_s), clientFor(server), {}, {});
    reader.load();
    QTRY_VERIFY(reader.hasResponse());
    QCOMPARE(reader.partialBannerText(),
             u"This provider returned only part of the conversation. Halvic is showing 1 message "
             "and will not treat this thread as complete."_s);
    QCOMPARE(reader.partialBannerAccessibleText(), u"Incomplete provider thread. 1 messages shown."_s);
}

void TstEmailProviderThreadReader::failuresAndMissingClient()
{
    EmailProviderThreadReaderModel offline(EmailProviderThreadSource::email(u"e1"_s), std::nullopt, {}, {});
    // Without a client the error is there as soon as load() returns, with no event loop turn, and
    // the reader must not be left in its loading state.
    offline.load();
    QCOMPARE(offline.errorMessage(), u"Sign in to Halvic to fetch this source from the provider."_s);
    QVERIFY(!offline.isLoading());

    test::FakeCloudServer server;
    server.setHandler([](const test::FakeHttpRequest &) { return FakeHttpReply::json(404, R"({"error":"gone"})"_ba); });
    EmailProviderThreadReaderModel reader(EmailProviderThreadSource::email(u"e1"_s), clientFor(server), {}, {});
    reader.load();
    QTRY_VERIFY(!reader.errorMessage().isEmpty());
    QVERIFY(!reader.hasResponse());

    // A reply for a source the reader has moved away from is dropped.
    server.setHandler([](const test::FakeHttpRequest &request) {
        // The two sources get threads of different length, so the row count tells whose answer is
        // on show: 3 rows would be the slow one, 1 row the fast one.
        return request.target.contains("slow") ? FakeHttpReply::json(200, threadJson(true, 3))
                                               : FakeHttpReply::json(200, threadJson(true, 1));
    });
    // Changing the source starts a fetch by itself; load() is not called again. The second change
    // comes before the event loop has run, so the first fetch is still open when it is replaced.
    reader.setSource(EmailProviderThreadSource::email(u"slow"_s));
    reader.setSource(EmailProviderThreadSource::email(u"fast"_s));
    // Three requests are the single one answered with 404, which was therefore not repeated, and
    // one for each of the two sources.
    QTRY_COMPARE(server.requests().size(), 3);
    QTRY_VERIFY(reader.hasResponse());
    // Both answers were written before the server answers a later request.
    server.roundTrip();
    QCOMPARE(reader.detail()->messages()->rowCount(), 1);
}

void TstEmailProviderThreadReader::attachmentsAreFetchedOneAtATimeIntoPrivateFiles()
{
    test::FakeCloudServer server;
    server.enqueue(FakeHttpReply::json(200, threadJson(true, 1)));
    QTemporaryDir base;
    QList<QUrl> opened;
    EmailProviderThreadReaderModel reader(EmailProviderThreadSource::search(hit(std::nullopt)), clientFor(server), {},
                                          {});
    // Moves the downloads below a temporary folder, which keeps the test out of the user's own
    // directories and lets it find the folder by path.
    reader.setDownloadBase(base.path());
    // Records the file instead of starting a program; returning true reports it as opened. The
    // list is captured by reference and declared before the reader, so it stays valid for as long
    // as the reader can call back.
    reader.setFileOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    reader.load();
    QTRY_VERIFY(reader.hasResponse());

    server.enqueue(FakeHttpReply::text(200, "%PDF"_ba));
    // The id is taken from the model, since openAttachment expects the id the list gives to a row.
    // The download request then has to carry the provider's own id, pm0.
    const QString messageID =
        reader.detail()
            ->messages()
            ->data(reader.detail()->messages()->index(0), EmailThreadMessageListModel::MessageIDRole)
            .toString();
    reader.detail()->openAttachment(messageID, u"att-0"_s);
    reader.detail()->openAttachment(messageID, u"att-0"_s); // a second click while fetching does nothing
    // The slot is taken at once, before any reply, and this is what makes the second click a
    // no-op. It must be free again by the time the file has been opened.
    QCOMPARE(reader.loadingAttachmentID(), u"att-0"_s);
    QTRY_COMPARE(opened.size(), 1);
    QVERIFY(reader.loadingAttachmentID().isEmpty());
    // One request for the thread and one for the file; a second click that got through would make
    // it three.
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests().last().target,
             "/api/actions/email-attachment?accountId=acct&messageId=pm0&attachmentId=att-0"_ba);

    const QString path = opened.first().toLocalFile();
    QCOMPARE(QFileInfo(path).fileName(), u"a-b.pdf"_s);
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(modeOf(QDir(base.path()).filePath(u"halvic-email-provider-attachments"_s)), mode_t(0700));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "%PDF"_ba);

    // The same name again gets a file of its own; a failure shows the alert and frees the slot.
    server.enqueue(FakeHttpReply::text(200, "%PDF2"_ba));
    reader.detail()->openAttachment(messageID, u"att-0"_s);
    QTRY_COMPARE(opened.size(), 2);
    QVERIFY(opened.at(1) != opened.at(0));
    // The same failure is queued several times so that a repeated attempt meets a 500 as well. The
    // alert is expected only once the client has given up.
    server.enqueue(FakeHttpReply::json(500, R"({"error":"boom"})"_ba));
    server.enqueue(FakeHttpReply::json(500, R"({"error":"boom"})"_ba));
    server.enqueue(FakeHttpReply::json(500, R"({"error":"boom"})"_ba));
    server.enqueue(FakeHttpReply::json(500, R"({"error":"boom"})"_ba));
    reader.detail()->openAttachment(messageID, u"att-0"_s);
    QTRY_VERIFY(!reader.attachmentError().isEmpty());
    QVERIFY(reader.loadingAttachmentID().isEmpty());
    reader.clearAttachmentError();
    QVERIFY(reader.attachmentError().isEmpty());
}

void TstEmailProviderThreadReader::downloadFolderRefusesWhatIsNotOurs()
{
    QTemporaryDir base;
    // A symlink planted where the folder belongs is never followed.
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), QDir(base.path()).filePath(u"planted"_s)));
    // Writing must throw instead of falling back to another place, and the link's target must stay
    // empty.
    QVERIFY_THROWS_EXCEPTION(EmailDownloadFolderError,
                             EmailDownloadFolder(u"planted"_s, base.path()).write("x", u"f"_s));
    QVERIFY(QDir(elsewhere.path()).isEmpty());
    // Removal must not go through the link either: the directory it points to has to be there
    // afterwards.
    EmailDownloadFolder(u"planted"_s, base.path()).removeAll();
    QVERIFY(QFileInfo::exists(elsewhere.path()));

    // A folder left with broad permissions is narrowed.
    const QString loose = QDir(base.path()).filePath(u"loose"_s);
    QVERIFY(QDir().mkpath(loose));
    // Owner rwx plus read and execute for others is 0705. After the write below the mode must be
    // exactly 0700, so the existing folder is tightened and not merely accepted.
    QFile::setPermissions(loose,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadOther | QFileDevice::ExeOther);
    EmailDownloadFolder folder(u"loose"_s, base.path());
    // An empty name still has to give a usable file, which is then called "attachment".
    const QString path = folder.write("data", QString());
    QCOMPARE(modeOf(loose), mode_t(0700));
    QCOMPARE(QFileInfo(path).fileName(), u"attachment"_s);
    folder.removeAll();
    QVERIFY(!QFileInfo::exists(loose));
}

// Either sign is enough for true: the name, as with a .desktop file declared as text/plain, or the
// content type, as with "invoice", which has no extension. "install.SH" shows that the extension's
// case does not matter, and the charset row that parameters after the type are ignored.
void TstEmailProviderThreadReader::programsWaitForTheUser_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<bool>("mayRun");
    QTest::newRow("launcher") << u"open-me.desktop"_s << u"text/plain"_s << true;
    QTest::newRow("script") << u"install.SH"_s << QString() << true;
    QTest::newRow("appimage") << u"tool.AppImage"_s << QString() << true;
    QTest::newRow("executable type, harmless name") << u"invoice"_s << u"application/x-executable"_s << true;
    QTest::newRow("script type") << u"notes"_s << u"application/x-shellscript; charset=utf-8"_s << true;
    QTest::newRow("pdf") << u"report.pdf"_s << u"application/pdf"_s << false;
    QTest::newRow("picture") << u"photo.jpg"_s << u"image/jpeg"_s << false;
}

void TstEmailProviderThreadReader::programsWaitForTheUser()
{
    QFETCH(QString, fileName);
    QFETCH(QString, contentType);
    QFETCH(bool, mayRun);
    QTemporaryDir base;
    // The content is the same harmless text in each row, so the verdicts can differ only through
    // name and type. The check gets the path as written, which means write() has to keep the
    // extension.
    const QString path = EmailDownloadFolder(u"d"_s, base.path()).write("plain words\n", fileName);
    QCOMPARE(EmailDownloadFolder::mayRunPrograms(path, contentType), mayRun);
    QVERIFY(!QFileInfo(path).isExecutable()); // never written executable
}

// Sockets, timers and files need an event loop but no window, so a core application without a GUI
// is enough.
QTEST_GUILESS_MAIN(TstEmailProviderThreadReader)
#include "tst_EmailProviderThreadReader.moc"
