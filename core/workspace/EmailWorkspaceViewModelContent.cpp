/*
 * Connects the model to the two objects that hold its reading state, m_messageBodies for message
 * contents and m_reading for search, attachments and rendered documents. Calls go down to them by
 * plain forwarding, and their change signals come back up as signals of the model, so users of the
 * model need not know either object. A few steps are done here instead: choosing the inbox
 * messages to warm up, loading one thread's contents and reading the display order setting. Losing
 * cloud authorization clears both objects through resetReadingForSignOut.
 */
#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceMessageBodies.h"
#include "EmailWorkspaceReading.h"
#include "foundation/UserDefaults.h"

#include <utility>

namespace halvic {

// Needs m_messageBodies and m_reading to exist already, and is meant to run once: a second call
// would add the same connections again and deliver each signal twice.
void EmailWorkspaceViewModel::initReading()
{
    using Bodies = EmailWorkspaceMessageBodies;
    connect(m_messageBodies.get(), &Bodies::messageContentsChanged, this,
            &EmailWorkspaceViewModel::messageContentsChanged);
    connect(m_messageBodies.get(), &Bodies::contentCacheStatusesChanged, this,
            &EmailWorkspaceViewModel::contentCacheStatusesChanged);
    connect(m_messageBodies.get(), &Bodies::messageContentRevisionChanged, this,
            &EmailWorkspaceViewModel::messageContentRevisionChanged);
    connect(m_messageBodies.get(), &Bodies::loadingContentMessageIDsChanged, this,
            &EmailWorkspaceViewModel::loadingContentMessageIDsChanged);
    using Reading = EmailWorkspaceReading;
    using Signal = void (EmailWorkspaceViewModel::*)();
    // The array type admits only signals without arguments, which lets one loop connect them all;
    // a signal with arguments needs a connect call of its own.
    const std::pair<void (Reading::*)(), Signal> readingSignals[] = {
        {&Reading::providerSearchChanged, &EmailWorkspaceViewModel::providerSearchChanged},
        {&Reading::selectedThreadRenderDocumentChanged, &EmailWorkspaceViewModel::selectedThreadRenderDocumentChanged},
        {&Reading::threadPreloadRenderDocumentsChanged, &EmailWorkspaceViewModel::threadPreloadRenderDocumentsChanged},
    };
    for (const auto &[from, to] : readingSignals)
        connect(m_reading.get(), from, this, to);
    connect(m_reading.get(), &Reading::attachmentOpenConfirmationRequested, this,
            &EmailWorkspaceViewModel::attachmentOpenConfirmationRequested);
    // The signal reports a change in either direction, so the state is read again and reading is
    // cleared only when authorization is gone.
    connect(this, &EmailWorkspaceViewModel::cloudSessionAuthorizationChanged, this, [this] {
        if (!cloudSessionIsAuthorized())
            resetReadingForSignOut();
    });
    EmailWorkspaceReading *reading = m_reading.get();
    connect(this, &EmailWorkspaceViewModel::focusedThreadWarmupRequested, reading,
            &EmailWorkspaceReading::requestFocusedThreadWarmup);
    // The direction is pushed into m_reading on each change, since it keeps its own value. Using
    // reading as the context object ends the connection with it, so the lambda cannot run on a
    // destroyed m_reading.
    connect(this, &EmailWorkspaceViewModel::lastThreadNavigationDirectionChanged, reading,
            [this] { m_reading->setLastThreadNavigationDirection(lastThreadNavigationDirection()); });
}

// Stops running work only; what has been loaded is cleared by resetReadingForSignOut.
void EmailWorkspaceViewModel::cancelReadingTasks()
{
    m_reading->cancelTasks();
    m_messageBodies->cancelTasks();
}

// The order matters: search and downloads go first, then the message bodies, and the rendered
// documents last. Should dropping the bodies make m_reading produce another document, the last
// step still removes it.
void EmailWorkspaceViewModel::resetReadingForSignOut()
{
    m_reading->dropSearchAndDownloadsForSignOut();
    m_messageBodies->dropForSignOut();
    m_reading->dropDocumentsForSignOut();
}

// Not a coroutine itself: it returns the task made by m_reading. Both arguments are taken by value
// and moved on, so the caller's objects need not outlive the call.
QCoro::Task<> EmailWorkspaceViewModel::downloadAttachment(EmailAttachmentProjection attachment,
                                                          EmailMessageProjection message)
{
    return m_reading->downloadAttachment(std::move(attachment), std::move(message));
}

QCoro::Task<> EmailWorkspaceViewModel::importCalendarInvite(EmailAttachmentProjection attachment,
                                                            EmailMessageProjection message)
{
    return m_reading->importCalendarInvite(std::move(attachment), std::move(message));
}

void EmailWorkspaceViewModel::selectProviderSearchResult(const std::optional<MailSearchResult> &result)
{
    m_reading->selectProviderSearchResult(result);
}

void EmailWorkspaceViewModel::refreshSelectedThreadRenderDocument(const EmailThreadProjection &thread,
                                                                  const ChunkedList<EmailMessageProjection> &messages,
                                                                  const QSet<QString> &loadingMessageIDs)
{
    m_reading->refreshSelectedThreadRenderDocument(thread, messages, loadingMessageIDs);
}

const std::optional<EmailThreadRenderDocument> &EmailWorkspaceViewModel::selectedThreadRenderDocument() const
{
    return m_reading->selectedThreadRenderDocument();
}

const QList<EmailThreadRenderDocument> &EmailWorkspaceViewModel::threadPreloadRenderDocuments() const
{
    return m_reading->threadPreloadRenderDocuments();
}

// Warms up the contents of all messages in inbox threads. The IDs are gathered in a set first, so
// the messages are walked once and keep the snapshot's order. Threads holding m1, m2 and m2, m3
// give three messages, with m2 requested once.
void EmailWorkspaceViewModel::preloadInboxContent()
{
    QSet<QString> ids;
    for (const auto &thread : std::as_const(snapshot().threads))
        if (thread.isInboxThread)
            for (const auto &id : thread.messageIDs)
                ids.insert(id);
    ChunkedList<EmailMessageProjection> messages;
    for (const auto &message : std::as_const(snapshot().messages))
        if (ids.contains(message.id))
            messages.append(message);
    startContentWarmup(EmailContentPreloadRequest::Source::inbox, messages, true, false);
}

// --- Messages of threads. ---

ChunkedList<EmailMessageProjection> EmailWorkspaceViewModel::messages(const EmailThreadProjection &thread)
{
    return m_reading->messages(thread);
}

ChunkedList<EmailMessageProjection> EmailWorkspaceViewModel::messages(const QStringList &threadIDs)
{
    return m_reading->messages(threadIDs);
}

// The thread is taken by value because the coroutine can suspend, and a reference to the caller's
// object might be dangling when it resumes.
QCoro::Task<> EmailWorkspaceViewModel::loadContent(EmailThreadProjection thread)
{
    const ChunkedList<EmailMessageProjection> threadMessages = messages(thread);
    const EmailContentPreloadRequest request{EmailContentPreloadRequest::Source::focusedThread, threadMessages, true,
                                             true};
    co_await loadStoredMessageContents(request, threadMessages);
}

// Without defaults, or with no order stored, the result is an empty string, so callers must treat
// that as "not set".
QString EmailWorkspaceViewModel::threadMessageDisplayOrderValue() const
{
    const UserDefaults *defaults = m_context->defaults();
    return defaults ? defaults->string(threadMessageDisplayOrderKey).value_or(QString()) : QString();
}

// --- Held by EmailWorkspaceReading. ---

const EmailDownloadFolder &EmailWorkspaceViewModel::downloadFolder() const
{
    return m_reading->downloadFolder();
}

bool EmailWorkspaceViewModel::openConfirmedAttachment(const QUrl &file)
{
    return m_reading->openConfirmedAttachment(file);
}

void EmailWorkspaceViewModel::declineAttachment(const QUrl &file)
{
    m_reading->declineAttachment(file);
}

const EmailProviderSearchState &EmailWorkspaceViewModel::providerSearch() const
{
    return m_reading->providerSearch();
}

void EmailWorkspaceViewModel::refreshProviderSearch(int debounceMilliseconds)
{
    m_reading->refreshProviderSearch(debounceMilliseconds);
}

void EmailWorkspaceViewModel::loadMoreProviderSearchResults()
{
    m_reading->loadMoreProviderSearchResults();
}

void EmailWorkspaceViewModel::preloadAroundFocusedThread(int direction)
{
    m_reading->preloadAroundFocusedThread(direction);
}

void EmailWorkspaceViewModel::refreshThreadPreloadDocuments(bool oldestFirst)
{
    m_reading->refreshThreadPreloadDocuments(oldestFirst);
}

void EmailWorkspaceViewModel::autoMarkReadOnDisplay(const QString &threadID)
{
    m_reading->autoMarkReadOnDisplay(threadID);
}

void EmailWorkspaceViewModel::preloadMailboxContent(int delayMilliseconds)
{
    m_reading->preloadMailboxContent(delayMilliseconds);
}

void EmailWorkspaceViewModel::preloadCurrentMailboxContent()
{
    m_reading->preloadCurrentMailboxContent();
}

} // namespace halvic
