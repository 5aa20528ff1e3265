#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

namespace halvic {

/// The analysis and revision tokens of one source message of a summary, as the summary saw them.
struct InboxDigestSourceRevision
{
    QString analysisId;
    QString sourceRevision;
    QString providerMetadataRevision;

    bool operator==(const InboxDigestSourceRevision &) const = default;

    /// Strict: all three keys are required.
    static InboxDigestSourceRevision fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
