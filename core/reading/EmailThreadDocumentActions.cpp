#include "core/reading/EmailThreadDocumentActions.h"

#include "core/reading/EmailMailWebProfile.h"

#include <QtCore/QBuffer>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtPdf/QPdfDocument>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <memory>

namespace halvic {

namespace {

constexpr qreal printMargin = 24;

class PdfResult : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void finished(const QByteArray &data);
};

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

QString firstGraphemes(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype position = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        position = next;
        ++taken;
    }
    return text.left(position);
}

} // namespace

QString EmailThreadDocumentActions::documentTitle(const QString &title)
{
    const QString trimmed = title.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Email Thread") : trimmed;
}

QString EmailThreadDocumentActions::sanitizedPDFFileName(const QString &title)
{
    const QString start = documentTitle(title);
    QString name;
    name.reserve(start.size());
    static const QString forbidden = QStringLiteral("/\\?%*|\"<>:");
    for (const char32_t scalar : start.toUcs4()) {
        const auto category = QChar::category(scalar);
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
    name.replace(spacedDash, QStringLiteral("-"));
    name.replace(dashRun, QStringLiteral("-"));
    name = trimmedEnds(name, u" .-");
    name = trimmedEnds(firstGraphemes(name, 96), u" .-");
    if (name.isEmpty())
        name = QStringLiteral("Email Thread");
    return name + QStringLiteral(".pdf");
}

QPageLayout EmailThreadDocumentActions::defaultPageLayout()
{
    const bool inches = QLocale().measurementSystem() == QLocale::ImperialUSSystem;
    return QPageLayout(QPageSize(inches ? QPageSize::Letter : QPageSize::A4), QPageLayout::Portrait,
                       QMarginsF(printMargin, printMargin, printMargin, printMargin), QPageLayout::Point);
}

QCoro::Task<QByteArray> EmailThreadDocumentActions::pdfData(QString html, QPageLayout layout)
{
    // A profile per rendering: nothing of one thread's page lingers for the next.
    auto profile = std::make_unique<QWebEngineProfile>();
    EmailMailWebProfile::shared().configure(profile.get());
    auto page = std::make_unique<QWebEnginePage>(profile.get());
    const QUrl url = EmailMailWebProfile::shared().registerDocument(html);
    auto release = qScopeGuard([url] { EmailMailWebProfile::shared().releaseDocument(url); });

    page->load(url);
    const std::optional<bool> loaded =
        co_await qCoro(page.get(), &QWebEnginePage::loadFinished, std::chrono::seconds(60));
    if (!loaded || !*loaded)
        throw std::runtime_error("The message could not be prepared for PDF.");

    PdfResult result;
    QPointer<PdfResult> guard(&result);
    page->printToPdf(
        [guard](const QByteArray &data) {
            if (guard)
                Q_EMIT guard->finished(data);
        },
        layout);
    const std::optional<QByteArray> data = co_await qCoro(&result, &PdfResult::finished, std::chrono::seconds(120));
    page.reset();
    if (!data || data->isEmpty())
        throw std::runtime_error("The message PDF could not be created.");
    co_return *data;
}

QCoro::Task<void> EmailThreadDocumentActions::saveThreadPDF(EmailThreadRenderDocument document, QUrl file)
{
    const QPageLayout layout = defaultPageLayout();
    const QByteArray pdf = co_await pdfData(document.html, layout);
    QSaveFile out(file.toLocalFile());
    if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size() || !out.commit())
        throw std::runtime_error(
            QString(QStringLiteral("The PDF could not be saved: ") + out.errorString()).toStdString());
}

QRectF EmailThreadDocumentActions::fittedPageRect(const QSizeF &pageSize, const QRectF &paper)
{
    const QRectF target = paper.adjusted(printMargin, printMargin, -printMargin, -printMargin);
    if (pageSize.width() <= 0 || pageSize.height() <= 0 || target.width() <= 0 || target.height() <= 0)
        return {};
    const qreal scale = std::min(target.width() / pageSize.width(), target.height() / pageSize.height());
    const QSizeF size = pageSize * scale;
    return QRectF(target.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

bool EmailThreadDocumentActions::printPDF(const QByteArray &pdf, const QString &jobTitle, QPrinter &printer)
{
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        throw EmailThreadDocumentActionError();

    printer.setDocName(documentTitle(jobTitle));
    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // Device pixels per point of the paper.
    const qreal scale = printer.resolution() / 72.0;
    const QRectF paper(QPointF(0, 0), printer.pageLayout().fullRectPoints().size());
    for (int index = 0; index < document.pageCount(); ++index) {
        if (index > 0 && !printer.newPage())
            return false;
        const QRectF target = fittedPageRect(document.pagePointSize(index), paper);
        if (target.isEmpty())
            continue;
        const QImage image = document.render(index, (target.size() * scale).toSize());
        painter.drawImage(QRectF(target.topLeft() * scale, target.size() * scale), image);
    }
    return painter.end();
}

QPageLayout EmailThreadDocumentActions::printPageLayout(const QPageLayout &paper)
{
    // The content fills the paper inset by the print margin, so each page lands at scale 1.
    const QSizeF size = paper.fullRectPoints().size() - QSizeF(2 * printMargin, 2 * printMargin);
    return QPageLayout(QPageSize(size, QPageSize::Point), QPageLayout::Portrait, QMarginsF(), QPageLayout::Point);
}

void EmailThreadDocumentActions::saveThreadPDFTo(const EmailThreadRenderDocument &document, const QUrl &file)
{
    QPointer<EmailThreadDocumentActions> self(this);
    [](QPointer<EmailThreadDocumentActions> self, EmailThreadRenderDocument document, QUrl file) -> QCoro::Task<void> {
        QString error;
        try {
            co_await saveThreadPDF(document, file);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (self)
            Q_EMIT self->saveFinished(file, error);
    }(self, document, file);
}

void EmailThreadDocumentActions::printThread(const EmailThreadRenderDocument &document, const QString &title)
{
    // The paper decides the pages, so the printer is chosen before the thread is rendered.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get());
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange
                      | QAbstractPrintDialog::PrintShowPageSize);
    if (dialog.exec() != QDialog::Accepted)
        return; // cancelled: nothing to report
    QPointer<EmailThreadDocumentActions> self(this);
    [](QPointer<EmailThreadDocumentActions> self, std::shared_ptr<QPrinter> printer, QString html,
       QString title) -> QCoro::Task<void> {
        QString error;
        bool printed = false;
        try {
            const QPageLayout layout = printPageLayout(printer->pageLayout());
            const QByteArray pdf = co_await pdfData(html, layout);
            printed = printPDF(pdf, title, *printer);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (self)
            Q_EMIT self->printFinished(printed, error);
    }(self, printer, document.html, title);
}

} // namespace halvic

#include "EmailThreadDocumentActions.moc"
