/*
 * Runs the sign-in steps of the view as coroutines over a `HostedSignInFlow`. A step checks its
 * input, calls `begin`, awaits the flow and ends in `finish` or `fail`; the browser step ends by
 * waiting in its own stage. `m_busy` lets one step run at a time, and the answer timer starts and
 * stops with it. Cancelling, changing the mode and timing out all raise `m_generation`, so an
 * answer that comes late no longer matches and is dropped.
 */
#include "EmailCloudSignInViewModel.h"

#include "EmailCloudAuth.h"
#include "auth/HostedAuthClient.h"
#include "auth/HostedSignInFlow.h"
#include "cloud/context/HalvicCloudConfiguration.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtGui/QDesktopServices>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Only errors written for the user show their own text; the `what()` of other exceptions is not
// passed on to the view.
QString signInFailureText(const std::exception &error)
{
    if (const auto *userFacing = dynamic_cast<const UserFacingError *>(&error))
        return userFacing->displayMessage();
    return QCoreApplication::translate("EmailCloudSignInViewModel", "Signing in failed. Try again.");
}

} // namespace

EmailCloudSignInViewModel::EmailCloudSignInViewModel(QObject *parent)
    : EmailCloudSignInViewModel(EmailCloudAuth::signInFlow(), {}, parent)
{
}

// An empty opener is replaced by the desktop's URL handler. The flow may be null: steps then end
// in `begin` with the "not configured" error.
EmailCloudSignInViewModel::EmailCloudSignInViewModel(HostedSignInFlow *flow, UrlOpener opener, QObject *parent)
    : QObject(parent)
    , m_flow(flow)
    , m_opener(opener ? std::move(opener) : UrlOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); }))
{
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setInterval(defaultAnswerTimeout);
    connect(&m_answerTimer, &QTimer::timeout, this, &EmailCloudSignInViewModel::giveUpWaiting);
}

EmailCloudSignInViewModel::~EmailCloudSignInViewModel() = default;

bool EmailCloudSignInViewModel::isOpenableUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    return url.scheme() == u"http" && isLoopbackHost(url.host());
}

void EmailCloudSignInViewModel::setMode(const QString &mode)
{
    if (mode != u"signIn" && mode != u"signUp")
        return;
    if (m_mode == mode)
        return;
    // Cancelled before the mode changes, so an answer to a step begun in the old mode cannot
    // arrive in the new one.
    cancel();
    m_mode = mode;
    setErrorMessage({});
    Q_EMIT modeChanged();
}

void EmailCloudSignInViewModel::setStage(const QString &stage)
{
    if (m_stage == stage)
        return;
    m_stage = stage;
    Q_EMIT stageChanged();
}

