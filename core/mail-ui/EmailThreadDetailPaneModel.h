#pragma once

#include "EmailAllMailModel.h"
#include "core/reading/EmailProviderThreadReaderModel.h"
#include "core/reading/EmailThreadDetailViewModel.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace halvic {

/// The detail column's work for the focused thread: its tasks (load the stored bodies, warm the
/// neighbours, refresh the documents, mark the thread read after it was shown for 0.4 s), the
/// document refresh on every change of its key, and Save as PDF and Print with their texts.
/// It fills the thread detail view's model; the view only draws.
class EmailThreadDetailPaneModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(halvic::EmailAllMailModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(halvic::EmailThreadDetailViewModel *detail READ detail CONSTANT)
    /// A thread of the list is focused: the detail shows it.
    Q_PROPERTY(bool hasThread READ hasThread NOTIFY threadChanged)
    Q_PROPERTY(QString threadID READ threadID NOTIFY threadChanged)
    /// The complete documents around the focus, for the screen's prewarm view.
    Q_PROPERTY(QVariantList preloadDocuments READ preloadDocuments NOTIFY preloadDocumentsChanged)
    /// Set by the column while it shows the selected live provider hit instead of the thread.
    Q_PROPERTY(
        bool showsProviderResult READ showsProviderResult WRITE setShowsProviderResult NOTIFY providerReaderChanged)
    /// The reader of the shown provider hit, made anew for each hit; null while none is shown.
    Q_PROPERTY(halvic::EmailProviderThreadReaderModel *providerReader READ providerReader NOTIFY providerReaderChanged)

public:
    static constexpr int autoMarkReadDelayMilliseconds = 400;
    static inline const QString documentActionFailedText = QStringLiteral("Message document action failed.");

    /// How a document leaves the app. The defaults ask with the desktop's file and print
    /// dialogs and render through the mail web profile; tests hand in their own.
    struct DocumentActions
    {
        /// The file to save to, suggested by name; none when the user cancelled.
        std::function<QCoro::Task<std::optional<QUrl>>(QString suggestedFileName)> choosePDFFile;
        /// Renders and writes; throws its failure.
        std::function<QCoro::Task<void>(EmailThreadRenderDocument document, QUrl file)> savePDF;
        /// Asks for a printer, renders and prints; false when the user cancelled, throws its failure.
        std::function<QCoro::Task<bool>(EmailThreadRenderDocument document, QString title)> print;
    };

    explicit EmailThreadDetailPaneModel(QObject *parent = nullptr);
    /// Where Save as PDF starts: the user's Documents folder, else Downloads, else home.
    static QString pdfFolder();
    /// The desktop's dialogs and the mail web profile's rendering.
    static DocumentActions defaultDocumentActions();
    ~EmailThreadDetailPaneModel() override;

    EmailAllMailModel *model() const { return m_model; }
    void setModel(EmailAllMailModel *model);
    EmailThreadDetailViewModel *detail() const { return m_detail; }
    bool hasThread() const { return m_thread.has_value(); }
    QString threadID() const { return m_thread ? m_thread->id : QString(); }
    const std::optional<EmailThreadProjection> &thread() const { return m_thread; }
    QVariantList preloadDocuments() const { return m_detail->preloadDocuments(); }
    bool showsProviderResult() const { return m_showsProviderResult; }
    void setShowsProviderResult(bool shows);
    EmailProviderThreadReaderModel *providerReader() const { return m_providerReader; }
    void setDocumentActions(DocumentActions actions) { m_documentActions = std::move(actions); }

    /// The thread's messages in the stored display order.
    ChunkedList<EmailMessageProjection> orderedMessages(const EmailThreadProjection &thread) const;
    QString renderDocumentRefreshKey(const EmailThreadProjection &thread) const;
    /// Asks the model for the thread's document and the neighbours' documents.
    void refreshRenderDocuments(const EmailThreadProjection &thread);
    /// The published document of the thread, else one built now from the bodies at hand.
    EmailThreadRenderDocument documentForDocumentAction(const EmailThreadProjection &thread,
                                                        const ChunkedList<EmailMessageProjection> &messages) const;
    /// "saveThreadPDF" or "printThread" for the focused thread; anything else, or no focused
    /// thread, does nothing. Runs to its end even when the user moves on.
    Q_INVOKABLE void performDocumentAction(const QString &command);

    /// Whether the 0.4 s wait before marking the shown thread read is running.
    bool isAwaitingAutoMarkRead() const { return m_autoMarkReadTimer.isActive(); }
    /// Document actions not finished yet.
    int runningDocumentActions() const { return m_runningDocumentActions; }

Q_SIGNALS:
    void modelChanged();
    void threadChanged();
    void preloadDocumentsChanged();
    void providerReaderChanged();
    /// A document action ended (reported or cancelled).
    void documentActionFinished();

private:
    void connectModel();
    /// Reads the focused thread again; a focus on another thread starts a new display and its
    /// thread task.
    void updateThread();
    /// Hands the detail model the current values and runs the document task when its key changed.
    void updateContent();
    void startThreadTask();
    /// Keeps the reader while the same hit is shown, makes one for another hit, drops it when
    /// none is shown.
    void updateProviderReader();
    void runSavePDF(EmailThreadRenderDocument document, EmailThreadProjection thread);
    void runPrint(EmailThreadRenderDocument document, EmailThreadProjection thread);

    QPointer<EmailAllMailModel> m_model;
    bool m_showsProviderResult = false;
    EmailProviderThreadReaderModel *m_providerReader = nullptr;
    QString m_providerReaderSourceID;
    QList<QMetaObject::Connection> m_connections;
    EmailThreadDetailViewModel *m_detail;
    std::optional<EmailThreadProjection> m_thread;
    QString m_documentKey;
    /// Counts displays: a load finishing for a thread left meanwhile does nothing more.
    quint64 m_threadTaskGeneration = 0;
    /// The focused thread id of the current display, and whether its thread task has run.
    QString m_displayedThreadID;
    bool m_threadTaskStarted = false;
    QTimer m_autoMarkReadTimer;
    DocumentActions m_documentActions;
    int m_runningDocumentActions = 0;
};

} // namespace halvic
