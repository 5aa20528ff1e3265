#include "core/reading/EmailMailWebEngine.h"
#include "core/reading/EmailMailWebProfile.h"
#include "core/reading/EmailThreadAttachmentLink.h"
#include "core/reading/EmailThreadDocumentActions.h"

#include "concurrency/SignalLatch.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtPdf/QPdfDocument>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlRequestInfo>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineQuick/QQuickWebEngineProfile>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

// The web engine's half of reading and printing mail, in the library that is loaded on first use.

namespace halvic {

namespace {

// Remote images load, over https; pages of our own scheme load; nothing else leaves.
class RequestFilter final : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        if (scheme == QStringView(EmailMailWebProfile::documentScheme)) {
            info.block(!EmailMailWebProfile::isDocumentUrl(url)
                       || info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame);
            return;
        }
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage
            && (scheme == u"https" || scheme == u"http")) {
            if (scheme == u"http") {
                QUrl secure = url;
                secure.setScheme(QStringLiteral("https"));
                if (secure.port() == 80)
                    secure.setPort(-1);
                info.redirect(secure);
            }
            return;
        }
        if (scheme == u"data" || scheme == u"blob")
            return; // never leaves the process
        info.block(true);
    }
};

class DocumentSchemeHandler final : public QWebEngineUrlSchemeHandler
{
public:
    explicit DocumentSchemeHandler(EmailMailWebProfile *owner)
        : QWebEngineUrlSchemeHandler(owner)
        , m_owner(owner)
    {
    }

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        if (job->requestMethod() != "GET" || !EmailMailWebProfile::isDocumentUrl(job->requestUrl())) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const QString html = m_owner->documentHTML(job->requestUrl());
        if (html.isNull()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(html.toUtf8());
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
    }

private:
    EmailMailWebProfile *m_owner;
};

// The engine takes schemes only before its first profile exists; this runs as the library is
// loaded (at once when the application object already exists), which is before any profile.
void registerUrlSchemes()
{
    QWebEngineUrlScheme document(QStringView(EmailMailWebProfile::documentScheme).toLatin1());
    document.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, so that https images are not mixed content; not local, so remote images may load.
    document.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(document);

    // Known to the engine so that a click on a card reaches the navigation hook.
    QWebEngineUrlScheme attachment(QStringView(emailAttachmentScheme).toLatin1());
    attachment.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(attachment);

    // Mail and phone links in mail open in the user's own apps after the same decision as web
    // links. Left to the engine they would take its external-protocol path past that decision;
    // known to it, with a handler that serves nothing, a click reaches the navigation hook.
    for (const char *name : {"mailto", "tel"}) {
        QWebEngineUrlScheme external(name);
        external.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(external);
    }
}

Q_COREAPP_STARTUP_FUNCTION(registerUrlSchemes)

constexpr std::chrono::milliseconds pageLoadTime = std::chrono::seconds(60);
constexpr std::chrono::milliseconds pdfTime = std::chrono::seconds(120);

class PdfResult : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void finished(const QByteArray &data);
};

class WebEngine final : public EmailMailWebEngine
{
public:
    QObject *makeViewProfile(EmailMailWebProfile &owner) override
    {
        // The default-constructed profile is off the record: no cookies, cache or storage on disk.
        auto *profile = new QQuickWebEngineProfile(&owner);
        profile->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
        profile->setSpellCheckEnabled(false);
        profile->setUrlRequestInterceptor(filter(owner));
        QWebEngineUrlSchemeHandler *handler = schemeHandler(owner);
        profile->installUrlSchemeHandler(QStringView(EmailMailWebProfile::documentScheme).toLatin1(), handler);
        // With a handler of its own (which serves nothing) a card click stays inside the engine
        // and reaches the navigation hook instead of the external-protocol path.
        profile->installUrlSchemeHandler(QStringView(emailAttachmentScheme).toLatin1(), handler);
        profile->installUrlSchemeHandler(QByteArrayLiteral("mailto"), handler);
        profile->installUrlSchemeHandler(QByteArrayLiteral("tel"), handler);
        return profile;
    }

    QCoro::Task<QByteArray> pdfData(QString html, QPageLayout layout) override
    {
        EmailMailWebProfile &documents = EmailMailWebProfile::shared();
        // A profile per rendering: nothing of one thread's page lingers for the next.
        auto profile = std::make_unique<QWebEngineProfile>();
        configure(profile.get(), documents);
        auto page = std::make_unique<QWebEnginePage>(profile.get());
        const QUrl url = documents.registerDocument(html);
        auto release = qScopeGuard([url] { EmailMailWebProfile::shared().releaseDocument(url); });

        // Each wait resumes the coroutine once: a second emission, or a time-out in the same turn
        // as the signal, must not resume it again from a frame that has gone on.
        SignalLatch::ValueAwaiter<bool> loading(
            SignalLatch::waitForValue<bool>(page.get(), page.get(), &QWebEnginePage::loadFinished, pageLoadTime));
        page->load(url);
        const std::optional<bool> loaded = co_await loading;
        if (!loaded || !*loaded)
            throw std::runtime_error("The message could not be prepared for PDF.");

        PdfResult result;
        QPointer<PdfResult> guard(&result);
        SignalLatch::ValueAwaiter<QByteArray> printing(
            SignalLatch::waitForValue<QByteArray>(&result, &result, &PdfResult::finished, pdfTime));
        page->printToPdf(
            [guard](const QByteArray &data) {
                if (guard)
                    Q_EMIT guard->finished(data);
            },
            layout);
        const std::optional<QByteArray> data = co_await printing;
        page.reset();
        if (!data || data->isEmpty())
            throw std::runtime_error("The message PDF could not be created.");
        co_return *data;
    }

