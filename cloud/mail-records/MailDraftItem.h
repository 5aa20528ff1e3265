#pragma once

#include "MailAttachmentUpload.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// A draft kept by the cloud. Only `id` is required: every other key that is absent or null
/// takes its default when decoding (the defaults do not apply to construction). Recipients are
/// plain strings.
struct MailDraftItem
{
    QString id;
    std::optional<QString> accountId;
    QList<MailAttachmentUpload> attachments;
    QStringList bcc;
    std::optional<QString> bodyHtml;
    std::optional<QString> bodyText;
    QStringList cc;
    bool contentFetched = false;
    qint64 createdAt = 0; ///< milliseconds since 1970
    QString kind; ///< "new" when absent; "new", "replyAll", "forward", anything else a reply
    std::optional<QString> providerRevision;
    std::optional<QString> replyToEmailId;
    QString status; ///< "draft" when absent
    QString subject;
    QStringList to;
    qint64 updatedAt = 0; ///< milliseconds since 1970

    bool operator==(const MailDraftItem &) const = default;

    static MailDraftItem fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
