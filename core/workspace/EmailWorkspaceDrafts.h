#pragma once

#include "WorkspaceTask.h"
#include "cloud/mail-records/MailDraftItem.h"
#include "core/model/EmailDraftWorkItem.h"
#include "core/model/EmailThreadProjection.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "core/store/EmailOverviewCacheSession.h"

#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace halvic {

class EmailWorkspaceContext;
class EmailWorkspaceStorage;

/// The drafts of the mail window: their place in the snapshot and their writes on the draft
/// queue, the drafts changed on screen that the store may not hold yet, the draft whose compose
/// window is to open, the composers registered for flushing with the checks that keep their saves
/// in the session they were opened in, the edits a composer makes, the compose entry points, and
/// the drafts kept at sign-out for the storage that was current then. Made and owned by the
/// workspace model; it reads the session, snapshot and stores through the context, the sending
/// accounts through their room, and has the storage figures read again after a change.
///
/// Observation: `selectedDraftIDChanged` on a change of the selected draft (an equal value is
/// silent). GUI thread only.
class EmailWorkspaceDrafts : public QObject
{
    Q_OBJECT

public:
    /// How long the way out waits for draft writes that were handed over.
    static constexpr std::chrono::milliseconds exitWriteTimeout{10000};

    static inline const QString unsavedEditsText =
        QStringLiteral("Your latest unsent edits could not be saved. Keep Halvic open. Sign-in remains paused; unlock "
                       "local storage and try again.");

    /// The drafts of the snapshot at sign-out, kept until they are written into the storage
    /// that was current then.
    struct SignOutRecovery
    {
        std::optional<EmailOverviewCacheSession> owner;
        QList<EmailDraftWorkItem> drafts;
        std::function<void(const QList<EmailDraftWorkItem> &)> write;
    };

    EmailWorkspaceDrafts(EmailWorkspaceContext &context, EmailWorkspaceStorage &storage);
    ~EmailWorkspaceDrafts() override;

    // --- The draft whose compose window is to open. ---
    /// None when no window is to open; the root view opens the draft's window and sets it back.
    const std::optional<QString> &selectedDraftID() const { return m_selectedDraftID; }
    void setSelectedDraftID(const std::optional<QString> &id);
    /// The same as text, empty for none.
    QString selectedDraftIDText() const { return m_selectedDraftID.value_or(QString()); }
    void setSelectedDraftIDText(const QString &id);

    // --- Drafts of the snapshot and their persistence. ---
    /// The first draft of the snapshot with this id.
    std::optional<EmailDraftWorkItem> draft(const QString &id) const;
    /// The draft of `selectedDraftID`; none when it names no draft.
    std::optional<EmailDraftWorkItem> selectedDraft() const;
    /// Puts the draft into the snapshot and schedules its write, only while authorised.
    void upsertDraft(const EmailDraftWorkItem &draft);
    /// Replaces drafts in place (new ones are appended) and stamps the snapshot.
    void upsertDraftsInSnapshot(const QList<EmailDraftWorkItem> &drafts);
    /// Schedules the write after every earlier one; a failure shows only in the same session.
    void persistDrafts(const QList<EmailDraftWorkItem> &drafts, quint64 cloudSessionGeneration);
    const std::shared_ptr<WorkspaceTask<>> &persistenceTail() const { return m_persistenceTail; }
    /// Runs `write` on the draft queue, behind every write handed over before; rethrows its failure.
    QCoro::Task<> writeOnQueue(std::function<void()> write);
    QCoro::Task<> waitForPersistenceTail();
    /// `snapshot` with the drafts of m_draftsAheadOfStore that it lacks or holds in an older
    /// version; none when it needs none of them.
    std::optional<EmailWorkspaceSnapshot> keepingDraftsAheadOfStore(const EmailWorkspaceSnapshot &snapshot);
    /// The screen lets go of the owner's drafts: none is kept ahead of the store any more.
    void forgetDraftsAheadOfStore() { m_draftsAheadOfStore.clear(); }

