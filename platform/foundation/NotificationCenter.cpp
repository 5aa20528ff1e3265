/*
 * Broadcasts through one signal, posted, that carries notifications of every name; observe
 * attaches a handler that filters by name.
 */
#include "NotificationCenter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

namespace halvic {

NotificationCenter::NotificationCenter(QObject *parent)
    : QObject(parent)
{
}

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Not deleted here, so observers can still use it during static destruction.
    static NotificationCenter *center = [] {
        auto *created = new NotificationCenter;
        // Without the move, a first call from a worker thread would tie the center to that thread,
        // and post would deliver there.
        if (QCoreApplication::instance())
            created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    }();
    return *center;
}

void NotificationCenter::post(const QString &name, QObject *object, const QVariantMap &userInfo)
{
    Notification notification{name, object, userInfo};
    if (QThread::currentThread() == thread()) {
        Q_EMIT posted(notification);
        return;
    }
    // The lambda owns a copy of the notification; its QPointer reads null if the object is
    // destroyed before delivery.
    QMetaObject::invokeMethod(
        this, [this, notification] { Q_EMIT posted(notification); }, Qt::QueuedConnection);
}

QMetaObject::Connection NotificationCenter::observe(const QString &name, QObject *context,
                                                    std::function<void(const Notification &)> handler)
{
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler)](const Notification &n) {
                       if (n.name == name)
                           handler(n);
                   });
}

} // namespace halvic
