/*
 * Keeps loaded thread pages at hand, so that returning to a thread takes a lookup and no new load.
 * A request or a prewarm looks up the entry by thread id: a live view is loaded again only if the
 * document id differs, and a missing one is made through the host, loaded and recorded, unless the
 * pool is held. Each use stamps the entry from one growing counter, and trimming drops the lowest
 * stamps first, passing over the pinned thread. Attachment clicks travel back from the views
 * through the pool to the navigation delegate.
 */
#include "core/reading/EmailThreadRenderPool.h"

#include "core/reading/EmailMailWebProfile.h"
#include "core/reading/EmailPooledThreadHTMLView.h"
#include "core/reading/EmailReadingTheme.h"

#include "app-core/theme/HalvicThemeManager.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QSet>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcMailWeb)

namespace halvic {

namespace {

// Script-free mail web views from EmailMailWebView.qml, each page served by the mail profile.
class WebViewHost final : public EmailThreadRenderPool::ViewHost
{
public:
    QQuickItem *makeView(EmailThreadRenderPool *pool) override
    {
        QQmlEngine *engine = qmlEngine(pool);
        if (!engine) {
            qCWarning(lcMailWeb) << "A render pool outside a QML engine cannot make web views";
            return nullptr;
        }
        // The component is kept between calls and built again only for a different engine, since a
        // component creates objects only in the engine it belongs to.
        if (!m_component || m_component->engine() != engine) {
            // Through its module, whose import loads the web library before any view exists.
            m_component = std::make_unique<QQmlComponent>(engine);
            m_component->setData(QByteArrayLiteral("import Halvic.Email.Web\nEmailMailWebView {}\n"), QUrl());
        }
        QObject *object = m_component->create(qmlContext(pool));
        auto *item = qobject_cast<QQuickItem *>(object);
        // The cast also fails when creation succeeded but the root is not an item; that object is
        // deleted here, and deleting null does nothing.
        if (!item) {
            qCWarning(lcMailWeb) << "The mail web view could not be made:" << m_component->errorString();
            delete object;
            return nullptr;
        }
        return item;
    }

    void load(QQuickItem *view, const EmailThreadRenderDocument &document) override
    {
        // The page in the theme in effect; the view's own background is the page's, so that no
        // other colour shows while it loads.
        const EmailReadingTheme theme = EmailReadingTheme::current();
        // Read before the property is overwritten, because the old page is released only once the
        // view points at the new one.
        const QUrl previous = view->property("documentUrl").toUrl();
        view->setProperty("backgroundColor", theme.page);
        view->setProperty("documentUrl",
                          EmailMailWebProfile::shared().registerDocument(
                              EmailReadingTheme::applyStyleSheet(document.html, theme.threadPageStyleSheet())));
        EmailMailWebProfile::shared().releaseDocument(previous);
    }

    void stop(QQuickItem *view) override { QMetaObject::invokeMethod(view, "stop"); }

