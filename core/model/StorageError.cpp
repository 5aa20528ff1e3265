/*
 * Builds the storage errors that have a fixed sentence for the user; each factory returns a new
 * error by value, so the caller decides whether to throw it or keep it.
 */
#include "StorageError.h"

namespace halvic {

StorageError StorageError::openFailed()
{
    return StorageError(QStringLiteral("The local mail database could not be opened."));
}

StorageError StorageError::newerSchema()
{
    return StorageError(
        QStringLiteral("This local workspace requires a newer Halvic app. Your existing data is retained."));
}

StorageError StorageError::generic()
{
    return StorageError(
        QStringLiteral("The local mail database could not complete the change. Your existing data is retained."));
}

StorageError StorageError::unreadableRecord()
{
    return StorageError(QStringLiteral("A local mail record could not be read."));
}

} // namespace halvic
