/*
 * Keeps a detail view model in step with the mail model's focused thread and drives the
 * asynchronous work around it. Signals of the mail model enter through updateThread, which settles
 * what is displayed and then runs updateContent; that one asks for new documents when a key built
 * from their inputs differs. Loading stored bodies is a coroutine guarded by a generation number,
 * so nothing follows from it once the focus has moved. Saving and printing work on copies taken at
 * the start and report to the mail model. The provider reader is tracked apart from the thread, by
 * its source id.
 */
#include "EmailThreadDetailPaneModel.h"

#include "EmailThreadMessageOrder.h"
#include "MailUiLogging.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/reading/EmailThreadDocumentActions.h"
#include "core/store/EmailStorageHelpers.h"
#include "desktop/DesktopFileChooser.h"
#include "desktop/DesktopPortal.h"

#include <QtCore/QDir>
#include <QtWidgets/QFileDialog>
#include <qcoro/qcorotask.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Both arguments are taken by value, so they live in the coroutine frame across the await.
QCoro::Task<bool> printThreadThroughDesktop(EmailThreadRenderDocument document, QString title)
{
    // Read before the coroutine suspends, because the focus may be elsewhere once a dialog is
    // open.
    const QString parentWindow = DesktopPortal::focusedParentWindow();
    const bool printed = co_await EmailThreadDocumentActions::printThroughDesktop(std::move(document.html),
                                                                                  std::move(title), parentWindow);
    co_return printed;
}

QCoro::Task<std::optional<QUrl>> askForPDFFile(QString suggestedFileName)
{
    const QString folder = EmailThreadDetailPaneModel::pdfFolder();
    // The desktop's own chooser where its portal runs; Qt's dialog only without one.
    DesktopFileChooser::Request request;
    request.title = QObject::tr("Save as PDF");
    request.folder = folder;
    request.fileName = suggestedFileName;
    request.filterName = QObject::tr("PDF document");
    request.patterns = QStringList{u"*.pdf"_s};
    request.parentWindow = DesktopPortal::focusedParentWindow();
    const DesktopFileChooser::Result chosen = co_await DesktopFileChooser::saveFile(request);
    // Only unavailable leaves the switch and reaches Qt's dialog below. A cancel returns at once,
    // or the user would be asked a second time.
    switch (chosen.outcome) {
    case DesktopFileChooser::Outcome::chosen: co_return chosen.file();
    case DesktopFileChooser::Outcome::cancelled: co_return std::nullopt;
    case DesktopFileChooser::Outcome::unavailable: break;
    }
    // Unlike the awaited chooser, this call blocks in an event loop of its own until the dialog
    // closes, and it reports a cancel as an empty url.
    const QUrl file = QFileDialog::getSaveFileUrl(nullptr, QObject::tr("Save as PDF"),
                                                  QUrl::fromLocalFile(QDir(folder).filePath(suggestedFileName)),
                                                  QObject::tr("PDF document (*.pdf)"));
    if (file.isEmpty())
        co_return std::nullopt;
    co_return file;
}

} // namespace

EmailThreadDetailPaneModel::EmailThreadDetailPaneModel(QObject *parent)
    : QObject(parent)
    , m_detail(new EmailThreadDetailViewModel(this))
    , m_documentActions(defaultDocumentActions())
{
    // Single shot, so one start marks at most once; starting it again begins the full 400 ms anew.
    m_autoMarkReadTimer.setSingleShot(true);
    m_autoMarkReadTimer.setInterval(autoMarkReadDelayMilliseconds);
    connect(&m_autoMarkReadTimer, &QTimer::timeout, this, [this] {
        // By the time it fires the model may be gone or the thread may have dropped out of the
        // list, which leaves m_thread empty; then nothing is marked.
        if (m_model && m_thread && m_thread->id == m_displayedThreadID)
            m_model->autoMarkReadOnDisplay(m_thread->id);
    });
    connect(m_detail, &EmailThreadDetailViewModel::documentsChanged, this,
            &EmailThreadDetailPaneModel::preloadDocumentsChanged);
    // The callbacks read m_model when they are invoked, so they follow a later setModel and do
    // nothing while there is no model.
    m_detail->setAttachmentActions(
        [this](const EmailAttachmentProjection &attachment, const EmailMessageProjection &message) {
            if (m_model)
                m_model->downloadAttachment(attachment, message);
        },
        [this](const EmailAttachmentProjection &attachment, const EmailMessageProjection &message) {
            if (m_model)
                m_model->importCalendarInvite(attachment, message);
        });
}

EmailThreadDetailPaneModel::~EmailThreadDetailPaneModel() = default;

QString EmailThreadDetailPaneModel::pdfFolder()
{
    return DesktopFileChooser::documentsFolder();
}

