#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// Metadata of one attachment of a fetched message.
struct EmailAttachmentProjection
{
    QString id;
    /// id of the owning message.
    QString messageID;
    std::optional<QString> providerAttachmentId;
    QString fileName;
    /// MIME type exactly as delivered.
    QString contentType;
    qint64 size = 0;
    bool isInline = false;

    bool operator==(const EmailAttachmentProjection &) const = default;

    /// An ".ics" file name, or one of the calendar MIME types written without parameters.
    bool isCalendarInvite() const;

    static EmailAttachmentProjection fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
