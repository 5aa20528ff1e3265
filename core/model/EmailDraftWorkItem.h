#pragma once

#include "cloud/context/HalvicProductOperationOrigin.h"
#include "core/model/CaseIterable.h"
#include "core/model/MailProvider.h"
#include "foundation/Date.h"
#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// What kind of composition a draft is; preparedReply is a reply the assistant prepared.
enum class EmailCompositionKind { newMessage, reply, replyAll, forward, preparedReply };

template<>
struct CaseList<EmailCompositionKind>
{
    static constexpr std::array all{EmailCompositionKind::newMessage, EmailCompositionKind::reply,
                                    EmailCompositionKind::replyAll, EmailCompositionKind::forward,
                                    EmailCompositionKind::preparedReply};
};

QString toRaw(EmailCompositionKind kind);
template<>
std::optional<EmailCompositionKind> fromRaw<EmailCompositionKind>(const QString &raw);
QString label(EmailCompositionKind kind);

/// State of a draft and its send. Every new draft starts as prepared.
enum class EmailDraftStatus { prepared, approved, sending, uncertain, sent, failed, rejected };

template<>
struct CaseList<EmailDraftStatus>
{
    static constexpr std::array all{EmailDraftStatus::prepared,  EmailDraftStatus::approved, EmailDraftStatus::sending,
                                    EmailDraftStatus::uncertain, EmailDraftStatus::sent,     EmailDraftStatus::failed,
                                    EmailDraftStatus::rejected};
};

QString toRaw(EmailDraftStatus status);
template<>
std::optional<EmailDraftStatus> fromRaw<EmailDraftStatus>(const QString &raw);
QString label(EmailDraftStatus status);

/// A file staged for a draft.
struct EmailDraftAttachment
{
    QString id;
    QString fileName;
    QString contentType;
    qint64 size = 0;
    /// Path of the staged copy in local storage.
    QString localFilePath;
    /// Given by the cloud's attachment upload; absent until uploaded.
    std::optional<QString> uploadId;
    /// 1 when the staged copy is sealed with the owner's key; absent for a copy in the clear.
    std::optional<qint64> localProtectionVersion;

    bool operator==(const EmailDraftAttachment &) const = default;

    static EmailDraftAttachment fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    /// The keys of toJson(), for json::TreeOut and json::StreamOut.
    template<typename Out>
    void writeFields(Out &out) const;
};

/// One draft of the signed-in owner, with its provider identity and the state of its send.
struct EmailDraftWorkItem
{
    QString id;
    /// The local thread the draft belongs to; a new message names a thread of its own.
    QString sourceThreadID;
    std::optional<QString> sourceMessageID;
    std::optional<QString> sourceProviderMessageID;
    std::optional<QString> sourceProviderThreadID;
    EmailCompositionKind kind = EmailCompositionKind::newMessage;
    MailProvider provider = MailProvider::imap;
    QString accountId;
    QStringList to;
    QStringList cc;
    QStringList bcc;
    QString subject;
    QString plainText;
    std::optional<QString> htmlBody;
    QList<EmailDraftAttachment> attachments;
    std::optional<QString> providerDraftID;
    std::optional<QString> providerRevision;
    /// The journalled send operation of this draft.
    std::optional<QString> sendOperationID;
    /// Protocol stamp recorded with that send operation.
    std::optional<HalvicProductOperationOrigin> sendOrigin;
    /// The earlier send operation that this send retries.
    std::optional<QString> sendRetryOf;
    std::optional<QString> sentProviderMessageID;
    /// One sentence on how the draft came about.
    QString contextSummary;
    QStringList evidencePaths;
    EmailDraftStatus status = EmailDraftStatus::prepared;
    bool requiresApproval = false;
    std::optional<QString> errorMessage;
    Date updatedAt;

    bool operator==(const EmailDraftWorkItem &) const = default;

    static EmailDraftWorkItem fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    /// The keys of toJson(), for json::TreeOut and json::StreamOut.
    template<typename Out>
    void writeFields(Out &out) const;
};

} // namespace halvic
