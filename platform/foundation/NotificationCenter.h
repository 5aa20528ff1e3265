#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantMap>

#include <functional>

namespace halvic {

struct Notification
{
    QString name;
    QPointer<QObject> object;
    QVariantMap userInfo;
};

/// Process-wide broadcast of named notifications ("HalvicEmailCommand", …).
/// Observers are called on the GUI thread; a post from another thread is delivered there.
class NotificationCenter : public QObject
{
    Q_OBJECT
public:
    explicit NotificationCenter(QObject *parent = nullptr);

    static NotificationCenter &defaultCenter();

    void post(const QString &name, QObject *object = nullptr, const QVariantMap &userInfo = {});
    /// Calls `handler` for every notification named `name` until `context` is destroyed or the
    /// returned connection is disconnected.
    QMetaObject::Connection observe(const QString &name, QObject *context,
                                    std::function<void(const Notification &)> handler);

Q_SIGNALS:
    void posted(const halvic::Notification &notification);
};

} // namespace halvic
