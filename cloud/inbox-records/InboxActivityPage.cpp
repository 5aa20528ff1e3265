/*
 * Decodes one page of activity, keeping the entries in the order of the array, and passes the
 * cursor on for the caller to request more.
 */
#include "InboxActivityPage.h"

#include "json/JsonReader.h"

using namespace Qt::StringLiterals;

namespace halvic {

InboxActivityPage InboxActivityPage::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxActivityPage page;
    page.items = reader.required(u"items"_s, json::listOf(&InboxAuditEventRecord::fromJson));
    page.nextCursor = reader.optionalString(u"nextCursor"_s);
    return page;
}

} // namespace halvic
