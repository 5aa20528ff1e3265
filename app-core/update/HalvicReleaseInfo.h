#pragma once

#include "foundation/Date.h"

#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace halvic {

/// One release as the application's "release.json" feed describes it. Read only: the client
/// never writes a feed.
struct HalvicReleaseInfo
{
    QString appId;
    QString version;
    QString build = QStringLiteral("1");
    QString channel = QStringLiteral("stable");
    std::optional<QUrl> releaseNotesUrl;
    std::optional<QUrl> downloadUrl;
    std::optional<QString> checksum;
    std::optional<Date> publishedAt;

    bool operator==(const HalvicReleaseInfo &) const = default;

    /// Strict in types, lenient in content; a missing download URL or checksum is taken from the
    /// macOS platform entry (then the iOS TestFlight link for the URL). Throws JsonDecodingError.
    static HalvicReleaseInfo fromJson(const QJsonValue &value);
    /// ISO 8601 internet date-time with a zone designator, fractional seconds allowed.
    static std::optional<Date> parseInternetDate(const QString &text);
};

} // namespace halvic
