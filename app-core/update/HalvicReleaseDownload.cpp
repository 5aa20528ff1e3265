/*
 * Streams a release's file to disk while hashing it, and gives it its final name only when the
 * hash matches the feed's. `download` refuses unverifiable releases, then `fetchVerified` opens a
 * part file, starts the request and passes arriving bytes through one lambda that counts, hashes
 * and writes them. Size and write problems are only recorded while bytes arrive; they become
 * exceptions after the reply has finished, so the order of the checks there decides which error is
 * reported. A scope guard deletes the part file unless the rename has succeeded.
 */
#include "HalvicReleaseDownload.h"

#include "HalvicReplyWait.h"
#include "crypto/Crypto.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QCoro/QCoroTask>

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
    // `m_detail` is a folder or file error for `storage`, the network's error text for `transfer`
    // and a formatted size for `tooLarge`; the other kinds ignore it.
    switch (m_kind) {
    case Kind::noVerifiableDownload:
        return u"This release has no download that can be verified, so it was not downloaded."_s;
    case Kind::transfer: return u"The update could not be downloaded: "_s + m_detail;
    case Kind::checksumMismatch:
        return u"The downloaded update did not match its published checksum and was deleted."_s;
    case Kind::storage: return u"The downloaded update could not be saved: "_s + m_detail;
    case Kind::tooLarge: return u"The update is larger than "_s + m_detail + u" and was not downloaded."_s;
    }
    Q_UNREACHABLE();
    return {};
}

namespace HalvicReleaseDownload {

std::optional<QByteArray> expectedDigest(const QString &checksum)
{
    // Trimming and lower-casing come first, so " SHA256:AB…" also loses its seven-character
    // prefix. A space after the prefix is not trimmed and fails the pattern below.
    QString text = checksum.trimmed().toLower();
    if (text.startsWith("sha256:"_L1))
        text = text.mid(7);
    static const QRegularExpression hex(u"^[0-9a-f]{64}$"_s);
    if (!hex.match(text).hasMatch())
        return std::nullopt;
    // Lower case matters: `fetchVerified` compares this text byte for byte with the hex it
    // computes.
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
    // Each run of other characters becomes a single dash: "My App (2).dmg" gives "My-App-2-.dmg".
    name.replace(unsafe, u"-"_s);
    // Runs after the replacement, which can itself put a dash in front: "(1).dmg" becomes
    // "-1-.dmg", then "1-.dmg". A name made of dots and dashes alone ends up empty and takes the
    // fallback.
    while (name.startsWith(u'.') || name.startsWith(u'-'))
        name.remove(0, 1);
    if (name.isEmpty())
        name = u"halvic-update"_s;
    // The name is plain ASCII by now, so 200 characters are 200 bytes, which leaves room for the
    // ".part" suffix under the usual limit of 255.
    return name.left(200);
}

namespace {

// Where the download of `url` is kept in `folder`, which is made if need be.
QString downloadPath(const QString &folder, const QUrl &url)
{
    if (!QDir().mkpath(folder))
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::storage, folder);
    return QDir(folder).filePath(safeFileName(url));
}

void openForTheUserOnly(QFile &file)
{
    // Truncating drops whatever an interrupted earlier run left under the same part name, so the
    // file holds just the bytes hashed in this run.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::storage, file.errorString());
    // Readable by the user only, and never executable: the user decides what to do with it.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// The request for `url`, aborted when `scope` goes.
HalvicReplyHandle startedDownload(QNetworkAccessManager *network, const QUrl &url, QObject *scope)
{
    QNetworkRequest request(url);
    // Two minutes without any bytes moving, not a limit on the whole transfer: a slow but steady
    // download may take longer.
    request.setTransferTimeout(120000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    HalvicReplyHandle reply(network->get(request));
    if (scope)
        QObject::connect(scope, &QObject::destroyed, reply.get(), &QNetworkReply::abort);
    // Bounds what waits in memory between two reads.
    reply->setReadBufferSize(1024 * 1024);
    return reply;
}

// The verified part file in its final place, replacing what was there.
void moveIntoPlace(QFile &file, const QString &path)
{
    // Flushed explicitly so that a late write error is reported here, before the old file is
    // removed.
    if (!file.flush())
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::storage, file.errorString());
    file.close();
    // `QFile::rename` does not overwrite, so an earlier download of the same name has to go first.
    QFile::remove(path);
    if (!file.rename(path))
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::storage, file.errorString());
}

// The release, digest and folder are taken by value because the coroutine outlives the call that
// started it. `network` and `scope` remain the caller's.
QCoro::Task<QString> fetchVerified(QNetworkAccessManager *network, HalvicReleaseInfo release, QByteArray expected,
                                   QString folder, qint64 ceiling, QObject *scope)
{
    const QString path = downloadPath(folder, *release.downloadUrl);
    // Written beside its final place under a name of its own, and renamed only once verified;
    // removed on every other way out.
    QFile file(path + u".part"_s);
    // Declared after `file`, so it runs while `file` still exists, also when an exception leaves
    // the coroutine.
    auto removePart = qScopeGuard([&file] {
        file.close();
        file.remove();
    });
    openForTheUserOnly(file);
    const HalvicReplyHandle reply = startedDownload(network, *release.downloadUrl, scope);

    enum class Stop { none, tooLarge, storage };
    Stop stop = Stop::none;
    qint64 received = 0;
    crypto::Sha256 digest;
    // Called from the reply's signals while the coroutine waits. Stopping is queued: aborting
    // inside a signal of the reply would finish it, and end this frame, under the emitting call.
    const auto halt = [&stop, reply = reply.get()](Stop why) {
        // The first reason wins; a later one must not change which error is thrown.
        if (stop != Stop::none)
            return;
        stop = why;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    const auto take = [&, reply = reply.get()] {
        // Bytes can still arrive before the queued abort runs; they are discarded, neither hashed
        // nor written.
        if (stop != Stop::none) {
            reply->skip(reply->bytesAvailable());
            return;
        }
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        // A download of exactly `ceiling` bytes passes. The chunk that crosses the limit is not
        // written.
        if (received > ceiling)
            return halt(Stop::tooLarge);
        digest.addData(chunk);
        // Flushing each chunk makes a full disk show up at once instead of at the end of a long
        // transfer.
        if (file.write(chunk) != chunk.size() || !file.flush())
            halt(Stop::storage);
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&, reply = reply.get()] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Stops before the body when the server announces too much. A missing or understated
        // length is caught by the running count in `take`.
        if (length.isValid() && length.toLongLong() > ceiling)
            halt(Stop::tooLarge);
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), take);
    co_await HalvicReplyWait(reply.get());
    // Collects what was still buffered when the reply finished; without it the tail could be
    // missing from both hash and file. It may also set `stop`, so the checks come after it.
    take();
    // The lambdas refer to locals of this frame, while the reply lives on until its deferred
    // deletion.
    QObject::disconnect(reply.get(), nullptr, nullptr, nullptr);