// savePDF needs no dialog of its own, since choosePDFFile has supplied the target before it is
// called.
EmailThreadDetailPaneModel::DocumentActions EmailThreadDetailPaneModel::defaultDocumentActions()
{
    DocumentActions actions;
    actions.choosePDFFile = &askForPDFFile;
    actions.savePDF = &EmailThreadDocumentActions::saveThreadPDF;
    actions.print = &printThreadThroughDesktop;
    return actions;
}

void EmailThreadDetailPaneModel::setModel(EmailAllMailModel *model)
{
    if (m_model == model)
        return;
    // The old model's connections go before the new one is stored, so a model that is still alive
    // elsewhere cannot drive this pane any more.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_model = model;
    connectModel();
    // A handler of modelChanged still sees the previous thread and reader, as both are read again
    // only after it.
    Q_EMIT modelChanged();
    updateThread();
    updateProviderReader();
}

void EmailThreadDetailPaneModel::connectModel()
{
    if (!m_model)
        return;
    // The handles are kept so that setModel can undo exactly these connections. Focus and row
    // changes read the thread again; a content change only runs the cheaper updateContent.
    m_connections.append(
        connect(m_model, &EmailAllMailModel::focusedThreadChanged, this, &EmailThreadDetailPaneModel::updateThread));
    // The rows carry the thread's state (read, flagged) and decide the first 32 of the key.
    m_connections.append(
        connect(m_model, &EmailAllMailModel::rowsChanged, this, &EmailThreadDetailPaneModel::updateThread));
    m_connections.append(
        connect(m_model, &EmailAllMailModel::detailContentChanged, this, &EmailThreadDetailPaneModel::updateContent));
    m_connections.append(connect(m_model, &EmailAllMailModel::providerSearchChanged, this,
                                 &EmailThreadDetailPaneModel::updateProviderReader));
}

void EmailThreadDetailPaneModel::setShowsProviderResult(bool shows)
{
    if (m_showsProviderResult == shows)
        return;
    m_showsProviderResult = shows;
    updateProviderReader();
    // This signal also notifies showsProviderResult, so it is emitted even when the reader stayed
    // as it was. When the reader changed too, it is emitted twice.
    Q_EMIT providerReaderChanged();
}

void EmailThreadDetailPaneModel::updateProviderReader()
{
    // An empty id stands for no reader: there is no model, the column shows the thread, or no hit
    // is selected.
    const QString sourceID = m_model && m_showsProviderResult ? m_model->selectedProviderResultSourceID() : QString();
    if (sourceID == m_providerReaderSourceID && (m_providerReader || sourceID.isEmpty()))
        return;
    // Another hit is another conversation: nothing of the previous reader's state carries over.
    if (m_providerReader)
        m_providerReader->deleteLater();
    // A non-empty sourceID came from m_model just above, so the model is not null here. If it
    // makes no reader, the stored id is left empty, and the next call with the same hit tries
    // again.
    m_providerReader = sourceID.isEmpty() ? nullptr : m_model->makeSelectedProviderResultReader(this);
    m_providerReaderSourceID = m_providerReader ? sourceID : QString();
    // Both fields are set before load(), so whatever it triggers finds the new reader in place.
    if (m_providerReader)
        m_providerReader->load();
    Q_EMIT providerReaderChanged();
}

void EmailThreadDetailPaneModel::updateThread()
{
    const QString focused = m_model ? m_model->selectedThreadID() : QString();
    std::optional<EmailThreadProjection> next;
    if (!focused.isEmpty()) {
        // A focused id that is missing from the list leaves next empty while the focus itself
        // stands.
        const ChunkedList<EmailThreadProjection> found = m_model->threadsInList({focused});
        if (!found.isEmpty())
            next = found.first();
    }
    // One display lasts as long as the focus stays on the thread. Rows that lose the thread for a
    // moment (a search, a list derived again) do not begin another one, so a thread the user
    // marked unread while reading it is not marked read a second time.
    if (focused != m_displayedThreadID) {
        // Raising the generation makes a load still under way for the previous thread stop at its
        // check, and stopping the timer drops that thread's pending mark.
        m_displayedThreadID = focused;
        m_threadTaskStarted = false;
        m_autoMarkReadTimer.stop();
        ++m_threadTaskGeneration;
    }
    // Must be compared before m_thread is replaced. Example: the focus stays on A while the rows
    // lose it and bring it back. Both changes count as another thread here and emit threadChanged,
    // but m_displayedThreadID stays A, so the thread task does not run again.
    const bool another = (next ? next->id : QString()) != threadID();
    m_thread = next;
    // next is only filled through m_model, so a thread implies a model here.
    if (m_thread)
        m_detail->setThread(*m_thread, m_model->threadAccountLabel(*m_thread),
                            m_model->threadAccountColorCode(*m_thread));
    if (another) {
        // With the key cleared, updateContent below requests documents for the new thread.
        // Handlers of threadChanged run before that, when the detail has the new thread but not
        // yet its messages.
        m_documentKey.clear();
        Q_EMIT threadChanged();
    }
    // Waits for the thread to be found, so a focus set before its row arrives starts the task on a
    // later rowsChanged.
    if (m_thread && !m_threadTaskStarted) {
        m_threadTaskStarted = true;
        startThreadTask();
    }
    updateContent();
}

