#pragma once

#include "EmailReviewArchiveViewModel.h"
#include "EmailZoomableInboxTypes.h"
#include "cloud/inbox-records/HalvicRouterConnectionRecord.h"
#include "cloud/inbox-records/InboxAuditEventRecord.h"
#include "cloud/inbox-records/InboxConfigurationMutationResult.h"
#include "cloud/inbox-records/InboxConfigurationSnapshot.h"
#include "cloud/inbox-records/InboxOverviewProjection.h"
#include "cloud/inbox-records/MailAnalysisRecord.h"
#include "cloud/inbox-records/MailObligationRecord.h"
#include "cloud/inbox-records/ObligationResponse.h"
#include "core/store/EmailOverviewCacheSession.h"
#include "foundation/Date.h"
#include "platform/concurrency/Cancellation.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>
#include <QtCore/QVariant>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template<typename T>
class Task;
}

class QThreadPool;

namespace halvic {

class EmailOverviewCache;
class HalvicInboxCloudClient;
struct InboxWorkMutationResult;
struct EmailFeedGroupRule;

/// The Overview: the checkpointed review set that the assistant builds for the selected accounts
/// (requests that need the user, summaries, work handled by Zovo, routing conflicts and security
/// findings), with the routing configuration, its activity and the link to the user's router bot.
/// One per window, made by the root view. The Overview screen and the inbox settings read its
/// state and change anything only through its operations; none of them throws.
///
/// The saved copy of the Overview is shown first and whenever the cloud is out of reach; after
/// every change of the shown Overview it is written again. Replies are tied to what they were
/// asked for: loads, paging, checkpoint and work operations to `requestGeneration` (a newer load
/// or a sign-out drops them), request actions to `scopeGeneration` (a new scope, session or
/// checkpoint drops them), router changes and the legacy import to the sign-in they started
/// under. A cancelled token drops a reply as well.
///
/// Change notification: every property announces itself only when its value really changed,
/// by the value's own equality (texts people read compare canonically, identifiers by code
/// unit), except `obligationProgress`, which announces every write, and the in-place changes
/// (a map entry added or removed, a generation counted up), which always announce.
///
/// QML reads records as maps of their JSON form (the field names as keys), texts that are none
/// as empty strings, and hands records back in the same form.
class EmailZoomableInboxViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root view makes the Overview model with the inbox client")
    Q_PROPERTY(EmailReviewArchiveViewModel *reviews READ reviews CONSTANT)
    Q_PROPERTY(QStringList connectedAccountIds READ connectedAccountIds NOTIFY connectedAccountIdsChanged)
    Q_PROPERTY(QStringList selectedAccountIds READ selectedAccountIds NOTIFY selectedAccountIdsChanged)
    Q_PROPERTY(qulonglong requestGeneration READ requestGeneration NOTIFY requestGenerationChanged)
    Q_PROPERTY(qulonglong scopeGeneration READ scopeGeneration NOTIFY scopeGenerationChanged)
    /// The Overview shown: an InboxOverviewProjection map ({checkpoint, needsYou, summaries,
    /// handledByZovo, coverage, routingConflicts, security, continuation, analysisAccess}).
    Q_PROPERTY(QVariantMap overview READ overviewVariant NOTIFY overviewChanged)
    /// Whether the Overview shown has a next page of a section, by section name.
    Q_PROPERTY(QVariantMap hasMoreInSection READ hasMoreInSection NOTIFY overviewChanged)
    /// The routing configuration ({policy, views, focuses, bot, revision}); undefined while none.
    Q_PROPERTY(QVariant configuration READ configurationVariant NOTIFY configurationChanged)
    /// "unknown", "enabled" or "disabled".
    Q_PROPERTY(QString capability READ capabilityText NOTIFY capabilityChanged)
    /// The newest page of configuration activity (InboxAuditEventRecord maps).
    Q_PROPERTY(QVariantList activity READ activityVariant NOTIFY activityChanged)
    /// The router link ({configured, pairingState, webhookHost, senderKeyLastFour, …}); undefined while none.
    Q_PROPERTY(QVariant routerConnection READ routerConnectionVariant NOTIFY routerConnectionChanged)
    /// The one-time pairing code ({code, expiresAt, state}); undefined while none.
    Q_PROPERTY(QVariant pairingCode READ pairingCodeVariant NOTIFY pairingCodeChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isMutating READ isMutating NOTIFY isMutatingChanged)
    Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY hasLoadedChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString statusMessage READ statusMessageText NOTIFY statusMessageChanged)
    /// Invalid while none: when the Overview shown came from the cloud (for a saved copy, when
    /// the copy was saved).
    Q_PROPERTY(QDateTime lastRefreshAt READ lastRefreshAtDateTime NOTIFY lastRefreshAtChanged)
    Q_PROPERTY(bool isShowingCachedOverview READ isShowingCachedOverview NOTIFY isShowingCachedOverviewChanged)
    Q_PROPERTY(QString cacheErrorMessage READ cacheErrorMessageText NOTIFY cacheErrorMessageChanged)
    /// The section name whose next page is loading; empty while none.
    Q_PROPERTY(QString loadingContinuation READ loadingContinuationText NOTIFY loadingContinuationChanged)
    Q_PROPERTY(bool isMigratingLegacyRules READ isMigratingLegacyRules NOTIFY isMigratingLegacyRulesChanged)
    Q_PROPERTY(
        QString legacyRuleMigrationMessage READ legacyRuleMigrationMessageText NOTIFY legacyRuleMigrationMessageChanged)
    /// Work event id to the action being sent ("approve" or "cancel").
    Q_PROPERTY(QVariantMap workActionsInFlight READ workActionsInFlightVariant NOTIFY workActionsInFlightChanged)
    /// Work event id to the failure text shown under its card.
    Q_PROPERTY(QVariantMap workActionErrors READ workActionErrorsVariant NOTIFY workActionErrorsChanged)
    Q_PROPERTY(QVariantMap workActionIdempotencyKeys READ workActionIdempotencyKeysVariant NOTIFY
                   workActionIdempotencyKeysChanged)
    /// Request id to the status its running action asks for ("resolved", "open", "unknown").
    Q_PROPERTY(QVariantMap obligationActionsInFlight READ obligationActionsInFlightVariant NOTIFY
                   obligationActionsInFlightChanged)
    /// Request id to the failure text of its last attempt.
    Q_PROPERTY(
        QVariantMap obligationActionErrors READ obligationActionErrorsVariant NOTIFY obligationActionErrorsChanged)
    /// The request marked done last, which the screen offers to reopen; undefined while none.
    Q_PROPERTY(QVariant lastResolvedObligation READ lastResolvedObligationVariant NOTIFY lastResolvedObligationChanged)
    Q_PROPERTY(qint64 lastResolvedPosition READ lastResolvedPosition NOTIFY lastResolvedPositionChanged)
    Q_PROPERTY(QVariantMap obligationActionKeys READ obligationActionKeysVariant NOTIFY obligationActionKeysChanged)
    Q_PROPERTY(QVariantMap obligationResponseInputs READ obligationResponseInputsVariant NOTIFY
                   obligationResponseInputsChanged)
    Q_PROPERTY(
        QVariantMap obligationActionTokens READ obligationActionTokensVariant NOTIFY obligationActionTokensChanged)
    /// Request id to {record, checkpointId, position}.
    Q_PROPERTY(QVariantMap obligationProgress READ obligationProgressVariant NOTIFY obligationProgressChanged)

