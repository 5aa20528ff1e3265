/*
 * Lays a thread's HTML out as a PDF and takes it to a file, to the desktop's print portal, to a
 * print queue or, failing those, to a caller that draws the pages itself. Rendering goes through
 * the shared EmailMailWebEngine, so a route first settles the paper, then awaits the PDF, then
 * delivers it. The static coroutines report failure by throwing; saveThreadPDFTo and printThread
 * start them without waiting and turn the exception's text into a signal. The installed print sink
 * is process-wide state, created on first use unless setPdfPrintSink has put one in.
 */
#include "core/reading/EmailThreadDocumentActions.h"

#include "core/reading/EmailMailWebEngine.h"
#include "desktop/DesktopPortal.h"

#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QTemporaryFile>
#include <QtCore/QTextBoundaryFinder>
#include <qcoro/qcorotask.h>

#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>

namespace halvic {

namespace {

Q_LOGGING_CATEGORY(lcDocumentActions, "halvic.reading.print")

constexpr qreal printMargin = 24;

// Moves both ends inward while they hold one of `characters` and leaves the inside alone. The
// bounds checks make a text of nothing but such characters come out empty: "-.-" trimmed of " .-"
// gives "".
QString trimmedEnds(const QString &text, QStringView characters)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && characters.contains(text.at(start)))
        ++start;
    while (end > start && characters.contains(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Counts what a reader sees as one character, so a letter with its combining accent, or an emoji
// made of several code points, is kept whole or dropped whole. Cutting by QChar could leave half a
// surrogate pair.
QString firstGraphemes(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype position = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        // A negative boundary means the end was passed before `count` graphemes were found, so
        // there is nothing to cut.
        if (next < 0)
            return text;
        position = next;
        ++taken;
    }
    return text.left(position);
}

// The paper of a page layout in the terms of the desktop's print dialog.
DesktopPrint::Paper printerPaperOf(const QPageLayout &layout)
{
    DesktopPrint::Paper paper;
    // QPageLayout keeps the orientation apart from the page size, so the sides are swapped for a
    // turned page: landscape A4, held as 210 by 297 mm, is handed on as 297 by 210.
    // desktopPrintLayout then finds a wide paper marked landscape and does not turn it again.
    const QSizeF size = layout.pageSize().size(QPageSize::Millimeter);
    paper.landscape = layout.orientation() == QPageLayout::Landscape;
    paper.widthMillimeters = paper.landscape ? size.height() : size.width();
    paper.heightMillimeters = paper.landscape ? size.width() : size.height();
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    paper.marginTop = margins.top();
    paper.marginBottom = margins.bottom();
    paper.marginLeft = margins.left();
    paper.marginRight = margins.right();
    return paper;
}

// The print service's own library, loaded when a thread is first printed, as the desktop's
// print dialogs load it: the application neither links nor starts with it, and where it is
// missing nothing here takes a PDF.
class CupsPdfPrintSink final : public EmailPdfPrintSink
{
public:
    Result print(const QString &printerName, const QString &jobTitle, const QByteArray &pdf, int copies) override
    {
        // Passed by address straight to the C library, so it must keep the layout that library
        // reads: two char pointers, the name first.
        struct Option
        {
            char *name;
            char *value;
        };
        using PrintFile = int (*)(const char *, const char *, const char *, int, Option *);
        using LastError = const char *(*)();
        // Looked up once per process. A failed load is remembered as well, so every later job also
        // answers unavailable.
        static void *library = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return Result::unavailable;
        const auto printFile = reinterpret_cast<PrintFile>(dlsym(library, "cupsPrintFile"));
        const auto lastError = reinterpret_cast<LastError>(dlsym(library, "cupsLastErrorString"));
        // Only the print function is required; without the error function a refused job is merely
        // logged with no reason.
        if (!printFile)
            return Result::unavailable;
        QTemporaryFile file;
        // The library opens the file by its name, not through this object, so the bytes must be
        // flushed out of Qt's buffer first. The file is removed when `file` goes out of scope,
        // after the print call has returned.
        if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
            return Result::failed;
        // The options hold bare, mutable pointers into these arrays, which is why each is a named
        // local that lives until the call is over.
        QByteArray copiesName("copies");
        QByteArray copiesValue = QByteArray::number(copies);
        QByteArray formatName("document-format");
        QByteArray formatValue("application/pdf");
        Option options[] = {{copiesName.data(), copiesValue.data()}, {formatName.data(), formatValue.data()}};
        const int job = printFile(printerName.toUtf8().constData(), QFile::encodeName(file.fileName()).constData(),
                                  jobTitle.toUtf8().constData(), 2, options);
        // The call answers with the job's number, which is above zero; zero means that no job was
        // created.
        if (job > 0)
            return Result::printed;
        qCWarning(lcDocumentActions) << "The print service refused the job:"
                                     << (lastError ? lastError() : "no reason given");
        return Result::failed;
    }
};

std::shared_ptr<EmailPdfPrintSink> &installedPdfPrintSink()
{
    // Null until a sink is set or first asked for. Being local to the function, it is constructed
    // on first use, whatever the order of static initialization.
    static std::shared_ptr<EmailPdfPrintSink> sink;
    return sink;
}

} // namespace

QString EmailThreadDocumentActions::documentTitle(const QString &title)
{
    const QString trimmed = title.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Email Thread") : trimmed;
}

QString EmailThreadDocumentActions::sanitizedPDFFileName(const QString &title)
{
    // For example "Re: Q3 / plan?" becomes "Re- Q3 - plan-", then "Re-Q3-plan-", then
    // "Re-Q3-plan.pdf".
    const QString start = documentTitle(title);
    QString name;
    name.reserve(start.size());
    static const QString forbidden = QStringLiteral("/\\?%*|\"<>:");
    // Walks whole code points, so a character outside the basic plane is judged and copied as one
    // and not as two surrogates.
    for (const char32_t scalar : start.toUcs4()) {
        const auto category = QChar::category(scalar);
        // The range check comes before the narrowing to 16 bits: without it U+1002F would be cut
        // down to "/" and replaced. The categories also catch invisible characters, such as those
        // that reverse the direction of text.
        const bool replace = (scalar < 0x10000 && forbidden.contains(QChar(char16_t(scalar)))) || scalar == u'\n'
            || scalar == u'\r' || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029
            || category == QChar::Other_Control || category == QChar::Other_Format;
        if (replace)
            name += u'-';
        else
            name += QString::fromUcs4(&scalar, 1);
    }
    static const QRegularExpression spacedDash(QStringLiteral("\\s*-\\s*"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression dashRun(QStringLiteral("-{2,}"));
    // The spaces around dashes go first, since that can bring dashes together: "a - - b" turns
    // into "a--b" here, and the next step makes it "a-b".
    name.replace(spacedDash, QStringLiteral("-"));
    name.replace(dashRun, QStringLiteral("-"));
    name = trimmedEnds(name, u" .-");
    // Trimmed once more because the cut at 96 can expose a dash, dot or space that was inside the
    // name. The limit does not count the extension.
    name = trimmedEnds(firstGraphemes(name, 96), u" .-");
    if (name.isEmpty())
        name = QStringLiteral("Email Thread");
    return name + QStringLiteral(".pdf");
}

QPageLayout EmailThreadDocumentActions::defaultPageLayout()
{
    // Only the US system selects Letter; a locale with UK imperial units gets A4.
    const bool inches = QLocale().measurementSystem() == QLocale::ImperialUSSystem;
    return QPageLayout(QPageSize(inches ? QPageSize::Letter : QPageSize::A4), QPageLayout::Portrait,
                       QMarginsF(printMargin, printMargin, printMargin, printMargin), QPageLayout::Point);
}

QCoro::Task<QByteArray> EmailThreadDocumentActions::pdfData(QString html, QPageLayout layout)
{
    co_return co_await EmailMailWebEngine::shared().pdfData(std::move(html), std::move(layout));
}

QCoro::Task<void> EmailThreadDocumentActions::saveThreadPDF(EmailThreadRenderDocument document, QUrl file)
{
    const QPageLayout layout = defaultPageLayout();
    const QByteArray pdf = co_await pdfData(document.html, layout);
    QSaveFile out(file.toLocalFile());
    // QSaveFile writes beside the target and replaces it only in commit(), so a short write or a
    // failed commit leaves an existing file as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size() || !out.commit())
        throw std::runtime_error(
            QString(QStringLiteral("The PDF could not be saved: ") + out.errorString()).toStdString());
}

QRectF EmailThreadDocumentActions::fittedPageRect(const QSizeF &pageSize, const QRectF &paper)
{
    const QRectF target = paper.adjusted(printMargin, printMargin, -printMargin, -printMargin);
    // Guards the division below; paper no wider or higher than twice the margin has no room either
    // and gives an empty rectangle.
    if (pageSize.width() <= 0 || pageSize.height() <= 0 || target.width() <= 0 || target.height() <= 0)
        return {};
    // The smaller ratio wins so that neither side overflows. A 200 by 100 page on 448 by 448 paper
    // has a 400 by 400 target and ratios 2 and 4: it is drawn 400 by 200 at (24, 124).
    const qreal scale = std::min(target.width() / pageSize.width(), target.height() / pageSize.height());
    const QSizeF size = pageSize * scale;
    return QRectF(target.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

bool EmailThreadDocumentActions::printPDF(const QByteArray &pdf, const QString &jobTitle, QPrinter &printer)
{
    return EmailMailWebEngine::shared().printPDF(pdf, jobTitle, printer);
}

QPageLayout EmailThreadDocumentActions::printPageLayout(const QPageLayout &paper)
{
    // The content fills the paper inset by the print margin, so each page lands at scale 1.
    const QSizeF size = paper.fullRectPoints().size() - QSizeF(2 * printMargin, 2 * printMargin);
    // No margins here, because fittedPageRect adds them when the page is placed. A4 paper of 595
    // by 842 points gives pages of 547 by 794, exactly the target that fittedPageRect computes for
    // that paper.
    return QPageLayout(QPageSize(size, QPageSize::Point), QPageLayout::Portrait, QMarginsF(), QPageLayout::Point);
}

QPageLayout EmailThreadDocumentActions::desktopPrintLayout(const DesktopPrint::Paper &paper)
{
    if (paper.widthMillimeters <= 0 || paper.heightMillimeters <= 0)
        return defaultPageLayout();
    QSizeF size(paper.widthMillimeters, paper.heightMillimeters);
    // The page is as the paper lies in the printer's output, so the content is laid out along
    // the paper's long side when it is turned.
    if (paper.landscape != (size.width() > size.height()))
        size.transpose();
    // A margin in millimetres is converted to points and never falls below 24: 5 mm is about 14.2
    // points and becomes 24, while 10 mm stays about 28.3.
    constexpr qreal pointsPerMillimeter = 72 / 25.4;
    const auto margin = [](double millimeters) {
        return std::max<qreal>(printMargin, millimeters * pointsPerMillimeter);
    };
    // The paper's margins are named for the paper upright: a turned page has them turned too.
    QMarginsF margins(margin(paper.marginLeft), margin(paper.marginTop), margin(paper.marginRight),
                      margin(paper.marginBottom));
    // A quarter turn counter-clockwise: the upright top becomes the left, the right becomes the
    // top, the bottom the right and the left the bottom.
    if (paper.landscape)
        margins = QMarginsF(margins.top(), margins.right(), margins.bottom(), margins.left());
    // Stays Portrait although the paper may be turned, as `size` already has its final sides and
    // Landscape would swap them again. ExactMatch keeps the size from being rounded to a standard
    // paper close to it.
    return QPageLayout(QPageSize(size, QPageSize::Millimeter, QString(), QPageSize::ExactMatch), QPageLayout::Portrait,
                       margins, QPageLayout::Point);
}

QCoro::Task<bool> EmailThreadDocumentActions::printThroughDesktop(QString html, QString title, QString parentWindow)
{
    const QString jobTitle = documentTitle(title);
    // The dialog comes before the rendering because the pages cannot be laid out until the paper
    // is known. The token it returns goes along with the finished PDF.
    const DesktopPrint::Prepared prepared = co_await DesktopPrint::preparePrint(jobTitle, parentWindow);
    switch (prepared.outcome) {
    case DesktopPrint::Outcome::cancelled: co_return false;
    case DesktopPrint::Outcome::failed: throw std::runtime_error("The desktop's print dialog failed.");
    case DesktopPrint::Outcome::unavailable: {
        // Moving `html` away is fine here, since this branch returns and the rendering below is
        // not reached.
        const bool printed = co_await EmailMailWebEngine::shared().printWithDialog(std::move(html), title);
        co_return printed;
    }
    case DesktopPrint::Outcome::done: break;
    }
    const QPageLayout layout = desktopPrintLayout(prepared.paper);
    const QByteArray pdf = co_await pdfData(std::move(html), layout);
    const DesktopPrint::Outcome printed = co_await DesktopPrint::print(jobTitle, pdf, prepared.token, parentWindow);
    switch (printed) {
    case DesktopPrint::Outcome::done: co_return true;
    // A second dialog (the desktop forgot the first one's settings) that the user cancelled.
    case DesktopPrint::Outcome::cancelled: co_return false;
    case DesktopPrint::Outcome::failed:
    case DesktopPrint::Outcome::unavailable: break;
    }
    // The printer was chosen: a job that does not go out is a failure, not a cancellation.
    throw std::runtime_error("The desktop's print service did not accept the job.");
}

QCoro::Task<bool> EmailThreadDocumentActions::printToDestination(QString html, QString title,
                                                                 EmailPrintDestination destination,
                                                                 std::function<bool(const QByteArray &)> rasterPrint)
{
    const QString jobTitle = documentTitle(title);
    // A file takes precedence over a queue if both are set; with neither, the PDF goes straight to
    // `rasterPrint`.
    if (!destination.outputFile.isEmpty() || !destination.printerName.isEmpty()) {
        // The thread as the desktop's dialog would have it printed: laid out on the paper, text
        // kept as text.
        const QPageLayout layout = desktopPrintLayout(printerPaperOf(destination.paper));
        // `html` is copied, not moved: if the sink turns out to be unavailable, the thread is
        // rendered a second time below at another layout.
        const QByteArray pdf = co_await pdfData(html, layout);
        if (!destination.outputFile.isEmpty()) {
            QSaveFile out(destination.outputFile);
            if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size() || !out.commit())
                throw std::runtime_error(
                    QString(QStringLiteral("The PDF could not be printed to the file: ") + out.errorString())
                        .toStdString());
            co_return true;
        }
        const EmailPdfPrintSink::Result sent =
            pdfPrintSink().print(destination.printerName, jobTitle, pdf, std::max(1, destination.copies));
        if (sent == EmailPdfPrintSink::Result::printed)
            co_return true;
        // Only `unavailable` falls through to drawing the pages. A refused job is not tried again
        // by another route.
        if (sent == EmailPdfPrintSink::Result::failed)
            throw std::runtime_error("The printer did not accept the job.");
    }
    // Nothing here takes a PDF: Qt draws the pages onto the printer.
    const QPageLayout rasterLayout = printPageLayout(destination.paper);
    const QByteArray rasterPdf = co_await pdfData(std::move(html), rasterLayout);
    // An empty `rasterPrint` counts as a failed job, so a caller without one gets an exception and
    // not a silent success.
    if (!rasterPrint || !rasterPrint(rasterPdf))
        throw std::runtime_error("The printer did not accept the job.");
    co_return true;
}

EmailPdfPrintSink &EmailThreadDocumentActions::pdfPrintSink()
{
    // Creates the default sink when none is set. The reference may not outlive the next
    // setPdfPrintSink, so fetch it for each job and do not keep it.
    std::shared_ptr<EmailPdfPrintSink> &sink = installedPdfPrintSink();
    if (!sink)
        sink = std::make_shared<CupsPdfPrintSink>();
    return *sink;
}

void EmailThreadDocumentActions::setPdfPrintSink(std::shared_ptr<EmailPdfPrintSink> sink)
{
    installedPdfPrintSink() = std::move(sink);
}

void EmailThreadDocumentActions::saveThreadPDFTo(const EmailThreadRenderDocument &document, const QUrl &file)
{
    QPointer<EmailThreadDocumentActions> self(this);
    // The lambda captures nothing and takes everything as by-value parameters, which are copied
    // into the coroutine's frame. Captures would die with the temporary lambda at the first
    // suspension.
    [](QPointer<EmailThreadDocumentActions> self, EmailThreadRenderDocument document, QUrl file) -> QCoro::Task<void> {
        QString error;
        // Nobody awaits this task, so an exception that got out would reach no one; its text
        // becomes the signal's argument.
        try {
            co_await saveThreadPDF(document, file);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        // This object may have been destroyed while the PDF was being made; the QPointer is null
        // then and no signal is sent.
        if (self)
            Q_EMIT self->saveFinished(file, error);
    }(self, document, file);
}

void EmailThreadDocumentActions::printThread(const EmailThreadRenderDocument &document, const QString &title)
{
    QPointer<EmailThreadDocumentActions> self(this);
    [](QPointer<EmailThreadDocumentActions> self, QString html, QString title) -> QCoro::Task<void> {
        QString error;
        bool printed = false;
        try {
            // A cancelled dialog ends quietly: nothing to report.
            const QString parentWindow = DesktopPortal::focusedParentWindow();
            auto awaited = co_await printThroughDesktop(std::move(html), title, parentWindow);
            printed = std::move(awaited);
            if (!printed)
                co_return;
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (self)
            Q_EMIT self->printFinished(printed, error);
    }(self, document.html, title);
}

} // namespace halvic
