#pragma once

#include "core/reading/EmailThreadRenderDocument.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

// Shows the selected thread's pooled web view, filling this item. Every change of its inputs
// pins the thread, prewarms the selected document and its neighbours (the selected one first,
// so it is never evicted by its own update) and puts the thread's view in place.

namespace halvic {

class EmailThreadRenderPool;

class EmailPooledThreadHTMLView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("core/reading/EmailThreadRenderPool.h")
    Q_PROPERTY(halvic::EmailThreadRenderPool *pool READ pool WRITE setPool NOTIFY poolChanged)
    Q_PROPERTY(halvic::EmailThreadRenderDocument selectedDocument READ selectedDocument WRITE setSelectedDocument NOTIFY
                   selectedDocumentChanged)
    /// EmailThreadRenderDocument values.
    Q_PROPERTY(
        QVariantList preloadDocuments READ preloadDocuments WRITE setPreloadDocuments NOTIFY preloadDocumentsChanged)
    /// The view on screen (a child of this item), for tests and measurements.
    Q_PROPERTY(QQuickItem *currentView READ currentView NOTIFY currentViewChanged)
public:
    explicit EmailPooledThreadHTMLView(QQuickItem *parent = nullptr);

    EmailThreadRenderPool *pool() const { return m_pool; }
    void setPool(EmailThreadRenderPool *pool);
    EmailThreadRenderDocument selectedDocument() const { return m_selectedDocument; }
    void setSelectedDocument(const EmailThreadRenderDocument &document);
    QVariantList preloadDocuments() const { return m_preloadDocuments; }
    void setPreloadDocuments(const QVariantList &documents);
    QQuickItem *currentView() const { return m_currentView; }

    /// A click on an attachment card of any pooled view: resolved against the document this view
    /// shows now; a link it does not hold is dropped.
    void openAttachmentLink(const QString &messageID, const QString &attachmentID);

    static QList<EmailThreadRenderDocument> documentsFrom(const QVariantList &values);

Q_SIGNALS:
    void poolChanged();
    void selectedDocumentChanged();
    void preloadDocumentsChanged();
    void currentViewChanged();
    /// The attachment and message of the card clicked, as ids the owner resolves.
    void attachmentOpened(const QString &messageID, const QString &attachmentID);

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void componentComplete() override;

private:
    void update();

    QPointer<EmailThreadRenderPool> m_pool;
    EmailThreadRenderDocument m_selectedDocument;
    QVariantList m_preloadDocuments;
    QPointer<QQuickItem> m_currentView;
};

/// A view of no size that only asks its pool to load documents ahead of time.
class EmailThreadRenderPoolPrewarmView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(halvic::EmailThreadRenderPool *pool READ pool WRITE setPool NOTIFY poolChanged)
    Q_PROPERTY(
        QVariantList preloadDocuments READ preloadDocuments WRITE setPreloadDocuments NOTIFY preloadDocumentsChanged)
public:
    explicit EmailThreadRenderPoolPrewarmView(QQuickItem *parent = nullptr);

    EmailThreadRenderPool *pool() const { return m_pool; }
    void setPool(EmailThreadRenderPool *pool);
    QVariantList preloadDocuments() const { return m_preloadDocuments; }
    void setPreloadDocuments(const QVariantList &documents);

Q_SIGNALS:
    void poolChanged();
    void preloadDocumentsChanged();

private:
    void update();

    QPointer<EmailThreadRenderPool> m_pool;
    QVariantList m_preloadDocuments;
};

} // namespace halvic
