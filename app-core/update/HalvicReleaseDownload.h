#pragma once

#include "HalvicReleaseInfo.h"
#include "HalvicUpdateService.h"
#include "foundation/UserFacingError.h"

class QNetworkAccessManager;
class QObject;

namespace halvic {

class HalvicReleaseDownloadError : public UserFacingError
{
public:
    enum class Kind { noVerifiableDownload, transfer, checksumMismatch, storage, tooLarge };
    HalvicReleaseDownloadError(Kind kind, QString detail = {});
    Kind kind() const { return m_kind; }
    QString displayMessage() const override;

private:
    Kind m_kind;
    QString m_detail;
};

/// Fetches a release's download and keeps it only when its SHA-256 equals the feed's checksum.
/// The file is handed to the user as a file (never made executable, never run).
namespace HalvicReleaseDownload {

/// The largest download accepted: well above any release of the application, far below what
/// would fill a disk.
inline constexpr qint64 defaultCeiling = qint64(1) << 30;

/// The lower-case hex digest a checksum text names ("sha256:" prefix and letter case allowed);
/// none when it is not a SHA-256.
std::optional<QByteArray> expectedDigest(const QString &checksum);
/// True when the release names an allowed download address and a SHA-256 to verify it by.
bool isVerifiable(const HalvicReleaseInfo &release, HalvicFeedUrlPolicy policy);
/// A file name made safe from the download address: one name, no leading dot.
QString safeFileName(const QUrl &url);

/// The path of the verified file inside `folder`. The bytes stream to a temporary file beside
/// it, which becomes the file only once its SHA-256 matches. Throws HalvicReleaseDownloadError
/// (at once for a release without a verifiable download; `tooLarge` as soon as the download
/// says or proves it is larger than `ceiling` bytes); nothing is left behind on failure. When
/// `scope` is destroyed the transfer is aborted and the task ends at once.
QCoro::Task<QString> download(QNetworkAccessManager *network, HalvicReleaseInfo release, QString folder,
                              HalvicFeedUrlPolicy policy, qint64 ceiling = defaultCeiling, QObject *scope = nullptr);

} // namespace HalvicReleaseDownload

} // namespace halvic
