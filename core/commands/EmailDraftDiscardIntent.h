#pragma once

#include "cloud/context/HalvicProductOperationOrigin.h"
#include "foundation/Date.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The user's confirmed request to delete the provider's copy of a draft whose send failed,
/// kept on that send's journal entry. Once saved it never changes, which is what keeps a
/// discard from being requested twice.
struct EmailDraftDiscardIntent
{
    /// Sent as the idempotency key of the deletion; with the entry's owner it also names the
    /// command record the cloud must answer with.
    QString operationId;
    /// The version of the reviewed provider draft whose deletion is requested.
    QString providerRevision;
    /// The id of the failed send command that this discard extends.
    QString discardOf;
    Date createdAt;
    std::optional<HalvicProductOperationOrigin> origin;

    bool operator==(const EmailDraftDiscardIntent &) const = default;

    static EmailDraftDiscardIntent fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
