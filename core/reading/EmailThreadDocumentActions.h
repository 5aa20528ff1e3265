#pragma once

#include "core/reading/EmailThreadRenderDocument.h"
#include "desktop/DesktopPrint.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QPageLayout>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace QCoro {
template<typename T>
class Task;
}
class QPrinter;

// A thread saved as PDF or printed: its page is rendered by a web view that is never shown
// (the mail profile, no page scripts) and paginated at the paper's size, one paper page per
// page of content, so a long thread is neither shrunk onto one sheet nor cut off.

namespace halvic {

/// The bytes given for printing are no PDF.
class EmailThreadDocumentActionError : public std::runtime_error
{
public:
    EmailThreadDocumentActionError()
        : std::runtime_error("Halvic Email could not prepare the message PDF for printing.")
    {
    }
    QString displayMessage() const { return QString::fromUtf8(what()); }
};

/// Where Qt's print dialog sends a thread, read from the printer it set up.
struct EmailPrintDestination
{
    /// A queue of the print system; empty when the dialog chose a file or nothing.
    QString printerName;
    /// The PDF file the dialog chose to print into; empty for a queue.
    QString outputFile;
    int copies = 1;
    /// The paper chosen, turned as chosen.
    QPageLayout paper;
};

/// Hands a PDF to a queue of the print system, which takes PDF as it is: its text stays text.
class EmailPdfPrintSink
{
public:
    enum class Result {
        printed,
        /// No print system here to take a PDF.
        unavailable,
        /// The queue refused the job.
        failed,
    };
    virtual ~EmailPdfPrintSink() = default;
    virtual Result print(const QString &printerName, const QString &jobTitle, const QByteArray &pdf, int copies) = 0;
};

class EmailThreadDocumentActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit EmailThreadDocumentActions(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    /// The title trimmed, or "Email Thread".
    Q_INVOKABLE static QString documentTitle(const QString &title);
    /// A file name for the title: unsafe characters become "-", dashes collapse, at most 96
    /// characters, ".pdf" appended.
    Q_INVOKABLE static QString sanitizedPDFFileName(const QString &title);

    /// The paper the PDF is laid out on when no printer is involved: Letter where the locale
    /// measures in inches, A4 elsewhere; 24-point margins.
    static QPageLayout defaultPageLayout();

    /// The page as a PDF paginated at `layout`. Throws when the page cannot be loaded or the PDF
    /// cannot be made.
    static QCoro::Task<QByteArray> pdfData(QString html, QPageLayout layout);
    /// Renders the document and writes it to `file` atomically (no partial file is left).
    static QCoro::Task<void> saveThreadPDF(EmailThreadRenderDocument document, QUrl file);

    /// The layout a thread is rendered at for printing on `paper`.
    static QPageLayout printPageLayout(const QPageLayout &paper);

    /// The layout a thread is printed at on the paper the desktop's print dialog chose: that
    /// paper, turned as chosen, inset by the print margin or by the paper's own margins where the
    /// printer cannot print so near the edge; the default paper where the dialog named none.
    static QPageLayout desktopPrintLayout(const DesktopPrint::Paper &paper);
    /// Prints through the desktop: where its print portal runs, its dialog, then the thread as a
    /// PDF laid out on the paper chosen, handed to the portal; Qt's own print dialog only where no
    /// portal answers. False when the user cancelled; throws a failure.
    static QCoro::Task<bool> printThroughDesktop(QString html, QString title, QString parentWindow);

    /// Prints the thread where Qt's print dialog chose: a file gets the thread's PDF, laid out as
    /// for the desktop's print dialog; a queue gets the same PDF through the print system's sink;
    /// only where no sink takes a PDF is `rasterPrint` handed the PDF laid out for printPDF, to
    /// draw its pages onto the printer as images. Throws a failure.
    static QCoro::Task<bool> printToDestination(QString html, QString title, EmailPrintDestination destination,
                                                std::function<bool(const QByteArray &)> rasterPrint);
    /// The sink queues are handed their PDF through: the system's print service by default.
    static EmailPdfPrintSink &pdfPrintSink();
    /// Tests take the jobs themselves; null restores the system's.
    static void setPdfPrintSink(std::shared_ptr<EmailPdfPrintSink> sink);

    /// Renders and saves in the background; saveFinished tells the outcome.
    Q_INVOKABLE void saveThreadPDFTo(const halvic::EmailThreadRenderDocument &document, const QUrl &file);
    /// Asks for a printer, renders the thread at its paper and prints it; a cancelled dialog ends
    /// quietly, everything else ends with printFinished.
    Q_INVOKABLE void printThread(const halvic::EmailThreadRenderDocument &document, const QString &title);
    /// Prints every page of `pdf` onto `printer`, each fitted into the paper inset by 24 points.
    /// Throws EmailThreadDocumentActionError for bytes that are no PDF.
    static bool printPDF(const QByteArray &pdf, const QString &jobTitle, QPrinter &printer);
    /// Where a PDF page of `pageSize` lands on a paper page `paper`: centred in the paper inset
    /// by 24 on every side, scaled to fit with its proportions kept.
    static QRectF fittedPageRect(const QSizeF &pageSize, const QRectF &paper);

Q_SIGNALS:
    /// `error` is empty on success.
    void saveFinished(const QUrl &file, const QString &error);
    void printFinished(bool printed, const QString &error);
};

} // namespace halvic
