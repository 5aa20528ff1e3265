/*
 * Builds the local storage report by copying figures from the stores, the usage measurement, the
 * connections and the snapshot. It scans no files itself, so the result is only as fresh as its
 * inputs.
 */
#include "EmailLocalStorageReport.h"

#include "EmailContentStore.h"
#include "EmailProjectionStore.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

EmailLocalStorageReport EmailLocalStorageInspector::report(const EmailProjectionStore &store,
                                                           const EmailContentStore &contentStore,
                                                           const EmailStorageUsage &storageUsage,
                                                           const QList<EmailBackendAccount> &connections,
                                                           const EmailWorkspaceSnapshot &snapshot)
{
    EmailLocalStorageReport report;
    // Without a storage location this field holds a readable label instead of a path, so it must
    // not be used to open a folder.
    report.stateRootPath =
        store.storageLocation() ? store.storageLocation()->rootURL.toLocalFile() : userDefaultsFallbackPath;
    report.contentRootPath = contentStore.rootURL().toLocalFile();
    report.accountCount = connections.size();
    // A status with surrounding blanks is not a working connection.
    report.connectedAccountCount =
        std::count_if(connections.cbegin(), connections.cend(), [](const EmailBackendAccount &account) {
            // Case is ignored but the whole string must match: of "Connected", "CONNECTED" and
            // "connecting", two are counted.
            return account.status.compare(u"connected"_s, Qt::CaseInsensitive) == 0;
        });
    report.messageCount = snapshot.messages.size();
    report.threadCount = snapshot.threads.size();
    report.contentFileCount = storageUsage.contentFileCount;
    report.snapshotBytes = storageUsage.snapshotBytes;
    report.contentBytes = storageUsage.contentBytes;
    // This is the snapshot's own update time, not the moment the report was made.
    report.lastSharedUpdate = snapshot.updatedAt;
    return report;
}

} // namespace halvic
