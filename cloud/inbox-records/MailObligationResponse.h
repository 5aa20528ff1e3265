#pragma once

#include "ObligationResponseRequest.h"

#include <QtCore/QStringList>

namespace halvic {

/// An answer as the cloud recorded it, with the form it answered.
struct MailObligationResponse
{
    std::optional<QString> eventId;
    QString obligationId;
    qint64 obligationRevision = 0;
    QString title; ///< the obligation's title when it was answered
    ObligationResponseRequest request;
    ObligationResponse response;
    qint64 respondedAt = 0; ///< inbox timestamp
    QString respondedByUserId;

    /// The answer as lines of text; none when the recorded form does not accept the recorded answer.
    QStringList displayLines() const;

    bool operator==(const MailObligationResponse &other) const;

    /// Strict: every key but "eventId" is required.
    static MailObligationResponse fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
