// Save as PDF asks the desktop's file chooser portal, here a fake one on the test's private session
// bus: what the request carries (the Documents folder, the thread's subject as the name, the PDF
// filter) is read by the portal's side, and its answer decides what is saved.
#include "FakeAllMailModel.h"
#include "core/mail-ui/EmailThreadDetailPaneModel.h"
#include "core/reading/EmailThreadDocumentActions.h"
#include "desktop/DesktopFileChooser.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVirtualObject>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <qcoro/qcorotask.h>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

/// The portal's file chooser: records each SaveFile request and answers it as a desktop would,
/// with the reply naming the request object and then that object's Response signal.
class FakeFileChooserPortal : public QDBusVirtualObject
{
public:
    struct Request
    {
        QString parentWindow;
        QString title;
        QVariantMap options;
    };

    QList<Request> requests;
    /// 0 chosen, 1 cancelled by the user.
    uint answer = 0;
    QString chosenUri;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != u"org.freedesktop.portal.FileChooser"_s || message.member() != u"SaveFile"_s)
            return false;
        const QList<QVariant> arguments = message.arguments();
        const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(2));
        requests.append({arguments.value(0).toString(), arguments.value(1).toString(), options});
        QString sender = message.service();
        sender.remove(0, 1).replace(u'.', u'_');
        const QString path =
            u"/org/freedesktop/portal/desktop/request/"_s + sender + u'/' + options.value(u"handle_token"_s).toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        QDBusMessage response = QDBusMessage::createSignal(path, u"org.freedesktop.portal.Request"_s, u"Response"_s);
        response << answer << QVariantMap{{u"uris"_s, answer == 0 ? QStringList{chosenUri} : QStringList()}};
        connection.send(response);
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
};

/// The filters of a request as name: patterns.
QStringList filtersOf(const QVariant &value)
{
    QStringList filters;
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

    FakeFileChooserPortal m_portal;
    QDBusConnection m_portalBus{QString()};
};

void TstEmailSavePDFPortal::initTestCase()
{
    // The test runs inside a private session bus (tests/support/private-keyring-session.sh).
    QVERIFY(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
    QVERIFY(QDir::homePath().contains(u"halvic-keyring"_s));
    m_portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-portal"_s);
    QVERIFY(m_portalBus.isConnected());
    QVERIFY(m_portalBus.registerVirtualObject(DesktopFileChooser::portalPath, &m_portal));
    QVERIFY(m_portalBus.registerService(DesktopFileChooser::portalService));
}

void TstEmailSavePDFPortal::cleanupTestCase()
{
    m_portalBus.unregisterService(DesktopFileChooser::portalService);
    QDBusConnection::disconnectFromBus(u"fake-portal"_s);
}

void TstEmailSavePDFPortal::init()
{
    m_portal.requests.clear();
}

void TstEmailSavePDFPortal::writeUserDirs(bool withDocuments)
{
    // The desktop's names of the user's folders, as xdg-user-dirs writes them.
    const QString home = QDir::homePath();
    QDir(home).mkpath(u"Downloads"_s);
    QDir(home + u"/Papers"_s).removeRecursively();
    if (withDocuments)
        QDir(home).mkpath(u"Papers"_s);
    QFile dirs(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/user-dirs.dirs"_s);
    QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
}

void TstEmailSavePDFPortal::savePDFAsksTheDesktopsChooser_data()
{
    QTest::addColumn<bool>("withDocuments");
    QTest::addColumn<uint>("answer");
    QTest::addColumn<QString>("folder");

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
    m_portal.answer = answer;
    m_portal.chosenUri = QUrl::fromLocalFile(chosen).toString();

    const QString subject = u"Q3 plan: <b>draft</b> / v2?"_s;
    test::FakeAllMailModel model;
    EmailThreadProjection thread = test::FakeAllMailModel::sampleThreads(1).first();
    thread.subject = subject;
    ChunkedList<EmailThreadProjection> threads;
    threads.append(thread);
    model.setThreads(threads);
    EmailThreadDetailPaneModel pane;
    pane.setModel(&model);
    EmailThreadDetailPaneModel::DocumentActions actions = EmailThreadDetailPaneModel::defaultDocumentActions();
    QStringList saved;
    actions.savePDF = [&saved](EmailThreadRenderDocument, QUrl file) -> QCoro::Task<void> {
        saved.append(file.toLocalFile());
        co_return;
    };
    pane.setDocumentActions(actions);
    model.focus(u"t0"_s);

    QSignalSpy finished(&pane, &EmailThreadDetailPaneModel::documentActionFinished);
    pane.performDocumentAction(u"saveThreadPDF"_s);
    QTRY_COMPARE(finished.size(), 1);

    QCOMPARE(m_portal.requests.size(), 1);
    const FakeFileChooserPortal::Request &request = m_portal.requests.first();
    QCOMPARE(request.title, u"Save as PDF"_s);
    // The folder is a path of bytes ending in a NUL, as the portal takes it.
    QCOMPARE(request.options.value(u"current_folder"_s).toByteArray(), QByteArray(QFile::encodeName(expectedFolder) + '\0'));
    const QString name = request.options.value(u"current_name"_s).toString();
    QCOMPARE(name, EmailThreadDocumentActions::sanitizedPDFFileName(subject));
    QVERIFY2(name.startsWith(u"Q3 plan"_s) && name.endsWith(u".pdf"_s) && !name.contains(u'/'), qPrintable(name));
    QCOMPARE(filtersOf(request.options.value(u"filters"_s)), QStringList{u"PDF document: 0 *.pdf"_s});
    QCOMPARE(request.options.value(u"modal"_s).toBool(), true);
    QCOMPARE(saved, answer == 0 ? QStringList{chosen} : QStringList());
}

void TstEmailSavePDFPortal::withoutAPortalTheCallerShowsItsOwnDialog()
{
    QVERIFY(m_portalBus.unregisterService(DesktopFileChooser::portalService));
    const DesktopFileChooser::Result result =
        DesktopFileChooser::saveFile({u"Save as PDF"_s, QDir::homePath(), u"x.pdf"_s, {}, {}, {}});
    QVERIFY(m_portalBus.registerService(DesktopFileChooser::portalService));
    QCOMPARE(int(result.outcome), int(DesktopFileChooser::Outcome::unavailable));
    QVERIFY(m_portal.requests.isEmpty());
}

QTEST_MAIN(TstEmailSavePDFPortal)
#include "tst_EmailSavePDFPortal.moc"
