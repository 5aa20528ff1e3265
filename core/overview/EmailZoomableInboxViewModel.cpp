/*
 * Builds the model around its cloud client and saved-copy cache, and holds the writes and resets
 * that its operations share. Apart from the one for request progress, the setters signal only when
 * the value changed, so the resets can write blank values freely. Two counters decide what happens
 * to late replies: an operation notes the request or scope generation when it starts and compares
 * it after each await. The capability check at the end shows the pattern, and sign-out moves both
 * counters as well as the sign-in epoch before it blanks the state.
 */
#include "EmailZoomableInboxViewModel.h"

#include "EmailZoomableInboxEquality.h"
#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/store/EmailOverviewCache.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtCore/QThreadPool>

using namespace Qt::StringLiterals;

namespace halvic {

// Members are initialised in the order the header declares them, so m_client is already filled
// when m_reviews is built from it. The parameter client has been moved from by then and is empty,
// so anything added here has to use the member.
EmailZoomableInboxViewModel::EmailZoomableInboxViewModel(std::shared_ptr<const HalvicInboxCloudClient> client,
                                                         std::shared_ptr<EmailOverviewCache> cache, QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
    , m_cache(std::move(cache))
    , m_cacheExecutor(std::make_unique<QThreadPool>())
    , m_reviews(new EmailReviewArchiveViewModel(m_client, this))
    , m_clock([] { return Date::now(); })
{
    // One step at a time, as the cache's own actor would run them.
    m_cacheExecutor->setMaxThreadCount(1);
    // A change of the review archive rewrites the saved copy even while a saved copy is shown.
    QPointer<EmailZoomableInboxViewModel> owner(this);
    // The callback holds a QPointer instead of a bare this, so a call after the model is gone does
    // nothing. It passes true to write even while a saved copy is shown, and a fresh token that
    // nobody else holds, so no caller's cancellation stops this write.
    m_reviews->didChange = [owner] {
        if (owner)
            QCoro::connect(owner->saveOverviewCache(true, CancellationToken()), owner.data(), [] {});
    };
}

// Defined here because the header only forward-declares QThreadPool, and the unique_ptr needs the
// full type to delete it. Destroying the pool waits for the cache steps still running in it.
EmailZoomableInboxViewModel::~EmailZoomableInboxViewModel() = default;

void EmailZoomableInboxViewModel::setClock(std::function<Date()> clock)
{
    // The function must not be empty: now() calls it unchecked, and an empty std::function throws
    // when called.
    m_clock = std::move(clock);
}

Date EmailZoomableInboxViewModel::now() const
{
    return m_clock();
}

// A reply counts only if no newer request has started and its own task was not cancelled. For
// example, a load begun at generation 4 is dropped once a second load has raised the counter to 5,
// even if its reply arrives last.
bool EmailZoomableInboxViewModel::isCurrentRequest(quint64 generation, const CancellationToken &cancel) const
{
    return generation == m_requestGeneration && !cancel.isCancelled();
}

// --- Writes: a value equal to the stored one is stored and announces nothing. ---

void EmailZoomableInboxViewModel::setCacheSession(const std::optional<EmailOverviewCacheSession> &value)
{
    if (observed::assign(m_cacheSession, value))
        Q_EMIT cacheSessionChanged();
}

void EmailZoomableInboxViewModel::setConnectedAccountIds(const QStringList &value)
{
    if (observed::assign(m_connectedAccountIds, value))
        Q_EMIT connectedAccountIdsChanged();
}

void EmailZoomableInboxViewModel::setOverview(const InboxOverviewProjection &value)
{
    if (!observed::assign(m_overview, value))
        return;
    // The cached QML form has to go before the signal, because bindings read the property again as
    // soon as it is emitted and would get the previous Overview. An equal value returns above and
    // keeps the cached form.
    m_overviewVariant.reset();
    Q_EMIT overviewChanged();
}

void EmailZoomableInboxViewModel::setConfiguration(const std::optional<InboxConfigurationSnapshot> &value)
{
    if (observed::assign(m_configuration, value))
        Q_EMIT configurationChanged();
}

void EmailZoomableInboxViewModel::setCapability(EmailInboxCapabilityState value)
{
    if (observed::assign(m_capability, value))
        Q_EMIT capabilityChanged();
}

void EmailZoomableInboxViewModel::setActivity(const QList<InboxAuditEventRecord> &value)
{
    if (observed::assign(m_activity, value))
        Q_EMIT activityChanged();
}

void EmailZoomableInboxViewModel::setRouterConnection(const std::optional<HalvicRouterConnectionRecord> &value)
{
    if (observed::assign(m_routerConnection, value))
        Q_EMIT routerConnectionChanged();
}

void EmailZoomableInboxViewModel::setPairingCode(const std::optional<HalvicRouterPairingCode> &value)
{
    if (observed::assign(m_pairingCode, value))
        Q_EMIT pairingCodeChanged();
}

void EmailZoomableInboxViewModel::setLoading(bool value)
{
    if (observed::assign(m_isLoading, value))
        Q_EMIT isLoadingChanged();
}

void EmailZoomableInboxViewModel::setMutating(bool value)
{
    if (observed::assign(m_isMutating, value))
        Q_EMIT isMutatingChanged();
}

void EmailZoomableInboxViewModel::setHasLoaded(bool value)
{
    if (observed::assign(m_hasLoaded, value))
        Q_EMIT hasLoadedChanged();
}

void EmailZoomableInboxViewModel::setErrorMessage(const std::optional<QString> &value)
{
    // Text shown to people goes through assignText, which compares canonically: an accented letter
    // stored as one code point or as letter plus combining mark is the same message and causes no
    // signal.
    if (observed::assignText(m_errorMessage, value))
        Q_EMIT errorMessageChanged();
}

void EmailZoomableInboxViewModel::setStatusMessage(const std::optional<QString> &value)
{
    if (observed::assignText(m_statusMessage, value))
        Q_EMIT statusMessageChanged();
}

void EmailZoomableInboxViewModel::setLastRefreshAt(const std::optional<Date> &value)
{
    if (observed::assign(m_lastRefreshAt, value))
        Q_EMIT lastRefreshAtChanged();
}

void EmailZoomableInboxViewModel::setShowingCachedOverview(bool value)
{
    if (observed::assign(m_isShowingCachedOverview, value))
        Q_EMIT isShowingCachedOverviewChanged();
}

void EmailZoomableInboxViewModel::setCacheErrorMessage(const std::optional<QString> &value)
{
    if (observed::assignText(m_cacheErrorMessage, value))
        Q_EMIT cacheErrorMessageChanged();
}

void EmailZoomableInboxViewModel::setSelectedAccountIds(const QStringList &value)
{
    if (observed::assign(m_selectedAccountIds, value))
        Q_EMIT selectedAccountIdsChanged();
}

void EmailZoomableInboxViewModel::setLoadingContinuation(const std::optional<InboxOverviewSection> &value)
{
    if (observed::assign(m_loadingContinuation, value))
        Q_EMIT loadingContinuationChanged();
}

void EmailZoomableInboxViewModel::setMigratingLegacyRules(bool value)
{
    if (observed::assign(m_isMigratingLegacyRules, value))
        Q_EMIT isMigratingLegacyRulesChanged();
}

void EmailZoomableInboxViewModel::setLegacyRuleMigrationMessage(const std::optional<QString> &value)
{
    if (observed::assignText(m_legacyRuleMigrationMessage, value))
        Q_EMIT legacyRuleMigrationMessageChanged();
}

void EmailZoomableInboxViewModel::setWorkActionsInFlight(const QMap<QString, InboxWorkUserAction> &value)
{
    // The map is compared as a whole, so clearing one that is already empty stays silent.
    if (observed::assign(m_workActionsInFlight, value))
        Q_EMIT workActionsInFlightChanged();
}

void EmailZoomableInboxViewModel::setWorkActionErrors(const QMap<QString, QString> &value)
{
    if (observed::assignTexts(m_workActionErrors, value))
        Q_EMIT workActionErrorsChanged();
}

void EmailZoomableInboxViewModel::setWorkActionIdempotencyKeys(const QMap<QString, QString> &value)
{
    // These are identifiers, not messages, so they use the plain comparison, unlike the error
    // texts above.
    if (observed::assign(m_workActionIdempotencyKeys, value))
        Q_EMIT workActionIdempotencyKeysChanged();
}

void EmailZoomableInboxViewModel::setObligationActionsInFlight(const QMap<QString, MailObligationStatus> &value)
{
    if (observed::assign(m_obligationActionsInFlight, value))
        Q_EMIT obligationActionsInFlightChanged();
}

void EmailZoomableInboxViewModel::setObligationActionErrors(const QMap<QString, QString> &value)
{
    if (observed::assignTexts(m_obligationActionErrors, value))
        Q_EMIT obligationActionErrorsChanged();
}

void EmailZoomableInboxViewModel::setLastResolvedObligation(const std::optional<MailObligationRecord> &value)
{
    if (observed::assign(m_lastResolvedObligation, value))
        Q_EMIT lastResolvedObligationChanged();
}

void EmailZoomableInboxViewModel::setLastResolvedPosition(qint64 value)
{
    if (observed::assign(m_lastResolvedPosition, value))
        Q_EMIT lastResolvedPositionChanged();
}

void EmailZoomableInboxViewModel::setObligationActionKeys(const QMap<QString, QString> &value)
{
    if (observed::assign(m_obligationActionKeys, value))
        Q_EMIT obligationActionKeysChanged();
}

void EmailZoomableInboxViewModel::setObligationResponseInputs(const QMap<QString, ObligationResponse> &value)
{
    if (observed::assign(m_obligationResponseInputs, value))
        Q_EMIT obligationResponseInputsChanged();
}

void EmailZoomableInboxViewModel::setObligationActionTokens(const QMap<QString, QUuid> &value)
{
    if (observed::assign(m_obligationActionTokens, value))
        Q_EMIT obligationActionTokensChanged();
}

void EmailZoomableInboxViewModel::setObligationProgress(const QMap<QString, ObligationProgress> &value)
{
    // No equality: every write announces.
    m_obligationProgress = value;
    Q_EMIT obligationProgressChanged();
}

void EmailZoomableInboxViewModel::countRequestGeneration()
{
    // The counter is raised before the signal, so a directly connected handler already sees
    // earlier requests as outdated.
    ++m_requestGeneration;
    Q_EMIT requestGenerationChanged();
}

void EmailZoomableInboxViewModel::countScopeGeneration()
{
    ++m_scopeGeneration;
    Q_EMIT scopeGenerationChanged();
}

// --- State shared by every operation. ---

void EmailZoomableInboxViewModel::resetScopeState()
{
    // Counted first, so that handlers run by the clearing below already see the old scope as
    // ended, and a request action still awaiting its reply can tell that its entries are no longer
    // its own.
    countScopeGeneration();
    setObligationActionsInFlight({});
    setObligationActionErrors({});
    setObligationActionKeys({});
    setObligationResponseInputs({});
    setObligationActionTokens({});
    // This signals even when the map was already empty, so each scope reset reaches listeners at
    // least here and through the generation.
    setObligationProgress({});
    setLastResolvedObligation(std::nullopt);
}

// Ends the loading state only for the newest load. If load 3 finishes while load 4 runs, it
// returns early and the loading mark stays for load 4. Cancellation is deliberately not tested
// here: a cancelled load that is still the newest can clear its own mark.
void EmailZoomableInboxViewModel::finishLoading(quint64 generation)
{
    if (generation != m_requestGeneration)
        return;
    setLoading(false);
    setHasLoaded(true);
}

// Blanks what the service supplied but leaves the request generation, the loading flag, the
// account selection and the cache session alone. A load in progress therefore stays current and
// can still end its loading through finishLoading.
void EmailZoomableInboxViewModel::applyDisabledCapability()
{
    m_reviews->reset();
    resetScopeState();
    setShowingCachedOverview(false);
    setCapability(EmailInboxCapabilityState::disabled);
    setConfiguration(std::nullopt);
    setOverview(InboxOverviewProjection());
    setActivity({});
    setRouterConnection(std::nullopt);
    setPairingCode(std::nullopt);
    setErrorMessage(std::nullopt);
    setStatusMessage(std::nullopt);
}

QCoro::Task<void> EmailZoomableInboxViewModel::refreshCapability(CancellationToken cancel)
{
    // The model can be destroyed while the coroutine is suspended, so this guard is tested before
    // any member is touched again.
    QPointer<EmailZoomableInboxViewModel> self(this);
    if (!m_client) {
        // A saved copy shown says the service was there; without a client nothing says otherwise.
        if (!m_isShowingCachedOverview)
            setCapability(EmailInboxCapabilityState::unknown);
        co_return;
    }
    // The generation is read, not raised: asking for the capability does not overtake a running
    // load, while a newer load or a sign-out still drops this reply.
    const quint64 generation = m_requestGeneration;
    // A local share keeps the client alive through the await even if the model, and its own share,
    // goes away meanwhile.
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    std::optional<HalvicInboxConfigurationAvailability> availability;
    // A failure must not escape, since the operations of this model do not throw. It leaves
    // availability empty, which is handled below as unknown.
    try {
        const HalvicInboxConfigurationAvailability reply = co_await client->fetchConfigurationAvailability();
        availability = reply;
    } catch (...) {
    }
    // The order matters: isCurrentRequest reads members, so self has to be checked first.
    if (!self || !isCurrentRequest(generation, cancel))
        co_return;
    if (!availability) {
        // A failed request says nothing about the service, so only the capability changes; the
        // configuration and Overview already shown stay. Only a definite "not enabled" answer
        // clears them.
        setCapability(EmailInboxCapabilityState::unknown);
    } else if (!availability->isEnabled()) {
        applyDisabledCapability();
    } else {
        setCapability(EmailInboxCapabilityState::enabled);
        setConfiguration(availability->snapshot);
    }
}

// Differs from applyDisabledCapability in that it also drops the accounts, the cache session, the
// paging mark and the work actions, and invalidates whatever is still awaited. State added to the
// model that belongs to a user needs to be cleared here too.
void EmailZoomableInboxViewModel::resetForSignOut()
{
    m_reviews->reset();
    resetScopeState();
    // Raised before the flags below are reset. From here finishLoading ignores the old load, so
    // that load can no longer clear isLoading itself and the next line has to do it.
    countRequestGeneration();
    // Router changes and the legacy import of the signed-out user end with the sign-in.
    ++m_signInEpoch;
    setLoading(false);
    setHasLoaded(false);
    setLoadingContinuation(std::nullopt);
    // A null id matches no attempt's own token, so a page reply still under way no longer owns the
    // paging mark and cannot release one set after the next sign-in.
    m_continuationToken = QUuid();
    setSelectedAccountIds({});
    setConnectedAccountIds({});
    setCacheSession(std::nullopt);
    setShowingCachedOverview(false);
    setCacheErrorMessage(std::nullopt);
    setWorkActionsInFlight({});
    setWorkActionErrors({});
    setWorkActionIdempotencyKeys({});
    // Cleared together with the in-flight marks, since these tokens say which attempt may release
    // them; an old attempt then finds no entry of its own.
    m_workActionTokens.clear();
    // Unknown, not disabled: the service has not yet been asked on behalf of whoever signs in
    // next.
    setCapability(EmailInboxCapabilityState::unknown);
    setConfiguration(std::nullopt);
    setOverview(InboxOverviewProjection());
    setActivity({});
    setRouterConnection(std::nullopt);
    setPairingCode(std::nullopt);
    setErrorMessage(std::nullopt);
    setStatusMessage(std::nullopt);
}

} // namespace halvic
