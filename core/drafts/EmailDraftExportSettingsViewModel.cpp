/*
 * Drives a settings section that writes unsent drafts to a file and restores them from one. An
 * export runs from prepare through prepared, chooseFile and chosen to exportFinished; a restore
 * starts at chooseBackup, shares chooseFile and chosen, and ends in importFinished and restored.
 * Asynchronous steps carry the host's revision from their start, and their results count only
 * while isCurrent still accepts it. m_preparing and m_choosing keep prepare and chooseBackup from
 * starting while work or a chooser is pending.
 */
#include "EmailDraftExportSettingsViewModel.h"

#include "EmailDraftExportHost.h"
#include "core/store/EmailStorageHelpers.h"
#include "desktop/DesktopFileChooser.h"
#include "desktop/DesktopPortal.h"

#include <qcoro/qcorotask.h>

namespace halvic {

namespace {

// Turns either outcome of the host's preparation into one call of done: a document with a null
// failure, or no document with the exception. Both pointers are guarded because the host and the
// view model can be destroyed independently of this coroutine.
QCoro::Task<> prepareIn(QPointer<EmailDraftExportSettingsViewModel> self, QPointer<EmailDraftExportHost> host,
                        bool includesAttachments,
                        std::function<void(std::optional<EmailDraftExportDocument>, std::exception_ptr)> done)
{
    std::optional<EmailDraftExportDocument> document;
    std::exception_ptr failure;
    try {
        if (!host)
            throw EmailFileSystemError(QString(), QStringLiteral("The local workspace is no longer open."));
        auto awaited = co_await host->prepareDraftExport(includesAttachments);
        document = std::move(awaited);
    } catch (...) {
        failure = std::current_exception();
    }
    // The callback holds a bare pointer to the view model, so it may run only while that object
    // exists; otherwise the result is discarded.
    if (self)
        done(std::move(document), failure);
}

QCoro::Task<> restoreIn(QPointer<EmailDraftExportSettingsViewModel> self, QPointer<EmailDraftExportHost> host,
                        QString path, std::function<void(qint64, qint64, std::exception_ptr)> done)
{
    // Both counts stay 0 when the restore throws, so the receiver has to look at the failure
    // first.
    EmailDraftExportHost::Restore result;
    std::exception_ptr failure;
    try {
        if (!host)
            throw EmailFileSystemError(QString(), QStringLiteral("The local workspace is no longer open."));
        auto awaited = co_await host->restoreDraftBackup(path);
        result = std::move(awaited);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        done(result.restoredCount, result.preservedCount, failure);
}

} // namespace

EmailDraftExportSettingsViewModel::EmailDraftExportSettingsViewModel(EmailDraftExportHost *host, QObject *parent)
    : QObject(parent)
    , m_host(host)
{
    connect(host, &EmailDraftExportHost::draftExportRevisionChanged, this, &EmailDraftExportSettingsViewModel::reset);
}

QString EmailDraftExportSettingsViewModel::defaultFileName() const
{
    return m_includesAttachments ? QStringLiteral("Halvic-draft-backup") : QStringLiteral("Halvic-unsent-drafts");
}

QUrl EmailDraftExportSettingsViewModel::dialogFolder() const
{
    return QUrl::fromLocalFile(DesktopFileChooser::documentsFolder());
}

// Also false once the host is destroyed, which drops late results in that case too.
bool EmailDraftExportSettingsViewModel::isCurrent(const QUuid &revision) const
{
    return m_host && m_host->draftExportRevision() == revision;
}

void EmailDraftExportSettingsViewModel::setError(std::exception_ptr failure)
{
    m_error = emailDisplayMessage(failure);
}

void EmailDraftExportSettingsViewModel::prepare(bool includesAttachments)
{
    if (m_preparing || m_choosing || !m_host)
        return;
    m_preparing = true;
    m_error.reset();
    m_status.reset();
    m_includesAttachments = includesAttachments;
    Q_EMIT stateChanged();
    // Taken before the work starts: read on completion, it would be compared with itself and a
    // change in between would go unnoticed.
    const QUuid revision = m_host->draftExportRevision();
    QCoro::connect(
        prepareIn(this, m_host, includesAttachments,
                  [this, revision](std::optional<EmailDraftExportDocument> document, std::exception_ptr failure) {
                      prepared(revision, std::move(document), failure);
                  }),
        this, [] {});
}

void EmailDraftExportSettingsViewModel::prepared(const QUuid &revision,
                                                 std::optional<EmailDraftExportDocument> document,
                                                 std::exception_ptr failure)
{
    // A changed revision has reset the section already; this result belongs to the previous owner.
    if (!isCurrent(revision))
        return;
    // prepareIn delivers either a failure or a document, so the else branch may dereference the
    // optional. The count is read before the document is moved away; 3 drafts give "Ready to
    // export 3 unsent drafts."
    if (failure) {
        setError(failure);
        m_document.reset();
    } else {
        m_status = QStringLiteral("Ready to export %1 unsent drafts.").arg(document->draftCount);
        m_document = std::move(document);
    }
    m_preparing = false;
    Q_EMIT stateChanged();
    // Empty after a failure, so the save chooser opens only when there is something to write.
    if (m_document)
        chooseFile(true);
}

void EmailDraftExportSettingsViewModel::chooseBackup()
{
    if (m_preparing || m_choosing)
        return;
    m_error.reset();
    m_status.reset();
    Q_EMIT stateChanged();
    chooseFile(false);
}

void EmailDraftExportSettingsViewModel::chooseFile(bool save)
{
    if (!m_host)
        return;
    // Stays set until chosen runs, even across a reset, so no second chooser can open while one
    // still waits for its answer.
    m_choosing = true;
    DesktopFileChooser::Request request;
    if (save)
        request.title = m_includesAttachments ? tr("Back up drafts and files") : tr("Export text and references");
    else
        request.title = tr("Restore a draft backup");
    request.folder = DesktopFileChooser::documentsFolder();
    request.fileName = defaultFileName() + QStringLiteral(".json");
    request.filterName = tr("JSON");
    request.patterns = QStringList{QStringLiteral("*.json")};
    request.parentWindow = DesktopPortal::focusedParentWindow();
    const QUuid revision = m_host->draftExportRevision();
    // The lambda captures nothing on purpose: the closure is a temporary that is gone after this
    // statement, while parameters taken by value live in the coroutine frame until it finishes.
    [](QPointer<EmailDraftExportSettingsViewModel> self, DesktopFileChooser::Request request, bool save,
       QUuid revision) -> QCoro::Task<> {
        if (save) {
            const DesktopFileChooser::Result chosen = co_await DesktopFileChooser::saveFile(request);
            if (self)
                self->chosen(revision, save, chosen.outcome == DesktopFileChooser::Outcome::unavailable, chosen.file());
        } else {
            const DesktopFileChooser::Result chosen = co_await DesktopFileChooser::openFiles(request);
            if (self)
                self->chosen(revision, save, chosen.outcome == DesktopFileChooser::Outcome::unavailable, chosen.file());
        }
    }(QPointer<EmailDraftExportSettingsViewModel>(this), std::move(request), save, revision);
}

void EmailDraftExportSettingsViewModel::chosen(const QUuid &revision, bool save, bool unavailable, const QUrl &file)
{
    // Cleared ahead of the revision check because reset leaves this flag alone; returning first
    // would block prepare and chooseBackup from then on.
    m_choosing = false;
    // The owner changed while the chooser was open: the section was reset, and the file is not
    // this owner's to write or read.
    if (!isCurrent(revision))
        return;
    // For an export, m_document is kept here, since the section's own panel still has to hand its
    // file to exportFinished.
    if (unavailable) {
        if (save)
            m_presentsExporter = true;
        else
            m_presentsImporter = true;
        Q_EMIT stateChanged();
    } else if (save) {
        exportFinished(file);
    } else {
        importFinished(file);
    }
}

void EmailDraftExportSettingsViewModel::exportFinished(const QUrl &file)
{
    // toLocalFile gives an empty string for an empty URL and for one without the file scheme, so
    // both end as a cancellation.
    const QString path = file.toLocalFile();
    m_presentsExporter = false;
    // A reset can drop the document while the section's own panel is still open, and then nothing
    // is left to write.
    if (!m_document) {
        Q_EMIT stateChanged();
        return;
    }
    if (path.isEmpty()) {
        // Cancelled by the user: nothing to report, and the prepared file is dropped.
        m_status.reset();
    } else {
        try {
            m_document->write(path);
            m_status =
                QStringLiteral("Exported %1 unsent drafts. Your drafts are unchanged.").arg(m_document->draftCount);
        } catch (...) {
            // Removes the "Ready to export" text, which would otherwise stand beside the error.
            m_status.reset();
            setError(std::current_exception());
        }
    }
    // A prepared document serves one attempt: after success, failure or cancellation, the next
    // export has to go through prepare again.
    m_document.reset();
    Q_EMIT stateChanged();
}

void EmailDraftExportSettingsViewModel::importFinished(const QUrl &file)
{
    const QString path = file.toLocalFile();
    m_presentsImporter = false;
    if (path.isEmpty() || !m_host) {
        Q_EMIT stateChanged();
        return;
    }
    // The flag covers a restore as well, so prepare and chooseBackup refuse to start until
    // restored or reset clears it.
    m_preparing = true;
    Q_EMIT stateChanged();
    const QUuid revision = m_host->draftExportRevision();
    QCoro::connect(restoreIn(this, m_host, path,
                             [this, revision](qint64 restoredCount, qint64 preservedCount, std::exception_ptr failure) {
                                 restored(revision, restoredCount, preservedCount, failure);
                             }),
                   this, [] {});
}

void EmailDraftExportSettingsViewModel::restored(const QUuid &revision, qint64 restoredCount, qint64 preservedCount,
                                                 std::exception_ptr failure)
{
    // A stale result must not touch m_preparing: reset has cleared it, and newer work may have set
    // it again.
    if (!isCurrent(revision))
        return;
    if (failure)
        setError(failure);
    else
        m_status =
            QStringLiteral("Restored %1 drafts. Preserved %2 existing drafts.").arg(restoredCount).arg(preservedCount);
    m_preparing = false;
    Q_EMIT stateChanged();
}

void EmailDraftExportSettingsViewModel::reset()
{
    m_presentsExporter = false;
    m_presentsImporter = false;
    m_document.reset();
    m_status.reset();
    m_error.reset();
    m_preparing = false;
    Q_EMIT stateChanged();
}

} // namespace halvic
