// The files of compose and of the draft recovery section are chosen with the desktop's file
// chooser portal, here a fake one on the test's private session bus: what each request carries
// (open or save, the Documents folder, the name, several files or one) is read on the portal's
// side, and its answer reaches the draft or the backup. Without a portal on the bus, each opens
// the application's own dialog instead.
#include "ComposeWindowFixture.h"
#include "FakeComposeWorkspace.h"
#include "FakeDesktopPortal.h"
#include "QuickItemSearch.h"
#include "tests/drafts/DraftExportFixture.h"

#include "core/compose/EmailDraftComposer.h"
#include "core/drafts/EmailDraftExportSettingsViewModel.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusConnection>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;
using namespace halvic::test;

namespace {

// The portal passes a folder as bytes in the file system's encoding, closed by a null byte, not as
// a string. The added null counts towards the array's size, so "/home/u/Papers" gives 15 bytes,
// not 14, and a request that left the null out would not compare equal.
QByteArray portalFolder(const QString &folder)
{
    return QByteArray(QFile::encodeName(folder) + '\0');
}

} // namespace

// One fake portal and one bus connection serve the whole run, while the workspace, engine,
// composer and window are built by openComposer and dropped after the test that used them. The
// backup tests need no window and drive the settings section directly.
class TstEmailDesktopFileDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void attachmentsArePickedThroughTheDesktop_data();
    void attachmentsArePickedThroughTheDesktop();
    void draftBackupIsSavedAndRestoredThroughTheDesktop_data();
    void draftBackupIsSavedAndRestoredThroughTheDesktop();
    void withoutAPortalTheAppsOwnDialogOpens_data();
    void withoutAPortalTheAppsOwnDialogOpens();

private:
    void openComposer();
    void clickAttach();

    FakeDesktopPortal m_portal;
    // QDBusConnection has no default constructor, so the member starts as a handle with no bus
    // behind it; initTestCase replaces it with the real connection.
    QDBusConnection m_portalBus{QString()};
    QString m_documents;
    // The declaration order matters: members are destroyed in reverse, so the window goes before
    // the composer it shows, and the composer before the workspace it points to.
    std::unique_ptr<FakeComposeWorkspace> m_workspace;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<EmailDraftComposer> m_composer;
    std::unique_ptr<QQuickWindow> m_window;
};

