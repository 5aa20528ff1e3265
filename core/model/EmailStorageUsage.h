#pragma once

#include <QtCore/QtGlobal>

namespace halvic {

/// How much the owner's mail occupies on this computer; never stored.
struct EmailStorageUsage
{
    qint64 snapshotBytes = 0;
    qint64 contentBytes = 0;
    qint64 contentFileCount = 0;
    qint64 messageCount = 0;
    qint64 threadCount = 0;
    qint64 draftCount = 0;

    /// Bytes on disk only; the counts do not enter it.
    qint64 totalBytes() const { return snapshotBytes + contentBytes; }

    bool operator==(const EmailStorageUsage &) const = default;
};

/// What the content store reports about its own regular files.
struct EmailContentStorageUsage
{
    qint64 bytes = 0;
    qint64 fileCount = 0;

    bool operator==(const EmailContentStorageUsage &) const = default;
};

} // namespace halvic
