/*
 * Passes calls through to one shared context object and keeps no state of its own beyond the
 * pointer that owns it. Reads give what the context holds at that moment, many of them by
 * reference, so a reference shows later changes too. Writes go through the context's setters,
 * where the comparison with the old value, the keeping of drafts and the signals happen. This
 * class is no QObject and emits nothing itself: an observer connects to the signals of the
 * context.
 */
#pragma once

#include "EmailWorkspaceContext.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace halvic {

/// The workspace model's hold on its context (EmailWorkspaceContext): the context itself, made
/// first and gone last (this base is built before the model's rooms and outlives them), and the
/// members the screens and the model's callers reach it by, each forwarding to the context. The
/// model derives from it; nothing else does.
class EmailWorkspaceContextAccess
{
public:
    // --- Tracked state: the snapshot and the selection. ---
    EmailSelectionCoordinator *selection() const { return m_context->selection(); }
    const EmailWorkspaceSnapshot &snapshot() const { return m_context->snapshot(); }
    // The context's draft keeper, when one is set, may swap in a snapshot with the screen's newer
    // drafts, so snapshot() can differ from the argument afterwards.
    void setSnapshot(const EmailWorkspaceSnapshot &snapshot) { m_context->setSnapshot(snapshot); }
    // Without a patch this becomes an empty patch list, and the snapshot is taken whole.
    void setSnapshot(const EmailWorkspaceSnapshot &snapshot, const std::optional<EmailWorkspaceSnapshotPatch> &patch)
    {
        m_context->setSnapshot(snapshot, patch);
    }
    // The patches must be in the order the changes were made, since each is applied to the result
    // of the one before. If one in the middle no longer applies, the whole snapshot replaces what
    // was patched so far.
    void setSnapshot(const EmailWorkspaceSnapshot &snapshot, const QList<EmailWorkspaceSnapshotPatch> &patches)
    {
        m_context->setSnapshot(snapshot, patches);
    }
    // Bypasses the draft keeper, and emits both snapshot signals even when `change` alters
    // nothing.
    void modifySnapshot(const std::function<void(EmailWorkspaceSnapshot &)> &change)
    {
        m_context->modifySnapshot(change);
    }
    EmailMailCommandsViewModel *mailCommands() const { return m_context->mailCommands(); }

    // --- Services and session (untracked). ---
    /// What the model hands to each room.
    EmailWorkspaceContext &context() const { return *m_context; }
    const std::shared_ptr<EmailProjectionStore> &store() const { return m_context->store(); }
    const std::shared_ptr<EmailContentStore> &contentStore() const { return m_context->contentStore(); }
    const std::shared_ptr<EmailFeedRuleStore> &ruleStore() const { return m_context->ruleStore(); }
    const std::optional<HalvicMailCloudClient> &cloudClient() const { return m_context->cloudClient(); }
    EmailBackendHydrationCoordinator *hydrationCoordinator() const { return m_context->hydrationCoordinator(); }
    // Null until the context's startActor() has run.
    EmailWorkspaceActor *workspaceActor() const { return m_context->workspaceActor(); }
    const EmailDraftCoordinator &draftCoordinator() const { return m_context->draftCoordinator(); }
    const EmailInboxScopeStore &inboxScopeStore() const { return m_context->inboxScopeStore(); }
    // The context keeps this store in an optional and dereferences it unchecked, so it must be
    // filled before the first call.
    EmailInboxScopeStore &inboxScopeStore() { return m_context->inboxScopeStore(); }
    bool cloudSessionIsAuthorized() const { return m_context->cloudSessionIsAuthorized(); }
    quint64 cloudSessionGeneration() const { return m_context->cloudSessionGeneration(); }
    bool runsStartupMaintenance() const { return m_context->runsStartupMaintenance(); }
    bool isTrialMailbox() const { return m_context->isTrialMailbox(); }
    bool isApplyingAuthoritativeBackendReplacement() const
    {
        return m_context->isApplyingAuthoritativeBackendReplacement();
    }
    // A plain flag, not a count: after two calls with true, a single false ends the state.
    void setIsApplyingAuthoritativeBackendReplacement(bool applying)
    {
        m_context->setIsApplyingAuthoritativeBackendReplacement(applying);
    }
    // Pass the generation read before the wait. A task that noted 3 is stale once the
    // authorisation is set again, even to the same value, because that makes it 4.
    bool isCurrentSession(quint64 generation) const { return m_context->isCurrentSession(generation); }
    std::optional<EmailOverviewCacheSession> activeOwnerSession() const { return m_context->activeOwnerSession(); }
    const EmailBackendAccountStore &accountStore() const { return m_context->accountStore(); }
    const EmailAccountColorStore &accountColorStore() const { return m_context->accountColorStore(); }
    WorkspaceBackgroundWork *backgroundWork() const { return m_context->backgroundWork(); }
    bool commitsOnlyRecord() const { return m_context->commitsOnlyRecord(); }
    // Needs the opener to be set in the context: calling an empty std::function throws
    // std::bad_function_call.
    bool openAttachmentFile(const QUrl &file) const { return m_context->openAttachmentFile(file); }
    EmailCalendarInviteImporter *calendarInviteImporter() const { return m_context->calendarInviteImporter(); }

