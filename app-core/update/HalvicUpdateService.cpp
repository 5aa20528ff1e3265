/*
 * Fetches the release feed and decides whether the release it describes is newer than the running
 * one. `check` passes the answer through a series of gates (address policy, transport, HTTP
 * status, JSON, application id), each of which ends in a failed state with a text for the user.
 * What passes goes to `evaluate`, which compares versions by numbers and then by pre-release
 * parts, and looks at builds only when the version texts are identical.
 */
#include "HalvicUpdateService.h"

#include "HalvicReplyWait.h"
#include "json/JsonDecodingError.h"
#include "json/JsonReader.h"

#include <QtCore/QPointer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QCoro/QCoroTask>

#include <memory>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Accepts an optional sign and ASCII digits: "+7" gives 7, while "1a" and a lone "-" give none.
// The digits are checked by hand because `toLongLong` would also accept surrounding spaces.
std::optional<qint64> numericIdentifier(const QString &text)
{
    qsizetype start = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // The text is all digits here, so this fails only on a value beyond 64 bits.
    if (!ok)
        return std::nullopt;
    return value;
}

QStringList splitNonEmpty(const QString &text, QChar separator, qsizetype maxPieces = -1)
{
    QStringList pieces;
    if (maxPieces < 0)
        return text.split(separator, Qt::SkipEmptyParts);
    // At most `maxPieces`: the last piece keeps the remainder, separators included.
    QString rest = text;
    while (!rest.isEmpty()) {
        // Splitting "1.2-beta-2" at dashes into two pieces gives "1.2" and "beta-2".
        if (pieces.size() == maxPieces - 1) {
            pieces.append(rest);
            break;
        }
        const qsizetype at = rest.indexOf(separator);
        const QString piece = at < 0 ? rest : rest.left(at);
        if (!piece.isEmpty())
            pieces.append(piece);
        rest = at < 0 ? QString() : rest.mid(at + 1);
        // Separators right after a piece are skipped, as empty pieces are.
        while (rest.startsWith(separator))
            rest.remove(0, 1);
    }
    return pieces;
}

// True when `running` has lower precedence than `release` (both with equal numeric cores).
bool preReleaseIsOlder(const QStringList &running, const QStringList &release)
{
    // No identifiers means a final release, which ranks above its own pre-releases: 1.0 is not
    // older than 1.0-beta, but 1.0-beta is older than 1.0. Two final releases tie, so the answer
    // is false.
    if (running.isEmpty())
        return false;
    if (release.isEmpty())
        return true;
    for (qsizetype i = 0; i < std::min(running.size(), release.size()); ++i) {
        const QString &a = running.at(i);
        const QString &b = release.at(i);
        if (a == b)
            continue;
        const auto na = numericIdentifier(a);
        const auto nb = numericIdentifier(b);
        // Numbers compare by value, so beta.2 is older than beta.10, which a text comparison would
        // reverse. A number ranks below a word, and two words compare by character code.
        if (na && nb)
            return *na < *nb;
        if (na)
            return true;
        if (nb)
            return false;
        return a < b;
    }
    // With all shared identifiers equal, the shorter list is older: beta comes before beta.1.
    return running.size() < release.size();
}

} // namespace

bool permitsUrl(HalvicFeedUrlPolicy policy, const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == "https"_L1)
        return true;
    return policy == HalvicFeedUrlPolicy::httpsOrLoopbackHttp && url.scheme() == "http"_L1
        && QHostAddress(url.host()).isLoopback();
}

QString HalvicUpdateState::label() const
{
    switch (kind) {
    case Kind::current: return u"Current"_s;
    case Kind::available: return u"Update Available"_s;
    case Kind::failed: return u"Unable to Check"_s;
    case Kind::unknown: return u"Check for Updates"_s;
    }
    Q_UNREACHABLE();
    return {};
}

HalvicReleaseVersion HalvicReleaseVersion::parse(const QString &text)
{
    // Build metadata is cut off before the dash is looked for, so a dash inside it cannot start a
    // pre-release: "1.2.0-beta.2+a-7" gives 1.2.0 with the identifiers "beta" and "2".
    const QStringList metadata = splitNonEmpty(text, u'+', 2);
    const QString withoutMetadata = metadata.isEmpty() ? text : metadata.first();
    const QStringList preReleaseSplit = splitNonEmpty(withoutMetadata, u'-', 2);
    HalvicReleaseVersion version;
    QString core = withoutMetadata;
    if (!preReleaseSplit.isEmpty()) {
        core = preReleaseSplit.first();
        if (preReleaseSplit.size() > 1)
            version.preRelease = splitNonEmpty(preReleaseSplit.at(1), u'.');
    }
    const QStringList numbers = splitNonEmpty(core, u'.');
    qint64 *fields[] = {&version.major, &version.minor, &version.patch};
    // Lenient by design of the loop: "2.x.1" reads as 2, 0, 1, and numbers after the third are
    // ignored.
    for (qsizetype i = 0; i < 3 && i < numbers.size(); ++i)
        *fields[i] = numericIdentifier(numbers.at(i)).value_or(0);
    return version;
}

