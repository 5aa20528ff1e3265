/*
 * Re-emits the sign-in notification as a Qt signal; its payload is dropped, so receivers must read
 * the new state themselves.
 */
#include "EmailCloudSignInObserver.h"

#include "EmailCloudAuth.h"
#include "foundation/NotificationCenter.h"

namespace halvic {

EmailCloudSignInObserver::EmailCloudSignInObserver(QObject *parent)
    : QObject(parent)
{
    NotificationCenter::defaultCenter().observe(QString::fromUtf16(EmailCloudAuth::signInDidChangeNotification), this,
                                                [this](const Notification &) { Q_EMIT signInDidChange(); });
}

} // namespace halvic