public:
    static inline const QString signInToLoadText =
        QStringLiteral("Sign in to Halvic to load the zoomable inbox. Mail and Calendar are still available.");

    /// Without a client nothing reaches the cloud; without a cache no saved copy is read or written.
    EmailZoomableInboxViewModel(std::shared_ptr<const HalvicInboxCloudClient> client,
                                std::shared_ptr<EmailOverviewCache> cache, QObject *parent = nullptr);
    ~EmailZoomableInboxViewModel() override;

    /// The clock of `lastRefreshAt` and of a proposal's currency; the system clock unless set.
    void setClock(std::function<Date()> clock);

    // State (Part of every operation below).
    EmailReviewArchiveViewModel *reviews() const { return m_reviews; }
    bool hasClient() const { return m_client != nullptr; }
    const std::optional<EmailOverviewCacheSession> &cacheSession() const { return m_cacheSession; }
    const QStringList &connectedAccountIds() const { return m_connectedAccountIds; }
    quint64 requestGeneration() const { return m_requestGeneration; }
    quint64 scopeGeneration() const { return m_scopeGeneration; }
    const InboxOverviewProjection &overview() const { return m_overview; }
    const std::optional<InboxConfigurationSnapshot> &configuration() const { return m_configuration; }
    /// Whether the last configuration change was refused because the cloud holds a newer
    /// revision of what it changed.
    bool lastChangeMetNewerRevision() const { return m_lastChangeMetNewerRevision; }
    EmailInboxCapabilityState capability() const { return m_capability; }
    const QList<InboxAuditEventRecord> &activity() const { return m_activity; }
    const std::optional<HalvicRouterConnectionRecord> &routerConnection() const { return m_routerConnection; }
    const std::optional<HalvicRouterPairingCode> &pairingCode() const { return m_pairingCode; }
    bool isLoading() const { return m_isLoading; }
    bool isMutating() const { return m_isMutating; }
    bool hasLoaded() const { return m_hasLoaded; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const std::optional<QString> &statusMessage() const { return m_statusMessage; }
    const std::optional<Date> &lastRefreshAt() const { return m_lastRefreshAt; }
    bool isShowingCachedOverview() const { return m_isShowingCachedOverview; }
    const std::optional<QString> &cacheErrorMessage() const { return m_cacheErrorMessage; }
    const QStringList &selectedAccountIds() const { return m_selectedAccountIds; }
    const std::optional<InboxOverviewSection> &loadingContinuation() const { return m_loadingContinuation; }
    bool isMigratingLegacyRules() const { return m_isMigratingLegacyRules; }
    const std::optional<QString> &legacyRuleMigrationMessage() const { return m_legacyRuleMigrationMessage; }
    const QMap<QString, InboxWorkUserAction> &workActionsInFlight() const { return m_workActionsInFlight; }
    const QMap<QString, QString> &workActionErrors() const { return m_workActionErrors; }
    const QMap<QString, QString> &workActionIdempotencyKeys() const { return m_workActionIdempotencyKeys; }
    const QMap<QString, MailObligationStatus> &obligationActionsInFlight() const { return m_obligationActionsInFlight; }
    const QMap<QString, QString> &obligationActionErrors() const { return m_obligationActionErrors; }
    const std::optional<MailObligationRecord> &lastResolvedObligation() const { return m_lastResolvedObligation; }
    qint64 lastResolvedPosition() const { return m_lastResolvedPosition; }
    const QMap<QString, QString> &obligationActionKeys() const { return m_obligationActionKeys; }
    const QMap<QString, ObligationResponse> &obligationResponseInputs() const { return m_obligationResponseInputs; }
    const QMap<QString, QUuid> &obligationActionTokens() const { return m_obligationActionTokens; }
    const QMap<QString, ObligationProgress> &obligationProgress() const { return m_obligationProgress; }

    // Every coroutine takes the token of the task that runs it: once cancelled, the replies it
    // still awaits are dropped as if a newer load had started.

    // Capability and sign-out.
    /// Asks the cloud whether the Overview service is there; reports through `capability`.
    QCoro::Task<void> refreshCapability(CancellationToken cancel);
    /// Forgets everything of the signed-out user; every reply still awaited is dropped. The saved
    /// copies stay in the signed-out owner's store.
    Q_INVOKABLE void resetForSignOut();

    // Loading and the saved copy.
    QCoro::Task<void> refreshOverview(QStringList selectedAccountIds, QStringList connectedAccountIds,
                                      CancellationToken cancel);
    /// Writes the saved copy of the Overview shown; with false nothing while a saved copy is shown.
    QCoro::Task<void> saveOverviewCache(bool evenIfShowingSaved, CancellationToken cancel);

    // Checkpoints and paging.
    QCoro::Task<void> startNextCheckpoint(CancellationToken cancel);
    QCoro::Task<void> completeCurrentCheckpoint(CancellationToken cancel);
    QCoro::Task<void> loadMoreOverview(InboxOverviewSection section, CancellationToken cancel);

    // Requests ("Needs you").
    /// The answer form's submit: sent only for a current request whose form accepts the answer.
    QCoro::Task<void> submitObligationResponse(MailObligationRecord obligation, ObligationResponse response,
                                               CancellationToken cancel);
    /// "Mark done" (resolved, no answer) and reopen (open, no answer) of a request.
    QCoro::Task<void> performObligationAction(MailObligationRecord obligation, MailObligationStatus status,
                                              std::optional<ObligationResponse> response, CancellationToken cancel);

    // Work handled by Zovo.
    /// `event` is the work event as its card shows it; a card that no longer shows the model's
    /// copy is refused with "This work changed. Review its current proposal before acting.".
    QCoro::Task<void> performWorkAction(InboxWorkUserAction action, InboxWorkEventRecord event,
                                        CancellationToken cancel);

    // Configuration. Each write returns true exactly when the cloud took it; a second write while
    // one runs (`isMutating`) returns false and sends nothing.
    using ConfigurationMutation = std::function<QCoro::Task<InboxConfigurationMutationResult>()>;
    // The token stops only the reload that follows a write; the write itself always ends.
    QCoro::Task<bool> runConfigurationMutation(ConfigurationMutation action, CancellationToken cancel);
    QCoro::Task<bool> updatePolicy(QString triagePrompt, QString digestPrompt, std::optional<QStringList> accountIds,
                                   CancellationToken cancel);
    /// The same change of `policy` as the user opened it: its revision is the one the cloud
    /// checks, so an edit of an older policy meets the conflict instead of overwriting a newer one.
    QCoro::Task<bool> updatePolicy(InboxPolicyRecord policy, QString triagePrompt, QString digestPrompt,
                                   std::optional<QStringList> accountIds, CancellationToken cancel);
    QCoro::Task<bool> updateView(InboxViewRecord view, QString name, QString matchingPrompt, QString synthesisPrompt,
                                 CancellationToken cancel);
    QCoro::Task<bool> updateFocus(FocusRecord focus, QString name, QString intent, QString matchingPrompt,
                                  std::optional<InboxFocusActionRecord> action, CancellationToken cancel);
    /// A new active view under `externalKey`. The caller keeps `idempotencyKey` for as long as the
    /// same view is being created, so a retry after a lost reply is recognised, not made twice.
    QCoro::Task<bool> createView(QString externalKey, QString name, QString matchingPrompt, QString synthesisPrompt,
                                 std::optional<qint64> displayOrder, QString idempotencyKey, CancellationToken cancel);
    QCoro::Task<bool> updateBotConfiguration(BotConfigurationRecord bot, QString routerInstructions,
                                             QList<InboxTargetBotRecord> targetBots, QStringList capabilities,
                                             CancellationToken cancel);
    QCoro::Task<bool> setViewLifecycle(InboxViewRecord view, InboxLifecycleState state, CancellationToken cancel);
    QCoro::Task<bool> setFocusLifecycle(FocusRecord focus, InboxLifecycleState state, CancellationToken cancel);
    QCoro::Task<bool> returnBotManagementToZovo(BotConfigurationRecord bot, CancellationToken cancel);
    QCoro::Task<bool> returnPolicyManagementToZovo(InboxPolicyRecord policy, CancellationToken cancel);
    QCoro::Task<bool> returnViewManagementToZovo(InboxViewRecord view, CancellationToken cancel);
    QCoro::Task<bool> returnFocusManagementToZovo(FocusRecord focus, CancellationToken cancel);
    QCoro::Task<bool> undoActivity(InboxAuditEventRecord entry, CancellationToken cancel);
    /// Reloads the configuration, the activity and the router link (all three at once).
    QCoro::Task<void> refreshSettings(CancellationToken cancel);
    /// The focus behind an analysis: the first one named by its first matched focus key.
    std::optional<FocusRecord> focus(const MailAnalysisRecord &analysis) const;
    std::optional<FocusRecord> focus(const InboxWorkEventRecord &event) const;
    std::optional<InboxViewRecord> view(const InboxDigestRecord &digest) const;

    // Router.
    /// True when the cloud stored the trimmed https webhook URL and sender key.
    /// A reply that comes after a sign-out (or another owner's data) is dropped, and so are the
    /// texts of that ended session; cancelling the token drops a reply too.
    QCoro::Task<bool> connectRouter(QString webhookURL, QString senderKey, CancellationToken cancel);
    QCoro::Task<void> createRouterPairingCode(CancellationToken cancel);
    QCoro::Task<void> disconnectRouter(CancellationToken cancel);

    // Legacy saved filters.
    /// Carries the user's own saved filters into the cloud configuration as user-managed views,
    /// once: views the cloud already holds under a candidate's key are not sent again.
    /// Stops, before its next request, when the sign-in it started under ended.
    QCoro::Task<void> migrateLegacySavedFilters(QList<EmailFeedGroupRule> rules, CancellationToken cancel);
    static QList<EmailLegacyRuleMigrationCandidate>
    legacyRuleMigrationCandidates(const QList<EmailFeedGroupRule> &rules);

    // --- QML. Each operation starts its own task; records travel as maps of their JSON form. ---
    Q_INVOKABLE void refreshCapability();
    Q_INVOKABLE void refreshOverview(const QStringList &selectedAccountIds, const QStringList &connectedAccountIds);
    /// `rules` are EmailFeedGroupRule maps (the workspace's custom feed rules).
    Q_INVOKABLE void migrateLegacySavedFilters(const QVariantList &rules);
    Q_INVOKABLE void startNextCheckpoint();
    Q_INVOKABLE void completeCurrentCheckpoint();
    /// `section` is a section name ("needsYou", "summaries", …).
    Q_INVOKABLE void loadMoreOverview(const QString &section);
    /// `obligation` is a MailObligationRecord map, `response` an ObligationResponse map
    /// ({kind, choiceId} or {kind, values: [{id, value}]}).
    Q_INVOKABLE void submitObligationResponse(const QVariantMap &obligation, const QVariantMap &response);
    /// `status` is "resolved", "open" or "unknown"; `response` a map or undefined.
    Q_INVOKABLE void performObligationAction(const QVariantMap &obligation, const QString &status,
                                             const QVariant &response = QVariant());
    /// `action` is "approve" or "cancel"; `event` an InboxWorkEventRecord map.
    Q_INVOKABLE void performWorkAction(const QString &action, const QVariantMap &event);
    Q_INVOKABLE void refreshSettings();
    // The writes of the settings answer with a ticket; `configurationMutationFinished(ticket,
    // succeeded)` follows once the write (and the reload after a success) ended.
    Q_INVOKABLE int updatePolicy(const QString &triagePrompt, const QString &digestPrompt,
                                 const QVariant &accountIds = QVariant());
    Q_INVOKABLE int updateView(const QVariantMap &view, const QString &name, const QString &matchingPrompt,
                               const QString &synthesisPrompt);
    /// `action` is an InboxFocusActionRecord map ({instruction, approvalBoundary, targetBotLabel}) or undefined.
    Q_INVOKABLE int updateFocus(const QVariantMap &focus, const QString &name, const QString &intent,
                                const QString &matchingPrompt, const QVariant &action = QVariant());
    /// `targetBots` are {label, description, capabilities} maps.
    Q_INVOKABLE int updateBotConfiguration(const QVariantMap &bot, const QString &routerInstructions,
                                           const QVariantList &targetBots, const QStringList &capabilities);
    /// `state` is "active", "paused", "completed" or "expired".
    Q_INVOKABLE int setViewLifecycle(const QVariantMap &view, const QString &state);
    Q_INVOKABLE int setFocusLifecycle(const QVariantMap &focus, const QString &state);
    Q_INVOKABLE int returnBotManagementToZovo(const QVariantMap &bot);
    Q_INVOKABLE int returnPolicyManagementToZovo(const QVariantMap &policy);
    Q_INVOKABLE int returnViewManagementToZovo(const QVariantMap &view);
    Q_INVOKABLE int returnFocusManagementToZovo(const QVariantMap &focus);
    Q_INVOKABLE int undoActivity(const QVariantMap &entry);
    /// The ticket of the connect; `routerConnectFinished(ticket, succeeded)` follows.
    Q_INVOKABLE int connectRouter(const QString &webhookURL, const QString &senderKey);
    Q_INVOKABLE void createRouterPairingCode();
    Q_INVOKABLE void disconnectRouter();
    /// FocusRecord / InboxViewRecord maps, or undefined.
    Q_INVOKABLE QVariant focusForAnalysis(const QVariantMap &analysis) const;
    Q_INVOKABLE QVariant focusForWorkEvent(const QVariantMap &event) const;
    Q_INVOKABLE QVariant viewForDigest(const QVariantMap &digest) const;
    /// Whether the work event's approval request still describes it.
    Q_INVOKABLE static bool workEventHasCurrentApprovalRequest(const QVariantMap &event);
    /// Whether the user may approve the work now.
    Q_INVOKABLE bool workEventAllowsUserApproval(const QVariantMap &event) const;
    /// Whether the event's proposal is current now (false without a proposal).
    Q_INVOKABLE bool workEventProposalIsCurrent(const QVariantMap &event) const;

    // What the QML properties read.
    QVariantMap overviewVariant() const;
    QVariantMap hasMoreInSection() const;
    QVariant configurationVariant() const;
    QString capabilityText() const { return toRaw(m_capability); }
    QVariantList activityVariant() const;
    QVariant routerConnectionVariant() const;
    QVariant pairingCodeVariant() const;
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    QString statusMessageText() const { return m_statusMessage.value_or(QString()); }
    QDateTime lastRefreshAtDateTime() const;
    QString cacheErrorMessageText() const { return m_cacheErrorMessage.value_or(QString()); }
    QString loadingContinuationText() const;
    QString legacyRuleMigrationMessageText() const { return m_legacyRuleMigrationMessage.value_or(QString()); }
    QVariantMap workActionsInFlightVariant() const;
    QVariantMap workActionErrorsVariant() const;
    QVariantMap workActionIdempotencyKeysVariant() const;
    QVariantMap obligationActionsInFlightVariant() const;
    QVariantMap obligationActionErrorsVariant() const;
    QVariant lastResolvedObligationVariant() const;
    QVariantMap obligationActionKeysVariant() const;
    QVariantMap obligationResponseInputsVariant() const;
    QVariantMap obligationActionTokensVariant() const;
    QVariantMap obligationProgressVariant() const;

Q_SIGNALS:
    void cacheSessionChanged();
    void connectedAccountIdsChanged();
    void requestGenerationChanged();
    void scopeGenerationChanged();
    void overviewChanged();
    void configurationChanged();
    void capabilityChanged();
    void activityChanged();
    void routerConnectionChanged();
    void pairingCodeChanged();
    void isLoadingChanged();
    void isMutatingChanged();
    void hasLoadedChanged();
    void errorMessageChanged();
    void statusMessageChanged();
    void lastRefreshAtChanged();
    void isShowingCachedOverviewChanged();
    void cacheErrorMessageChanged();
    void selectedAccountIdsChanged();
    void loadingContinuationChanged();
    void isMigratingLegacyRulesChanged();
    void legacyRuleMigrationMessageChanged();
    void workActionsInFlightChanged();
    void workActionErrorsChanged();
    void workActionIdempotencyKeysChanged();
    void obligationActionsInFlightChanged();
    void obligationActionErrorsChanged();
    void lastResolvedObligationChanged();
    void lastResolvedPositionChanged();
    void obligationActionKeysChanged();
    void obligationResponseInputsChanged();
    void obligationActionTokensChanged();
    void obligationProgressChanged();
    /// A settings write started from QML ended; `succeeded` is what the C++ operation returned.
    void configurationMutationFinished(int ticket, bool succeeded);
    void routerConnectFinished(int ticket, bool succeeded);

private:
    // The sign-in an operation started under: a sign-out or another owner's data ends it.
    struct SignInMark
    {
        quint64 epoch = 0;
    };
    SignInMark signInMark() const { return {m_signInEpoch}; }
    bool isSameSignIn(SignInMark mark) const { return mark.epoch == m_signInEpoch; }
    bool isCurrentRequest(quint64 generation, const CancellationToken &cancel) const;
    Date now() const;

    void resetScopeState();
    void finishLoading(quint64 generation);
    void applyDisabledCapability();
    // The steps of refreshOverview. Each one that awaits tells whether the load goes on: false
    // once the model is gone, the request is no longer current or the load has ended.
    /// After an await of a load: whether the model is still there and the request current; a
    /// request overtaken ends its loading.
    static bool loadGoesOn(const QPointer<EmailZoomableInboxViewModel> &self, quint64 generation,
                           const CancellationToken &cancel);
    void adoptAccountScope(const QStringList &selection, const QStringList &connected);
    QCoro::Task<bool> loadSavedOverview(QStringList selection, QStringList connected, quint64 generation,
                                        CancellationToken cancel);
    void adoptCacheSession(const std::optional<EmailOverviewCacheSession> &session, const QStringList &selection);
    QCoro::Task<bool> readSavedCopy(std::shared_ptr<EmailOverviewCache> cache, QStringList selection,
                                    QStringList connected, std::optional<EmailOverviewCacheSession> session,
                                    quint64 generation, CancellationToken cancel);
    /// Shows the cloud's Overview, or what kept it from loading.
    QCoro::Task<bool> loadCloudOverview(QStringList selection, quint64 generation, CancellationToken cancel);
    QCoro::Task<bool> fetchAndShowOverview(QStringList selection, quint64 generation, CancellationToken cancel);
    void showCloudOverview(const InboxOverviewProjection &page);
    QCoro::Task<InboxCheckpointRecord> ensureCheckpoint(QStringList accountIds);
    QList<MailObligationRecord> mergeObligationProgress(const QList<MailObligationRecord> &needsYou,
                                                        const std::optional<QString> &checkpointId);
    void applySavedOverview(const EmailOverviewCacheSnapshot &snapshot);
    void applyLoadFailure(std::exception_ptr error);
    QCoro::Task<void> finishLoadWithRouterAndActivity(quint64 generation, CancellationToken cancel);
    void applyObligationToNeedsYou(const MailObligationRecord &record, qint64 position);
    void installObligation(const MailObligationRecord &record, qint64 position, const QString &requestId);
    void finishObligationAction(const QString &requestId, const QUuid &token);
    void releaseWorkAction(const QString &eventId, const QUuid &token);

    // The steps of performObligationAction.
    /// Keeps the answer sent under `memo` for a retry; false, with the request's error, when a
    /// retry would send another answer than the first attempt.
    bool rememberObligationAnswer(const QString &requestId, const QString &memo,
                                  const std::optional<ObligationResponse> &response);
    void markObligationActionStarted(const QString &requestId, MailObligationStatus status, const QString &memo,
                                     const QString &idempotencyKey, const QUuid &token);
    QCoro::Task<MailObligationMutationResult> sendObligationAction(MailObligationRecord obligation,
                                                                   MailObligationStatus status,
                                                                   std::optional<ObligationResponse> response,
                                                                   QString idempotencyKey);
    /// Shows the request the cloud confirmed; false, with the request's error, when the Overview
    /// already holds a later revision of it.
    bool installConfirmedObligation(const MailObligationRecord &asked, const MailObligationRecord &changed,
                                    const QString &memo, qint64 position);
    void showObligationActionFailure(const MailObligationRecord &obligation, const QString &memo, qint64 position,
                                     std::exception_ptr failure);

    // The steps of performWorkAction.
    /// Whether the Overview still shows the work as the card was drawn from it; if not, the card
    /// is told to review it again.
    bool isWorkAsShown(const InboxWorkEventRecord &event);
    QCoro::Task<InboxWorkMutationResult> sendWorkAction(InboxWorkUserAction action, InboxWorkEventRecord event,
                                                        QString idempotencyKey);
    static bool workResultBelongs(InboxWorkUserAction action, const InboxWorkEventRecord &asked,
                                  const InboxWorkEventRecord &returned);
    void showWorkActionResult(InboxWorkUserAction action, const InboxWorkMutationResult &result, const QString &memo);
    int startConfigurationMutation(std::function<QCoro::Task<bool>()> write);

    // The steps of migrateLegacySavedFilters.
    bool hasMigrationEnded(SignInMark signIn, const CancellationToken &cancel) const;
    /// One saved filter created as a view and read back: `readBack` is the cloud's configuration
    /// after it, unless the import failed or the run ended.
    struct LegacyViewImport
    {
        enum class Outcome { imported, alreadyHeld, failed, ended };
        Outcome outcome;
        std::optional<InboxConfigurationSnapshot> readBack;
    };
    QCoro::Task<LegacyViewImport> importLegacyView(std::shared_ptr<const HalvicInboxCloudClient> client,
                                                   EmailLegacyRuleMigrationCandidate candidate, SignInMark signIn,
                                                   CancellationToken cancel);
    /// Whether the run goes on: false once the sign-in it started under has ended.
    QCoro::Task<bool> showActivityAfterImport(std::shared_ptr<const HalvicInboxCloudClient> client, SignInMark signIn,
                                              CancellationToken cancel);
    void showLegacyRuleMigrationOutcome(qint64 imported, qint64 failed);

    // Writes that announce only a real change, and in-place updates that always announce.
    void setCacheSession(const std::optional<EmailOverviewCacheSession> &value);
    void setConnectedAccountIds(const QStringList &value);
    void setOverview(const InboxOverviewProjection &value);
    void setConfiguration(const std::optional<InboxConfigurationSnapshot> &value);
    void setCapability(EmailInboxCapabilityState value);
    void setActivity(const QList<InboxAuditEventRecord> &value);
    void setRouterConnection(const std::optional<HalvicRouterConnectionRecord> &value);
    void setPairingCode(const std::optional<HalvicRouterPairingCode> &value);
    void setLoading(bool value);
    void setMutating(bool value);
    void setHasLoaded(bool value);
    void setErrorMessage(const std::optional<QString> &value);
    void setStatusMessage(const std::optional<QString> &value);
    void setLastRefreshAt(const std::optional<Date> &value);
    void setShowingCachedOverview(bool value);
    void setCacheErrorMessage(const std::optional<QString> &value);
    void setSelectedAccountIds(const QStringList &value);
    void setLoadingContinuation(const std::optional<InboxOverviewSection> &value);
    void setMigratingLegacyRules(bool value);
    void setLegacyRuleMigrationMessage(const std::optional<QString> &value);
    void setWorkActionsInFlight(const QMap<QString, InboxWorkUserAction> &value);
    void setWorkActionErrors(const QMap<QString, QString> &value);
    void setWorkActionIdempotencyKeys(const QMap<QString, QString> &value);
    void setObligationActionsInFlight(const QMap<QString, MailObligationStatus> &value);
    void setObligationActionErrors(const QMap<QString, QString> &value);
    void setLastResolvedObligation(const std::optional<MailObligationRecord> &value);
    void setLastResolvedPosition(qint64 value);
    void setObligationActionKeys(const QMap<QString, QString> &value);
    void setObligationResponseInputs(const QMap<QString, ObligationResponse> &value);
    void setObligationActionTokens(const QMap<QString, QUuid> &value);
    void setObligationProgress(const QMap<QString, ObligationProgress> &value);
    void countRequestGeneration();
    void countScopeGeneration();

    const std::shared_ptr<const HalvicInboxCloudClient> m_client;
    const std::shared_ptr<EmailOverviewCache> m_cache;
    /// Where the saved copy is read and written, one step at a time, off the GUI thread.
    std::unique_ptr<QThreadPool> m_cacheExecutor;
    EmailReviewArchiveViewModel *const m_reviews;
    std::function<Date()> m_clock;

    std::optional<EmailOverviewCacheSession> m_cacheSession;
    QStringList m_connectedAccountIds;
    quint64 m_requestGeneration = 0;
    quint64 m_scopeGeneration = 0;
    InboxOverviewProjection m_overview;
    std::optional<InboxConfigurationSnapshot> m_configuration;
    EmailInboxCapabilityState m_capability = EmailInboxCapabilityState::unknown;
    QList<InboxAuditEventRecord> m_activity;
    std::optional<HalvicRouterConnectionRecord> m_routerConnection;
    std::optional<HalvicRouterPairingCode> m_pairingCode;
    bool m_isLoading = false;
    bool m_isMutating = false;
    bool m_hasLoaded = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_statusMessage;
    std::optional<Date> m_lastRefreshAt;
    bool m_isShowingCachedOverview = false;
    std::optional<QString> m_cacheErrorMessage;
    QStringList m_selectedAccountIds;
    std::optional<InboxOverviewSection> m_loadingContinuation;
    bool m_isMigratingLegacyRules = false;
    std::optional<QString> m_legacyRuleMigrationMessage;
    QMap<QString, InboxWorkUserAction> m_workActionsInFlight;
    QMap<QString, QString> m_workActionErrors;
    QMap<QString, QString> m_workActionIdempotencyKeys;
    QMap<QString, MailObligationStatus> m_obligationActionsInFlight;
    QMap<QString, QString> m_obligationActionErrors;
    std::optional<MailObligationRecord> m_lastResolvedObligation;
    qint64 m_lastResolvedPosition = 0;
    QMap<QString, QString> m_obligationActionKeys;
    QMap<QString, ObligationResponse> m_obligationResponseInputs;
    QMap<QString, QUuid> m_obligationActionTokens;
    QMap<QString, ObligationProgress> m_obligationProgress;

    // Not observed: which attempt owns a work event's in-flight mark and the paging mark, so that
    // an attempt whose reply came after a reload still releases what it holds, and never what a
    // newer attempt holds.
    QMap<QString, QUuid> m_workActionTokens;
    QUuid m_continuationToken;
    /// Counted up at every sign-out and at every change of the local data's owner session.
    quint64 m_signInEpoch = 0;
    int m_nextTicket = 0;
    // The QML form of the Overview, made once per change: a page of hundreds of records.
    mutable std::optional<QVariantMap> m_overviewVariant;
    bool m_lastChangeMetNewerRevision = false;
};

} // namespace halvic
