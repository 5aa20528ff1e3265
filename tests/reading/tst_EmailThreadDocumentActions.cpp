/*
 * Follows a thread from HTML to a PDF and on to a file, a printer or a print queue. Rendering is
 * asynchronous, so the tests block on each task with awaitTask and then read the finished bytes
 * back with QtPdf. For the print dialog's path, a recording sink takes the place of the print
 * system and a callback notes when the drawing fallback is used. The sink is installed through a
 * static setter, so the test that sets it also has to remove it. File names and page fitting are
 * plain functions, checked by value.
 */
#include "core/reading/EmailThreadDocumentActions.h"

#include "core/reading/EmailMailWebEngine.h"

#include "AwaitTask.h"
#include "PdfBytes.h"

#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtPdf/QPdfDocument>
#include <QtPrintSupport/QPrinter>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// Bytes that cannot be opened give -1, so a broken PDF fails a comparison and cannot pass for one
// without pages.
int pageCount(const QByteArray &pdf)
{
    test::PdfBytes read(pdf);
    return read.isReady() ? read.document().pageCount() : -1;
}

// The numbers give the text search a phrase to look for. They start at 0, so three paragraphs are
// numbered 0 to 2.
QString longThread(int paragraphs)
{
    QString html = u"<!doctype html><html><body>"_s;
    for (int i = 0; i < paragraphs; ++i)
        html += u"<p>Paragraph "_s + QString::number(i) + u" of a long thread.</p>"_s;
    return html + u"</body></html>"_s;
}

// Takes the print system's jobs: what it was handed, and how it answers.
class RecordingPrintSink : public EmailPdfPrintSink
{
public:
    // The fields stand in the order of print()'s parameters, because append() fills them by
    // position.
    struct Job
    {
        QString printer;
        QString title;
        QByteArray pdf;
        int copies = 0;
    };
    explicit RecordingPrintSink(Result answer)
        : answer(answer)
    {
    }
    // Records the job before answering, so a job that is refused still counts as handed over.
    Result print(const QString &printerName, const QString &jobTitle, const QByteArray &pdf, int copies) override
    {
        jobs.append({printerName, jobTitle, pdf, copies});
        return answer;
    }
    Result answer;
    QList<Job> jobs;
};

// Joins the text layer of the pages; pages drawn as images would add nothing. An unreadable PDF
// gives an empty string, as the loop ends at once.
QString pdfText(const QByteArray &pdf)
{
    test::PdfBytes read(pdf);
    QString text;
    for (int page = 0; read.isReady() && page < read.document().pageCount(); ++page)
        text += read.document().getAllText(page).text();
    return text;
}

// Measured in points. An unreadable PDF gives an invalid size, which matches no paper.
QSizeF firstPageSize(const QByteArray &pdf)
{
    test::PdfBytes read(pdf);
    return read.isReady() ? read.document().pagePointSize(0) : QSizeF();
}

} // namespace

class TstEmailThreadDocumentActions : public QObject
{
    Q_OBJECT
public:
    // QTEST_MAIN calls this before it constructs the application, so it suits set-up that has to
    // come first.
    static void initMain() { EmailMailWebEngine::prepareApplication(); }

private Q_SLOTS:
    void fileNames_data();
    void fileNames();
    void fittedPageRect();
    void longThreadsArePaginated();
    void printingPutsEachPageOnItsOwnSheet();
    void bytesThatAreNoPdfAreRefused();
    void qtsDialogHandsThePrintSystemThePdf_data();
    void qtsDialogHandsThePrintSystemThePdf();
};

void TstEmailThreadDocumentActions::fileNames_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("empty") << QString() << u"Email Thread.pdf"_s;
    QTest::newRow("white space") << u" \n\t"_s << u"Email Thread.pdf"_s;
    // Nothing usable is left once the forbidden characters and dashes are gone, so the default
    // name steps in.
    QTest::newRow("only forbidden and dashes") << u"/:*?-- |"_s << u"Email Thread.pdf"_s;
    // The colon and the blank after it become one dash, the slash another. The blank in "Q4 plan"
    // stays.
    QTest::newRow("colon and slash") << u"Re: Q3/Q4 plan"_s << u"Re-Q3-Q4 plan.pdf"_s;
    // " -- " shrinks to a single dash, blanks included, and the question mark leaves no dash at
    // the end.
    QTest::newRow("dash runs") << u"Invoice #42 -- final?"_s << u"Invoice #42-final.pdf"_s;
    QTest::newRow("dots around") << u"...report..."_s << u"report.pdf"_s;
    QTest::newRow("control and format characters") << u"a\u0007b\u200Bc"_s << u"a-b-c.pdf"_s;
    // The limit of 96 covers the name without ".pdf".
    QTest::newRow("120 letters") << QString(120, u'x') << QString(96, u'x') + u".pdf"_s;
    // A face is one code point but two UTF-16 units. Cutting after 96 units would leave 48 faces;
    // the expected name keeps 96 of them, which is 192 units.
    const std::u32string faces(100, U'\U0001F600');
    QTest::newRow("96 graphemes, not code units")
        << QString::fromUcs4(faces.c_str()) << QString::fromUcs4(faces.substr(0, 96).c_str()) + u".pdf"_s;
}

