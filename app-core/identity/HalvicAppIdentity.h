#pragma once

#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace halvic {

class Bundle;

/// The four named accents of the family; their colours come from the theme in use.
enum class HalvicAccent { blue, green, amber, slate };

QString toRaw(HalvicAccent accent);
template<>
std::optional<HalvicAccent> fromRaw<HalvicAccent>(const QString &raw);

/// The closed list of the family's products.
enum class HalvicProduct { email, vettor, delvan };

QString toRaw(HalvicProduct product);
template<>
std::optional<HalvicProduct> fromRaw<HalvicProduct>(const QString &raw);

namespace HalvicProducts {
/// Every product, in the family's order.
QList<HalvicProduct> allCases();
/// The raw value doubles as the product's folder and wordmark names.
QString workspaceFolderName(HalvicProduct product);
QString wordmarkName(HalvicProduct product);
QString displayName(HalvicProduct product);
QString shortName(HalvicProduct product);
HalvicAccent accent(HalvicProduct product);
} // namespace HalvicProducts

enum class HalvicAppPlatform { macOS, iOS };

QString toRaw(HalvicAppPlatform platform);
template<>
std::optional<HalvicAppPlatform> fromRaw<HalvicAppPlatform>(const QString &raw);
QString label(HalvicAppPlatform platform);

/// The identity an application hands to the shared code: which product it is, where it runs,
/// and the addresses derived from that (release feed, companion download).
struct HalvicAppIdentity
{
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString productDisplayName READ productDisplayName CONSTANT)
    Q_PROPERTY(QString productShortName READ productShortName CONSTANT)
    Q_PROPERTY(QString releaseAppId READ releaseAppId CONSTANT)
    Q_PROPERTY(QUrl companionInstallURL READ companionInstallUrlOrEmpty CONSTANT)

public:
    HalvicProduct product = HalvicProduct::email;
    HalvicAppPlatform platform = HalvicAppPlatform::macOS;
    QString bundleIdentifier;
    QString appGroupIdentifier;

    static const HalvicAppIdentity emailMac;
    static const HalvicAppIdentity emailIOS;
    static const HalvicAppIdentity vettorMac;
    static const HalvicAppIdentity delvanMac;

    QString id() const { return bundleIdentifier; }
    QString productDisplayName() const { return HalvicProducts::displayName(product); }
    QString productShortName() const { return HalvicProducts::shortName(product); }
    /// Depends on the product only: the mail client shares one feed across platforms.
    QString releaseAppId() const;
    /// The release feed: the information resource's "HALVIC_RELEASE_MANIFEST_URL" when it is an
    /// https URL, else the family's default feed for the product.
    QUrl releaseManifestURL() const;
    QUrl releaseManifestURL(const Bundle &bundle) const;
    /// Only the Mac mail client offers a companion download (the mail client for iOS).
    std::optional<QUrl> companionInstallURL() const;

    QJsonObject toJson() const;
    /// Requires all four keys; a product or platform that names no case fails.
    static HalvicAppIdentity fromJson(const QJsonValue &value);

private:
    QUrl companionInstallUrlOrEmpty() const { return companionInstallURL().value_or(QUrl()); }
};

} // namespace halvic

Q_DECLARE_METATYPE(halvic::HalvicAppIdentity)
