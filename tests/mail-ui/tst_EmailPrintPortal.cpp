// Print asks the desktop's print portal, here a fake one on the test's private session bus: its
// dialog's answer decides whether anything is printed, the thread is laid out on the paper that
// dialog chose, and what the portal is handed to print is read back from its descriptor as a PDF
// by a reader of its own (page count, page size, text). Without a portal, or with one that cannot
// print, Qt's own print dialog is the one shown.
#include "FakeAllMailModel.h"
#include "FakeDesktopPortal.h"
#include "PdfBytes.h"
#include "core/mail-ui/EmailThreadDetailPaneModel.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/reading/EmailThreadDocumentActions.h"

#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtPdf/QPdfDocument>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <qcoro/qcorotask.h>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

const QString subject = u"Q3 plan <b>draft</b> & budget"_s;

/// The mailbox of one thread whose page is published, recording what the pane reports.
class ReportingModel : public test::FakeAllMailModel
{
public:
    ReportingModel()
    {
        EmailThreadProjection thread = sampleThreads(1).first();
        thread.subject = subject;
        ChunkedList<EmailThreadProjection> threads;
        threads.append(thread);
        setThreads(threads);
    }

    std::optional<EmailThreadRenderDocument> selectedThreadRenderDocument() const override
    {
        EmailThreadRenderDocument document;
        document.threadID = u"t0"_s;
        // Markup a message may carry, written out as the reader's page escapes it.
        document.html = u"<!doctype html><html><body><h1>Q3 plan &lt;b&gt;draft&lt;/b&gt; &amp; budget</h1>"
                        "<p>Numbers for the Lisbon offsite, paragraph one.</p>"_s;
        for (int i = 0; i < 80; ++i)
            document.html += u"<p>Line "_s + QString::number(i) + u" of the quarterly notes.</p>"_s;
        document.html += u"</body></html>"_s;
        return document;
    }

    void reportDocumentAction(const QString &message, const std::optional<QString> &error) override
    {
        reports.append(error ? u"error: "_s + *error : message);
    }

    QStringList reports;
};

struct PdfReading
{
    int pages = -1;
    QSizeF firstPage;
    QString text;
};

PdfReading readPdf(const QByteArray &pdf)
{
    test::PdfBytes read(pdf);
    QPdfDocument &document = read.document();
    PdfReading reading;
    if (!read.isReady())
        return reading;
    reading.pages = document.pageCount();
    reading.firstPage = document.pagePointSize(0);
    for (int page = 0; page < reading.pages; ++page)
        reading.text += document.getAllText(page).text() + u'\n';
    return reading;
}

/// The modal dialogs of the application's own that open meanwhile, by class, each rejected.
class ModalDialogs : public QObject
{
public:
    ModalDialogs()
    {
        m_poll.setInterval(20);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *dialog = qobject_cast<QDialog *>(modal)) {
                shown.append(QString::fromLatin1(dialog->metaObject()->className()));
                dialog->reject();
            }
        });
        m_poll.start();
    }
    QStringList shown;

private:
    QTimer m_poll;
};

} // namespace

class TstEmailPrintPortal : public QObject
{
    Q_OBJECT
public:
    static void initMain() { EmailMailWebEngine::prepareApplication(); }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void printGoesThroughTheDesktop_data();
    void printGoesThroughTheDesktop();
    void theDesktopsPaperLaysTheThreadOut_data();
    void theDesktopsPaperLaysTheThreadOut();
    void withoutAPortalQtsOwnDialogIsShown_data();
    void withoutAPortalQtsOwnDialogIsShown();

private:
    /// Prints the thread through the pane with its default actions, to the end.
    QStringList print(ReportingModel &model);

    test::FakeDesktopPortal m_portal;
    QDBusConnection m_portalBus{QString()};
};

