/*
 * Holds a copy of the sign-in state for views to bind to. Construction, each sign-in notification
 * and the end of a sign-out all lead to `refresh`, which compares before it stores.
 */
#include "EmailCloudSessionModel.h"

#include "EmailCloudAuth.h"
#include "foundation/NotificationCenter.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>

namespace halvic {

EmailCloudSessionModel::EmailCloudSessionModel(QObject *parent)
    : QObject(parent)
{
    refresh();
    NotificationCenter::defaultCenter().observe(QString::fromUtf16(EmailCloudAuth::signInDidChangeNotification), this,
                                                [this](const Notification &) { refresh(); });
}

void EmailCloudSessionModel::refresh()
{
    const bool available = EmailCloudAuth::isAvailable();
    const bool signedIn = EmailCloudAuth::isSignedIn();
    const QString label = EmailCloudAuth::signedInLabel().value_or(QString());
    const QString organization = EmailCloudAuth::activeOrganizationName().value_or(QString());
    // All four values are compared first, so a repeated notification does not make the bindings
    // evaluate again.
    if (available == m_isAvailable && signedIn == m_isSignedIn && label == m_signedInLabel
        && organization == m_organizationName)
        return;
    m_isAvailable = available;
    m_isSignedIn = signedIn;
    m_signedInLabel = label;
    m_organizationName = organization;
    Q_EMIT changed();
}

void EmailCloudSessionModel::signOut()
{
    if (m_signingOut)
        return;
    m_signingOut = true;
    Q_EMIT signingOutChanged();
    // The model may be destroyed during the wait, hence the QPointer. It is a parameter because
    // parameters live in the coroutine's frame, while a capture would go away with the temporary
    // lambda.
    [](QPointer<EmailCloudSessionModel> self) -> QCoro::Task<> {
        co_await EmailCloudAuth::signOut();
        if (!self)
            co_return;
        self->m_signingOut = false;
        Q_EMIT self->signingOutChanged();
        self->refresh();
    }(this);
}

} // namespace halvic
