/*
 * Declares a plain value that describes local mail storage and a stateless inspector that fills it
 * from data the caller already holds. The report keeps no link to the stores, so it does not
 * change when they do.
 */
#pragma once

#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailStorageUsage.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "foundation/Date.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

// Forward declarations are enough because the stores appear here only as reference parameters; the
// source file includes their full definitions.
class EmailContentStore;
class EmailProjectionStore;

/// Where and how much the mail client keeps on this device, for the settings. Never stored.
struct EmailLocalStorageReport
{
    // Either a local path or the inspector's fallback label, when the projection store has no
    // storage location.
    QString stateRootPath;
    QString contentRootPath;
    qint64 accountCount = 0;
    // A subset of accountCount, so it never exceeds it in a report the inspector made.
    qint64 connectedAccountCount = 0;
    qint64 messageCount = 0;
    qint64 threadCount = 0;
    qint64 contentFileCount = 0;
    qint64 snapshotBytes = 0;
    qint64 contentBytes = 0;
    std::optional<Date> lastSharedUpdate;

    static inline const QString headline = QStringLiteral("Stored locally on this device");
    static inline const QString detail = QStringLiteral("Mailbox caches and protected drafts are stored on this "
                                                        "device. Original mail remains with your mail providers.");

    // Compares the per-report fields only; the static texts below the counts are shared by all
    // reports and take no part.
    bool operator==(const EmailLocalStorageReport &) const = default;
};

struct EmailLocalStorageInspector
{
    static inline const QString userDefaultsFallbackPath = QStringLiteral("Local UserDefaults fallback");

    /// Counts come from the snapshot and the connections; sizes are the caller's measurement.
    static EmailLocalStorageReport report(const EmailProjectionStore &store, const EmailContentStore &contentStore,
                                          const EmailStorageUsage &storageUsage,
                                          const QList<EmailBackendAccount> &connections,
                                          const EmailWorkspaceSnapshot &snapshot);
};

} // namespace halvic
