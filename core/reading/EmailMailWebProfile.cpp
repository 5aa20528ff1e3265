/*
 * Keeps mail pages in memory under internal URLs and decides what happens when a page tries to
 * navigate or open a window. A page goes in through registerDocument, is read back by documentHTML
 * under the URL it was given, and stays until that URL is released. Navigations and new windows
 * both end in decideHTMLNavigation, and links meant for outside leave through openExternally. C++
 * and QML share one instance, so they see the same pages.
 */
#include "core/reading/EmailMailWebProfile.h"

#include "core/reading/EmailMailWebEngine.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QUuid>
#include <QtGui/QDesktopServices>
#include <QtQml/QQmlEngine>

Q_LOGGING_CATEGORY(lcMailWeb, "halvic.reading.web", QtInfoMsg)

namespace halvic {

namespace {

const QString documentHost = QStringLiteral("page");

} // namespace

EmailMailWebProfile::EmailMailWebProfile() = default;

EmailMailWebProfile::~EmailMailWebProfile() = default;

bool EmailMailWebProfile::isDocumentUrl(const QUrl &url)
{
    return url.scheme() == QStringView(documentScheme) && url.host() == documentHost;
}

EmailMailWebProfile &EmailMailWebProfile::shared()
{
    // Held by pointer and never deleted, so no static destructor runs for it at exit.
    static auto *instance = new EmailMailWebProfile;
    return *instance;
}

EmailMailWebProfile *EmailMailWebProfile::create(QQmlEngine *, QJSEngine *)
{
    auto *instance = &shared();
    // Without this the QML engine would own what create returns and delete the shared instance
    // along with itself.
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

QObject *EmailMailWebProfile::profile()
{
    // The guarded pointer turns null if the profile object is destroyed, and the next read then
    // makes another.
    if (!m_profile)
        m_profile = EmailMailWebEngine::shared().makeViewProfile(*this);
    return m_profile;
}

QUrl EmailMailWebProfile::registerDocument(const QString &html)
{
    QUrl url;
    url.setScheme(QStringView(documentScheme).toString());
    url.setHost(documentHost);
    url.setPath(u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The key is the path with its leading slash, as url.path() gives it back on lookup. A null
    // text is replaced because documentHTML returns null for a path it does not hold.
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
    // Reloading the same URL must keep its page, or the view would find nothing there.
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
    // 5 and unknown values count as other, while 6 is a redirect.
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
    // The decision is returned even when the link was opened outside; allow() is then false, so
    // the view itself stays put.
    return EmailMailNavigation(decision);
}

EmailMailNavigation EmailMailWebProfile::handleNewWindow(const QUrl &url, bool userInitiated)
{
    if (!userInitiated)
        return EmailMailNavigation(EmailHTMLNavigationDecision::cancel());
    // 0 is a link click, so a user's new window follows the same rules as a click in the main
    // frame.
    return handleNavigation(url, 0, QUrl(), true);
}

bool EmailMailWebProfile::openExternally(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // QML can call this directly, so the scheme is checked here too and not just in the navigation
    // decision.
    if (!isExternalLinkScheme(scheme))
        return false;
    const QUrl target = scheme == u"mailto" ? mailtoURLForHandler(url) : url;
    if (m_externalOpener) {
        m_externalOpener(target);
        return true;
    }
    return QDesktopServices::openUrl(target);
}

void EmailMailWebProfile::setExternalOpener(std::function<void(const QUrl &)> opener)
{
    m_externalOpener = std::move(opener);
}

} // namespace halvic
