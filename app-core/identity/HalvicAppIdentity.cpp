/*
 * Holds the fixed tables that describe the products, and derives an application's identifiers and
 * addresses from its product and platform. Enums are turned to text by toRaw() and back by
 * fromRaw(), and the same raw text feeds folder names, release ids and JSON, so changing one raw
 * string changes all of these together. The ready-made identities are plain values; their methods
 * compute each result on demand and keep no state.
 */
#include "HalvicAppIdentity.h"

#include "foundation/Bundle.h"
#include "foundation/RawCase.h"
#include "json/JsonReader.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Deployment origins of the family; the paths below them are fixed.
constexpr auto releaseFeedOrigin = "https://releases.halvicworks.com"_L1;
constexpr auto productSiteOrigin = "https://halvicworks.com"_L1;
constexpr auto familyAppGroup = "group.com.halvicworks.halvic"_L1;

} // namespace

QString toRaw(HalvicAccent accent)
{
    switch (accent) {
    case HalvicAccent::blue: return u"blue"_s;
    case HalvicAccent::green: return u"green"_s;
    case HalvicAccent::amber: return u"amber"_s;
    case HalvicAccent::slate: return u"slate"_s;
    }
    // Every enumerator has returned by now. Reaching this with a value cast from outside the enum
    // is undefined behaviour, so callers must pass a real case.
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<HalvicAccent> fromRaw<HalvicAccent>(const QString &raw)
{
    // This list is kept by hand: an accent added to the enum and to toRaw() also has to be added
    // here to be read back.
    return rawCase(raw, {HalvicAccent::blue, HalvicAccent::green, HalvicAccent::amber, HalvicAccent::slate});
}

QString toRaw(HalvicProduct product)
{
    switch (product) {
    case HalvicProduct::email: return u"email"_s;
    case HalvicProduct::vettor: return u"vettor"_s;
    case HalvicProduct::delvan: return u"delvan"_s;
    }
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<HalvicProduct> fromRaw<HalvicProduct>(const QString &raw)
{
    // Takes its candidates from allCases(), so a product missing there could be written but not
    // parsed.
    return rawCase<HalvicProduct>(raw, HalvicProducts::allCases());
}

namespace HalvicProducts {

QList<HalvicProduct> allCases()
{
    return {HalvicProduct::email, HalvicProduct::vettor, HalvicProduct::delvan};
}

QString workspaceFolderName(HalvicProduct product)
{
    // Renaming a raw value therefore also moves the folder looked up under it.
    return toRaw(product);
}

QString wordmarkName(HalvicProduct product)
{
    return toRaw(product);
}

QString displayName(HalvicProduct product)
{
    switch (product) {
    case HalvicProduct::email: return u"halvic email"_s;
    case HalvicProduct::vettor: return u"Halvic Vettor"_s;
    case HalvicProduct::delvan: return u"Halvic Delvan"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QString shortName(HalvicProduct product)
{
    switch (product) {
    case HalvicProduct::email: return u"Email"_s;
    case HalvicProduct::vettor: return u"Vettor"_s;
    case HalvicProduct::delvan: return u"Delvan"_s;
    }
    Q_UNREACHABLE();
    return {};
}

HalvicAccent accent(HalvicProduct product)
{
    return product == HalvicProduct::vettor ? HalvicAccent::slate : HalvicAccent::blue;
}

} // namespace HalvicProducts

QString toRaw(HalvicAppPlatform platform)
{
    // Two cases only: a third platform would come out as "iOS" without a compiler warning, unlike
    // in the switches above.
    return platform == HalvicAppPlatform::macOS ? u"macOS"_s : u"iOS"_s;
}

template<>
std::optional<HalvicAppPlatform> fromRaw<HalvicAppPlatform>(const QString &raw)
{
    return rawCase(raw, {HalvicAppPlatform::macOS, HalvicAppPlatform::iOS});
}

QString label(HalvicAppPlatform platform)
{
    return toRaw(platform);
}

// These are built during static initialization, so initializers of globals in other source files
// must not read them: the order between files is not fixed. The shared group is a compile-time
// constant and is ready in time.
const HalvicAppIdentity HalvicAppIdentity::emailMac{HalvicProduct::email, HalvicAppPlatform::macOS,
                                                    u"com.halvicworks.email.mac"_s, familyAppGroup};
const HalvicAppIdentity HalvicAppIdentity::emailIOS{HalvicProduct::email, HalvicAppPlatform::iOS,
                                                    u"com.halvicworks.email.ios"_s, familyAppGroup};
const HalvicAppIdentity HalvicAppIdentity::vettorMac{HalvicProduct::vettor, HalvicAppPlatform::macOS,
                                                     u"com.halvicworks.vettor.mac"_s, familyAppGroup};
const HalvicAppIdentity HalvicAppIdentity::delvanMac{HalvicProduct::delvan, HalvicAppPlatform::macOS,
                                                     u"com.halvicworks.delvan.mac"_s, familyAppGroup};

QString HalvicAppIdentity::releaseAppId() const
{
    return u"halvic-"_s + toRaw(product);
}

QUrl HalvicAppIdentity::releaseManifestURL() const
{
    return releaseManifestURL(Bundle::main());
}

QUrl HalvicAppIdentity::releaseManifestURL(const Bundle &bundle) const
{
    // The feed decides what the user is offered to download, so an override that is not
    // https (plain http, file:) is ignored rather than trusted.
    if (const auto configured = bundle.string(u"HALVIC_RELEASE_MANIFEST_URL"_s)) {
        // Strict parsing makes malformed text an invalid URL instead of repairing it, and the host
        // check below turns away an https URL that names no server. Either way the default feed is
        // used.
        const QUrl url(*configured, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == "https"_L1 && !url.host().isEmpty())
            return url;
    }
    // For vettor the path becomes /releases/halvic-vettor/latest/release.json; the platform plays
    // no part.
    return QUrl(releaseFeedOrigin + "/releases/"_L1 + releaseAppId() + "/latest/release.json"_L1);
}

std::optional<QUrl> HalvicAppIdentity::companionInstallURL() const
{
    // Both conditions are needed: emailIOS is the companion itself, and the other products have
    // none.
    if (product == HalvicProduct::email && platform == HalvicAppPlatform::macOS)
        return QUrl(productSiteOrigin + "/api/downloads/apple/halvic-email/ios"_L1);
    return std::nullopt;
}

QJsonObject HalvicAppIdentity::toJson() const
{
    // Raw names are stored rather than enum numbers, so reordering the enumerators leaves saved
    // identities readable. The keys have to match those in fromJson().
    return QJsonObject{
        {u"product"_s, toRaw(product)},
        {u"platform"_s, toRaw(platform)},
        {u"bundleIdentifier"_s, bundleIdentifier},
        {u"appGroupIdentifier"_s, appGroupIdentifier},
    };
}

HalvicAppIdentity HalvicAppIdentity::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    // Values fill the fields by position, in declaration order. Swapping the last two would still
    // compile, as both are strings, and would exchange the bundle and group identifiers.
    return HalvicAppIdentity{
        reader.required(u"product"_s, json::enumeration(fromRaw<HalvicProduct>)),
        reader.required(u"platform"_s, json::enumeration(fromRaw<HalvicAppPlatform>)),
        reader.string(u"bundleIdentifier"_s),
        reader.string(u"appGroupIdentifier"_s),
    };
}

} // namespace halvic