    // --- Reporting: the context's status reporter (report() itself is the model's slot). ---
    const QString &statusMessage() const { return m_context->statusMessage(); }
    void setStatusMessage(const QString &message) { m_context->setStatusMessage(message); }
    const std::optional<EmailStatusToastEvent> &statusToastEvent() const { return m_context->statusToastEvent(); }
    void setStatusToastEvent(const std::optional<EmailStatusToastEvent> &event)
    {
        m_context->setStatusToastEvent(event);
    }
    const std::optional<QString> &lastErrorMessage() const { return m_context->lastErrorMessage(); }
    // No error and an empty error text both come out as an empty string; use lastErrorMessage() to
    // tell them apart.
    QString lastErrorMessageText() const { return m_context->lastErrorMessage().value_or(QString()); }
    void setLastErrorMessage(const std::optional<QString> &message) { m_context->setLastErrorMessage(message); }
    bool isOffline() const { return m_context->isOffline(); }
    void setIsOffline(bool offline) { m_context->setIsOffline(offline); }
    // With a null `error` the earlier last error stays, while the status line and the toast still
    // show `text`.
    void reportFailure(const QString &text, std::exception_ptr error)
    {
        m_context->reportFailure(text, std::move(error));
    }

    // --- Accounts. ---
    const QList<EmailBackendAccount> &connections() const { return m_context->cachedConnections(); }
    const QList<EmailBackendAccount> &cachedConnections() const { return m_context->cachedConnections(); }
    void setCachedConnections(const QList<EmailBackendAccount> &connections)
    {
        m_context->setCachedConnections(connections);
    }
    int connectedAccountCount() const { return static_cast<int>(m_context->cachedConnections().size()); }

protected:
    // `context` must not be null, as the forwarding members dereference it without a check.
    explicit EmailWorkspaceContextAccess(std::unique_ptr<EmailWorkspaceContext> context)
        : m_context(std::move(context))
    {
    }
    // Protected and not virtual, so the model cannot be deleted through a pointer to this base.
    ~EmailWorkspaceContextAccess() = default;
    // Declaring the copy operations deleted also leaves out the implicit moves, so the context
    // cannot be moved away from under the rooms that hold references to it.
    EmailWorkspaceContextAccess(const EmailWorkspaceContextAccess &) = delete;
    EmailWorkspaceContextAccess &operator=(const EmailWorkspaceContextAccess &) = delete;

    /// The session gate, the services, the snapshot with the selection and the status reporter.
    std::unique_ptr<EmailWorkspaceContext> m_context;
};

} // namespace halvic
