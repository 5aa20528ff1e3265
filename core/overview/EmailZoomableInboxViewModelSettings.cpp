/*
 * Sends changes to the inbox configuration and the router link to the cloud, and reloads the
 * settings shown. Configuration setters wrap their client call in a ConfigurationMutation and pass
 * it to runConfigurationMutation, which runs it, reports the outcome and calls refreshSettings
 * after a success. The router methods make their own calls but share the same m_isMutating flag,
 * so one write runs at a time across both groups. Because a wait can outlast the view model or the
 * signed-in user, results are checked against a QPointer and a sign-in mark before texts are
 * shown. The lookups at the centre match keys against the configuration last loaded.
 */
#include "EmailZoomableInboxViewModel.h"
#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/store/EmailStorageHelpers.h"
#include "foundation/Uuid.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

namespace halvic {

// --- Configuration writes. ---

namespace {

/// The cloud's refusal of a change made against a revision it has moved past.
bool isNewerRevision(const std::exception_ptr &failure)
{
    // Needs a failure that is set, because rethrowing an empty exception pointer is undefined; the
    // caller tests that first. Status 409 alone is not enough: the message must also contain
    // revision_conflict.
    try {
        std::rethrow_exception(failure);
    } catch (const HalvicInboxCloudError &error) {
        return error.kind() == HalvicInboxCloudError::Kind::httpStatus && error.status() == 409
            && error.message().contains(u"revision_conflict"_s);
    } catch (...) {
    }
    return false;
}

} // namespace

// Returns true when the cloud accepted the write, whatever the reload afterwards brings. The
// action is called only once the guard has passed, so a refused change sends nothing.
QCoro::Task<bool> EmailZoomableInboxViewModel::runConfigurationMutation(ConfigurationMutation action,
                                                                        CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    if (m_isMutating) {
        // Cleared so that a caller who gets false here does not take an earlier write's conflict
        // for the reason.
        m_lastChangeMetNewerRevision = false;
        co_return false;
    }
    setMutating(true);
    // Taken before the wait, as the user signed in when the reply arrives may be another one.
    const SignInMark signIn = signInMark();
    std::optional<InboxConfigurationMutationResult> result;
    std::exception_ptr failure;
    try {
        const InboxConfigurationMutationResult reply = co_await action();
        result = reply;
    } catch (...) {
        // The failure is carried out of the handler so that the view model's existence and the
        // sign-in can be checked before any of it is used.
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    // The texts of a write that ended after its user signed out are not shown to the next one.
    const bool sameSignIn = isSameSignIn(signIn);
    m_lastChangeMetNewerRevision = failure && isNewerRevision(failure);
    if (failure) {
        // The flag is released even when the sign-in has changed; only the message is held back.
        if (sameSignIn)
            setErrorMessage(emailDisplayMessage(failure));
        setMutating(false);
        co_return false;
    }
    if (sameSignIn) {
        // A replayed result means the cloud had already applied this change, which still counts as
        // a success.
        setStatusMessage(result->replayed ? u"That change was already applied."_s
                                          : u"Saved. Zovo will use the new revision."_s);
        setErrorMessage(std::nullopt);
    }
    // The flag stays set during the reload, so no other write can start until the reload has
    // ended.
    co_await refreshSettings(cancel);
    if (!self)
        co_return true;
    setMutating(false);
    co_return true;
}

// Uses the policy from the configuration now loaded. It is copied before the wait, so a reload in
// the meantime cannot change what is being sent.
QCoro::Task<bool> EmailZoomableInboxViewModel::updatePolicy(QString triagePrompt, QString digestPrompt,
                                                            std::optional<QStringList> accountIds,
                                                            CancellationToken cancel)
{
    if (!m_client || !m_configuration)
        co_return false;
    const InboxPolicyRecord policy = m_configuration->policy;
    const bool saved = co_await updatePolicy(policy, triagePrompt, digestPrompt, accountIds, cancel);
    co_return saved;
}

// Takes the policy record from the caller, which may be older than the loaded one. If the cloud
// then refuses it as a revision conflict, m_lastChangeMetNewerRevision tells the caller so.
QCoro::Task<bool> EmailZoomableInboxViewModel::updatePolicy(InboxPolicyRecord policy, QString triagePrompt,
                                                            QString digestPrompt, std::optional<QStringList> accountIds,
                                                            CancellationToken cancel)
{
    if (!m_client || !m_configuration)
        co_return false;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    // The lambda captures copies and its own share of the client, so it does not depend on the
    // view model's members when it runs.
    ConfigurationMutation write = [client, policy, triagePrompt, digestPrompt, accountIds] {
        return client->updatePolicy(policy, triagePrompt, digestPrompt, accountIds, newUuidString());
    };
    const bool saved = co_await runConfigurationMutation(write, cancel);
    co_return saved;
}

QCoro::Task<bool> EmailZoomableInboxViewModel::updateView(InboxViewRecord view, QString name, QString matchingPrompt,
                                                          QString synthesisPrompt, CancellationToken cancel)
{
    if (!m_client)
        co_return false;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    // The lifecycle argument is left empty here; setViewLifecycle is the counterpart that fills it
    // and sends the texts unchanged.
    ConfigurationMutation write = [client, view, name, matchingPrompt, synthesisPrompt] {
        return client->updateView(view, name, matchingPrompt, synthesisPrompt, std::nullopt, newUuidString());
    };
    const bool saved = co_await runConfigurationMutation(write, cancel);
    co_return saved;
}

QCoro::Task<bool> EmailZoomableInboxViewModel::createView(QString externalKey, QString name, QString matchingPrompt,
                                                          QString synthesisPrompt, std::optional<qint64> displayOrder,
                                                          QString idempotencyKey, CancellationToken cancel)
{
    if (!m_client)
        co_return false;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    // The idempotency key comes from the caller, unlike in the update methods, which make a new
    // one for each call. A caller that repeats a failed creation can pass the same key again, so
    // the cloud can tell it is the same view.
    ConfigurationMutation write = [client, externalKey, name, matchingPrompt, synthesisPrompt, displayOrder,
                                   idempotencyKey] {
        return client->createView(externalKey, name, matchingPrompt, synthesisPrompt, displayOrder,
                                  InboxLifecycleRecord{InboxLifecycleState::active, std::nullopt}, idempotencyKey);
    };
    const bool saved = co_await runConfigurationMutation(write, cancel);
    co_return saved;
}

QCoro::Task<bool> EmailZoomableInboxViewModel::updateFocus(FocusRecord focus, QString name, QString intent,
                                                           QString matchingPrompt,
                                                           std::optional<InboxFocusActionRecord> action,
                                                           CancellationToken cancel)
{
    // An action passed in makes clearAction false whatever the focus had. Only an empty action on
    // a focus that has one makes it true.
    if (!m_client)
        co_return false;
    // Removing the action in the editor removes it in the cloud; a focus that never had one
    // sends no removal.
    const bool clearAction = !action && focus.action.has_value();
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    ConfigurationMutation write = [client, focus, name, intent, matchingPrompt, action, clearAction] {
        return client->updateFocus(focus, name, intent, matchingPrompt, action, clearAction, std::nullopt,
                                   newUuidString());
    };
    const bool saved = co_await runConfigurationMutation(write, cancel);
    co_return saved;
}

QCoro::Task<bool> EmailZoomableInboxViewModel::updateBotConfiguration(BotConfigurationRecord bot,
                                                                      QString routerInstructions,
                                                                      QList<InboxTargetBotRecord> targetBots,
                                                                      QStringList capabilities,
                                                                      CancellationToken cancel)
{
    if (!m_client)
        co_return false;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    // The bot record is sent along with the new router instructions, target bots and capabilities,
    // which arrive as complete values rather than as differences from it.
    ConfigurationMutation write = [client, bot, routerInstructions, targetBots, capabilities] {
        return client->updateBotConfiguration(bot, routerInstructions, targetBots, capabilities, newUuidString());
    };
    const bool saved = co_await runConfigurationMutation(write, cancel);
    co_return saved;
}

QCoro::Task<bool> EmailZoomableInboxViewModel::setViewLifecycle(InboxViewRecord view, InboxLifecycleState state,
                                                                CancellationToken cancel)
{
    if (!m_client)
        co_return false;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    // A view keeps its expiry through a pause.
    const InboxLifecycleRecord lifecycle{state, view.lifecycle.expiresAt};
    // The client call takes the texts as well as the lifecycle, so the view's present name and
    // prompts are passed back unchanged.
    ConfigurationMutation write = [client, view, lifecycle] {
        return client->updateView(view, view.name, view.matchingPrompt, view.synthesisPrompt, lifecycle,
                                  newUuidString());
    };
    const bool saved = co_await runConfigurationMutation(write, cancel);
    co_return saved;
}

QCoro::Task<bool> EmailZoomableInboxViewModel::setFocusLifecycle(FocusRecord focus, InboxLifecycleState state,
                                                                 CancellationToken cancel)
{
    if (!m_client)
        co_return false;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    // A focus has a client call of its own for this, so its name and prompts need not be passed as
    // separate arguments the way a view's are.
    ConfigurationMutation write = [client, focus, state] {
        return client->setFocusLifecycle(focus, state, std::nullopt, newUuidString());
    };
    const bool saved = co_await runConfigurationMutation(write, cancel);
    co_return saved;
}

QCoro::Task<bool> EmailZoomableInboxViewModel::returnBotManagementToZovo(BotConfigurationRecord bot,
                                                                         CancellationToken cancel)
{
    if (!m_client)
        co_return false;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    // Only the revision is needed from the record, so the lambda captures that number instead of
    // the whole bot.
    const qint64 revision = bot.revision;
    ConfigurationMutation write = [client, revision] {
        return client->returnManagementToZovo(u"bot"_s, std::nullopt, revision, newUuidString());
    };
    const bool saved = co_await runConfigurationMutation(write, cancel);
    co_return saved;
}

QCoro::Task<bool> EmailZoomableInboxViewModel::returnPolicyManagementToZovo(InboxPolicyRecord policy,
                                                                            CancellationToken cancel)
{
    if (!m_client)
        co_return false;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    const qint64 revision = policy.revision;
    // Like the bot, the policy is named by its kind alone, so the key argument stays empty.
    ConfigurationMutation write = [client, revision] {
        return client->returnManagementToZovo(u"policy"_s, std::nullopt, revision, newUuidString());
    };
    const bool saved = co_await runConfigurationMutation(write, cancel);
    co_return saved;
}

QCoro::Task<bool> EmailZoomableInboxViewModel::returnViewManagementToZovo(InboxViewRecord view,
                                                                          CancellationToken cancel)
{
    if (!m_client)
        co_return false;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    const QString externalKey = view.externalKey;
    const qint64 revision = view.revision;
    // There can be several views, so the external key says which one is meant, and the revision
    // says which state of it the caller saw.
    ConfigurationMutation write = [client, externalKey, revision] {
        return client->returnManagementToZovo(u"view"_s, externalKey, revision, newUuidString());
    };
    const bool saved = co_await runConfigurationMutation(write, cancel);
    co_return saved;
}

QCoro::Task<bool> EmailZoomableInboxViewModel::returnFocusManagementToZovo(FocusRecord focus, CancellationToken cancel)
{
    if (!m_client)
        co_return false;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    const QString externalKey = focus.externalKey;
    const qint64 revision = focus.revision;
    // The same call as for a view, with the kind set to focus; the key is looked up among the
    // focuses by that word.
    ConfigurationMutation write = [client, externalKey, revision] {
        return client->returnManagementToZovo(u"focus"_s, externalKey, revision, newUuidString());
    };
    const bool saved = co_await runConfigurationMutation(write, cancel);
    co_return saved;
}

QCoro::Task<bool> EmailZoomableInboxViewModel::undoActivity(InboxAuditEventRecord entry, CancellationToken cancel)
{
    // An entry that already names the audit record that undid it is refused here, without a
    // request to the cloud.
    if (!m_client || entry.undoneByAuditId)
        co_return false;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    const QString id = entry.id;
    const qint64 revision = entry.revision;
    // The entry's id and revision are enough to name what is undone. The reload after a success
    // fetches the activity list again.
    ConfigurationMutation write = [client, id, revision] {
        return client->undoActivity(id, revision, newUuidString());
    };
    const bool saved = co_await runConfigurationMutation(write, cancel);
    co_return saved;
}

// Reloads availability with its configuration snapshot, the activity and the router link. It sets
// no error message when a part fails, so a write that has just succeeded keeps its status text.
QCoro::Task<void> EmailZoomableInboxViewModel::refreshSettings(CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    if (!m_client)
        co_return;
    // Lets results be dropped when a newer request has started during the waits.
    const quint64 generation = m_requestGeneration;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    // All three asked at once; a part that fails leaves what is shown of it.
    auto availabilityOf = [](std::shared_ptr<const HalvicInboxCloudClient> client)
        -> QCoro::Task<std::optional<HalvicInboxConfigurationAvailability>> {
        // Failures become an empty result inside each helper, so one failed request cannot throw
        // out of refreshSettings and stop the other two. The client is a parameter because that
        // puts it in the coroutine's own frame, where it outlives the lambda.
        try {
            const HalvicInboxConfigurationAvailability reply = co_await client->fetchConfigurationAvailability();
            co_return reply;
        } catch (...) {
            co_return std::nullopt;
        }
    };
    auto activityOf =
        [](std::shared_ptr<const HalvicInboxCloudClient> client) -> QCoro::Task<std::optional<InboxActivityPage>> {
        try {
            // Asks for up to 40 entries with no further position given; its items later replace
            // the list shown.
            const InboxActivityPage page = co_await client->fetchActivity(40, std::nullopt);
            co_return page;
        } catch (...) {
            co_return std::nullopt;
        }
    };
    auto routerOf = [](std::shared_ptr<const HalvicInboxCloudClient> client)
        -> QCoro::Task<std::optional<HalvicRouterConnectionRecord>> {
        try {
            const HalvicRouterConnectionRecord record = co_await client->fetchRouterConnection();
            co_return record;
        } catch (...) {
            co_return std::nullopt;
        }
    };
    // The three tasks are created before the first wait, which is what makes them overlap. With
    // replies after 1, 2 and 3 seconds the whole takes about 3 seconds, not 6.
    QCoro::Task<std::optional<HalvicInboxConfigurationAvailability>> availabilityTask = availabilityOf(client);
    QCoro::Task<std::optional<InboxActivityPage>> activityTask = activityOf(client);
    QCoro::Task<std::optional<HalvicRouterConnectionRecord>> routerTask = routerOf(client);

    const std::optional<HalvicInboxConfigurationAvailability> availability = co_await availabilityTask;
    if (!self)
        co_return;
    if (availability) {
        if (!isCurrentRequest(generation, cancel))
            co_return;
        // A disabled inbox ends the reload here, so activity and router results are not shown for
        // it.
        if (!availability->isEnabled()) {
            applyDisabledCapability();
            co_return;
        }
        setCapability(EmailInboxCapabilityState::enabled);
        setConfiguration(availability->snapshot);
    }
    const std::optional<InboxActivityPage> activity = co_await activityTask;
    if (!self)
        co_return;
    // Both remaining replies are gathered before either is shown, so the single check below covers
    // the two of them.
    const std::optional<HalvicRouterConnectionRecord> router = co_await routerTask;
    if (!self || !isCurrentRequest(generation, cancel))
        co_return;
    if (activity)
        setActivity(activity->items);
    if (router)
        setRouterConnection(router);
}

// Only the first matched key is tried. With keys "a" and "b" where just "b" is configured, the
// result is empty. The focus is returned as a copy, so it stays valid when the configuration is
// replaced.
std::optional<FocusRecord> EmailZoomableInboxViewModel::focus(const MailAnalysisRecord &analysis) const
{
    if (!m_configuration || analysis.matchedFocusExternalKeys.isEmpty())
        return std::nullopt;
    const QString &key = analysis.matchedFocusExternalKeys.constFirst();
    for (const FocusRecord &focus : m_configuration->focuses) {
        if (focus.externalKey == key)
            return focus;
    }
    return std::nullopt;
}

std::optional<FocusRecord> EmailZoomableInboxViewModel::focus(const InboxWorkEventRecord &event) const
{
    // A work event has at most one focus key; it is tested here because the loop reads through it.
    if (!m_configuration || !event.focusExternalKey)
        return std::nullopt;
    for (const FocusRecord &focus : m_configuration->focuses) {
        if (focus.externalKey == *event.focusExternalKey)
            return focus;
    }
    return std::nullopt;
}

std::optional<InboxViewRecord> EmailZoomableInboxViewModel::view(const InboxDigestRecord &digest) const
{
    // Without a loaded configuration there are no views to search, which gives the same empty
    // result as a key that is not found.
    if (!m_configuration)
        return std::nullopt;
    for (const InboxViewRecord &view : m_configuration->views) {
        if (view.externalKey == digest.viewExternalKey)
            return view;
    }
    return std::nullopt;
}

// --- The router link. ---

QCoro::Task<bool> EmailZoomableInboxViewModel::connectRouter(QString webhookURL, QString senderKey,
                                                             CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    // Refused while another write runs, as pairing is: the flag must not be cleared under it.
    if (!m_client || m_isMutating)
        co_return false;
    // Trimmed first, so spaces picked up while pasting do not fail the checks, and a sender key
    // made only of spaces counts as empty.
    const QString url = webhookURL.trimmed();
    const QString key = senderKey.trimmed();
    // The scheme is compared as typed: the URL parser would lower its case.
    const QUrl parsed(url, QUrl::StrictMode);
    // Text that starts with "HTTPS:" is refused, because the part before the first colon must be
    // exactly "https".
    if (!parsed.isValid() || parsed.isRelative() || url.section(u':', 0, 0) != u"https" || key.isEmpty()) {
        setErrorMessage(u"Enter the HTTPS Routine webhook URL and sender key from Zovo desktop."_s);
        co_return false;
    }
    const SignInMark signIn = signInMark();
    // Set before the first wait, so a second press cannot pass the guard above while this save is
    // running.
    setMutating(true);
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    std::optional<HalvicRouterConnectionRecord> stored;
    std::exception_ptr failure;
    try {
        const HalvicRouterConnectionRecord reply = co_await client->saveRouterCredentials(url, key);
        stored = reply;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    // Cleared ahead of the checks below, so each of their early returns leaves the flag released.
    setMutating(false);
    // One owner's link never reaches the next owner's screen.
    if (!isSameSignIn(signIn) || cancel.isCancelled())
        co_return false;
    if (failure) {
        setErrorMessage(emailDisplayMessage(failure));
        co_return false;
    }
    setRouterConnection(stored);
    // A code made for the earlier credentials is taken off the screen; createRouterPairingCode
    // fetches the next one.
    setPairingCode(std::nullopt);
    setStatusMessage(u"Router credentials saved securely. Create a pairing code to finish."_s);
    setErrorMessage(std::nullopt);
    co_return true;
}

QCoro::Task<void> EmailZoomableInboxViewModel::createRouterPairingCode(CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    if (!m_client || m_isMutating)
        co_return;
    const SignInMark signIn = signInMark();
    // The flag covers two requests in a row here, so each return that still has a view model must
    // clear it.
    setMutating(true);
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    // The test of self comes first so that the sign-in is not read from a destroyed view model.
    const auto ended = [&] { return !self || !isSameSignIn(signIn) || cancel.isCancelled(); };
    std::optional<HalvicRouterPairingCode> code;
    std::exception_ptr failure;
    try {
        const HalvicRouterPairingCode reply = co_await client->beginRouterPairing();
        code = reply;
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested apart from ended, because the branch below calls setMutating and needs a live view
    // model to do so.
    if (!self)
        co_return;
    if (ended()) {
        setMutating(false);
        co_return;
    }
    if (failure) {
        setErrorMessage(emailDisplayMessage(failure));
        setMutating(false);
        co_return;
    }
    // The code is shown before the link is fetched, so the user has it even if the second request
    // is slow or fails.
    setPairingCode(code);
    std::optional<HalvicRouterConnectionRecord> link;
    try {
        const HalvicRouterConnectionRecord reply = co_await client->fetchRouterConnection();
        link = reply;
    } catch (...) {
    }
    if (!self)
        co_return;
    // The user may have signed out during the second wait too, so the first check does not cover
    // this point.
    if (ended()) {
        setMutating(false);
        co_return;
    }
    setRouterConnection(link);
    setStatusMessage(u"Give this one-time code to your Halvic Router Bot."_s);
    setErrorMessage(std::nullopt);
    setMutating(false);
}

QCoro::Task<void> EmailZoomableInboxViewModel::disconnectRouter(CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    if (!m_client || m_isMutating)
        co_return;
    const SignInMark signIn = signInMark();
    setMutating(true);
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    std::optional<HalvicRouterConnectionRecord> link;
    std::exception_ptr failure;
    try {
        const HalvicRouterConnectionRecord reply = co_await client->disconnectRouter();
        link = reply;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    setMutating(false);
    if (!isSameSignIn(signIn) || cancel.isCancelled())
        co_return;
    // After a failure the link and pairing code on screen stay as they were, since nothing
    // confirms that the router was disconnected.
    if (failure) {
        setErrorMessage(emailDisplayMessage(failure));
        co_return;
    }
    // The cloud's reply carries the link's new state, so no separate fetch is needed as it is
    // after pairing.
    setRouterConnection(link);
    setPairingCode(std::nullopt);
    setStatusMessage(u"Zovo Router disconnected. Mail and Calendar continue to work normally."_s);
    setErrorMessage(std::nullopt);
}

} // namespace halvic