void TstEmailDesktopFileDialogs::initTestCase()
{
    // The test runs inside a private session bus (tests/support/private-keyring-session.sh).
    QVERIFY(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
    // Guards the user's real home: the lines below create a folder there and truncate
    // user-dirs.dirs. When a check in initTestCase fails, Qt Test skips the test functions.
    QVERIFY(QDir::homePath().contains(u"halvic-keyring"_s));
    // A connection under its own name is separate from the one QDBusConnection::sessionBus()
    // returns, so the portal can have a bus address of its own.
    m_portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-portal"_s);
    QVERIFY(m_portalBus.isConnected());
    QVERIFY(m_portal.serve(m_portalBus));
    // The desktop's name of the user's Documents folder, as xdg-user-dirs writes it.
    m_documents = QDir::homePath() + u"/Papers"_s;
    QVERIFY(QDir().mkpath(m_documents));
    // The parent folder may not exist in a fresh home, and open() would not create it. The file is
    // flushed and closed when the object leaves the function.
    QFile dirs(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/user-dirs.dirs"_s);
    QVERIFY(QDir().mkpath(QFileInfo(dirs).absolutePath()));
    QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // QStandardPaths reads this file for the Documents folder and puts the home path in place of
    // $HOME, which gives the same path as m_documents. The name Papers differs from the usual
    // default, so a folder guessed as "Documents" would fail the comparisons.
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
}

void TstEmailDesktopFileDialogs::cleanupTestCase()
{
    // The member still refers to the connection, and Qt closes a connection when its last
    // reference goes, so the service name is given up explicitly first.
    m_portalBus.unregisterService(FakeDesktopPortal::service);
    QDBusConnection::disconnectFromBus(u"fake-portal"_s);
}

void TstEmailDesktopFileDialogs::init()
{
    // The portal outlives the single test and data row. A request left from the row before would
    // upset the counts the tests wait for, and an old answer or file could be given to the wrong
    // request.
    m_portal.requests.clear();
    m_portal.answers.clear();
    m_portal.chosenUris.clear();
}

void TstEmailDesktopFileDialogs::cleanup()
{
    // Released from the outside in: the window shows the composer, and the composer was given a
    // plain pointer to the workspace, so neither may outlive what it uses.
    m_window.reset();
    m_composer.reset();
    m_engine.reset();
    m_workspace.reset();
}

// Builds a fresh workspace, engine, composer and window. The draft has to be stored before the
// composer is made, because the composer is constructed from the copy read back by its id and the
// optional is dereferenced unchecked.
void TstEmailDesktopFileDialogs::openComposer()
{
    m_workspace = std::make_unique<FakeComposeWorkspace>();
    m_workspace->put(newMessageDraft());
    m_workspace->accounts = {connectedAccount()};
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(u"qrc:/"_s);
    m_composer = std::make_unique<EmailDraftComposer>(m_workspace.get(), *m_workspace->draft(u"draft:new:1"_s),
                                                      m_workspace->draftEditorOwnership(), [] {});
    showComposeWindow(*m_engine, *m_composer, m_window);
}

// Sends a real mouse click to the window instead of calling the composer, so the button's own
// wiring is tested too. The point is the button's centre in scene coordinates: for a button 40 by
// 30, its local point (20, 15) is mapped to the scene.
void TstEmailDesktopFileDialogs::clickAttach()
{
    QQuickItem *attach = findIn(m_window->contentItem(), u"composer.attach"_s);
    QVERIFY(attach && attach->isVisible());
    const QPointF centre = attach->mapToScene(QPointF(attach->width() / 2, attach->height() / 2));
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// The answer is the portal's response code: 0 for a completed choice, 1 for a cancel by the user.
// The second file name carries markup, which has to come through as plain text.
void TstEmailDesktopFileDialogs::attachmentsArePickedThroughTheDesktop_data()
{
    QTest::addColumn<uint>("answer");
    QTest::addColumn<QStringList>("attached");
    QTest::newRow("two files chosen") << 0u << QStringList{u"agenda.pdf"_s, u"<img src=x onerror=alert(1)>.txt"_s};
    QTest::newRow("cancelled") << 1u << QStringList();
}

void TstEmailDesktopFileDialogs::attachmentsArePickedThroughTheDesktop()
{
    QFETCH(uint, answer);
    QFETCH(QStringList, attached);
    m_portal.answers.insert(u"OpenFile"_s, answer);
    for (const QString &name : attached)
        m_portal.chosenUris.append(QUrl::fromLocalFile(m_documents + u'/' + name).toString());
    openComposer();
    // A failed check inside a helper returns from the helper and not from the test, so the test
    // asks for itself before it touches the window.
    if (QTest::currentTestFailed())
        return;

    clickAttach();
    // The request crosses the bus and arrives after the click has returned, so the test waits for
    // it while events are processed.
    QTRY_COMPARE(m_portal.requests.size(), 1);
    const FakeDesktopPortal::Request &request = m_portal.requests.first();
    QCOMPARE(request.method, u"OpenFile"_s);
    QCOMPARE(request.title, u"Attach files"_s);
    QCOMPARE(request.options.value(u"multiple"_s).toBool(), true);
    QCOMPARE(request.options.value(u"modal"_s).toBool(), true);
    QCOMPARE(request.options.value(u"current_folder"_s).toByteArray(), portalFolder(m_documents));

    // The files reach the draft, their names as they are; the window's own dialog stays shut.
    QTRY_COMPARE(m_composer->attachments()->count(), int(attached.size()));
    // The names are read from the workspace's stored draft, not from the composer's list, which
    // shows that the attachments were really handed over and kept their order.
    QStringList names;
    const std::optional<EmailDraftWorkItem> draft = m_workspace->draft(u"draft:new:1"_s);
    QVERIFY(draft);
    for (const EmailDraftAttachment &a : draft->attachments)
        names.append(a.fileName);
    QCOMPARE(names, attached);
    QVERIFY(!m_composer->isImporterPresented());
    QObject *importer = m_window->findChild<QObject *>(u"composer.importer"_s);
    QVERIFY(importer);
    QCOMPARE(importer->property("visible").toBool(), false);
}

void TstEmailDesktopFileDialogs::draftBackupIsSavedAndRestoredThroughTheDesktop_data()
{
    QTest::addColumn<uint>("answer");
    QTest::newRow("chosen") << 0u;
    QTest::newRow("cancelled") << 1u;
}

void TstEmailDesktopFileDialogs::draftBackupIsSavedAndRestoredThroughTheDesktop()
{
    QFETCH(uint, answer);
    const QString path = m_documents + u"/picked-backup.json"_s;
    // The "chosen" row leaves its file behind and the "cancelled" row, using the same path, checks
    // that none exists.
    QFile::remove(path);
    m_portal.answers.insert(u"SaveFile"_s, answer);
    m_portal.answers.insert(u"OpenFile"_s, answer);
    // Save and restore get the same file, so the restore opens what the backup just wrote. The
    // path is set for the cancelled row too: there the answer code, not an absent path, has to
    // stop the work.
    m_portal.chosenUris = QStringList{QUrl::fromLocalFile(path).toString()};
    FakeExportHost host;
    EmailDraftExportSettingsViewModel section(&host);

    section.prepare(true);
    QTRY_COMPARE(m_portal.requests.size(), 1);
    // Copied, not referenced: the restore adds a second request to the list, which may move its
    // storage.
    const FakeDesktopPortal::Request save = m_portal.requests.first();
    QCOMPARE(save.method, u"SaveFile"_s);
    QCOMPARE(save.title, u"Back up drafts and files"_s);
    QCOMPARE(save.options.value(u"current_name"_s).toString(), u"Halvic-draft-backup.json"_s);
    QCOMPARE(save.options.value(u"current_folder"_s).toByteArray(), portalFolder(m_documents));
    QVERIFY(!section.presentsExporter());
    if (answer == 0) {
        QTRY_COMPARE(section.status(), u"Exported 1 unsent drafts. Your drafts are unchanged."_s);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), "{\"drafts\":[]}"_ba);
    } else {
        QTRY_COMPARE(section.status(), QString());
        QVERIFY(!QFile::exists(path));
    }

    section.chooseBackup();
    // The list is not cleared between the two halves, so the restore's request is the second one,
    // at index 1.
    QTRY_COMPARE(m_portal.requests.size(), 2);
    const FakeDesktopPortal::Request open = m_portal.requests.at(1);
    QCOMPARE(open.method, u"OpenFile"_s);
    QCOMPARE(open.title, u"Restore a draft backup"_s);
    QCOMPARE(open.options.value(u"multiple"_s).toBool(), false);
    QCOMPARE(open.options.value(u"current_folder"_s).toByteArray(), portalFolder(m_documents));
    QVERIFY(!section.presentsImporter());
    if (answer == 0) {
        QTRY_COMPARE(section.status(), u"Restored 2 drafts. Preserved 1 existing drafts."_s);
        // The host records the bare file name, without its folder. The extra parentheses keep the
        // commas inside the braces from splitting the macro's arguments.
        QCOMPARE(host.calls, (QStringList{u"backup"_s, u"restore picked-backup.json"_s}));
    } else {
        // A cancelled restore changes nothing that could be waited for, so the test gives a
        // wrongly started one 50 ms to show up in the host's calls.
        QTest::qWait(50);
        QCOMPARE(host.calls, QStringList{u"backup"_s});
        QVERIFY(!section.preparing());
    }
    // Reached by both rows: a cancel is no error and leaves no message behind.
    QCOMPARE(section.error(), QString());
}

void TstEmailDesktopFileDialogs::withoutAPortalTheAppsOwnDialogOpens_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("attachments") << u"attachments"_s;
    QTest::newRow("draft backup") << u"backup"_s;
    QTest::newRow("draft restore") << u"restore"_s;
}