void TstEmailThreadDocumentActions::fileNames()
{
    QFETCH(QString, title);
    QFETCH(QString, fileName);
    QCOMPARE(EmailThreadDocumentActions::sanitizedPDFFileName(title), fileName);
}

void TstEmailThreadDocumentActions::fittedPageRect()
{
    // US Letter in points. Taking 24 off each side leaves 564 by 744.
    const QRectF paper(0, 0, 612, 792);
    // A page of the inset's own size lands at scale 1, inset by 24.
    QCOMPARE(EmailThreadDocumentActions::fittedPageRect(QSizeF(564, 744), paper), QRectF(24, 24, 564, 744));
    // A wide page is reduced, kept in proportion and centred vertically.
    const QRectF wide = EmailThreadDocumentActions::fittedPageRect(QSizeF(1128, 564), paper);
    // The scale is the smaller of 564/1128 = 0.5 and 744/564 = 1.32, so 1128 by 564 becomes 564 by
    // 282.
    QCOMPARE(wide.width(), 564.0);
    QCOMPARE(wide.height(), 282.0);
    QCOMPARE(wide.center(), paper.center());
    // A small page is enlarged.
    QCOMPARE(EmailThreadDocumentActions::fittedPageRect(QSizeF(282, 372), paper).size(), QSizeF(564, 744));
    // A page without width has no usable scale, and the result is an empty rectangle.
    QVERIFY(EmailThreadDocumentActions::fittedPageRect(QSizeF(0, 10), paper).isEmpty());
}

void TstEmailThreadDocumentActions::longThreadsArePaginated()
{
    const QByteArray shortPdf = test::awaitTask(
        EmailThreadDocumentActions::pdfData(longThread(3), EmailThreadDocumentActions::defaultPageLayout()));
    QCOMPARE(pageCount(shortPdf), 1);
    // About 250 lines a page would be one sheet of 12,000 points: it becomes many paper pages.
    const QByteArray longPdf = test::awaitTask(
        EmailThreadDocumentActions::pdfData(longThread(600), EmailThreadDocumentActions::defaultPageLayout()));
    QVERIFY2(pageCount(longPdf) > 10, qPrintable(QString::number(pageCount(longPdf))));

    QTemporaryDir folder;
    EmailThreadRenderDocument document;
    document.html = longThread(3);
    const QUrl file = QUrl::fromLocalFile(folder.filePath(u"thread.pdf"_s));
    // Saving has to put the same single page on disk that pdfData gave in memory for this text.
    test::awaitTask(EmailThreadDocumentActions::saveThreadPDF(document, file));
    QFile saved(file.toLocalFile());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(pageCount(saved.readAll()), 1);
}

void TstEmailThreadDocumentActions::printingPutsEachPageOnItsOwnSheet()
{
    QTemporaryDir folder;
    QPrinter printer(QPrinter::HighResolution);
    // Writing to a PDF file lets the test count the sheets without a device.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(folder.filePath(u"printed.pdf"_s));
    printer.setPageSize(QPageSize(QPageSize::A4));
    const QByteArray pdf = test::awaitTask(EmailThreadDocumentActions::pdfData(
        longThread(300), EmailThreadDocumentActions::printPageLayout(printer.pageLayout())));
    const int pages = pageCount(pdf);
    // With a single page, the comparison at the end would say nothing about page breaks.
    QVERIFY(pages > 1);
    QVERIFY(EmailThreadDocumentActions::printPDF(pdf, u"Thread"_s, printer));
    QFile printed(printer.outputFileName());
    QVERIFY(printed.open(QIODevice::ReadOnly));
    QCOMPARE(pageCount(printed.readAll()), pages);
}

