#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

namespace halvic {

/// The reply of an attachment upload; also an element of a cloud draft's attachments.
struct MailAttachmentUpload
{
    QString uploadId; ///< quoted by `MailSendAttachmentRef`
    QString blobUrl;
    QString fileName;
    QString contentType;
    qint64 size = 0; ///< as the server stored it

    bool operator==(const MailAttachmentUpload &) const = default;

    static MailAttachmentUpload fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
