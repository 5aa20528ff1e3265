/*
 * Shows the selected thread's page by borrowing a ready web view from a shared render pool, and
 * lets the pool load other pages ahead. Each changed input, a finished component and the pool's
 * hold signal all lead to update(), which tells the pool what is selected, passes it the pages to
 * prepare and then adopts the view it returns. A second, smaller item just passes pages to prepare
 * and never takes a view.
 */
#include "core/reading/EmailPooledThreadHTMLView.h"

#include "core/reading/EmailThreadRenderPool.h"

#include <utility>

namespace halvic {

EmailPooledThreadHTMLView::EmailPooledThreadHTMLView(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
}

void EmailPooledThreadHTMLView::setPool(EmailThreadRenderPool *pool)
{
    if (m_pool == pool)
        return;
    // Otherwise the former pool's signal would keep running update() on this item.
    if (m_pool)
        disconnect(m_pool, nullptr, this, nullptr);
    m_pool = pool;
    // A view asked for while the pool was held is made once it is let go.
    if (m_pool)
        connect(m_pool, &EmailThreadRenderPool::holdsViewsChanged, this, &EmailPooledThreadHTMLView::update);
    Q_EMIT poolChanged();
    update();
}

void EmailPooledThreadHTMLView::setSelectedDocument(const EmailThreadRenderDocument &document)
{
    if (m_selectedDocument == document)
        return;
    m_selectedDocument = document;
    Q_EMIT selectedDocumentChanged();
    update();
}

void EmailPooledThreadHTMLView::setPreloadDocuments(const QVariantList &documents)
{
    if (m_preloadDocuments == documents)
        return;
    m_preloadDocuments = documents;
    Q_EMIT preloadDocumentsChanged();
    update();
}

QList<EmailThreadRenderDocument> EmailPooledThreadHTMLView::documentsFrom(const QVariantList &values)
{
    QList<EmailThreadRenderDocument> documents;
    documents.reserve(values.size());
    // Values that are no document are skipped and the order is kept: a document, a string and a
    // document give two entries.
    for (const QVariant &value : values)
        if (value.canConvert<EmailThreadRenderDocument>())
            documents.append(value.value<EmailThreadRenderDocument>());
    return documents;
}

void EmailPooledThreadHTMLView::componentComplete()
{
    // The base call comes first because it marks the component complete, which update() checks.
    QQuickItem::componentComplete();
    update();
}

// Hides QQuickItem's own update(), which is not virtual and asks for a repaint. This one may run
// at any time: with the right view already in place it changes nothing on screen.
void EmailPooledThreadHTMLView::update()
{
    // Bindings set the inputs one by one while the component is built; update once it is.
    if (!isComponentComplete() || !m_pool || m_selectedDocument.threadID.isEmpty())
        return;
    m_pool->setNavigationDelegate(this);
    m_pool->setPinnedThreadID(m_selectedDocument.threadID);
    // The selected page leads the list: A selected with B and C to preload gives A, B, C.
    // Duplicates are not removed here.
    QList<EmailThreadRenderDocument> prewarm{m_selectedDocument};
    prewarm += documentsFrom(m_preloadDocuments);
    m_pool->prewarm(prewarm);
    QQuickItem *view = m_pool->webView(m_selectedDocument);
    if (!view) {
        // None yet (the pool is held) or none to be had: another thread's page must not stay.
        for (QQuickItem *child : childItems())
            child->setParentItem(nullptr);
        // Signals once when a view goes away, not on each update while there is none.
        if (std::exchange(m_currentView, nullptr))
            Q_EMIT currentViewChanged();
        return;
    }
    // The pool may return the view already shown here, which then needs no move and no signal.
    if (view->parentItem() == this)
        return;
    for (QQuickItem *child : childItems())
        child->setParentItem(nullptr);
    view->setParentItem(this);
    view->setPosition(QPointF(0, 0));
    // geometryChange passes on later resizes only, so the present size is set here.
    view->setSize(size());
    view->setVisible(true);
    m_currentView = view;
    Q_EMIT currentViewChanged();
}

void EmailPooledThreadHTMLView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Another item may have adopted the view since, and its size is then that item's to set.
    if (m_currentView && m_currentView->parentItem() == this)
        m_currentView->setSize(newGeometry.size());
}

void EmailPooledThreadHTMLView::openAttachmentLink(const QString &messageID, const QString &attachmentID)
{
    // The ids come from outside this item, so a pair that is not among the selected document's
    // links is dropped.
    if (m_selectedDocument.attachmentLinksByKey.contains(
            EmailThreadRenderDocument::attachmentLinkKey(messageID, attachmentID)))
        Q_EMIT attachmentOpened(messageID, attachmentID);
}

EmailThreadRenderPoolPrewarmView::EmailThreadRenderPoolPrewarmView(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
}

void EmailThreadRenderPoolPrewarmView::setPool(EmailThreadRenderPool *pool)
{
    if (m_pool == pool)
        return;
    if (m_pool)
        disconnect(m_pool, nullptr, this, nullptr);
    m_pool = pool;
    if (m_pool)
        connect(m_pool, &EmailThreadRenderPool::holdsViewsChanged, this, &EmailThreadRenderPoolPrewarmView::update);
    Q_EMIT poolChanged();
    update();
}

void EmailThreadRenderPoolPrewarmView::setPreloadDocuments(const QVariantList &documents)
{
    if (m_preloadDocuments == documents)
        return;
    m_preloadDocuments = documents;
    Q_EMIT preloadDocumentsChanged();
    update();
}

void EmailThreadRenderPoolPrewarmView::update()
{
    // Does not wait for the component to be complete: a pool set before the documents gets an
    // empty list first, then the full one.
    if (m_pool)
        m_pool->prewarm(EmailPooledThreadHTMLView::documentsFrom(m_preloadDocuments));
}

} // namespace halvic
