/*
 * Assembles the whole configuration from its nested records and writes it back in the same shape.
 * An error thrown while decoding a nested record is not caught here, so no partial snapshot is
 * returned.
 */
#include "InboxConfigurationSnapshot.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

InboxConfigurationSnapshot InboxConfigurationSnapshot::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxConfigurationSnapshot snapshot;
    snapshot.policy = reader.required(u"policy"_s, &InboxPolicyRecord::fromJson);
    // An empty array is a valid list of views or focuses, but a missing key is not taken to mean
    // an empty list.
    snapshot.views = reader.required(u"views"_s, json::listOf(&InboxViewRecord::fromJson));
    snapshot.focuses = reader.required(u"focuses"_s, json::listOf(&FocusRecord::fromJson));
    snapshot.bot = reader.required(u"bot"_s, &BotConfigurationRecord::fromJson);
    // This number is read on its own and is not checked against the revisions inside the nested
    // records.
    snapshot.revision = reader.int64(u"revision"_s);
    return snapshot;
}

QJsonObject InboxConfigurationSnapshot::toJson() const
{
    return QJsonObject{
        {u"policy"_s, policy.toJson()},
        {u"views"_s, json::fromList(views, [](const InboxViewRecord &view) { return view.toJson(); })},
        {u"focuses"_s, json::fromList(focuses, [](const FocusRecord &focus) { return focus.toJson(); })},
        {u"bot"_s, bot.toJson()},
        {u"revision"_s, revision},
    };
}

} // namespace halvic