    // --- Editors and edits. ---
    QUuid registerEditor(std::function<void()> flush);
    void unregisterEditor(const QUuid &id);
    /// Whether a registration may still save: it exists, the session is authorised under its
    /// generation and its owner session is the active one.
    bool isEditorCurrent(const QUuid &id) const;
    bool isEditorCurrent(const std::optional<QUuid> &id) const;
    /// Runs the flush of every registered composer that is still current; registrations stay.
    void flushEditors();
    /// The authorisation ends: no registered composer may save any more.
    void forgetEditors() { m_editors.clear(); }
    /// The application's way out: open composers hand over their edits, then every draft write
    /// handed over is carried out, waiting at most `timeout`; false when one still runs.
    bool flushForExit(std::chrono::milliseconds timeout);
    /// Asked before an export, a restore or the way out so that open compose windows hand over
    /// their edits.
    void setOpenDraftsSaver(std::function<void()> saver) { m_openDraftsSaver = std::move(saver); }
    /// Asks the open compose windows to hand over their edits; nothing without a saver.
    void saveOpenDrafts() const;
    /// The check a compose window keeps and calls before saving; none while not authorised.
    std::optional<std::function<bool()>> editorOwnership() const;
    /// Applies a composer's fields; any change withdraws an approval, failure or rejection.
    void updateDraft(const QString &id, const QStringList &to, const QStringList &cc, const QStringList &bcc,
                     const QString &subject, const QString &plainText, const std::optional<QString> &htmlBody);
    void approveDraft(const QString &id);
    void rejectDraft(const QString &id);
    void removeAttachment(const QString &draftID, const QString &attachmentID);
    /// False for an unknown or unconnected account, and for a draft that exists at the provider,
    /// has entered the send pipeline or is locked.
    bool updateSendingAccount(const QString &id, const QString &accountId);

    // --- Compose entry points. ---
    /// Throws notConfigured while signed out, a cancellation once the session changed.
    QCoro::Task<MailDraftItem> fetchPreparedDraft(QString id);
    void composeNewMessage();
    /// Opens the unsent draft of this kind for the thread when there is one, else makes one.
    void compose(EmailCompositionKind kind, const EmailThreadProjection &thread);
    void prepareDraft(const EmailThreadProjection &thread) { compose(EmailCompositionKind::reply, thread); }
    /// Throws sourceAccountRequired, or the draft service's refusal.
    void openPreparedDraft(const MailDraftItem &item);

    // --- The drafts kept at sign-out. ---
    /// Keeps the drafts on screen for the sign-out cleanup to write into the storage current
    /// now, unless drafts are kept already.
    void keepForSignOut();
    const std::optional<SignOutRecovery> &signOutRecovery() const { return m_signOutRecovery; }
    /// Writes the kept drafts on the draft queue, behind every draft write handed over before
    /// the sign-out, and lets go of them: what was written (empty when nothing was kept), or none
    /// when they could not be written (they stay kept, and the failure is shown).
    QCoro::Task<std::optional<QList<EmailDraftWorkItem>>> writeSignOutRecovery();
    /// Appends the staged files to the draft while the session they were staged in lasts; after
    /// it, to that owner's drafts kept for writing at sign-out (`writer` writes them there).
    void adoptStagedAttachments(const QString &draftID, const QList<EmailDraftAttachment> &staged, quint64 generation,
                                const std::optional<EmailOverviewCacheSession> &owner,
                                const std::function<void(const QList<EmailDraftWorkItem> &)> &writer,
                                std::exception_ptr writerFailure);

Q_SIGNALS:
    void selectedDraftIDChanged();

private:
    using Self = QPointer<EmailWorkspaceDrafts>;

    /// A composer registered for flushing at sign-out, tied to the session it was opened in.
    struct EditorRegistration
    {
        std::optional<EmailOverviewCacheSession> owner;
        quint64 generation = 0;
        std::function<void()> flush;
    };

    static QCoro::Task<> runDraftPersistence(Self self, QFuture<std::exception_ptr> written, quint64 generation);
    static bool isEditorOwnershipCurrent(const QPointer<const EmailWorkspaceContext> &context, quint64 generation,
                                         const std::optional<EmailOverviewCacheSession> &session);
    static QCoro::Task<std::optional<QList<EmailDraftWorkItem>>> writeRecovery(Self self);

    EmailWorkspaceContext &m_context;
    EmailWorkspaceStorage &m_storage;
    std::optional<QString> m_selectedDraftID;
    std::shared_ptr<WorkspaceTask<>> m_persistenceTail;
    /// The drafts changed on screen, by id, with the owner's session they were changed in, that
    /// a snapshot from the store may not hold yet: their writes run on the draft queue, apart from
    /// the store's other changes (a sync's page among them), which read the store before or after
    /// them. Each stays until a snapshot taken holds its version or a newer one.
    QHash<QString, std::pair<EmailDraftWorkItem, std::optional<EmailOverviewCacheSession>>> m_draftsAheadOfStore;
    /// Registered composers, by registration id.
    QHash<QUuid, EditorRegistration> m_editors;
    std::function<void()> m_openDraftsSaver;
    std::optional<SignOutRecovery> m_signOutRecovery;
};

} // namespace halvic