// The timer is handled before the equality check, so a repeated `setBusy(true)` restarts the wait
// although no signal follows.
void EmailCloudSignInViewModel::setBusy(bool busy)
{
    // A step that ends, whichever way, no longer waits for the service.
    if (busy)
        m_answerTimer.start();
    else
        m_answerTimer.stop();
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void EmailCloudSignInViewModel::setErrorMessage(const QString &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

bool EmailCloudSignInViewModel::begin()
{
    if (!m_flow) {
        setErrorMessage(HostedAuthError(HostedAuthError::Kind::notConfigured).displayMessage());
        return false;
    }
    if (m_busy)
        return false;
    // Callers read `m_generation` after this returns true. If it goes from 4 to 5 the step carries
    // 5; a cancel makes it 6, and the answer for 5 is ignored.
    ++m_generation;
    setErrorMessage({});
    setBusy(true);
    return true;
}

void EmailCloudSignInViewModel::giveUpWaiting()
{
    // In the "browser" stage busy is already false while the flow's sign-in is still pending, so a
    // timeout must not cancel it.
    if (!m_busy)
        return;
    // A service that accepts the connection and never answers would leave the view busy for ever:
    // the step ends here, and a late answer to it is dropped as one to a cancelled step.
    ++m_generation;
    if (m_flow)
        m_flow->cancelPendingSignIn();
    fail(tr("The sign-in service did not answer in time. Check the connection and try again."));
}

void EmailCloudSignInViewModel::fail(const QString &message)
{
    setBusy(false);
    setErrorMessage(message);
}

void EmailCloudSignInViewModel::finish(const HostedSignInStep &step)
{
    setBusy(false);
    if (step.kind == HostedSignInStep::Kind::needsEmailCode) {
        m_codeSentTo = step.emailAddress;
        // `codeSentTo` is announced through `stageChanged`. Clearing the stage forces that signal
        // when a second code is sent while the stage is already "emailCode".
        m_stage.clear();
        setStage(u"emailCode"_s);
        return;
    }
    setStage(u"credentials"_s);
    // Emitted last, so handlers find the model idle and back at its first stage.
    Q_EMIT signedIn();
}

void EmailCloudSignInViewModel::submitPassword(const QString &emailAddress, const QString &password)
{
    if (emailAddress.trimmed().isEmpty()) {
        setErrorMessage(tr("Enter your email address."));
        return;
    }
    if (password.isEmpty()) {
        setErrorMessage(tr("Enter your password."));
        return;
    }
    if (!begin())
        return;
    const bool signUp = m_mode == u"signUp";
    // The lambda captures nothing: what the step needs after its first wait is passed by value and
    // kept in the coroutine's frame. The flow is a plain pointer and must outlive the step.
    [](QPointer<EmailCloudSignInViewModel> self, quint64 generation, HostedSignInFlow *flow, bool signUp,
       QString emailAddress, QString password) -> QCoro::Task<> {
        try {
            // Each co_await stands alone: GCC 12 releases the temporaries of a conditional with a
            // co_await in each branch twice, which frees the step's strings under their holders.
            HostedSignInStep step;
            if (signUp) {
                auto awaited = co_await flow->signUpWithPassword(emailAddress, password);
                step = std::move(awaited);
            } else {
                auto awaited = co_await flow->signInWithPassword(emailAddress, password);
                step = std::move(awaited);
            }
            // `self` is tested first because the view model may have been destroyed during the
            // wait.
            if (self && generation == self->m_generation)
                self->finish(step);
        } catch (const std::exception &error) {
            if (self && generation == self->m_generation)
                self->fail(signInFailureText(error));
        }
    }(this, m_generation, m_flow, signUp, emailAddress.trimmed(), password);
}

void EmailCloudSignInViewModel::sendEmailCode(const QString &emailAddress)
{
    if (emailAddress.trimmed().isEmpty()) {
        setErrorMessage(tr("Enter your email address."));
        return;
    }
    if (!begin())
        return;
    [](QPointer<EmailCloudSignInViewModel> self, quint64 generation, HostedSignInFlow *flow,
       QString emailAddress) -> QCoro::Task<> {
        try {
            const HostedSignInStep step = co_await flow->startEmailCodeSignIn(emailAddress);
            if (self && generation == self->m_generation)
                self->finish(step);
        } catch (const std::exception &error) {
            if (self && generation == self->m_generation)
                self->fail(signInFailureText(error));
        }
    }(this, m_generation, m_flow, emailAddress.trimmed());
}

// An error from the flow ends in `fail`, which leaves the stage alone, so the view stays at the
// code entry and another code can be submitted.
void EmailCloudSignInViewModel::submitCode(const QString &code)
{
    if (code.trimmed().isEmpty()) {
        setErrorMessage(tr("Enter the code from the email."));
        return;
    }
    if (!begin())
        return;
    [](QPointer<EmailCloudSignInViewModel> self, quint64 generation, HostedSignInFlow *flow,
       QString code) -> QCoro::Task<> {
        try {
            const HostedSignInStep step = co_await flow->attemptEmailCode(code);
            if (self && generation == self->m_generation)
                self->finish(step);
        } catch (const std::exception &error) {
            if (self && generation == self->m_generation)
                self->fail(signInFailureText(error));
        }
    }(this, m_generation, m_flow, code.trimmed());
}

void EmailCloudSignInViewModel::continueWith(const QString &provider)
{
    // Other names are dropped without a message, so the choice below has only two cases to tell
    // apart.
    if (provider != u"google" && provider != u"microsoft")
        return;
    if (!begin())
        return;
    const HostedOAuthProvider chosen =
        provider == u"google" ? HostedOAuthProvider::google : HostedOAuthProvider::microsoft;
    [](QPointer<EmailCloudSignInViewModel> self, quint64 generation, HostedSignInFlow *flow,
       HostedOAuthProvider chosen) -> QCoro::Task<> {
        try {
            const QUrl page = co_await flow->startBrowserSignIn(chosen);
            // Checked before the page is opened, so a step cancelled in the meantime does not
            // bring up a browser.
            if (!self || generation != self->m_generation)
                co_return;
            // The opener is called only for an address that passed the check. If either fails, the
            // flow's pending sign-in is dropped as well.
            if (!isOpenableUrl(page) || !self->m_opener(page)) {
                flow->cancelPendingSignIn();
                self->fail(tr("The browser could not be opened to sign in."));
                co_return;
            }
            // Ends the step without `finish`, since there is no session yet. It also stops the
            // answer timer, so the time the user spends in the browser is not limited by it.
            self->setBusy(false);
            self->setStage(u"browser"_s);
        } catch (const std::exception &error) {
            if (self && generation == self->m_generation)
                self->fail(signInFailureText(error));
        }
    }(this, m_generation, m_flow, chosen);
}

void EmailCloudSignInViewModel::cancel()
{
    // Raised before the flow is told, so a step that resumes during the cancel already finds its
    // number out of date.
    ++m_generation;
    if (m_flow)
        m_flow->cancelPendingSignIn();
    setBusy(false);
    // Cleared before the stage changes, because `stageChanged` is also what makes views read
    // `codeSentTo` again.
    m_codeSentTo.clear();
    setStage(u"credentials"_s);
}

} // namespace halvic
