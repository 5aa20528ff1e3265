#include "EmailWorkspaceReading.h"

#include "EmailSelectionCoordinator.h"
#include "EmailWorkspaceContext.h"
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

    bool isCurrent(const QPointer<EmailWorkspaceReading> &reading, const EmailWorkspaceContext &context) const
    {
        return reading && context.isCurrentSession(generation) && context.activeOwnerSession() == owner;
    }
};

/// The attachment's bytes under a token pinned now; none once the session or the owner changed.
/// The context outlives the reading side: it is used only while `reading` is still there.
QCoro::Task<std::optional<QByteArray>> fetchForOwner(QPointer<EmailWorkspaceReading> reading,
                                                     const EmailWorkspaceContext &context, ActionOwner started,
                                                     HalvicMailCloudClient client, QString emailID,
                                                     QString attachmentID)
{
    const HalvicMailCloudClient pinned = co_await client.pinningCurrentToken();
    if (!started.isCurrent(reading, context))
        co_return std::nullopt;
    const QByteArray data = co_await pinned.attachmentData(emailID, attachmentID);
    if (!started.isCurrent(reading, context))
        co_return std::nullopt;
    co_return data;
}

} // namespace

QCoro::Task<std::optional<QByteArray>> EmailWorkspaceReading::fetchAttachment(Self self, QString emailID,
                                                                              QString attachmentID, QString signInText,
                                                                              QString failureText)
{
    EmailWorkspaceContext &context = self->m_context;
    if (!context.cloudSessionIsAuthorized() || !context.cloudClient()) {
        context.report(signInText);
        co_return std::nullopt;
    }
    const ActionOwner started{context.cloudSessionGeneration(), context.activeOwnerSession()};
    const HalvicMailCloudClient client = *context.cloudClient();
    std::exception_ptr failure;
    try {
        const std::optional<QByteArray> data =
            co_await fetchForOwner(self, context, started, client, emailID, attachmentID);
        co_return data;
    } catch (...) {
        failure = std::current_exception();
    }
    if (started.isCurrent(self, context))
        context.reportFailure(failureText, failure);
    co_return std::nullopt;
}

QCoro::Task<> EmailWorkspaceReading::downloadAttachment(EmailAttachmentProjection attachment,
                                                        EmailMessageProjection message)
{
    return runDownload(Self(this), std::move(attachment), std::move(message));
}

QCoro::Task<> EmailWorkspaceReading::runDownload(Self self, EmailAttachmentProjection attachment,
                                                 EmailMessageProjection message)
{
    const QString emailID = message.id;
    const QString attachmentID = attachment.id;
    const std::optional<QByteArray> data =
        co_await fetchAttachment(self, emailID, attachmentID, signInToDownloadText, downloadFailedText);
    if (!data)
        co_return;
    try {
        self->openDownloaded(*data, attachment);
    } catch (...) {
        self->m_context.reportFailure(downloadFailedText, std::current_exception());
    }
}

void EmailWorkspaceReading::openDownloaded(const QByteArray &data, const EmailAttachmentProjection &attachment)
{
    // A fresh private file per download: two attachments of one name never overwrite each
    // other, and nobody else can read or swap the file before it is opened.
    const QString path = m_downloadFolder.write(data, attachment.fileName);
    const QUrl url = QUrl::fromLocalFile(path);
    const QString name = QFileInfo(path).fileName();
    if (EmailDownloadFolder::mayRunPrograms(path, attachment.contentType)) {
        m_attachmentsAwaitingConfirmation.append(url);
        m_context.report(u"Downloaded "_s + name + u". Confirm to open it: it could run a program."_s);
        Q_EMIT attachmentOpenConfirmationRequested(url, name);
        return;
    }
    if (m_context.openAttachmentFile(url))
        m_context.report(u"Opened "_s + name + u'.');
    else
        m_context.report(u"Downloaded "_s + name + u", but could not open it."_s);
}

bool EmailWorkspaceReading::openConfirmedAttachment(const QUrl &file)
{
    // Only a file this model downloaded and held back may be opened this way: the view passes a
    // URL back, and nothing else it names must be opened.
    if (!m_attachmentsAwaitingConfirmation.removeOne(file))
        return false;
    const QString name = QFileInfo(file.toLocalFile()).fileName();
    const bool opened = m_context.openAttachmentFile(file);
    m_context.report(opened ? QString(u"Opened "_s + name + u'.')
                            : QString(u"Downloaded "_s + name + u", but could not open it."_s));
    return opened;
}

QCoro::Task<> EmailWorkspaceReading::importCalendarInvite(EmailAttachmentProjection attachment,
                                                          EmailMessageProjection message)
{
    return runInviteImport(Self(this), std::move(attachment), std::move(message));
}

QCoro::Task<> EmailWorkspaceReading::runInviteImport(Self self, EmailAttachmentProjection attachment,
                                                     EmailMessageProjection message)
{
    if (!attachment.isCalendarInvite()) {
        self->m_context.report(attachment.fileName + u" is not a calendar invite."_s);
        co_return;
    }
    const QString emailID = message.id;
    const QString attachmentID = attachment.id;
    const std::optional<QByteArray> data =
        co_await fetchAttachment(self, emailID, attachmentID, signInToImportText, importFailedText);
    if (!data)
        co_return;
    try {
        self->handInviteToCalendar(*data, attachment, message);
    } catch (...) {
        self->m_context.reportFailure(importFailedText, std::current_exception());
    }
}

void EmailWorkspaceReading::handInviteToCalendar(const QByteArray &data, const EmailAttachmentProjection &attachment,
                                                 const EmailMessageProjection &message)
{
    EmailCalendarInviteImporter *importer = m_context.calendarInviteImporter();
    if (!importer) {
        // Claiming the calendar opened would hide that the invitation went nowhere.
        qCWarning(lcWorkspace) << "calendar invite fetched but this build has no calendar to take it";
        m_context.setLastErrorMessage(u"This build has no calendar to import the invite into."_s);
        m_context.report(importFailedText);
        return;
    }
    std::optional<EmailThreadProjection> thread;
    for (const auto &candidate : m_context.snapshot().threads) {
        if (candidate.messageIDs.contains(message.id)) {
            thread = candidate;
            break;
        }
    }
    importer->ingestAttachmentInvite(data, attachment, message, thread);
    m_context.selection()->setDestination(EmailDestination::calendar);
    m_context.report(u"Opened Calendar with "_s + attachment.fileName + u'.');
}

} // namespace halvic
