/*
 * Decodes one release from the feed's JSON. The platform entries are read first and serve only to
 * fill gaps: top-level values win, and the download address and checksum are filled independently
 * of each other. A date that is present but malformed fails the whole release, while an absent one
 * leaves the field empty.
 */
#include "HalvicReleaseInfo.h"

#include "json/JsonReader.h"
#include "json/JsonUrl.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

Date toInternetDate(const QJsonValue &value)
{
    const auto date = HalvicReleaseInfo::parseInternetDate(json::toString(value));
    if (!date)
        throw JsonDecodingError({}, u"not an ISO 8601 date-time"_s);
    return *date;
}

struct PlatformEntry
{
    std::optional<QUrl> url;
    std::optional<QString> sha256;
    std::optional<QUrl> testFlight;
};

std::optional<PlatformEntry> platformEntry(const json::ObjectReader &platforms, const QString &key,
                                           const QString &fallbackKey)
{
    // The two spellings are never merged: if `key` is present, its entry is used even when it
    // lacks fields that `fallbackKey` has.
    const QString chosen = platforms.has(key) ? key : fallbackKey;
    return json::under(u"platforms"_s, [&]() -> std::optional<PlatformEntry> {
        return platforms.optional(chosen, [](const QJsonValue &value) {
            const json::ObjectReader entry(value);
            return PlatformEntry{entry.optional(u"url"_s, json::toUrl), entry.optionalString(u"sha256"_s),
                                 entry.optional(u"testFlight"_s, json::toUrl)};
        });
    });
}

} // namespace

std::optional<Date> HalvicReleaseInfo::parseInternetDate(const QString &text)
{
    // Qt's ISO parser alone would also take a text without a zone and read it as local time; the
    // pattern refuses "2024-05-01T10:00:00" but lets "2024-05-01T10:00:00Z" through.
    static const QRegularExpression pattern(uR"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"_s);
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The pattern checks digits, not ranges: month 13 matches it and is refused here.
    if (!parsed.isValid())
        return std::nullopt;
    return Date::fromDateTime(parsed);
}

HalvicReleaseInfo HalvicReleaseInfo::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    std::optional<PlatformEntry> macOS;
    std::optional<PlatformEntry> iOS;
    if (const auto platforms = reader.optional(u"platforms"_s, json::toObject)) {
        const json::ObjectReader platformReader(*platforms);
        macOS = platformEntry(platformReader, u"macOS"_s, u"macos"_s);
        iOS = platformEntry(platformReader, u"iOS"_s, u"ios"_s);
    }
    HalvicReleaseInfo info;
    info.appId = reader.string(u"appId"_s);
    info.version = reader.string(u"version"_s);
    info.build = reader.withDefault(u"build"_s, json::toString, u"1"_s);
    info.channel = reader.withDefault(u"channel"_s, json::toString, u"stable"_s);
    info.releaseNotesUrl = reader.optional(u"releaseNotesUrl"_s, json::toUrl);
    info.downloadUrl = reader.optional(u"downloadUrl"_s, json::toUrl);
    if (!info.downloadUrl && macOS)
        info.downloadUrl = macOS->url;
    // Reached only when neither the top level nor the macOS entry gave an address. The iOS entry
    // supplies no checksum.
    if (!info.downloadUrl && iOS)
        info.downloadUrl = iOS->testFlight;
    info.checksum = reader.optionalString(u"checksum"_s);
    if (!info.checksum && macOS)
        info.checksum = macOS->sha256;
    info.publishedAt = reader.optional(u"publishedAt"_s, toInternetDate);
    return info;
}

} // namespace halvic
