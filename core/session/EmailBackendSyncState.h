#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace halvic {

class UserDefaults;

/// Where the sync stands in the cloud's message stream. Times are milliseconds since 1970.
struct EmailBackendSyncState
{
    static inline const QString defaultsKey = QStringLiteral("halvic.email.backend.syncState");

    /// The cloud time from which the next pull of changes starts; absent until a pass stored one.
    std::optional<qint64> lastPulledAt;
    /// Local time at which the last full pass finished.
    std::optional<qint64> lastFullHydrateAt;
    /// The cursor of the next page of older mail still to load.
    std::optional<QString> backfillCursor;
    /// The end of the backfill window, set together with the cursor.
    std::optional<qint64> windowCutoff;

    bool operator==(const EmailBackendSyncState &) const = default;

    /// The JSON object of the present fields.
    QByteArray encoded() const;
    /// None when the data is not an object or any present key has the wrong type.
    static std::optional<EmailBackendSyncState> decoded(const QByteArray &data);

    /// The stored state, or the empty state when it is missing or unreadable.
    static EmailBackendSyncState load(const UserDefaults &defaults);
    void save(UserDefaults &defaults) const;
    static void reset(UserDefaults &defaults);
};

} // namespace halvic