void TstEmailThreadDocumentActions::bytesThatAreNoPdfAreRefused()
{
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    QTemporaryDir folder;
    printer.setOutputFileName(folder.filePath(u"never.pdf"_s));
    QVERIFY_THROWS_EXCEPTION(EmailThreadDocumentActionError,
                             EmailThreadDocumentActions::printPDF("not a pdf", u"x"_s, printer));
    // The bytes have to be refused before painting starts, or the printer would already have
    // created its file.
    QVERIFY(!QFile::exists(printer.outputFileName()));
}

void TstEmailThreadDocumentActions::qtsDialogHandsThePrintSystemThePdf_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("answer");
    QTest::newRow("a queue") << u"queue"_s << int(EmailPdfPrintSink::Result::printed);
    // A file destination does not ask the sink at all, so the answer in this row has no effect.
    QTest::newRow("a file") << u"file"_s << int(EmailPdfPrintSink::Result::printed);
    QTest::newRow("no print system") << u"queue"_s << int(EmailPdfPrintSink::Result::unavailable);
    QTest::newRow("a queue that refuses") << u"queue"_s << int(EmailPdfPrintSink::Result::failed);
}

// Where Qt's dialog chose a queue or a file, the thread goes there as the PDF the desktop's
// dialog gets, its text searchable; drawn as images only where nothing takes a PDF.
void TstEmailThreadDocumentActions::qtsDialogHandsThePrintSystemThePdf()
{
    QFETCH(QString, destination);
    QFETCH(int, answer);
    const auto result = EmailPdfPrintSink::Result(answer);
    auto sink = std::make_shared<RecordingPrintSink>(result);
    // The test keeps its own shared pointer, so it can read the jobs after the task has ended.
    EmailThreadDocumentActions::setPdfPrintSink(sink);
    // Runs on every way out, early returns and failed checks included, so the sink does not
    // outlast this test.
    const auto restore = qScopeGuard([] { EmailThreadDocumentActions::setPdfPrintSink(nullptr); });
    QTemporaryDir folder;
    EmailPrintDestination where;
    where.paper = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(), QPageLayout::Point);
    where.copies = 2;
    if (destination == u"file")
        where.outputFile = folder.filePath(u"printed.pdf"_s);
    else
        where.printerName = u"Office"_s;
    QList<QByteArray> rastered;
    // Draws nothing: it keeps the PDF it was given and reports success.
    const auto raster = [&rastered](const QByteArray &pdf) {
        rastered.append(pdf);
        return true;
    };

    // A queue that refuses the job is an error for the caller. Drawing the pages is kept for the
    // case without a print system, so the callback must stay unused.
    if (result == EmailPdfPrintSink::Result::failed) {
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            test::awaitTask(EmailThreadDocumentActions::printToDestination(longThread(3), u"Plan"_s, where, raster)));
        QCOMPARE(sink->jobs.size(), 1);
        QVERIFY(rastered.isEmpty());
        return;
    }
    QVERIFY(test::awaitTask(EmailThreadDocumentActions::printToDestination(longThread(3), u"Plan"_s, where, raster)));
    QByteArray printed;
    // The file and queue branches leave the delivered PDF in printed for the shared checks below.
    // The fallback returns early, since nothing was delivered as a PDF.
    if (destination == u"file") {
        QVERIFY(sink->jobs.isEmpty());
        QFile file(where.outputFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        printed = file.readAll();
    } else if (result == EmailPdfPrintSink::Result::printed) {
        QCOMPARE(sink->jobs.size(), 1);
        QCOMPARE(sink->jobs.first().printer, u"Office"_s);
        QCOMPARE(sink->jobs.first().title, u"Plan"_s);
        QCOMPARE(sink->jobs.first().copies, 2);
        printed = sink->jobs.first().pdf;
    } else {
        // Nothing took the PDF: the printer is drawn on instead, once.
        QCOMPARE(sink->jobs.size(), 1);
        QCOMPARE(rastered.size(), 1);
        QCOMPARE(pageCount(rastered.first()), 1);
        return;
    }
    QVERIFY(rastered.isEmpty());
    // The paper the dialog chose, and the thread's words as text in the fonts they were set in.
    QCOMPARE(firstPageSize(printed).toSize(), QSize(595, 842));
    QVERIFY2(pdfText(printed).contains(u"Paragraph 1 of a long thread."_s), qPrintable(pdfText(printed)));
    // A PDF refers to an embedded font program by this key. The search also matches /FontFile2 and
    // /FontFile3.
    QVERIFY(printed.contains("/FontFile"));
}

QTEST_MAIN(TstEmailThreadDocumentActions)
#include "tst_EmailThreadDocumentActions.moc"
