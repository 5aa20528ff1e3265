#pragma once

#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "core/model/EmailAttachmentProjection.h"
#include "core/model/EmailMessageProjection.h"
#include "core/reading/EmailProviderThreadSource.h"

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// One conversation read live from the provider through the cloud, shown with the ordinary thread
// detail and a render pool of its own; nothing of it is stored. Attachments are fetched on
// demand into the private download folder and opened with the desktop's default application.

namespace halvic {

class EmailThreadDetailViewModel;
class EmailThreadRenderPool;

class EmailProviderThreadReaderModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen that shows a provider thread")
    Q_MOC_INCLUDE("core/reading/EmailThreadDetailViewModel.h")
    Q_MOC_INCLUDE("core/reading/EmailThreadRenderPool.h")
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool hasResponse READ hasResponse NOTIFY stateChanged)
    /// Empty unless the fetch failed.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    /// Empty when the provider returned the whole conversation.
    Q_PROPERTY(QString partialBannerText READ partialBannerText NOTIFY stateChanged)
    Q_PROPERTY(QString partialBannerAccessibleText READ partialBannerAccessibleText NOTIFY stateChanged)
    /// Empty unless an attachment could not be opened.
    Q_PROPERTY(QString attachmentError READ attachmentError NOTIFY attachmentStateChanged)
    Q_PROPERTY(QString loadingAttachmentID READ loadingAttachmentID NOTIFY attachmentStateChanged)
    /// A downloaded file that could run a program, waiting for the user's word before it opens.
    Q_PROPERTY(QString pendingOpenFileName READ pendingOpenFileName NOTIFY attachmentStateChanged)
    Q_PROPERTY(halvic::EmailThreadDetailViewModel *detail READ detail CONSTANT)
    Q_PROPERTY(halvic::EmailThreadRenderPool *renderPool READ renderPool CONSTANT)
public:
    using AccountText = std::function<QString(const QString &accountID)>;
    using FileOpener = std::function<bool(const QUrl &)>;

    EmailProviderThreadReaderModel(EmailProviderThreadSource source, std::optional<HalvicMailCloudClient> client,
                                   AccountText accountLabel, AccountText accountColorCode, QObject *parent = nullptr);
    ~EmailProviderThreadReaderModel() override;

    /// Where attachments go and how they are opened; tests point both elsewhere.
    void setDownloadBase(QString base) { m_downloadBase = std::move(base); }
    void setFileOpener(FileOpener opener) { m_fileOpener = std::move(opener); }

    const EmailProviderThreadSource &source() const { return m_source; }
    /// A new source starts a fresh fetch; a reply of the old one is dropped.
    void setSource(EmailProviderThreadSource source);
    /// Fetches the conversation (again).
    Q_INVOKABLE void load();

    bool isLoading() const { return !m_response && m_errorMessage.isEmpty(); }
    bool hasResponse() const { return m_response.has_value(); }
    QString errorMessage() const { return m_errorMessage; }
    QString partialBannerText() const;
    QString partialBannerAccessibleText() const;
    QString attachmentError() const { return m_attachmentError; }
    QString loadingAttachmentID() const { return m_loadingAttachmentID.value_or(QString()); }
    QString pendingOpenFileName() const;
    EmailThreadDetailViewModel *detail() const { return m_detail; }
    EmailThreadRenderPool *renderPool() const { return m_renderPool; }

    Q_INVOKABLE void clearAttachmentError();
    /// The user agreed to open the pending file.
    Q_INVOKABLE void confirmPendingOpen();
    Q_INVOKABLE void cancelPendingOpen();

Q_SIGNALS:
    void stateChanged();
    void attachmentStateChanged();

private:
    QCoro::Task<void> fetch(quint64 generation);
    QCoro::Task<void> fetchAttachment(EmailAttachmentProjection attachment, EmailMessageProjection message);
    void openAttachment(const EmailAttachmentProjection &attachment, const EmailMessageProjection &message);
    void present();
    bool open(const QString &path);

    EmailProviderThreadSource m_source;
    std::optional<HalvicMailCloudClient> m_client;
    AccountText m_accountLabel;
    AccountText m_accountColorCode;
    std::optional<MailThreadResponse> m_response;
    QString m_errorMessage;
    QString m_attachmentError;
    std::optional<QString> m_loadingAttachmentID;
    QString m_pendingOpenPath;
    quint64 m_generation = 0;
    QString m_downloadBase;
    FileOpener m_fileOpener;
    EmailThreadDetailViewModel *m_detail;
    EmailThreadRenderPool *m_renderPool;
};

} // namespace halvic
