#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// The signed-in account as views show it: whether sign-in is configured, who is signed in,
/// and Sign Out. Follows "HalvicEmailCloudSignInDidChange".
class EmailCloudSessionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isAvailable READ isAvailable NOTIFY changed)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY changed)
    /// How the signed-in user is named; empty when signed out.
    Q_PROPERTY(QString signedInLabel READ signedInLabel NOTIFY changed)
    Q_PROPERTY(QString organizationName READ organizationName NOTIFY changed)
    Q_PROPERTY(bool signingOut READ signingOut NOTIFY signingOutChanged)

public:
    explicit EmailCloudSessionModel(QObject *parent = nullptr);

    bool isAvailable() const { return m_isAvailable; }
    bool isSignedIn() const { return m_isSignedIn; }
    QString signedInLabel() const { return m_signedInLabel; }
    QString organizationName() const { return m_organizationName; }
    bool signingOut() const { return m_signingOut; }

    Q_INVOKABLE void signOut();
    /// Reads the state again (also done on every sign-in notification).
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();
    void signingOutChanged();

private:
    bool m_isAvailable = false;
    bool m_isSignedIn = false;
    QString m_signedInLabel;
    QString m_organizationName;
    bool m_signingOut = false;
};

} // namespace halvic