void EmailThreadDetailPaneModel::updateContent()
{
    // Without a thread the detail is emptied, and the cleared key makes the next thread request
    // its documents again.
    if (!m_thread || !m_model) {
        m_documentKey.clear();
        m_detail->setMessages({}, {}, {});
        m_detail->setDocuments(std::nullopt, {});
        return;
    }
    m_detail->setMessages(orderedMessages(*m_thread), m_model->messageContents(), m_model->loadingContentMessageIDs());
    std::optional<EmailThreadRenderDocument> document = m_model->selectedThreadRenderDocument();
    // Another thread's page never shows for this one.
    if (document && document->threadID != m_thread->id)
        document.reset();
    m_detail->setDocuments(document, m_model->threadPreloadRenderDocuments());
    // The document task: again whenever a part of its key changed.
    const QString key = renderDocumentRefreshKey(*m_thread);
    if (key != m_documentKey) {
        // Stored before the refresh: should the refresh lead back into this method, the equal key
        // ends the round instead of repeating it.
        m_documentKey = key;
        refreshRenderDocuments(*m_thread);
    }
}

void EmailThreadDetailPaneModel::startThreadTask()
{
    m_autoMarkReadTimer.stop();
    // Example: focusing A raises the count to 1 and this line to 2, which A's load keeps. Moving
    // to B raises it to 3 or more, so A's load wakes with 2, sees the difference and ends.
    const quint64 generation = ++m_threadTaskGeneration;
    if (!m_thread || !m_model)
        return;
    // The lambda captures nothing, because the closure is gone once the coroutine has suspended;
    // parameters are copied into its frame instead. The two QPointers become null if the pane or
    // the model is destroyed during the load.
    [](QPointer<EmailThreadDetailPaneModel> self, QPointer<EmailAllMailModel> model, EmailThreadProjection thread,
       quint64 generation) -> QCoro::Task<void> {
        // The task runs at once up to its first suspension, so the model tested above is still
        // there.
        const ChunkedList<EmailMessageProjection> messages = model->threadMessages(thread);
        co_await model->loadStoredMessageContents(messages);
        // A thread the user has left gets no warm-up and no documents: its refresh would drop
        // the document of the thread shown now.
        if (!self || !model || self->m_threadTaskGeneration != generation)
            co_return;
        model->preloadAroundFocusedThread(model->lastThreadNavigationDirection());
        // Requested whether or not the key changed. The wait for the read mark starts after this,
        // so it counts from the end of the load and not from the moment of focus.
        self->refreshRenderDocuments(thread);
        // Shown for 0.4 s without moving on: read. A move stops the wait.
        self->m_autoMarkReadTimer.start();
    }(QPointer<EmailThreadDetailPaneModel>(this), m_model, *m_thread, generation);
}

ChunkedList<EmailMessageProjection>
EmailThreadDetailPaneModel::orderedMessages(const EmailThreadProjection &thread) const
{
    if (!m_model)
        return {};
    // The namespace is spelled out because the plain name would find this member function instead
    // of the free one.
    return halvic::orderedMessages(m_model->threadMessages(thread),
                                   messageDisplayOrder(m_model->threadMessageDisplayOrderValue()));
}

QString EmailThreadDetailPaneModel::renderDocumentRefreshKey(const EmailThreadProjection &thread) const
{
    if (!m_model)
        return {};
    // Each input that can alter a document has to be in the key, or updateContent would not notice
    // its change and would keep the old documents.
    return halvic::renderDocumentRefreshKey(thread.id, m_model->threadMessageDisplayOrderValue(),
                                            m_model->messageContentRevision(), m_model->loadingContentMessageIDs(),
                                            m_model->leadingThreadIDs(32));
}

void EmailThreadDetailPaneModel::refreshRenderDocuments(const EmailThreadProjection &thread)
{
    if (!m_model)
        return;
    // Works on the thread passed in and not on m_thread, since the thread task hands over its own
    // copy.
    m_model->refreshSelectedThreadRenderDocument(thread, orderedMessages(thread), m_model->loadingContentMessageIDs());
    // The preload takes a plain flag for the order: true for oldestFirst, false for any other.
    m_model->refreshThreadPreloadDocuments(messageDisplayOrder(m_model->threadMessageDisplayOrderValue())
                                           == EmailThreadMessageDisplayOrder::oldestFirst);
}

