/*
 * Turns a feed group rule into JSON and back, and supplies the raw and display texts of its
 * source. toJson and fromJson repeat the same seven keys by hand, so a key changed in one has to
 * change in the other. The source travels as its toRaw text and comes back through fromRaw, while
 * label is a display text that the JSON does not use.
 */
#include "EmailFeedGroupRule.h"

#include "foundation/RawCase.h"
#include "foundation/Uuid.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

QString toRaw(EmailFeedGroupRuleSource source)
{
    switch (source) {
    case EmailFeedGroupRuleSource::user: return u"user"_s;
    case EmailFeedGroupRuleSource::generated: return u"generated"_s;
    }
    // Both enumerators return above and there is no default, so a compiler can warn when a new one
    // is left out. Getting here with another value is undefined behaviour.
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<EmailFeedGroupRuleSource> fromRaw<EmailFeedGroupRuleSource>(const QString &raw)
{
    return rawCase<EmailFeedGroupRuleSource>(raw, allCases<EmailFeedGroupRuleSource>());
}

QString label(EmailFeedGroupRuleSource source)
{
    switch (source) {
    case EmailFeedGroupRuleSource::user: return u"Custom"_s;
    case EmailFeedGroupRuleSource::generated: return u"From Feed"_s;
    }
    Q_UNREACHABLE();
    return {};
}

// Leaves sourceGroupID empty, since a rule the user starts is not derived from a group.
EmailFeedGroupRule EmailFeedGroupRule::blank(Date now)
{
    EmailFeedGroupRule rule;
    rule.id = newUuidString();
    rule.name = u"New custom group"_s;
    rule.matchDescription = u"Describe the emails that belong together."_s;
    rule.treatmentDescription = u"Describe how Halvic Email should handle these after you read them."_s;
    rule.source = EmailFeedGroupRuleSource::user;
    rule.updatedAt = now;
    return rule;
}

EmailFeedGroupRule EmailFeedGroupRule::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    EmailFeedGroupRule rule;
    rule.id = reader.string(u"id"_s);
    rule.name = reader.string(u"name"_s);
    rule.matchDescription = reader.string(u"matchDescription"_s);
    rule.treatmentDescription = reader.string(u"treatmentDescription"_s);
    rule.source = reader.required(u"source"_s, json::enumeration(fromRaw<EmailFeedGroupRuleSource>));
    rule.sourceGroupID = reader.optionalString(u"sourceGroupID"_s);
    rule.updatedAt = reader.date(u"updatedAt"_s);
    return rule;
}

QJsonObject EmailFeedGroupRule::toJson() const
{
    QJsonObject object;
    object.insert(u"id"_s, id);
    object.insert(u"name"_s, name);
    object.insert(u"matchDescription"_s, matchDescription);
    object.insert(u"treatmentDescription"_s, treatmentDescription);
    object.insert(u"source"_s, toRaw(source));
    // Kept apart from the plain inserts because this is the one field that may hold no value.
    json::insertOptional(object, u"sourceGroupID"_s, sourceGroupID);
    object.insert(u"updatedAt"_s, json::fromDate(updatedAt));
    return object;
}

} // namespace halvic