// Returns -1, 0 or 1. Digit runs compare as numbers and other characters by code unit, so "b9"
// comes before "b10".
int compareNumerically(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        // `isDigit` also accepts digits of other scripts. Without the ASCII test such a digit
        // would give an empty run below, and the loop would never advance.
        if (a.at(i).isDigit() && b.at(j).isDigit() && a.at(i).unicode() < 128 && b.at(j).unicode() < 128) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a.at(ei) >= u'0' && a.at(ei) <= u'9')
                ++ei;
            while (ej < b.size() && b.at(ej) >= u'0' && b.at(ej) <= u'9')
                ++ej;
            QStringView runA = QStringView(a).mid(i, ei - i);
            QStringView runB = QStringView(b).mid(j, ej - j);
            // Leading zeros do not count, but one digit stays: "007" equals "7", and "000" becomes
            // "0".
            while (runA.size() > 1 && runA.front() == u'0')
                runA = runA.mid(1);
            while (runB.size() > 1 && runB.front() == u'0')
                runB = runB.mid(1);
            // Without leading zeros the longer run is the larger number. Nothing is converted to
            // an integer, so long build numbers cannot overflow.
            if (runA.size() != runB.size())
                return runA.size() < runB.size() ? -1 : 1;
            if (const int order = runA.compare(runB); order != 0)
                return order < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j) ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is a prefix of the other, up to leading zeros; the one with something left is
    // greater, as "1.2.1" is against "1.2".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool HalvicUpdateService::isNewer(const HalvicReleaseInfo &release) const
{
    // The texts must be identical for builds to count: "1.2" against "1.2.0" goes on to the parsed
    // comparison, ties there and is not newer, whatever the builds are.
    if (release.version == currentVersion)
        return compareNumerically(release.build, currentBuild) > 0;
    const HalvicReleaseVersion running = HalvicReleaseVersion::parse(currentVersion);
    const HalvicReleaseVersion offered = HalvicReleaseVersion::parse(release.version);
    for (auto [r, o] : {std::pair{running.major, offered.major}, std::pair{running.minor, offered.minor},
                        std::pair{running.patch, offered.patch}}) {
        // The first differing number decides, so 2.0.0 is newer than 1.9.5.
        if (r != o)
            return o > r;
    }
    return preReleaseIsOlder(running.preRelease, offered.preRelease);
}

HalvicUpdateState HalvicUpdateService::evaluate(const HalvicReleaseInfo &release) const
{
    return isNewer(release) ? HalvicUpdateState::available(release) : HalvicUpdateState::current(release);
}

QCoro::Task<HalvicUpdateState> HalvicUpdateService::check(QNetworkAccessManager *network, QObject *scope) const
{
    // Copied before the first suspension: the service is a value the caller may drop.
    const HalvicUpdateService service = *this;
    // Without a feed address there is nothing to ask, which counts as up to date rather than as a
    // failure.
    if (!service.manifestURL)
        co_return HalvicUpdateState::current(std::nullopt);
    if (!permitsUrl(service.urlPolicy, *service.manifestURL))
        co_return HalvicUpdateState::failed(u"Release metadata was unavailable."_s);

    QNetworkRequest request(*service.manifestURL);
    request.setTransferTimeout(30000);
    // An https feed must never be followed to a plain-http address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    const HalvicReplyHandle reply(network->get(request));
    // An abort finishes the reply, so the wait below ends and the coroutine runs on to a failed
    // state instead of hanging.
    if (scope)
        QObject::connect(scope, &QObject::destroyed, reply.get(), &QNetworkReply::abort);
    co_await HalvicReplyWait(reply.get());

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came. A 404 also sets an error but has a status, so it
    // falls through to the next check and its different message.
    if (reply->error() != QNetworkReply::NoError && !status.isValid())
        // The transport's own words ("Host … not found") mean nothing to most readers: they go
        // to the detail, and the user reads what happened.
        co_return HalvicUpdateState::failed(u"Could not reach the update server."_s, reply->errorString());
    if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299)
        co_return HalvicUpdateState::failed(u"Release metadata was unavailable."_s);

    HalvicReleaseInfo release;
    try {
        release = HalvicReleaseInfo::fromJson(json::parse(reply->readAll()));
    } catch (const JsonDecodingError &error) {
        co_return HalvicUpdateState::failed(u"The release metadata could not be read: "_s + error.message());
    }
    // Checked before any version is compared, so another application's release is never offered as
    // an update.
    if (release.appId != service.appId)
        co_return HalvicUpdateState::failed(u"Release metadata did not match this app."_s);
    co_return service.evaluate(release);
}

} // namespace halvic
