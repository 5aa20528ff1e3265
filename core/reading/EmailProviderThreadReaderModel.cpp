/*
 * Loads one conversation through the cloud client, hands it to the detail model, and downloads
 * attachments when the detail model asks for them. Both jobs are coroutines that may resume after
 * this object is gone, so they watch it through a QPointer and work on their own copies of the
 * client and source. A generation number ties a conversation reply to the load that asked for it.
 * A finished download is either opened at once or parked until confirmPendingOpen or
 * cancelPendingOpen settles it.
 */
#include "core/reading/EmailProviderThreadReaderModel.h"

#include "core/reading/EmailDownloadFolder.h"
#include "core/reading/EmailProviderThreadPresentation.h"
#include "core/reading/EmailThreadDetailViewModel.h"
#include "core/reading/EmailThreadRenderPool.h"
#include "core/store/EmailStorageHelpers.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QDesktopServices>
#include <qcoro/qcorotask.h>

namespace halvic {

namespace {

const QString providerAttachmentFolder = QStringLiteral("halvic-email-provider-attachments");

} // namespace

// Nothing is fetched here: load, or setSource with a different source, starts the first request.
// The detail model and the render pool are children of this object and are deleted with it.
EmailProviderThreadReaderModel::EmailProviderThreadReaderModel(EmailProviderThreadSource source,
                                                               std::optional<HalvicMailCloudClient> client,
                                                               AccountText accountLabel, AccountText accountColorCode,
                                                               QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_client(std::move(client))
    , m_accountLabel(std::move(accountLabel))
    , m_accountColorCode(std::move(accountColorCode))
    , m_detail(new EmailThreadDetailViewModel(this))
    , m_renderPool(new EmailThreadRenderPool(this))
{
    m_detail->setAttachmentActions(
        [this](const EmailAttachmentProjection &a, const EmailMessageProjection &m) { openAttachment(a, m); }, {});
}

EmailProviderThreadReaderModel::~EmailProviderThreadReaderModel() = default;

void EmailProviderThreadReaderModel::setSource(EmailProviderThreadSource source)
{
    // An equal source keeps the present conversation; calling load is the way to fetch it again.
    if (m_source == source)
        return;
    m_source = std::move(source);
    load();
}

void EmailProviderThreadReaderModel::load()
{
    // Raising the number disowns requests still under way. If load runs twice, the first reply
    // carries 1, finds m_generation at 2 and is dropped.
    const quint64 generation = ++m_generation;
    m_response.reset();
    m_errorMessage.clear();
    // With the response just reset, this empties the messages of the detail model, so the old
    // conversation does not stay up during the new fetch.
    present();
    Q_EMIT stateChanged();
    // The loading state has already been announced, and the error text now ends it, since
    // isLoading requires an empty message.
    if (!m_client) {
        m_errorMessage = QStringLiteral("Sign in to Halvic to fetch this source from the provider.");
        Q_EMIT stateChanged();
        return;
    }
    fetch(generation);
}

QCoro::Task<void> EmailProviderThreadReaderModel::fetch(quint64 generation)
{
    // Copies live in the coroutine's frame, because setSource may replace m_source, or the model
    // may be destroyed, while a request is awaited.
    QPointer<EmailProviderThreadReaderModel> self(this);
    const HalvicMailCloudClient client = *m_client;
    const EmailProviderThreadSource source = m_source;
    try {
        MailThreadResponse response;
        if (source.kind == EmailProviderThreadSource::Kind::email) {
            const QString emailID = source.emailID;
            auto awaited = co_await client.thread(emailID);
            response = std::move(awaited);
        } else if (source.searchResult.emailId) {
            const QString emailID = *source.searchResult.emailId;
            auto awaited = co_await client.thread(emailID);
            response = std::move(awaited);
        } else {
            const MailSearchResult hit = source.searchResult;
            const std::optional<QString> subject = hit.subject;
            auto awaited = co_await client.providerThread(hit.accountId, hit.providerMessageId, subject, hit.threadId);
            response = std::move(awaited);
        }
        // The pointer is tested first, since reading m_generation needs a living object.
        if (!self || generation != m_generation)
            co_return;
        m_response = std::move(response);
        // Fills the detail model before the signal, so listeners that see hasResponse turn true
        // find the conversation in place.
        present();
        Q_EMIT stateChanged();
    } catch (const std::exception &error) {
        // A failure of an outdated request is dropped too, or its message would appear over the
        // newer load.
        if (!self || generation != m_generation)
            co_return;
        m_errorMessage = emailDisplayMessage(error);
        Q_EMIT stateChanged();
    }
}

void EmailProviderThreadReaderModel::present()
{
    if (!m_response) {
        m_detail->setMessages({}, {}, {});
        return;
    }
    const EmailProviderThreadPresentation presentation = buildProviderThreadPresentation(*m_response);
    const QString accountID = m_response->accountId;
    // Without the callbacks, the account id serves as its own label and the colour is blue.
    m_detail->setThread(presentation.thread, m_accountLabel ? m_accountLabel(accountID) : accountID,
                        m_accountColorCode ? m_accountColorCode(accountID) : QStringLiteral("blue"));
    m_detail->setMessages(presentation.messages, presentation.contents, {});
    m_detail->setDocuments(std::nullopt, {});
}

QString EmailProviderThreadReaderModel::partialBannerText() const
{
    if (!m_response || m_response->complete)
        return {};
    // One message reads "1 message"; other counts, zero included, take the plural.
    const qsizetype n = m_response->messages.size();
    return QStringLiteral("This provider returned only part of the conversation. Halvic is showing ")
        + QString::number(n) + (n == 1 ? QStringLiteral(" message") : QStringLiteral(" messages"))
        + QStringLiteral(" and will not treat this thread as complete.");
}

QString EmailProviderThreadReaderModel::partialBannerAccessibleText() const
{
    if (!m_response || m_response->complete)
        return {};
    return QStringLiteral("Incomplete provider thread. ") + QString::number(m_response->messages.size())
        + QStringLiteral(" messages shown.");
}

QString EmailProviderThreadReaderModel::pendingOpenFileName() const
{
    return m_pendingOpenPath.isEmpty() ? QString() : QFileInfo(m_pendingOpenPath).fileName();
}

void EmailProviderThreadReaderModel::openAttachment(const EmailAttachmentProjection &attachment,
                                                    const EmailMessageProjection &message)
{
    // One download runs at a time: a click during another is ignored until fetchAttachment resets
    // the id. It is set before the coroutine starts, because the coroutine may run up to its first
    // wait, or to its end, within the call.
    if (!m_client || !m_response || m_loadingAttachmentID)
        return;
    m_loadingAttachmentID = attachment.id;
    Q_EMIT attachmentStateChanged();
    fetchAttachment(attachment, message);
}

// The arguments are taken by value, because the references given to openAttachment need not
// outlive the first wait.
QCoro::Task<void> EmailProviderThreadReaderModel::fetchAttachment(EmailAttachmentProjection attachment,
                                                                  EmailMessageProjection message)
{
    // Not tied to the shown source: a fetch under way still finishes and opens its file.
    QPointer<EmailProviderThreadReaderModel> self(this);
    const HalvicMailCloudClient client = *m_client;
    const EmailProviderThreadSource source = m_source;
    const QString key = attachment.providerAttachmentId.value_or(attachment.id);
    const QString providerMessageID = message.providerMessageId.toString();
    try {
        QByteArray data;
        // Follows the same choice as fetch: a cloud message id if the source has one, else the
        // hit's account.
        const std::optional<QString> emailID = source.kind == EmailProviderThreadSource::Kind::email
            ? std::optional(source.emailID)
            : source.searchResult.emailId;
        if (emailID) {
            const QString id = *emailID;
            auto awaited = co_await client.threadAttachmentData(id, providerMessageID, key);
            data = std::move(awaited);
        } else {
            const QString accountID = source.searchResult.accountId;
            auto awaited = co_await client.providerAttachmentData(accountID, providerMessageID, key);
            data = std::move(awaited);
        }
        // The model may have gone during the wait, and the download folder and the opener are read
        // from it below.
        if (!self)
            co_return;
        const QString path =
            EmailDownloadFolder(providerAttachmentFolder, m_downloadBase).write(data, attachment.fileName);
        // A file that could run a program is not opened here; its path is kept, and the signal at
        // the end makes pendingOpenFileName show it.
        if (EmailDownloadFolder::mayRunPrograms(path, attachment.contentType))
            m_pendingOpenPath = path;
        else
            open(path);
    } catch (const std::exception &error) {
        if (self)
            m_attachmentError = emailDisplayMessage(error);
    }
    // Success and a caught error both arrive here, so the loading id is released either way and
    // the next click is accepted.
    if (!self)
        co_return;
    m_loadingAttachmentID.reset();
    Q_EMIT attachmentStateChanged();
}

bool EmailProviderThreadReaderModel::open(const QString &path)
{
    // Built as a local file URL so that characters such as "#" in a file name stay part of the
    // path.
    const QUrl url = QUrl::fromLocalFile(path);
    return m_fileOpener ? m_fileOpener(url) : QDesktopServices::openUrl(url);
}

void EmailProviderThreadReaderModel::clearAttachmentError()
{
    if (m_attachmentError.isEmpty())
        return;
    m_attachmentError.clear();
    Q_EMIT attachmentStateChanged();
}

void EmailProviderThreadReaderModel::confirmPendingOpen()
{
    if (m_pendingOpenPath.isEmpty())
        return;
    // The exchange empties the pending path before the file is opened, so a second confirmation
    // arriving meanwhile finds nothing to open.
    open(std::exchange(m_pendingOpenPath, QString()));
    Q_EMIT attachmentStateChanged();
}

void EmailProviderThreadReaderModel::cancelPendingOpen()
{
    if (m_pendingOpenPath.isEmpty())
        return;
    // Forgets the path and nothing more; the downloaded file stays where it was written.
    m_pendingOpenPath.clear();
    Q_EMIT attachmentStateChanged();
}

} // namespace halvic
