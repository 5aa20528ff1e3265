#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

namespace halvic {

class HostedSignInFlow;
struct HostedSignInStep;

/// What the sign-in view shows and does: e-mail and password, an e-mailed code, or a provider
/// page in the system browser. Failures become `errorMessage`; nothing here ever shows a secret.
class EmailCloudSignInViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /// "signIn" or "signUp".
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    /// "credentials", "emailCode" (a code was e-mailed) or "browser" (waiting for the browser).
    Q_PROPERTY(QString stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    /// The address the code went to, as the service names it.
    Q_PROPERTY(QString codeSentTo READ codeSentTo NOTIFY stageChanged)
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)

public:
    using UrlOpener = std::function<bool(const QUrl &)>;

    /// Over the application's sign-in steps (none when sign-in is not configured).
    explicit EmailCloudSignInViewModel(QObject *parent = nullptr);
    EmailCloudSignInViewModel(HostedSignInFlow *flow, UrlOpener opener, QObject *parent = nullptr);
    ~EmailCloudSignInViewModel() override;

    QString mode() const { return m_mode; }
    void setMode(const QString &mode);
    QString stage() const { return m_stage; }
    bool busy() const { return m_busy; }
    QString errorMessage() const { return m_errorMessage; }
    QString codeSentTo() const { return m_codeSentTo; }
    bool isAvailable() const { return m_flow != nullptr; }

    Q_INVOKABLE void submitPassword(const QString &emailAddress, const QString &password);
    Q_INVOKABLE void sendEmailCode(const QString &emailAddress);
    Q_INVOKABLE void submitCode(const QString &code);
    /// "google" or "microsoft".
    Q_INVOKABLE void continueWith(const QString &provider);
    /// Back to the first step; a code or browser sign-in under way is forgotten.
    Q_INVOKABLE void cancel();

    /// Whether a page may be handed to the browser: https, or http to this machine.
    static bool isOpenableUrl(const QUrl &url);

    /// How long a step waits for the sign-in service before it ends with an error.
    static constexpr std::chrono::milliseconds defaultAnswerTimeout{45000};
    void setAnswerTimeout(std::chrono::milliseconds timeout) { m_answerTimer.setInterval(timeout); }

Q_SIGNALS:
    void modeChanged();
    void stageChanged();
    void busyChanged();
    void errorMessageChanged();
    /// A session exists now.
    void signedIn();

private:
    /// Starts a step: a new generation, busy, no error. False while another step runs.
    bool begin();
    void fail(const QString &message);
    void setStage(const QString &stage);
    void setBusy(bool busy);
    void setErrorMessage(const QString &message);
    void finish(const HostedSignInStep &step);
    void giveUpWaiting();

    HostedSignInFlow *m_flow = nullptr;
    UrlOpener m_opener;
    QString m_mode = QStringLiteral("signIn");
    QString m_stage = QStringLiteral("credentials");
    bool m_busy = false;
    QString m_errorMessage;
    QString m_codeSentTo;
    quint64 m_generation = 0;
    QTimer m_answerTimer;
};

} // namespace halvic
