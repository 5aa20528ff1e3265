// Save as PDF asks the desktop's file chooser portal, here a fake one on the test's private session
// bus: what the request carries (the Documents folder, the thread's subject as the name, the PDF
// filter) is read by the portal's side, and its answer decides what is saved.
#include "AwaitTask.h"
#include "FakeAllMailModel.h"
#include "FakeDesktopPortal.h"
#include "core/mail-ui/EmailThreadDetailPaneModel.h"
#include "core/reading/EmailThreadDocumentActions.h"
#include "desktop/DesktopFileChooser.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <qcoro/qcorotask.h>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

/// The filters of a request as name: patterns.
QStringList filtersOf(const QVariant &value)
{
    QStringList filters;
    // The filters arrive still marshalled, as an array of structures holding a name and an inner
    // array of kind and pattern. Reading moves the argument forward, so the fields must be taken
    // in this order and each begin closed by its end before the next element.
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        argument.beginStructure();
        QString name;
        argument >> name;
        QStringList patterns;
        argument.beginArray();
        while (!argument.atEnd()) {
            uint kind = 0;
            QString pattern;
            argument.beginStructure();
            argument >> kind >> pattern;
            argument.endStructure();
            // The kind is kept in the text, so a wrong one fails the comparison too: kind 0 with
            // *.pdf reads "0 *.pdf".
            patterns.append(QString::number(kind) + u' ' + pattern);
        }
        argument.endArray();
        argument.endStructure();
        filters.append(name + u": "_s + patterns.join(u", "_s));
    }
    argument.endArray();
    return filters;
}

} // namespace

class TstEmailSavePDFPortal : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void savePDFAsksTheDesktopsChooser_data();
    void savePDFAsksTheDesktopsChooser();
    void withoutAPortalTheCallerShowsItsOwnDialog();

private:
    void writeUserDirs(bool withDocuments);

    test::FakeDesktopPortal m_portal;
    // Assigned in initTestCase(); QDBusConnection has no default constructor, so the member needs
    // a name until then.
    QDBusConnection m_portalBus{QString()};
};

