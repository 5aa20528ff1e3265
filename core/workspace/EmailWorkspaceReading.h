#pragma once

#include "WorkspaceTask.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "core/list/EmailAllMailDerivationResult.h"
#include "core/model/EmailAttachmentProjection.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"
#include "core/reading/EmailDownloadFolder.h"
#include "core/reading/EmailProviderSearchState.h"
#include "core/reading/EmailThreadRenderDocument.h"
#include "foundation/ChunkedList.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <memory>
#include <optional>

namespace halvic {

class EmailWorkspaceContext;
class EmailWorkspaceFocus;
class EmailWorkspaceMailActions;
class EmailWorkspaceMessageBodies;
class EmailWorkspaceThreadList;

/// The reading pane's side of the mail window: the provider search, the received attachments
/// (their download, the files held back until the user agrees to open them, the invitations
/// handed to the calendar), the warm-ups the focus and the mailbox ask for, the rendered
/// documents of the shown thread and its neighbours, and marking a shown thread read. It reads the
/// session and the selection of the workspace's context, the list's caches and rows, and the
/// bodies; the mail actions mark a thread read. Made and owned by the workspace model, which hands
/// it the focus moves (`requestFocusedThreadWarmup`) and the direction of the last one. GUI
/// thread only.
class EmailWorkspaceReading : public QObject
{
    Q_OBJECT

public:
    static inline const QString downloadFolderName = QStringLiteral("halvic-email-attachments");
    static inline const QString signInToDownloadText =
        QStringLiteral("Sign in to Halvic Cloud before downloading attachments.");
    static inline const QString signInToImportText =
        QStringLiteral("Sign in to Halvic Cloud before importing calendar invites.");
    static inline const QString downloadFailedText = QStringLiteral("Attachment download failed.");
    static inline const QString providerSearchUnavailableText =
        QStringLiteral("Provider search is unavailable while signed out. Showing cached mail.");
    static inline const QString providerSearchFailedPrefix =
        QStringLiteral("Provider search failed. Showing cached mail. ");
    static inline const QString providerSearchMoreFailedPrefix =
        QStringLiteral("More provider results could not be loaded. ");

    /// `rows` are the All Mail rows the screen shows, kept by the model.
    EmailWorkspaceReading(EmailWorkspaceContext &context, EmailWorkspaceMessageBodies &bodies,
                          EmailWorkspaceThreadList &threadList, EmailWorkspaceFocus &focus,
                          EmailWorkspaceMailActions &mailActions, const EmailAllMailDerivationResult &rows);
    ~EmailWorkspaceReading() override;

    /// A focus move settled on `threadID` (empty: none): its warm-up runs one turn later.
    void requestFocusedThreadWarmup(const QString &threadID, int direction);
    /// The direction of the last move through the list, which the warm-ups lean towards.
    void setLastThreadNavigationDirection(int direction) { m_lastThreadNavigationDirection = direction; }
    /// A thread's messages as the list holds them: from the All Mail rows, else from the
    /// mailbox index (oldest first), else none.
    ChunkedList<EmailMessageProjection> messages(const EmailThreadProjection &thread);
    /// The messages of the threads, those the rows hold first, then the others in the given order.
    ChunkedList<EmailMessageProjection> messages(const QStringList &threadIDs);
    /// Cancels the search, the document builds, the pending warm-ups and the mark-read commits.
    void cancelTasks();
    /// The session ended: its search and its held-back downloads go.
    void dropSearchAndDownloadsForSignOut();
    /// The session ended: documents hold the previous owner's mail as HTML, so they go too, and
    /// builds still running are dropped.
    void dropDocumentsForSignOut();

    // --- Provider search. ---
    const EmailProviderSearchState &providerSearch() const { return m_providerSearch; }
    /// Restarts the search for the current text and account scope after `debounceMilliseconds`.
    void refreshProviderSearch(int debounceMilliseconds);
    void loadMoreProviderSearchResults();
    /// Records the hit the user opened (none clears it); opening one drops the thread selection.
    void selectProviderSearchResult(const std::optional<MailSearchResult> &result);

