#pragma once

#include "EmailStatusToastEvent.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "core/model/EmailWorkspaceSnapshotPatch.h"
#include "core/session/EmailAccountColorStore.h"
#include "core/session/EmailBackendAccountStore.h"
#include "core/session/EmailInboxScopeStore.h"
#include "core/store/EmailOverviewCacheSession.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace halvic {

class EmailBackendHydrationCoordinator;
class EmailCalendarInviteImporter;
class EmailContentStore;
class EmailDraftCoordinator;
class EmailFeedRuleStore;
class EmailMailCommandsViewModel;
class EmailProjectionStore;
class EmailSelectionCoordinator;
class EmailWorkspaceActor;
class UserDefaults;
class WorkspaceBackgroundWork;
namespace test {
struct ContextFixture;
}
struct EmailWorkspaceDependencies;

/// What every room of the workspace model shares, and nothing else: the session gate a resumed
/// task checks, the services, the snapshot on screen with the selection over it and the connected
/// accounts, and the status reporter (status line, toast, last error, offline). The model owns it, fills it while it is
/// made and hands it to each room; a room reaches its siblings through the references its
/// constructor takes, never through the context.
///
/// Observation: the snapshot and each reported value notify on their own signal. Assigning an
/// equal value is silent, except that every assignment of the snapshot emits `snapshotWritten`.
/// GUI thread only.
class EmailWorkspaceContext : public QObject
{
    Q_OBJECT

public:
    static inline const QString initialStatusMessage = QStringLiteral("Mail is ready.");

    /// Takes the stores, the cloud client, the defaults, the account stores, the draft queue and
    /// the authorisation of `dependencies`; the selection and the background work are made as
    /// children of `owner`, which outlives them.
    EmailWorkspaceContext(EmailWorkspaceDependencies &dependencies, QObject *owner);
    ~EmailWorkspaceContext() override;

    // --- The session gate. ---
    bool cloudSessionIsAuthorized() const { return m_cloudSessionIsAuthorized; }
    quint64 cloudSessionGeneration() const { return m_cloudSessionGeneration; }
    /// True while authorised under `generation`: the check every resumed task makes.
    bool isCurrentSession(quint64 generation) const
    {
        return m_cloudSessionIsAuthorized && m_cloudSessionGeneration == generation;
    }
    /// A change of the authorisation starts a new generation: work of the earlier one is stale.
    void setCloudSessionAuthorized(bool authorized);
    /// The store's active owner session; none without an open owner database.
    std::optional<EmailOverviewCacheSession> activeOwnerSession() const;
    /// Set on the way out: a commit records its change and sends nothing, since the request would
    /// be cut off with the process; the next start sends what the journal holds.
    bool commitsOnlyRecord() const { return m_commitsOnlyRecord; }
    void setCommitsOnlyRecord() { m_commitsOnlyRecord = true; }
    bool isApplyingAuthoritativeBackendReplacement() const { return m_isApplyingAuthoritativeBackendReplacement; }
    /// While set, snapshot writes are dropped: the replacement persists the authoritative state itself.
    void setIsApplyingAuthoritativeBackendReplacement(bool applying)
    {
        m_isApplyingAuthoritativeBackendReplacement = applying;
    }
    bool runsStartupMaintenance() const { return m_runsStartupMaintenance; }
    bool isTrialMailbox() const { return m_isTrialMailbox; }

    // --- Services. ---
    const std::shared_ptr<EmailProjectionStore> &store() const { return m_store; }
    const std::shared_ptr<EmailContentStore> &contentStore() const { return m_contentStore; }
    const std::shared_ptr<EmailFeedRuleStore> &ruleStore() const { return m_ruleStore; }
    const std::optional<HalvicMailCloudClient> &cloudClient() const { return m_cloudClient; }
    EmailBackendHydrationCoordinator *hydrationCoordinator() const { return m_hydrationCoordinator.get(); }
    /// Made once the first snapshot is there; none before.
    EmailWorkspaceActor *workspaceActor() const { return m_workspaceActor.get(); }
    /// Makes the actor over the snapshot on screen and the store, its waits ended with the
    /// background work; once, after the first snapshot was taken.
    void startActor();
    const EmailDraftCoordinator &draftCoordinator() const { return *m_draftCoordinator; }
    const EmailInboxScopeStore &inboxScopeStore() const { return *m_inboxScopeStore; }
    EmailInboxScopeStore &inboxScopeStore() { return *m_inboxScopeStore; }
    const EmailBackendAccountStore &accountStore() const { return m_accountStore; }
    const EmailAccountColorStore &accountColorStore() const { return m_accountColorStore; }
    UserDefaults *defaults() const { return m_defaults; }
    /// The pool work the rooms' coroutines wait for; it ends them when the model goes.
    WorkspaceBackgroundWork *backgroundWork() const { return m_backgroundWork; }
    /// The operations history; none until the model has made it.
    EmailMailCommandsViewModel *mailCommands() const { return m_mailCommands; }
    EmailCalendarInviteImporter *calendarInviteImporter() const { return m_calendarInviteImporter.get(); }
    bool openAttachmentFile(const QUrl &file) const { return m_attachmentFileOpener(file); }