    // The view leaves the scene at once but is destroyed later from the event loop, so a discard
    // during one of its own signals does not delete it under the running code.
    void discard(QQuickItem *view) override
    {
        EmailMailWebProfile::shared().releaseDocument(view->property("documentUrl").toUrl());
        view->setParentItem(nullptr);
        view->deleteLater();
    }

private:
    std::unique_ptr<QQmlComponent> m_component;
};

} // namespace

EmailThreadRenderPool::EmailThreadRenderPool(QObject *parent)
    : QObject(parent)
{
}

EmailThreadRenderPool::~EmailThreadRenderPool()
{
    // A view can be null here because the entries hold guarded pointers, which clear themselves if
    // the item is destroyed elsewhere.
    for (const Entry &entry : std::as_const(m_entriesByThreadID))
        if (entry.webView)
            host().discard(entry.webView);
}

void EmailThreadRenderPool::setViewHost(std::unique_ptr<ViewHost> host)
{
    m_host = std::move(host);
}

void EmailThreadRenderPool::setHoldsViews(bool holds)
{
    if (m_holdsViews == holds)
        return;
    // Set before the signal, so that a slot which asks for a view straight away already meets the
    // new state.
    m_holdsViews = holds;
    Q_EMIT holdsViewsChanged();
}

EmailThreadRenderPool::ViewHost &EmailThreadRenderPool::host()
{
    // Made on first use, so a host set earlier takes its place, and the theme connection is then
    // not made either.
    if (!m_host) {
        m_host = std::make_unique<WebViewHost>();
        // Its pages carry the theme they were loaded in.
        connect(&HalvicThemeManager::shared(), &HalvicThemeManager::paletteChanged, this,
                &EmailThreadRenderPool::reloadAll);
    }
    return *m_host;
}

QQuickItem *EmailThreadRenderPool::makeWebView()
{
    QQuickItem *view = host().makeView(this);
    if (view) {
        view->setParent(this);
        // The signal is looked up and connected by its text because the view is known here only as
        // an item; a host whose views lack it still works, without attachment clicks.
        if (view->metaObject()->indexOfSignal("attachmentRequested(QString,QString)") >= 0)
            connect(view, SIGNAL(attachmentRequested(QString, QString)), this,
                    SLOT(onAttachmentRequested(QString, QString)));
    }
    return view;
}

QQuickItem *EmailThreadRenderPool::webView(const EmailThreadRenderDocument &document)
{
    ++m_useCounter;
    auto it = m_entriesByThreadID.find(document.threadID);
    if (it != m_entriesByThreadID.end() && it->webView) {
        // The id decides, not the content: the same id only refreshes the stamp. The stored
        // document must follow the loaded one, since reloadAll loads from it.
        if (it->documentID != document.id) {
            host().load(it->webView, document);
            it->documentID = document.id;
            it->document = document;
        }
        it->lastUsed = m_useCounter;
        return it->webView;
    }
    if (m_holdsViews)
        return nullptr;
    QQuickItem *view = makeWebView();
    if (!view)
        return nullptr;
    host().load(view, document);
    // Inserting replaces an entry whose view has gone, so a thread has one entry at most. The new
    // entry carries the highest stamp and is therefore the last that trimming would pick.
    m_entriesByThreadID.insert(document.threadID, Entry{view, document.id, m_useCounter, document});
    evictIfNeeded();
    return view;
}

QList<EmailThreadRenderDocument>
EmailThreadRenderPool::prewarmCandidates(const QList<EmailThreadRenderDocument> &documents)
{
    QList<EmailThreadRenderDocument> candidates;
    QSet<QString> seen;
    for (const EmailThreadRenderDocument &document : documents) {
        // An incomplete document does not mark its thread as seen, so a later complete one for the
        // same thread is still taken; among complete ones the first wins.
        if (!document.isComplete() || seen.contains(document.threadID))
            continue;
        seen.insert(document.threadID);
        candidates.append(document);
    }
    return candidates;
}

void EmailThreadRenderPool::prewarm(const QList<EmailThreadRenderDocument> &documents)
{
    const QList<EmailThreadRenderDocument> candidates = prewarmCandidates(documents);
    for (qsizetype i = 0; i < std::min<qsizetype>(candidates.size(), prewarmLimit); ++i) {
        const EmailThreadRenderDocument &document = candidates.at(i);
        // Counted per document, so later neighbours in the list rank as more recently used than
        // earlier ones.
        ++m_useCounter;
        auto it = m_entriesByThreadID.find(document.threadID);
        if (it != m_entriesByThreadID.end() && it->webView) {
            if (it->documentID != document.id) {
                host().load(it->webView, document);
                it->documentID = document.id;
                it->document = document;
            }
            it->lastUsed = m_useCounter;
            continue;
        }
        if (m_holdsViews)
            continue;
        QQuickItem *view = makeWebView();
        if (!view)
            continue;
        host().load(view, document);
        m_entriesByThreadID.insert(document.threadID, Entry{view, document.id, m_useCounter, document});
        // Trimming after each new view, not just at the end, keeps the number of live views from
        // growing by the whole batch first.
        evictIfNeeded();
    }
    evictIfNeeded();
}

void EmailThreadRenderPool::evictIfNeeded()
{
    if (m_entriesByThreadID.size() <= capacity)
        return;
    QList<std::pair<qint64, QString>> candidates;
    // The pinned thread is left out of the candidates but still counts towards the size. With 9
    // entries stamped 1 to 9 and the pinned one stamped 1, the excess is 1 and the entry stamped 2
    // goes.
    for (auto it = m_entriesByThreadID.cbegin(); it != m_entriesByThreadID.cend(); ++it)
        if (!m_pinnedThreadID || it.key() != *m_pinnedThreadID)
            candidates.append({it->lastUsed, it.key()});
    std::sort(candidates.begin(), candidates.end());
    const qsizetype excess = m_entriesByThreadID.size() - capacity;
    for (qsizetype i = 0; i < std::min(excess, candidates.size()); ++i) {
        const auto it = m_entriesByThreadID.find(candidates.at(i).second);
        if (it == m_entriesByThreadID.end())
            continue;
        if (it->webView)
            host().discard(it->webView);
        m_entriesByThreadID.erase(it);
    }
}

// The document ids stay as they are, so webView would not reload these pages by itself. Stamps are
// not touched either, which leaves the eviction order unchanged.
void EmailThreadRenderPool::reloadAll()
{
    for (const Entry &entry : std::as_const(m_entriesByThreadID))
        if (entry.webView)
            host().load(entry.webView, entry.document);
}

void EmailThreadRenderPool::reset()
{
    for (const Entry &entry : std::as_const(m_entriesByThreadID)) {
        if (!entry.webView)
            continue;
        host().stop(entry.webView);
        // The view lives on until its deferred deletion, so its signals are cut off first;
        // otherwise a late attachment click could still reach the delegate.
        disconnect(entry.webView, nullptr, this, nullptr);
        host().discard(entry.webView);
    }
    m_entriesByThreadID.clear();
    m_pinnedThreadID.reset();
    m_useCounter = 0;
}

void EmailThreadRenderPool::setNavigationDelegate(EmailPooledThreadHTMLView *delegate)
{
    m_navigationDelegate = delegate;
}

EmailPooledThreadHTMLView *EmailThreadRenderPool::navigationDelegate() const
{
    return m_navigationDelegate;
}

void EmailThreadRenderPool::onAttachmentRequested(const QString &messageID, const QString &attachmentID)
{
    // The delegate is a guarded pointer, so a click after its destruction is dropped.
    if (m_navigationDelegate)
        m_navigationDelegate->openAttachmentLink(messageID, attachmentID);
}

} // namespace halvic