    // --- Attachments. ---
    const EmailDownloadFolder &downloadFolder() const { return m_downloadFolder; }
    void setDownloadFolder(const EmailDownloadFolder &folder) { m_downloadFolder = folder; }
    /// Fetches the attachment for the signed-in owner, writes it into a fresh private file and
    /// opens it; a file that could run a program waits for `openConfirmedAttachment`.
    QCoro::Task<> downloadAttachment(EmailAttachmentProjection attachment, EmailMessageProjection message);
    /// Fetches an invitation and hands it to the calendar, which is then shown.
    QCoro::Task<> importCalendarInvite(EmailAttachmentProjection attachment, EmailMessageProjection message);
    /// Downloaded files held back until the user agrees to open them.
    const QList<QUrl> &attachmentsAwaitingConfirmation() const { return m_attachmentsAwaitingConfirmation; }
    /// Opens a held-back download the user agreed to open; any other URL is refused.
    bool openConfirmedAttachment(const QUrl &file);
    /// Forgets a held-back download the user chose not to open.
    void declineAttachment(const QUrl &file) { m_attachmentsAwaitingConfirmation.removeOne(file); }

    // --- Content for display. ---
    /// Warms the bodies of the focused thread and its ten nearest neighbours.
    void preloadAroundFocusedThread(int direction);
    /// The focus (else the first thread), its five neighbours on the side of `direction` then the
    /// five on the other, nearest first; with `includingFocused` the rest of the list follows.
    QStringList threadIDsAroundFocusedThread(int direction, bool includingFocused);
    /// Preloads the mailbox `delayMilliseconds` after the last of a burst of calls.
    void preloadMailboxContent(int delayMilliseconds);
    /// Warms the focus, its neighbours and the top of the list, 48 threads at most.
    void preloadCurrentMailboxContent();
    /// Rebuilds the shown thread's document off the GUI thread; a document of another thread is
    /// dropped at once, and only the newest request's result is kept.
    void refreshSelectedThreadRenderDocument(const EmailThreadProjection &thread,
                                             const ChunkedList<EmailMessageProjection> &messages,
                                             const QSet<QString> &loadingMessageIDs);
    /// Rebuilds the complete documents of up to 32 threads around the focus, the focus first.
    void refreshThreadPreloadDocuments(bool oldestFirst);
    /// Marks the shown thread read in the cloud when it is unread, the only selected thread and
    /// All Mail is shown; nothing is shown before the commit returns, a failure stays silent.
    void autoMarkReadOnDisplay(const QString &threadID);
    const std::optional<EmailThreadRenderDocument> &selectedThreadRenderDocument() const
    {
        return m_selectedThreadRenderDocument;
    }
    const QList<EmailThreadRenderDocument> &threadPreloadRenderDocuments() const
    {
        return m_threadPreloadRenderDocuments;
    }
    /// Whether a document build runs; tests wait for it.
    bool isBuildingRenderDocuments() const
    {
        return m_selectedThreadRenderDocumentTask || m_threadPreloadDocumentsTask;
    }
    /// Mark-read commits of shown threads still running.
    const QList<std::shared_ptr<WorkspaceTask<>>> &autoMarkReadTasks() const { return m_autoMarkReadTasks; }

Q_SIGNALS:
    void providerSearchChanged();
    /// A downloaded file could run a program: the view asks the user before it is opened.
    void attachmentOpenConfirmationRequested(const QUrl &file, const QString &fileName);
    void selectedThreadRenderDocumentChanged();
    void threadPreloadRenderDocumentsChanged();

private:
    using Self = QPointer<EmailWorkspaceReading>;
    static constexpr int providerSearchPageSize = 30;
    static constexpr int focusedWarmupThreadLimit = 11;
    static constexpr int preloadDocumentThreadLimit = 32;
    static constexpr int mailboxPreloadThreadLimit = 48;
    static inline const QString importFailedText = QStringLiteral("Calendar invite import failed.");