    // --- The snapshot on screen, the selection over it and the connected accounts. ---
    EmailSelectionCoordinator *selection() const { return m_selection; }
    /// The connected mail accounts with their colours, as the account store last gave them.
    const QList<EmailBackendAccount> &cachedConnections() const { return m_cachedConnections; }
    void setCachedConnections(const QList<EmailBackendAccount> &connections);
    const EmailWorkspaceSnapshot &snapshot() const { return m_snapshot; }
    /// Takes a snapshot of the store (or one made from it). A draft changed on screen that it
    /// lacks, or holds in an older version, stays as the screen has it (the draft keeper says
    /// which): its write may land in the store after `snapshot` was read there.
    void setSnapshot(const EmailWorkspaceSnapshot &snapshot);
    /// Takes the result of a change: with the change's `patch` that applies to the snapshot on
    /// screen, the screen's own copy is changed the same way where it is (and ends equal to
    /// `snapshot`) when nothing else holds its lists; otherwise the screen takes `snapshot`'s
    /// lists (as setSnapshot(snapshot) would, without comparing them) and the store is readied
    /// again once the list has them, so that it does not share them with the screen at its next change.
    void setSnapshot(const EmailWorkspaceSnapshot &snapshot, const std::optional<EmailWorkspaceSnapshotPatch> &patch);
    /// The same for the patches of several changes made one after the other (none: setSnapshot).
    void setSnapshot(const EmailWorkspaceSnapshot &snapshot, const QList<EmailWorkspaceSnapshotPatch> &patches);
    /// Replaces the snapshot on screen with `snapshot` as it is.
    void takeSnapshot(const EmailWorkspaceSnapshot &snapshot);
    /// Changes the snapshot in place; always notifies, as an assignment does.
    void modifySnapshot(const std::function<void(EmailWorkspaceSnapshot &)> &change);
    /// The drafts room's say in setSnapshot: the snapshot with the screen's newer drafts, or none
    /// when `snapshot` already holds them.
    using DraftKeeper = std::function<std::optional<EmailWorkspaceSnapshot>(const EmailWorkspaceSnapshot &)>;
    void setDraftKeeper(DraftKeeper keeper) { m_draftKeeper = std::move(keeper); }

    // --- The status reporter. ---
    const QString &statusMessage() const { return m_statusMessage; }
    void setStatusMessage(const QString &message);
    const std::optional<EmailStatusToastEvent> &statusToastEvent() const { return m_statusToastEvent; }
    void setStatusToastEvent(const std::optional<EmailStatusToastEvent> &event);
    const std::optional<QString> &lastErrorMessage() const { return m_lastErrorMessage; }
    void setLastErrorMessage(const std::optional<QString> &message);
    bool isOffline() const { return m_isOffline; }
    void setIsOffline(bool offline);
    /// Shows `text` on the status line and as a fresh toast without an Undo button.
    void report(const QString &text);
    /// As report(), and keeps the failure's display text as the last error.
    void reportFailure(const QString &text, std::exception_ptr error);

Q_SIGNALS:
    void snapshotChanged();
    /// Every assignment of the snapshot, equal or not.
    void snapshotWritten();
    void cachedConnectionsChanged();
    void statusMessageChanged();
    void statusToastEventChanged();
    void lastErrorMessageChanged();
    void isOfflineChanged();

private:
    // The model makes the services that need more than the dependencies while it is made.
    friend class EmailWorkspaceViewModel;
    // A room's test makes them as the model does, without the model.
    friend struct test::ContextFixture;

    std::shared_ptr<EmailProjectionStore> m_store;
    std::shared_ptr<EmailContentStore> m_contentStore;
    std::shared_ptr<EmailFeedRuleStore> m_ruleStore;
    std::function<bool(const QUrl &)> m_attachmentFileOpener;
    std::optional<HalvicMailCloudClient> m_cloudClient;
    std::unique_ptr<EmailBackendHydrationCoordinator> m_hydrationCoordinator;
    UserDefaults *m_defaults;
    EmailBackendAccountStore m_accountStore;
    EmailAccountColorStore m_accountColorStore;
    std::optional<EmailInboxScopeStore> m_inboxScopeStore;
    std::unique_ptr<EmailWorkspaceActor> m_workspaceActor;
    std::unique_ptr<EmailDraftCoordinator> m_draftCoordinator;
    std::shared_ptr<EmailCalendarInviteImporter> m_calendarInviteImporter;
    EmailMailCommandsViewModel *m_mailCommands = nullptr;
    WorkspaceBackgroundWork *m_backgroundWork;

    bool m_cloudSessionIsAuthorized = false;
    quint64 m_cloudSessionGeneration = 0;
    bool m_commitsOnlyRecord = false;
    bool m_isApplyingAuthoritativeBackendReplacement = false;
    bool m_runsStartupMaintenance = true;
    bool m_isTrialMailbox = false;

    EmailSelectionCoordinator *m_selection;
    EmailWorkspaceSnapshot m_snapshot;
    DraftKeeper m_draftKeeper;
    QList<EmailBackendAccount> m_cachedConnections;

    QString m_statusMessage = initialStatusMessage;
    std::optional<EmailStatusToastEvent> m_statusToastEvent;
    std::optional<QString> m_lastErrorMessage;
    bool m_isOffline = false;
};

} // namespace halvic
