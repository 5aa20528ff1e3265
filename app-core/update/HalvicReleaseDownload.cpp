#include "HalvicReleaseDownload.h"

#include "crypto/Crypto.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <memory>

using namespace Qt::StringLiterals;

namespace halvic {

HalvicReleaseDownloadError::HalvicReleaseDownloadError(Kind kind, QString detail)
    : m_kind(kind)
    , m_detail(std::move(detail))
{
}

QString HalvicReleaseDownloadError::displayMessage() const
{
    switch (m_kind) {
    case Kind::noVerifiableDownload:
        return u"This release has no download that can be verified, so it was not downloaded."_s;
    case Kind::transfer:
        return u"The update could not be downloaded: "_s + m_detail;
    case Kind::checksumMismatch:
        return u"The downloaded update did not match its published checksum and was deleted."_s;
    case Kind::storage:
        return u"The downloaded update could not be saved: "_s + m_detail;
    }
    Q_UNREACHABLE();
    return {};
}

namespace HalvicReleaseDownload {

std::optional<QByteArray> expectedDigest(const QString &checksum)
{
    QString text = checksum.trimmed().toLower();
    if (text.startsWith("sha256:"_L1))
        text = text.mid(7);
    static const QRegularExpression hex(u"^[0-9a-f]{64}$"_s);
    if (!hex.match(text).hasMatch())
        return std::nullopt;
    return text.toLatin1();
}

bool isVerifiable(const HalvicReleaseInfo &release, HalvicFeedUrlPolicy policy)
{
    return release.downloadUrl && permitsUrl(policy, *release.downloadUrl) && release.checksum
        && expectedDigest(*release.checksum);
}

QString safeFileName(const QUrl &url)
{
    QString name = url.fileName();
    static const QRegularExpression unsafe(u"[^A-Za-z0-9._-]+"_s);
    name.replace(unsafe, u"-"_s);
    while (name.startsWith(u'.') || name.startsWith(u'-'))
        name.remove(0, 1);
    if (name.isEmpty())
        name = u"halvic-update"_s;
    return name.left(200);
}

namespace {

QCoro::Task<QString> fetchVerified(QNetworkAccessManager *network, HalvicReleaseInfo release, QByteArray expected,
                                   QString folder)
{

    QNetworkRequest request(*release.downloadUrl);
    request.setTransferTimeout(120000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network->get(request));
    co_await qCoro(reply.get()).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::transfer, reply->errorString());
    const QByteArray bytes = reply->readAll();
    if (QByteArray(crypto::sha256Hex(bytes).toLatin1()) != expected)
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::checksumMismatch);

    if (!QDir().mkpath(folder))
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::storage, folder);
    const QString path = QDir(folder).filePath(safeFileName(*release.downloadUrl));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::storage, file.errorString());
    // Readable by the user only, and never executable: the user decides what to do with it.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (!file.commit())
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::storage, file.errorString());
    co_return path;
}

} // namespace

QCoro::Task<QString> download(QNetworkAccessManager *network, HalvicReleaseInfo release, QString folder,
                              HalvicFeedUrlPolicy policy)
{
    // Refused before any coroutine starts: an unverifiable release never reaches the network.
    if (!isVerifiable(release, policy))
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::noVerifiableDownload);
    return fetchVerified(network, release, *expectedDigest(*release.checksum), std::move(folder));
}

} // namespace HalvicReleaseDownload

} // namespace halvic
