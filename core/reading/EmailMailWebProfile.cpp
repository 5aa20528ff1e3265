#include "core/reading/EmailMailWebProfile.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUuid>
#include <QtGui/QDesktopServices>
#include <QtQml/QQmlEngine>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlRequestInfo>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

Q_LOGGING_CATEGORY(lcMailWeb, "halvic.reading.web", QtInfoMsg)

namespace halvic {

namespace {

const QString documentHost = QStringLiteral("page");

bool isDocumentUrl(const QUrl &url)
{
    return url.scheme() == QStringView(EmailMailWebProfile::documentScheme) && url.host() == documentHost;
}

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
            info.block(!isDocumentUrl(url) || info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame);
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
    DocumentSchemeHandler(EmailMailWebProfile *owner)
        : QWebEngineUrlSchemeHandler(owner)
        , m_owner(owner)
    {
    }

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        if (job->requestMethod() != "GET" || !isDocumentUrl(job->requestUrl())) {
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

void registerSchemesAtStartup()
{
    EmailMailWebProfile::registerUrlSchemes();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerSchemesAtStartup)

EmailMailWebProfile::EmailMailWebProfile()
    : m_interceptor(new RequestFilter(this))
    , m_schemeHandler(new DocumentSchemeHandler(this))
{
}

EmailMailWebProfile::~EmailMailWebProfile() = default;

EmailMailWebProfile &EmailMailWebProfile::shared()
{
    static auto *instance = new EmailMailWebProfile;
    return *instance;
}

EmailMailWebProfile *EmailMailWebProfile::create(QQmlEngine *, QJSEngine *)
{
    auto *instance = &shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void EmailMailWebProfile::registerUrlSchemes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    QWebEngineUrlScheme document(QStringView(documentScheme).toLatin1());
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

QQuickWebEngineProfile *EmailMailWebProfile::profile()
{
    if (!m_profile) {
        // The default-constructed profile is off the record: no cookies, cache or storage on disk.
        auto *profile = new QQuickWebEngineProfile(this);
        profile->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
        profile->setSpellCheckEnabled(false);
        profile->setUrlRequestInterceptor(m_interceptor);
        profile->installUrlSchemeHandler(QStringView(documentScheme).toLatin1(), m_schemeHandler);
        // With a handler of its own (which serves nothing) a card click stays inside the engine
        // and reaches the navigation hook instead of the external-protocol path.
        profile->installUrlSchemeHandler(QStringView(emailAttachmentScheme).toLatin1(), m_schemeHandler);
        profile->installUrlSchemeHandler(QByteArrayLiteral("mailto"), m_schemeHandler);
        profile->installUrlSchemeHandler(QByteArrayLiteral("tel"), m_schemeHandler);
        m_profile = profile;
    }
    return m_profile;
}

QObject *EmailMailWebProfile::profileObject()
{
    return profile();
}

void EmailMailWebProfile::configure(QWebEngineProfile *profile)
{
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setSpellCheckEnabled(false);
    profile->setUrlRequestInterceptor(m_interceptor);
    profile->installUrlSchemeHandler(QStringView(documentScheme).toLatin1(), m_schemeHandler);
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
    settings->setFontFamily(QWebEngineSettings::StandardFont, QStringLiteral("sans-serif"));
}

QUrl EmailMailWebProfile::registerDocument(const QString &html)
{
    QUrl url;
    url.setScheme(QStringView(documentScheme).toString());
    url.setHost(documentHost);
    url.setPath(u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces));
    m_documents.insert(url.path(), html.isNull() ? QStringLiteral("") : html);
    return url;
}

void EmailMailWebProfile::releaseDocument(const QUrl &url)
{
    if (isDocumentUrl(url))
        m_documents.remove(url.path());
}

void EmailMailWebProfile::releaseReplacedDocument(const QUrl &previous, const QUrl &current)
{
    if (previous != current)
        releaseDocument(previous);
}

QString EmailMailWebProfile::documentHTML(const QUrl &url) const
{
    return isDocumentUrl(url) ? m_documents.value(url.path()) : QString();
}

EmailMailNavigation EmailMailWebProfile::handleNavigation(const QUrl &url, int navigationType, const QUrl &ownDocument,
                                                          bool isMainFrame)
{
    // WebEngineNavigationRequest's values: link, typed, form, back/forward, reload, other, redirect.
    EmailHTMLNavigationType type = EmailHTMLNavigationType::other;
    switch (navigationType) {
    case 0: type = EmailHTMLNavigationType::linkActivated; break;
    case 1: type = EmailHTMLNavigationType::typed; break;
    case 2: type = EmailHTMLNavigationType::formSubmitted; break;
    case 3: type = EmailHTMLNavigationType::backForward; break;
    case 4: type = EmailHTMLNavigationType::reload; break;
    case 6: type = EmailHTMLNavigationType::redirect; break;
    default: type = EmailHTMLNavigationType::other; break;
    }
    const auto decision =
        decideHTMLNavigation(url.isEmpty() ? std::nullopt : std::optional(url), type, ownDocument, isMainFrame);
    if (decision.kind() == EmailHTMLNavigationDecision::Kind::openExternally)
        openExternally(decision.url());
    return EmailMailNavigation(decision);
}

EmailMailNavigation EmailMailWebProfile::handleNewWindow(const QUrl &url, bool userInitiated)
{
    if (!userInitiated)
        return EmailMailNavigation(EmailHTMLNavigationDecision::cancel());
    return handleNavigation(url, 0, QUrl(), true);
}

bool EmailMailWebProfile::openExternally(const QUrl &url)
{
    if (!isExternalLinkScheme(url.scheme().toLower()))
        return false;
    if (m_externalOpener) {
        m_externalOpener(url);
        return true;
    }
    return QDesktopServices::openUrl(url);
}

void EmailMailWebProfile::setExternalOpener(std::function<void(const QUrl &)> opener)
{
    m_externalOpener = std::move(opener);
}

} // namespace halvic