void TstEmailSavePDFPortal::initTestCase()
{
    // The test runs inside a private session bus (tests/support/private-keyring-session.sh).
    QVERIFY(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
    // writeUserDirs() deletes a folder under the home directory and overwrites the user's folder
    // names, so no row may run unless the home is the private session's. A failure here makes
    // QtTest skip the test functions.
    QVERIFY(QDir::homePath().contains(u"halvic-keyring"_s));
    // A named connection of its own makes the fake portal a separate client on the bus, apart from
    // the shared session connection.
    m_portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-portal"_s);
    QVERIFY(m_portalBus.isConnected());
    QVERIFY(m_portal.serve(m_portalBus));
}

void TstEmailSavePDFPortal::cleanupTestCase()
{
    m_portalBus.unregisterService(test::FakeDesktopPortal::service);
    QDBusConnection::disconnectFromBus(u"fake-portal"_s);
}

void TstEmailSavePDFPortal::init()
{
    // The test expects exactly one request, so those of earlier rows must go. The answer and the
    // chosen file stay, and each row sets them anew.
    m_portal.requests.clear();
}

void TstEmailSavePDFPortal::writeUserDirs(bool withDocuments)
{
    // The desktop's names of the user's folders, as xdg-user-dirs writes them.
    const QString home = QDir::homePath();
    // Made in both cases, because the fallback row needs a Downloads folder that exists.
    QDir(home).mkpath(u"Downloads"_s);
    // Clears what an earlier row left behind, so Papers exists only when this row asks for it.
    QDir(home + u"/Papers"_s).removeRecursively();
    if (withDocuments)
        QDir(home).mkpath(u"Papers"_s);
    // Opening creates the file but not its directory, so the config directory must exist already.
    QFile dirs(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/user-dirs.dirs"_s);
    QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // $HOME is written out literally, for the reader of the file to expand. The folder is called
    // Papers instead of Documents, so a path that ends there must come from this file and not from
    // a default name.
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
}

void TstEmailSavePDFPortal::savePDFAsksTheDesktopsChooser_data()
{
    QTest::addColumn<bool>("withDocuments");
    QTest::addColumn<uint>("answer");
    QTest::addColumn<QString>("folder");

    // Answer 0 means a file was chosen and 1 that the dialog was cancelled. The folder is the one
    // the request proposes, so the cancelled row expects it as well.
    QTest::newRow("chosen, in Documents") << true << 0u << u"Papers"_s;
    QTest::newRow("cancelled") << true << 1u << u"Papers"_s;
    // A Documents folder the desktop names but that does not exist: Downloads instead.
    QTest::newRow("no Documents folder") << false << 0u << u"Downloads"_s;
}

void TstEmailSavePDFPortal::savePDFAsksTheDesktopsChooser()
{
    QFETCH(bool, withDocuments);
    QFETCH(uint, answer);
    QFETCH(QString, folder);
    writeUserDirs(withDocuments);
    const QString expectedFolder = QDir::homePath() + u'/' + folder;
    const QString chosen = expectedFolder + u"/picked.pdf"_s;
    m_portal.answers.insert(u"SaveFile"_s, answer);
    // The portal answers with a URI while the save action is checked by its local path, so the
    // conversion back is covered too.
    m_portal.chosenUris = QStringList{QUrl::fromLocalFile(chosen).toString()};

    // The colon, angle brackets, slash and question mark are there to give the file name something
    // to clean up.
    const QString subject = u"Q3 plan: <b>draft</b> / v2?"_s;
    test::FakeAllMailModel model;
    EmailThreadProjection thread = test::FakeAllMailModel::sampleThreads(1).first();
    thread.subject = subject;
    ChunkedList<EmailThreadProjection> threads;
    threads.append(thread);
    model.setThreads(threads);
    EmailThreadDetailPaneModel pane;
    pane.setModel(&model);
    // Only the saving is replaced; choosing the file still runs through the default actions, and
    // no PDF has to be rendered.
    EmailThreadDetailPaneModel::DocumentActions actions = EmailThreadDetailPaneModel::defaultDocumentActions();
    QStringList saved;
    actions.savePDF = [&saved](EmailThreadRenderDocument, QUrl file) -> QCoro::Task<void> {
        saved.append(file.toLocalFile());
        co_return;
    };
    pane.setDocumentActions(actions);
    model.focus(u"t0"_s);

    // Watching starts before the action, so a signal sent at once would be counted too.
    QSignalSpy finished(&pane, &EmailThreadDetailPaneModel::documentActionFinished);
    pane.performDocumentAction(u"saveThreadPDF"_s);
    // Polling runs the event loop, which the D-Bus answer needs to arrive. The signal is expected
    // after a cancelled dialog as well.
    QTRY_COMPARE(finished.size(), 1);

    QCOMPARE(m_portal.requests.size(), 1);
    const test::FakeDesktopPortal::Request &request = m_portal.requests.first();
    QCOMPARE(request.method, u"SaveFile"_s);
    QCOMPARE(request.title, u"Save as PDF"_s);
    // The folder is a path of bytes ending in a NUL, as the portal takes it.
    QCOMPARE(request.options.value(u"current_folder"_s).toByteArray(),
             QByteArray(QFile::encodeName(expectedFolder) + '\0'));
    const QString name = request.options.value(u"current_name"_s).toString();
    // This only shows that the pane uses the shared function; the next check pins the start, the
    // ending and the missing slash, so a mistake in that function cannot pass by agreeing with
    // itself.
    QCOMPARE(name, EmailThreadDocumentActions::sanitizedPDFFileName(subject));
    QVERIFY2(name.startsWith(u"Q3 plan"_s) && name.endsWith(u".pdf"_s) && !name.contains(u'/'), qPrintable(name));
    QCOMPARE(filtersOf(request.options.value(u"filters"_s)), QStringList{u"PDF document: 0 *.pdf"_s});
    QCOMPARE(request.options.value(u"modal"_s).toBool(), true);
    // A cancelled dialog must not reach the save action at all, and a chosen file must reach it
    // exactly once.
    QCOMPARE(saved, answer == 0 ? QStringList{chosen} : QStringList());
}

void TstEmailSavePDFPortal::withoutAPortalTheCallerShowsItsOwnDialog()
{
    // Giving up the name is enough to make the portal disappear for callers; the fake and its
    // connection stay as they are.
    QVERIFY(m_portalBus.unregisterService(test::FakeDesktopPortal::service));
    DesktopFileChooser::Request asked;
    asked.title = u"Save as PDF"_s;
    asked.folder = QDir::homePath();
    asked.fileName = u"x.pdf"_s;
    const DesktopFileChooser::Result result = test::awaitTask(DesktopFileChooser::saveFile(asked));
    // Registered again before the outcome is checked, because a failing check returns at once and
    // would leave later tests without a portal.
    QVERIFY(m_portalBus.registerService(test::FakeDesktopPortal::service));
    // "Unavailable" is an outcome of its own, so a caller can tell a missing portal from a user
    // who cancelled and show its own dialog only for the former.
    QCOMPARE(int(result.outcome), int(DesktopFileChooser::Outcome::unavailable));
    QVERIFY(m_portal.requests.isEmpty());
}

QTEST_MAIN(TstEmailSavePDFPortal)
#include "tst_EmailSavePDFPortal.moc"
