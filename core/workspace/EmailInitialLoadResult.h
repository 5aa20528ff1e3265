#pragma once

#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailFeedGroupRule.h"
#include "core/model/EmailStorageUsage.h"
#include "core/model/EmailSyncRun.h"
#include "core/model/EmailWorkspaceSnapshot.h"

#include <QtCore/QList>

#include <optional>

namespace halvic {

/// What the detached initial load read from the owner's stores.
struct EmailInitialLoadResult
{
    EmailWorkspaceSnapshot snapshot;
    QList<EmailFeedGroupRule> customFeedRules;
    /// First figures: the stored snapshot's size without the content store, which a later reload measures.
    EmailStorageUsage storageUsage;
    QList<EmailBackendAccount> connections;
    /// The most recently started failed sync run.
    std::optional<EmailSyncRun> latestFailedRun;
    /// The stored revision the snapshot is of; none where the store does not count them.
    std::optional<qint64> revision;

    bool operator==(const EmailInitialLoadResult &) const = default;
};

} // namespace halvic
