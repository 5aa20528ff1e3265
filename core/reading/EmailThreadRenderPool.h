#pragma once

#include "core/reading/EmailThreadRenderDocument.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QQuickItem;

// One loaded web view per thread, so that moving between threads shows a page already parsed
// and laid out. At most 8 views, least recently used evicted first on a logical clock, the
// thread on screen never; up to 6 complete neighbours are loaded ahead of time. Owned by one
// screen (or one provider thread reader) and never shared. GUI thread only.
//
// A pool can be held: it then makes no view, so that the web engine (its library and the
// processes it starts) stays out of a start until the screen has shown what it waits for. The
// views it holds already are still shown and loaded; the views asked for while held are made
// by those who asked, once it is let go (holdsViewsChanged).

namespace halvic {

class EmailPooledThreadHTMLView;

class EmailThreadRenderPool : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool holdsViews READ holdsViews WRITE setHoldsViews NOTIFY holdsViewsChanged)
public:
    /// Each loaded view costs about 14 MB in its own renderer process, so 32 of them would take
    /// the app past its memory budget; 8 hold the shown thread, the 6 prewarmed neighbours and
    /// the one just left.
    static constexpr int capacity = 8;
    static constexpr int prewarmLimit = 6;

    /// Makes and loads the views; the default one makes script-free mail web views.
    class ViewHost
    {
    public:
        virtual ~ViewHost() = default;
        virtual QQuickItem *makeView(EmailThreadRenderPool *pool) = 0;
        virtual void load(QQuickItem *view, const EmailThreadRenderDocument &document) = 0;
        /// Before a reset drops the view: stop whatever it is loading.
        virtual void stop(QQuickItem *view) = 0;
        virtual void discard(QQuickItem *view) = 0;
    };

    explicit EmailThreadRenderPool(QObject *parent = nullptr);
    ~EmailThreadRenderPool() override;

    void setViewHost(std::unique_ptr<ViewHost> host);

    bool holdsViews() const { return m_holdsViews; }
    void setHoldsViews(bool holds);

    /// The thread's view, loaded with `document`: made (and the pool trimmed), reloaded when the
    /// document's id changed, or only touched. Null when it would have to be made while the pool
    /// is held.
    QQuickItem *webView(const EmailThreadRenderDocument &document);
    /// Loads up to 6 complete documents, one per thread, then trims the pool; while held, only
    /// into views it has.
    void prewarm(const QList<EmailThreadRenderDocument> &documents);
    /// Stops and drops every view and forgets the pinned thread; the delegate stays.
    Q_INVOKABLE void reset();
    /// Loads every view's document again (the default views do when the theme changes).
    void reloadAll();

    /// The view whose document resolves attachment clicks of every pooled view.
    void setNavigationDelegate(EmailPooledThreadHTMLView *delegate);
    EmailPooledThreadHTMLView *navigationDelegate() const;

    std::optional<QString> pinnedThreadID() const { return m_pinnedThreadID; }
    void setPinnedThreadID(std::optional<QString> threadID) { m_pinnedThreadID = std::move(threadID); }

    int entryCount() const { return int(m_entriesByThreadID.size()); }
    bool hasEntry(const QString &threadID) const { return m_entriesByThreadID.contains(threadID); }
    qint64 useCounter() const { return m_useCounter; }
    /// The id of the document last loaded into the thread's view; empty without an entry.
    QString documentID(const QString &threadID) const { return m_entriesByThreadID.value(threadID).documentID; }
    qint64 lastUsed(const QString &threadID) const { return m_entriesByThreadID.value(threadID).lastUsed; }

    static QList<EmailThreadRenderDocument> prewarmCandidates(const QList<EmailThreadRenderDocument> &documents);

Q_SIGNALS:
    void holdsViewsChanged();

private Q_SLOTS:
    void onAttachmentRequested(const QString &messageID, const QString &attachmentID);

private:
    struct Entry
    {
        QPointer<QQuickItem> webView;
        QString documentID;
        qint64 lastUsed = 0;
        EmailThreadRenderDocument document;
    };

    QQuickItem *makeWebView();
    void evictIfNeeded();
    ViewHost &host();

    QHash<QString, Entry> m_entriesByThreadID;
    qint64 m_useCounter = 0;
    QPointer<EmailPooledThreadHTMLView> m_navigationDelegate;
    std::optional<QString> m_pinnedThreadID;
    std::unique_ptr<ViewHost> m_host;
    bool m_holdsViews = false;
};

} // namespace halvic
