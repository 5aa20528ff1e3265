#pragma once

#include "WorkspaceTask.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "core/model/EmailWorkspaceSnapshotPatch.h"
#include "core/session/EmailBackendHydrationHandlers.h"
#include "core/session/EmailBackendSyncActivity.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace halvic {

class EmailArchiveCoordinator;
class EmailLocalActionOverlayCoordinator;
class EmailWorkspaceActor;
class EmailWorkspaceContactSuggestions;
class EmailWorkspaceContext;
class EmailWorkspaceFocus;
class EmailWorkspaceSnapshotWrites;
class EmailWorkspaceStorage;

/// What the workspace actor and the hydration coordinator hand back to the mail window: the
/// actor's snapshots shown with what is still in flight laid over them, the actor's adoption of
/// a loaded snapshot, the coordinator's deliveries (accounts, pages, removals, activity) and the
/// purge of the mail of accounts no longer connected. Made and owned by the workspace model; it
/// reads and changes the snapshot and the session through the context, the archives and the
/// changes in flight through their coordinators, and writes, figures, focus and suggestions
/// through their rooms. What follows on the model's own state (the first screen, the loaded flag,
/// the warm-up, the live-sync status, the retry of turned-away operations) it asks for by signal.
/// A delivery of an ended session changes nothing. GUI thread only.
class EmailWorkspaceAdoption : public QObject
{
    Q_OBJECT

public:
    EmailWorkspaceAdoption(EmailWorkspaceContext &context, EmailWorkspaceStorage &storage,
                           EmailWorkspaceSnapshotWrites &snapshotWrites, EmailWorkspaceFocus &focus,
                           EmailWorkspaceContactSuggestions &contactSuggestions, EmailArchiveCoordinator &archives,
                           EmailLocalActionOverlayCoordinator &overlays);
    ~EmailWorkspaceAdoption() override;

    /// Shows a snapshot the actor returned, keeping what is in flight on screen: the local archive
    /// state and the pending read and flag changes are laid over it, and the archive-adjusted
    /// form is written back when it changed.
    void adoptActorSnapshot(const EmailWorkspaceSnapshot &snapshot, const QList<EmailWorkspaceSnapshotPatch> &patches);
    /// Lets go of confirmed archives whose thread has left the inbox of `snapshot` (or is gone).
    void dropConfirmedArchives(const EmailWorkspaceSnapshot &snapshot);
    /// Hands `snapshot`, now on screen, to the actor, which the mail actions run on; a sync waits for it.
    void startActorAdoption(const EmailWorkspaceSnapshot &snapshot);
    /// The actor's adoption started last; none before the first or after a sign-out.
    const std::shared_ptr<WorkspaceTask<>> &actorAdoptionTask() const { return m_actorAdoptionTask; }
    /// Gives the actor's adoption of the ending session, for the sign-out cleanup to wait for.
    QList<std::shared_ptr<WorkspaceTaskBase>> takeActorAdoptionForSignOut();

    // --- The hydration handlers and their deliveries. ---
    /// The handlers for `generation`, each holding this collaborator weakly: once the model is
    /// gone, or the generation is stale, a delivery changes nothing.
    EmailBackendHydrationHandlers makeHydrationHandlers(quint64 generation);
    QCoro::Task<> applyHydratedAccounts(QList<EmailBackendAccount> accounts, quint64 generation);
    /// Throws the actor's failure.
    QCoro::Task<> replaceHydratedMessages(ChunkedList<EmailMessageProjection> messages, quint64 generation);
    QCoro::Task<> upsertHydratedMessages(ChunkedList<EmailMessageProjection> messages, quint64 generation);
    QCoro::Task<> removeMessages(QStringList ids, quint64 generation);
    QCoro::Task<> applySyncActivity(EmailBackendSyncActivity activity, quint64 generation);

    // --- Purge of disconnected accounts. ---
    /// True when data was removed and adopted. Without a generation the session is not checked.
    QCoro::Task<bool> purgeDataForDisconnectedAccounts(bool allowPurgeToEmpty, std::optional<quint64> generation);
    /// Narrows the account filter to the connected accounts; a filter holding all of them is cleared.
    void repairAccountFilter(const QSet<QString> &connectedAccountIDs);

Q_SIGNALS:
    /// A page replaced the whole workspace: it is the loaded workspace now, and the first screen goes.
    void workspaceReplaced();
    /// Adopted mail is on screen with the focus repaired: the threads in view may warm.
    void adoptedMailShown();
    /// The coordinator reported a sync's progress or end, for the live-sync status.
    void syncActivityReported(const EmailBackendSyncActivity &activity);
    /// A sync pass ended well: the cloud answers again.
    void cloudAnswersAgain();

private:
    using Self = QPointer<EmailWorkspaceAdoption>;

    static QCoro::Task<> runReplacement(Self self, ChunkedList<EmailMessageProjection> messages, quint64 generation);
    /// Shows the page that replaced the workspace, as a load would, and ends the replacement.
    void showReplacement(const EmailWorkspaceSnapshot &saved);
    /// The actor once the snapshot writes queued before are done; none when the session ended
    /// before or meanwhile.
    static QCoro::Task<EmailWorkspaceActor *> actorAfterEarlierWrites(Self self, quint64 generation);
    static QCoro::Task<> runUpsert(Self self, ChunkedList<EmailMessageProjection> messages, quint64 generation);
    static QCoro::Task<> runRemoval(Self self, QStringList ids, quint64 generation);
    static QCoro::Task<bool> runPurge(Self self, bool allowPurgeToEmpty, std::optional<quint64> generation);
    /// The account keys, as the stored records hold them, of the accounts no longer connected;
    /// none when nothing is to be purged.
    QSet<QString> disconnectedStoredKeys(bool allowPurgeToEmpty) const;
    /// After a purge: the filter and the focus name only what is left.
    void repairAfterPurge();

    EmailWorkspaceContext &m_context;
    EmailWorkspaceStorage &m_storage;
    EmailWorkspaceSnapshotWrites &m_snapshotWrites;
    EmailWorkspaceFocus &m_focus;
    EmailWorkspaceContactSuggestions &m_contactSuggestions;
    EmailArchiveCoordinator &m_archives;
    EmailLocalActionOverlayCoordinator &m_overlays;
    std::shared_ptr<WorkspaceTask<>> m_actorAdoptionTask;
};

} // namespace halvic