    bool printPDF(const QByteArray &pdf, const QString &jobTitle, QPrinter &printer) override
    {
        QBuffer buffer;
        buffer.setData(pdf);
        buffer.open(QIODevice::ReadOnly);
        QPdfDocument document;
        document.load(&buffer);
        if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
            throw EmailThreadDocumentActionError();

        printer.setDocName(EmailThreadDocumentActions::documentTitle(jobTitle));
        printer.setFullPage(true);
        QPainter painter;
        if (!painter.begin(&printer))
            return false;
        // Device pixels per point of the paper. Pages are rasterised at no more than 300 dpi: a
        // high-resolution printer reports 1200, and an A4 page at 1200 dpi is a 556 MB image.
        const qreal scale = printer.resolution() / 72.0;
        const qreal rasterScale = std::min<qreal>(printer.resolution(), 300) / 72.0;
        const QRectF paper(QPointF(0, 0), printer.pageLayout().fullRectPoints().size());
        for (int index = 0; index < document.pageCount(); ++index) {
            if (index > 0 && !printer.newPage())
                return false;
            const QRectF target = EmailThreadDocumentActions::fittedPageRect(document.pagePointSize(index), paper);
            if (target.isEmpty())
                continue;
            const QImage image = document.render(index, (target.size() * rasterScale).toSize());
            painter.drawImage(QRectF(target.topLeft() * scale, target.size() * scale), image);
        }
        return painter.end();
    }

    QCoro::Task<bool> printWithDialog(QString html, QString title) override
    {
        // The paper decides the pages, so the printer is chosen before the thread is rendered.
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        {
            QPrintDialog dialog(printer.get());
            dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange
                              | QAbstractPrintDialog::PrintShowPageSize);
            if (dialog.exec() != QDialog::Accepted)
                co_return false;
        }
        // Once the user chose a printer, a job that does not go out is a failure, not a cancellation.
        EmailPrintDestination destination;
        destination.paper = printer->pageLayout();
        destination.copies = printer->copyCount();
        if (printer->outputFormat() == QPrinter::PdfFormat)
            destination.outputFile = printer->outputFileName();
        else
            destination.printerName = printer->printerName();
        const std::function<bool(const QByteArray &)> rasterPrint = [this, printer, title](const QByteArray &pdf) {
            return printPDF(pdf, title, *printer);
        };
        const bool printed = co_await EmailThreadDocumentActions::printToDestination(
            std::move(html), std::move(title), std::move(destination), rasterPrint);
        co_return printed;
    }

private:
    QWebEngineUrlRequestInterceptor *filter(EmailMailWebProfile &owner)
    {
        if (!m_filter)
            m_filter = new RequestFilter(&owner);
        return m_filter;
    }

    QWebEngineUrlSchemeHandler *schemeHandler(EmailMailWebProfile &owner)
    {
        if (!m_schemeHandler)
            m_schemeHandler = new DocumentSchemeHandler(&owner);
        return m_schemeHandler;
    }

    // The same filter, schemes and switches for a page that is never shown (PDF and print).
    void configure(QWebEngineProfile *profile, EmailMailWebProfile &owner)
    {
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        profile->setSpellCheckEnabled(false);
        profile->setUrlRequestInterceptor(filter(owner));
        profile->installUrlSchemeHandler(QStringView(EmailMailWebProfile::documentScheme).toLatin1(),
                                         schemeHandler(owner));
        QWebEngineSettings *settings = profile->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        settings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
        settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        // Bodies that name no font of their own (plain-text mail among them) are drawn in the
        // app's text font. The engine takes a family it can find by name: a generic name such as
        // "sans-serif" is not one, and it fell back to its serif default.
        const QString family = QFontInfo(QGuiApplication::font()).family();
        settings->setFontFamily(QWebEngineSettings::StandardFont, family);
        settings->setFontFamily(QWebEngineSettings::SansSerifFont, family);
    }

    QPointer<QWebEngineUrlRequestInterceptor> m_filter;
    QPointer<QWebEngineUrlSchemeHandler> m_schemeHandler;
};

} // namespace

} // namespace halvic

extern "C" Q_DECL_EXPORT halvic::EmailMailWebEngine *halvicEmailMailWebEngine()
{
    static halvic::WebEngine engine;
    return &engine;
}

#include "EmailMailWebEngineLibrary.moc"
