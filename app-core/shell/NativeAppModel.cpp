/*
 * Converts the shell's model and its item types to and from JSON. Encoding and decoding use the
 * same literal keys, so a key changed on one side must change on the other.
 * NativeAppModel::fromJson reads the top-level fields and passes each list element to the fromJson
 * of its item type, and a decoding exception travels up through all of them to the caller. URL
 * schemes are not checked at this level; the controller does that when a URL is used.
 */
#include "NativeAppModel.h"

#include "json/JsonReader.h"
#include "json/JsonUrl.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// The fully encoded form keeps percent escapes in place, so reading the text back gives the same
// address. It is also passed as the encoder for optional URLs.
QString fromUrl(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

// All item decoders take the accent from here, so the blue initialiser in the structs applies only
// to items built in code, never to a decoded one.
HalvicAccent readAccent(const json::ObjectReader &reader)
{
    return reader.required(u"accent"_s, json::enumeration(fromRaw<HalvicAccent>));
}

} // namespace

QJsonObject NativeStatusItem::toJson() const
{
    return {
        {u"id"_s, id}, {u"title"_s, title}, {u"value"_s, value}, {u"detail"_s, detail}, {u"accent"_s, toRaw(accent)}};
}

// The braces fill the members by position, so the reads must follow the declaration order in the
// struct. Swapping two strings would still compile and put the texts in the wrong fields. The
// reads run left to right, so the first bad field in that order is the one reported.
NativeStatusItem NativeStatusItem::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    return {r.string(u"id"_s), r.string(u"title"_s), r.string(u"value"_s), r.string(u"detail"_s), readAccent(r)};
}

QJsonObject NativeWorkItem::toJson() const
{
    return {{u"id"_s, id},         {u"title"_s, title},   {u"subtitle"_s, subtitle},
            {u"detail"_s, detail}, {u"bucket"_s, bucket}, {u"accent"_s, toRaw(accent)}};
}

// Five strings and then the accent, in member order: bucket comes after detail, so a new string
// member needs its read at the matching place.
NativeWorkItem NativeWorkItem::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    return {r.string(u"id"_s),     r.string(u"title"_s),  r.string(u"subtitle"_s),
            r.string(u"detail"_s), r.string(u"bucket"_s), readAccent(r)};
}

QJsonObject NativeCapability::toJson() const
{
    return {{u"id"_s, id}, {u"title"_s, title}, {u"detail"_s, detail}, {u"accent"_s, toRaw(accent)}};
}

// The shortest item: without a value or subtitle, detail is the third string.
NativeCapability NativeCapability::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    return {r.string(u"id"_s), r.string(u"title"_s), r.string(u"detail"_s), readAccent(r)};
}

QJsonObject NativeScreenshotItem::toJson() const
{
    QJsonObject object{{u"id"_s, id},
                       {u"title"_s, title},
                       {u"subtitle"_s, subtitle},
                       {u"detail"_s, detail},
                       {u"sourceURL"_s, fromUrl(sourceURL)},
                       {u"accent"_s, toRaw(accent)}};
    // Added after the literal because the image may be absent, while sourceURL above is written in
    // every case.
    json::insertOptional(object, u"imageURL"_s, imageURL, fromUrl);
    return object;
}

// The image may be missing but the source link may not: an entry without sourceURL fails the
// decoding. imageURL is read first because it is declared first.
NativeScreenshotItem NativeScreenshotItem::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    return {r.string(u"id"_s),
            r.string(u"title"_s),
            r.string(u"subtitle"_s),
            r.string(u"detail"_s),
            r.optional(u"imageURL"_s, json::toUrl),
            r.required(u"sourceURL"_s, json::toUrl),
            readAccent(r)};
}

QJsonObject NativeComparisonItem::toJson() const
{
    QJsonObject object{{u"id"_s, id},
                       {u"title"_s, title},
                       {u"subtitle"_s, subtitle},
                       {u"primaryValue"_s, primaryValue},
                       {u"comparisonValue"_s, comparisonValue},
                       {u"evidence"_s, evidence},
                       {u"accent"_s, toRaw(accent)}};
    // A comparison may have no source, so the link is handled like the screenshot's image and not
    // like the screenshot's sourceURL.
    json::insertOptional(object, u"sourceURL"_s, sourceURL, fromUrl);
    return object;
}

// Six strings come before the optional link, and primaryValue must stay ahead of comparisonValue
// or the two sides would trade places without an error.
NativeComparisonItem NativeComparisonItem::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    return {r.string(u"id"_s),
            r.string(u"title"_s),
            r.string(u"subtitle"_s),
            r.string(u"primaryValue"_s),
            r.string(u"comparisonValue"_s),
            r.string(u"evidence"_s),
            r.optional(u"sourceURL"_s, json::toUrl),
            readAccent(r)};
}

QJsonObject NativeAppModel::toJson() const
{
    // A generic lambda, so one encoder serves all five list types; each only needs a toJson
    // method.
    auto encode = [](const auto &item) { return item.toJson(); };
    return {{u"identity"_s, identity.toJson()},
            {u"workspaceName"_s, workspaceName},
            {u"headline"_s, headline},
            {u"detail"_s, detail},
            {u"statuses"_s, json::fromList(statuses, encode)},
            {u"workItems"_s, json::fromList(workItems, encode)},
            {u"capabilities"_s, json::fromList(capabilities, encode)},
            {u"primaryActionTitle"_s, primaryActionTitle},
            {u"acceptanceActionTitle"_s, acceptanceActionTitle},
            {u"screenshotItems"_s, json::fromList(screenshotItems, encode)},
            {u"comparisonItems"_s, json::fromList(comparisonItems, encode)}};
}

// Fills a local model by field name, so unlike in the items the order of reads affects only which
// error comes first. An exception drops the half-filled model, and the caller's own copy stays as
// it was.
NativeAppModel NativeAppModel::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    NativeAppModel model;
    model.identity = r.required(u"identity"_s, &HalvicAppIdentity::fromJson);
    model.workspaceName = r.string(u"workspaceName"_s);
    model.headline = r.string(u"headline"_s);
    model.detail = r.string(u"detail"_s);
    // The lists are required, so a host with nothing to show sends an empty array instead of
    // leaving the key out. toJson matches this by writing the key for an empty list too.
    model.statuses = r.required(u"statuses"_s, json::listOf(&NativeStatusItem::fromJson));
    model.workItems = r.required(u"workItems"_s, json::listOf(&NativeWorkItem::fromJson));
    model.capabilities = r.required(u"capabilities"_s, json::listOf(&NativeCapability::fromJson));
    model.primaryActionTitle = r.string(u"primaryActionTitle"_s);
    model.acceptanceActionTitle = r.string(u"acceptanceActionTitle"_s);
    model.screenshotItems = r.required(u"screenshotItems"_s, json::listOf(&NativeScreenshotItem::fromJson));
    model.comparisonItems = r.required(u"comparisonItems"_s, json::listOf(&NativeComparisonItem::fromJson));
    return model;
}

} // namespace halvic
