#include "EmailWorkspaceViewModel.h"

#include "WorkspaceLogging.h"
#include "core/calendar/EmailCalendarInviteImporter.h"
#include "core/store/EmailStorageHelpers.h"

#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

/// The generation and owner an attachment action started for: its result is used only while
/// both are still the current ones, so a file is never written or shown for another owner.
struct ActionOwner
{
    quint64 generation;
    std::optional<EmailOverviewCacheSession> owner;

    bool isCurrent(const QPointer<EmailWorkspaceViewModel> &model) const
    {
        return model && model->isCurrentSession(generation) && model->activeOwnerSession() == owner;
    }
};

/// The attachment's bytes under a token pinned now; none once the session or the owner changed.
QCoro::Task<std::optional<QByteArray>> fetchForOwner(QPointer<EmailWorkspaceViewModel> model, ActionOwner started,
                                                     HalvicMailCloudClient client, QString emailID,
                                                     QString attachmentID)
{
    const HalvicMailCloudClient pinned = co_await client.pinningCurrentToken();
    if (!started.isCurrent(model))
        co_return std::nullopt;
    const QByteArray data = co_await pinned.attachmentData(emailID, attachmentID);
    if (!started.isCurrent(model))
        co_return std::nullopt;
    co_return data;
}

} // namespace

QCoro::Task<> EmailWorkspaceViewModel::downloadAttachment(EmailAttachmentProjection attachment,
                                                          EmailMessageProjection message)
{
    if (!m_cloudSessionIsAuthorized || !m_cloudClient) {
        report(signInToDownloadText);
        co_return;
    }
    const QPointer<EmailWorkspaceViewModel> self(this);
    const ActionOwner started{m_cloudSessionGeneration, activeOwnerSession()};
    const HalvicMailCloudClient client = *m_cloudClient;
    std::exception_ptr failure;
    try {
        const QString emailID = message.id;
        const QString attachmentID = attachment.id;
        const std::optional<QByteArray> data = co_await fetchForOwner(self, started, client, emailID, attachmentID);
        if (!data)
            co_return;
        // A fresh private file per download: two attachments of one name never overwrite each
        // other, and nobody else can read or swap the file before it is opened.
        const QString path = self->m_downloadFolder.write(*data, attachment.fileName);
        const QUrl url = QUrl::fromLocalFile(path);
        const QString name = QFileInfo(path).fileName();
        if (EmailDownloadFolder::mayRunPrograms(path, attachment.contentType)) {
            self->m_attachmentsAwaitingConfirmation.append(url);
            self->report(u"Downloaded "_s + name + u". Confirm to open it: it could run a program."_s);
            Q_EMIT self->attachmentOpenConfirmationRequested(url, name);
            co_return;
        }
        if (self->m_attachmentFileOpener(url))
            self->report(u"Opened "_s + name + u'.');
        else
            self->report(u"Downloaded "_s + name + u", but could not open it."_s);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (started.isCurrent(self))
        self->reportFailure(downloadFailedText, failure);
}

bool EmailWorkspaceViewModel::openConfirmedAttachment(const QUrl &file)
{
    // Only a file this model downloaded and held back may be opened this way: the view passes a
    // URL back, and nothing else it names must be opened.
    if (!m_attachmentsAwaitingConfirmation.removeOne(file))
        return false;
    const QString name = QFileInfo(file.toLocalFile()).fileName();
    const bool opened = m_attachmentFileOpener(file);
    report(opened ? QString(u"Opened "_s + name + u'.')
                  : QString(u"Downloaded "_s + name + u", but could not open it."_s));
    return opened;
}

void EmailWorkspaceViewModel::declineAttachment(const QUrl &file)
{
    m_attachmentsAwaitingConfirmation.removeOne(file);
}

QCoro::Task<> EmailWorkspaceViewModel::importCalendarInvite(EmailAttachmentProjection attachment,
                                                            EmailMessageProjection message)
{
    if (!attachment.isCalendarInvite()) {
        report(attachment.fileName + u" is not a calendar invite."_s);
        co_return;
    }
    if (!m_cloudSessionIsAuthorized || !m_cloudClient) {
        report(signInToImportText);
        co_return;
    }
    const QPointer<EmailWorkspaceViewModel> self(this);
    const ActionOwner started{m_cloudSessionGeneration, activeOwnerSession()};
    const HalvicMailCloudClient client = *m_cloudClient;
    std::exception_ptr failure;
    try {
        const QString emailID = message.id;
        const QString attachmentID = attachment.id;
        const std::optional<QByteArray> data = co_await fetchForOwner(self, started, client, emailID, attachmentID);
        if (!data)
            co_return;
        if (!self->m_calendarInviteImporter) {
            // Claiming the calendar opened would hide that the invitation went nowhere.
            qCWarning(lcWorkspace) << "calendar invite fetched but this build has no calendar to take it";
            self->setLastErrorMessage(u"This build has no calendar to import the invite into."_s);
            self->report(importFailedText);
            co_return;
        }
        std::optional<EmailThreadProjection> thread;
        for (const auto &candidate : self->m_snapshot.threads) {
            if (candidate.messageIDs.contains(message.id)) {
                thread = candidate;
                break;
            }
        }
        self->m_calendarInviteImporter->ingestAttachmentInvite(*data, attachment, message, thread);
        self->m_selection->setDestination(EmailDestination::calendar);
        self->report(u"Opened Calendar with "_s + attachment.fileName + u'.');
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (started.isCurrent(self))
        self->reportFailure(importFailedText, failure);
}

} // namespace halvic