void TstEmailPrintPortal::initTestCase()
{
    // The test runs inside a private session bus (tests/support/private-keyring-session.sh).
    QVERIFY(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
    m_portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-portal"_s);
    QVERIFY(m_portalBus.isConnected());
    QVERIFY(m_portal.serve(m_portalBus));
}

void TstEmailPrintPortal::cleanupTestCase()
{
    m_portalBus.unregisterService(test::FakeDesktopPortal::service);
    QDBusConnection::disconnectFromBus(u"fake-portal"_s);
}

void TstEmailPrintPortal::init()
{
    m_portal.requests.clear();
    m_portal.answers.clear();
    m_portal.missingInterfaces.clear();
    // A5, as the desktop's page setup names it: millimetres, upright.
    m_portal.pageSetup = {{u"Width"_s, 148.0},
                          {u"Height"_s, 210.0},
                          {u"MarginTop"_s, 6.0},
                          {u"MarginBottom"_s, 6.0},
                          {u"MarginLeft"_s, 6.0},
                          {u"MarginRight"_s, 6.0},
                          {u"Orientation"_s, u"portrait"_s},
                          {u"Name"_s, u"iso_a5"_s}};
    m_portal.printSettings = {{u"paper-format"_s, u"iso_a5"_s}, {u"n-copies"_s, u"1"_s}};
}

QStringList TstEmailPrintPortal::print(ReportingModel &model)
{
    EmailThreadDetailPaneModel pane;
    pane.setModel(&model);
    model.focus(u"t0"_s);
    QSignalSpy finished(&pane, &EmailThreadDetailPaneModel::documentActionFinished);
    pane.performDocumentAction(u"printThread"_s);
    if (!finished.wait(60000))
        return {u"unfinished"_s};
    return model.reports;
}

void TstEmailPrintPortal::printGoesThroughTheDesktop_data()
{
    QTest::addColumn<uint>("prepareAnswer");
    QTest::addColumn<uint>("printAnswer");
    QTest::addColumn<QStringList>("methods");
    QTest::addColumn<QStringList>("reports");

    const QStringList both{u"PreparePrint"_s, u"Print"_s};
    QTest::newRow("printed") << 0u << 0u << both << QStringList{u"Printed "_s + subject + u'.'};
    // The user closed the desktop's dialog: nothing is rendered or printed, and nothing is said.
    QTest::newRow("cancelled in the dialog") << 1u << 0u << QStringList{u"PreparePrint"_s} << QStringList();
    QTest::newRow("the dialog failed") << 2u << 0u << QStringList{u"PreparePrint"_s}
                                       << QStringList{u"error: Print failed: The desktop's print dialog failed."_s};
    // A desktop that forgot the settings asks again, and the user cancelled that.
    QTest::newRow("cancelled at the print") << 0u << 1u << both << QStringList();
    QTest::newRow("the print service failed")
        << 0u << 2u << both
        << QStringList{u"error: Print failed: The desktop's print service did not accept the job."_s};
}

void TstEmailPrintPortal::printGoesThroughTheDesktop()
{
    QFETCH(uint, prepareAnswer);
    QFETCH(uint, printAnswer);
    QFETCH(QStringList, methods);
    QFETCH(QStringList, reports);
    m_portal.answers.insert(u"PreparePrint"_s, prepareAnswer);
    m_portal.answers.insert(u"Print"_s, printAnswer);

    ReportingModel model;
    ModalDialogs dialogs;
    QCOMPARE(print(model), reports);
    QCOMPARE(m_portal.methods(), methods);
    // The application's own dialog never opened beside the desktop's.
    QCOMPARE(dialogs.shown, QStringList());

    const test::FakeDesktopPortal::Request &prepare = m_portal.requests.first();
    QCOMPARE(prepare.title, subject);
    QCOMPARE(prepare.options.value(u"modal"_s).toBool(), true);
    QCOMPARE(prepare.options.value(u"supported_output_file_formats"_s).toStringList(), QStringList{u"pdf"_s});
    if (methods.size() < 2)
        return;
    const test::FakeDesktopPortal::Request &printed = m_portal.requests.at(1);
    QCOMPARE(printed.title, subject);
    // The settings chosen in the first dialog are the ones printed with.
    QCOMPARE(printed.options.value(u"token"_s).toUInt(), m_portal.printToken);
    // The portal gets the document to read, not to change.
    QVERIFY(printed.documentReadOnly);
    QVERIFY2(printed.document.startsWith("%PDF-"), printed.document.left(16).constData());
    const PdfReading pdf = readPdf(printed.document);
    QVERIFY2(pdf.pages >= 2, qPrintable(QString::number(pdf.pages)));
    QVERIFY2(pdf.text.contains(u"Numbers for the Lisbon offsite"_s), qPrintable(pdf.text.left(200)));
    QVERIFY2(pdf.text.contains(u"Line 79 of the quarterly notes"_s), qPrintable(pdf.text.right(200)));
    // The subject's markup is text on the page, not markup.
    QVERIFY2(pdf.text.contains(u"<b>draft</b>"_s), qPrintable(pdf.text.left(200)));
}

void TstEmailPrintPortal::theDesktopsPaperLaysTheThreadOut_data()
{
    QTest::addColumn<QVariantMap>("pageSetup");
    QTest::addColumn<QSizeF>("pagePoints");

    const QVariantMap a5{{u"Width"_s, 148.0}, {u"Height"_s, 210.0}, {u"Orientation"_s, u"portrait"_s}};
    QVariantMap a5Turned = a5;
    a5Turned.insert(u"Orientation"_s, u"landscape"_s);
    const QVariantMap letter{{u"Width"_s, 215.9}, {u"Height"_s, 279.4}, {u"Orientation"_s, u"portrait"_s}};
    QTest::newRow("A5") << a5 << QSizeF(419.5, 595.3);
    QTest::newRow("A5 turned") << a5Turned << QSizeF(595.3, 419.5);
    QTest::newRow("Letter") << letter << QSizeF(612, 792);
}

void TstEmailPrintPortal::theDesktopsPaperLaysTheThreadOut()
{
    QFETCH(QVariantMap, pageSetup);
    QFETCH(QSizeF, pagePoints);
    m_portal.pageSetup = pageSetup;

    ReportingModel model;
    ModalDialogs dialogs;
    QCOMPARE(print(model), QStringList{u"Printed "_s + subject + u'.'});
    QCOMPARE(m_portal.methods(), (QStringList{u"PreparePrint"_s, u"Print"_s}));
    const PdfReading pdf = readPdf(m_portal.requests.at(1).document);
    QVERIFY(pdf.pages >= 1);
    QVERIFY2(qAbs(pdf.firstPage.width() - pagePoints.width()) < 2
                 && qAbs(pdf.firstPage.height() - pagePoints.height()) < 2,
             qPrintable(u"%1 x %2"_s.arg(pdf.firstPage.width()).arg(pdf.firstPage.height())));
}

void TstEmailPrintPortal::withoutAPortalQtsOwnDialogIsShown_data()
{
    QTest::addColumn<bool>("portalOnTheBus");
    QTest::newRow("no portal on the bus") << false;
    // A portal without a print backend refuses the call.
    QTest::newRow("a portal that cannot print") << true;
}

void TstEmailPrintPortal::withoutAPortalQtsOwnDialogIsShown()
{
    QFETCH(bool, portalOnTheBus);
    if (portalOnTheBus)
        m_portal.missingInterfaces = QStringList{test::FakeDesktopPortal::print};
    else
        QVERIFY(m_portalBus.unregisterService(test::FakeDesktopPortal::service));

    ReportingModel model;
    ModalDialogs dialogs;
    const QStringList reports = print(model);
    if (!portalOnTheBus)
        QVERIFY(m_portalBus.registerService(test::FakeDesktopPortal::service));
    // Qt's dialog, rejected as a user closes it: nothing printed, nothing said.
    QCOMPARE(dialogs.shown, QStringList{u"QPrintDialog"_s});
    QCOMPARE(reports, QStringList());
    QCOMPARE(m_portal.methods(), QStringList());
}

QTEST_MAIN(TstEmailPrintPortal)
#include "tst_EmailPrintPortal.moc"