EmailThreadRenderDocument
EmailThreadDetailPaneModel::documentForDocumentAction(const EmailThreadProjection &thread,
                                                      const ChunkedList<EmailMessageProjection> &messages) const
{
    // Without a model there are no bodies at hand, so the document is built from the thread and
    // messages alone.
    if (!m_model)
        return EmailThreadRenderDocument(thread, messages, {}, {});
    const std::optional<EmailThreadRenderDocument> published = m_model->selectedThreadRenderDocument();
    // The published document may still belong to a thread focused earlier, so its id is checked
    // before it is used.
    if (published && published->threadID == thread.id)
        return *published;
    return EmailThreadRenderDocument(thread, messages, m_model->messageContents(), m_model->loadingContentMessageIDs());
}

void EmailThreadDetailPaneModel::performDocumentAction(const QString &command)
{
    if (!m_thread || !m_model)
        return;
    // One flag tells the two accepted commands apart; the test after it turns away everything else
    // before anything is counted.
    const bool save = command == u"saveThreadPDF";
    if (!save && command != u"printThread")
        return;
    // Thread and document are fixed as copies here, so a change of focus before the dialog opens
    // cannot swap what is saved or printed.
    const EmailThreadProjection thread = *m_thread;
    const EmailThreadRenderDocument document = documentForDocumentAction(thread, orderedMessages(thread));
    // Counted before the deferred call, so the action shows as running as soon as this method
    // returns; runSavePDF and runPrint each count it down at their end.
    ++m_runningDocumentActions;
    // The dialogs run on the next turn, outside the menu's or the key's handler.
    QTimer::singleShot(0, this, [this, save, document, thread] {
        if (save)
            runSavePDF(document, thread);
        else
            runPrint(document, thread);
    });
}

void EmailThreadDetailPaneModel::runSavePDF(EmailThreadRenderDocument document, EmailThreadProjection thread)
{
    // The actions are copied in as well, so a setDocumentActions call during an open dialog does
    // not affect this run.
    [](QPointer<EmailThreadDetailPaneModel> self, QPointer<EmailAllMailModel> model, DocumentActions actions,
       EmailThreadRenderDocument document, EmailThreadProjection thread) -> QCoro::Task<void> {
        const QString suggested = EmailThreadDocumentActions::sanitizedPDFFileName(thread.subject.toString());
        const std::optional<QUrl> file = co_await actions.choosePDFFile(suggested);
        // A cancelled choice reports nothing but still reaches the count-down below.
        if (file) {
            std::optional<QString> failure;
            try {
                const QUrl target = *file;
                co_await actions.savePDF(document, target);
            } catch (const std::exception &error) {
                // Only the text is kept here, and the reporting follows after the try block, where
                // success and failure share one check of the model.
                failure = emailDisplayMessage(error);
            }
            // Model and pane are checked separately, since either may have been destroyed while
            // the dialog or the rendering ran.
            if (model) {
                if (failure)
                    model->reportDocumentAction(documentActionFailedText, u"PDF export failed: "_s + *failure);
                else
                    model->reportDocumentAction(u"Saved PDF to "_s + file->fileName() + u'.', std::nullopt);
            }
        }
        if (self) {
            // Counted down before the signal, so its handlers read the new number.
            --self->m_runningDocumentActions;
            Q_EMIT self->documentActionFinished();
        }
    }(QPointer<EmailThreadDetailPaneModel>(this), m_model, m_documentActions, std::move(document), std::move(thread));
}

void EmailThreadDetailPaneModel::runPrint(EmailThreadRenderDocument document, EmailThreadProjection thread)
{
    [](QPointer<EmailThreadDetailPaneModel> self, QPointer<EmailAllMailModel> model, DocumentActions actions,
       EmailThreadRenderDocument document, EmailThreadProjection thread) -> QCoro::Task<void> {
        // Stays false on a cancel and on a failure. The failure text tells these apart: a failure
        // is reported, a finished print is reported, and a cancel stays silent.
        bool printed = false;
        std::optional<QString> failure;
        try {
            const QString title = thread.subject.toString();
            auto awaited = co_await actions.print(document, title);
            printed = std::move(awaited);
        } catch (const std::exception &error) {
            failure = emailDisplayMessage(error);
        }
        if (model) {
            if (failure)
                model->reportDocumentAction(documentActionFailedText, u"Print failed: "_s + *failure);
            else if (printed)
                model->reportDocumentAction(u"Printed "_s + thread.subject.toString() + u'.', std::nullopt);
        }
        // Reached on all three outcomes, so a cancelled print is counted down and announced too.
        if (self) {
            --self->m_runningDocumentActions;
            Q_EMIT self->documentActionFinished();
        }
    }(QPointer<EmailThreadDetailPaneModel>(this), m_model, m_documentActions, std::move(document), std::move(thread));
}

} // namespace halvic
