/*
 * Maps one read-state change to JSON and back under the same two keys, so a key renamed in one
 * direction must be renamed in the other.
 */
#include "MailReadUpdate.h"

#include "json/JsonReader.h"

using namespace Qt::StringLiterals;

namespace halvic {

MailReadUpdate MailReadUpdate::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailReadUpdate update;
    update.emailId = r.string(u"emailId"_s);
    update.isRead = r.boolean(u"isRead"_s);
    return update;
}

QJsonObject MailReadUpdate::toJson() const
{
    return QJsonObject{{u"emailId"_s, emailId}, {u"isRead"_s, isRead}};
}

} // namespace halvic
