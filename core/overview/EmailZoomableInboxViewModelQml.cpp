/*
 * Connects the view model to QML: getters turn typed state into variants, and the entry points
 * turn variants back into typed records and start the matching coroutine. An argument that does
 * not decode stops the operation, except that a bad saved filter is just left out. Configuration
 * edits and the router connection return a ticket number, and a signal carrying that ticket later
 * reports success or failure. The coroutine overloads share their names with these entry points
 * and are told apart by the trailing CancellationToken.
 */
#include "EmailZoomableInboxEquality.h"
#include "EmailZoomableInboxViewModel.h"
#include "core/model/EmailFeedGroupRule.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Records come back from QML in the JSON form they were handed out in; one that no longer
// decodes is dropped, as a card can only ask for what it was shown.
template<typename Record>
std::optional<Record> decoded(const QVariant &value)
{
    // Absent and undecodable both come out as none. Where an argument is optional, the caller has
    // to test the variant itself to tell the two apart, as performObligationAction and updateFocus
    // do. A QVariantMap argument is not null here even when it is empty, so it goes on to
    // fromJson.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // Only exceptions derived from std::exception count as a failed decode; others pass through to
    // the caller.
    try {
        return Record::fromJson(QJsonValue::fromVariant(value));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// A missing text becomes an invalid QVariant, which QML sees as undefined, so it stays distinct
// from an empty string.
QVariant optionalQmlText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

} // namespace

// --- What the properties read. ---

QVariantMap EmailZoomableInboxViewModel::overviewVariant() const
{
    // Converted on the first read and then served from the cache. Code that changes m_overview
    // must also reset m_overviewVariant, or QML keeps seeing the old overview.
    if (!m_overviewVariant)
        m_overviewVariant = m_overview.toJson().toVariantMap();
    return *m_overviewVariant;
}

QVariantMap EmailZoomableInboxViewModel::hasMoreInSection() const
{
    // A section without a continuation still has an entry, which reads false. The keys are raw
    // texts of the same enum that loadMoreOverview parses, so QML can hand a key on to it.
    const InboxOverviewContinuation &next = m_overview.continuation;
    return {
        {toRaw(InboxOverviewSection::needsYou), next.needsYou.has_value()},
        {toRaw(InboxOverviewSection::summaries), next.summaries.has_value()},
        {toRaw(InboxOverviewSection::handledByZovo), next.handledByZovo.has_value()},
        {toRaw(InboxOverviewSection::routingConflicts), next.routingConflicts.has_value()},
        {toRaw(InboxOverviewSection::security), next.security.has_value()},
    };
}

QVariant EmailZoomableInboxViewModel::configurationVariant() const
{
    return observed::optionalRecord(m_configuration);
}

QVariantList EmailZoomableInboxViewModel::activityVariant() const
{
    return observed::recordList(m_activity);
}

QVariant EmailZoomableInboxViewModel::routerConnectionVariant() const
{
    return observed::optionalRecord(m_routerConnection);
}

QVariant EmailZoomableInboxViewModel::pairingCodeVariant() const
{
    return observed::optionalRecord(m_pairingCode);
}

QDateTime EmailZoomableInboxViewModel::lastRefreshAtDateTime() const
{
    // With no refresh time set, QML gets an invalid QDateTime, not the current time.
    return m_lastRefreshAt ? m_lastRefreshAt->toDateTime() : QDateTime();
}

QString EmailZoomableInboxViewModel::loadingContinuationText() const
{
    // An empty text stands for no section being loaded.
    return m_loadingContinuation ? toRaw(*m_loadingContinuation) : QString();
}

QVariantMap EmailZoomableInboxViewModel::workActionsInFlightVariant() const
{
    // The map is built anew on each read, so changes QML makes to its copy do not reach
    // m_workActionsInFlight.
    QVariantMap map;
    for (auto it = m_workActionsInFlight.cbegin(); it != m_workActionsInFlight.cend(); ++it)
        map.insert(it.key(), toRaw(it.value()));
    return map;
}

QVariantMap EmailZoomableInboxViewModel::workActionErrorsVariant() const
{
    return observed::textMap(m_workActionErrors);
}

QVariantMap EmailZoomableInboxViewModel::workActionIdempotencyKeysVariant() const
{
    return observed::textMap(m_workActionIdempotencyKeys);
}

QVariantMap EmailZoomableInboxViewModel::obligationActionsInFlightVariant() const
{
    QVariantMap map;
    for (auto it = m_obligationActionsInFlight.cbegin(); it != m_obligationActionsInFlight.cend(); ++it)
        map.insert(it.key(), toRaw(it.value()));
    return map;
}

QVariantMap EmailZoomableInboxViewModel::obligationActionErrorsVariant() const
{
    return observed::textMap(m_obligationActionErrors);
}

QVariant EmailZoomableInboxViewModel::lastResolvedObligationVariant() const
{
    return observed::optionalRecord(m_lastResolvedObligation);
}

QVariantMap EmailZoomableInboxViewModel::obligationActionKeysVariant() const
{
    return observed::textMap(m_obligationActionKeys);
}

QVariantMap EmailZoomableInboxViewModel::obligationResponseInputsVariant() const
{
    return observed::recordMap(m_obligationResponseInputs);
}

QVariantMap EmailZoomableInboxViewModel::obligationActionTokensVariant() const
{
    QVariantMap map;
    // Tokens go out in upper case without braces: one whose default text ends in "9ab1}" ends in
    // "9AB1" here. Text compared with it must use the same form, as string comparison is
    // case-sensitive.
    for (auto it = m_obligationActionTokens.cbegin(); it != m_obligationActionTokens.cend(); ++it)
        map.insert(it.key(), it.value().toString(QUuid::WithoutBraces).toUpper());
    return map;
}

QVariantMap EmailZoomableInboxViewModel::obligationProgressVariant() const
{
    QVariantMap map;
    for (auto it = m_obligationProgress.cbegin(); it != m_obligationProgress.cend(); ++it) {
        // The checkpointId key is present even when the progress has no checkpoint; its value is
        // then undefined in QML.
        map.insert(it.key(),
                   QVariantMap{
                       {u"record"_s, it.value().record.toJson().toVariantMap()},
                       {u"checkpointId"_s, optionalQmlText(it.value().checkpointId)},
                       {u"position"_s, it.value().position},
                   });
    }
    return map;
}

// --- Operations started from QML. ---

void EmailZoomableInboxViewModel::refreshCapability()
{
    // The token argument selects the coroutine overload; without it the call would name this same
    // void method. QCoro tasks start eagerly, so the work has begun before connect receives the
    // task, and the callback is empty because nothing is left to do at the end. QML is given no
    // token, so it cannot cancel the operation through one.
    QCoro::connect(refreshCapability(CancellationToken()), this, [] {});
}

void EmailZoomableInboxViewModel::refreshOverview(const QStringList &selectedAccountIds,
                                                  const QStringList &connectedAccountIds)
{
    QCoro::connect(refreshOverview(selectedAccountIds, connectedAccountIds, CancellationToken()), this, [] {});
}

void EmailZoomableInboxViewModel::migrateLegacySavedFilters(const QVariantList &rules)
{
    QList<EmailFeedGroupRule> decodedRules;
    // A rule that does not decode does not hold up the others: of 3 rules with 1 bad, 2 are passed
    // on in their old order.
    for (const QVariant &rule : rules) {
        if (auto one = decoded<EmailFeedGroupRule>(rule))
            decodedRules.append(std::move(*one));
    }
    QCoro::connect(migrateLegacySavedFilters(decodedRules, CancellationToken()), this, [] {});
}

void EmailZoomableInboxViewModel::startNextCheckpoint()
{
    QCoro::connect(startNextCheckpoint(CancellationToken()), this, [] {});
}

void EmailZoomableInboxViewModel::completeCurrentCheckpoint()
{
    QCoro::connect(completeCurrentCheckpoint(CancellationToken()), this, [] {});
}

void EmailZoomableInboxViewModel::loadMoreOverview(const QString &section)
{
    // A text that names no section starts nothing, and QML is not told.
    if (const auto chosen = fromRaw<InboxOverviewSection>(section))
        QCoro::connect(loadMoreOverview(*chosen, CancellationToken()), this, [] {});
}

void EmailZoomableInboxViewModel::submitObligationResponse(const QVariantMap &obligation, const QVariantMap &response)
{
    // Both parts are required here, unlike in performObligationAction, where the response may be
    // absent.
    const auto record = decoded<MailObligationRecord>(obligation);
    const auto answer = decoded<ObligationResponse>(response);
    if (record && answer)
        QCoro::connect(submitObligationResponse(*record, *answer, CancellationToken()), this, [] {});
}

void EmailZoomableInboxViewModel::performObligationAction(const QVariantMap &obligation, const QString &status,
                                                          const QVariant &response)
{
    const auto record = decoded<MailObligationRecord>(obligation);
    const auto target = fromRaw<MailObligationStatus>(status);
    const auto answer = decoded<ObligationResponse>(response);
    // An absent response is allowed and goes on as an empty answer. One that was given but did not
    // decode stops the action, which would otherwise be sent as if the user had given no response.
    if (!record || !target || (response.isValid() && !response.isNull() && !answer))
        return;
    QCoro::connect(performObligationAction(*record, *target, answer, CancellationToken()), this, [] {});
}

void EmailZoomableInboxViewModel::performWorkAction(const QString &action, const QVariantMap &event)
{
    // Both the action text and the event must be understood, or nothing is started.
    const auto chosen = fromRaw<InboxWorkUserAction>(action);
    const auto record = decoded<InboxWorkEventRecord>(event);
    if (chosen && record)
        QCoro::connect(performWorkAction(*chosen, *record, CancellationToken()), this, [] {});
}

void EmailZoomableInboxViewModel::refreshSettings()
{
    QCoro::connect(refreshSettings(CancellationToken()), this, [] {});
}

// Starts one configuration write and returns the ticket that configurationMutationFinished will
// carry. The write function is destroyed when this method returns, so it must be a plain function
// that hands back a task: a lambda that was itself a coroutine would lose its captures once it had
// suspended.
int EmailZoomableInboxViewModel::startConfigurationMutation(std::function<QCoro::Task<bool>()> write)
{
    const int ticket = ++m_nextTicket;
    // The signal is queued rather than emitted on the spot, so the caller holds its ticket before
    // the signal with that number arrives.
    if (!write) {
        // Nothing to send (a record that no longer decodes): the caller still hears back.
        QMetaObject::invokeMethod(
            this, [this, ticket] { Q_EMIT configurationMutationFinished(ticket, false); }, Qt::QueuedConnection);
        return ticket;
    }
    // The view model is the context object, so the callback is not run if it is destroyed before
    // the write finishes.
    QCoro::connect(write(), this,
                   [this, ticket](bool succeeded) { Q_EMIT configurationMutationFinished(ticket, succeeded); });
    return ticket;
}

int EmailZoomableInboxViewModel::updatePolicy(const QString &triagePrompt, const QString &digestPrompt,
                                              const QVariant &accountIds)
{
    // Null or undefined means no account list was given, and this is kept apart from an empty one:
    // null becomes nullopt, while [] becomes a list of zero ids.
    const std::optional<QStringList> ids =
        accountIds.isValid() && !accountIds.isNull() ? std::optional(accountIds.toStringList()) : std::nullopt;
    return startConfigurationMutation([this, triagePrompt, digestPrompt, ids] {
        return updatePolicy(triagePrompt, digestPrompt, ids, CancellationToken());
    });
}

int EmailZoomableInboxViewModel::updateView(const QVariantMap &view, const QString &name, const QString &matchingPrompt,
                                            const QString &synthesisPrompt)
{
    const auto record = decoded<InboxViewRecord>(view);
    // The braces make an empty std::function, which startConfigurationMutation answers with a
    // ticket and a queued false.
    if (!record)
        return startConfigurationMutation({});
    return startConfigurationMutation([this, record = *record, name, matchingPrompt, synthesisPrompt] {
        return updateView(record, name, matchingPrompt, synthesisPrompt, CancellationToken());
    });
}

int EmailZoomableInboxViewModel::updateFocus(const QVariantMap &focus, const QString &name, const QString &intent,
                                             const QString &matchingPrompt, const QVariant &action)
{
    const auto record = decoded<FocusRecord>(focus);
    const auto focusAction = decoded<InboxFocusActionRecord>(action);
    // With no action given, focusAction is empty and the update goes ahead. An action that was
    // given but did not decode also leaves focusAction empty, so the variant is tested as well to
    // make that case fail.
    if (!record || (action.isValid() && !action.isNull() && !focusAction))
        return startConfigurationMutation({});
    return startConfigurationMutation([this, record = *record, name, intent, matchingPrompt, focusAction] {
        return updateFocus(record, name, intent, matchingPrompt, focusAction, CancellationToken());
    });
}

int EmailZoomableInboxViewModel::updateBotConfiguration(const QVariantMap &bot, const QString &routerInstructions,
                                                        const QVariantList &targetBots, const QStringList &capabilities)
{
    const auto record = decoded<BotConfigurationRecord>(bot);
    QList<InboxTargetBotRecord> targets;
    for (const QVariant &target : targetBots) {
        const auto one = decoded<InboxTargetBotRecord>(target);
        // One bad target fails the whole update: with 3 targets and the second undecodable,
        // nothing is sent. Skipping it would write a shorter list than QML passed in.
        if (!one)
            return startConfigurationMutation({});
        targets.append(*one);
    }
    if (!record)
        return startConfigurationMutation({});
    return startConfigurationMutation([this, record = *record, routerInstructions, targets, capabilities] {
        return updateBotConfiguration(record, routerInstructions, targets, capabilities, CancellationToken());
    });
}

int EmailZoomableInboxViewModel::setViewLifecycle(const QVariantMap &view, const QString &state)
{
    const auto record = decoded<InboxViewRecord>(view);
    const auto lifecycle = fromRaw<InboxLifecycleState>(state);
    // A state text that fromRaw does not know is answered like a bad record, with a ticket and a
    // later false.
    if (!record || !lifecycle)
        return startConfigurationMutation({});
    return startConfigurationMutation([this, record = *record, lifecycle = *lifecycle] {
        return setViewLifecycle(record, lifecycle, CancellationToken());
    });
}

int EmailZoomableInboxViewModel::setFocusLifecycle(const QVariantMap &focus, const QString &state)
{
    const auto record = decoded<FocusRecord>(focus);
    const auto lifecycle = fromRaw<InboxLifecycleState>(state);
    if (!record || !lifecycle)
        return startConfigurationMutation({});
    return startConfigurationMutation([this, record = *record, lifecycle = *lifecycle] {
        return setFocusLifecycle(record, lifecycle, CancellationToken());
    });
}

// This method and the next three follow one path: decode the record, then start the overload that
// takes it typed. A map holding another kind of record is turned away only if fromJson throws on
// it.
int EmailZoomableInboxViewModel::returnBotManagementToZovo(const QVariantMap &bot)
{
    const auto record = decoded<BotConfigurationRecord>(bot);
    if (!record)
        return startConfigurationMutation({});
    return startConfigurationMutation(
        [this, record = *record] { return returnBotManagementToZovo(record, CancellationToken()); });
}

int EmailZoomableInboxViewModel::returnPolicyManagementToZovo(const QVariantMap &policy)
{
    const auto record = decoded<InboxPolicyRecord>(policy);
    if (!record)
        return startConfigurationMutation({});
    return startConfigurationMutation(
        [this, record = *record] { return returnPolicyManagementToZovo(record, CancellationToken()); });
}

int EmailZoomableInboxViewModel::returnViewManagementToZovo(const QVariantMap &view)
{
    const auto record = decoded<InboxViewRecord>(view);
    if (!record)
        return startConfigurationMutation({});
    return startConfigurationMutation(
        [this, record = *record] { return returnViewManagementToZovo(record, CancellationToken()); });
}

int EmailZoomableInboxViewModel::returnFocusManagementToZovo(const QVariantMap &focus)
{
    const auto record = decoded<FocusRecord>(focus);
    if (!record)
        return startConfigurationMutation({});
    return startConfigurationMutation(
        [this, record = *record] { return returnFocusManagementToZovo(record, CancellationToken()); });
}

int EmailZoomableInboxViewModel::undoActivity(const QVariantMap &entry)
{
    // An undo runs as a configuration write, so it finishes through configurationMutationFinished
    // like the edits.
    const auto record = decoded<InboxAuditEventRecord>(entry);
    if (!record)
        return startConfigurationMutation({});
    return startConfigurationMutation([this, record = *record] { return undoActivity(record, CancellationToken()); });
}

int EmailZoomableInboxViewModel::connectRouter(const QString &webhookURL, const QString &senderKey)
{
    // The counter is shared with configuration writes, but the result comes through
    // routerConnectFinished. If the counter stands at 6, a view update takes 7 and a router
    // connection after it takes 8, so the two signals do not carry the same number for different
    // calls.
    const int ticket = ++m_nextTicket;
    QCoro::connect(connectRouter(webhookURL, senderKey, CancellationToken()), this,
                   [this, ticket](bool succeeded) { Q_EMIT routerConnectFinished(ticket, succeeded); });
    return ticket;
}

void EmailZoomableInboxViewModel::createRouterPairingCode()
{
    // Unlike connectRouter, this hands QML no ticket and emits no finish signal from here.
    QCoro::connect(createRouterPairingCode(CancellationToken()), this, [] {});
}

void EmailZoomableInboxViewModel::disconnectRouter()
{
    QCoro::connect(disconnectRouter(CancellationToken()), this, [] {});
}

QVariant EmailZoomableInboxViewModel::focusForAnalysis(const QVariantMap &analysis) const
{
    const auto record = decoded<MailAnalysisRecord>(analysis);
    // An analysis that does not decode gives undefined in QML. The record's type picks the focus
    // overload, so this and focusForWorkEvent may share the name focus and still look up
    // differently.
    return record ? observed::optionalRecord(focus(*record)) : QVariant();
}

QVariant EmailZoomableInboxViewModel::focusForWorkEvent(const QVariantMap &event) const
{
    const auto record = decoded<InboxWorkEventRecord>(event);
    return record ? observed::optionalRecord(focus(*record)) : QVariant();
}

QVariant EmailZoomableInboxViewModel::viewForDigest(const QVariantMap &digest) const
{
    const auto record = decoded<InboxDigestRecord>(digest);
    return record ? observed::optionalRecord(view(*record)) : QVariant();
}

bool EmailZoomableInboxViewModel::workEventHasCurrentApprovalRequest(const QVariantMap &event)
{
    const auto record = decoded<InboxWorkEventRecord>(event);
    // False covers both an event that does not decode and one without a current request. No time
    // is passed in here, unlike in the two methods below.
    return record && record->hasCurrentApprovalRequest();
}

bool EmailZoomableInboxViewModel::workEventAllowsUserApproval(const QVariantMap &event) const
{
    const auto record = decoded<InboxWorkEventRecord>(event);
    // The answer depends on now() and so holds for the moment of the call. A QML binding does not
    // run again just because time has passed.
    return record && record->allowsUserApproval(now());
}

bool EmailZoomableInboxViewModel::workEventProposalIsCurrent(const QVariantMap &event) const
{
    const auto record = decoded<InboxWorkEventRecord>(event);
    // An event without a proposal gives false; that test has to come before the proposal is
    // dereferenced.
    return record && record->proposal && record->proposal->isCurrent(now());
}

} // namespace halvic
