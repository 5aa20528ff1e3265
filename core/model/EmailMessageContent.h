#pragma once

#include "core/model/EmailAttachmentProjection.h"
#include "foundation/Date.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

struct MailMessageContent;

/// The fetched body of one message.
struct EmailMessageContent
{
    /// Equal to messageID for every value that make() builds; decoding keeps both as stored.
    QString id;
    QString messageID;
    QString plainText;
    std::optional<QString> htmlBody;
    QList<EmailAttachmentProjection> attachments;
    Date fetchedAt;

    bool operator==(const EmailMessageContent &) const = default;

    static EmailMessageContent make(QString messageID, QString plainText, std::optional<QString> htmlBody,
                                    QList<EmailAttachmentProjection> attachments, Date fetchedAt);

    static EmailMessageContent fromJson(const QJsonValue &value);
    /// The local form of a body fetched from the cloud; a record without a fetch time (below
    /// 1 ms) is stamped with `now`.
    static EmailMessageContent fromCloudContent(const MailMessageContent &record, Date now = Date::now());
    QJsonObject toJson() const;
};

} // namespace halvic
