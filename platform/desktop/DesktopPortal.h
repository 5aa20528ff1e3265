#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>

namespace QCoro {
template<typename T>
class Task;
}

namespace halvic {

/// One request to the XDG desktop portal on the session bus: a call whose answer comes later, as
/// the Response signal of the request object it names, once the user has dealt with the
/// desktop's dialog.
class DesktopPortal
{
public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

    enum class Outcome {
        answered,
        cancelled,
        /// The request ended in another way: the dialog failed, or the desktop refused.
        ended,
        /// No portal on the bus, the call was refused (an interface the portal lacks), or the
        /// portal went away before it answered.
        unavailable,
    };

    struct Answer
    {
        Outcome outcome = Outcome::unavailable;
        QVariantMap results;
    };

    /// Whether a portal runs on the session bus, or would be started by it.
    static bool runs();
    /// Calls `method` of `interface` with `arguments` and then `options` (which gets the request's
    /// token) and waits for the answer without blocking the event loop; as long as the user
    /// takes, since the desktop's dialog is open meanwhile.
    static QCoro::Task<Answer> request(QString interface, QString method, QList<QVariant> arguments,
                                       QVariantMap options);
    /// The portal's name of the window that has the focus now ("x11:1e00007"), for the dialog
    /// to belong to; empty when there is none, or on a platform whose windows have no such name.
    static QString focusedParentWindow();
};

} // namespace halvic
