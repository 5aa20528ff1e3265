#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace halvic {

class UserDefaults;

/// How often live refresh polls the cloud. Every interval, stored or built, is clamped into the
/// bounds; the offered values are only what the settings list shows.
struct EmailLiveSyncSettings
{
    static inline const QString pollIntervalSecondsKey = QStringLiteral("halvic.email.liveSync.pollIntervalSeconds");
    static constexpr qint64 defaultPollIntervalSeconds = 60;
    static constexpr qint64 minimumPollIntervalSeconds = 60;
    static constexpr qint64 maximumPollIntervalSeconds = 900;
    static const QList<qint64> &allowedPollIntervalSeconds();

    qint64 pollIntervalSeconds = defaultPollIntervalSeconds;

    EmailLiveSyncSettings() = default;
    explicit EmailLiveSyncSettings(qint64 seconds)
        : pollIntervalSeconds(normalizedPollIntervalSeconds(seconds))
    {
    }

    bool operator==(const EmailLiveSyncSettings &) const = default;

    static qint64 normalizedPollIntervalSeconds(qint64 seconds);
    /// A whole number is clamped; a finite fraction is cut toward zero and clamped; anything
    /// else, or nothing, is the default.
    static EmailLiveSyncSettings load(const UserDefaults &defaults);
    void save(UserDefaults &defaults) const;
    /// "1 minute", "2 minutes", "15 minutes".
    static QString intervalLabel(qint64 seconds);
};

} // namespace halvic
