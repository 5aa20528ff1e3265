/*
 * Turns the kind of a sign-in failure into the translated sentence shown to the user, and gives
 * the two abstract sign-in interfaces their out-of-line destructors.
 */
#include "HostedAuthClient.h"
#include "HostedSignInFlow.h"

#include <QtCore/QCoreApplication>

namespace halvic {

HostedAuthError::HostedAuthError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
{
}

// Only rejected uses the stored message; for the other kinds the text is fixed and the message is
// ignored.
QString HostedAuthError::displayMessage() const
{
    switch (m_kind) {
    case Kind::offline:
        return QCoreApplication::translate(
            "HostedAuthError", "The sign-in service could not be reached. Check the connection and try again.");
    case Kind::rejected:
        // A message of nothing but spaces counts as missing and gives the general sentence.
        if (!m_message.trimmed().isEmpty())
            return m_message.trimmed();
        return QCoreApplication::translate("HostedAuthError", "The sign-in service refused the request.");
    case Kind::invalidResponse:
        return QCoreApplication::translate("HostedAuthError",
                                           "The sign-in service is not answering properly. Try again later.");
    case Kind::notConfigured:
        return QCoreApplication::translate("HostedAuthError", "Sign-in is not configured for this build.");
    case Kind::keychainUnavailable:
        return QCoreApplication::translate(
            "HostedAuthError",
            "The system keyring is not available, so the sign-in cannot be kept. Unlock or start it and try again.");
    case Kind::unexpectedCallback:
        return QCoreApplication::translate("HostedAuthError",
                                           "This sign-in link was not expected. Start the sign-in again.");
    }
    // The switch has no default, so compilers can warn about a kind added without a sentence. This
    // line covers values outside the enum.
    return {};
}

HostedAuthClient::HostedAuthClient(QObject *parent)
    : QObject(parent)
{
}

HostedAuthClient::~HostedAuthClient() = default;

// As the class's only virtual function that is not pure, this definition gives its vtable one
// home.
HostedSignInFlow::~HostedSignInFlow() = default;

} // namespace halvic