void TstEmailDesktopFileDialogs::withoutAPortalTheAppsOwnDialogOpens()
{
    QFETCH(QString, dialog);
    QVERIFY(m_portalBus.unregisterService(FakeDesktopPortal::service));
    // Takes the name back however the function ends, including a return from a failed check.
    // Without it the rows and tests that follow would find no portal.
    const auto back = qScopeGuard([this] { m_portalBus.registerService(FakeDesktopPortal::service); });
    const QUrl documents = QUrl::fromLocalFile(m_documents);
    if (dialog == u"attachments") {
        openComposer();
        if (QTest::currentTestFailed())
            return;
        clickAttach();
        QTRY_VERIFY(m_composer->isImporterPresented());
        QObject *importer = m_window->findChild<QObject *>(u"composer.importer"_s);
        QVERIFY(importer);
        QTRY_COMPARE(importer->property("visible").toBool(), true);
        QCOMPARE(importer->property("currentFolder").toUrl(), documents);
        // Closing it leaves the draft as it was.
        QVERIFY(QMetaObject::invokeMethod(importer, "reject"));
        QTRY_VERIFY(!m_composer->isImporterPresented());
        QCOMPARE(m_composer->attachments()->count(), 0);
    } else {
        // The two backup rows have no window, so the section's flags stand for the dialog:
        // presentsExporter for a backup, presentsImporter for a restore, with one folder property
        // for both.
        FakeExportHost host;
        EmailDraftExportSettingsViewModel section(&host);
        if (dialog == u"backup") {
            section.prepare(true);
            QTRY_VERIFY(section.presentsExporter());
        } else {
            section.chooseBackup();
            QTRY_VERIFY(section.presentsImporter());
        }
        QCOMPARE(section.dialogFolder(), documents);
    }
    QCOMPARE(m_portal.requests.size(), 0);
}

QTEST_MAIN(TstEmailDesktopFileDialogs)
#include "tst_EmailDesktopFileDialogs.moc"
