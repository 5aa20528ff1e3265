/*
 * Plain value types for the shell's content, with NativeAppModel as the root that owns lists of
 * the item types. They can be copied freely, and each converts itself to and from JSON. The item
 * decoders fill their struct by position, so the order of members is part of the contract.
 */
#pragma once

#include "app-core/identity/HalvicAppIdentity.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QUrl>

#include <optional>

namespace halvic {

// What the generic product shell shows. Every text comes from the host; decoding is strict:
// one bad item anywhere fails the whole model (JsonDecodingError).

struct NativeStatusItem
{
    // Reordering these names changes which text lands where in fromJson.
    QString id, title, value, detail;
    HalvicAccent accent = HalvicAccent::blue;
    QJsonObject toJson() const;
    static NativeStatusItem fromJson(const QJsonValue &value);
};

struct NativeWorkItem
{
    QString id, title, subtitle, detail, bucket;
    HalvicAccent accent = HalvicAccent::blue;
    QJsonObject toJson() const;
    static NativeWorkItem fromJson(const QJsonValue &value);
};

struct NativeCapability
{
    QString id, title, detail;
    HalvicAccent accent = HalvicAccent::blue;
    QJsonObject toJson() const;
    static NativeCapability fromJson(const QJsonValue &value);
};

struct NativeScreenshotItem
{
    QString id, title, subtitle, detail;
    // Empty when the entry has no picture; the controller then passes an empty URL to the view.
    std::optional<QUrl> imageURL;
    // Not optional: a decoded screenshot must name its source.
    QUrl sourceURL;
    HalvicAccent accent = HalvicAccent::blue;
    QJsonObject toJson() const;
    static NativeScreenshotItem fromJson(const QJsonValue &value);
};

struct NativeComparisonItem
{
    QString id, title, subtitle, primaryValue, comparisonValue, evidence;
    // Optional here, and the controller reports its presence as hasSource.
    std::optional<QUrl> sourceURL;
    HalvicAccent accent = HalvicAccent::blue;
    QJsonObject toJson() const;
    static NativeComparisonItem fromJson(const QJsonValue &value);
};

struct NativeAppModel
{
    HalvicAppIdentity identity;
    QString workspaceName, headline, detail;
    QList<NativeStatusItem> statuses;
    QList<NativeWorkItem> workItems;
    QList<NativeCapability> capabilities;
    QString primaryActionTitle, acceptanceActionTitle;
    QList<NativeScreenshotItem> screenshotItems;
    QList<NativeComparisonItem> comparisonItems;

    QJsonObject toJson() const;
    static NativeAppModel fromJson(const QJsonValue &value);
};

} // namespace halvic
