/*
 * Runs the desktop's file dialog for one draft: the request is filled in first, a coroutine waits
 * for the answer, and the outcome attaches the files, changes nothing, or opens the importer where
 * the desktop offers no dialog.
 */
#include "EmailDraftComposer.h"

#include "desktop/DesktopFileChooser.h"
#include "desktop/DesktopPortal.h"

#include <qcoro/qcorotask.h>

namespace halvic {

QUrl EmailDraftComposer::attachmentFolder() const
{
    return QUrl::fromLocalFile(DesktopFileChooser::documentsFolder());
}

void EmailDraftComposer::chooseAttachments()
{
    // One chooser at a time: a second click while the desktop's dialog is open does nothing.
    if (!isEditorCurrent() || m_choosingAttachments || m_isImporterPresented)
        return;
    m_choosingAttachments = true;
    DesktopFileChooser::Request request;
    request.title = tr("Attach files");
    request.folder = DesktopFileChooser::documentsFolder();
    request.multiple = true;
    request.parentWindow = DesktopPortal::focusedParentWindow();
    // The composer and the request come in as parameters, not captures: parameters live in the
    // coroutine's frame, while the lambda object itself is gone after the first suspension.
    [](QPointer<EmailDraftComposer> self, DesktopFileChooser::Request request) -> QCoro::Task<void> {
        const DesktopFileChooser::Result chosen = co_await DesktopFileChooser::openFiles(request);
        // A window closed meanwhile takes nothing.
        if (!self)
            co_return;
        // Cleared before the outcome is looked at, so a cancelled dialog also lets the next one
        // open.
        self->m_choosingAttachments = false;
        switch (chosen.outcome) {
        case DesktopFileChooser::Outcome::chosen: self->attachFiles(chosen.files); break;
        case DesktopFileChooser::Outcome::cancelled: break;
        case DesktopFileChooser::Outcome::unavailable: self->setImporterPresented(true); break;
        }
    }(QPointer<EmailDraftComposer>(this), std::move(request));
}

} // namespace halvic