    // Tested before the reply's own error: the abort made by `halt` also leaves the reply failed,
    // and would otherwise be reported as a transfer problem. The default ceiling of 2^30 bytes
    // reads "1 GB".
    if (stop == Stop::tooLarge)
        throw HalvicReleaseDownloadError(
            HalvicReleaseDownloadError::Kind::tooLarge,
            QLocale::c().formattedDataSize(ceiling, 0, QLocale::DataSizeTraditionalFormat));
    if (stop == Stop::storage)
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::storage, file.errorString());
    // Without an HTTP status this is 0, which the range check below rejects.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::transfer, reply->errorString());
    if (QByteArray(digest.finalHex().toLatin1()) != expected)
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::checksumMismatch);
    moveIntoPlace(file, path);
    // After the rename `file` refers to the final path, so a guard still armed would delete the
    // verified download.
    removePart.dismiss();
    co_return path;
}

} // namespace

QCoro::Task<QString> download(QNetworkAccessManager *network, HalvicReleaseInfo release, QString folder,
                              HalvicFeedUrlPolicy policy, qint64 ceiling, QObject *scope)
{
    // Refused before any coroutine starts: an unverifiable release never reaches the network.
    if (!isVerifiable(release, policy))
        throw HalvicReleaseDownloadError(HalvicReleaseDownloadError::Kind::noVerifiableDownload);
    // `release` is copied, not moved: argument order is unspecified and the digest argument reads
    // it too. The digest is present because `isVerifiable` has just parsed the same text.
    return fetchVerified(network, release, *expectedDigest(*release.checksum), std::move(folder), ceiling, scope);
}

} // namespace HalvicReleaseDownload

} // namespace halvic
