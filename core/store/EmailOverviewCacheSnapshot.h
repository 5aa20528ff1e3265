#pragma once

#include "EmailOverviewCacheScope.h"
#include "cloud/inbox-records/InboxConfigurationSnapshot.h"
#include "cloud/inbox-records/InboxOverviewProjection.h"
#include "cloud/inbox-records/MailObligationRecord.h"
#include "cloud/inbox-records/ReviewArchiveRecord.h"
#include "cloud/inbox-records/ReviewUndoRecord.h"
#include "foundation/Date.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The saved copy of one Overview, shown again before the cloud answers or while it cannot.
struct EmailOverviewCacheSnapshot
{
    qint64 schemaVersion = 1;
    QString id; ///< the storage key of `scope`
    QString owner;
    EmailOverviewCacheScope scope;
    Date savedAt;
    InboxOverviewProjection overview;
    InboxConfigurationSnapshot configuration;
    QList<ReviewArchiveRecord> reviews;
    QMap<QString, ReviewUndoRecord> undos;
    std::optional<qint64> reviewCursor;
    std::optional<MailObligationRecord> lastResolvedObligation;
    qint64 lastResolvedPosition = 0;

    bool operator==(const EmailOverviewCacheSnapshot &) const = default;

    /// Every key is required except `reviewCursor` and `lastResolvedObligation`.
    static EmailOverviewCacheSnapshot fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