    /// The document builds, the pending warm-ups and the mark-read commits.
    void cancelDisplayWork();

    void setProviderSearch(const EmailProviderSearchState &state);
    void stopProviderSearch();
    void startProviderSearchTask();
    static QCoro::Task<> runProviderSearch(Self self, HalvicMailCloudClient client, QString query, QStringList ids,
                                           std::optional<QString> cursor, quint64 generation, quint64 sessionGeneration,
                                           CancellationToken token);

    /// The attachment's bytes for the signed-in owner; none when signed out (told with
    /// `signInText`), failed (told with `failureText`) or when the session or owner changed.
    static QCoro::Task<std::optional<QByteArray>> fetchAttachment(Self self, QString emailID, QString attachmentID,
                                                                  QString signInText, QString failureText);
    static QCoro::Task<> runDownload(Self self, EmailAttachmentProjection attachment, EmailMessageProjection message);
    /// Writes the download into a fresh private file and opens it, or holds it back for the user.
    void openDownloaded(const QByteArray &data, const EmailAttachmentProjection &attachment);
    static QCoro::Task<> runInviteImport(Self self, EmailAttachmentProjection attachment,
                                         EmailMessageProjection message);
    void handInviteToCalendar(const QByteArray &data, const EmailAttachmentProjection &attachment,
                              const EmailMessageProjection &message);

    void setSelectedThreadRenderDocument(const std::optional<EmailThreadRenderDocument> &document);
    void setThreadPreloadRenderDocuments(const QList<EmailThreadRenderDocument> &documents);
    /// The focused-thread warm-up after a focus move settled (the reading side of it).
    void runFocusedThreadWarmup();
    QStringList threadIDsAround(int direction, bool includingFocused, qsizetype limit);
    static QCoro::Task<> markShownThreadRead(Self self, EmailThreadProjection shown);
    /// By date (oldest or newest first), equal dates by id ascending.
    static ChunkedList<EmailMessageProjection> sortMessagesForDisplay(ChunkedList<EmailMessageProjection> messages,
                                                                      bool oldestFirst);

    EmailWorkspaceContext &m_context;
    EmailWorkspaceMessageBodies &m_bodies;
    EmailWorkspaceThreadList &m_threadList;
    EmailWorkspaceFocus &m_focus;
    EmailWorkspaceMailActions &m_mailActions;
    const EmailAllMailDerivationResult &m_rows;
    int m_lastThreadNavigationDirection = 1;

    EmailProviderSearchState m_providerSearch;
    std::shared_ptr<WorkspaceTask<>> m_providerSearchTask;
    quint64 m_providerSearchGeneration = 0;
    /// The debounce of a restarted search; its timeout starts the first-page request.
    QTimer m_providerSearchDebounce;

    EmailDownloadFolder m_downloadFolder;
    QList<QUrl> m_attachmentsAwaitingConfirmation;

    std::optional<EmailThreadRenderDocument> m_selectedThreadRenderDocument;
    /// The running build of the shown thread's document; deleting it drops its result.
    QPointer<QObject> m_selectedThreadRenderDocumentTask;
    quint64 m_selectedThreadRenderDocumentGeneration = 0;
    QList<EmailThreadRenderDocument> m_threadPreloadRenderDocuments;
    QPointer<QObject> m_threadPreloadDocumentsTask;
    quint64 m_threadPreloadDocumentsGeneration = 0;
    /// The delayed mailbox preload; a restart within the delay replaces the pending one.
    QTimer m_mailboxContentPreloadTimer;
    /// Runs the focused-thread warm-up one event-loop turn after the last focus move.
    QTimer m_focusedThreadWarmupTimer;
    QString m_focusedThreadWarmupThreadID;
    int m_focusedThreadWarmupDirection = 1;
    QList<std::shared_ptr<WorkspaceTask<>>> m_autoMarkReadTasks;
};

} // namespace halvic
