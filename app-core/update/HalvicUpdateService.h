#pragma once

#include "HalvicReleaseInfo.h"

#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <optional>

class QNetworkAccessManager;
class QObject;
namespace QCoro {
template<typename T>
class Task;
}

namespace halvic {

/// Which addresses the release feed and its downloads may use. Production is https only; a
/// test that serves a feed from a loopback server passes the loopback policy explicitly.
enum class HalvicFeedUrlPolicy { httpsOnly, httpsOrLoopbackHttp };
bool permitsUrl(HalvicFeedUrlPolicy policy, const QUrl &url);

struct HalvicUpdateState
{
    enum class Kind { unknown, current, available, failed };
    Kind kind = Kind::unknown;
    std::optional<HalvicReleaseInfo> release; // current (when a feed answered) and available
    QString message; // failed: in words for the user
    QString detail; // failed: what the transport said, for a tooltip

    static HalvicUpdateState current(std::optional<HalvicReleaseInfo> release)
    {
        return {Kind::current, std::move(release), {}, {}};
    }
    static HalvicUpdateState available(HalvicReleaseInfo release)
    {
        return {Kind::available, std::move(release), {}, {}};
    }
    static HalvicUpdateState failed(QString message, QString detail = {})
    {
        return {Kind::failed, std::nullopt, std::move(message), std::move(detail)};
    }

    /// "Current", "Update Available", "Unable to Check" or "Check for Updates".
    QString label() const;
    bool operator==(const HalvicUpdateState &) const = default;
};

/// A version text taken apart for comparison: three numbers and the pre-release identifiers.
struct HalvicReleaseVersion
{
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;
    QStringList preRelease;

    static HalvicReleaseVersion parse(const QString &text);
    bool operator==(const HalvicReleaseVersion &) const = default;
};

/// Orders build texts as people read them: runs of digits by value, other characters one by one.
int compareNumerically(const QString &a, const QString &b);

/// Asks the application's release feed whether a newer release exists. It only reports: it
/// downloads and installs nothing.
struct HalvicUpdateService
{
    QString appId;
    std::optional<QUrl> manifestURL;
    QString currentVersion;
    QString currentBuild;
    HalvicFeedUrlPolicy urlPolicy = HalvicFeedUrlPolicy::httpsOnly;

    static constexpr bool releaseUpdatesEnabled = true;

    /// Never throws and never answers `unknown`. When `scope` is destroyed the request is
    /// aborted and the check ends at once, answering `failed`.
    QCoro::Task<HalvicUpdateState> check(QNetworkAccessManager *network, QObject *scope = nullptr) const;
    HalvicUpdateState evaluate(const HalvicReleaseInfo &release) const;
    bool isNewer(const HalvicReleaseInfo &release) const;
};

} // namespace halvic
